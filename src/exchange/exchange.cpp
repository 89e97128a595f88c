// Exchange construction and the request builder.
#include "exchange/exchange.h"

#include <chrono>
#include <thread>

#include "exchange/exchange_rules.h"

namespace brandwick {

// Builds and sends the requests that carry one instrument from first contact to a steady poll,
// with one-off requests and program-write chunks slipped in between. SendNextRequest picks the
// step from the last reply or the pending request, fills RequestBuffer with the address and the
// step's bytes, and hands it to the codec. Replies come back through the handler bound here, which
// captures this object; the codec must outlive it. The methods share State, and no request goes
// out while the port has failed or the poll is off.
Exchange::Exchange(TComVeltrix& codec, TComPort& port, FirmwareImage& programImage,
                   FirmwareImage& dataImage, WindowView& view)
    : codec_(codec), port_(port), programImage_(programImage), dataImage_(dataImage), view_(view) {
    codec_.OnNewPacketRead = [this](const Packet& value, uint8_t colByte, bool findMail) {
        ComVeltrix1NewPacketRead(value, colByte, findMail);
    };
}

// The handler holds a bare pointer to this object, so a codec left bound would call into a
// destroyed one.
Exchange::~Exchange() {
    codec_.OnNewPacketRead = nullptr;
}

// Puts the three step fields back to StepStart, which in SavedStep and PendingStep means none, so
// a pending or running one-off is dropped too. A page size of 0 makes write chunks 16 bytes until
// the instrument reports its own.
void Exchange::ResetExchange() {
    State.PollMode = PollKind::PollOff;
    State.AddressLength = 1;
    State.LastReply = ReplyKind::ReplyNone;
    State.Step = ExchangeStep::StepStart;
    State.SavedStep = ExchangeStep::StepStart;
    State.PendingStep = ExchangeStep::StepStart;
    State.DevicePageSize = 0;
    State.BootloaderVersionText = " ";
    State.ApplicationVersionText = " ";
    // Nothing is identified any more, so there is nothing to write to.
    view_.SetEnabled(Control::WriteProg, false);
    view_.SetEnabled(Control::WriteData, false);
}

// A write goes only to a bootloader the steady poll has identified.
bool Exchange::WriteMayStart() const {
    if (State.PortFailed || State.PollMode == PollKind::PollOff)
        return false;
    // NextStep enters this step only after ReplyBootloaderAnswered; StepWatch is also reached from
    // an application, so there the last reply decides.
    if (State.Step == ExchangeStep::StepWatchBootloader)
        return true;
    return State.Step == ExchangeStep::StepWatch && State.LastReply == ReplyKind::ReplyInBootloader;
}

void Exchange::AppendAddress() {
    auto put = [this](uint8_t b) {
        if (State.RequestLength < State.RequestBuffer.size())
            State.RequestBuffer[State.RequestLength++] = b;
    };
    switch (State.PollMode) {
        case PollKind::PollByAddress:
            put(State.NetworkAddress);
            break;
        case PollKind::PollBySerial:
            // A zero byte goes ahead of the number, then its low 24 bits, lowest byte first:
            // 0x012345 goes out as 00 45 23 01.
            put(0x00);
            put(static_cast<uint8_t>(State.SerialNo));
            put(static_cast<uint8_t>(State.SerialNo >> 8));
            put(static_cast<uint8_t>(State.SerialNo >> 16));
            break;
        case PollKind::PollOff:
            break;
    }
}

namespace {

// Next step when nothing is pending: the start sequence, then a steady poll.
ExchangeStep NextStep(ExchangeStep step, ReplyKind last) {
    using S = ExchangeStep;
    using R = ReplyKind;
    // A bootloader found at once goes Identify, Query4, QueryPageSize, QueryT, WatchBootloader; an
    // application is first taken through EnterBootloader and ReadBootloader and ends in Watch.
    // Steps waiting for a certain reply repeat until it comes.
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

}  // namespace

void Exchange::SendNextRequest() {
    if (State.PortFailed || State.PollMode == PollKind::PollOff)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRequestPauseMs));

    // A pending write waits (the steady poll goes on) until the bootloader is reported.
    const bool writeWaits = State.PendingStep == ExchangeStep::StepWriteProgram &&
                            State.SavedStep == ExchangeStep::StepStart && !WriteMayStart();
    // With a one-off already running the step is left alone, so the same request is built again
    // for as long as PendingStep stands.
    if (State.PendingStep != ExchangeStep::StepStart && !writeWaits) {
        // A one-off request waits; it replaces the current step unless one is already running.
        if (State.SavedStep == ExchangeStep::StepStart) {
            // The interrupted step is kept so that the poll can be taken up again; a SavedStep
            // other than StepStart also marks the one-off as running.
            State.SavedStep = State.Step;
            State.Step = State.PendingStep;
        }
    } else {
        State.Step = NextStep(State.Step, State.LastReply);
    }

    State.RequestLength = 0;
    AppendAddress();
    AppendStepRequest();
    codec_.SendPacket(State.RequestBuffer.data(), State.RequestLength);
    port_.SetReceiving(true);
}

void Exchange::AppendStepRequest() {
    auto put = [this](uint8_t b) {
        if (State.RequestLength < State.RequestBuffer.size())
            State.RequestBuffer[State.RequestLength++] = b;
    };
    using S = ExchangeStep;
    switch (State.Step) {
        case S::StepIdentify:
        case S::StepReadBootloader:
        case S::StepWatch:
        case S::StepWatchBootloader:
            put(0xFD);
            break;
        case S::StepEnterBootloader:
        case S::StepGoToBootloader:
            put(0x70);
            break;
        case S::StepGoToApplication:
            put(0x85);
            put(0x12);
            break;
        case S::StepWriteProgram:
            AppendWriteChunk();
            break;
        case S::StepQuery4:
            put(0x85);
            put(0x34);
            break;
        case S::StepQueryPageSize:
            put(0x85);
            put(0x35);
            break;
        case S::StepQueryT:
            put(0x86);
            put(0x54);
            break;
        case S::StepStart:
            break;
    }
}

void Exchange::AppendWriteChunk() {
    // Worked out anew for each chunk and always whole rows: a page size of 128 gives 64 bytes,
    // four rows of 16.
    State.WriteChunkBytes = WriteChunkBytesFor(State.DevicePageSize);
    uint8_t* buf = State.RequestBuffer.data();
    uint8_t& len = State.RequestLength;
    // Address (at most 4) + 5 header bytes + at most 64 data bytes fit the 250-byte buffer.
    buf[len++] = 0x85;
    buf[len++] = 0x31;
    buf[len++] = State.WriteChunkBytes;
    buf[len++] = static_cast<uint8_t>(State.WriteRow);
    buf[len++] = static_cast<uint8_t>(State.WriteRow >> 8);
    const uint32_t rows = State.WriteChunkBytes / ImageRowSize;
    for (uint32_t r = 0; r < rows; ++r) {
        // Widened to 64 bits so that adding r near the top of the row range cannot wrap round to
        // the image's start.
        const uint64_t row = static_cast<uint64_t>(State.WriteRow) + r;
        for (uint32_t b = 0; b < ImageRowSize; ++b) {
            // Rows beyond the image buffer go out as erased flash.
            buf[len++] = row < ImageRowCount ? programImage_.Bytes[row * ImageRowSize + b] : 0xFF;
        }
    }
}

}  // namespace brandwick
