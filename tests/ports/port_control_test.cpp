/*
 * Runs the port control against a fake device tree, pseudo-terminals and a hand-driven clock. The
 * control scans the tree, picks a port by the settings, opens it after scheduled waits and tells
 * three parties: the session, the observer that draws the reports, and the listener for real opens
 * and closes. The fakes for these record what they hear, so a test checks both the outcome and the
 * order. Time moves only when a test advances the clock, so a request's effects need a Settle or
 * an Advance. The settings and lists are shared with the control and can be changed between calls.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exchange/manual_scheduler.h"
#include "fake_tree.h"
#include "ports/port_boxes.h"
#include "ports/port_control.h"
#include "ports/port_discovery.h"
#include "ports/port_list.h"
#include "ports/port_settings.h"
#include "ports/port_text.h"
#include "serial/serial_port.h"
#include "serial/unique_fd.h"
#include "serial/uucp_lock.h"
#include "support/named_process.h"
#include "text/texts.h"

namespace brandwick {
namespace {

using testing::NamedProcess;

using testing::FakeTree;
using testing::Pty;
using Items = std::vector<std::string>;

constexpr const char* kMaker = "VELTRIX USB to UART Bridge Controller";
constexpr const char* kCp210x = "Silicon Labs CP210x USB to UART Bridge";

// Nothing is sent to the ports in these tests; a delivery would be dropped.
class DroppingHandover : public ThreadHandover {
  public:
    bool Invoke(std::function<void()>) override { return false; }
};

// The session as the port control sees it: what it was told, and a poll or write to report.
class FakeSession final : public PortSessionLink {
  public:
    void PortOpened() override {
        // The flag follows the last news from the control: an open clears it, a failure or a close
        // sets it.
        portFailed = false;
        told.push_back("opened");
    }
    void PortFailed() override {
        portFailed = true;
        told.push_back("failed");
    }
    void PortClosed() override {
        portFailed = true;
        // A close or a page reset ends a running poll, so a test has to set polling again after a
        // start-up.
        polling = false;
        told.push_back("closed");
    }
    void WorkPageReset() override {
        ++resets;
        polling = false;
        told.push_back("reset");
    }
    bool PollRunning() const override { return polling; }
    bool WriteRunning() const override { return writing; }
    void DeviceChangeDuringWrite() override { ++watchdogArms; }
    void StopPoll() override {
        ++stopPolls;
        polling = false;  // what the button does to a poll
    }

    bool portFailed = false;
    bool polling = false;
    bool writing = false;
    int resets = 0;
    int watchdogArms = 0;
    int stopPolls = 0;
    // Some tests also add the names of the drawn events here, to see both kinds of news in one
    // sequence.
    std::vector<std::string> told;  // what the session heard, in order
};

// What the port control reported: the last value, the events in order, the beeps apart.
class PortWatch final : public PortObserver {
  public:
    void OnPortUpdate(const PortReport& r, std::span<const PortEvent> events) override {
        // Stored before the events are sorted and onUpdate runs, so the hook sees the report it is
        // called for.
        report = r;
        ++updates;
        // Copied, because the span is just a view of the caller's events.
        last.assign(events.begin(), events.end());
        for (const PortEvent e : events) {
            if (e == PortEvent::Beep) {
                ++beeps;
                // Beeps stay out of the ordered list, so sequences can be compared without them;
                // the last list still holds them.
                continue;
            }
            seen.push_back(e);
            if (e == PortEvent::Opened || e == PortEvent::Unavailable ||
                e == PortEvent::WorkPageReset)
                workPage = e;
        }
        if (onUpdate)
            onUpdate();
    }
    int Count(PortEvent e) const {
        return static_cast<int>(std::count(seen.begin(), seen.end(), e));
    }
    // The report, the work page state and the count of updates are kept, so a test needing a fresh
    // count of updates takes its own start value.
    void Clear() {
        seen.clear();
        beeps = 0;
    }

    PortReport report;
    std::vector<PortEvent> seen;  // every event but the beeps, in order
    // What the work page's poll controls last followed: the port opened or unavailable, or the
    // page's reset.
    std::optional<PortEvent> workPage;
    int beeps = 0;
    int updates = 0;
    std::vector<PortEvent> last;     // the events of the latest report, beeps included
    std::function<void()> onUpdate;  // what drawing the report does besides (optional)
};

// What the program around the control heard: the operator's choices, the real opens and closes.
class PortNews final : public PortListener {
  public:
    void PortChosen(const PortSettings& c) override { chosen.push_back(c); }
    void PortOpened(int32_t comNumber, const std::string& devicePath) override {
        told.push_back("opened COM" + std::to_string(comNumber) + " " + devicePath);
    }
    void PortClosed() override { told.push_back("closed"); }

    std::vector<PortSettings> chosen;
    std::vector<std::string> told;
};

// The port control wired as the window wires it, over a fake device tree whose port folder is
// the one the serial port opens from (XDG_CONFIG_HOME points into the tree).
class PortControlTest : public ::testing::Test {
  protected:
    PortControlTest() {
        // The old value is optional, so the destructor can tell a variable that was unset from one
        // that was empty, and restore either.
        if (const char* old = ::getenv("XDG_CONFIG_HOME"))
            oldConfigHome_ = old;
        ::setenv("XDG_CONFIG_HOME", tree.ConfigHome().c_str(), 1);
        config.comPortNumber = 1;
        config.comPortBaudRate = 9600;
        config.usbPortsOnly = false;
        config.usbPortAutoDetection = false;
        // Comes after the environment and the settings are in place, since the control is built
        // over both.
        Rebuild();
    }
    // A fresh control over the configured values, the window shown.
    void Rebuild(uint32_t replyTimeoutMs = 8000) {
        // The old control goes before the new one is built. Assigning over it would let both exist
        // for a moment on the same port and session.
        control.reset();
        PortControl::Options options;
        options.replyTimeoutMs = replyTimeoutMs;
        options.roots = tree.Roots();
        options.listener = &listener;
        // The control's waits land in the manual clock, so nothing it schedules runs until a test
        // moves the time.
        control = std::make_unique<PortControl>(
            port, session, watch, config, lists,
            [this](int ms, std::function<void()> task) { clock.After(ms, std::move(task)); },
            std::move(options));
        // Without this the control ignores device changes.
        control->SetWindowShown(true);
    }
    ~PortControlTest() override {
        // The control goes first, then the port is closed, and the environment is restored last,
        // so neither of them works with the operator's real port folder.
        control.reset();
        port.Close();
        if (oldConfigHome_)
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // Start-up as the window does it: lists, work page, open.
    void StartUp() {
        // The same order as in the window: fill the lists, reset the page, then ask for the open,
        // which returns before the port is open.
        control->RefreshPortLists();
        control->ResetWorkPage();
        control->OpenChosenPort();
        // The 1000 ms cover the waits of an open, 50 ms after a close and 50 ms after the open,
        // but stay below the 2 s retry of a busy port. A busy port is therefore still shown as
        // unavailable on return.
        Settle();
    }
    // Lets every scheduled wait of the port control run out.
    void Settle() { clock.Advance(1000); }
    // The port's number shown, its state "открыт", the poll controls given back.
    void ExpectOpenOn(int32_t n) {
        EXPECT_TRUE(port.Connected());
        // Device gives the path the number leads to, such as the link in the port folder, while
        // DevicePath below gives the real device behind it.
        EXPECT_EQ(port.Device(), ComDevicePath(n, tree.Roots()));
        EXPECT_EQ(control->ActivePortNumber(), n);
        EXPECT_FALSE(session.portFailed);
        const PortReport& r = watch.report;
        EXPECT_EQ(r.activePort, n);
        EXPECT_TRUE(r.portFound);
        EXPECT_EQ(r.link, PortLink::Open);
        EXPECT_EQ(r.devicePath, port.DevicePath());
        EXPECT_EQ(r.openError, "");
        EXPECT_EQ(watch.workPage, PortEvent::Opened);
    }
    // The state "недоступен!!!" or "НЕ НАЙДЕН" on red, the poll controls and addresses gone.
    void ExpectWorkPageBlocked() {
        EXPECT_FALSE(port.Connected());
        EXPECT_TRUE(session.portFailed);
        const PortLink link = watch.report.link;
        // Both states block the page; the callers check afterwards which of the two it is.
        EXPECT_TRUE(link == PortLink::Unavailable || link == PortLink::NotFound);
        EXPECT_EQ(watch.report.devicePath, "");
        EXPECT_EQ(watch.workPage, PortEvent::Unavailable);
    }
    Items PortItems() const { return watch.report.portBox.items; }

    // The box the window shows, as the port control last filled it, with a choice in it.
    struct Choice {
        int index;
        std::string text;
    };
    Choice PortBoxChoice(const Items& items, int index) const {
        // An index outside the items stands for typed text that matches no entry, and comes back
        // as -1 with an empty text.
        if (index < 0 || index >= static_cast<int>(items.size()))
            return {-1, ""};
        return {index, items[static_cast<size_t>(index)]};
    }

    FakeTree tree;
    ManualScheduler clock;
    PortSettings config;
    PortLists lists;
    PortWatch watch;
    SerialPort port{std::make_shared<DroppingHandover>()};
    FakeSession session;
    PortNews listener;
    // Works on the members above, so a test changes config and the next call follows it; what the
    // control stores can be read from config in turn.
    std::unique_ptr<PortControl> control;

  private:
    std::optional<std::string> oldConfigHome_;
};

TEST_F(PortControlTest, AutoDetectionOpensTheFirstRecognisedBridge) {
    Pty cp210x, maker9, maker4;
    tree.AddFolderPort(3, cp210x.SlavePath(), kCp210x);
    tree.AddFolderPort(9, maker9.SlavePath(), kMaker);
    tree.AddFolderPort(4, maker4.SlavePath(), kMaker);
    config.usbPortAutoDetection = true;
    StartUp();
    // COM4 wins over COM9 by its number, though COM9 was added first, and both go before the
    // CP210x bridge on COM3.
    ExpectOpenOn(4);
    EXPECT_EQ(port.DevicePath(), maker4.SlavePath());
    EXPECT_EQ(watch.report.devicePath, maker4.SlavePath())
        << "the label's tool tip names the open device";
    // The default of Rebuild, handed to the port on its way to the open.
    EXPECT_EQ(port.TimeReceiveByte(), 8000u);
    EXPECT_EQ(watch.beeps, 0);
}

TEST_F(PortControlTest, AutoDetectionOpensTheCp210xPortByItsName) {
    Pty cp210x;
    tree.AddFolderPort(5, cp210x.SlavePath(), kCp210x);  // listed with the number 2105
    config.usbPortAutoDetection = true;
    StartUp();
    // The active number must be 5, the one in the name, and not the list number 2105.
    ExpectOpenOn(5);
}

TEST_F(PortControlTest, AutoDetectionWithoutBridgeShowsNotFound) {
    Pty modem;
    tree.AddFolderPort(3, modem.SlavePath(), "USB modem");
    config.usbPortAutoDetection = true;
    config.comPortNumber = 3;  // present, but detection ignores the fixed choice
    StartUp();
    ExpectWorkPageBlocked();
    // The configured 3 does not show through: with detection on and no bridge found there is no
    // active port.
    EXPECT_EQ(control->ActivePortNumber(), 0);
    EXPECT_FALSE(watch.report.portFound) << "the number blank on red";
    EXPECT_EQ(watch.report.link, PortLink::NotFound);
    EXPECT_EQ(watch.report.openError, "");
    EXPECT_EQ(watch.beeps, 0);
}

TEST_F(PortControlTest, FixedPortOpensWhenPresentAndBeepsOnceWhenNot) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    tree.AddFolderPort(120, tree.Root() / "unplugged");  // link whose device is gone: no port
    testing::WriteText(tree.Root() / "notes.txt", "text");
    tree.AddFolderPort(121, tree.Root() / "notes.txt");  // there, but no terminal
    struct Case {
        int32_t port;
        bool opens;
        std::string why;  // in the state label's tool tip
    };
    // COM120 has a dead link and COM150 lies beyond the fixed names, so both end without a device
    // path and give the same text. COM121 leads to a real file, so the open itself has to find
    // that it is no terminal.
    const std::vector<Case> cases = {
        {7, true, ""},
        {120, false, "COM120 не связан ни с одним устройством"},
        {150, false, "COM150 не связан ни с одним устройством"},
        {121, false, "не является последовательным портом"},
    };
    // The control is not rebuilt between the rows, so the first failing row also shows that the
    // open COM7 was let go.
    for (const auto& c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.port));
        watch.Clear();
        config.comPortNumber = c.port;
        StartUp();
        if (c.opens) {
            ExpectOpenOn(c.port);
            EXPECT_EQ(watch.beeps, 0);
            continue;
        }
        ExpectWorkPageBlocked();
        EXPECT_EQ(watch.report.activePort, c.port);
        EXPECT_TRUE(watch.report.portFound);
        EXPECT_EQ(watch.report.link, PortLink::Unavailable);
        EXPECT_EQ(watch.beeps, 1);
        EXPECT_NE(watch.report.openError.find(c.why), std::string::npos) << watch.report.openError;
    }
}

TEST_F(PortControlTest, PortZeroWithoutAutoDetectionIsNotFoundWithoutBeep) {
    config.comPortNumber = 0;
    StartUp();
    ExpectWorkPageBlocked();
    EXPECT_EQ(watch.report.activePort, 0);
    // A configured 0 counts as a chosen number, unlike a detection that found nothing, where
    // portFound is false.
    EXPECT_TRUE(watch.report.portFound) << "the number 0 shown on white";
    EXPECT_EQ(watch.report.link, PortLink::NotFound);
    EXPECT_EQ(watch.beeps, 0);
}

TEST_F(PortControlTest, PermissionFailureSaysWhyInTheToolTip) {
    // Root passes the permission check, so the open would succeed and there would be no failure to
    // look at.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any device node";
    Pty pty;
    // The mode 0 shuts out the owner too, so the test does not depend on which user runs it.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    tree.AddFolderPort(8, pty.SlavePath());
    config.comPortNumber = 8;
    StartUp();
    EXPECT_EQ(watch.report.link, PortLink::Unavailable);
    EXPECT_NE(watch.report.openError.find("dialout"), std::string::npos);
}

TEST_F(PortControlTest, PortLockedByAnotherProgramIsBusyInTheToolTip) {
    Pty pty;
    tree.AddFolderPort(8, pty.SlavePath());
    const testing::fs::path lockFolder = tree.Root() / "lock";
    testing::fs::create_directories(lockFolder);
    // A live process with a known name, so the lock's PID leads to a running holder the text can
    // name.
    NamedProcess holder("lockholder");
    ASSERT_GT(holder.Pid(), 0);
    // init is alive, but its name is whatever this machine runs as PID 1.
    const std::string initName = ProcessName(1);
    struct Case {
        pid_t pid;
        std::string toolTip;
    };
    // If the name of PID 1 cannot be read, the text falls back to the device path and leaves the
    // PID out.
    const Case cases[] = {
        {holder.Pid(),
         "Порт COM8 занят программой lockholder (PID " + std::to_string(holder.Pid()) + ")"},
        {1, initName.empty() ? "Порт " + pty.SlavePath() + " занят другой программой"
                             : "Порт COM8 занят программой " + initName + " (PID 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        char line[16];
        // The PID is padded to ten characters and followed by a newline: 11 bytes, which fit in
        // the 16 with the closing zero.
        std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(c.pid));
        testing::WriteText(lockFolder / LockFileName(pty.SlavePath()), line);
        port.SetLockFolder(lockFolder.string());
        config.comPortNumber = 8;
        // The second row rewrites the same lock file, so this start-up meets the new holder on the
        // same port.
        StartUp();
        ExpectWorkPageBlocked();
        EXPECT_EQ(watch.report.link, PortLink::Unavailable);
        EXPECT_EQ(watch.report.openError, c.toolTip);
    }
}

// The busy text names the holder only when both its PID and its name are known, and by the COM
// name when there is one; the other reasons stay as they were.
TEST(PortOpenFailureText, NamesTheHolderOfABusyPort) {
    struct Case {
        int error;
        const char* device;
        int32_t com;
        struct {
            pid_t pid;
            const char* name;
        } holder;
        const char* text;
    };
    // With COM number 0 the device path takes the name's place. The reasons for ENOLCK and EACCES
    // ignore the holder though it is known. In the last row the empty device path decides before
    // the error code: EBUSY is given, yet the text says the number leads to no device.
    const Case cases[] = {
        {EBUSY,
         "/dev/ttyUSB2",
         35,
         {1234, "brandwick"},
         "Порт COM35 занят программой brandwick (PID 1234)"},
        {EBUSY,
         "/dev/pts/3",
         0,
         {77, "brandwick-cli"},
         "Порт /dev/pts/3 занят программой brandwick-cli (PID 77)"},
        {EBUSY, "/dev/ttyUSB2", 35, {1234, ""}, "Порт /dev/ttyUSB2 занят другой программой"},
        {EBUSY, "/dev/ttyUSB2", 35, {0, "minicom"}, "Порт /dev/ttyUSB2 занят другой программой"},
        {EBUSY, "/dev/ttyUSB2", 35, {0, ""}, "Порт /dev/ttyUSB2 занят другой программой"},
        {ENOLCK,
         "/dev/ttyUSB2",
         35,
         {1234, "brandwick"},
         "Порт /dev/ttyUSB2 занят: его файл блокировки не является обычным файлом"},
        {EACCES,
         "/dev/ttyUSB2",
         35,
         {1234, "brandwick"},
         "Нет прав на порт /dev/ttyUSB2: пользователь не в группе dialout"},
        {EBUSY, "", 35, {1234, "brandwick"}, "COM35 не связан ни с одним устройством"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts::PortOpenFailureText(PortOpenFailureFromErrno(c.error, c.holder.pid),
                                             c.device, c.com, c.holder.name),
                  c.text)
            << c.error << " " << c.device << " " << c.holder.pid << " " << c.holder.name;
}

// Declared here because the busy port tests use it before its definition further down.
const char* EventName(PortEvent e);

// What holds the port while the work page shows it busy: a live lock of ours, or a FIFO at the
// lock's name (no lock file we may judge). Letting go sends no device event.
struct BusyHold {
    const char* what;
    // The lock object belongs to the fixture, so a lock taken here lasts after the call; the FIFO
    // variant leaves it alone.
    std::function<void(const testing::fs::path& lock, const std::string& device, UucpLock& held)>
        take;
    const char* why;  // in the tool tip while held
};

std::vector<BusyHold> BusyHolds() {
    return {
        {"live lock",
         [](const testing::fs::path& lock, const std::string& device, UucpLock& held) {
             // The port control meets a lock held by this very test process, which is alive, so
             // the lock is not stale.
             ASSERT_EQ(held.Take(lock.string(), device), 0);
             ASSERT_TRUE(held.Held());
         },
         "занят программой"},
        {"FIFO at the lock's name",
         [](const testing::fs::path& lock, const std::string& device, UucpLock&) {
             ASSERT_EQ(::mkfifo((lock / LockFileName(device)).c_str(), 0644), 0);
         },
         "не является обычным файлом"},
    };
}

class BusyPortTest : public PortControlTest {
  protected:
    // COM8 on a pseudo-terminal that `hold` keeps busy; the work page shows it unavailable.
    void StartBusy(const BusyHold& hold) {
        // The tests call this in a loop, and creating the link again would throw while the old one
        // is there. Removing a link that is missing is no error.
        testing::fs::remove(tree.PortFolder() / "COM8");
        tree.AddFolderPort(8, busyPty.SlavePath());
        testing::fs::create_directories(lockFolder);
        port.SetLockFolder(lockFolder.string());
        // The hold has to be in place before the start-up, so that the first open already fails.
        hold.take(lockFolder, busyPty.SlavePath(), held);
        config.comPortNumber = 8;
        StartUp();
        ExpectWorkPageBlocked();
        ASSERT_EQ(watch.report.link, PortLink::Unavailable);
        ASSERT_NE(watch.report.openError.find(hold.why), std::string::npos)
            << watch.report.openError;
    }
    void LetGo() {
        // Undoes both kinds of hold without asking which was used: the release is for the live
        // lock, the removal for the FIFO. Removing a file that is already gone is no error.
        held.Release();
        testing::fs::remove(lockFolder / LockFileName(busyPty.SlavePath()));
    }

    Pty busyPty;
    // The tree is a member of the base class and so already exists when this path is built from
    // it.
    const testing::fs::path lockFolder = tree.Root() / "lock";
    UucpLock held;
};

// No device event comes when another program lets go of the port: it is tried again every 2 s,
// without a word, and opens as the work page's return would open it.
TEST_F(BusyPortTest, PortHeldByAnotherProgramOpensOnceLetGo) {
    for (const BusyHold& hold : BusyHolds()) {
        SCOPED_TRACE(hold.what);
        StartBusy(hold);
        const int beeps = watch.beeps;
        const int updates = watch.updates;
        session.told.clear();
        // Long enough for three tries, each of which must fail without a report, a beep or news to
        // the session.
        clock.Advance(3 * PortControl::kBusyRetryMs);
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(watch.beeps, beeps) << "the tries while held are silent";
        EXPECT_EQ(watch.updates, updates) << "nothing redrawn while held";
        EXPECT_TRUE(session.told.empty());

        LetGo();
        watch.Clear();
        // Adds the drawn events to the session's list, so that one sequence shows how the two
        // kinds of news interleave.
        watch.onUpdate = [&] {
            for (const PortEvent e : watch.last)
                session.told.push_back(EventName(e));
        };
        // One interval reaches the next try, and the extra 50 ms cover the settling wait after the
        // open. No wait comes before it, as no port was open to be closed.
        clock.Advance(PortControl::kBusyRetryMs + 50);
        watch.onUpdate = nullptr;
        ExpectOpenOn(8);
        EXPECT_EQ(port.DevicePath(), busyPty.SlavePath());
        EXPECT_EQ(watch.beeps, 0);
        // As the work page's return: the page reset, the number, then the port open.
        EXPECT_EQ(session.told,
                  (Items{"page reset", "reset", "opening", "shown opened", "opened"}));
        EXPECT_FALSE(control->OpenPending());

        // Opened: no more tries.
        const int opening = watch.Count(PortEvent::Opening);
        // Five more intervals: a try left running would show up as another Opening event.
        clock.Advance(5 * PortControl::kBusyRetryMs);
        EXPECT_EQ(watch.Count(PortEvent::Opening), opening);
        EXPECT_TRUE(port.Connected());

        // Frees the port before the next kind of hold is set up on the same terminal.
        control->ClosePort();
    }
}

// The tries end with what else moves the port: the settings page, another port, a device
// change that finds the port unavailable for another reason.
TEST_F(BusyPortTest, TriesStopWhenThePortIsClosedOrAnotherOpens) {
    Pty other;
    tree.AddFolderPort(7, other.SlavePath());
    struct Case {
        const char* what;
        std::function<void()> act;
        int32_t openOn;  // 0: nothing open afterwards
    };
    const std::vector<Case> cases = {
        {"settings page shown",
         [&] {
             control->ShowingPage(PageShown::Settings);
             control->ClosePort();
         },
         0},
        {"another port chosen",
         [&] {
             config.comPortNumber = 7;
             control->ResetWorkPage();
             control->OpenChosenPort();
         },
         7},
        {"device change: the port is gone",
         [&] {
             testing::fs::remove(tree.PortFolder() / "COM8");
             control->OnDeviceChange();
             // Lets the short wait of the device change run out, so the reaction finds the link
             // gone and replaces the busy text.
             clock.Advance(100);
             EXPECT_EQ(watch.report.link, PortLink::Unavailable);
             EXPECT_EQ(watch.report.openError.find("занят"), std::string::npos)
                 << watch.report.openError;
             // With the link back and the lock let go below, a leftover try would succeed, and the
             // test would see it.
             tree.AddFolderPort(8, busyPty.SlavePath());  // back, without an event
         },
         0},
    };
    const BusyHold hold = BusyHolds()[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves the settings page shown, where a device change refreshes the lists
        // without touching the port.
        control->ShowingPage(PageShown::Work);
        StartBusy(hold);
        clock.Advance(PortControl::kBusyRetryMs / 2);
        c.act();
        // The port becomes free only after the action, so a try that should have ended would now
        // open it.
        LetGo();
        const int beeps = watch.beeps;
        clock.Advance(5 * PortControl::kBusyRetryMs);
        EXPECT_EQ(watch.beeps, beeps);
        // For the closed cases an open port is the sign of a stale try; for the other case the
        // newly chosen port must have stayed open.
        if (c.openOn == 0) {
            EXPECT_FALSE(port.Connected()) << "a stale try opened the port";
        } else {
            ExpectOpenOn(c.openOn);
        }
        control->ClosePort();
    }
}

TEST(PortOpenFailureText, NamesTheCause) {
    const auto text = [](int error, const std::string& device, int32_t com) {
        // No holder is passed, so the busy text here is the general one.
        return texts::PortOpenFailureText(PortOpenFailureFromErrno(error), device, com);
    };
    EXPECT_EQ(text(EACCES, "/dev/ttyUSB0", 33),
              "Нет прав на порт /dev/ttyUSB0: пользователь не в группе dialout");
    EXPECT_NE(text(EBUSY, "/dev/ttyUSB0", 33).find("занят"), std::string::npos);
    EXPECT_EQ(text(ENOLCK, "/dev/ttyUSB0", 33),
              "Порт /dev/ttyUSB0 занят: его файл блокировки не является обычным файлом");
    EXPECT_EQ(text(ENOTTY, "/home/op/notes.txt", 200),
              "Порт /home/op/notes.txt не является последовательным портом");
    // A path that is known but missing has its own text, apart from a number that leads to no path
    // at all.
    EXPECT_EQ(text(ENOENT, "/dev/ttyUSB7", 40), "Порт /dev/ttyUSB7 отсутствует");
    EXPECT_NE(text(EIO, "/dev/ttyS3", 4).find("/dev/ttyS3"), std::string::npos);
}

// Any other failure shows the system's code with its words: errno's, or those the system gave
// for its own code (a Windows code is no errno, and strerror would misname it).
TEST(PortOpenFailureText, OtherShowsTheSystemsCodeAndWords) {
    PortOpenFailure errnoFailure = PortOpenFailureFromErrno(EIO);
    EXPECT_EQ(errnoFailure.error, PortOpenError::Other);
    EXPECT_EQ(texts::PortOpenFailureText(errnoFailure, "/dev/ttyS3", 4),
              texts::PortCannotOpenText(
                  "/dev/ttyS3", "ошибка " + std::to_string(EIO) + " (" + std::strerror(EIO) + ")"));
    PortOpenFailure windows;
    windows.error = PortOpenError::Other;
    windows.systemError = 1167;
    // The failure carries its own words, and the text must use them instead of looking the code up
    // as an errno.
    windows.detail = "Устройство не подключено";
    EXPECT_EQ(texts::PortOpenFailureText(windows, "COM3", 3),
              texts::PortCannotOpenText("COM3", "ошибка 1167 (Устройство не подключено)"));
}

speed_t LineSpeed(const Pty& pty) {
    // On Linux the master side reports the settings of the slave, so this reads the speed the port
    // really set on the line.
    termios tio{};
    EXPECT_EQ(::tcgetattr(pty.Master(), &tio), 0);
    return ::cfgetospeed(&tio);
}

TEST_F(PortControlTest, ConfiguredSpeedOutsideTheTableRunsAt19200) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    config.comPortNumber = 7;
    struct Case {
        int32_t configured;
        BaudRate rate;
        speed_t line;
    };
    // The first three speeds are not in the table and run at 19200; the others are taken as they
    // are.
    const std::vector<Case> cases = {
        {14400, BaudRate::Bps19200, B19200}, {1200, BaudRate::Bps19200, B19200},
        {0, BaudRate::Bps19200, B19200},     {2400, BaudRate::Bps2400, B2400},
        {57600, BaudRate::Bps57600, B57600}, {115200, BaudRate::Bps115200, B115200},
    };
    for (const auto& c : cases) {
        config.comPortBaudRate = c.configured;
        // The port is opened again for each row without a rebuild, so the speed has to be read
        // from the settings at each open.
        control->OpenChosenPort();
        Settle();
        ASSERT_TRUE(port.Connected());
        // Checks what the port believes, and the next line what the terminal was given.
        EXPECT_EQ(port.Line().speed, c.rate) << c.configured;
        EXPECT_EQ(LineSpeed(pty), c.line) << c.configured;
    }
}

TEST_F(PortControlTest, ReplyTimeOutIsSetBeforeEveryOpen) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    config.comPortNumber = 7;
    Rebuild(300);
    // Set after the rebuild, so the 300 found below can only have come from the open itself.
    port.SetTimeReceiveByte(30);
    control->OpenChosenPort();
    Settle();
    EXPECT_EQ(port.TimeReceiveByte(), 300u);
}

TEST_F(PortControlTest, ClosePortStopsThePollAndClosesThePort) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    config.comPortNumber = 7;
    StartUp();
    ASSERT_TRUE(port.Connected());
    // Set after the start-up, because its page reset and close would have cleared it.
    session.polling = true;
    const int updates = watch.updates;
    control->ClosePort();
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(session.polling);
    EXPECT_TRUE(session.portFailed);
    EXPECT_EQ(watch.updates, updates) << "the close shows nothing";
    // The control's own report is current at once, though the observer has not been called.
    EXPECT_EQ(control->Report().link, PortLink::Closed) << "reported with the next update";
    EXPECT_EQ(control->Report().devicePath, "") << "no device once closed";
}

TEST_F(PortControlTest, AFailedOpenCutOffByACloseLeavesNoPortOpening) {
    // The device is gone, so the open fails; the settings page is shown before its outcome.
    tree.AddFolderPort(120, tree.Root() / "unplugged");
    config.comPortNumber = 120;
    StartUp();
    control->OpenChosenPort();
    clock.Advance(10);
    // Even an open that cannot succeed stays pending through its wait, and the close comes in that
    // gap.
    ASSERT_TRUE(control->OpenPending());
    control->ClosePort();
    Settle();
    EXPECT_FALSE(control->OpenPending());
    EXPECT_NE(control->Report().link, PortLink::Opening);
}

TEST_F(PortControlTest, TakePortFromListCopiesTheSelectedEntry) {
    lists.com.Add(1, "COM1");
    lists.com.Add(3, "COM3");
    struct Case {
        std::string what;
        int autoDetection;
        bool comListEmpty;
        int selected;
        int32_t expectPort;
        int32_t expectChanged;
    };
    // Entry 1 is COM3, so the port becomes 3 and the settings count as changed. Entry 0 is COM1,
    // already configured, so nothing is marked. Typed text, detection and an empty COM list leave
    // the port at 1.
    const std::vector<Case> cases = {
        {"another entry", 0, false, 1, 3, 1},         {"the configured entry", 0, false, 0, 1, 0},
        {"typed text, no entry", 0, false, -1, 1, 0}, {"automatic detection", 1, false, 1, 1, 0},
        {"no COM ports", 0, true, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config.comPortNumber = 1;
        config.changed = 0;
        config.usbPortAutoDetection = c.autoDetection;
        // A new control takes its active number from the settings just put back, so no row
        // inherits the port of the one before.
        Rebuild();
        // Only the count is set to 0 and later restored, so the entries themselves remain for the
        // next row.
        const int32_t count = lists.com.count;
        if (c.comListEmpty)
            lists.com.count = 0;
        const Choice chosen = PortBoxChoice({"COM1", "COM3"}, c.selected);
        control->TakePortFromList(chosen.index, chosen.text);
        lists.com.count = count;
        EXPECT_EQ(config.comPortNumber, c.expectPort);
        EXPECT_EQ(control->ActivePortNumber(), c.expectPort);
        EXPECT_EQ(config.changed, c.expectChanged);
    }
}

TEST_F(PortControlTest, UsbOnlyWithoutBridgeStoresPortZeroOnTheWayToTheWorkPage) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());  // a COM port, but no bridge
    config.comPortNumber = 7;
    config.usbPortsOnly = true;
    control->RefreshPortLists();
    EXPECT_EQ(PortItems(), Items{"НЕТ ПОРТОВ"});
    EXPECT_TRUE(watch.report.portBox.noPorts) << "shown on red";
    // Switching to the work page.
    control->TakePortFromList(0, PortItems()[0]);
    control->ResetWorkPage();
    control->OpenChosenPort();
    Settle();
    // The placeholder item has no digits, so its number reads as 0 and replaces the configured 7,
    // and the later open has no port to look for.
    EXPECT_EQ(config.comPortNumber, 0);
    EXPECT_EQ(config.changed, 1);
    EXPECT_EQ(watch.report.link, PortLink::NotFound);
    EXPECT_FALSE(port.Connected());
}

TEST_F(PortControlTest, CheckBoxClicksBeepStoreTheChoiceAndRefresh) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    control->RefreshPortLists();
    ASSERT_EQ(PortItems(), Items{"COM7"});

    control->OnUsbPortsOnlyToggled(true);
    EXPECT_TRUE(config.usbPortsOnly);
    EXPECT_EQ(config.changed, 1);
    EXPECT_EQ(watch.beeps, 1);
    EXPECT_EQ(PortItems(), Items{"НЕТ ПОРТОВ"}) << "lists refreshed for USB ports only";
    ASSERT_FALSE(listener.chosen.empty());
    // The new value is stored before the listener is called, so the copy it receives already holds
    // it.
    EXPECT_TRUE(listener.chosen.back().usbPortsOnly) << "told with the new value";

    struct Case {
        bool ticked;
        bool setting;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        // Reset in each round, so the mark found below belongs to this click.
        config.changed = 0;
        const int switched = watch.Count(PortEvent::AutoDetectionShown);
        control->OnAutoDetectionToggled(c.ticked);
        EXPECT_EQ(config.usbPortAutoDetection, c.setting);
        EXPECT_EQ(config.changed, 1);
        // The port box and the USB-only box disabled, the detection label shown, while ticked.
        EXPECT_EQ(watch.Count(PortEvent::AutoDetectionShown), switched + 1);
        EXPECT_EQ(watch.report.autoDetection, c.ticked);
    }
    // One beep from the USB box and one from each of the two clicks on the detection box.
    EXPECT_EQ(watch.beeps, 3);
}

// The start shows the detection state as the settings stand, without a click's beep or change.
TEST_F(PortControlTest, StartShowsTheDetectionStateAsConfigured) {
    for (const int setting : {1, 0}) {
        SCOPED_TRACE(setting);
        config.usbPortAutoDetection = setting;
        const int shown = watch.Count(PortEvent::AutoDetectionShown);
        control->ShowAutoDetection();
        // Counted as a difference, because the events of the first round are still in the list.
        EXPECT_EQ(watch.Count(PortEvent::AutoDetectionShown), shown + 1);
        EXPECT_EQ(watch.report.autoDetection, setting != 0);
        EXPECT_EQ(config.changed, 0);
        EXPECT_EQ(watch.beeps, 0);
    }
}

TEST_F(PortControlTest, SpeedBoxChangeStoresTheSpeedWithoutTouchingThePort) {
    // Index 5 is 57600, counting from 2400 at index 0.
    control->OnSpeedChosen(5, SpeedItems()[5]);
    EXPECT_EQ(config.comPortBaudRate, 57600);
    EXPECT_EQ(config.changed, 1);
    EXPECT_EQ(watch.beeps, 1);

    config.changed = 0;
    control->OnSpeedChosen(-1, "");  // typed text that is no entry
    EXPECT_EQ(config.comPortBaudRate, 57600);
    EXPECT_EQ(config.changed, 0);
    EXPECT_EQ(watch.beeps, 1);
}

TEST_F(PortControlTest, PortBoxChangeIgnoresEmptyListsAndTypedText) {
    lists.com.Add(3, "COM3");
    struct Case {
        std::string what;
        int autoDetection, usbOnly;
        bool usbBridge;
        Items items;
        int selected;
        bool acts;
    };
    // The COM list holds COM3 in each row, but with a USB switch on the USB list decides. Without
    // a bridge that list is empty, and the placeholder is ignored rather than stored as port 0, as
    // happens on the way to the work page.
    const std::vector<Case> cases = {
        {"COM list entry", 0, 0, false, {"COM3"}, 0, true},
        {"USB-only, no bridge", 0, 1, false, {"НЕТ ПОРТОВ"}, 0, false},
        {"detection, no bridge", 1, 0, false, {"НЕТ ПОРТОВ"}, 0, false},
        {"USB-only with bridge", 0, 1, true, {"COM9"}, 0, true},
        {"typed text", 0, 0, false, {"COM3"}, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lists.usb.Clear();
        if (c.usbBridge)
            lists.usb.Add(9, "COM9");
        config.usbPortAutoDetection = c.autoDetection;
        config.usbPortsOnly = c.usbOnly;
        config.comPortNumber = 1;
        config.changed = 0;
        Rebuild();
        // Rebuilding the control does not reset the watch, so the beeps are cleared here for the
        // new row.
        watch.beeps = 0;
        const Choice chosen = PortBoxChoice(c.items, c.selected);
        control->OnPortNumberChosen(chosen.index, chosen.text);
        // An accepted choice takes its number from the item's text, so COM9 gives 9; otherwise the
        // port stays at 1.
        const int32_t expected = c.acts ? AbsNumberFromText(c.items[0]) : 1;
        EXPECT_EQ(config.comPortNumber, expected);
        EXPECT_EQ(control->ActivePortNumber(), expected);
        EXPECT_EQ(config.changed, c.acts ? 1 : 0);
        EXPECT_EQ(watch.beeps, c.acts ? 1 : 0);
        // Choosing a port stores it but opens nothing; that waits for the work page.
        EXPECT_FALSE(port.Connected());
    }
}

TEST_F(PortControlTest, DeviceChangeBeforeTheWindowIsShownIsIgnored) {
    Pty pty;
    tree.AddFolderPort(9, pty.SlavePath(), kMaker);
    // Takes back what the rebuild did, leaving the control as it is before the window appears.
    control->SetWindowShown(false);
    control->OnDeviceChange();
    Settle();
    EXPECT_EQ(watch.beeps, 0);
    // The list is still empty although a bridge is in the tree, so no scan was made.
    EXPECT_EQ(lists.usb.count, 0);
    EXPECT_FALSE(port.Connected());
}

TEST_F(PortControlTest, DeviceChangeOnTheSettingsPageOnlyRefreshesTheLists) {
    config.usbPortAutoDetection = true;
    control->ShowingPage(PageShown::Settings);
    control->RefreshPortLists();
    EXPECT_EQ(PortItems(), Items{"НЕТ ПОРТОВ"});
    Pty pty;
    tree.AddFolderPort(9, pty.SlavePath(), kMaker);  // the bridge is plugged in
    control->OnDeviceChange();
    Settle();
    EXPECT_EQ(watch.beeps, 1);
    EXPECT_EQ(PortItems(), Items{"COM9"});
    EXPECT_FALSE(port.Connected());
    // No start-up ran in this test, so a value here could only come from the device change.
    EXPECT_EQ(watch.workPage, std::nullopt) << "work page untouched";
    EXPECT_EQ(watch.Count(PortEvent::Opening), 0);
}

TEST_F(PortControlTest, DeviceChangeOnTheWorkPageFollowsTheBridge) {
    config.usbPortAutoDetection = true;
    StartUp();
    EXPECT_EQ(watch.report.link, PortLink::NotFound);

    auto bridge = std::make_unique<Pty>();
    // COM200 lies beyond the fixed names, so once its link is removed no device path is left to
    // fall back to.
    tree.AddFolderPort(200, bridge->SlavePath(), kMaker);  // the instrument appears
    control->OnDeviceChange();
    Settle();
    ExpectOpenOn(200);
    EXPECT_EQ(watch.beeps, 1);

    testing::fs::remove(tree.PortFolder() / "COM200");  // and goes away
    testing::fs::remove(tree.PortFolder() / "COM200.description");
    // Closes the terminal too, as when the device itself disappears and not just its link.
    bridge.reset();
    control->OnDeviceChange();
    Settle();
    ExpectWorkPageBlocked();
    EXPECT_EQ(watch.report.link, PortLink::NotFound);
    EXPECT_FALSE(watch.report.portFound);
    // One beep for each device change; a detection that finds nothing adds none.
    EXPECT_EQ(watch.beeps, 2);
    EXPECT_EQ(session.stopPolls, 0);
}

TEST_F(PortControlTest, DeviceChangeDuringAPollStopsItAndReopens) {
    Pty pty;
    tree.AddFolderPort(9, pty.SlavePath(), kMaker);
    config.usbPortAutoDetection = true;
    StartUp();
    session.polling = true;
    control->OnDeviceChange();
    Settle();
    EXPECT_EQ(session.stopPolls, 1);
    EXPECT_FALSE(session.polling);
    ExpectOpenOn(9);
    // The watchdog is for a running write; a poll is stopped instead.
    EXPECT_EQ(session.watchdogArms, 0);
}

// A listening socket on the loopback: a network port's server that takes the connection.
class LoopbackListener {
  public:
    LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The port number stays 0, which lets the system pick a free one; getsockname then reads
        // it back for the address.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // No accept is needed: the system completes connections that fit in the waiting queue, so
        // the port's connect succeeds.
        EXPECT_EQ(::listen(fd_.Get(), 4), 0);
        ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    UniqueFd fd_;
    uint16_t port_ = 0;
};

// A network port is opened by its COM number like any other; devices coming and going on the
// computer leave its connection alone, during a poll and during a write.
TEST_F(PortControlTest, NetworkPortOpensByNumberAndDeviceChangesLeaveIt) {
    LoopbackListener server;
    tree.AddFolderUrl(12, server.Url());
    config.comPortNumber = 12;
    StartUp();
    ExpectOpenOn(12);
    // A network port has no device node, so the address itself serves as its device path.
    EXPECT_EQ(port.DevicePath(), server.Url());
    // Set once for both rounds: if the first device change stopped the poll, the check inside the
    // loop would notice.
    session.polling = true;
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing);
        session.writing = writing;
        // The counts are taken in each round, so each device change must add exactly one refresh
        // and one beep and no open.
        const int filled = watch.Count(PortEvent::PortBoxFilled);
        const int opening = watch.Count(PortEvent::Opening);
        const int beeps = watch.beeps;
        control->OnDeviceChange();
        Settle();
        EXPECT_TRUE(port.Connected());
        EXPECT_TRUE(session.polling);
        EXPECT_EQ(session.stopPolls, 0);
        EXPECT_EQ(session.watchdogArms, 0);
        EXPECT_EQ(watch.Count(PortEvent::Opening), opening) << "no reopen";
        EXPECT_EQ(watch.Count(PortEvent::PortBoxFilled), filled + 1) << "the lists are new";
        EXPECT_EQ(watch.beeps, beeps + 1);
    }
}

TEST_F(PortControlTest, DeviceChangeDuringAWriteOnlyArmsTheWatchdog) {
    Pty pty;
    tree.AddFolderPort(9, pty.SlavePath(), kMaker);
    config.usbPortAutoDetection = true;
    StartUp();
    session.polling = true;
    // The write takes priority over the poll that is also running: the poll goes on and the port
    // stays open.
    session.writing = true;
    const int filled = watch.Count(PortEvent::PortBoxFilled);
    const int opening = watch.Count(PortEvent::Opening);
    control->OnDeviceChange();
    Settle();
    EXPECT_EQ(session.watchdogArms, 1);  // the session reloads its watchdog (session_test)
    EXPECT_TRUE(session.polling);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(session.stopPolls, 0);
    EXPECT_EQ(watch.Count(PortEvent::PortBoxFilled), filled) << "no scan";
    EXPECT_EQ(watch.Count(PortEvent::Opening), opening) << "no reopen";
    // The operator still hears the device change, though neither the lists nor the port are
    // touched.
    EXPECT_EQ(watch.beeps, 1);
}

// The renewal the session asks for after a device change ended a write is the work page's own
// reaction to a device change: the same news to the session, the same drawing, in order.
TEST_F(PortControlTest, RenewalAfterADeviceChangeIsTheDeviceChangeReaction) {
    Pty pty;
    tree.AddFolderPort(9, pty.SlavePath(), kMaker);
    config.usbPortAutoDetection = true;
    struct Seen {
        std::vector<std::string> session;
        std::vector<PortEvent> drawn;
        std::vector<std::string> listener;
    };
    const auto run = [&](const std::function<void()>& renew) {
        StartUp();
        // Cleared after the start-up, so the comparison covers just the renewal and what follows
        // from it.
        session.told.clear();
        watch.Clear();
        listener.told.clear();
        renew();
        Settle();
        ExpectOpenOn(9);
        return Seen{session.told, watch.seen, listener.told};
    };
    const Seen byDevice = run([&] { control->OnDeviceChange(); });
    // The second run begins from a closed port; its start-up opens it again, so both renewals
    // start with COM9 open.
    control->ClosePort();
    const Seen bySession = run([&] { control->RenewAfterDeviceChange(); });
    EXPECT_EQ(bySession.session, byDevice.session);
    EXPECT_EQ(bySession.drawn, byDevice.drawn);
    EXPECT_EQ(bySession.listener, byDevice.listener);
    // The session is told of the close three times, while the listener below hears of it once,
    // because there was one real close.
    EXPECT_EQ(bySession.session,
              (std::vector<std::string>{"closed", "closed", "reset", "closed", "opened"}));
    // Checked with ASSERT because the next lines index both entries.
    ASSERT_EQ(bySession.listener.size(), 2u);
    EXPECT_EQ(bySession.listener[0], "closed") << "the open port closed once";
    EXPECT_EQ(bySession.listener[1], "opened COM9 " + port.DevicePath());
}

// The scan reads the tree without running the window's events; a refresh asked for while its
// result is being drawn runs once after that drawing, not inside it.
TEST_F(PortControlTest, RefreshAskedForWhileItsReportIsDrawnRunsOnceAfterIt) {
    Pty first, second;
    tree.AddFolderPort(9, first.SlavePath(), kMaker);
    config.usbPortAutoDetection = true;
    std::vector<Items> drawn;
    watch.onUpdate = [&] {
        // Reports that do not end with the filled port box are passed over, so one refresh counts
        // as one drawing.
        if (watch.seen.empty() || watch.seen.back() != PortEvent::PortBoxFilled)
            return;
        drawn.push_back(PortItems());
        // Only the first drawing asks again; without this condition each refresh would ask for
        // another.
        if (drawn.size() == 1) {
            // A device arrives while the box is drawn, and its notification asks for a refresh.
            tree.AddFolderPort(4, second.SlavePath(), kMaker);
            const int updates = watch.updates;
            control->RefreshPortLists();
            // The count has not moved during the call, so the request was noted and left for
            // later.
            EXPECT_EQ(watch.updates, updates) << "the nested refresh did not run inside";
        }
    };
    control->RefreshPortLists();
    watch.onUpdate = nullptr;
    // The first drawing knows COM9 alone; the second scan also finds COM4, which the list puts
    // first.
    EXPECT_EQ(drawn, (std::vector<Items>{{"COM9"}, {"COM4", "COM9"}}))
        << "a second scan ran after the first";
    EXPECT_EQ(PortItems(), (Items{"COM4", "COM9"}));
}

// The waits around an open are scheduled: the window thread runs on while they last, and the
// session hears of the port only when they are over.
TEST_F(PortControlTest, ReopenSettlesOnScheduledWaitsInItsOrder) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    config.comPortNumber = 7;
    control->OpenChosenPort();
    EXPECT_EQ(session.told, Items{"closed"});
    EXPECT_FALSE(port.Connected()) << "nothing opens inside the call";
    // Runs what is due at the present time without moving the clock, so the open must have been
    // scheduled with no delay.
    clock.RunDue();
    EXPECT_TRUE(port.Connected()) << "no port was closed: no settling wait before the open";
    StartUp();
    ASSERT_TRUE(port.Connected());

    session.told.clear();
    // From here the steps are at 0 ms the close, at 50 ms the open and at 100 ms the news to the
    // session; the checks stand 1 ms before and right on each limit.
    control->OpenChosenPort();
    EXPECT_FALSE(port.Connected()) << "closed at once";
    EXPECT_TRUE(control->OpenPending());
    clock.Advance(49);
    EXPECT_FALSE(port.Connected()) << "the closed device settles first";
    clock.Advance(1);
    EXPECT_TRUE(port.Connected());
    clock.Advance(49);
    EXPECT_EQ(session.told, Items{"closed"}) << "open, but not yet settled";
    clock.Advance(1);
    EXPECT_EQ(session.told, (Items{"closed", "opened"}));
    EXPECT_FALSE(control->OpenPending());
    ExpectOpenOn(7);
}

TEST_F(PortControlTest, ALaterRequestWinsOverAnOpenStillWaiting) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    config.comPortNumber = 7;
    struct Case {
        const char* name;
        int waitedMs;    // into the first open: settling after the close (< 50) or the open
        bool openAgain;  // else the port is closed (the settings page is shown)
    };
    // At 10 ms the closed device is still settling and nothing is open. At 60 ms the port has been
    // open for 10 ms and the session has not yet been told.
    const std::vector<Case> cases = {
        {"closed while the closed device settles", 10, false},
        {"closed while the opened device settles", 60, false},
        {"opened again while the closed device settles", 10, true},
        {"opened again while the opened device settles", 60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartUp();
        ASSERT_TRUE(port.Connected());
        control->OpenChosenPort();
        clock.Advance(c.waitedMs);
        // Drops the close reported by the first open, so the list shows the later request's news
        // alone, and an outcome of the first open would stand out.
        session.told.clear();
        const int beeps = watch.beeps;
        if (c.openAgain)
            control->OpenChosenPort();
        else
            control->ClosePort();
        Settle();
        EXPECT_EQ(watch.beeps, beeps) << "no stale step found its port gone";
        EXPECT_FALSE(control->OpenPending());
        if (c.openAgain) {
            // One pair, not two: the first open has to end without reporting its outcome.
            EXPECT_EQ(session.told, (Items{"closed", "opened"}));
            ExpectOpenOn(7);
        } else {
            EXPECT_EQ(session.told, Items{"closed"});
            EXPECT_FALSE(port.Connected());
        }
    }
}

TEST_F(PortControlTest, DeviceChangeReactsOnlyAfterItsWait) {
    Pty pty;
    tree.AddFolderPort(9, pty.SlavePath(), kMaker);
    config.usbPortAutoDetection = true;
    StartUp();
    ASSERT_TRUE(port.Connected());
    session.told.clear();
    const int beeps = watch.beeps;
    control->OnDeviceChange();
    // The wait is 20 ms: nothing may happen at 19, and the beep and the close come on the next
    // millisecond.
    clock.Advance(19);
    EXPECT_EQ(watch.beeps, beeps);
    EXPECT_TRUE(session.told.empty());
    clock.Advance(1);
    EXPECT_EQ(watch.beeps, beeps + 1);
    EXPECT_FALSE(port.Connected()) << "the reaction closes the port at once";
    Settle();
    EXPECT_EQ(session.told.back(), "opened");
    ExpectOpenOn(9);
}

TEST_F(PortControlTest, WaitsLeftWhenTheControlGoesDoNothing) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    config.comPortNumber = 7;
    StartUp();
    control->OpenChosenPort();
    // Two kinds of wait are now pending, the reopen and the reaction to the device change, and the
    // clock keeps both after the control is gone.
    control->OnDeviceChange();
    control.reset();
    session.told.clear();
    const int beeps = watch.beeps;
    // Runs the leftover tasks; they must notice that their control no longer exists and not touch
    // it.
    Settle();
    EXPECT_TRUE(session.told.empty());
    EXPECT_EQ(watch.beeps, beeps);
    // The reopen had closed the port at once, and the step that would open it again did nothing.
    EXPECT_FALSE(port.Connected());
}

const char* EventName(PortEvent e) {
    switch (e) {
        case PortEvent::Beep:
            return "beep";
        case PortEvent::Opening:
            return "opening";
        case PortEvent::Opened:
            // Worded apart from the session's own "opened", so a mixed list shows which of the two
            // was told first.
            return "shown opened";
        case PortEvent::Unavailable:
            return "shown unavailable";
        case PortEvent::WorkPageReset:
            return "page reset";
        case PortEvent::PortBoxFilled:
            return "port box";
        case PortEvent::AutoDetectionShown:
            return "detection";
    }
    // Reached just for a value that none of the cases names.
    return "?";
}

// The operator sees the port's outcome before the session hears of it, so the session's own
// drawing (poll buttons, section, versions) lands on top, as it always has.
TEST_F(PortControlTest, OutcomeIsReportedBeforeTheSessionHearsOfIt) {
    Pty pty;
    tree.AddFolderPort(7, pty.SlavePath());
    struct Case {
        const char* name;
        int32_t port;
        std::function<void(PortControl&)> act;
        Items order;
    };
    // A reopen for a poll resets the drawn page after the open but sends the session no reset. A
    // missing port beeps, while port 0 is not tried and stays silent. In the plain page reset the
    // drawing again comes before the session's news.
    const std::vector<Case> cases = {
        {"reopen for a poll",
         7,
         [](PortControl& c) { c.ReopenForPoll(); },
         {"closed", "opening", "shown opened", "page reset", "opened"}},
        {"open of a port that is gone",
         150,
         [](PortControl& c) { c.OpenChosenPort(); },
         {"closed", "opening", "beep", "shown unavailable", "failed"}},
        {"open of port 0",
         0,
         [](PortControl& c) { c.OpenChosenPort(); },
         {"closed", "opening", "shown unavailable", "failed"}},
        {"work page reset", 7, [](PortControl& c) { c.ResetWorkPage(); }, {"page reset", "reset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.comPortNumber = c.port;
        session.told.clear();
        // Puts the drawn events, beeps included, into the session's list at the moment of the
        // report, so their place among the session's news is the real order.
        watch.onUpdate = [&] {
            for (const PortEvent e : watch.last)
                session.told.push_back(EventName(e));
        };
        c.act(*control);
        Settle();
        // Taken off before the next row, whose setup must not add to the list.
        watch.onUpdate = nullptr;
        EXPECT_EQ(session.told, c.order);
    }
}

}  // namespace
}  // namespace brandwick
