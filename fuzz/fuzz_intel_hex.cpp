// libs: brandwick_image
// Intel HEX parsing of arbitrary text: nothing is read beyond the text or written beyond the
// image, the sizes keep their relations, and the result (bytes, size, refusal and its line)
// matches a plain one-character-at-a-time walk of the same rules (records separated by blanks
// and line ends only, types above 05 refused, an empty data record moving nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/firmware_image.h"

namespace {

using namespace brandwick;

bool IsDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint32_t Digit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}

uint32_t PairAt(const uint8_t* text, size_t pos) {
    return Digit(text[pos]) * 16 + Digit(text[pos + 1]);
}

IntelHexResult Faulty(IntelHexResult r, HexFault fault, const uint8_t* text, size_t p) {
    r.sizeBytes = 0;
    r.endFound = false;
    r.fault = fault;
    r.faultLine = 1;
    for (size_t i = 0; i < p; ++i)
        r.faultLine += text[i] == '\n';
    return r;
}

bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The rules, one character at a time.
IntelHexResult Reference(uint8_t* bytes, const uint8_t* text, size_t length) {
    IntelHexResult r;
    uint64_t base = 0;
    uint32_t highest = 0;
    size_t p = length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
    for (;;) {
        // Between records: blanks and line ends only.
        while (p < length && IsBlank(text[p]))
            ++p;
        if (p >= length)
            break;
        if (text[p] != ':')
            return Faulty(r, HexFault::NotARecord, text, p);
        // The record's characters after the ':': all hex digits, as many as its count gives.
        size_t chars = 2;
        for (size_t i = 0; i < chars; ++i) {
            if (p + 1 + i >= length)
                return Faulty(r, HexFault::CutShort, text, p);
            const uint8_t c = text[p + 1 + i];
            if (!IsDigit(c))
                return Faulty(r, c == '\r' || c == '\n' ? HexFault::CutShort : HexFault::BadDigit,
                              text, p);
            if (i == 1)
                chars = 10 + 2 * PairAt(text, p + 1);
        }
        uint32_t sum = 0;
        for (size_t i = 0; i < chars; i += 2)
            sum += PairAt(text, p + 1 + i);
        if (sum % 256 != 0)
            return Faulty(r, HexFault::Checksum, text, p);

        const uint32_t count = PairAt(text, p + 1);
        const uint32_t offset = PairAt(text, p + 3) * 256 + PairAt(text, p + 5);
        const uint32_t type = PairAt(text, p + 7);
        const size_t record = p;
        p += 1 + chars;
        if (type > 5)
            return Faulty(r, HexFault::UnknownType, text, record);
        if (type == 0) {
            const uint64_t address = base + offset;
            if (count == 0) {
                // An empty record stores nothing and moves no end; beyond the image it is told.
                if (address >= ImageCapacity)
                    r.beyondCapacity = true;
                continue;
            }
            for (uint32_t i = 0; i < count; ++i) {
                if (address + i >= ImageCapacity) {
                    r.beyondCapacity = true;
                } else {
                    bytes[address + i] = static_cast<uint8_t>(PairAt(text, record + 9 + 2 * i));
                }
            }
            const uint64_t end = address + count;
            const uint32_t stored =
                end > ImageCapacity ? ImageCapacity : static_cast<uint32_t>(end);
            if (stored > highest)
                highest = stored;
        } else if (type == 1) {
            r.endFound = true;
            r.sizeBytes = (highest + 15) / 16 * 16;
            break;
        } else if (type == 2 || type == 4) {
            if (count != 2)
                return Faulty(r, HexFault::BadLength, text, record);
            const uint64_t value = PairAt(text, record + 9) * 256 + PairAt(text, record + 11);
            base = type == 2 ? value * 16 : value * 65536;
        }
    }
    return r;
}

uint8_t referenceBytes[ImageCapacity];
FirmwareImage fuzzedImage;  // large: static storage, reused by every input

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FirmwareImage& image = fuzzedImage;
    FillImage(image, 0xFF);
    const IntelHexResult r = ParseIntelHexText(image, reinterpret_cast<const char*>(data), size);
    if (r.sizeBytes > ImageCapacity || r.sizeBytes % ImageRowSize != 0)
        std::abort();
    if (image.sizeBytes != r.sizeBytes || image.rowCount != r.sizeBytes / ImageRowSize)
        std::abort();
    if (image.rowCount > 0 && image.lastRow != image.rowCount - 1)
        std::abort();

    std::memset(referenceBytes, 0xFF, sizeof referenceBytes);
    const IntelHexResult ref = Reference(referenceBytes, data, size);
    if (ref.sizeBytes != r.sizeBytes || ref.endFound != r.endFound ||
        ref.beyondCapacity != r.beyondCapacity || ref.fault != r.fault ||
        ref.faultLine != r.faultLine) {
        std::abort();
    }
    if (std::memcmp(referenceBytes, image.bytes.data(), ImageCapacity) != 0)
        std::abort();
    return 0;
}
