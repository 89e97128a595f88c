#pragma once
// The session's line over the frame codec and the serial port: a request is framed and written,
// then the receive thread is let run until the reply or the silence comes back as a codec event.
//
// Thread use: window thread (or the command line's main thread) only.
#include <functional>
#include <span>

#include "exchange/session_host.h"
#include "link/frame_link.h"
#include "serial/serial_port.h"

namespace brandwick {

class CodecLine final : public MessageLine {
  public:
    CodecLine(FrameLink& codec, SerialPort& port) : codec_(codec), port_(port) {}

    void Send(std::span<const uint8_t> message) override;
    void LetReceiverRun() override;

    // Sees every message handed to the codec, before it is framed (traces).
    std::function<void(std::span<const uint8_t> message)> OnSend;

  private:
    FrameLink& codec_;
    SerialPort& port_;
};

}  // namespace brandwick
