#pragma once
// Which COM port the work page uses: choosing, opening and closing it, showing its state, the
// settings page's port controls, and the reaction to devices coming and going.
//
// Thread use: window thread only. The waits around opening a port and after a device change are
// scheduled continuations, so the window keeps painting and handling events while they run; the
// USB scan still lets the window process its pending events between devices.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ports/port_list.h"
#include "ports/port_settings.h"
#include "ports/window_view.h"
#include "serial/com_device_map.h"
#include "serial/serial_port.h"
#include "text/texts.h"

namespace brandwick {

inline constexpr const char* WorkPageName = texts::kWorkPage;
inline constexpr const char* SettingsPageName = texts::kSettingsPage;

// Line speed for a configured bit rate; a rate outside the speed table runs at 19200.
BaudRate BaudRateFor(int32_t bitsPerSecond);

// Why a port could not be opened, for the tool tip of the port state label (errno of the open).
std::string PortOpenFailureText(int error, const std::string& devicePath, int32_t comNumber);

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
    // The address values in force, as the edits show them.
    virtual std::string NetworkAddressText() const = 0;
    virtual std::string SerialNumberText() const = 0;
};

class PortControl {
  public:
    // Runs a task once, delayMs from now, on the window thread (never inside the call).
    using RunAfter = std::function<void(int delayMs, std::function<void()> task)>;

    PortControl(SerialPort& port, PortSessionLink& session, WindowView& view, PortSettings& config,
                PortLists& lists, RunAfter runAfter, ComRoots roots = ComRoots::Default());

    // The COM port the work page uses; 0: no port was found.
    int32_t ActivePortNumber = 1;

    // Set by the main window.
    bool WindowShown = false;
    bool UsbPortsOnlyGuard = false;
    bool AutoDetectionGuard = false;

    // Told whenever the operator changed one of the values (they are saved with the settings).
    std::function<void(const PortSettings&)> OnChosen;

    // Reply time-out given to the port before every open; tests shorten it.
    uint32_t ReplyTimeoutMs = 8000;

    // Where the scans look (sysfs, /dev, the port folder).
    ComRoots Roots;

    // Closes the port, then opens the chosen one and tells the session whether it opened. The
    // open and the report come from scheduled continuations (after the settling waits); a later
    // close or open drops a sequence still waiting.
    void OpenChosenPort();
    // Closes the port at once and drops any open still waiting.
    void ClosePort();
    void ResetWorkPage();
    // The poll button's reopen: close, open, show the work page reset, then tell the session.
    void ReopenForPoll();
    // Whether an open sequence is still waiting for its continuation.
    bool OpenPending() const { return openPending_; }
    void TakePortFromList();
    void ShowPortOpened();
    void ShowPortUnavailable();
    void WMDeviceChange();

    // Settings page.
    void NastrUsbPortsOnlyCheckBoxClick();
    void NastrUSBPortsAutoDetectionCheckBoxClick();
    void ComPortBaudRateBoxChange();
    void ComPortNumberBoxChange();

    // The port-list refresh: USB scan, COM scan, fill the port box, select the configured port.
    // Asked for while a scan processes events, it runs once more after that scan instead.
    void RefreshPortLists();

  private:
    SerialPort& port_;
    // The open sequence: close, settle, open, settle, show the outcome and tell the session.
    void BeginOpen(bool resetPageOnSuccess);
    // Picks and shows the port and opens it; false when there is none to open.
    bool StartOpen();
    void FinishOpen(bool resetPageOnSuccess);
    // Runs step after delayMs unless the control has gone or a later close or open came first.
    void Later(int delayMs, std::function<void()> step);
    void ReactToDeviceChange();
    void Chosen();
    void ShowWorkPageReset();

    PortSessionLink& session_;
    WindowView& view_;
    PortSettings& config_;
    PortLists& lists_;
    RunAfter runAfter_;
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
