/*
 * Each event, be it a tick, an expired timer, a message or a silence, first runs on the session
 * and then goes through Pump. Pump takes the effects the session queued: a pause becomes a timer,
 * a send goes to the line and arms its reply waits, and the rest reaches the client with the new
 * state. A task id of 0 means that timer is not running.
 */
#include "exchange/session_host.h"

#include <utility>

namespace brandwick {

SessionHost::SessionHost(InstrumentSession& session, Scheduler& scheduler, MessageLine& line,
                         SessionClient& client)
    : session_(session),
      scheduler_(scheduler),
      line_(line),
      client_(client),
      shown_(session.State()) {
    tick_ = scheduler_.Every(kTickMs, [this] { Run([](InstrumentSession& s) { s.OnTick(); }); });
}

// The scheduled tasks capture this, so none may outlive the host; cancelling an id of 0 does
// nothing.
SessionHost::~SessionHost() {
    scheduler_.Cancel(tick_);
    scheduler_.Cancel(pendingSend_);
    CancelWaits();
}

void SessionHost::CancelWaits() {
    scheduler_.Cancel(overdue_);
    overdue_ = 0;
    scheduler_.Cancel(deadline_);
    deadline_ = 0;
}

void SessionHost::OnMessage(std::span<const uint8_t> message) {
    session_.OnReply(message);
    // A frame the session dropped leaves its request waiting, with its time-outs running.
    if (!session_.AwaitingReply())
        CancelWaits();
    // Pump comes after CancelWaits because it may send a new request, whose fresh waits must
    // survive.
    Pump();
}

void SessionHost::OnSilence() {
    CancelWaits();
    session_.OnSilence();
    Pump();
}

bool SessionHost::MaySend() const {
    const SessionState& s = session_.State();
    return s.poll != PollMode::Off && s.portOpen;
}

void SessionHost::PauseThenLay(int ms) {
    // One request is outstanding at a time: a newer pause replaces one still running.
    scheduler_.Cancel(pendingSend_);
    pendingSend_ = scheduler_.After(ms, [this] {
        // Cleared before the verb runs, since its Pump may store a new pause here.
        pendingSend_ = 0;
        Run([](InstrumentSession& s) { s.OnPauseEnd(); });
    });
}

void SessionHost::Pump() {
    std::vector<Effect> effects = session_.TakeEffects();
    std::vector<Effect> forwarded;
    forwarded.reserve(effects.size());
    for (Effect& e : effects) {
        if (const auto* pause = std::get_if<effect::Pause>(&e)) {
            PauseThenLay(pause->ms);
        } else if (const auto* send = std::get_if<effect::Send>(&e)) {
            // A request ended by its overdue wait leaves its deadline running, which would
            // otherwise cut the new request short.
            CancelWaits();
            line_.Send(send->message);
            line_.LetReceiverRun();
            if (const int timeout = line_.ReplyTimeoutMs(); timeout > 0) {
                deadline_ = scheduler_.After(timeout, [this] {
                    deadline_ = 0;
                    line_.ReplyTimedOut();
                    if (onReplyTimeout)
                        onReplyTimeout();
                    OnSilence();
                });
            }
            // With a time-out of 500 and a replyWaitMs of 200, this one fires first.
            if (send->replyWaitMs > 0) {
                overdue_ = scheduler_.After(send->replyWaitMs, [this] {
                    overdue_ = 0;
                    Run([](InstrumentSession& s) { s.OnReplyOverdue(); });
                });
            }
        } else if (const auto* ignored = std::get_if<effect::Ignored>(&e)) {
            if (onIgnored)
                onIgnored(ignored->why);
        } else {
            forwarded.push_back(std::move(e));
        }
    }
    // Stopping the poll or closing the port during a pause drops the request.
    if (pendingSend_ != 0 && !MaySend()) {
        scheduler_.Cancel(pendingSend_);
        pendingSend_ = 0;
    }
    if (forwarded.empty() && session_.State() == shown_)
        return;
    // Stored before the call, because the client may run verbs that re-enter Pump and compare
    // against it.
    shown_ = session_.State();
    client_.OnSessionUpdate(shown_, forwarded);
}

}  // namespace brandwick
