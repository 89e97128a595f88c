#pragma once
// Line-error flags (what changed in the driver's counters since the last look) and the counters.
#include <cstdint>

namespace brandwick {

inline constexpr uint32_t kCeRxOver = 0x0001;    // input queue overflow
inline constexpr uint32_t kCeOverrun = 0x0002;   // receiver overrun
inline constexpr uint32_t kCeRxParity = 0x0004;  // parity error
inline constexpr uint32_t kCeFrame = 0x0008;     // framing error
inline constexpr uint32_t kCeBreak = 0x0010;     // break received

// The driver's running error counts as last seen; flags report what changed since then.
struct LineErrorCounters {
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    bool valid = false;
};

}  // namespace brandwick
