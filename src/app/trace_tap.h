#pragma once
// Puts a traffic trace on a port, its frame link and the session's line: every request handed
// to the line, every byte the port receives and every event of the link reach the trace. The
// window and the command line share it.
//
// Thread use: the thread that owns the port's deliveries (the window or main thread).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exchange/instrument_session.h"

namespace brandwick {

class CodecLine;
class FrameLink;
class SerialPort;
class TrafficTrace;

class TraceTap {
  public:
    // Wraps the handlers the port, the link and the line hold now, so it goes in after they are
    // wired; it must outlive their use. now: ms since the trace began; addressLength: 1 or 4 for
    // the request being sent; timeoutMs: the reply time-out a silence stands for.
    TraceTap(TrafficTrace& trace, std::function<int64_t()> now, SerialPort& port, FrameLink& link,
             CodecLine& line, std::function<int()> addressLength, std::function<int()> timeoutMs);
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;

    // The port really opened (its COM number and device) or closed.
    void PortOpened(int32_t comNumber, const std::string& devicePath);
    void PortClosed();
    // The session dropped the frame just traced: it answered no request on the wire.
    void ReplyIgnored(IgnoredWhy why);

  private:
    TrafficTrace& trace_;
    std::function<int64_t()> now_;
    std::vector<uint8_t> wire_;  // bytes received since the last event of the link
};

}  // namespace brandwick
