/*
 * Splices itself into three callback chains, so that traffic is written to the trace on its way to
 * the handlers that were there before. Received bytes gather in wire_ until the link reports a
 * packet or a silence, which logs them and empties the buffer; a new request empties it too. Port
 * changes and ignored replies become plain notes timed by the same clock.
 */
#include "app/trace_tap.h"

#include <algorithm>
#include <span>
#include <utility>

#include "app/codec_line.h"
#include "app/traffic_trace.h"
#include "link/frame_link.h"
#include "serial/serial_port.h"

namespace brandwick {

TraceTap::TraceTap(TrafficTrace& trace, std::function<int64_t()> now, SerialPort& port,
                   FrameLink& link, CodecLine& line, std::function<int()> addressLength,
                   std::function<int()> timeoutMs)
    : trace_(trace), now_(std::move(now)) {
    // Every received byte passes here first, so the trace can show the wire.
    auto toLink = std::move(port.OnReceive);
    port.OnReceive = [this, toLink](std::span<const uint8_t> buffer, int32_t size,
                                    uint32_t errors) {
        if (size > 0 && !buffer.empty())
            wire_.push_back(buffer[0]);
        // The byte is stored before the link sees it, so a packet reported from within this call
        // finds it in wire_.
        if (toLink)
            toLink(buffer, size, errors);
    };
    auto sent = std::move(line.OnSend);
    line.OnSend = [this, sent,
                   addressLength = std::move(addressLength)](std::span<const uint8_t> message) {
        wire_.clear();
        trace_.SetAddressLength(addressLength());
        trace_.Sent(now_(), message);
        if (sent)
            sent(message);
    };
    auto deliver = std::move(link.OnPacket);
    link.OnPacket = [this, deliver, timeoutMs = std::move(timeoutMs)](
                        const Packet& value, uint8_t sizeWithCrc, bool frameFound) {
        // Drops the one CRC byte: a size of 9 gives 8 message bytes. Zero is handled apart, since
        // -1 cast to size_t would be huge.
        const size_t length = sizeWithCrc > 0 ? static_cast<size_t>(sizeWithCrc - 1) : 0;
        const std::span<const uint8_t> message(value.data(), std::min(length, value.size()));
        if (frameFound)
            trace_.Received(now_(), wire_, message);
        else
            trace_.Silence(now_(), wire_, timeoutMs());
        wire_.clear();
        // Called last, so a note or request made by the handler follows this event in the trace.
        if (deliver)
            deliver(value, sizeWithCrc, frameFound);
    };
}

void TraceTap::PortOpened(int32_t comNumber, const std::string& devicePath) {
    trace_.Note(now_(), "port opened COM" + std::to_string(comNumber) + " " + devicePath);
}

void TraceTap::PortClosed() {
    trace_.Note(now_(), "port closed");
}

void TraceTap::ReplyIgnored(IgnoredWhy why) {
    switch (why) {
        case IgnoredWhy::NoRequest:
            trace_.Note(now_(), "stray reply ignored: no request on the wire");
            break;
        case IgnoredWhy::Withdrawn:
            trace_.Note(now_(), "reply ignored: its request was withdrawn");
            break;
        case IgnoredWhy::LateWriteAck:
            trace_.Note(now_(), "late write acknowledgement ignored");
            break;
    }
}

}  // namespace brandwick
