#include <algorithm>
#include <cstring>

#include "image/firmware_image.h"
#include "image/hex_decode.h"

namespace brandwick {
namespace {

using hex::kWindowChars;

// The characters of a record after its ':': byte count, offset, type (8), then the data and the
// checksum.
constexpr size_t kHeadChars = 8;

// The walk over the text. Every ':' starts a record, which must be whole: hex digits only, as
// many data bytes as its count says and a checksum that makes its bytes sum to 0. Text between
// records is passed over, and the walk stops at the end record or at the first faulty record.
// Plain 16-byte data records, which hold no ':' of their own, lead from one to the next without
// a search.
class HexWalk {
  public:
    HexWalk(FirmwareImage& image, const char* text, size_t length)
        : bytes_(image.Bytes.data()), text_(text), length_(length) {}

    IntelHexResult Run() { return hex::WideSupported() ? RunWide() : RunNarrow(); }

  private:
    // Each decoder reads a plain 16-byte data record at once, or says it is none.
    struct NarrowDecoder {
        bool operator()(const char* p, hex::PlainRecord& out) const {
            return hex::DecodePlainRecord(p, out);
        }
    };
    struct WideDecoder {
        hex::WideConstants k;
        BRANDWICK_TARGET_WIDE bool operator()(const char* p, hex::PlainRecord& out) const {
            return hex::DecodePlainRecordWide(p, k, out);
        }
    };

    IntelHexResult RunNarrow() { return Walk(NarrowDecoder{}); }
    // 32 characters at a time; everything is inlined here, where the wide instructions may run.
    [[gnu::flatten]] BRANDWICK_TARGET_WIDE IntelHexResult RunWide() {
        return Walk(WideDecoder{hex::MakeWideConstants()});
    }

    template <class Decoder>
    [[gnu::always_inline]] IntelHexResult Walk(const Decoder& decode) {
        // Locals: the image's bytes may alias the walk's own fields.
        const char* const text = text_;
        const size_t length = length_;
        uint8_t* const bytes = bytes_;
        uint32_t base = base_;
        uint32_t highest = highestEnd_;
        size_t pos = NextColon(0);
        while (pos < length) {
            hex::PlainRecord plain;
            if (length - pos - 1 >= kWindowChars && decode(text + pos + 1, plain) &&
                base + plain.offset + 16 <= ImageCapacity) {
                const uint32_t address = base + plain.offset;
                hex::Store16(plain, bytes + address);
                highest = std::max(highest, address + 16);
                pos = AfterPlain(pos);
                continue;
            }
            base_ = base;
            highestEnd_ = highest;
            if (Record(pos))
                return result_;
            base = base_;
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

    // Ends the walk at the faulty record whose ':' is at pos.
    bool Fault(HexFault fault, size_t pos) {
        result_.Fault = fault;
        result_.FaultLine = 1 + static_cast<uint32_t>(std::count(text_, text_ + pos, '\n'));
        return true;
    }

    // Acts on the record whose ':' is at pos; true when the walk ends there (the end record or
    // a faulty record). Kept out of line: the loops around it keep their constants in registers.
    [[gnu::noinline]] bool Record(size_t pos) {
        const char* const rec = text_ + pos + 1;
        const size_t after = length_ - pos - 1;  // characters after the ':'
        // The byte count first: it tells how long the record is.
        size_t chars = 2;
        for (size_t i = 0; i < chars; ++i) {
            if (i >= after)
                return Fault(HexFault::CutShort, pos);
            if (!hex::IsDigit(rec[i])) {
                const bool lineEnd = rec[i] == '\r' || rec[i] == '\n';
                return Fault(lineEnd ? HexFault::CutShort : HexFault::BadDigit, pos);
            }
            if (i == 1)
                chars = kHeadChars + 2 * (hex::Pair(rec) + 1u);
        }
        const uint32_t count = hex::Pair(rec);
        uint32_t sum = 0;
        for (size_t i = 0; i < chars; i += 2)
            sum += hex::Pair(rec + i);
        if (sum & 0xFF)
            return Fault(HexFault::Checksum, pos);

        const uint32_t offset = hex::Pair(rec + 2) * 256u + hex::Pair(rec + 4);
        const uint32_t type = hex::Pair(rec + 6);
        if (type == 0x00) {
            Data(rec + kHeadChars, base_ + offset, count);
        } else if (type == 0x01) {
            result_.EndFound = true;
            result_.SizeBytes = (highestEnd_ + ImageRowSize - 1) / ImageRowSize * ImageRowSize;
            return true;
        } else if (type == 0x02 || type == 0x04) {
            // Extended segment or linear address: whichever came last sets the base. A base at
            // or beyond the image is kept at its end, where every address is beyond it too.
            if (count != 2)
                return Fault(HexFault::BadLength, pos);
            const uint32_t value = hex::Pair(rec + kHeadChars) * 256u + hex::Pair(rec + 10);
            base_ = std::min(type == 0x02 ? value << 4 : value << 16, ImageCapacity);
        }
        // Any other record type is ignored.
        return false;
    }

    // Stores a data record's bytes; those at or beyond the image are only reported.
    void Data(const char* data, uint32_t address, uint32_t count) {
        if (count == 0) {
            if (address >= ImageCapacity)
                result_.BeyondCapacity = true;
            else
                highestEnd_ = std::max(highestEnd_, address);
            return;
        }
        const uint32_t end = address + count;  // base and offset are small: no overflow
        const uint32_t inside = end <= ImageCapacity      ? count
                                : address < ImageCapacity ? ImageCapacity - address
                                                          : 0;
        if (inside < count)
            result_.BeyondCapacity = true;
        if (inside > 0)
            hex::DecodePairs(data, inside, bytes_ + address);
        highestEnd_ = std::max(highestEnd_, std::min(end, ImageCapacity));
    }

    uint8_t* const bytes_;
    const char* const text_;
    const size_t length_;
    uint32_t base_ = 0;
    uint32_t highestEnd_ = 0;
    IntelHexResult result_;
};

}  // namespace

uint8_t HexPairToByte(char hi, char lo) {
    const char pair[2] = {hi, lo};
    return hex::Pair(pair);
}

IntelHexResult ParseIntelHexText(FirmwareImage& image, const char* text, size_t length) {
    IntelHexResult result = HexWalk(image, text, length).Run();
    if (result.Fault != HexFault::None) {
        result.SizeBytes = 0;
        result.EndFound = false;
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
