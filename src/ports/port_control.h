#pragma once
// Which COM port the work page uses: choosing, opening and closing it, the settings page's port
// choices, and the reaction to devices coming and going. It draws nothing: it reports the port
// as the operator should see it to one observer (the work page's presenter), which draws it.
//
// Thread use: window thread only. The waits around opening a port and after a device change are
// scheduled continuations; the port scans are plain synchronous reads of sysfs and the port
// folder.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "ports/com_device_map.h"
#include "ports/port_boxes.h"
#include "ports/port_list.h"
#include "ports/port_settings.h"
#include "serial/serial_port.h"

namespace brandwick {

// Line speed for a configured bit rate; a rate outside the speed table runs at 19200.
BaudRate BaudRateFor(int32_t bitsPerSecond);

// The page of the main window in front.
enum class PageShown : uint8_t { Work, Settings, Other };

// How the work page's port state stands.
enum class PortLink : uint8_t {
    Closed,       // closed on the control's own account (page switch, device change, the end)
    Opening,      // the chosen port is being opened; the outcome follows after its settling wait
    Open,         // opened
    Unavailable,  // the chosen port could not be opened
    NotFound,     // there is no port to open (none detected, or port 0)
};

// The port as the operator should see it, as last reported.
struct PortReport {
    // The COM port the work page uses; 0: none.
    int32_t activePort = 1;
    // False when automatic detection found no bridge: the port number is shown blank on red.
    bool portFound = true;
    PortLink link = PortLink::Closed;
    // The device the open port reads from; empty while the port is closed.
    std::string devicePath;
    // Why the chosen port could not be opened (the state label's tool tip); empty otherwise.
    std::string openError;
    // The settings page's port box.
    PortBoxContent portBox;
    // Automatic detection on: the port box and the USB-only box are disabled and the work page's
    // detection label is shown.
    bool autoDetection = false;
};

// What a report asks the observer to show, in order.
enum class PortEvent : uint8_t {
    Beep,
    // The chosen port's number is shown (blank on red when none was detected) as it opens.
    Opening,
    // The port opened: the state label reads open and the work page's fields start afresh.
    Opened,
    // The port could not be opened, or there is none (link says which): the poll controls go.
    Unavailable,
    // The work page starts afresh: the port shown as open, the poll buttons as at the start.
    WorkPageReset,
    // The port box holds new items (portBox).
    PortBoxFilled,
    // Whether automatic detection is on (autoDetection): at the start and when it is switched.
    AutoDetectionShown,
};

class PortObserver {
  public:
    virtual ~PortObserver() = default;
    virtual void OnPortUpdate(const PortReport& report, std::span<const PortEvent> events) = 0;
};

// What the port control tells the instrument session (through its host) and the little it asks.
class PortSessionLink {
  public:
    virtual ~PortSessionLink() = default;
    virtual void PortOpened() = 0;
    virtual void PortFailed() = 0;  // could not be opened
    virtual void PortClosed() = 0;
    virtual void WorkPageReset() = 0;
    virtual bool PollRunning() const = 0;
    virtual bool WriteRunning() const = 0;
    // A device change while a write runs: the session's reply watchdog decides.
    virtual void DeviceChangeDuringWrite() = 0;
    // Stops a running poll as its button does.
    virtual void StopPoll() = 0;
};

// What the program around the port control hears besides the drawing. Every call has a default
// that ignores it.
class PortListener {
  public:
    virtual ~PortListener() = default;
    // The operator changed one of the values (they are saved with the settings).
    virtual void PortChosen(const PortSettings& chosen) { (void)chosen; }
    // The port really opened (its COM number and device) or closed; the traffic trace notes both.
    virtual void PortOpened(int32_t comNumber, const std::string& devicePath) {
        (void)comNumber;
        (void)devicePath;
    }
    virtual void PortClosed() {}
};

class PortControl {
  public:
    // Runs a task once, delayMs from now, on the window thread (never inside the call).
    using RunAfter = std::function<void(int delayMs, std::function<void()> task)>;

    struct Options {
        // Reply time-out given to the port before every open.
        uint32_t replyTimeoutMs = 8000;
        // Where the scans look (sysfs, /dev, the port folder).
        ComRoots roots = ComRoots::Default();
        // Told of the operator's choices and of the port's opens and closes; may be null.
        PortListener* listener = nullptr;
    };

    PortControl(SerialPort& port, PortSessionLink& session, PortObserver& observer,
                PortSettings& config, PortLists& lists, RunAfter runAfter, Options options);
    PortControl(SerialPort& port, PortSessionLink& session, PortObserver& observer,
                PortSettings& config, PortLists& lists, RunAfter runAfter)
        : PortControl(port, session, observer, config, lists, std::move(runAfter), Options{}) {}

    // How often a port held by another program is tried again while the work page shows it
    // unavailable for that reason: no device event comes when the other program lets go.
    static constexpr int kBusyRetryMs = 2000;

    // The COM port the work page uses; 0: no port was found.
    int32_t ActivePortNumber() const { return activePort_; }
    uint32_t ReplyTimeoutMs() const { return replyTimeoutMs_; }
    const ComRoots& Roots() const { return roots_; }

    // Device changes are ignored until the main window has been shown.
    void SetWindowShown(bool shown) { windowShown_ = shown; }

    // The port as last reported.
    const PortReport& Report() const { return report_; }

    // Closes the port, then opens the chosen one and tells the session whether it opened. The
    // open and the report come from scheduled continuations (after the settling waits); a later
    // close or open drops a sequence still waiting.
    void OpenChosenPort();
    // Closes the port at once and drops any open still waiting.
    void ClosePort();
    // Reports the work page reset, then tells the session.
    void ResetWorkPage();
    // The poll button's reopen: close, open, report the work page reset, then tell the session.
    void ReopenForPoll();
    // After a device change outside a write: close, scan the ports again, start the work page
    // afresh and open the chosen port.
    void RenewAfterDeviceChange();
    // Whether an open sequence is still waiting for its continuation.
    bool OpenPending() const { return openPending_; }
    // On the way to the work page: the port box's choice (index -1: typed text that is no
    // entry) becomes the configured port.
    void TakePortFromList(int index, const std::string& itemText);
    // A device came or went; the reaction follows after the device settles.
    void OnDeviceChange();
    // The page in front; a device change reacts according to the page it finds.
    void ShowingPage(PageShown page) { page_ = page; }

    // Reports whether automatic detection is on, as the settings stand (the start routine).
    void ShowAutoDetection();

    // Settings page: the boxes' new states, as the main window forwards them.
    void OnUsbPortsOnlyToggled(bool checked);
    void OnAutoDetectionToggled(bool checked);
    void OnSpeedChosen(int index, const std::string& itemText);
    void OnPortNumberChosen(int index, const std::string& itemText);

    // The port-list refresh: USB scan, COM scan, then the port box reported. Asked for again
    // while the report is being drawn, it runs once more after that instead of inside it.
    void RefreshPortLists();

  private:
    // The open sequence: close, settle, open, settle, report the outcome and tell the session.
    void BeginOpen(bool resetPageOnSuccess);
    // Picks, reports and opens the port; false when there is none to open.
    bool StartOpen();
    void FinishOpen(bool resetPageOnSuccess);
    // The port is given the device of the active COM number (a different one reopens it).
    void PointPortAtActive();
    // Runs step after delayMs unless the control has gone or a later close or open came first.
    void Later(int delayMs, std::function<void()> step);
    // After an open that failed because another program holds the port: tries it again later,
    // silently, until it opens or a close or another open comes first.
    void RetryWhileBusy();
    void TryBusyPortAgain();
    void ReactToDeviceChange();
    void Chosen();
    // Sets the link as unavailable or not found, with its reason.
    void MarkUnavailable();
    // Brings the report up to date and hands it with its events to the observer.
    void Deliver(std::initializer_list<PortEvent> events);

    SerialPort& port_;
    uint32_t replyTimeoutMs_;
    ComRoots roots_;
    PortListener* listener_;
    int32_t activePort_ = 1;
    bool windowShown_ = false;
    PortSessionLink& session_;
    PortObserver& observer_;
    PortSettings& config_;
    PortLists& lists_;
    RunAfter runAfter_;
    PortReport report_;
    PageShown page_ = PageShown::Work;
    // Bumped by every close: a continuation scheduled under an older value does nothing.
    uint64_t generation_ = 0;
    // A port was closed since the last open: the next open waits for the device to settle.
    bool settleBeforeOpen_ = false;
    bool openPending_ = false;
    // Expires with the control, so continuations still queued find it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool refreshing_ = false;
    bool refreshPending_ = false;
};

}  // namespace brandwick
