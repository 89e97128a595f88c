#pragma once
// Frame link: frames messages onto a SerialPort and turns the port's deliveries back into good
// messages, silences (the reply time-out) and the loss of the line, told to its listener.
//
// Thread use: the port's owning thread only (the port's deliveries run there).
#include <cstdint>
#include <span>

#include "link/frame_codec.h"
#include "serial/serial_port.h"

namespace brandwick {

class LinkListener {
  public:
    virtual ~LinkListener() = default;
    // A frame whose check sum held: the message without its check sum. The bytes are the
    // link's and valid during the call only.
    virtual void OnMessage(std::span<const uint8_t> message) = 0;
    // No reply within the port's reply time-out after a request.
    virtual void OnSilence() = 0;
    // The port's device hung up or failed: nothing more will come from it.
    virtual void OnLineLost() = 0;
};

class FrameLink {
  public:
    FrameLink();
    ~FrameLink();
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    SerialPort* ComPort() const { return port_; }
    void SetComPort(SerialPort* port);  // takes over the port's receiver
    // Must be called when the port is destroyed before this link.
    void NotifyPortRemoved(SerialPort* port);

    LinkListener* Listener() const { return listener_; }
    void SetListener(LinkListener* listener) { listener_ = listener; }

    // Frames and writes one message; one too long for a frame is not sent at all.
    void SendMessage(std::span<const uint8_t> message);
    void ResetReceiver();

    FrameDecoder::RxState RxState() const { return decoder_.State(); }
    int FrameLength() const { return decoder_.FrameLength(); }

  private:
    // The port's deliveries.
    void OnPortByte(uint8_t byte);
    void OnPortSilence();
    void OnPortLineGone();
    void OnFrame(const Packet& packet, int lengthWithCrc);

    SerialPort* port_ = nullptr;
    LinkListener* listener_ = nullptr;
    FrameDecoder decoder_;
};

}  // namespace brandwick
