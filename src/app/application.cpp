#include "app/application.h"

#include "app/main_window.h"
#include "app/progress_window.h"
#include "app/qt_scheduler.h"
#include "app/session_port_bridge.h"
#include "app/work_page_presenter.h"
#include "app/write_recorder.h"
#include "brandwick/version.h"
#include "exchange/instrument_session.h"
#include "exchange/session_host.h"
#include "files/file_read.h"
#include "history/write_history.h"
#include "ports/device_monitor.h"
#include "ports/port_boxes.h"
#include "ports/port_control.h"
#include "runtime/line_stack.h"
#include "runtime/trace_file.h"
#include "runtime/traffic_trace.h"
#include "serial/qt_handover.h"
#include "serial/serial_port.h"
#include "text/texts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace brandwick {

Application::Application() : settings_(&ownSettings_.emplace()) {}

Application::Application(SettingsFile& settings, Scheduler* scheduler, std::function<void()> bell)
    : settings_(&settings), externalScheduler_(scheduler), bell_(std::move(bell)) {}

Application::~Application() {
    Stop();
}

MainWindow& Application::Start() {
    if (window_)
        return *window_;
    SpareStartFile();

    // Components without a window: the line stack starts the host's 100 ms tick (the reply
    // watchdog) at once. The port control sets the line before every open.
    handover_ = std::make_shared<QtThreadHandover>();
    if (externalScheduler_) {
        scheduler_ = externalScheduler_;
    } else {
        ownScheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = ownScheduler_.get();
    }
    session_ = std::make_unique<InstrumentSession>(*programImage_, *dataImage_);
    stack_ = std::make_unique<LineStack>(handover_, *session_, *scheduler_);
    SerialPort& port = stack_->Port();
    port.SetPutClearEvents(false);
    port.SetTimeReceiveByte(30);
    // The open dialogs start in the home folder; an opened file moves this to its folder.
    for (FirmwareImage* image : {programImage_.get(), dataImage_.get()})
        image->lastDirectory = QFile::encodeName(QDir::homePath()).toStdString();

    // Both windows, then what draws on them and what reacts to them.
    window_ = std::make_unique<MainWindow>(bell_ ? bell_ : [] { QApplication::beep(); });
    progress_ = std::make_unique<ProgressWindow>(
        window_.get(), window_->findChild<QWidget*>(QStringLiteral("RequestAddress")));
    presenter_ =
        std::make_unique<WorkPagePresenter>(*window_, *progress_, *programImage_, *dataImage_);
    presenter_->SetProgramFileCheck([this] { return SpareOpenedFile(); });
    bridge_ = std::make_unique<SessionPortBridge>(*presenter_);
    // The port code gets the settings' port values; what the operator changes goes back.
    const SettingsFile& settings = *settings_;
    portSettings_ =
        PortSettings{settings.comPortNumber, settings.comPortBaudRate, settings.usbPortsOnly != 0,
                     settings.usbPortAutoDetection != 0, settings.changed};
    ports_ = std::make_unique<PortControl>(
        port, *bridge_, *presenter_, portSettings_, portLists_,
        [this](int ms, std::function<void()> task) { scheduler_->After(ms, std::move(task)); },
        PortControl::Options{replyTimeoutMs_, ComRoots::Default(), this});

    // The history recorder stands between the host and the presenter.
    writeRecorder_ = std::make_unique<WriteRecorder>(
        *bridge_, *programImage_, port,
        [this] { return "COM" + std::to_string(ports_->ActivePortNumber()); }, historyPath_);
    stack_->SetClient(writeRecorder_.get());
    SessionHost& host = stack_->Host();
    presenter_->Attach(host, scheduler_);
    bridge_->Attach(host, ports_.get());
    // A device that hung up during a write is treated as a device change: the reply watchdog
    // ends the write unless the device answers again, as when it is unplugged.
    stack_->Line().SetLineLostHandler(
        [&host] { host.Run([](InstrumentSession& s) { s.OnDeviceChangeDuringWrite(); }); });

    if (!tracePath_.empty())
        WireTrace();

    WireWindows();

    // The start: the settings page's boxes as configured (without their click reactions), the
    // detection state, the port lists and the speeds, the work page in front, then the port.
    window_->SetChecked(Control::UsbPortsOnlyBox, portSettings_.usbPortsOnly != 0);
    window_->SetChecked(Control::UsbAutoDetectionBox, portSettings_.usbPortAutoDetection != 0);
    ports_->ShowAutoDetection();
    ports_->RefreshPortLists();
    window_->SetItems(Control::SpeedBox, SpeedItems());
    window_->SetSelectedIndex(Control::SpeedBox, 0);
    window_->ShowWorkPage();
    ports_->ShowingPage(PageShown::Work);
    progress_->ShowProgress(0);
    ports_->ResetWorkPage();
    ports_->OpenChosenPort();

    deviceMonitor_ = std::make_unique<DeviceMonitor>(ports_->Roots().portFolder,
                                                     [this] { ports_->OnDeviceChange(); });
    return *window_;
}

void Application::WireWindows() {
    wiring_ = std::make_unique<QObject>();
    QObject* const on = wiring_.get();
    MainWindow* const w = window_.get();
    WorkPagePresenter* const p = presenter_.get();
    PortControl* const ports = ports_.get();

    QObject::connect(w, &MainWindow::shown, on, [this] {
        ports_->SetWindowShown(true);
        if (!startFile_.empty()) {
            // Once the window is up, so that a refusal's box stands over it.
            QTimer::singleShot(0, wiring_.get(), [this, path = std::exchange(startFile_, {})] {
                presenter_->OpenProgramFile(path);
            });
        }
    });
    QObject::connect(w, &MainWindow::pageInFront, on,
                     [ports](PageShown page) { ports->ShowingPage(page); });
    QObject::connect(w, &MainWindow::workPageChosen, on,
                     [ports](int portIndex, const std::string& portText) {
                         ports->TakePortFromList(portIndex, portText);
                         ports->ResetWorkPage();
                         ports->OpenChosenPort();
                     });
    QObject::connect(w, &MainWindow::settingsPageChosen, on, [this, ports] {
        ports->ClosePort();
        ports->RefreshPortLists();
        window_->SetSelectedIndex(Control::SpeedBox, ConfiguredSpeedIndex(portSettings_));
    });

    QObject::connect(w, &MainWindow::pollByAddressPressed, on, [p] { p->PollByAddressPressed(); });
    QObject::connect(w, &MainWindow::pollBySerialPressed, on, [p] { p->PollBySerialPressed(); });
    QObject::connect(w, &MainWindow::changeSectionPressed, on, [p] { p->ChangeSectionPressed(); });
    QObject::connect(w, &MainWindow::openProgramPressed, on, [p] { p->OpenProgramPressed(); });
    QObject::connect(w, &MainWindow::openDataPressed, on, [p] { p->OpenDataPressed(); });
    QObject::connect(w, &MainWindow::writeProgramPressed, on, [p] { p->WriteProgramPressed(); });
    QObject::connect(w, &MainWindow::writeDataPressed, on, [p] { p->WriteDataPressed(); });
    QObject::connect(w, &MainWindow::programFileDropped, on,
                     [p](const std::string& path) { p->OpenProgramFile(path); });
    QObject::connect(progress_.get(), &ProgressWindow::cancelPressed, on,
                     [p] { p->CancelPressed(); });

    QObject::connect(w, &MainWindow::editEntered, on, [p](AddressEdit e) { p->EditEntered(e); });
    QObject::connect(w, &MainWindow::editLeft, on, [p](AddressEdit e) { p->EditLeft(e); });
    QObject::connect(w, &MainWindow::editKeyPressed, on,
                     [p](AddressEdit e, EditKey key) { p->EditKeyPressed(e, key); });
    QObject::connect(w, &MainWindow::editKeyReleased, on,
                     [p](AddressEdit e) { p->EditKeyReleased(e); });

    QObject::connect(w, &MainWindow::usbPortsOnlyToggled, on,
                     [ports](bool checked) { ports->OnUsbPortsOnlyToggled(checked); });
    QObject::connect(w, &MainWindow::autoDetectionToggled, on,
                     [ports](bool checked) { ports->OnAutoDetectionToggled(checked); });
    QObject::connect(
        w, &MainWindow::portNumberChosen, on,
        [ports](int index, const std::string& text) { ports->OnPortNumberChosen(index, text); });
    QObject::connect(w, &MainWindow::speedChosen, on, [ports](int index, const std::string& text) {
        ports->OnSpeedChosen(index, text);
    });
}

void Application::Stop() {
    // No device change may reopen the port while the window goes, and nothing the windows still
    // do reaches the components.
    deviceMonitor_.reset();
    wiring_.reset();
    // The port closes without a word to the operator.
    if (presenter_)
        presenter_->Detach();
    if (bridge_)
        bridge_->Detach();
    if (ports_) {
        ports_->ClosePort();
        // Saved with the settings after the window has gone.
        settings_->SetPortInUse(ports_->ActivePortNumber());
    }
    programImage_->fileHandle.Reset();
    dataImage_->fileHandle.Reset();
    if (stack_) {
        // Nothing the line still brings reaches the session or the recorder.
        stack_->Line().DeliverTo(nullptr);
        stack_->Line().SetLineLostHandler(nullptr);
        stack_->SetClient(nullptr);
        stack_->Untrace();
    }
    writeRecorder_.reset();
    trace_.reset();
    traceFile_.reset();
    // The widgets go while what they forward to still stands.
    progress_.reset();
    window_.reset();
    ports_.reset();
    bridge_.reset();
    presenter_.reset();
    stack_.reset();
    session_.reset();
    ownScheduler_.reset();
    scheduler_ = nullptr;
    handover_.reset();
}

void Application::PortChosen(const PortSettings& chosen) {
    SettingsFile& settings = *settings_;
    settings.comPortNumber = chosen.comPortNumber;
    settings.comPortBaudRate = chosen.comPortBaudRate;
    settings.usbPortsOnly = chosen.usbPortsOnly ? 1 : 0;
    settings.usbPortAutoDetection = chosen.usbPortAutoDetection ? 1 : 0;
    settings.changed = chosen.changed;
}

// The port's own events, as the command line's trace notes them.
void Application::PortOpened(int32_t comNumber, const std::string&) {
    stack_->PortOpened("COM" + std::to_string(comNumber));
}

void Application::PortClosed() {
    stack_->PortClosed();
}

void Application::SpareStartFile() const {
    FileFacts start;
    if (startFile_.empty() || FactsOfPath(startFile_, start) != 0)
        return;
    // Opening the trace would empty the file before it is read; the history would grow into it.
    if (!tracePath_.empty() && tracePath_ != "-" && NamesFile(tracePath_, start))
        throw std::runtime_error(texts::TraceIsFirmwareText(tracePath_, startFile_));
    if (!historyPath_.empty() && NamesFile(historyPath_, start))
        throw std::runtime_error(texts::HistoryLogIsFirmwareText(historyPath_, startFile_));
}

std::vector<std::string> Application::SpareOpenedFile() {
    std::vector<std::string> told;
    if (traceFile_ && traceFile_->IsOpen() && tracePath_ != "-" &&
        IsImageFile(tracePath_, *programImage_)) {
        traceFile_->Close();
        told.push_back(texts::TraceStoppedForFirmwareText(tracePath_));
    }
    const std::string history = historyPath_.empty() ? history::DefaultHistoryPath() : historyPath_;
    if (!history.empty() && IsImageFile(history, *programImage_))
        told.push_back(texts::HistorySparedForFirmwareText(history));
    return told;
}

void Application::WireTrace() {
    traceFile_ = std::make_unique<TraceFile>();
    if (const std::string failed = traceFile_->Open(tracePath_); !failed.empty())
        throw std::runtime_error(failed);
    trace_ = std::make_unique<TrafficTrace>(
        [file = traceFile_.get()](const std::string& line) { file->Write(line); });
    traceStart_ = std::chrono::steady_clock::now();
    // The first line at once: a file that takes none (a full disk, /dev/full) stops the start.
    trace_->Note(0, "trace started: brandwick " BRANDWICK_VERSION);
    if (traceFile_->Failed())
        throw std::runtime_error(traceFile_->FailureText());
    stack_->TraceTo(
        *trace_, [this] { return TraceMs(); },
        [this] { return static_cast<int>(ports_->ReplyTimeoutMs()); });
}

int64_t Application::TraceMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 traceStart_)
        .count();
}

}  // namespace brandwick
