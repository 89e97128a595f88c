/*
 * Builds the stack by wiring its parts to each other and takes the wiring apart again before they
 * are destroyed. The line delivers to the host, and the host's updates come back through
 * OnSessionUpdate, which notes a write's change to confirming in the trace before handing the
 * update to the client. Tracing is optional and can start while the stack is in use.
 */
#include "runtime/line_stack.h"

#include <utility>

namespace brandwick {

LineStack::LineStack(std::shared_ptr<ThreadHandover> handover, InstrumentSession& session,
                     Scheduler& scheduler)
    : session_(session),
      port_(std::move(handover)),
      line_(link_, port_),
      host_(session, scheduler, line_, *this) {
    link_.SetComPort(&port_);
    line_.DeliverTo(&host_);
}

// Members are destroyed in reverse order, the host before the line, so the line must stop
// delivering to the host first.
LineStack::~LineStack() {
    line_.DeliverTo(nullptr);
    line_.SetLineLostHandler(nullptr);
    Untrace();
}

void LineStack::TraceTo(TrafficTrace& trace, std::function<int64_t()> now,
                        std::function<int()> timeoutMs) {
    // The address length is asked at each send, so the trace follows a change of poll mode: 4
    // bytes by serial number, otherwise 1.
    tap_.emplace(
        trace, std::move(now), port_, link_, line_,
        [this] { return session_.State().poll == PollMode::BySerial ? 4 : 1; },
        std::move(timeoutMs));
    host_.onIgnored = [this](IgnoredWhy why) { tap_->ReplyIgnored(why); };
    host_.onReplyTimeout = [this] { tap_->ReplyTimedOut(); };
    // A trace begun in the middle of a confirming write still notes it, at the next session
    // update.
    confirmingNoted_ = false;
}

void LineStack::Untrace() {
    // Both callbacks dereference the tap, so they go before it does.
    host_.onIgnored = nullptr;
    host_.onReplyTimeout = nullptr;
    tap_.reset();
}

void LineStack::PortOpened(const std::string& portName) {
    if (tap_)
        tap_->PortOpened(portName, port_.DevicePath());
}

void LineStack::PortClosed() {
    if (tap_)
        tap_->PortClosed();
}

void LineStack::OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) {
    // Noted once per write, where the write goes over to it.
    const bool confirming = state.write.active && state.write.confirming;
    if (tap_ && confirming && !confirmingNoted_)
        tap_->WriteConfirming();
    // Falls back to false when the write ends, which lets the next write be noted again.
    confirmingNoted_ = confirming;
    if (client_)
        client_->OnSessionUpdate(state, effects);
}

}  // namespace brandwick
