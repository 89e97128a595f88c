#pragma once
// The session's line over the frame link and the serial port: a request is framed and written,
// then the receive thread is let run; the link's messages and silences go to the session's host.
//
// Thread use: the port's owning thread (the window thread, or the command line's main thread).
#include <functional>
#include <span>

#include "exchange/session_host.h"
#include "link/frame_link.h"
#include "serial/serial_port.h"

namespace brandwick {

class CodecLine final : public MessageLine, public LinkListener {
  public:
    // Becomes the link's listener.
    CodecLine(FrameLink& link, SerialPort& port);
    ~CodecLine() override;
    CodecLine(const CodecLine&) = delete;
    CodecLine& operator=(const CodecLine&) = delete;

    // Where replies and silences go; none: dropped.
    void DeliverTo(SessionHost* host) { host_ = host; }
    // The device hung up or failed; the program decides what that ends.
    void SetLineLostHandler(std::function<void()> handler) { onLineLost_ = std::move(handler); }
    // Sees every message handed to the link, before it is framed (traces).
    void SetSendTap(std::function<void(std::span<const uint8_t> message)> tap) {
        onSend_ = std::move(tap);
    }
    const std::function<void(std::span<const uint8_t>)>& SendTap() const { return onSend_; }

    // MessageLine.
    void Send(std::span<const uint8_t> message) override;
    void LetReceiverRun() override;
    int ReplyTimeoutMs() const override;
    void ReplyTimedOut() override;

    // LinkListener.
    void OnMessage(std::span<const uint8_t> message) override;
    void OnSilence() override;
    void OnLineLost() override;

  private:
    FrameLink& link_;
    SerialPort& port_;
    SessionHost* host_ = nullptr;
    std::function<void()> onLineLost_;
    std::function<void(std::span<const uint8_t>)> onSend_;
};

}  // namespace brandwick
