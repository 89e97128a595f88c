#pragma once
// Small pure rules of the exchange, kept apart so they can be checked case by case.
#include <cstdint>
#include <string_view>

namespace brandwick {

// Data bytes of one program-write request for the reported page size: 16 when none was
// reported, 64 for 128 (the instruments take at most 64 at a time); any other value rounded
// down to whole 16-byte rows and kept within 16..64, so the count byte always equals the data
// carried and the frame stays within the codec's limit.
uint8_t WriteChunkBytesFor(uint32_t devicePageSize);

// Percentage of a write after an accepted chunk: row x 100 / lastRow, truncated toward zero. An
// image of a single row (lastRow 0) is complete after its first chunk and shows 100.
int WritePercent(uint32_t writeRow, uint32_t lastRow);

// The edits' number rule: at most the first 103 characters; leading white space, an optional
// sign, then digits up to the first other character; no digits gives 0. Returns the absolute
// value, saturated far above any accepted address so long digit runs cannot overflow.
uint32_t LeadingNumberAbs(std::string_view text);

// Longest version text kept, the leading blank included.
inline constexpr int kMaxVersionChars = 199;

}  // namespace brandwick
