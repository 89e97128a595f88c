#pragma once
// Between the instrument session and the port control: the port control's news becomes the
// session's verbs, run through its host, and the session's port effects (reopen, close, the
// renewal after a device change) go to the port control. Everything else in the session's
// updates goes on to the next client, which draws it.
//
// Thread use: window thread only.
#include <span>

#include "exchange/session_host.h"
#include "ports/port_control.h"

namespace brandwick {

class SessionPortBridge final : public PortSessionLink, public SessionClient {
  public:
    explicit SessionPortBridge(SessionClient& next) : next_(next) {}

    // Wired by the owner once the host exists, and the port control (null: none yet, the port
    // effects go nowhere).
    void Attach(SessionHost& host, PortControl* ports);
    // While the window goes: the port's news no longer reaches the session.
    void Detach();

    // PortSessionLink.
    void PortOpened() override;
    void PortFailed() override;
    void PortClosed() override;
    void WorkPageReset() override;
    bool PollRunning() const override;
    bool WriteRunning() const override;
    void DeviceChangeDuringWrite() override;
    void StopPoll() override;

    // SessionClient.
    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override;

  private:
    template <class Verb>
    void Run(Verb&& verb) {
        if (host_)
            host_->Run(std::forward<Verb>(verb));
    }
    // True for the effects this carries itself.
    static bool ForThePort(const Effect& e);
    void Carry(const Effect& e);

    SessionClient& next_;
    SessionHost* host_ = nullptr;
    PortControl* ports_ = nullptr;
};

}  // namespace brandwick
