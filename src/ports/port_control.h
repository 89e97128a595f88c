#pragma once
// Which COM port the work page uses: choosing, opening and closing it, showing its state, the
// settings page's port controls, and the reaction to devices coming and going.
//
// Thread use: window thread only. ClosePort, ShowPortOpened, ResetWorkPage and the USB scan let
// the window process its pending events, so other handlers (even WMDeviceChange) may run inside.
#include <cstdint>
#include <functional>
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
    PortControl(SerialPort& port, PortSessionLink& session, WindowView& view, PortSettings& config,
                PortLists& lists, ComRoots roots = ComRoots::Default());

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

    // Opens the chosen port and tells the session whether it opened.
    void OpenChosenPort();
    void ClosePort();
    void ResetWorkPage();
    // The poll button's reopen: close, open, show the work page reset, then tell the session.
    void ReopenForPoll();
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
    // Opens the chosen port and shows the outcome; true when it is open.
    bool OpenPort();
    void Chosen();
    void ShowWorkPageReset();

    PortSessionLink& session_;
    WindowView& view_;
    PortSettings& config_;
    PortLists& lists_;
    bool refreshing_ = false;
    bool refreshPending_ = false;
};

}  // namespace brandwick
