/*
 * Checks the monitor that reports changes in the port folder and picks a netlink group. Its
 * callbacks come through the Qt event loop, so a test changes the folder and then spins the loop
 * until a counter moves. The monitor creates the folder itself and must stop calling back once
 * destroyed.
 */
#include "ports/device_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>
#include <functional>

#include "fake_tree.h"

namespace brandwick {
namespace {

using testing::TempDir;
using testing::WriteText;
namespace fs = std::filesystem;

// Runs the event loop until `done` holds or a generous deadline passes (a missing event fails
// the test; nothing here measures speed).
bool SpinUntil(const std::function<bool()>& done) {
    // Ten seconds; the loop ends as soon as the condition holds.
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more, so an event handled in the last pass still counts.
    return done();
}

TEST(DeviceMonitor, CreatesThePortFolderAndReportsEachChangeInIt) {
    TempDir dir;
    const fs::path folder = dir.Path() / "config/brandwick/ports";
    int events = 0;
    DeviceMonitor monitor(folder.string(), [&] { ++events; });
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(monitor.FolderWatched());

    fs::create_symlink("/dev/null", folder / "COM200");
    EXPECT_TRUE(SpinUntil([&] { return events > 0; })) << "link added";
    // Read rather than taken as 1, since one change may bring more than one call.
    const int afterAdd = events;
    fs::remove(folder / "COM200");
    EXPECT_TRUE(SpinUntil([&] { return events > afterAdd; })) << "link removed";
}

TEST(DeviceMonitor, NetlinkGroupFollowsWhetherUdevdRuns) {
    TempDir dir;
    const fs::path control = dir.Path() / "udev-control";
    {
        DeviceMonitor monitor((dir.Path() / "a").string(), [] {}, control.string());
        EXPECT_EQ(monitor.NetlinkGroup(), "kernel");
        // Holds whether or not the system allows the socket: either it is active or there is an
        // error text.
        EXPECT_EQ(monitor.NetlinkActive(), monitor.NetlinkError().empty());
    }
    WriteText(control, "");
    DeviceMonitor monitor((dir.Path() / "b").string(), [] {}, control.string());
    EXPECT_EQ(monitor.NetlinkGroup(), "udev");
    EXPECT_EQ(monitor.NetlinkActive(), monitor.NetlinkError().empty());
}

TEST(DeviceMonitor, NoCallsAfterItIsGone) {
    TempDir dir;
    const fs::path folder = dir.Path() / "ports";
    int events = 0;
    {
        DeviceMonitor monitor(folder.string(), [&] { ++events; });
    }
    // The folder is still there, made by the monitor that has just been destroyed, so this is a
    // change it would have reported.
    fs::create_symlink("/dev/null", folder / "COM5");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace brandwick
