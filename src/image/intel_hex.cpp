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
// many data bytes as its count says and a checksum that makes its bytes sum to 0. Only blanks and
// line ends may stand between records (and a byte-order mark before the first): anything else is
// a record that lost its ':' or text that is no firmware. The walk stops at the end record or at
// the first fault. Plain 16-byte data records lead from one to the next without a search.
class HexWalk {
  public:
    HexWalk(FirmwareImage& image, const char* text, size_t length)
        : bytes_(image.bytes.data()), text_(text), length_(length) {}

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
        size_t pos = NextRecord(StartOfText());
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
            size_t next = 0;
            if (Record(pos, next))
                return result_;
            base = base_;
            highest = highestEnd_;
            pos = NextRecord(next);
        }
        return result_;
    }

    // Where the records may begin: after a UTF-8 byte-order mark, if the text has one.
    size_t StartOfText() const {
        return length_ >= 3 && std::memcmp(text_, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    }

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The ':' of the next record at or after from, past blanks and line ends; length_ at the end
    // of the text, and also at anything else, which ends the walk as a fault.
    size_t NextRecord(size_t from) {
        size_t at = from;
        while (at < length_ && IsBlank(text_[at]))
            ++at;
        if (at < length_ && text_[at] != ':') {
            Fault(HexFault::NotARecord, at);
            return length_;
        }
        return at;
    }

    // The next record after a plain record at pos: the usual line end leads straight to it.
    size_t AfterPlain(size_t pos) {
        const char* end = text_ + pos + 1 + hex::kPlainChars;
        if (end[0] == '\r' && end[1] == '\n' && end[2] == ':')
            return pos + 1 + hex::kPlainChars + 2;
        if (end[0] == '\n' && end[1] == ':')
            return pos + 1 + hex::kPlainChars + 1;
        return NextRecord(pos + 1 + hex::kPlainChars);
    }

    // Ends the walk at the fault at pos (a faulty record's ':').
    bool Fault(HexFault fault, size_t pos) {
        result_.fault = fault;
        result_.faultLine = 1 + static_cast<uint32_t>(std::count(text_, text_ + pos, '\n'));
        return true;
    }

    // Acts on the record whose ':' is at pos; true when the walk ends there (the end record or
    // a faulty record), otherwise next is the position after it. Kept out of line: the loops
    // around it keep their constants in registers.
    [[gnu::noinline]] bool Record(size_t pos, size_t& next) {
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
        next = pos + 1 + chars;

        const uint32_t offset = hex::Pair(rec + 2) * 256u + hex::Pair(rec + 4);
        const uint32_t type = hex::Pair(rec + 6);
        // 00 to 05 are all the types the format has; a later one is damage, not news.
        if (type > 0x05)
            return Fault(HexFault::UnknownType, pos);
        if (type == 0x00) {
            Data(rec + kHeadChars, base_ + offset, count);
        } else if (type == 0x01) {
            result_.endFound = true;
            result_.sizeBytes = (highestEnd_ + ImageRowSize - 1) / ImageRowSize * ImageRowSize;
            return true;
        } else if (type == 0x02 || type == 0x04) {
            // Extended segment or linear address: whichever came last sets the base. A base at
            // or beyond the image is kept at its end, where every address is beyond it too.
            if (count != 2)
                return Fault(HexFault::BadLength, pos);
            const uint32_t value = hex::Pair(rec + kHeadChars) * 256u + hex::Pair(rec + 10);
            base_ = std::min(type == 0x02 ? value << 4 : value << 16, ImageCapacity);
        }
        // 03 and 05 (start addresses) mean nothing to the image.
        return false;
    }

    // Stores a data record's bytes; those at or beyond the image are only reported. A record
    // without bytes stores nothing and leaves the image's end where it is.
    void Data(const char* data, uint32_t address, uint32_t count) {
        if (count == 0) {
            if (address >= ImageCapacity)
                result_.beyondCapacity = true;
            return;
        }
        const uint32_t end = address + count;  // base and offset are small: no overflow
        const uint32_t inside = end <= ImageCapacity      ? count
                                : address < ImageCapacity ? ImageCapacity - address
                                                          : 0;
        if (inside < count)
            result_.beyondCapacity = true;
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
    if (result.fault != HexFault::None) {
        result.sizeBytes = 0;
        result.endFound = false;
    }
    image.sizeBytes = result.sizeBytes;
    image.rowCount = result.sizeBytes / ImageRowSize;
    image.lastRow = image.rowCount ? image.rowCount - 1 : 0;
    return result;
}

uint32_t ParseIntelHex(FirmwareImage& image, const char* text, size_t length) {
    return ParseIntelHexText(image, text, length).sizeBytes;
}

}  // namespace brandwick
