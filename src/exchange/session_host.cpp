#include "exchange/session_host.h"

#include <algorithm>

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

SessionHost::~SessionHost() {
    scheduler_.Cancel(tick_);
    scheduler_.Cancel(pendingSend_);
}

void SessionHost::OnLineEvent(std::span<const uint8_t> message, bool found) {
    if (found) {
        session_.OnReply(message);
    } else {
        session_.OnSilence();
    }
    Pump();
}

void SessionHost::OnPacket(const Packet& value, int colByte, bool found) {
    const size_t length = static_cast<size_t>(std::clamp(colByte - 1, 0, int{kPacketBytes}));
    OnLineEvent(std::span<const uint8_t>(value.data(), length), found);
}

bool SessionHost::MaySend() const {
    const SessionState& s = session_.State();
    return s.poll != PollMode::Off && s.portOpen;
}

void SessionHost::SendAfterPause(effect::Send send) {
    // One request is outstanding at a time: a newer one replaces a request still waiting.
    scheduler_.Cancel(pendingSend_);
    pendingSend_ = scheduler_.After(send.pauseMs, [this, message = std::move(send.message)] {
        pendingSend_ = 0;
        // The poll may have been stopped, or the port closed, during the pause.
        if (!MaySend())
            return;
        line_.Send(message);
        line_.LetReceiverRun();
    });
}

void SessionHost::Pump() {
    std::vector<Effect> effects = session_.TakeEffects();
    std::vector<Effect> forwarded;
    forwarded.reserve(effects.size());
    for (Effect& e : effects) {
        if (auto* send = std::get_if<effect::Send>(&e)) {
            SendAfterPause(std::move(*send));
        } else {
            forwarded.push_back(std::move(e));
        }
    }
    if (pendingSend_ != 0 && !MaySend()) {
        scheduler_.Cancel(pendingSend_);
        pendingSend_ = 0;
    }
    if (forwarded.empty() && session_.State() == shown_)
        return;
    shown_ = session_.State();
    client_.OnSessionUpdate(shown_, forwarded);
}

}  // namespace brandwick
