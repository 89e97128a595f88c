#pragma once
// UUCP lock files, the convention Linux serial programs share to keep out of each other's way:
// <folder>/LCK..<device name> holds the holder's PID as ten characters and a newline.
#include <sys/types.h>

#include <string>

namespace brandwick {

// The system's lock folder: /run/lock, else /var/lock; empty when neither is there.
std::string DefaultLockFolder();

// Lock file name of a device node: its path below /dev with '/' turned into '_'
// ("/dev/ttyUSB0" -> "LCK..ttyUSB0", "/dev/pts/3" -> "LCK..pts_3"); the base name elsewhere.
std::string LockFileName(const std::string& devicePath);

// Whether another live process holds `devicePath`'s lock in `folder`, without taking it and
// without blocking: EBUSY when it does, ENOLCK when something other than a regular file stands at
// the lock's name, else 0 (no lock, a stale one, or ours). With EBUSY, `holder` (when given)
// gets the PID in the lock file, or 0 when the lock could not be read.
int PeekLock(const std::string& folder, const std::string& devicePath, pid_t* holder = nullptr);

// The name the kernel gives process `pid` (/proc/<pid>/comm, at most 15 bytes); "" when it is
// gone or cannot be read.
std::string ProcessName(pid_t pid);

// Our lock on one device, removed when released or destroyed.
class UucpLock {
  public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Locks `devicePath` (the node itself, not a link to it) in `folder`. A stale lock (dead PID,
    // or content that is no PID) is removed. Returns EBUSY when a live process holds the lock,
    // ENOLCK when something other than a regular file stands at the lock's name (a FIFO, a link,
    // a folder: left alone), else 0; when the folder cannot be written (or is empty) no lock is
    // held and 0 is returned. Temporary files ".LCK-brandwick-<pid>-XXXXXX" that processes no
    // longer alive left in the folder are removed on the way. With EBUSY, `holder` (when given)
    // gets the holder's PID, or 0 when its lock could not be read.
    int Take(const std::string& folder, const std::string& devicePath, pid_t* holder = nullptr);

    // Removes our lock file, if it is still ours.
    void Release();

    bool Held() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace brandwick
