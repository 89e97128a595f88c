#pragma once
// Puts a traffic trace on a port, its frame link and the session's line: every request handed
// to the line, every byte the port receives and every message, silence and loss the link tells
// reach the trace. The window and the command line share it.
//
// Thread use: the thread that owns the port's deliveries (the window or main thread).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "exchange/instrument_session.h"
#include "link/frame_link.h"

namespace brandwick {

class CodecLine;
class SerialPort;
class TrafficTrace;

class TraceTap final : public LinkListener {
  public:
    // Goes between the port, the link and the line as they are wired now, so it comes in after
    // them and must outlive their use. now: ms since the trace began; addressLength: 1 or 4 for
    // the request being sent; timeoutMs: the reply time-out a silence stands for.
    TraceTap(TrafficTrace& trace, std::function<int64_t()> now, SerialPort& port, FrameLink& link,
             CodecLine& line, std::function<int()> addressLength, std::function<int()> timeoutMs);
    ~TraceTap() override;
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;

    // The port really opened (as the operator named it, and its device) or closed.
    void PortOpened(const std::string& portName, const std::string& devicePath);
    void PortClosed();
    // The session dropped the frame just traced: it answered no request on the wire.
    void ReplyIgnored(IgnoredWhy why);
    // The reply time-out ran out while the line was not quiet (noise, frames that answered
    // nothing): the request is unanswered.
    void ReplyTimedOut();
    // The write went over to confirming each chunk.
    void WriteConfirming();

    // LinkListener: traced, then passed on.
    void OnMessage(std::span<const uint8_t> message) override;
    void OnSilence() override;
    void OnLineLost() override;

  private:
    TrafficTrace& trace_;
    std::function<int64_t()> now_;
    std::function<int()> timeoutMs_;
    FrameLink& link_;
    LinkListener* next_;
    std::vector<uint8_t> wire_;  // bytes received since the last news of the link
    bool timedOut_ = false;      // the request on the wire was traced as unanswered
};

}  // namespace brandwick
