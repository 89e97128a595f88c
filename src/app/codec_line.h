#pragma once
// The session's line over the frame codec and the serial port: a request is framed and written,
// then the receive thread is let run until the reply or the silence comes back as a codec event.
//
// Thread use: window thread (or the command line's main thread) only.
#include <functional>
#include <span>

#include "exchange/session_host.h"
#include "link/com_veltrix.h"
#include "serial/com_port.h"

namespace brandwick {

class CodecLine final : public MessageLine {
  public:
    CodecLine(TComVeltrix& codec, TComPort& port) : codec_(codec), port_(port) {}

    void Send(std::span<const uint8_t> message) override;
    void LetReceiverRun() override;

    // Sees every message handed to the codec, before it is framed (traces).
    std::function<void(std::span<const uint8_t> message)> OnSend;

  private:
    TComVeltrix& codec_;
    TComPort& port_;
};

}  // namespace brandwick
