#include "ports/port_control.h"

#include <cerrno>
#include <utility>

#include "ports/port_discovery.h"
#include "ports/port_list.h"
#include "ports/port_text.h"
#include "serial/port_url.h"
#include "text/texts.h"

namespace brandwick {

namespace {

constexpr int kAfterCloseWaitMs = 50;
constexpr int kAfterOpenWaitMs = 50;
constexpr int kDeviceChangeWaitMs = 20;

// The open failed because another program holds the port (its lock, or something at the lock's
// name that is no lock file we may judge).
bool HeldByAnotherProgram(PortOpenError error) {
    return error == PortOpenError::Busy || error == PortOpenError::LockNotRegular;
}

}  // namespace

BaudRate BaudRateFor(int32_t bitsPerSecond) {
    switch (bitsPerSecond) {
        case 2400:
            return BaudRate::Bps2400;
        case 4800:
            return BaudRate::Bps4800;
        case 9600:
            return BaudRate::Bps9600;
        case 19200:
            return BaudRate::Bps19200;
        case 38400:
            return BaudRate::Bps38400;
        case 57600:
            return BaudRate::Bps57600;
        case 115200:
            return BaudRate::Bps115200;
        default:
            return BaudRate::Bps19200;
    }
}

PortControl::PortControl(SerialPort& port, PortSessionLink& session, PortObserver& observer,
                         PortSettings& config, PortLists& lists, RunAfter runAfter, Options options)
    : port_(port),
      replyTimeoutMs_(options.replyTimeoutMs),
      roots_(std::move(options.roots)),
      listener_(options.listener),
      activePort_(config.comPortNumber),
      session_(session),
      observer_(observer),
      config_(config),
      lists_(lists),
      runAfter_(std::move(runAfter)) {
    report_.activePort = activePort_;
    report_.autoDetection = config.usbPortAutoDetection;
}

void PortControl::Deliver(std::initializer_list<PortEvent> events) {
    report_.activePort = activePort_;
    report_.devicePath = port_.Connected() ? port_.DevicePath() : std::string();
    observer_.OnPortUpdate(report_, std::span<const PortEvent>(events.begin(), events.size()));
}

void PortControl::PointPortAtActive() {
    port_.SetDevice(ComDevicePath(activePort_, roots_));
}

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
    if (listener_)
        listener_->PortChosen(config_);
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
    if (!config_.usbPortAutoDetection) {
        activePort_ = config_.comPortNumber;
    } else if (lists_.usb.count > 0) {
        activePort_ = AbsNumberFromText(lists_.usb.entries[0].name);
    } else {
        activePort_ = 0;
        noPort = true;
    }
    PointPortAtActive();
    report_.portFound = !noPort;

    port_.SetLine(InstrumentLine(BaudRateFor(config_.comPortBaudRate)));
    port_.SetTimeReceiveByte(replyTimeoutMs_);

    if (activePort_ == 0) {
        MarkUnavailable();
        Deliver({PortEvent::Opening, PortEvent::Unavailable});
        return false;
    }
    report_.link = PortLink::Opening;
    report_.openError.clear();
    Deliver({PortEvent::Opening});

    port_.Open();
    if (port_.Connected() && listener_)
        listener_->PortOpened(activePort_, port_.DevicePath());
    return true;
}

void PortControl::FinishOpen(bool resetPageOnSuccess) {
    openPending_ = false;
    if (!port_.Connected()) {
        MarkUnavailable();
        Deliver({PortEvent::Beep, PortEvent::Unavailable});
        session_.PortFailed();
        RetryWhileBusy();
        return;
    }
    PointPortAtActive();
    report_.link = PortLink::Open;
    report_.openError.clear();
    if (resetPageOnSuccess)
        Deliver({PortEvent::Opened, PortEvent::WorkPageReset});
    else
        Deliver({PortEvent::Opened});
    session_.PortOpened();
}

void PortControl::RetryWhileBusy() {
    if (page_ != PageShown::Work || report_.link != PortLink::Unavailable ||
        !HeldByAnotherProgram(port_.LastOpenFailure().error))
        return;
    Later(kBusyRetryMs, [this] { TryBusyPortAgain(); });
}

void PortControl::TryBusyPortAgain() {
    if (page_ != PageShown::Work || report_.link != PortLink::Unavailable || port_.Connected())
        return;
    // Tried without a word: the beep and the drawing come only with the outcome the operator
    // waits for.
    PointPortAtActive();
    port_.SetLine(InstrumentLine(BaudRateFor(config_.comPortBaudRate)));
    port_.SetTimeReceiveByte(replyTimeoutMs_);
    port_.Open();
    if (!port_.Connected()) {
        RetryWhileBusy();
        return;
    }
    if (listener_)
        listener_->PortOpened(activePort_, port_.DevicePath());
    // From here on as when the work page is shown again: the page starts afresh, the port's
    // number is shown, and the outcome follows after the opened device's settling wait.
    ResetWorkPage();
    report_.link = PortLink::Opening;
    report_.openError.clear();
    openPending_ = true;
    Deliver({PortEvent::Opening});
    Later(kAfterOpenWaitMs, [this] { FinishOpen(false); });
}

void PortControl::MarkUnavailable() {
    if (activePort_ != 0) {
        report_.link = PortLink::Unavailable;
        // The holder is named while it still runs: it may let go a moment later.
        const PortOpenFailure& failure = port_.LastOpenFailure();
        report_.openError = texts::PortOpenFailureText(failure, ComDevicePath(activePort_, roots_),
                                                       activePort_, PortHolderName(failure.holder));
    } else {
        report_.link = PortLink::NotFound;
        report_.openError.clear();
    }
}

void PortControl::ClosePort() {
    ++generation_;  // an open still waiting is dropped
    openPending_ = false;
    session_.PortClosed();
    // An open cut off before its outcome leaves no port opening behind.
    if (report_.link == PortLink::Opening)
        report_.link = PortLink::Closed;
    if (port_.Connected()) {
        port_.SetReceiving(false);
        port_.Close();
        settleBeforeOpen_ = true;
        report_.link = PortLink::Closed;
        report_.devicePath.clear();
        if (listener_)
            listener_->PortClosed();
    }
}

void PortControl::TakePortFromList(int index, const std::string& itemText) {
    if (config_.usbPortAutoDetection || lists_.com.count == 0)
        return;
    if (index < 0)
        return;  // a typed text that is no entry changes nothing
    const int32_t n = AbsNumberFromText(itemText);
    if (n != config_.comPortNumber) {
        config_.comPortNumber = n;
        activePort_ = n;
        config_.changed = 1;
        Chosen();
    }
}

void PortControl::ResetWorkPage() {
    PointPortAtActive();
    Deliver({PortEvent::WorkPageReset});
    session_.WorkPageReset();
}

void PortControl::OnDeviceChange() {
    if (!windowShown_)
        return;
    // The device settles before the reaction; a page switch in the meantime is honoured, as the
    // reaction looks at the page it finds.
    std::weak_ptr<int> alive = alive_;
    runAfter_(kDeviceChangeWaitMs, [this, alive] {
        if (!alive.expired())
            ReactToDeviceChange();
    });
}

void PortControl::ReactToDeviceChange() {
    Deliver({PortEvent::Beep});

    if (page_ == PageShown::Settings) {
        RefreshPortLists();
        return;
    }
    if (page_ != PageShown::Work)
        return;
    // An open network port is no device of this computer: what comes and goes here leaves its
    // connection alone (its loss is told by the line itself).
    if (port_.Connected() && LooksLikeUrl(port_.Device())) {
        RefreshPortLists();
        return;
    }

    if (session_.PollRunning()) {
        if (session_.WriteRunning()) {
            // A write is running: leave the port alone and let the reply watchdog decide.
            session_.DeviceChangeDuringWrite();
            return;
        }
        session_.StopPoll();
    }
    RenewAfterDeviceChange();
}

void PortControl::RenewAfterDeviceChange() {
    ClosePort();
    RefreshPortLists();
    ClosePort();
    ResetWorkPage();
    OpenChosenPort();
}

void PortControl::ShowAutoDetection() {
    report_.autoDetection = config_.usbPortAutoDetection;
    Deliver({PortEvent::AutoDetectionShown});
}

void PortControl::OnUsbPortsOnlyToggled(bool checked) {
    Deliver({PortEvent::Beep});
    config_.usbPortsOnly = checked;
    config_.changed = 1;
    Chosen();
    RefreshPortLists();
}

void PortControl::OnAutoDetectionToggled(bool checked) {
    Deliver({PortEvent::Beep});
    config_.usbPortAutoDetection = checked;
    config_.changed = 1;
    Chosen();
    report_.autoDetection = checked;
    Deliver({PortEvent::AutoDetectionShown});
    RefreshPortLists();
}

void PortControl::OnSpeedChosen(int index, const std::string& itemText) {
    if (index < 0)
        return;  // a typed text that is no entry changes nothing
    Deliver({PortEvent::Beep});
    config_.comPortBaudRate = AbsNumberFromText(itemText);
    config_.changed = 1;
    Chosen();
}

void PortControl::OnPortNumberChosen(int index, const std::string& itemText) {
    const bool usbSource = config_.usbPortAutoDetection || config_.usbPortsOnly;
    if (usbSource ? lists_.usb.count == 0 : lists_.com.count == 0)
        return;
    if (index < 0)
        return;  // a typed text that is no entry changes nothing
    Deliver({PortEvent::Beep});
    const int32_t n = AbsNumberFromText(itemText);
    config_.comPortNumber = n;
    activePort_ = n;
    config_.changed = 1;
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
        ScanUsbPorts(roots_, lists_.usb);
        ScanComPorts(roots_, lists_.com);
        report_.portBox = PortBoxFor(lists_, config_);
        Deliver({PortEvent::PortBoxFilled});
    } while (refreshPending_);
}

}  // namespace brandwick
