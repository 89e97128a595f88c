#include <algorithm>
#include <cstring>

#include "image/firmware_image.h"
#include "image/hex_decode.h"

namespace brandwick {
namespace {

using hex::kWindowChars;
using hex::kWindowDataBytes;

// A record cut short by the end of the text reads its missing characters as '0'.
inline uint8_t PairAt(const char* text, size_t length, size_t pos) {
    const char hi = pos < length ? text[pos] : '0';
    const char lo = pos + 1 < length ? text[pos + 1] : '0';
    return HexPairToByte(hi, lo);
}

constexpr size_t kDataAt = 9;  // first data character, counted from the ':'

// The walk over the text. After each record it goes on at the character after that record's
// ':', so every ':' in the text starts a record, in order, until the end record. Plain 16-byte
// data records, which hold no ':' of their own, lead from one to the next without a search.
class HexWalk {
  public:
    HexWalk(FirmwareImage& image, const char* text, size_t length)
        : bytes_(image.Bytes.data()), text_(text), length_(length) {}

    IntelHexResult Run() { return hex::WideSupported() ? RunWide() : RunNarrow(); }

  private:
    IntelHexResult RunNarrow() {
        // Locals: the image's bytes may alias the walk's own fields.
        const char* const text = text_;
        const size_t length = length_;
        uint8_t* const bytes = bytes_;
        uint32_t base = segmentBase_;
        uint32_t highest = highestEnd_;
        size_t pos = NextColon(0);
        while (pos < length) {
            hex::PlainRecord plain;
            if (length - pos - 1 >= kWindowChars && hex::DecodePlainRecord(text + pos + 1, plain) &&
                base + plain.offset + 16 <= ImageCapacity) {
                const uint32_t address = base + plain.offset;
                hex::Store16(plain, bytes + address);
                highest = std::max(highest, address + 16);
                pos = AfterPlain(pos);
                continue;
            }
            segmentBase_ = base;
            highestEnd_ = highest;
            if (Record(pos))
                return result_;
            base = segmentBase_;
            highest = highestEnd_;
            pos = NextColon(pos + 1);
        }
        return result_;
    }

    // RunNarrow with 32 characters at a time.
    BRANDWICK_TARGET_WIDE IntelHexResult RunWide() {
        // Locals: the image's bytes may alias the walk's own fields.
        const char* const text = text_;
        const size_t length = length_;
        uint8_t* const bytes = bytes_;
        uint32_t base = segmentBase_;
        uint32_t highest = highestEnd_;
        const hex::WideConstants k = hex::MakeWideConstants();
        size_t pos = NextColon(0);
        while (pos < length) {
            hex::PlainRecord plain;
            if (length - pos - 1 >= kWindowChars &&
                hex::DecodePlainRecordWide(text + pos + 1, k, plain) &&
                base + plain.offset + 16 <= ImageCapacity) {
                const uint32_t address = base + plain.offset;
                hex::Store16(plain, bytes + address);
                highest = std::max(highest, address + 16);
                pos = AfterPlain(pos);
                continue;
            }
            segmentBase_ = base;
            highestEnd_ = highest;
            if (Record(pos))
                return result_;
            base = segmentBase_;
            highest = highestEnd_;
            pos = NextColon(pos + 1);
        }
        return result_;
    }

    // Position of the first ':' at or after from; length_ when there is none.
    size_t NextColon(size_t from) const {
        const void* hit = from < length_ ? std::memchr(text_ + from, ':', length_ - from) : nullptr;
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_) : length_;
    }

    // The next ':' after a plain record at pos. The record's own characters hold no ':'; the
    // usual line end leads straight to the next record.
    size_t AfterPlain(size_t pos) const {
        const char* end = text_ + pos + 1 + hex::kPlainChars;
        if (end[0] == '\r' && end[1] == '\n' && end[2] == ':')
            return pos + 1 + hex::kPlainChars + 2;
        if (end[0] == '\n' && end[1] == ':')
            return pos + 1 + hex::kPlainChars + 1;
        return NextColon(pos + 1 + hex::kPlainChars);
    }

    // Acts on the record whose ':' is at pos; true at the end record.
    // Kept out of line: the loops around it keep their constants in registers.
    [[gnu::noinline]] bool Record(size_t pos) {
        const size_t after = length_ - pos - 1;  // characters after the ':'
        // The window holds the record's fields and first data bytes; near the end of the text
        // the missing characters read as '0'.
        hex::Window w;
        if (after >= kWindowChars) {
            w = hex::DecodeWindow(text_ + pos + 1);
        } else {
            char padded[kWindowChars];
            std::memset(padded, '0', sizeof padded);
            std::memcpy(padded, text_ + pos + 1, after);
            w = hex::DecodeWindow(padded);
        }
        const uint32_t head = hex::Head(w);
        const uint32_t count = head & 0xFF;
        const uint32_t offset = (head >> 8 & 0xFF) * 256u + (head >> 16 & 0xFF);
        const uint32_t type = head >> 24;

        if (type == 0x00) {
            Data(w, pos, segmentBase_ + offset, count, after);
        } else if (type == 0x01) {
            result_.EndFound = true;
            result_.SizeBytes = (highestEnd_ + ImageRowSize - 1) / ImageRowSize * ImageRowSize;
            return true;
        } else if (type == 0x02) {
            // The first two data bytes, whatever the byte count says.
            const uint32_t pair = hex::FirstDataPair(w);
            segmentBase_ = ((pair & 0xFF) * 256u + (pair >> 8)) * 16u;
        }
        // Any other record type is ignored.
        return false;
    }

    void Data(const hex::Window& w, size_t pos, uint32_t address, uint32_t count, size_t after) {
        const uint32_t end = address + count;
        if (end <= ImageCapacity && count <= kWindowDataBytes) {
            hex::StoreData(w, count, bytes_ + address);
        } else if (end <= ImageCapacity && after >= kDataAt - 1 + 2 * count) {
            hex::DecodePairs(text_ + pos + kDataAt, count, bytes_ + address);
        } else {
            // A long record cut short by the end of the text, or one that runs past the image
            // (such bytes are never stored, only reported).
            for (uint32_t i = 0; i < count; ++i) {
                if (address + i >= ImageCapacity) {
                    result_.BeyondCapacity = true;
                    break;
                }
                bytes_[address + i] = PairAt(text_, length_, pos + kDataAt + 2 * i);
            }
        }
        highestEnd_ = std::max(highestEnd_, std::min(end, ImageCapacity));
    }

    uint8_t* const bytes_;
    const char* const text_;
    const size_t length_;
    uint32_t segmentBase_ = 0;
    uint32_t highestEnd_ = 0;
    IntelHexResult result_;
};

}  // namespace

uint8_t HexPairToByte(char hi, char lo) {
    const char pair[2] = {hi, lo};
    return hex::Pair(pair);
}

IntelHexResult ParseIntelHexText(FirmwareImage& image, const char* text, size_t length) {
    const IntelHexResult result = HexWalk(image, text, length).Run();
    image.SizeBytes = result.SizeBytes;
    image.RowCount = result.SizeBytes / ImageRowSize;
    image.LastRow = image.RowCount ? image.RowCount - 1 : 0;
    return result;
}

uint32_t ParseIntelHex(FirmwareImage& image, const char* text, size_t length) {
    return ParseIntelHexText(image, text, length).SizeBytes;
}

}  // namespace brandwick
