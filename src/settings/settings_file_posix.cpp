#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "settings/settings_file.h"
#include "settings/settings_system.h"

namespace brandwick {
namespace settings_system {
namespace {

// A file we may write: a regular file of the running user. A link to another user's file (root
// running with that user's settings folder) must not have it overwritten, nor a link to a device.
bool OursToWrite(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

const char kPathSeparators[] = "/";

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

void MakeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0700);
}

// A link is followed only to a file that is ours; nothing else is even opened.
int OpenExisting(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !OursToWrite(st))
        return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Checked again on what was opened: the name may have changed hands in between.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !OursToWrite(st))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// O_EXCL with O_NOFOLLOW: a dangling link is not followed to create its target.
int CreateNew(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  0666);
}

void Close(int fd) {
    ::close(fd);
}

}  // namespace settings_system

std::string UserSettingsFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && *xdg != '\0')
        return std::string(xdg) + "/brandwick";
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.config/brandwick";
    return {};
}

}  // namespace brandwick
