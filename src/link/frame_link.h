#pragma once
// Frame codec component: frames messages onto a SerialPort and turns the port's deliveries back
// into good messages or time-out events (OnPacket with frameFound false).
//
// Thread use: window thread only (OnPortBytes runs there through the port's hand-over).
#include <cstdint>
#include <functional>
#include <span>

#include "link/frame_codec.h"
#include "serial/serial_port.h"

namespace brandwick {

// Value: message, CRC, zeros (255 bytes); sizeWithCrc: message bytes + 1, 0 for no reply;
// frameFound: true for a good frame, false for the port's clear event.
using PacketHandler =
    std::function<void(const Packet& Value, uint8_t sizeWithCrc, bool frameFound)>;

class FrameLink {
  public:
    FrameLink();
    ~FrameLink();

    SerialPort* ComPort() const { return port_; }
    void SetComPort(SerialPort* port);  // hooks the port's OnReceive
    // Must be called when the port is destroyed before this component.
    void NotifyPortRemoved(SerialPort* port);

    PacketHandler OnPacket;
    // The port's device hung up or failed: nothing more will come from it.
    std::function<void()> OnLineLost;

    void SendPacket(const uint8_t* message, uint8_t length);
    void OnPortBytes(std::span<const uint8_t> Buffer, int32_t Size, uint32_t ErrCode);
    void ResetReceiver();

    FrameDecoder::RxState RxState() const { return decoder_.State(); }
    int FrameLength() const { return decoder_.FrameLength(); }

  private:
    SerialPort* port_ = nullptr;
    FrameDecoder decoder_;
    bool findMail_ = false;
};

}  // namespace brandwick
