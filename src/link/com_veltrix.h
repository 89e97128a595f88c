#pragma once
// Frame codec component: frames messages onto a TComPort and turns the port's deliveries back
// into good messages or time-out events (OnNewPacketRead with FindMail false).
//
// Thread use: window thread only (PortReadPacket runs there through the port's hand-over).
#include <cstdint>
#include <functional>
#include <span>

#include "link/frame_codec.h"
#include "serial/com_port.h"

namespace brandwick {

// Value: message, CRC, zeros (255 bytes); ColByte: message bytes + 1, 0 for no reply;
// FindMail: true for a good frame, false for the port's clear event.
using TOnNewPacketRead = std::function<void(const Packet& Value, uint8_t ColByte, bool FindMail)>;

class TComVeltrix {
  public:
    TComVeltrix();
    ~TComVeltrix();

    TComPort* ComPort() const { return port_; }
    void SetComPort(TComPort* port);  // hooks the port's OnReadPacket
    // Must be called when the port is destroyed before this component.
    void NotifyPortRemoved(TComPort* port);

    TOnNewPacketRead OnNewPacketRead;

    void SendPacket(const uint8_t* message, uint8_t length);
    void PortReadPacket(std::span<const uint8_t> Buffer, int32_t Size, uint32_t ErrCode);
    void ResetReceiver();

    FrameDecoder::RxState RxState() const { return decoder_.State(); }
    int FrameLength() const { return decoder_.FrameLength(); }

  private:
    TComPort* port_ = nullptr;
    FrameDecoder decoder_;
    bool findMail_ = false;
};

}  // namespace brandwick
