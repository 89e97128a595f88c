/*
 * Works out the write chunk size, the progress percentage and the number in an edit's text from
 * the arguments alone, with no shared state and no order of calls.
 */
#include "exchange/exchange_rules.h"

#include <algorithm>

namespace brandwick {

uint8_t WriteChunkBytesFor(uint32_t devicePageSize) {
    // Only the low byte counts, so 256 reads as 0 and gives 16.
    const uint32_t reported = devicePageSize & 0xFFu;
    if (reported == 0)
        return 16;
    if (reported == 128)
        return 64;
    // 40 gives 32, 100 gives 96 and is capped at 64, 8 gives 0 and is raised to 16.
    const uint32_t whole = reported / 16 * 16;
    return static_cast<uint8_t>(std::clamp<uint32_t>(whole, 16, 64));
}

int WritePercent(uint32_t writeRow, uint32_t lastRow) {
    if (lastRow == 0)
        return 100;
    // Exact integer division: a double quotient times 100 can land just below a whole number
    // (29 of 100 would show 28).
    const uint64_t percent = uint64_t{writeRow} * 100 / lastRow;
    return percent >= 2147483647u ? 2147483647 : static_cast<int>(percent);
}

uint32_t LeadingNumberAbs(std::string_view text) {
    constexpr uint32_t kSaturate = 0x7FFFFFFF;
    text = text.substr(0, std::min<size_t>(text.size(), 103));
    size_t i = 0;
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const uint32_t digit = static_cast<uint32_t>(text[i] - '0');
        // Tested before multiplying, so the product cannot wrap; once saturated, the value stays
        // there for the remaining digits.
        value = value > (kSaturate - digit) / 10 ? kSaturate : value * 10 + digit;
        ++i;
    }
    return value;
}

}  // namespace brandwick
