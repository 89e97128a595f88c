#pragma once
// The line stack a session runs on, built once for the window and the command line: the serial
// port, its frame link, the session's line over them, the trace tap between them when traced,
// and the session's host, whose updates go to the program's client (the window's history
// recorder and presenter, or the command line's run).
//
// Thread use: the thread that owns the port's deliveries and runs the scheduler.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "exchange/session_host.h"
#include "link/frame_link.h"
#include "runtime/codec_line.h"
#include "runtime/trace_tap.h"
#include "serial/serial_port.h"

namespace brandwick {

class TrafficTrace;

class LineStack final : private SessionClient {
  public:
    // The session and the scheduler must outlive the stack. The host's 100 ms tick starts now;
    // its updates are dropped until a client is set.
    LineStack(std::shared_ptr<ThreadHandover> handover, InstrumentSession& session,
              Scheduler& scheduler);
    ~LineStack() override;
    LineStack(const LineStack&) = delete;
    LineStack& operator=(const LineStack&) = delete;

    // Where the host's updates go (none: dropped); the client must outlive its use.
    void SetClient(SessionClient* client) { client_ = client; }

    // Puts the trace between the port, the link and the line, and tells it what the host
    // dropped or timed out and when a write goes over to confirming each chunk. now: ms since
    // the trace began; timeoutMs: the reply time-out a silence stands for. The trace must
    // outlive the tap (Untrace or the stack's end).
    void TraceTo(TrafficTrace& trace, std::function<int64_t()> now, std::function<int()> timeoutMs);
    void Untrace();
    // The port really opened, as the operator named it, or closed: noted in the trace if any.
    void PortOpened(const std::string& portName);
    void PortClosed();

    SerialPort& Port() { return port_; }
    const SerialPort& Port() const { return port_; }
    FrameLink& Link() { return link_; }
    CodecLine& Line() { return line_; }
    SessionHost& Host() { return host_; }

  private:
    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override;

    InstrumentSession& session_;
    SerialPort port_;
    FrameLink link_;
    CodecLine line_;
    SessionHost host_;
    std::optional<TraceTap> tap_;  // after the port, link and line: it goes between them
    SessionClient* client_ = nullptr;
    bool confirmingNoted_ = false;
};

}  // namespace brandwick
