#pragma once
// State of the exchange with the addressed instrument.
#include <array>
#include <cstdint>
#include <string>

namespace brandwick {

enum class PollKind : uint8_t { PollOff = 0, PollByAddress = 1, PollBySerial = 2 };

enum class ExchangeStep : uint8_t {
    StepStart = 0,  // also "none" as SavedStep / PendingStep
    StepIdentify = 1,
    StepEnterBootloader = 3,
    StepReadBootloader = 5,
    StepWatch = 6,
    StepWatchBootloader = 7,
    StepGoToBootloader = 8,
    StepGoToApplication = 9,
    StepWriteProgram = 10,
    StepQueryT = 14,
    StepQuery4 = 15,
    StepQueryPageSize = 16,
};

enum class ReplyKind : uint8_t {
    ReplyNone = 0,
    ReplyBootloaderAnswered = 1,
    ReplyApplicationAnswered = 2,
    ReplyStayInBootloader = 3,
    ReplyNoBootloader = 4,
    ReplyInBootloader = 5,
    ReplyInApplication = 6,
};

struct ExchangeState {
    PollKind PollMode = PollKind::PollOff;
    uint8_t NetworkAddress = 1;
    uint32_t SerialNo = 1;
    int32_t AddressLength = 1;
    ExchangeStep Step = ExchangeStep::StepStart;
    ExchangeStep SavedStep = ExchangeStep::StepStart;
    ExchangeStep PendingStep = ExchangeStep::StepStart;
    ReplyKind LastReply = ReplyKind::ReplyNone;
    std::string BootloaderVersionText = " ";   // 1251 bytes, at most 199
    std::string ApplicationVersionText = " ";  // 1251 bytes, at most 199
    std::array<uint8_t, 250> RequestBuffer{};
    uint8_t RequestLength = 0;
    uint32_t DevicePageSize = 0;
    uint8_t WriteChunkBytes = 0;
    uint32_t WriteRow = 0;
    uint32_t WriteRetriesLeft = 0;
    bool PortFailed = false;
};

}  // namespace brandwick
