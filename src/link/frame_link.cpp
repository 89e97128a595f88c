/*
 * Joins a serial port to the frame codec in both directions. An outgoing message is encoded into
 * one buffer and written whole; incoming bytes go one by one through the decoder, which calls
 * OnFrame for a good frame. Sending a request switches the port's clear events on and a good frame
 * switches them off.
 */
#include "link/frame_link.h"

#include <algorithm>
#include <array>
#include <thread>

namespace brandwick {

FrameLink::FrameLink() {
    decoder_.onFrame = [this](const Packet& packet, int lengthWithCrc) {
        OnFrame(packet, lengthWithCrc);
    };
}

FrameLink::~FrameLink() {
    // The port must not call into a destroyed link.
    if (port_ != nullptr) {
        port_->SetReceiver({});
    }
}

void FrameLink::SetComPort(SerialPort* port) {
    port_ = port;
    if (port_ == nullptr) {
        return;
    }
    port_->SetReceiver({[this](uint8_t byte) { OnPortByte(byte); },
                        [this] { OnPortSilence(); },
                        [this] { OnPortLineGone(); },
                        {}});
}

void FrameLink::NotifyPortRemoved(SerialPort* port) {
    if (port != nullptr && port == port_) {
        port_ = nullptr;
    }
}

void FrameLink::ResetReceiver() {
    decoder_.Reset();
}

void FrameLink::SendMessage(std::span<const uint8_t> message) {
    if (port_ != nullptr && port_->Connected() && message.size() <= kMaxFrameBytes) {
        std::array<uint8_t, 256> frame;
        const size_t frameLength = EncodeFrame(message, frame);
        // Zero means no frame fits: four bytes are framing, so a message without FF may have 251
        // bytes, and each FF, the CRC included, costs one more.
        if (frameLength > 0) {
            // Drops a half-received frame before the write, so its bytes cannot join the reply's.
            ResetReceiver();
            port_->Write(frame.data(), static_cast<uint16_t>(frameLength));
            port_->SetPutClearEvents(true);
        }
    }
    std::this_thread::yield();
}

void FrameLink::OnFrame(const Packet& packet, int lengthWithCrc) {
    if (port_ == nullptr) {
        return;
    }
    // Done before the listener runs: a request sent from inside OnMessage switches these events on
    // again, and that must last.
    port_->SetPutClearEvents(false);
    if (listener_ != nullptr && port_->Receiving()) {
        // A copy: the listener may send the next request, and further bytes reuse the packet.
        const Packet value = packet;
        // The count includes the CRC, so 5 gives the listener 4 bytes.
        const size_t length = lengthWithCrc > 0 ? static_cast<size_t>(lengthWithCrc - 1) : 0;
        listener_->OnMessage(
            std::span<const uint8_t>(value.data(), std::min(length, value.size())));
    }
}

void FrameLink::OnPortByte(uint8_t byte) {
    decoder_.Feed(byte);
}

void FrameLink::OnPortSilence() {
    if (port_ != nullptr && port_->Receiving() && listener_ != nullptr) {
        listener_->OnSilence();
    }
    // Asked again: the listener may have paused, closed or removed the port.
    if (port_ != nullptr && port_->Receiving()) {
        ResetReceiver();
    }
}

void FrameLink::OnPortLineGone() {
    if (listener_ != nullptr) {
        listener_->OnLineLost();
    }
}

}  // namespace brandwick
