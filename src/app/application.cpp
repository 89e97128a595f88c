#include "app/application.h"

#include "app/main_window.h"
#include "app/progress_window.h"
#include "app/qt_scheduler.h"
#include "app/work_page_presenter.h"
#include "app/write_recorder.h"
#include "exchange/instrument_session.h"
#include "exchange/session_host.h"
#include "link/frame_link.h"
#include "ports/device_monitor.h"
#include "ports/port_control.h"
#include "runtime/codec_line.h"
#include "runtime/trace_tap.h"
#include "runtime/traffic_trace.h"
#include "serial/qt_handover.h"
#include "serial/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brandwick {

Application::Application() : settings_(&ownSettings_.emplace()) {}

Application::Application(SettingsFile& settings, Scheduler* scheduler)
    : settings_(&settings), externalScheduler_(scheduler) {}

Application::~Application() {
    Stop();
}

MainWindow& Application::Start() {
    if (window_)
        return *window_;

    // Components without a window.
    handover_ = std::make_shared<QtThreadHandover>();
    port_ = std::make_unique<SerialPort>(handover_);
    port_->SetComNumber(1);
    port_->SetLine(InstrumentLine(BaudRate::b9600));
    port_->SetPutClearEvents(false);
    port_->SetTimeReceiveByte(30);
    link_ = std::make_unique<FrameLink>();
    link_->SetComPort(port_.get());
    if (externalScheduler_) {
        scheduler_ = externalScheduler_;
    } else {
        ownScheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = ownScheduler_.get();
    }
    session_ = std::make_unique<InstrumentSession>(*programImage_, *dataImage_);
    line_ = std::make_unique<CodecLine>(*link_, *port_);

    // The window's widgets, then what draws on them and what reacts to them.
    window_ = std::make_unique<MainWindow>(*this);
    presenter_ = std::make_unique<WorkPagePresenter>(*window_, *window_, *programImage_);
    // The port code gets the settings' port values; what the operator changes goes back.
    SettingsFile& settings = *settings_;
    portSettings_ =
        PortSettings{settings.ComPortNumber, settings.ComPortBaudRate, settings.UsbPortsOnly,
                     settings.UsbPortAutoDetection, settings.Changed};
    ports_ = std::make_unique<PortControl>(
        *port_, *presenter_, *presenter_, portSettings_, portLists_,
        [this](int ms, std::function<void()> task) { scheduler_->After(ms, std::move(task)); });
    ports_->OnChosen = [&settings](const PortSettings& chosen) {
        settings.ComPortNumber = chosen.ComPortNumber;
        settings.ComPortBaudRate = chosen.ComPortBaudRate;
        settings.UsbPortsOnly = chosen.UsbPortsOnly;
        settings.UsbPortAutoDetection = chosen.UsbPortAutoDetection;
        settings.Changed = chosen.Changed;
    };
    settings.ActivePortNumberSource = [this] { return ports_->ActivePortNumber; };

    // The session's host starts its 100 ms tick (the reply watchdog) at once.
    writeRecorder_ =
        std::make_unique<WriteRecorder>(*presenter_, *programImage_, *port_, historyPath_);
    host_ = std::make_unique<SessionHost>(*session_, *scheduler_, *line_, *writeRecorder_);
    presenter_->Attach(*host_, *ports_, scheduler_);
    line_->DeliverTo(host_.get());
    // A device that hung up during a write is treated as a device change: the reply watchdog
    // ends the write unless the device answers again, as when it is unplugged.
    line_->SetLineLostHandler(
        [this] { host_->Run([](InstrumentSession& s) { s.OnDeviceChangeDuringWrite(); }); });

    if (!tracePath_.empty())
        WireTrace();

    window_->InitializeProgram();

    deviceMonitor_ = std::make_unique<DeviceMonitor>(ports_->Roots.PortFolder,
                                                     [this] { ports_->OnDeviceChange(); });
    return *window_;
}

void Application::Stop() {
    // No device change may reopen the port while the window goes.
    deviceMonitor_.reset();
    if (window_)
        window_->StopReactingToPages();
    // The port closes without a word to the operator.
    if (presenter_)
        presenter_->Detach();
    if (ports_) {
        ports_->ClosePort();
        // The settings are saved after the window has gone: keep the port number, not the window.
        const int32_t activePort = ports_->ActivePortNumber;
        settings_->ActivePortNumberSource = [activePort] { return activePort; };
    }
    programImage_->FileHandle.Reset();
    dataImage_->FileHandle.Reset();
    if (line_) {
        line_->DeliverTo(nullptr);
        line_->SetLineLostHandler(nullptr);
    }
    host_.reset();
    writeRecorder_.reset();
    if (ports_) {
        ports_->OnPortOpened = nullptr;
        ports_->OnPortClosed = nullptr;
    }
    traceTap_.reset();
    trace_.reset();
    traceFile_.reset();
    // The widgets go while what they forward to still stands.
    window_.reset();
    ports_.reset();
    presenter_.reset();
    line_.reset();
    session_.reset();
    ownScheduler_.reset();
    scheduler_ = nullptr;
    link_.reset();
    port_.reset();
    handover_.reset();
}

void Application::WireTrace() {
    traceFile_.reset(std::fopen(tracePath_.c_str(), "w"));
    if (!traceFile_)
        throw std::runtime_error("Не удалось открыть файл трассировки " + tracePath_ + ": " +
                                 std::strerror(errno));
    trace_ = std::make_unique<TrafficTrace>([file = traceFile_.get()](const std::string& line) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fflush(file);
    });
    traceStart_ = std::chrono::steady_clock::now();
    traceTap_ = std::make_unique<TraceTap>(
        *trace_, [this] { return TraceMs(); }, *port_, *link_, *line_,
        [this] { return session_->State().poll == PollMode::BySerial ? 4 : 1; },
        [this] { return static_cast<int>(ports_->ReplyTimeoutMs); });
    // The port's own events, as the command line's trace notes them.
    ports_->OnPortOpened = [this](int32_t comNumber, const std::string& devicePath) {
        traceTap_->PortOpened(comNumber, devicePath);
    };
    ports_->OnPortClosed = [this] { traceTap_->PortClosed(); };
    host_->OnIgnored = [this](IgnoredWhy why) { traceTap_->ReplyIgnored(why); };
}

int64_t Application::TraceMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 traceStart_)
        .count();
}

}  // namespace brandwick
