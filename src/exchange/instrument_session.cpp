// The session's operator and port verbs, the request builder and the write job's ends. The
// reply handler is in session_replies.cpp.
#include "exchange/instrument_session.h"

#include <algorithm>
#include <string>
#include <utility>

#include "exchange/exchange_rules.h"
#include "link/protocol.h"

namespace brandwick {

// Next step when nothing is pending: the start sequence, then a steady poll.
InstrumentSession::ExchangeStep InstrumentSession::NextStep(ExchangeStep step, ReplyKind last) {
    using S = ExchangeStep;
    using R = ReplyKind;
    switch (step) {
        case S::StepStart:
            return S::StepIdentify;
        case S::StepIdentify:
            if (last == R::ReplyBootloaderAnswered)
                return S::StepQuery4;
            if (last == R::ReplyApplicationAnswered)
                return S::StepEnterBootloader;
            return step;
        case S::StepEnterBootloader:
            return last == R::ReplyInBootloader ? S::StepReadBootloader : step;
        case S::StepReadBootloader:
            return last == R::ReplyInBootloader ? S::StepQuery4 : step;
        case S::StepQuery4:
            return S::StepQueryPageSize;
        case S::StepQueryPageSize:
            return S::StepQueryT;
        case S::StepQueryT:
            if (last == R::ReplyBootloaderAnswered)
                return S::StepWatchBootloader;
            if (last == R::ReplyInBootloader || last == R::ReplyInApplication)
                return S::StepWatch;
            return step;
        default:
            return step;
    }
}

SessionPhase InstrumentSession::PhaseOf(ExchangeStep step) {
    using S = ExchangeStep;
    switch (step) {
        case S::StepStart:
            return SessionPhase::Stopped;
        case S::StepIdentify:
            return SessionPhase::Identifying;
        case S::StepEnterBootloader:
            return SessionPhase::EnteringBootloader;
        case S::StepReadBootloader:
        case S::StepQuery4:
        case S::StepQueryPageSize:
        case S::StepQueryT:
            return SessionPhase::ReadingBootloader;
        case S::StepWatch:
            return SessionPhase::Watching;
        case S::StepWatchBootloader:
            return SessionPhase::WatchingBootloader;
        case S::StepGoToBootloader:
        case S::StepGoToApplication:
            return SessionPhase::Switching;
        case S::StepStartApplication:
        case S::StepAwaitApplication:
            return SessionPhase::StartingApplication;
        case S::StepWriteProgram:
            return SessionPhase::Writing;
    }
    return SessionPhase::Stopped;
}

void InstrumentSession::SetStep(ExchangeStep step) {
    step_ = step;
    state_.phase = PhaseOf(step);
}

static_assert(InstrumentSession::kMaxNetworkAddress == protocol::kMaxNetworkAddress);
static_assert(InstrumentSession::kMaxSerialNumber == protocol::kMaxSerialNumber);

InstrumentSession::InstrumentSession(ImageView programImage, ImageView dataImage)
    : programImage_(programImage), dataImage_(dataImage) {}

std::vector<Effect> InstrumentSession::TakeEffects() {
    std::vector<Effect> out;
    out.swap(effects_);
    return out;
}

void InstrumentSession::Beeps(int n) {
    for (int i = 0; i < n; ++i)
        Emit<effect::Beep>();
}

void InstrumentSession::ShowError(ErrorKind kind, std::string detail) {
    Emit<effect::ShowError>(effect::ShowError{kind, std::move(detail)});
}

void InstrumentSession::ResetExchange() {
    state_.poll = PollMode::Off;
    addressLength_ = 1;
    lastReply_ = ReplyKind::ReplyNone;
    SetStep(ExchangeStep::StepStart);
    savedStep_ = ExchangeStep::StepStart;
    pendingStep_ = ExchangeStep::StepStart;
    state_.pageSize = 0;
    state_.bootloader = {};
    state_.application = {};
    state_.runningApplication = {};
    state_.signature.clear();
    state_.silencesInRow = 0;
    pollSilences_ = 0;
    state_.instrumentSilent = false;
    state_.applicationStartRefused = false;
    // Whatever is on the wire now answers nothing any more.
    wire_ = Wire::Idle;
    withdrawn_ = false;
    writeSyncDue_ = false;
    syncOnWire_ = false;
    confirmDue_ = false;
    lineUnsettled_ = false;
    applicationEntryAnswers_ = 0;
}

void InstrumentSession::Ignore(IgnoredWhy why) {
    Emit<effect::Ignored>(effect::Ignored{why});
}

void InstrumentSession::Stray(IgnoredWhy why) {
    lineUnsettled_ = true;
    // A write under way confirms its chunks from here on: an acknowledgement that could be
    // this stray's kin must never be credited to a chunk that was lost.
    if (state_.write.active && confirmation_ != ChunkConfirmation::Never)
        state_.write.confirming = true;
    Ignore(why);
}

void InstrumentSession::SetWriteRetries(uint32_t misses) {
    writeRetries_ = std::min(misses, kMaxWriteRetries);
}

void InstrumentSession::ClearOffers() {
    state_.writeProgramOffered = false;
    state_.writeDataOffered = false;
}

void InstrumentSession::OfferWrites() {
    // Behind a running write's progress window nothing is offered.
    if (state_.write.active)
        return;
    if (programImage_.Loaded())
        state_.writeProgramOffered = true;
    if (dataImage_.Loaded())
        state_.writeDataOffered = true;
}

// ---- operator -------------------------------------------------------------------------------

void InstrumentSession::StopPoll() {
    if (state_.write.active) {
        EndOneOff();
        EndWrite();
    }
    state_.poll = PollMode::Off;
    state_.switchOffer = SwitchOffer::None;
    state_.section = SectionShown::Blank;
    wire_ = Wire::Idle;
    ClearOffers();
}

void InstrumentSession::StartPoll(PollMode mode) {
    ResetWorkPage();
    if (mode == PollMode::ByAddress) {
        addressLength_ = 1;
        state_.section = SectionShown::Asking;
    } else {
        addressLength_ = 4;
    }
    state_.poll = mode;
    SendNextRequest();
}

void InstrumentSession::StartOrStopPollByAddress() {
    Beeps(1);
    if (state_.poll != PollMode::Off) {
        StopPoll();
        return;
    }
    if (state_.startingPoll) {
        // A second press while the port reopens gives the start up.
        state_.startingPoll = false;
        return;
    }
    // The poll begins once the host reports the port open again.
    state_.startingPoll = true;
    state_.portOpen = false;
    reopenAsked_ = true;
    ClearOffers();
    Emit<effect::ReopenPort>();
}

void InstrumentSession::StartOrStopPollBySerial() {
    Beeps(1);
    if (state_.poll != PollMode::Off) {
        StopPoll();
        return;
    }
    if (state_.startingPoll)
        return;
    // The port is not reopened; a closed port just sends nothing.
    StartPoll(PollMode::BySerial);
}

void InstrumentSession::PollInstrument(PollMode mode, uint32_t number) {
    if (state_.poll != PollMode::Off || state_.startingPoll)
        return;
    if (mode == PollMode::ByAddress) {
        if (number >= 1 && number <= kMaxNetworkAddress)
            state_.networkAddress = static_cast<uint8_t>(number);
        StartOrStopPollByAddress();
    } else if (mode == PollMode::BySerial) {
        if (number >= 1 && number <= kMaxSerialNumber)
            state_.serialNumber = number;
        StartOrStopPollBySerial();
    }
}

void InstrumentSession::SwitchSection() {
    if (step_ != ExchangeStep::StepWatch || state_.write.active)
        return;
    if (lastReply_ == ReplyKind::ReplyInBootloader) {
        pendingStep_ = ExchangeStep::StepGoToApplication;
    } else if (lastReply_ == ReplyKind::ReplyInApplication) {
        pendingStep_ = ExchangeStep::StepGoToBootloader;
    } else {
        return;
    }
    Beeps(1);
    state_.section = SectionShown::Asking;
    ClearOffers();
}

void InstrumentSession::StartApplicationFromBootloader() {
    const bool fromItsPoll =
        step_ == ExchangeStep::StepWatchBootloader && pendingStep_ == ExchangeStep::StepStart;
    const bool again = step_ == ExchangeStep::StepAwaitApplication;
    if (state_.write.active || !(fromItsPoll || again))
        return;
    state_.applicationStartRefused = false;
    // Laid when the pause ends, as any request; the steady poll is not come back to.
    pendingStep_ = ExchangeStep::StepStartApplication;
    savedStep_ = ExchangeStep::StepStart;
    state_.section = SectionShown::Asking;
    ClearOffers();
    if (wire_ == Wire::Idle)
        SendNextRequest();
}

void InstrumentSession::StartProgramWrite() {
    // An image without rows has nothing to write, and its last row would mean nothing.
    if (!state_.writeProgramOffered || state_.write.active || programImage_.RowCount() == 0)
        return;
    Beeps(1);
    pendingStep_ = ExchangeStep::StepWriteProgram;
    savedStep_ = ExchangeStep::StepStart;
    retriesLeft_ = writeRetries_ + 1;
    watchdogArmed_ = false;
    watchdogTicks_ = kWatchdogReload;
    resendDue_ = false;
    writeSyncDue_ = false;
    syncOnWire_ = false;
    confirmDue_ = false;
    state_.write = WriteProgress{};
    state_.write.active = true;
    state_.write.confirming = confirmation_ == ChunkConfirmation::Always ||
                              (confirmation_ == ChunkConfirmation::AfterStray && lineUnsettled_);
    state_.write.lastRow = programImage_.LastRow();
    ClearOffers();
    Emit<effect::OpenProgress>();
}

void InstrumentSession::RefuseProgramWrite(std::string reason) {
    if (!state_.writeProgramOffered || state_.write.active)
        return;
    Beeps(1);
    state_.writeProgramOffered = false;
    ShowError(ErrorKind::FileRefused, std::move(reason));
}

void InstrumentSession::StartDataWrite() {
    Beeps(2);
    ShowError(ErrorKind::NotImplemented);
}

void InstrumentSession::CancelWrite() {
    if (!state_.write.active)
        return;
    // A write request still on the wire is withdrawn: its acknowledgement moves nothing, and
    // the restored step's request follows its reply or silence. In the pause, the restored
    // step's request is laid instead of a chunk.
    if (wire_ == Wire::Awaiting && step_ == ExchangeStep::StepWriteProgram)
        withdrawn_ = true;
    writeSyncDue_ = false;
    confirmDue_ = false;
    EndOneOff();
    EndWrite();
}

void InstrumentSession::OnImagesChanged() {
    if (!programImage_.Loaded())
        state_.writeProgramOffered = false;
    if (!dataImage_.Loaded())
        state_.writeDataOffered = false;
}

std::string InstrumentSession::ApplyNetworkAddressText(std::string_view text) {
    const uint32_t v = LeadingNumberAbs(text);
    if (v >= 1 && v <= kMaxNetworkAddress && v != state_.networkAddress) {
        state_.networkAddress = static_cast<uint8_t>(v);
        if (state_.poll == PollMode::ByAddress)
            RestartIdentification();
    }
    return std::to_string(state_.networkAddress);
}

std::string InstrumentSession::ApplySerialNumberText(std::string_view text) {
    const uint32_t v = LeadingNumberAbs(text);
    if (v >= 1 && v <= kMaxSerialNumber && v != state_.serialNumber) {
        state_.serialNumber = v;
        if (state_.poll == PollMode::BySerial)
            RestartIdentification();
    }
    return std::to_string(state_.serialNumber);
}

void InstrumentSession::RestartIdentification() {
    // Another address is another instrument: nothing known of the last one holds for it, and
    // nothing is written to it before its own bootloader has answered.
    if (state_.write.active) {
        EndOneOff();
        EndWrite();
    }
    const PollMode mode = state_.poll;
    const int addressLength = addressLength_;
    const Wire wire = wire_;
    ResetExchange();
    state_.poll = mode;
    addressLength_ = addressLength;
    state_.section = SectionShown::Asking;
    state_.switchOffer = SwitchOffer::None;
    ClearOffers();
    wire_ = wire;
    if (wire_ == Wire::Awaiting)
        withdrawn_ = true;  // the answer of the last instrument
}

// ---- port -----------------------------------------------------------------------------------

void InstrumentSession::OnPortOpened() {
    state_.portOpen = true;
    reopenAsked_ = false;
    if (state_.startingPoll) {
        state_.startingPoll = false;
        StartPoll(PollMode::ByAddress);
    }
}

void InstrumentSession::EndWriteOnPortLoss() {
    if (!state_.write.active)
        return;
    EndOneOff();
    EndWrite();
    Beeps(1);
    ShowError(ErrorKind::LinkLost);
}

void InstrumentSession::OnPortFailed() {
    state_.portOpen = false;
    state_.startingPoll = false;
    reopenAsked_ = false;
    wire_ = Wire::Idle;
    EndWriteOnPortLoss();
    state_.poll = PollMode::Off;
    state_.switchOffer = SwitchOffer::None;
    state_.section = SectionShown::Blank;
    state_.bootloader = {};
    state_.application = {};
    ClearOffers();
}

void InstrumentSession::OnPortClosed() {
    state_.portOpen = false;
    // A poll start waits only for the reopen it asked for.
    if (reopenAsked_)
        reopenAsked_ = false;
    else
        state_.startingPoll = false;
    wire_ = Wire::Idle;
    EndWriteOnPortLoss();
    state_.poll = PollMode::Off;
    state_.switchOffer = SwitchOffer::None;
    ClearOffers();
}

void InstrumentSession::OnDeviceChangeDuringWrite() {
    if (state_.poll == PollMode::Off || !state_.write.active)
        return;
    watchdogTicks_ = kWatchdogReload;
    watchdogArmed_ = true;
}

void InstrumentSession::ResetWorkPage() {
    state_.startingPoll = false;
    if (state_.write.active) {
        EndOneOff();
        EndWrite();
    }
    ResetExchange();
    state_.section = SectionShown::Blank;
    state_.switchOffer = SwitchOffer::None;
    ClearOffers();
}

// ---- timer ----------------------------------------------------------------------------------

void InstrumentSession::OnTick() {
    if (!state_.write.active || !watchdogArmed_)
        return;
    if (watchdogTicks_ != 0) {
        --watchdogTicks_;
        return;
    }
    // No good reply since the device change: give the write up, stop the poll as its button
    // does (a beep), close the port and tell the operator while the progress window is still
    // up; the window's close follows, then the host handles the change as outside a write.
    EndOneOff();
    Beeps(1);
    state_.portOpen = false;
    Emit<effect::ClosePort>();
    Beeps(1);
    ShowError(ErrorKind::LinkLost);
    EndWrite();
    StopPoll();
    Emit<effect::RefreshPorts>();
}

// ---- request builder ------------------------------------------------------------------------

bool InstrumentSession::TakesPendingWrite() const {
    // A write goes only to an instrument that reported its bootloader.
    return (step_ == ExchangeStep::StepWatch && lastReply_ == ReplyKind::ReplyInBootloader) ||
           (step_ == ExchangeStep::StepWatchBootloader &&
            lastReply_ == ReplyKind::ReplyStayInBootloader);
}

void InstrumentSession::SendNextRequest() {
    if (!state_.portOpen || state_.poll == PollMode::Off || wire_ == Wire::Awaiting)
        return;
    wire_ = Wire::Pausing;
    Emit<effect::Pause>(effect::Pause{kRequestPauseMs});
}

void InstrumentSession::OnPauseEnd() {
    if (wire_ != Wire::Pausing)
        return;
    wire_ = Wire::Idle;
    LayRequest();
}

void InstrumentSession::LayRequest() {
    // A stop, a cancel, a closed port or a new address during the pause is seen here.
    if (!state_.portOpen || state_.poll == PollMode::Off)
        return;
    if (pendingStep_ == ExchangeStep::StepStartApplication) {
        // No way back to the bootloader's poll: the application's poll follows.
        pendingStep_ = ExchangeStep::StepStart;
        SetStep(ExchangeStep::StepStartApplication);
    } else if (pendingStep_ != ExchangeStep::StepStart) {
        if (savedStep_ == ExchangeStep::StepStart) {
            if (pendingStep_ == ExchangeStep::StepWriteProgram && !TakesPendingWrite()) {
                // The write waits for the bootloader; the poll goes on meanwhile.
                SetStep(NextStep(step_, lastReply_));
            } else {
                savedStep_ = step_;
                SetStep(pendingStep_);
            }
        }
    } else {
        SetStep(NextStep(step_, lastReply_));
    }

    effect::Send send;
    std::vector<uint8_t>& m = send.message;
    m.reserve(4 + 5 + 64);
    if (state_.poll == PollMode::ByAddress) {
        m.push_back(state_.networkAddress);
    } else {
        m.push_back(protocol::kSerialAddressMark);
        m.push_back(static_cast<uint8_t>(state_.serialNumber));
        m.push_back(static_cast<uint8_t>(state_.serialNumber >> 8));
        m.push_back(static_cast<uint8_t>(state_.serialNumber >> 16));
    }
    AppendStepRequest(m);
    if (step_ == ExchangeStep::StepEnterBootloader)
        send.replyWaitMs = entryWaitMs_;
    wire_ = Wire::Awaiting;
    withdrawn_ = false;
    onWire_ = m;
    onWireAddressLength_ = static_cast<size_t>(addressLength_);
    Emit<effect::Send>(std::move(send));
}

void InstrumentSession::AppendStepRequest(std::vector<uint8_t>& m) {
    using S = ExchangeStep;
    namespace p = protocol;
    switch (step_) {
        case S::StepIdentify:
        case S::StepReadBootloader:
        case S::StepWatch:
        case S::StepWatchBootloader:
            m.push_back(p::kPoll);
            break;
        case S::StepEnterBootloader:
        case S::StepGoToBootloader:
            m.push_back(p::kEnterBootloader);
            break;
        case S::StepGoToApplication:
        case S::StepStartApplication:
            m.insert(m.end(), {p::kBootloader, p::kStartApplication});
            break;
        case S::StepAwaitApplication:
            m.push_back(p::kPoll);
            break;
        case S::StepWriteProgram:
            syncOnWire_ = writeSyncDue_ || confirmDue_;
            if (syncOnWire_)
                m.push_back(p::kPoll);
            else
                AppendWriteChunk(m);
            break;
        case S::StepQuery4:
            m.insert(m.end(), {p::kBootloader, p::kReadSignature});
            break;
        case S::StepQueryPageSize:
            m.insert(m.end(), {p::kBootloader, p::kReadPageSize});
            break;
        case S::StepQueryT:
            m.insert(m.end(), {p::kServiceQuery, p::kServiceT});
            break;
        case S::StepStart:
            break;
    }
}

void InstrumentSession::AppendWriteChunk(std::vector<uint8_t>& m) {
    chunkBytes_ = WriteChunkBytesFor(state_.pageSize);
    const uint32_t row = state_.write.row;
    m.insert(m.end(), {protocol::kBootloader, protocol::kWriteChunk, chunkBytes_,
                       static_cast<uint8_t>(row), static_cast<uint8_t>(row >> 8)});
    const uint32_t rows = chunkBytes_ / ImageRowSize;
    const std::span<const uint8_t> image = programImage_.Bytes();
    for (uint32_t r = 0; r < rows; ++r) {
        const uint64_t at = uint64_t{row} + r;
        for (uint32_t b = 0; b < ImageRowSize; ++b) {
            // Rows beyond the image buffer go out as erased flash.
            m.push_back(at < ImageRowCount ? image[at * ImageRowSize + b] : 0xFF);
        }
    }
    ++state_.write.chunksSent;
    if (resendDue_)
        ++state_.write.chunksResent;
    resendDue_ = false;
}

// ---- write job ------------------------------------------------------------------------------

void InstrumentSession::EndOneOff() {
    SetStep(savedStep_);
    pendingStep_ = ExchangeStep::StepStart;
    savedStep_ = ExchangeStep::StepStart;
}

void InstrumentSession::EndWrite() {
    // The progress window's close reaction: disarmed, idle, 0%, three beeps.
    watchdogArmed_ = false;
    watchdogTicks_ = kWatchdogReload;
    state_.write.active = false;
    state_.write.percent = 0;
    Emit<effect::CloseProgress>();
    Beeps(3);
}

void InstrumentSession::ChunkAccepted() {
    state_.write.row += chunkBytes_ / ImageRowSize;
    state_.write.percent = std::clamp(WritePercent(state_.write.row, state_.write.lastRow), 0, 100);
    if (state_.write.row <= state_.write.lastRow) {
        confirmDue_ = state_.write.confirming;
        return;
    }
    EndOneOff();
    EndWrite();
    Beeps(1);
    if (state_.switchOffer == SwitchOffer::None) {
        // An instrument found in its bootloader is now offered its new application.
        state_.switchOffer = SwitchOffer::ToApplication;
        state_.application = {VersionShown::Unknown, {}};
        SetStep(ExchangeStep::StepWatch);
        lastReply_ = ReplyKind::ReplyInBootloader;
    }
}

void InstrumentSession::ChunkFailed(bool refused) {
    // An unanswered request may still be answered late; an answered one (a refusal) may not.
    if (!refused)
        writeSyncDue_ = true;
    resendDue_ = true;
    WriteMissed(refused);
}

void InstrumentSession::WriteMissed(bool refused) {
    ++state_.write.misses;
    if (retriesLeft_ > 0)
        --retriesLeft_;
    if (retriesLeft_ > 0)
        return;  // the next request repeats the chunk
    // The poll stops as its button stops it (a beep); the end beeps and says why while the
    // progress window is still up, then the window closes with its three beeps.
    EndOneOff();
    Beeps(1);
    Beeps(1);
    ShowError(refused ? ErrorKind::DataRefused : ErrorKind::LinkLost);
    EndWrite();
    StopPoll();
}

}  // namespace brandwick
