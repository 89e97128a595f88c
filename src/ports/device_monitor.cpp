/*
 * Watches two independent sources, udev's netlink socket and the port folder, and reports both
 * through one callback without arguments. The constructor starts netlink first; when a step of
 * that fails, the reason is kept in netlinkError_ and the folder watch is still tried. Both
 * sources are delivered by Qt's event loop, so nothing is reported while it is not running. The
 * callback does not say what changed, so its receiver has to list the ports again.
 */
#include "ports/device_monitor.h"

#include <libudev.h>

#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace brandwick {

void DeviceMonitor::UdevUnref::operator()(udev* u) const {
    udev_unref(u);
}

void DeviceMonitor::MonitorUnref::operator()(udev_monitor* m) const {
    udev_monitor_unref(m);
}

DeviceMonitor::DeviceMonitor(std::string portFolder, std::function<void()> onChange,
                             std::string udevControlPath)
    : portFolder_(std::move(portFolder)), onChange_(std::move(onChange)) {
    StartNetlink(udevControlPath);
    if (!netlinkError_.empty())
        qWarning("device changes: only the port folder is watched (%s)", netlinkError_.c_str());
    StartFolderWatch();
}

DeviceMonitor::~DeviceMonitor() {
    // Stop both sources before the callback's target may go away.
    watcher_.reset();
    notifier_.reset();
}

void DeviceMonitor::StartNetlink(const std::string& udevControlPath) {
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as absent and selects
    // "kernel" instead of throwing.
    group_ = std::filesystem::exists(udevControlPath, ec) ? "udev" : "kernel";

    udev_.reset(udev_new());
    if (!udev_) {
        netlinkError_ = "udev_new failed";
        return;
    }
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), group_.c_str()));
    if (!monitor_) {
        netlinkError_ = "netlink monitor (" + group_ + ") could not be created";
        return;
    }
    // The filter goes in before receiving is enabled, so events of other subsystems are not
    // queued. libudev returns a negative errno, hence -rc below.
    if (int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "tty", nullptr);
        rc < 0) {
        netlinkError_ = std::string("tty filter: ") + std::strerror(-rc);
        // Leaves no half-started monitor behind; without a notifier, NetlinkActive stays false.
        monitor_.reset();
        return;
    }
    if (int rc = udev_monitor_enable_receiving(monitor_.get()); rc < 0) {
        netlinkError_ = std::string("netlink bind: ") + std::strerror(-rc);
        monitor_.reset();
        return;
    }
    const int fd = udev_monitor_get_fd(monitor_.get());
    if (fd < 0) {
        netlinkError_ = "netlink monitor has no socket";
        monitor_.reset();
        return;
    }
    // The descriptor still belongs to the monitor; the notifier only watches it and must be gone
    // before the monitor closes it.
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { ReadOneUevent(); });
}

void DeviceMonitor::ReadOneUevent() {
    // One device per activation: the notifier fires again while more are queued, and the
    // callback may run the event loop itself.
    udev_device* device = udev_monitor_receive_device(monitor_.get());
    // A readable socket may still yield no device, for instance when the message is filtered out;
    // that is no change to report.
    if (!device)
        return;
    udev_device_unref(device);
    if (onChange_)
        onChange_();
}

void DeviceMonitor::StartFolderWatch() {
    if (portFolder_.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(portFolder_, ec);
    // A failure here is only logged; addPath then decides whether folderWatched_ becomes true.
    if (ec)
        qWarning("port folder %s: %s", portFolder_.c_str(), ec.message().c_str());
    watcher_ = std::make_unique<QFileSystemWatcher>();
    folderWatched_ = watcher_->addPath(QString::fromStdString(portFolder_));
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), [this] {
        if (onChange_)
            onChange_();
    });
}

}  // namespace brandwick
