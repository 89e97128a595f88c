#pragma once
// The steps of the exchange with the addressed instrument and what its last reply said.
#include <cstdint>

namespace brandwick {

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

}  // namespace brandwick
