#include <algorithm>
#include <array>
#include <cstring>

#include "image/firmware_image.h"

namespace brandwick {
namespace {

// Digit value of every byte; anything that is not a hex digit counts as 0.
constexpr std::array<uint8_t, 256> kDigit = [] {
    std::array<uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<uint8_t>(c - 'a' + 10);
    return t;
}();

inline uint8_t Pair(const char* p) {
    return static_cast<uint8_t>((kDigit[static_cast<uint8_t>(p[0])] << 4) |
                                kDigit[static_cast<uint8_t>(p[1])]);
}

// A record cut short by the end of the text reads its missing characters as '0'.
inline uint8_t PairAt(const char* text, size_t length, size_t pos) {
    const char hi = pos < length ? text[pos] : '0';
    const char lo = pos + 1 < length ? text[pos + 1] : '0';
    return HexPairToByte(hi, lo);
}

// Record layout, counted from the ':'.
constexpr size_t kCountAt = 1;
constexpr size_t kOffsetAt = 3;
constexpr size_t kTypeAt = 7;
constexpr size_t kDataAt = 9;

}  // namespace

uint8_t HexPairToByte(char hi, char lo) {
    const char pair[2] = {hi, lo};
    return Pair(pair);
}

IntelHexResult ParseIntelHexText(FirmwareImage& image, const char* text, size_t length) {
    IntelHexResult result;
    uint32_t segmentBase = 0;
    uint32_t highestEnd = 0;
    uint8_t* const bytes = image.Bytes.data();

    const char* colon = length ? static_cast<const char*>(std::memchr(text, ':', length)) : nullptr;
    while (colon) {
        const size_t pos = static_cast<size_t>(colon - text);
        const size_t left = length - pos;
        uint32_t count, offset, type;
        if (left > kDataAt) {
            count = Pair(colon + kCountAt);
            offset = Pair(colon + kOffsetAt) * 256u + Pair(colon + kOffsetAt + 2);
            type = Pair(colon + kTypeAt);
        } else {
            count = PairAt(text, length, pos + kCountAt);
            offset = PairAt(text, length, pos + kOffsetAt) * 256u +
                     PairAt(text, length, pos + kOffsetAt + 2);
            type = PairAt(text, length, pos + kTypeAt);
        }

        if (type == 0x00) {
            const uint32_t address = segmentBase + offset;
            const uint32_t end = address + count;
            if (left >= kDataAt + 2 * count && end <= ImageCapacity) {
                const char* d = colon + kDataAt;
                for (uint32_t i = 0; i < count; ++i, d += 2)
                    bytes[address + i] = Pair(d);
            } else {
                // Slow path: a record cut short by the end of the text, or one that runs past
                // the image (such bytes are never stored, only reported).
                for (uint32_t i = 0; i < count; ++i) {
                    if (address + i >= ImageCapacity) {
                        result.BeyondCapacity = true;
                        break;
                    }
                    bytes[address + i] = PairAt(text, length, pos + kDataAt + 2 * i);
                }
            }
            highestEnd = std::max(highestEnd, std::min(end, ImageCapacity));
        } else if (type == 0x01) {
            result.EndFound = true;
            result.SizeBytes = (highestEnd + ImageRowSize - 1) / ImageRowSize * ImageRowSize;
            break;
        } else if (type == 0x02) {
            // The first two data bytes, whatever the byte count says.
            segmentBase = (PairAt(text, length, pos + kDataAt) * 256u +
                           PairAt(text, length, pos + kDataAt + 2)) *
                          16u;
        }
        // Any other record type is ignored. A ':' anywhere, even inside this record, starts
        // the next one.
        colon = pos + 1 < length
                    ? static_cast<const char*>(std::memchr(colon + 1, ':', length - pos - 1))
                    : nullptr;
    }

    image.SizeBytes = result.SizeBytes;
    image.RowCount = result.SizeBytes / ImageRowSize;
    image.LastRow = image.RowCount ? image.RowCount - 1 : 0;
    return result;
}

uint32_t ParseIntelHex(FirmwareImage& image, const char* text, size_t length) {
    return ParseIntelHexText(image, text, length).SizeBytes;
}

}  // namespace brandwick
