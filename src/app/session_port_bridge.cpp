/*
 * Carries calls both ways between the session and the port control. Port news becomes verbs run
 * through the host, while OnSessionUpdate takes the port effects out of an update for Carry and
 * hands the rest to next_. Before Attach and after Detach host_ is null: news is dropped, the
 * queries answer false and updates go no further.
 */
#include "app/session_port_bridge.h"

#include <vector>

namespace brandwick {

void SessionPortBridge::Attach(SessionHost& host, PortControl* ports) {
    host_ = &host;
    ports_ = ports;
}

void SessionPortBridge::Detach() {
    host_ = nullptr;
    ports_ = nullptr;
}

// ---- port control ---------------------------------------------------------------------------

void SessionPortBridge::PortOpened() {
    Run([](InstrumentSession& s) { s.OnPortOpened(); });
}

void SessionPortBridge::PortFailed() {
    Run([](InstrumentSession& s) { s.OnPortFailed(); });
}

void SessionPortBridge::PortClosed() {
    Run([](InstrumentSession& s) { s.OnPortClosed(); });
}

void SessionPortBridge::WorkPageReset() {
    Run([](InstrumentSession& s) { s.ResetWorkPage(); });
}

bool SessionPortBridge::PollRunning() const {
    return host_ && host_->State().poll != PollMode::Off;
}

bool SessionPortBridge::WriteRunning() const {
    return host_ && host_->State().write.active;
}

void SessionPortBridge::DeviceChangeDuringWrite() {
    Run([](InstrumentSession& s) { s.OnDeviceChangeDuringWrite(); });
}

void SessionPortBridge::StopPoll() {
    if (!host_)
        return;
    // As the running poll's button does.
    if (host_->State().poll == PollMode::BySerial)
        Run([](InstrumentSession& s) { s.StartOrStopPollBySerial(); });
    else
        Run([](InstrumentSession& s) { s.StartOrStopPollByAddress(); });
}

// ---- session --------------------------------------------------------------------------------

bool SessionPortBridge::ForThePort(const Effect& e) {
    return std::holds_alternative<effect::ReopenPort>(e) ||
           std::holds_alternative<effect::ClosePort>(e) ||
           std::holds_alternative<effect::RefreshPorts>(e);
}

void SessionPortBridge::Carry(const Effect& e) {
    if (!ports_)
        return;
    if (std::holds_alternative<effect::ReopenPort>(e))
        ports_->ReopenForPoll();
    else if (std::holds_alternative<effect::ClosePort>(e))
        ports_->ClosePort();
    else if (std::holds_alternative<effect::RefreshPorts>(e))
        ports_->RenewAfterDeviceChange();
}

void SessionPortBridge::OnSessionUpdate(const SessionState& state,
                                        std::span<const Effect> effects) {
    if (!host_)
        return;
    // The effects keep their order: the others go on in runs between the port's. A port effect
    // may run further verbs, whose updates draw the newer state; the runs after it go on with
    // the state as it then stands.
    const std::vector<Effect> own(effects.begin(), effects.end());
    std::vector<Effect> run;
    bool passed = false;
    for (const Effect& e : own) {
        if (!ForThePort(e)) {
            run.push_back(e);
            continue;
        }
        // For effects A, ReopenPort, B, next_ gets A with the state passed in, then the port is
        // reopened, then B goes out with the host's current state. A port effect in first place
        // sends an empty run, so next_ has the state before the port acts.
        next_.OnSessionUpdate(passed ? host_->State() : state, run);
        passed = true;
        run.clear();
        // The call just made may have led to Detach, so host_ is read anew after each one.
        if (!host_)
            return;
        Carry(e);
        if (!host_)
            return;
    }
    // An update without port effects goes on even when it holds no effects, since its state still
    // has to reach next_.
    if (!passed || !run.empty())
        next_.OnSessionUpdate(passed ? host_->State() : state, run);
}

}  // namespace brandwick
