#pragma once
// The instrument session as the window runs it, without widgets: session, host on Qt's event
// loop, the codec's line over the real port and receive thread, the port connection control
// and the work page's presenter drawing on a RecordingView. Tests and benchmarks point it at a
// simulated instrument's port and drive it through the presenter's verbs. Its time runs on Qt's
// timers, or on a manual clock that its WaitFor drives.
//
// Thread use: the thread that runs Qt's event loop.
#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/qt_scheduler.h"
#include "app/session_port_bridge.h"
#include "app/work_page_presenter.h"
#include "exchange/instrument_session.h"
#include "exchange/manual_scheduler.h"
#include "exchange/session_host.h"
#include "image/firmware_image.h"
#include "link/frame_link.h"
#include "ports/port_control.h"
#include "ports/port_settings.h"
#include "runtime/codec_line.h"
#include "serial/qt_handover.h"
#include "serial/serial_port.h"
#include "support/clock_wait.h"
#include "support/event_wait.h"
#include "support/recording_view.h"

namespace brandwick::testing {

// The port control as the session's tests use it, built afresh with another reply time-out
// (before the port is opened).
class PortsOnTest {
  public:
    using Build = std::function<void(PortControl::Options options, std::optional<PortControl>&)>;
    explicit PortsOnTest(Build build) : build_(std::move(build)) {}

    void Rebuild(uint32_t replyTimeoutMs) {
        control_.reset();
        PortControl::Options options;
        options.replyTimeoutMs = replyTimeoutMs;
        build_(std::move(options), control_);
    }
    void OpenChosenPort() { control_->OpenChosenPort(); }
    void ClosePort() {
        if (control_)
            control_->ClosePort();
    }
    PortControl& Control() { return *control_; }

  private:
    Build build_;
    std::optional<PortControl> control_;
};

class SessionOnPort {
    // First: the components below run on the scheduler.
    ManualScheduler* clock_;
    QtScheduler qtScheduler_;

  public:
    Scheduler& scheduler;  // the manual clock when one was given, else Qt's timers

    // XDG_CONFIG_HOME must point at the simulator's port folder's parent before this is built.
    // With `clock` (which must outlive this), the request pauses, the tick and the port
    // control's waits run on it instead of Qt's timers.
    SessionOnPort(int32_t comNumber, int32_t baud, uint32_t replyTimeoutMs,
                  ManualScheduler* clock = nullptr)
        : clock_(clock),
          scheduler(clock != nullptr ? static_cast<Scheduler&>(*clock) : qtScheduler_),
          port(std::make_shared<QtThreadHandover>()),
          program(std::make_unique<FirmwareImage>()),
          data(std::make_unique<FirmwareImage>()),
          session(*program, *data),
          line(codec, port),
          presenter(view, view, *program, *data),
          bridge(presenter),
          ports([this](PortControl::Options options, std::optional<PortControl>& control) {
              control.emplace(
                  port, bridge, presenter, config, lists,
                  [this](int ms, std::function<void()> task) {
                      scheduler.After(ms, std::move(task));
                  },
                  std::move(options));
              control->SetWindowShown(true);
              bridge.Attach(host, &*control);
          }),
          host(session, scheduler, line, bridge) {
        FillImage(*program, 0xFF);
        FillImage(*data, 0xFF);
        config.comPortNumber = comNumber;
        config.comPortBaudRate = baud;
        config.usbPortsOnly = false;
        config.usbPortAutoDetection = false;
        codec.SetComPort(&port);
        line.DeliverTo(&host);
        presenter.Attach(host);
        ports.Rebuild(replyTimeoutMs);
    }
    ~SessionOnPort() {
        presenter.Detach();
        bridge.Detach();
        ports.ClosePort();
        line.DeliverTo(nullptr);
        codec.SetComPort(nullptr);
    }
    SessionOnPort(const SessionOnPort&) = delete;
    SessionOnPort& operator=(const SessionOnPort&) = delete;

    const SessionState& State() const { return session.State(); }

    // Runs Qt's events (and the manual clock, when there is one) until cond holds; false when
    // `limit` of real time passed first.
    bool WaitFor(const std::function<bool()>& cond,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (clock_ == nullptr)
            return testing::WaitFor(cond, limit);
        return WaitOnClock(
            *clock_, [this] { return ReplyAwaited(port); }, cond, limit, clockFollowsRealTime);
    }

    // The manual clock runs in step with real time instead of jumping to the next task.
    bool clockFollowsRealTime = false;

    PortSettings config;
    PortLists lists;
    RecordingView view;
    SerialPort port;
    FrameLink codec;
    std::unique_ptr<FirmwareImage> program;
    std::unique_ptr<FirmwareImage> data;
    InstrumentSession session;
    CodecLine line;
    WorkPagePresenter presenter;
    SessionPortBridge bridge;
    PortsOnTest ports;
    SessionHost host;
};

}  // namespace brandwick::testing
