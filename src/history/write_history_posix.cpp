#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "history/append_layout.h"
#include "history/write_history.h"

namespace brandwick::history {
namespace {

class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

constexpr const char* kNoReader = "канал FIFO никто не читает";
constexpr const char* kLink = "это символическая ссылка";

std::string Failure(const std::string& path, const char* what, int error) {
    return "Не удалось записать историю записей в " + path + ": " + what + ": " +
           std::strerror(error);
}

// Makes every missing folder of the path's parent, each with mode 0700.
int MakeFolders(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    const std::string folder = path.substr(0, slash);
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// Every open waits for nothing: a FIFO without a reader is refused at once (ENXIO) instead of
// blocking the program, and never becomes the controlling terminal.
constexpr int kAppend = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::string Why(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Opened for appending, read too (for the last byte) where that is allowed. -1 with why.
int OpenForAppend(int folder, const char* name, int flags, std::string& why) {
    int fd = ::openat(folder, name, O_RDWR | kAppend | flags, 0600);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folder, name, O_WRONLY | kAppend | flags, 0600);
    if (fd < 0) {
        why = errno == ENXIO                           ? std::string(kNoReader)
              : errno == ELOOP && (flags & O_NOFOLLOW) ? std::string(kLink)
                                                       : Why("файл не открыт", errno);
        return -1;
    }
    // Opened for reading as well, a FIFO has a reader in this very program: the line would stay
    // in its buffer and be lost. Only someone else reading it takes the line.
    struct stat st {};
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && ::fstat(fd, &st) == 0 &&
        S_ISFIFO(st.st_mode)) {
        ::close(fd);
        fd = ::openat(folder, name, O_WRONLY | kAppend | (flags & ~O_CREAT));
        if (fd < 0) {
            why = errno == ENXIO ? std::string(kNoReader) : Why("файл не открыт", errno);
            return -1;
        }
    }
    return fd;
}

// The file named by --log: whatever it is, as long as opening and writing never wait.
int OpenNamedFile(const std::string& path, std::string& why) {
    return OpenForAppend(AT_FDCWD, path.c_str(), O_CREAT, why);
}

// The default file: only where no other user can have put it or a link in its place. Its
// folder must be the running user's and writable by no one else; the file itself is not
// followed when it is a link, and must be a regular file of the running user.
int OpenOwnFile(const std::string& path, std::string& why) {
    const size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const OwnedFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &st) != 0) {
        const int error = errno;
        why = Why(("папка " + folderPath + " недоступна").c_str(), error);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        why = "папка " + folderPath + " принадлежит другому пользователю";
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "в папку " + folderPath + " могут писать другие пользователи";
        return -1;
    }
    const int fd = OpenForAppend(folder.Get(), name.c_str(), O_CREAT | O_NOFOLLOW, why);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISFIFO(st.st_mode) ? "это канал FIFO, а не обычный файл" : "это не обычный файл";
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        why = "файл принадлежит другому пользователю";
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string DefaultHistoryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/brandwick/writes.jsonl";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/brandwick/writes.jsonl";
    return "";
}

std::string AppendToHistory(const std::string& path, const std::string& line, bool createFolders) {
    if (path.empty())
        return "Не удалось записать историю записей: не задана папка (нет HOME)";
    if (createFolders) {
        if (const int error = MakeFolders(path); error != 0)
            return Failure(path, "папка не создана", error);
    }
    std::string why;
    const OwnedFd fd(createFolders ? OpenOwnFile(path, why) : OpenNamedFile(path, why));
    if (fd.Get() < 0)
        return "Не удалось записать историю записей в " + path + ": " + why;
    std::string text = line;
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        char last = '\n';
        if (st.st_size > 0 && ::pread(fd.Get(), &last, 1, st.st_size - 1) != 1)
            last = '\n';
        text = AppendText(static_cast<uint64_t>(st.st_size), last, line);
    }
    // One write() on an O_APPEND descriptor: it lands at the end, never between another
    // program's bytes. The descriptor stays non-blocking: a FIFO whose reader takes nothing
    // refuses the line rather than holding the program.
    ssize_t written = -1;
    do {
        written = ::write(fd.Get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return Failure(path, "строка не записана", errno);
    if (static_cast<size_t>(written) != text.size())
        return "Не удалось записать историю записей в " + path + ": записано " +
               std::to_string(written) + " из " + std::to_string(text.size()) + " байт";
    return "";
}

bool LocalCalendar(std::time_t time, std::tm& local) {
    return ::localtime_r(&time, &local) != nullptr;
}

std::string StationName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

}  // namespace brandwick::history
