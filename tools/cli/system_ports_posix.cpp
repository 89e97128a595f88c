/*
 * Answers the port questions from the file system, the user and group databases and the lock
 * folder, without opening the device. A listed port is checked for existence, then access, then a
 * lock, and the first obstacle found is the one reported.
 */
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "serial/serial_port.h"
#include "serial/uucp_lock.h"
#include "system_ports.h"
#include "text/texts.h"

namespace brandwick::cli {

bool IsDevicePathForm(const std::string& text) {
    return !text.empty() && text[0] == '/';
}

std::string BadPortName(const std::string& text, bool comForm) {
    return comForm ? texts::BadComNumberText(text) : texts::BadPortNameText(text);
}

std::string RealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which is copied before it is freed.
    char* real = ::realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : path;
    ::free(real);
    return out;
}

std::string ProblemOf(const std::string& node, int32_t comNumber) {
    if (node.empty() || !std::filesystem::exists(node))
        return texts::PortMissingText(node);
    // Other access errors are not about rights, so they go on to the lock check.
    if (::access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return NoPermissionText(node);
    // The lock is only looked at: a FIFO at its name must not hold the list up.
    pid_t holder = 0;
    // A nonzero result is an errno value, turned into the same failure type that opening a port
    // gives.
    if (const int busy = PeekLock(DefaultLockFolder(), node, &holder); busy != 0)
        return BusyText(PortOpenFailureFromErrno(busy, holder), node, comNumber);
    return "";
}

std::string NoPermissionText(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return texts::PortNoPermissionAdviceText(device);
    const struct group* group = ::getgrgid(st.st_gid);
    const std::string groupName = group != nullptr ? group->gr_name : std::to_string(st.st_gid);
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    // Both bits are needed before joining the group is advised: mode 0660 passes, while 0640
    // leaves only 0040 and leads to the owner's text.
    if ((st.st_mode & kGroupReadWrite) == kGroupReadWrite)
        return texts::PortNoPermissionAdviceText(device, groupName);
    const struct passwd* owner = ::getpwuid(st.st_uid);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    return texts::PortOwnerModeText(device,
                                    owner != nullptr ? owner->pw_name : std::to_string(st.st_uid),
                                    groupName, static_cast<unsigned>(st.st_mode & 07777));
}

}  // namespace brandwick::cli
