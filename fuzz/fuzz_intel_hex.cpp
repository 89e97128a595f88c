// libs: brandwick_image
// Intel HEX parsing of arbitrary text: nothing is read beyond the text or written beyond the
// image, the sizes keep their relations, and the result matches a plain one-character-at-a-time
// walk of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/firmware_image.h"

namespace {

using namespace brandwick;

int Digit(const uint8_t* text, size_t length, size_t pos) {
    if (pos >= length)
        return 0;
    const int c = text[pos];
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

uint32_t PairAt(const uint8_t* text, size_t length, size_t pos) {
    return static_cast<uint32_t>(Digit(text, length, pos) * 16 + Digit(text, length, pos + 1));
}

// The rules, one character at a time.
IntelHexResult Reference(uint8_t* bytes, const uint8_t* text, size_t length) {
    IntelHexResult r;
    uint32_t base = 0, highest = 0;
    for (size_t p = 0; p < length; ++p) {
        if (text[p] != ':')
            continue;
        const uint32_t count = PairAt(text, length, p + 1);
        const uint32_t offset = PairAt(text, length, p + 3) * 256 + PairAt(text, length, p + 5);
        const uint32_t type = PairAt(text, length, p + 7);
        if (type == 0) {
            const uint32_t address = base + offset;
            for (uint32_t i = 0; i < count; ++i) {
                if (address + i >= ImageCapacity) {
                    r.BeyondCapacity = true;
                } else {
                    bytes[address + i] = static_cast<uint8_t>(PairAt(text, length, p + 9 + 2 * i));
                }
            }
            uint32_t end = address + count;
            if (end > ImageCapacity)
                end = ImageCapacity;
            if (end > highest)
                highest = end;
        } else if (type == 1) {
            r.EndFound = true;
            r.SizeBytes = (highest + 15) / 16 * 16;
            break;
        } else if (type == 2) {
            base = (PairAt(text, length, p + 9) * 256 + PairAt(text, length, p + 11)) * 16;
        }
    }
    return r;
}

uint8_t referenceBytes[ImageCapacity];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FirmwareImage& image = ProgramImage;
    FillImage(image, 0xFF);
    const IntelHexResult r = ParseIntelHexText(image, reinterpret_cast<const char*>(data), size);
    if (r.SizeBytes > ImageCapacity || r.SizeBytes % ImageRowSize != 0)
        std::abort();
    if (image.SizeBytes != r.SizeBytes || image.RowCount != r.SizeBytes / ImageRowSize)
        std::abort();
    if (image.RowCount > 0 && image.LastRow != image.RowCount - 1)
        std::abort();

    std::memset(referenceBytes, 0xFF, sizeof referenceBytes);
    const IntelHexResult ref = Reference(referenceBytes, data, size);
    if (ref.SizeBytes != r.SizeBytes || ref.EndFound != r.EndFound ||
        ref.BeyondCapacity != r.BeyondCapacity) {
        std::abort();
    }
    if (std::memcmp(referenceBytes, image.Bytes.data(), ImageCapacity) != 0)
        std::abort();
    return 0;
}
