#pragma once
// Tells the window that serial devices came or went: a udev netlink monitor on subsystem tty
// (udevd's group when udevd runs, else the kernel's) and a watcher on the port folder. Every
// event is one call of the callback.
//
// Thread use: built, used and destroyed on the window thread; the callback runs there, from the
// event loop.
#include <functional>
#include <memory>
#include <string>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace brandwick {

class DeviceMonitor {
  public:
    static constexpr const char* kUdevControlPath = "/run/udev/control";

    // Creates the port folder when it is missing. `udevControlPath` decides the netlink group:
    // "udev" when it exists (udevd runs and has finished with each device), else "kernel".
    DeviceMonitor(std::string portFolder, std::function<void()> onChange,
                  std::string udevControlPath = kUdevControlPath);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    bool NetlinkActive() const { return notifier_ != nullptr; }
    const std::string& NetlinkGroup() const { return group_; }
    // What failed when the netlink monitor could not start ("" when it runs).
    const std::string& NetlinkError() const { return netlinkError_; }
    bool FolderWatched() const { return folderWatched_; }
    const std::string& PortFolder() const { return portFolder_; }

  private:
    struct UdevUnref {
        void operator()(udev* u) const;
    };
    struct MonitorUnref {
        void operator()(udev_monitor* m) const;
    };

    void StartNetlink(const std::string& udevControlPath);
    void StartFolderWatch();
    void ReadOneUevent();

    std::string portFolder_;
    std::function<void()> onChange_;
    std::string group_;
    std::string netlinkError_;
    bool folderWatched_ = false;
    // Declared in release order: the notifier goes before the monitor whose socket it watches.
    std::unique_ptr<udev, UdevUnref> udev_;
    std::unique_ptr<udev_monitor, MonitorUnref> monitor_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
};

}  // namespace brandwick
