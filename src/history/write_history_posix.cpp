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
    // Read too, for the last byte; a file that may only be written is appended to blind.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC;
    int opened = ::open(path.c_str(), O_RDWR | kFlags, 0600);
    if (opened < 0 && errno == EACCES)
        opened = ::open(path.c_str(), O_WRONLY | kFlags, 0600);
    const OwnedFd fd(opened);
    if (fd.Get() < 0)
        return Failure(path, "файл не открыт", errno);
    std::string text = line;
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        char last = '\n';
        if (st.st_size > 0 && ::pread(fd.Get(), &last, 1, st.st_size - 1) != 1)
            last = '\n';
        text = AppendText(static_cast<uint64_t>(st.st_size), last, line);
    }
    // One write() on an O_APPEND descriptor: it lands at the end, never between another
    // program's bytes.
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

}  // namespace brandwick::history
