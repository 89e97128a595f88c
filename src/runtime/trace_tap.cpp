/*
 * Listens at three places, the port's receiver, the line's send tap and the link's listener, and
 * passes each event on to whoever was there before. Bytes gather in wire_ until the link reports a
 * message or a silence, which is traced together with them. Each new request clears both the bytes
 * and the mark that a time-out was already traced, so these describe one exchange at a time.
 */
#include "runtime/trace_tap.h"

#include <utility>

#include "runtime/codec_line.h"
#include "runtime/traffic_trace.h"
#include "serial/serial_port.h"

namespace brandwick {

TraceTap::TraceTap(TrafficTrace& trace, std::function<int64_t()> now, SerialPort& port,
                   FrameLink& link, CodecLine& line, std::function<int()> addressLength,
                   std::function<int()> timeoutMs)
    : trace_(trace),
      now_(std::move(now)),
      timeoutMs_(std::move(timeoutMs)),
      link_(link),
      next_(link.Listener()) {
    // Every received byte passes here first, so the trace can show the wire.
    PortReceiver receiver = port.Receiver();
    // The byte is stored before the link gets it, because the link may complete a frame inside
    // that call and OnMessage must then find the closing byte in wire_. The former callback is
    // copied into the new one, as SetReceiver replaces it.
    receiver.byte = [this, toLink = receiver.byte](uint8_t byte) {
        wire_.push_back(byte);
        if (toLink)
            toLink(byte);
    };
    // A network port's Telnet negotiation, on lines of its own.
    receiver.note = [this, next = receiver.note](const std::string& line) {
        trace_.Note(now_(), line);
        if (next)
            next(line);
    };
    port.SetReceiver(std::move(receiver));
    line.SetSendTap([this, sent = line.SendTap(),
                     addressLength = std::move(addressLength)](std::span<const uint8_t> message) {
        // Bytes left from the exchange before would otherwise be shown as part of this request's
        // reply.
        wire_.clear();
        timedOut_ = false;
        // Set before Sent, which describes the request with it; the reply is read with the same
        // length.
        trace_.SetAddressLength(addressLength());
        trace_.Sent(now_(), message);
        if (sent)
            sent(message);
    });
    link_.SetListener(this);
}

TraceTap::~TraceTap() {
    // A listener set after this tap stays in place; the former one is put back just when the tap
    // is still the current one.
    if (link_.Listener() == this)
        link_.SetListener(next_);
}

void TraceTap::OnMessage(std::span<const uint8_t> message) {
    // Traced and cleared before it is passed on: the next listener may send a new request or
    // report the frame as ignored from inside its call, and those lines must follow this one.
    trace_.Received(now_(), wire_, message);
    wire_.clear();
    if (next_ != nullptr)
        next_->OnMessage(message);
}

void TraceTap::OnSilence() {
    // The host's own time-out may have told it already.
    if (!timedOut_)
        trace_.Silence(now_(), wire_, timeoutMs_());
    timedOut_ = true;
    wire_.clear();
    if (next_ != nullptr)
        next_->OnSilence();
}

void TraceTap::OnLineLost() {
    if (next_ != nullptr)
        next_->OnLineLost();
}

void TraceTap::PortOpened(const std::string& portName, const std::string& devicePath) {
    // A port named by its device is named once.
    trace_.Note(now_(), "port opened " + portName +
                            (devicePath == portName ? std::string() : " " + devicePath));
}

void TraceTap::PortClosed() {
    trace_.Note(now_(), "port closed");
}

// Adds a note line of its own, since the frame it speaks of has been traced by OnMessage already.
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
        case IgnoredWhy::OtherAddress:
            trace_.Note(now_(), "reply ignored: another instrument's address");
            break;
        case IgnoredWhy::Echo:
            trace_.Note(now_(), "echo of the request ignored");
            break;
        case IgnoredWhy::NotTheReply:
            trace_.Note(now_(), "frame ignored: not the reply to the request on the wire");
            break;
    }
}

// The host's time-out and the link's silence can both report the same unanswered request.
// Whichever comes first writes the line, and timedOut_ holds back the other until the next send.
// Nothing is passed to the next listener here, because the link has reported nothing.
void TraceTap::ReplyTimedOut() {
    if (!timedOut_)
        trace_.Silence(now_(), wire_, timeoutMs_());
    timedOut_ = true;
    wire_.clear();
}

void TraceTap::WriteConfirming() {
    trace_.Note(now_(), "write: each chunk confirmed by a bootloader poll from here on");
}

}  // namespace brandwick
