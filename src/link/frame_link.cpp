#include "link/frame_link.h"

#include <array>
#include <thread>

namespace brandwick {

FrameLink::FrameLink() {
    decoder_.OnFrame = [this](const Packet& packet, int colByte) {
        findMail_ = true;
        if (port_ == nullptr) {
            return;
        }
        port_->SetPutClearEvents(false);
        if (OnPacket && port_->Receiving()) {
            // A copy: the handler may process messages, and further bytes reuse the packet area.
            const Packet value = packet;
            OnPacket(value, static_cast<uint8_t>(colByte), findMail_);
        }
    };
}

FrameLink::~FrameLink() {
    // The port must not call into a destroyed codec.
    if (port_ != nullptr) {
        port_->OnReceive = nullptr;
    }
}

void FrameLink::SetComPort(SerialPort* port) {
    port_ = nullptr;
    if (port == nullptr) {
        return;
    }
    port_ = port;
    port_->OnReceive = [this](std::span<const uint8_t> buffer, int32_t size, uint32_t errCode) {
        OnPortBytes(buffer, size, errCode);
    };
}

void FrameLink::NotifyPortRemoved(SerialPort* port) {
    if (port != nullptr && port == port_) {
        port_ = nullptr;
    }
}

void FrameLink::ResetReceiver() {
    decoder_.Reset();
    findMail_ = false;
}

void FrameLink::SendPacket(const uint8_t* message, uint8_t length) {
    if (port_ != nullptr && port_->Connected()) {
        std::array<uint8_t, 256> frame;
        const size_t frameLength = EncodeFrame(message, length, frame);
        // A message too long for one frame is not sent at all.
        if (frameLength > 0) {
            ResetReceiver();
            port_->Write(frame.data(), static_cast<uint16_t>(frameLength));
            port_->SetPutClearEvents(true);
        }
    }
    std::this_thread::yield();
}

void FrameLink::OnPortBytes(std::span<const uint8_t> Buffer, int32_t Size, uint32_t) {
    if (Size < 0) {
        if (OnLineLost) {
            // A copy: the handler may close the port and remove this hook.
            const std::function<void()> lost = OnLineLost;
            lost();
        }
        return;
    }
    if (Size == 0) {
        if (port_ != nullptr && port_->Receiving() && OnPacket) {
            const Packet value = decoder_.LastPacket();
            OnPacket(value, 0, false);
        }
        // Asked again: the handler may have paused, closed or removed the port.
        if (port_ != nullptr && port_->Receiving()) {
            ResetReceiver();
        }
        return;
    }
    if (Buffer.empty()) {
        return;
    }
    decoder_.Feed(Buffer[0]);
}

}  // namespace brandwick
