// The reply handler: interprets the one event that ends every request for the step whose
// request was outstanding. Every position is checked against the message's length; a byte
// the message does not have matches nothing.
#include <algorithm>
#include <initializer_list>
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

// Which program a reply comes from: the code after the address.
struct Answerer {
    bool bootloader = false;
    bool application = false;
};
Answerer AnswererOf(std::span<const uint8_t> d, size_t addressLength) {
    const std::optional<uint8_t> code = At(d, addressLength);
    return {code == protocol::kBootloader, code == protocol::kPoll};
}

}  // namespace

bool InstrumentSession::AnswersRequestOnWire(std::span<const uint8_t> d) const {
    namespace p = protocol;
    const size_t k = onWireAddressLength_;
    if (onWire_.size() <= k)
        return false;
    const std::optional<uint8_t> code = At(d, k);
    const std::optional<uint8_t> sub = At(d, k + 1);
    const std::optional<uint8_t> asked = At(onWire_, k + 1);
    // The bootloader's replies to its commands carry the command byte; its poll reply carries
    // none of them, so a repeated acknowledgement can never pass for it.
    const auto commandReply = [&](std::initializer_list<uint8_t> commands) {
        return sub && std::find(commands.begin(), commands.end(), *sub) != commands.end();
    };
    switch (onWire_[k]) {
        case p::kPoll:
            return code == p::kPoll ||
                   (code == p::kBootloader &&
                    !commandReply({p::kWriteChunk, p::kReadSignature, p::kReadPageSize,
                                   p::kStartApplication, p::kEnterBootloader}));
        case p::kEnterBootloader:
            // The bootloader's answer, the application's poll reply (it has no bootloader), or
            // the application's refusal.
            return code == p::kPoll || code == p::kEnterBootloader ||
                   (code == p::kBootloader &&
                    !commandReply({p::kWriteChunk, p::kReadSignature, p::kReadPageSize,
                                   p::kStartApplication}));
        case p::kBootloader:
        case p::kServiceQuery:
            return code == onWire_[k] && sub == asked;
        default:
            return false;
    }
}

void InstrumentSession::OnReply(std::span<const uint8_t> message) {
    // A reply that arrives after the poll was stopped is ignored; one that arrives while no
    // request is on the wire answers none of ours (a repeated or late frame).
    if (state_.poll == PollMode::Off) {
        Ignore(IgnoredWhy::NoRequest);
        return;
    }
    if (wire_ != Wire::Awaiting) {
        Stray(IgnoredWhy::NoRequest);
        return;
    }
    // Only the reply to the request on the wire ends it: another instrument's frame, the
    // request heard back, or a frame of another kind (a repeat, a late reply) is dropped and
    // the wait goes on.
    const size_t k = onWireAddressLength_;
    if (message.size() < k || !std::equal(message.begin(), message.begin() + k, onWire_.begin())) {
        Stray(IgnoredWhy::OtherAddress);
        return;
    }
    if (std::equal(message.begin(), message.end(), onWire_.begin(), onWire_.end())) {
        Stray(IgnoredWhy::Echo);
        return;
    }
    if (!AnswersRequestOnWire(message)) {
        const bool lateAck = syncOnWire_ && step_ == ExchangeStep::StepWriteProgram &&
                             At(message, k) == protocol::kBootloader &&
                             At(message, k + 1) == protocol::kWriteChunk;
        Stray(lateAck ? IgnoredWhy::LateWriteAck : IgnoredWhy::NotTheReply);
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

// The reply to the request on the wire, by the family of its step.
void InstrumentSession::HandleReply(std::span<const uint8_t> d) {
    using S = ExchangeStep;
    switch (step_) {
        case S::StepIdentify:
        case S::StepEnterBootloader:
        case S::StepReadBootloader:
            IdentifyReply(d);
            break;
        case S::StepWatch:
        case S::StepWatchBootloader:
            WatchReply(d);
            break;
        case S::StepGoToBootloader:
        case S::StepGoToApplication:
        case S::StepStartApplication:
        case S::StepAwaitApplication:
            SwitchReply(d);
            break;
        case S::StepWriteProgram:
            WriteReply(d);
            break;
        case S::StepQuery4:
        case S::StepQueryT:
        case S::StepQueryPageSize:
            BootloaderQueryReply(d);
            break;
        case S::StepStart:
            break;
    }
}

// The start sequence: which program runs, the entry into the bootloader, its version.
void InstrumentSession::IdentifyReply(std::span<const uint8_t> d) {
    using S = ExchangeStep;
    using R = ReplyKind;
    const size_t k = static_cast<size_t>(addressLength_);
    const auto [fromBootloader, fromApplication] = AnswererOf(d, k);
    if (step_ == S::StepIdentify) {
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
    } else if (step_ == S::StepEnterBootloader) {
        if (fromBootloader) {
            applicationEntryAnswers_ = 0;
            lastReply_ = R::ReplyInBootloader;
        } else if (fromApplication) {
            // Its poll reply, repeated on the line, looks the same: only the application
            // answering again says the bootloader is missing.
            if (++applicationEntryAnswers_ >= kNoBootloaderAnswers) {
                lastReply_ = R::ReplyNoBootloader;
                state_.bootloader = {VersionShown::Missing, {}};
            }
        } else {
            // The application refused and runs on: asked again.
            applicationEntryAnswers_ = 0;
        }
    } else if (fromBootloader) {  // StepReadBootloader
        lastReply_ = R::ReplyInBootloader;
        state_.bootloader = VersionFrom(d, k + 3);
    } else {
        lastReply_ = R::ReplyNone;  // the bootloader's own version is asked again
    }
}

// The steady poll, of either program.
void InstrumentSession::WatchReply(std::span<const uint8_t> d) {
    using S = ExchangeStep;
    using R = ReplyKind;
    const size_t k = static_cast<size_t>(addressLength_);
    const auto [fromBootloader, fromApplication] = AnswererOf(d, k);
    if (step_ == S::StepWatch) {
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
    } else if (fromBootloader) {  // StepWatchBootloader
        lastReply_ = R::ReplyStayInBootloader;
        state_.section = SectionShown::Bootloader;
        OfferWrites();
    } else if (fromApplication) {
        // The instrument rebooted into its application: nothing may be written to it until its
        // bootloader answers again.
        lastReply_ = R::ReplyInApplication;
        state_.runningApplication = VersionFrom(d, k + 1);
        state_.section = SectionShown::Application;
        ClearOffers();
    }
}

// The section switch and the start of the application from the bootloader.
void InstrumentSession::SwitchReply(std::span<const uint8_t> d) {
    using S = ExchangeStep;
    namespace p = protocol;
    const size_t k = static_cast<size_t>(addressLength_);
    const std::optional<uint8_t> code = At(d, k);
    switch (step_) {
        case S::StepStartApplication:
            if (code == p::kBootloader && At(d, k + 1) == p::kStartApplication &&
                At(d, k + 2) == p::kStatusOk) {
                SetStep(S::StepAwaitApplication);
            } else {
                RefuseApplicationStart();
            }
            break;
        case S::StepAwaitApplication:
            // Anything but the application (its bootloader still answering) is asked again.
            if (code == p::kPoll) {
                state_.application = VersionFrom(d, k + 1);
                state_.runningApplication = state_.application;
                state_.section = SectionShown::Application;
                state_.switchOffer = SwitchOffer::ToBootloader;
                lastReply_ = ReplyKind::ReplyInApplication;
                SetStep(S::StepWatch);
            }
            break;
        default:  // StepGoToBootloader, StepGoToApplication
            EndOneOff();
            break;
    }
}

// A chunk's acknowledgement, or the poll that makes sure of the line before the next chunk.
void InstrumentSession::WriteReply(std::span<const uint8_t> d) {
    const size_t k = static_cast<size_t>(addressLength_);
    if (syncOnWire_) {
        syncOnWire_ = false;
        if (At(d, k) == protocol::kBootloader) {
            // Everything the instrument owed before the poll has come: the next chunk (or the
            // resent one) is the only one its next acknowledgement can be for.
            writeSyncDue_ = false;
            confirmDue_ = false;
        } else {
            WriteMissed(false);  // the application runs: the bootloader is asked again
        }
        return;
    }
    // The bootloader's write reply: status 0 accepts the chunk, any other refuses it.
    if (At(d, k + 2) == protocol::kStatusOk)
        ChunkAccepted();
    else
        ChunkFailed(true);
}

// The bootloader's queries after the write was offered: signature, service, page size.
void InstrumentSession::BootloaderQueryReply(std::span<const uint8_t> d) {
    using S = ExchangeStep;
    namespace p = protocol;
    const size_t k = static_cast<size_t>(addressLength_);
    const bool fromBootloader = At(d, k) == p::kBootloader;
    if (step_ == S::StepQuery4) {
        const size_t first = k + 3;
        if (fromBootloader && At(d, k + 1) == p::kReadSignature && At(d, k + 2) == p::kStatusOk &&
            d.size() >= first + 3)
            state_.signature.assign(d.begin() + first, d.begin() + first + 3);
    } else if (step_ == S::StepQueryPageSize) {
        state_.pageSize = 0;
        const std::optional<uint8_t> size = At(d, k + 3);
        if (fromBootloader && At(d, k + 1) == p::kReadPageSize && At(d, k + 2) == p::kStatusOk &&
            size)
            state_.pageSize = *size;
    }
    pendingStep_ = S::StepStart;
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
            if (syncOnWire_) {
                syncOnWire_ = false;
                WriteMissed(false);  // the poll is sent again
            } else {
                ChunkFailed(false);
            }
            break;

        default:
            break;
    }
}

}  // namespace brandwick
