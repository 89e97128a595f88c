// The reply handler: interprets the one event that ends every request for the step whose
// request was outstanding. Every position is checked against the message's length; a byte
// the message does not have matches nothing.
#include <optional>

#include "exchange/exchange_rules.h"
#include "exchange/instrument_session.h"
#include "link/protocol.h"

namespace brandwick {

namespace {

std::optional<uint8_t> At(std::span<const uint8_t> d, size_t i) {
    if (i < d.size())
        return d[i];
    return std::nullopt;
}

// A blank, then the bytes from position `from` up to a zero byte or the message's end.
VersionLabel VersionFrom(std::span<const uint8_t> d, size_t from) {
    VersionLabel label{VersionShown::Text, " "};
    for (size_t i = from; i < d.size(); ++i) {
        if (d[i] == 0 || static_cast<int>(label.text.size()) >= kMaxVersionChars)
            break;
        label.text.push_back(static_cast<char>(d[i]));
    }
    return label;
}

}  // namespace

void InstrumentSession::OnReply(std::span<const uint8_t> message) {
    // A reply that arrives after the poll was stopped is ignored; one that arrives while no
    // request is on the wire answers none of ours (a repeated or late frame).
    if (state_.poll == PollMode::Off || wire_ != Wire::Awaiting) {
        Ignore(IgnoredWhy::NoRequest);
        return;
    }
    wire_ = Wire::Idle;
    if (withdrawn_) {
        withdrawn_ = false;
        Ignore(IgnoredWhy::Withdrawn);
        SendNextRequest();
        return;
    }
    watchdogArmed_ = false;
    watchdogTicks_ = kWatchdogReload;
    state_.silencesInRow = 0;
    pollSilences_ = 0;
    HandleReply(message);
    SendNextRequest();
}

void InstrumentSession::OnReplyOverdue() {
    // A shorter wait of our own, not the line's time-out: it does not count toward the limit.
    overdue_ = true;
    OnSilence();
    overdue_ = false;
}

void InstrumentSession::OnSilence() {
    if (state_.poll == PollMode::Off || wire_ != Wire::Awaiting)
        return;
    wire_ = Wire::Idle;
    if (withdrawn_) {
        withdrawn_ = false;
        SendNextRequest();
        return;
    }
    ++state_.silencesInRow;
    const bool counted = !overdue_ && TakesSilenceLimit();
    if (counted)
        ++pollSilences_;
    HandleNoReply();
    if (counted && silenceLimit_ != 0 && pollSilences_ >= silenceLimit_) {
        state_.instrumentSilent = true;
        StopPoll();
        return;
    }
    SendNextRequest();
}

bool InstrumentSession::TakesSilenceLimit() const {
    using S = ExchangeStep;
    return step_ == S::StepIdentify || step_ == S::StepEnterBootloader ||
           step_ == S::StepReadBootloader || step_ == S::StepWatch ||
           step_ == S::StepWatchBootloader;
}

void InstrumentSession::RefuseApplicationStart() {
    // Back to the bootloader's own poll; whoever asked decides what follows.
    state_.applicationStartRefused = true;
    state_.section = SectionShown::Bootloader;
    SetStep(ExchangeStep::StepWatchBootloader);
    lastReply_ = ReplyKind::ReplyStayInBootloader;
}

void InstrumentSession::HandleReply(std::span<const uint8_t> d) {
    using S = ExchangeStep;
    using R = ReplyKind;
    namespace p = protocol;
    const size_t k = static_cast<size_t>(addressLength_);
    const std::optional<uint8_t> code = At(d, k);
    const bool fromBootloader = code == p::kBootloader;
    const bool fromApplication = code == p::kPoll;

    switch (step_) {
        case S::StepIdentify:
            if (fromBootloader) {
                lastReply_ = R::ReplyBootloaderAnswered;
                state_.bootloader = VersionFrom(d, k + 3);
            } else if (fromApplication) {
                lastReply_ = R::ReplyApplicationAnswered;
                state_.application = VersionFrom(d, k + 1);
            } else {
                state_.bootloader = {VersionShown::NoLink, {}};
                state_.application = {VersionShown::NoLink, {}};
            }
            break;

        case S::StepEnterBootloader:
            if (fromApplication) {
                lastReply_ = R::ReplyNoBootloader;
                state_.bootloader = {VersionShown::Missing, {}};
            } else {
                lastReply_ = R::ReplyInBootloader;  // any other answer is the bootloader's
            }
            break;

        case S::StepReadBootloader:
            if (fromBootloader) {
                lastReply_ = R::ReplyInBootloader;
                state_.bootloader = VersionFrom(d, k + 3);
            }
            break;

        case S::StepWatch:
            if (fromBootloader) {
                lastReply_ = R::ReplyInBootloader;
                state_.switchOffer = SwitchOffer::ToApplication;
                if (pendingStep_ == S::StepStart) {
                    state_.section = SectionShown::Bootloader;
                    OfferWrites();
                }
            } else if (fromApplication) {
                lastReply_ = R::ReplyInApplication;
                state_.runningApplication = VersionFrom(d, k + 1);
                state_.switchOffer = SwitchOffer::ToBootloader;
                ClearOffers();
                if (pendingStep_ == S::StepStart)
                    state_.section = SectionShown::Application;
            }
            break;

        case S::StepWatchBootloader:
            if (fromBootloader) {
                lastReply_ = R::ReplyStayInBootloader;
                state_.section = SectionShown::Bootloader;
                OfferWrites();
            } else if (fromApplication) {
                // The instrument rebooted into its application: nothing may be written to it
                // until its bootloader answers again.
                lastReply_ = R::ReplyInApplication;
                state_.runningApplication = VersionFrom(d, k + 1);
                state_.section = SectionShown::Application;
                ClearOffers();
            }
            break;

        case S::StepGoToBootloader:
        case S::StepGoToApplication:
            EndOneOff();
            break;

        case S::StepStartApplication:
            if (fromBootloader && At(d, k + 1) == p::kStartApplication &&
                At(d, k + 2) == p::kStatusOk) {
                SetStep(S::StepAwaitApplication);
            } else {
                RefuseApplicationStart();
            }
            break;

        case S::StepAwaitApplication:
            // Anything but the application (its bootloader still answering) is asked again.
            if (fromApplication) {
                state_.application = VersionFrom(d, k + 1);
                state_.runningApplication = state_.application;
                state_.section = SectionShown::Application;
                state_.switchOffer = SwitchOffer::ToBootloader;
                lastReply_ = R::ReplyInApplication;
                SetStep(S::StepWatch);
            }
            break;

        case S::StepWriteProgram:
            if (syncOnWire_) {
                syncOnWire_ = false;
                if (fromBootloader && At(d, k + 1) == p::kBootloaderPoll) {
                    // Everything the instrument owed before the poll has come: resend.
                    writeSyncDue_ = false;
                    lateAcks_ = 0;
                } else if (fromBootloader && At(d, k + 1) == p::kWriteChunk &&
                           ++lateAcks_ <= kMaxLateAcks) {
                    Ignore(IgnoredWhy::LateWriteAck);  // its poll's reply is still to come
                } else {
                    ChunkFailed(true);
                }
                break;
            }
            // Accepted only on the bootloader's write reply with status 0; anything else (a
            // refusal, an application that rebooted, an empty frame) is a failed chunk.
            if (fromBootloader && At(d, k + 1) == p::kWriteChunk && At(d, k + 2) == p::kStatusOk)
                ChunkAccepted();
            else
                ChunkFailed(true);
            break;

        case S::StepQuery4: {
            const size_t first = k + 3;
            if (fromBootloader && At(d, k + 1) == p::kReadSignature &&
                At(d, k + 2) == p::kStatusOk && d.size() >= first + 3)
                state_.signature.assign(d.begin() + first, d.begin() + first + 3);
            pendingStep_ = S::StepStart;
            break;
        }
        case S::StepQueryT:
            pendingStep_ = S::StepStart;
            break;

        case S::StepQueryPageSize: {
            state_.pageSize = 0;
            const std::optional<uint8_t> size = At(d, k + 3);
            if (fromBootloader && At(d, k + 1) == p::kReadPageSize &&
                At(d, k + 2) == p::kStatusOk && size)
                state_.pageSize = *size;
            pendingStep_ = S::StepStart;
            break;
        }

        case S::StepStart:
            break;
    }
}

void InstrumentSession::HandleNoReply() {
    using S = ExchangeStep;
    switch (step_) {
        case S::StepIdentify:
            state_.switchOffer = SwitchOffer::None;
            state_.section = SectionShown::NoLink;
            state_.bootloader = {VersionShown::NoLink, {}};
            state_.application = {VersionShown::NoLink, {}};
            lastReply_ = ReplyKind::ReplyNone;
            break;

        case S::StepEnterBootloader:
        case S::StepReadBootloader:
            state_.bootloader = {VersionShown::NoLink, {}};
            break;

        case S::StepWatch:
            state_.section = SectionShown::NoLink;
            state_.switchOffer = SwitchOffer::None;
            ClearOffers();
            break;

        case S::StepWatchBootloader:
            state_.section = SectionShown::NoLink;
            ClearOffers();
            break;

        case S::StepGoToBootloader:
        case S::StepGoToApplication:
            EndOneOff();
            break;

        case S::StepStartApplication:
            RefuseApplicationStart();
            break;

        case S::StepWriteProgram:
            syncOnWire_ = false;
            ChunkFailed(false);
            break;

        default:
            break;
    }
}

}  // namespace brandwick
