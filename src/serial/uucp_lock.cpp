#include "serial/uucp_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "serial/unique_fd.h"

namespace brandwick {

namespace {

constexpr int kAttempts = 4;
constexpr size_t kMaxLockSize = 64;  // a PID line is 11 bytes; anything much longer is no lock

// Lock files this process holds, to tell them from a stale lock left by an earlier process that
// had our PID.
std::mutex heldMutex;
std::set<std::string> heldByUs;

bool HeldByUs(const std::string& path) {
    std::lock_guard<std::mutex> lock(heldMutex);
    return heldByUs.count(path) != 0;
}

void MarkHeld(const std::string& path, bool held) {
    std::lock_guard<std::mutex> lock(heldMutex);
    if (held) {
        heldByUs.insert(path);
    } else {
        heldByUs.erase(path);
    }
}

std::string PidLine(pid_t pid) {
    char text[32];
    const int n = ::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return std::string(text, static_cast<size_t>(n));
}

enum class ReadResult { Missing, Pid, Garbage, Unreadable, NotAFile };

// The PID in a lock file: blanks, decimal digits, blanks or a newline.
ReadResult ReadLockPid(const std::string& path, pid_t& pid) {
    // Anyone may put a FIFO, a link or a device at the lock's name: none of them may block the
    // open or the read, and none is read at all.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid()) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
                return ReadResult::Missing;
            case EACCES:
            case EPERM:
                return ReadResult::Unreadable;
            case ELOOP:  // a symbolic link
            case ENXIO:  // a socket, or a device without its driver
            case ENODEV:
                return ReadResult::NotAFile;
            default:
                return ReadResult::Garbage;
        }
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ReadResult::NotAFile;
    }
    char text[kMaxLockSize + 1];
    const ssize_t n = ::read(fd.Get(), text, kMaxLockSize);
    if (n <= 0) {
        return ReadResult::Garbage;
    }
    size_t i = 0;
    const size_t size = static_cast<size_t>(n);
    while (i < size && text[i] == ' ') {
        ++i;
    }
    long long value = 0;
    size_t digits = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
    }
    while (i < size && (text[i] == ' ' || text[i] == '\n')) {
        ++i;
    }
    if (digits == 0 || i != size || value <= 0 || value > 0x7fffffff) {
        return ReadResult::Garbage;
    }
    pid = static_cast<pid_t>(value);
    return ReadResult::Pid;
}

bool Alive(pid_t pid, const std::string& path) {
    if (pid == ::getpid()) {
        return HeldByUs(path);
    }
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Temporary lock files are named ".LCK-brandwick-<pid>-XXXXXX", so that what a killed process
// left behind can be told from the files of processes still at work.
constexpr std::string_view kTempPrefix = ".LCK-brandwick-";
constexpr size_t kTempSuffixSize = 6;

// The PID in a temporary lock file's name; 0 when the name is no such name.
pid_t TempLockPid(std::string_view name) {
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) {
        return 0;
    }
    name.remove_prefix(kTempPrefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10 ||
        name.size() - dash - 1 != kTempSuffixSize) {
        return 0;
    }
    long long value = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value > 0 && value <= 0x7fffffff ? static_cast<pid_t>(value) : 0;
}

// Removes the temporary lock files of processes that are gone (killed between writing the file
// and removing it). Those of live processes, of processes we may not signal, and other names
// stay.
void RemoveDeadTempLocks(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return;
    }
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const pid_t pid = TempLockPid(entry->d_name);
        if (pid == 0 || pid == ::getpid()) {
            continue;
        }
        if (::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
    }
}

// A file in `folder` holding `line`, readable by all, for linking in as the lock; its path, or
// nullopt when the folder cannot be written.
std::optional<std::string> WriteTempLock(const std::string& folder, const std::string& line) {
    std::string path =
        folder + "/" + std::string(kTempPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return std::nullopt;
    }
    const bool written =
        ::fchmod(fd.Get(), 0644) == 0 &&
        ::write(fd.Get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!written) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

}  // namespace

int PeekLock(const std::string& folder, const std::string& devicePath, pid_t* holder) {
    if (holder != nullptr)
        *holder = 0;
    if (folder.empty())
        return 0;
    const std::string path = folder + "/" + LockFileName(devicePath);
    pid_t pid = 0;
    switch (ReadLockPid(path, pid)) {
        case ReadResult::Pid:
            if (!Alive(pid, path) || pid == ::getpid())
                return 0;
            if (holder != nullptr)
                *holder = pid;
            return EBUSY;
        case ReadResult::NotAFile:
            return ENOLCK;
        default:
            return 0;
    }
}

std::string ProcessName(pid_t pid) {
    if (pid <= 0)
        return {};
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return {};
    char text[64];
    const ssize_t n = ::read(fd.Get(), text, sizeof text);
    if (n <= 0)
        return {};
    std::string name(text, static_cast<size_t>(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    // Any process picks its own name: no control character of it reaches a terminal.
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return name;
}

std::string DefaultLockFolder() {
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        struct stat st {};
        if (::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) {
            return folder;
        }
    }
    return {};
}

std::string LockFileName(const std::string& devicePath) {
    std::string name;
    if (devicePath.rfind("/dev/", 0) == 0) {
        name = devicePath.substr(5);
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
    } else {
        const size_t slash = devicePath.rfind('/');
        name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
    }
    return "LCK.." + name;
}

UucpLock::UucpLock(UucpLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

int UucpLock::Take(const std::string& folder, const std::string& devicePath, pid_t* holder) {
    Release();
    if (holder != nullptr)
        *holder = 0;
    if (folder.empty()) {
        return 0;
    }
    const std::string lockPath = folder + "/" + LockFileName(devicePath);
    const std::string line = PidLine(::getpid());
    RemoveDeadTempLocks(folder);
    // Written first and linked in whole, so that nobody ever reads a half-written lock.
    const std::optional<std::string> temp = WriteTempLock(folder, line);
    int result = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (temp && ::link(temp->c_str(), lockPath.c_str()) == 0) {
            path_ = lockPath;
            MarkHeld(path_, true);
            break;
        }
        if (temp && errno != EEXIST) {
            break;  // a folder that takes no links: go without a lock
        }
        pid_t pid = 0;
        const ReadResult read = ReadLockPid(lockPath, pid);
        // A lock we may not read is taken as held: its holder would not expect us to remove it.
        if ((read == ReadResult::Pid && Alive(pid, lockPath)) || read == ReadResult::Unreadable) {
            if (holder != nullptr && read == ReadResult::Pid)
                *holder = pid;
            result = EBUSY;
            break;
        }
        // Not ours to remove either, and no lock we can judge: busy, with its own reason.
        if (read == ReadResult::NotAFile) {
            result = ENOLCK;
            break;
        }
        if (!temp) {
            break;  // unwritable folder: honour a live lock, otherwise go without one
        }
        if (read != ReadResult::Missing && ::unlink(lockPath.c_str()) != 0 && errno != ENOENT) {
            break;  // a stale lock we may not remove
        }
    }
    if (temp) {
        ::unlink(temp->c_str());
    }
    return result;
}

void UucpLock::Release() {
    if (path_.empty()) {
        return;
    }
    // Only our own: someone may have taken it as stale meanwhile.
    pid_t pid = 0;
    if (ReadLockPid(path_, pid) == ReadResult::Pid && pid == ::getpid()) {
        ::unlink(path_.c_str());
    }
    MarkHeld(path_, false);
    path_.clear();
}

}  // namespace brandwick
