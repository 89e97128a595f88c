#include "ports/port_control.h"

#include <utility>

#include "ports/port_boxes.h"
#include "ports/port_discovery.h"
#include "ports/port_list.h"
#include "ports/port_text.h"
#include "text/texts.h"

namespace brandwick {

namespace {

constexpr int kAfterCloseWaitMs = 50;
constexpr int kAfterOpenWaitMs = 50;
constexpr int kDeviceChangeWaitMs = 20;

constexpr const char* kPortNumberHint = texts::kComPortTestHint;
constexpr const char* kOtherSectionCaption = texts::kOtherSection;

}  // namespace

BaudRate BaudRateFor(int32_t bitsPerSecond) {
    switch (bitsPerSecond) {
        case 2400:
            return BaudRate::b2400;
        case 4800:
            return BaudRate::b4800;
        case 9600:
            return BaudRate::b9600;
        case 19200:
            return BaudRate::b19200;
        case 38400:
            return BaudRate::b38400;
        case 57600:
            return BaudRate::b57600;
        case 115200:
            return BaudRate::b115200;
        default:
            return BaudRate::b19200;
    }
}

std::string PortOpenFailureText(int error, const std::string& devicePath, int32_t comNumber) {
    return texts::PortOpenFailureText(error, devicePath, comNumber);
}

PortControl::PortControl(SerialPort& port, PortSessionLink& session, WindowView& view,
                         PortSettings& config, PortLists& lists, RunAfter runAfter, ComRoots roots)
    : ActivePortNumber(config.ComPortNumber),
      Roots(std::move(roots)),
      port_(port),
      session_(session),
      view_(view),
      config_(config),
      lists_(lists),
      runAfter_(std::move(runAfter)) {}

void PortControl::Later(int delayMs, std::function<void()> step) {
    std::weak_ptr<int> alive = alive_;
    const uint64_t generation = generation_;
    runAfter_(delayMs, [this, alive, generation, step = std::move(step)] {
        if (alive.expired() || generation != generation_)
            return;
        step();
    });
}

void PortControl::Chosen() {
    if (OnChosen)
        OnChosen(config_);
}

void PortControl::OpenChosenPort() {
    BeginOpen(false);
}

void PortControl::ReopenForPoll() {
    BeginOpen(true);
}

void PortControl::BeginOpen(bool resetPageOnSuccess) {
    ClosePort();
    // The wait lets a closed device settle before it is opened again; with no port closed there
    // is nothing to settle.
    const int settle = settleBeforeOpen_ ? kAfterCloseWaitMs : 0;
    openPending_ = true;
    Later(settle, [this, resetPageOnSuccess] {
        settleBeforeOpen_ = false;
        if (!StartOpen()) {
            openPending_ = false;
            session_.PortFailed();
            return;
        }
        Later(kAfterOpenWaitMs, [this, resetPageOnSuccess] { FinishOpen(resetPageOnSuccess); });
    });
}

bool PortControl::StartOpen() {
    bool noPort = false;
    if (config_.UsbPortAutoDetection == 0) {
        ActivePortNumber = config_.ComPortNumber;
    } else if (lists_.usb.Count > 0) {
        ActivePortNumber = AbsNumberFromText(lists_.usb.Entries[0].Name);
    } else {
        ActivePortNumber = 0;
        noPort = true;
    }
    port_.SetComNumber(ActivePortNumber);

    if (noPort) {
        view_.SetCaption(Control::ComPortTest, "");
        view_.SetColour(Control::ComPortTest, Colour::Red);
        view_.SetCaption(Control::ComPortTestUnAvailable, texts::kPortNotFound);
        view_.SetColour(Control::ComPortTestUnAvailable, Colour::Red);
    } else {
        view_.SetCaption(Control::ComPortTest, std::to_string(ActivePortNumber));
        view_.SetColour(Control::ComPortTest, Colour::White);
        view_.SetColour(Control::ComPortTestUnAvailable, Colour::White);
    }

    port_.Line.speed = BaudRateFor(config_.ComPortBaudRate);
    port_.SetTimeReceiveByte(ReplyTimeoutMs);

    if (ActivePortNumber == 0) {
        ShowPortUnavailable();
        return false;
    }

    port_.Open();
    return true;
}

void PortControl::FinishOpen(bool resetPageOnSuccess) {
    openPending_ = false;
    if (!port_.Connected()) {
        view_.Beep();
        ShowPortUnavailable();
        session_.PortFailed();
        return;
    }
    ShowPortOpened();
    if (resetPageOnSuccess)
        ShowWorkPageReset();
    session_.PortOpened();
}

void PortControl::ClosePort() {
    ++generation_;  // an open still waiting is dropped
    openPending_ = false;
    session_.PortClosed();
    if (port_.Connected()) {
        port_.SetReceiving(false);
        port_.Close();
        settleBeforeOpen_ = true;
    }
}

void PortControl::TakePortFromList() {
    if (config_.UsbPortAutoDetection != 0 || lists_.com.Count == 0)
        return;
    const int index = view_.SelectedIndex(Control::ComPortNumberBox);
    if (index < 0)
        return;  // a typed text that is no entry changes nothing
    const int32_t n = AbsNumberFromText(view_.ItemText(Control::ComPortNumberBox, index));
    if (n != config_.ComPortNumber) {
        config_.ComPortNumber = n;
        ActivePortNumber = n;
        config_.Changed = 1;
        Chosen();
    }
}

void PortControl::ShowPortOpened() {
    view_.SetCaption(Control::ComPortTestUnAvailable, texts::kPortOpen);
    view_.SetColour(Control::ComPortTestUnAvailable, Colour::BtnFace);
    view_.SetToolTip(Control::ComPortTestUnAvailable, "");
    port_.SetComNumber(ActivePortNumber);
    view_.SetColour(Control::ComPortTest, Colour::White);
    view_.SetToolTip(Control::ComPortTest,
                     std::string(kPortNumberHint) + ": " + port_.DevicePath());

    view_.SetCaption(Control::NetAddress, session_.NetworkAddressText());
    view_.SetEnabled(Control::NetAddress, true);
    view_.SetCaption(Control::SerialNumber, session_.SerialNumberText());
    view_.SetEnabled(Control::RequestAddress, true);
    view_.SetEnabled(Control::ChangeProgrammSection, false);
    view_.SetCaption(Control::ChangeProgrammSection, kOtherSectionCaption);
    view_.SetCaption(Control::WeAreIn, "");
    view_.SetColour(Control::WeAreIn, Colour::White);
    view_.SetCaption(Control::BootLoaderSoftVersion, "");
    view_.SetCaption(Control::ApplicationSoftVersion, "");
}

void PortControl::ShowPortUnavailable() {
    if (ActivePortNumber != 0) {
        view_.SetCaption(Control::ComPortTestUnAvailable, texts::kPortUnavailable);
        view_.SetToolTip(Control::ComPortTestUnAvailable,
                         PortOpenFailureText(port_.LastOpenError(), ComDevicePath(ActivePortNumber),
                                             ActivePortNumber));
    } else {
        view_.SetCaption(Control::ComPortTestUnAvailable, texts::kPortNotFound);
        view_.SetToolTip(Control::ComPortTestUnAvailable, "");
    }
    view_.SetColour(Control::ComPortTestUnAvailable, Colour::Red);
    view_.SetToolTip(Control::ComPortTest, kPortNumberHint);

    view_.SetEnabled(Control::RequestAddress, false);
    view_.SetEnabled(Control::RequestSerial, false);
    view_.SetCaption(Control::NetAddress, "");
    view_.SetEnabled(Control::NetAddress, false);
    view_.SetCaption(Control::SerialNumber, "");
    view_.SetEnabled(Control::SerialNumber, false);
    view_.SetEnabled(Control::ChangeProgrammSection, false);
    view_.SetCaption(Control::ChangeProgrammSection, kOtherSectionCaption);
    for (Control c :
         {Control::WeAreIn, Control::BootLoaderSoftVersion, Control::ApplicationSoftVersion}) {
        view_.SetCaption(c, "");
        view_.SetColour(c, Colour::White);
    }
}

void PortControl::ResetWorkPage() {
    ShowWorkPageReset();
    session_.WorkPageReset();
}

void PortControl::ShowWorkPageReset() {
    view_.SetCaption(Control::ComPortTestUnAvailable, texts::kPortOpen);
    view_.SetColour(Control::ComPortTestUnAvailable, Colour::BtnFace);
    view_.SetToolTip(Control::ComPortTestUnAvailable, "");
    port_.SetComNumber(ActivePortNumber);
    view_.SetColour(Control::ComPortTest, Colour::White);
    view_.SetToolTip(Control::ComPortTest,
                     port_.Connected() ? std::string(kPortNumberHint) + ": " + port_.DevicePath()
                                       : std::string(kPortNumberHint));

    view_.SetCaption(Control::RequestAddress, texts::kStartByAddress);
    view_.SetEnabled(Control::RequestAddress, true);
    view_.SetCaption(Control::RequestSerial, texts::kStartBySerial);
    view_.SetEnabled(Control::ChangeProgrammSection, false);
    view_.SetCaption(Control::ChangeProgrammSection, kOtherSectionCaption);
    for (Control c :
         {Control::WeAreIn, Control::BootLoaderSoftVersion, Control::ApplicationSoftVersion}) {
        view_.SetCaption(c, "");
        view_.SetColour(c, Colour::White);
    }
}

void PortControl::WMDeviceChange() {
    if (!WindowShown)
        return;
    // The device settles before the reaction; a page switch in the meantime is honoured, as the
    // reaction reads the page it finds.
    std::weak_ptr<int> alive = alive_;
    runAfter_(kDeviceChangeWaitMs, [this, alive] {
        if (!alive.expired())
            ReactToDeviceChange();
    });
}

void PortControl::ReactToDeviceChange() {
    view_.Beep();

    const std::string page = view_.ActivePageName();
    if (page == SettingsPageName) {
        RefreshPortLists();
        return;
    }
    if (page != WorkPageName)
        return;

    if (session_.PollRunning()) {
        if (session_.WriteRunning()) {
            // A write is running: leave the port alone and let the reply watchdog decide.
            session_.DeviceChangeDuringWrite();
            return;
        }
        session_.StopPoll();
    }
    ClosePort();
    RefreshPortLists();
    ClosePort();
    ResetWorkPage();
    OpenChosenPort();
}

void PortControl::NastrUsbPortsOnlyCheckBoxClick() {
    if (UsbPortsOnlyGuard) {
        UsbPortsOnlyGuard = false;
        return;
    }
    view_.Beep();
    config_.UsbPortsOnly = view_.Checked(Control::NastrUsbPortsOnlyCheckBox) ? 1 : 0;
    config_.Changed = 1;
    Chosen();
    RefreshPortLists();
}

void PortControl::NastrUSBPortsAutoDetectionCheckBoxClick() {
    if (AutoDetectionGuard) {
        AutoDetectionGuard = false;
        return;
    }
    view_.Beep();
    const bool on = view_.Checked(Control::NastrUSBPortsAutoDetectionCheckBox);
    config_.UsbPortAutoDetection = on ? 1 : 0;
    config_.Changed = 1;
    Chosen();
    view_.SetEnabled(Control::NastrUsbPortsOnlyCheckBox, !on);
    view_.SetEnabled(Control::ComPortNumberBox, !on);
    view_.SetVisible(Control::AutoDetectionLabel, on);
    RefreshPortLists();
}

void PortControl::ComPortBaudRateBoxChange() {
    const int index = view_.SelectedIndex(Control::ComPortBaudRateBox);
    if (index < 0)
        return;  // a typed text that is no entry changes nothing
    view_.Beep();
    config_.ComPortBaudRate = AbsNumberFromText(view_.ItemText(Control::ComPortBaudRateBox, index));
    config_.Changed = 1;
    Chosen();
}

void PortControl::ComPortNumberBoxChange() {
    const bool usbSource = config_.UsbPortAutoDetection != 0 || config_.UsbPortsOnly != 0;
    if (usbSource ? lists_.usb.Count == 0 : lists_.com.Count == 0)
        return;
    const int index = view_.SelectedIndex(Control::ComPortNumberBox);
    if (index < 0)
        return;  // a typed text that is no entry changes nothing
    view_.Beep();
    const int32_t n = AbsNumberFromText(view_.ItemText(Control::ComPortNumberBox, index));
    config_.ComPortNumber = n;
    ActivePortNumber = n;
    config_.Changed = 1;
    Chosen();
}

void PortControl::RefreshPortLists() {
    if (refreshing_) {
        refreshPending_ = true;
        return;
    }
    struct Mark {
        bool& flag;
        explicit Mark(bool& f) : flag(f) { flag = true; }
        ~Mark() { flag = false; }
    } mark(refreshing_);
    do {
        refreshPending_ = false;
        ScanUsbPorts(
            Roots, [this] { view_.ProcessMessages(); }, lists_.usb);
        ScanComPorts(Roots, lists_.com);
        FillPortBox(view_, lists_, config_);
        SelectConfiguredPort(view_, lists_, config_);
    } while (refreshPending_);
}

}  // namespace brandwick
