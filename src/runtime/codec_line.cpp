/*
 * Passes messages between a session host and the frame link, and receive control and timing to the
 * serial port; link and port are held by reference and must outlive this object.
 */
#include "runtime/codec_line.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace brandwick {

CodecLine::CodecLine(FrameLink& link, SerialPort& port) : link_(link), port_(port) {
    link_.SetListener(this);
}

CodecLine::~CodecLine() {
    // Leaves the link alone when another listener has since taken this one's place.
    if (link_.Listener() == this)
        link_.SetListener(nullptr);
}

void CodecLine::Send(std::span<const uint8_t> message) {
    if (onSend_)
        onSend_(message);
    link_.SendMessage(message);
}

void CodecLine::LetReceiverRun() {
    port_.SetReceiving(true);
}

int CodecLine::ReplyTimeoutMs() const {
    // Capped before the cast, since a larger unsigned value could turn negative.
    return static_cast<int>(std::min<uint32_t>(port_.TimeReceiveByte(), INT32_MAX));
}

void CodecLine::ReplyTimedOut() {
    port_.SetPutClearEvents(false);
}

void CodecLine::OnMessage(std::span<const uint8_t> message) {
    if (host_ != nullptr)
        host_->OnMessage(message);
}

void CodecLine::OnSilence() {
    if (host_ != nullptr)
        host_->OnSilence();
}

void CodecLine::OnLineLost() {
    if (onLineLost_) {
        // A copy: the handler may close the port and end this line.
        const std::function<void()> lost = onLineLost_;
        lost();
    }
}

}  // namespace brandwick
