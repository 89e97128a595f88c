// Intel HEX parsing: record types, faulty records and their lines, sizes, and the image's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/firmware_image.h"
#include "test_files.h"

namespace brandwick {
namespace {

using test::HexData;
using test::HexEnd;
using test::HexLinear;
using test::HexRecord;
using test::HexSegment;

// A character that is no hex digit counts as nibble 0 while the other one keeps its value: 'G',
// '1' gives 0x01 and '1', 'g' gives 0x10. The result cannot tell such a pair from a real one, so a
// bad digit has to be noticed elsewhere in the parse, as the BadDigit cases below demand.
TEST(HexPairToByte, ReadsDigitsLeniently) {
    struct Case {
        char hi, lo;
        uint8_t value;
    };
    // '\xFF' is negative where char is signed, so it must not be used as it stands to index a
    // table; like the NUL it has to act as a non-digit.
    const Case cases[] = {
        {'0', '0', 0x00},  {'F', 'F', 0xFF},    {'f', 'f', 0xFF}, {'a', 'B', 0xAB},
        {'9', 'c', 0x9C},  {'G', '1', 0x01},    {'1', 'g', 0x10}, {':', ' ', 0x00},
        {'\0', '7', 0x07}, {'\xFF', 'A', 0x0A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexPairToByte(c.hi, c.lo), c.value) << c.hi << c.lo;
    }
}

// One text and what parsing it must leave behind. The last three fields default to a parse without
// a fault and inside the image, so a plain case stops after its expected bytes. Initializers go by
// position, so a faulty case has to spell out beyondCapacity to reach the fault fields.
struct ParseCase {
    const char* name;
    std::string text;
    // End of the highest data byte, rounded up to whole rows of 16 and held at ImageCapacity: 5
    // bytes at 0x01F0 end at 501, which gives 512. It is 0 after a fault or without an end record,
    // even if bytes were stored before that.
    uint32_t sizeBytes;
    // Checked for faulty texts as well, because good records ahead of a fault stay in the image.
    // Stretches of 0xFF show that gaps are left alone; an empty list means that only the figures
    // are checked.
    std::vector<std::pair<uint32_t, std::string>> expected;  // address, bytes there
    // An empty record at or past 1,024,000 sets this too, although it leaves the size alone.
    bool beyondCapacity = false;
    HexFault fault = HexFault::None;
    // Counted from 1 with blank lines included, so 0 can mean no fault. A data line, a blank line
    // and then a lone ':' put the fault at 3.
    uint32_t faultLine = 0;
};

// Takes ints because a braced 0xAA would be a narrowing error for a signed char; the cast then
// keeps the low 8 bits. Appending one by one also keeps zero bytes, at which a C string would end.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Runs 0x01, 0x08, 0x0F and so on up to 0x6A. No byte equals the 0xFF that the tests fill the
// image with, so a stored row cannot pass for a blank one.
const std::string k16 = test::Pattern(16);

// An address record replaces the base instead of adding to it. A segment counts times 16 and a
// linear address times 65536, so linear 0x0001 followed by segment 0x2000 puts offset 0 at
// 0x20000, not 0x30000. The bound 1,024,000 is 0xFA000: with segment 0xF000 or linear 0x000F,
// offset 0x9FFF is the last byte inside and 0xA000 the first one outside.
std::vector<ParseCase> ParseCases() {
    // The extreme cases guard the address arithmetic. Linear 0xFFFF with offset 0xFFFF starts at
    // 0xFFFFFFFF, and adding 255 bytes in 32 bits would wrap to 0xFE, which looks like an address
    // inside the image. Segment 0xFFFF with the same offset starts at 0x10FFEF, past the image but
    // far from a wrap.
    return {
        {"data at 0x0100 leaves rows 0 to 15 blank",
         HexData(0x0100, k16) + HexEnd(),
         272,
         {{0x0100, k16}, {0, std::string(256, '\xFF')}, {0x0110, std::string(16, '\xFF')}}},
        {"highest end 501 rounds up to 512",
         HexData(0x01F0, Bytes({1, 2, 3, 4, 5})) + HexEnd(),
         512,
         {{0x01F0, Bytes({1, 2, 3, 4, 5})}, {0x01F5, std::string(11, '\xFF')}}},
        {"a whole row stays as it is", HexData(0, k16) + HexEnd(), 16, {{0, k16}}},
        {"segment 0x1000 moves data to 65536",
         HexData(0, Bytes({0xAA})) + HexSegment(0x1000) + HexData(0, Bytes({1, 2})) + HexEnd(),
         65552,
         {{0, Bytes({0xAA})}, {1, std::string(65535, '\xFF')}, {65536, Bytes({1, 2})}}},
        {"a segment record needs exactly two data bytes",
         HexData(0, Bytes({9})) + HexRecord(0x02, 0, "") + HexEnd(),
         0,
         {},
         false,
         HexFault::BadLength,
         2},
        {"a linear address record needs exactly two data bytes",
         HexRecord(0x04, 0, Bytes({0, 1, 0})) + HexEnd(),
         0,
         {},
         false,
         HexFault::BadLength,
         1},
        {"segment cut short by the end record's colon",
         ":020000020:00000001FF",
         0,
         {},
         false,
         HexFault::BadDigit,
         1},
        {"extended linear address 0x0001 moves data to 65536",
         HexData(0, Bytes({0xAA})) + HexLinear(0x0001) + HexData(0x10, Bytes({7})) + HexEnd(),
         65552 + 16,
         {{0, Bytes({0xAA})}, {0x10, Bytes({0xFF})}, {0x10010, Bytes({7})}}},
        {"a segment record after a linear one wins",
         HexLinear(0x0001) + HexSegment(0x2000) + HexData(0, Bytes({1})) + HexEnd(),
         0x20010,
         {{0x20000, Bytes({1})}, {0x10000, Bytes({0xFF})}}},
        {"a linear record after a segment one wins",
         HexSegment(0x2000) + HexLinear(0x0000) + HexData(0x30, Bytes({1})) + HexEnd(),
         0x40,
         {{0x30, Bytes({1})}, {0x20030, Bytes({0xFF})}}},
        {"linear address 0x000F: the last byte of the image",
         HexLinear(0x000F) + HexData(0x9FFF, Bytes({0x5A})) + HexEnd(),
         ImageCapacity,
         {{ImageCapacity - 1, Bytes({0x5A})}}},
        {"linear address 0x000F: data at 1,024,000 is not stored",
         HexLinear(0x000F) + HexData(0xA000, Bytes({1, 2})) + HexEnd(),
         ImageCapacity,
         {},
         true},
        {"the highest linear address and offset stay harmless",
         HexLinear(0xFFFF) + HexData(0xFFFF, std::string(255, '\x42')) + HexEnd(),
         ImageCapacity,
         {},
         true},
        {"an empty record at 1,024,000 is beyond the image",
         HexData(0, Bytes({1})) + HexSegment(0xF000) + HexData(0xA000, "") + HexEnd(),
         16,
         {{0, Bytes({1})}},
         true},
        {"an empty record far beyond the image",
         HexData(0, Bytes({1})) + HexLinear(0xFFFF) + HexData(0xFFFF, "") + HexEnd(),
         16,
         {{0, Bytes({1})}},
         true},
        // A data record without bytes holds nothing: it does not stretch the image.
        {"an empty record just inside the image leaves it empty",
         HexSegment(0xF000) + HexData(0x9FFF, "") + HexEnd(),
         0,
         {}},
        {"an empty record at 0xFFF0 does not stretch the image",
         HexData(0, Bytes({1})) + HexData(0xFFF0, "") + HexEnd(),
         16,
         {{0, Bytes({1})}}},
        {"types 03 and 05 are ignored",
         HexRecord(0x03, 0, Bytes({1, 2, 3, 4})) + HexRecord(0x05, 0, Bytes({1, 2, 3, 4})) +
             HexData(0, Bytes({5})) + HexEnd(),
         16,
         {{0, Bytes({5})}}},
        {"lower-case digits",
         ":03000000aabbcccc\n:00000001ff\n",
         16,
         {{0, Bytes({0xAA, 0xBB, 0xCC})}}},
        {"a letter G in the data is refused",
         ":0100000011EE\n:030000001G2GG3C7\n:00000001FF\n",
         0,
         {{0, Bytes({0x11})}},
         false,
         HexFault::BadDigit,
         2},
        {"text after the end record is ignored",
         HexData(0, Bytes({1})) + HexEnd() + HexData(0, Bytes({2})) + HexData(0x100, k16) +
             HexEnd(),
         16,
         {{0, Bytes({1})}, {0x100, std::string(16, '\xFF')}}},
        {"records without line breaks",
         ":0100000011EE:0100010022DC:00000001FF",
         16,
         {{0, Bytes({0x11, 0x22})}}},
        {"blank lines, blanks and tabs between records",
         "\r\n \t\r\n  :0100000011EE  \t\n\n\t:0100010022DC\r\n   \n :00000001FF",
         16,
         {{0, Bytes({0x11, 0x22})}}},
        {"a UTF-8 byte-order mark before the first record",
         "\xEF\xBB\xBF :0100000011EE\n:00000001FF\n",
         16,
         {{0, Bytes({0x11})}}},
        {"a wrong checksum is refused",
         ":0100000011EF\n:00000001FF\n",
         0,
         {{0, Bytes({0xFF})}},
         false,
         HexFault::Checksum,
         1},
        {"a count smaller than the data gives a wrong checksum",
         ":01000000112200\n:00000001FF\n",
         0,
         {},
         false,
         HexFault::Checksum,
         1},
        {"a count larger than the data cuts the record short",
         ":0300000011EC\r\n:00000001FF\n",
         0,
         {},
         false,
         HexFault::CutShort,
         1},
        {"the end record's checksum counts too",
         HexData(0, Bytes({1})) + ":00000001FE\n",
         0,
         {},
         false,
         HexFault::Checksum,
         2},
        {"a faulty record of an ignored type is refused too",
         HexData(0, Bytes({1})) + ":0400000301020304F0\n" + HexEnd(),
         0,
         {},
         false,
         HexFault::Checksum,
         2},
        {"later records overwrite earlier ones",
         HexData(0, Bytes({1, 2, 3})) + HexData(1, Bytes({9})) + HexEnd(),
         16,
         {{0, Bytes({1, 9, 3})}}},
        {"a colon inside a record is refused",
         ":0400000011:0100050077\n" + HexEnd(),
         0,
         {},
         false,
         HexFault::BadDigit,
         1},
        {"a line of text before the records is refused",
         "; built: today\n" + HexData(0, Bytes({1})) + HexEnd(),
         0,
         {},
         false,
         HexFault::NotARecord,
         1},
        {"no end record gives size 0", HexData(0, k16), 0, {{0, k16}}},
        {"empty text", "", 0, {}},
        {"end record alone", HexEnd(), 0, {}},
        {"a record cut short by the end of the text",
         ":0300000001",
         0,
         {{0, Bytes({0xFF})}},
         false,
         HexFault::CutShort,
         1},
        {"a lone colon at the end",
         HexData(0, Bytes({1})) + "\n:",
         0,
         {},
         false,
         HexFault::CutShort,
         3},
        {"lines are counted at LF, with or without CR",
         " \t\n\r\n" + HexData(0, Bytes({1})) + ":01000100" + "22DC\n" + ":0100020033CB\n" +
             HexEnd(),
         0,
         {},
         false,
         HexFault::Checksum,
         5},
        {"a zero-length data record does not move the end", HexData(0x20, "") + HexEnd(), 0, {}},
        {"last byte of the image",
         HexSegment(0xF000) + HexData(0x9FFF, Bytes({0x5A})) + HexEnd(),
         ImageCapacity,
         {{ImageCapacity - 1, Bytes({0x5A})}}},
        {"data at 1,024,000 is not stored",
         HexSegment(0xF000) + HexData(0xA000, Bytes({1, 2})) + HexEnd(),
         ImageCapacity,
         {},
         true},
        {"a record running past the image keeps only its part inside",
         HexSegment(0xF000) + HexData(0x9FFE, Bytes({1, 2, 3, 4})) + HexEnd(),
         ImageCapacity,
         {{ImageCapacity - 2, Bytes({1, 2})}},
         true},
        {"the highest segment and offset stay harmless",
         HexSegment(0xFFFF) + HexData(0xFFFF, std::string(255, '\x42')) + HexEnd(),
         ImageCapacity,
         {},
         true},
    };
}

// Damage that the checksums cannot see: a record that lost its ':', a stray line, text after a
// record, a record type the format does not have. Each is refused at its line, whatever the
// line end, and the image then holds nothing to write.
TEST(ParseIntelHexDamage, RefusedAtItsLine) {
    const std::string one = HexData(0, Bytes({0x11}));
    const std::string two = HexData(0x10, Bytes({0x22}));
    const std::string row = HexData(0x20, k16);  // an ordinary 16-byte record
    struct Case {
        const char* name;
        std::string text;
        HexFault fault;
        uint32_t line;
    };
    const std::vector<Case> cases = {
        {"a data line that lost its ':'", one + two.substr(1) + HexEnd(), HexFault::NotARecord, 2},
        {"an ordinary record that lost its ':'", one + row.substr(1) + HexEnd(),
         HexFault::NotARecord, 2},
        {"a stray line of text", one + "checksum ok\r\n" + two + HexEnd(), HexFault::NotARecord, 2},
        {"text after a record on its line",
         one.substr(0, one.size() - 2) + " x\r\n" + two + HexEnd(), HexFault::NotARecord, 1},
        {"text after an ordinary record on its line",
         row.substr(0, row.size() - 2) + "#\n" + two + HexEnd(), HexFault::NotARecord, 1},
        {"a byte-order mark that is not at the start", one + "\xEF\xBB\xBF" + two + HexEnd(),
         HexFault::NotARecord, 2},
        {"a NUL between records", one + std::string(1, '\0') + two + HexEnd(), HexFault::NotARecord,
         2},
        {"record type 06 with data", one + HexRecord(0x06, 0, Bytes({1, 2})) + HexEnd(),
         HexFault::UnknownType, 2},
        {"record type FF without data", one + two + HexRecord(0xFF, 0, "") + HexEnd(),
         HexFault::UnknownType, 3},
    };
    // Shared by all cases and both line ends, which is why the loop refills it before each parse.
    const auto image = std::make_unique<FirmwareImage>();
    for (const Case& c : cases) {
        for (const bool unixEnds : {false, true}) {
            std::string text = c.text;
            // Lines are counted at LF, so taking out the CRs must change neither the fault nor its
            // line.
            if (unixEnds)
                std::erase(text, '\r');
            SCOPED_TRACE(::testing::Message() << c.name << (unixEnds ? ", LF" : ", CR LF"));
            FillImage(*image, 0xFF);
            const IntelHexResult r = ParseIntelHexText(*image, text.data(), text.size());
            EXPECT_EQ(static_cast<int>(r.fault), static_cast<int>(c.fault));
            EXPECT_EQ(r.faultLine, c.line);
            // The first record is good in most of these texts, yet the fault brings the size down
            // to 0, so a caller that goes by the size writes nothing. The end record comes after
            // the damage and is not reached.
            EXPECT_EQ(r.sizeBytes, 0u);
            EXPECT_FALSE(r.endFound);
        }
    }
}

// GoogleTest builds a new fixture object for each test, so no image passes from one test to the
// next. SetUp covers only the first parse: a test that parses again has to refill the image, or
// bytes of the earlier text would pass for newly stored ones.
class ParseIntelHexTest : public ::testing::Test {
  protected:
    void SetUp() override { FillImage(*image, 0xFF); }
    std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
};

TEST_F(ParseIntelHexTest, Cases) {
    // The returned vector lives until the loop ends, so c and its text stay valid throughout.
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        FillImage(*image, 0xFF);
        const IntelHexResult r = ParseIntelHexText(*image, c.text.data(), c.text.size());
        EXPECT_EQ(r.sizeBytes, c.sizeBytes);
        EXPECT_EQ(r.beyondCapacity, c.beyondCapacity);
        EXPECT_EQ(static_cast<int>(r.fault), static_cast<int>(c.fault));
        EXPECT_EQ(r.faultLine, c.faultLine);
        // A fault stops the parse, so an end record behind it is not seen, and an end record that
        // is itself faulty does not count as found.
        if (c.fault != HexFault::None) {
            EXPECT_FALSE(r.endFound);
        }
        // The image must carry the same figures as the result. A size of 272 means 17 rows with
        // lastRow 16; at size 0 there is no last row to compare.
        EXPECT_EQ(image->sizeBytes, c.sizeBytes);
        EXPECT_EQ(image->rowCount, c.sizeBytes / 16);
        if (image->rowCount > 0) {
            EXPECT_EQ(image->lastRow, image->rowCount - 1);
        }
        for (const auto& [address, bytes] : c.expected) {
            // Guards the raw read below: an expectation that runs past the image ends the test
            // here instead of reading outside its bytes.
            ASSERT_LE(address + bytes.size(), ImageCapacity);
            // Both sides are strings with an explicit length, so zero bytes take part in the
            // comparison.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->bytes.data()) + address,
                                  bytes.size()),
                      bytes)
                << "at " << address;
        }
        // ParseIntelHex is the same parse, answering with the size.
        FillImage(*image, 0xFF);
        EXPECT_EQ(ParseIntelHex(*image, c.text.data(), c.text.size()), c.sizeBytes);
    }
}

// The two images are compared only with each other; that the values are right is left to the other
// cases. The size of 128, 8 rows of 16, shows that the lower-case text was not refused.
TEST_F(ParseIntelHexTest, UpperAndLowerCaseGiveTheSameImage) {
    std::string upper;
    for (int i = 0; i < 8; ++i)
        upper += HexData(static_cast<uint16_t>(i * 16), test::Pattern(16, i));
    upper += HexEnd();
    std::string lower = upper;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // If the text held no digits A to F, both parses would read the same input and the test would
    // prove nothing.
    ASSERT_NE(upper, lower);

    ParseIntelHex(*image, upper.data(), upper.size());
    // Copied out because the second parse goes into the same image.
    const std::vector<uint8_t> first(image->bytes.begin(), image->bytes.end());
    FillImage(*image, 0xFF);
    ParseIntelHex(*image, lower.data(), lower.size());
    EXPECT_EQ(image->sizeBytes, 128u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), image->bytes.begin()));
}

// Records of every length from 0 to 40 bytes, at an odd address, with the end record after
// them, and with the text ending right after their data (no checksum: refused, nothing stored).
TEST_F(ParseIntelHexTest, RecordsOfEveryLength) {
    // The range takes in 16, the length parsed the fast way, with shorter and longer records on
    // both sides of it.
    for (uint32_t count = 0; count <= 40; ++count) {
        SCOPED_TRACE(count);
        const std::string data = test::Pattern(count, static_cast<uint8_t>(count));
        const std::string record = HexData(0x0103, data);
        // The ':' and the digits of count, address and type make 1 + 2 + 4 + 2 = 9 characters, and
        // each data byte adds two. For count 3 the cut text has 15 characters and lacks just the
        // checksum and what follows it.
        const std::string cut = record.substr(0, 9 + 2 * count);
        for (const std::string& text : {record + HexEnd(), cut}) {
            FillImage(*image, 0xFF);
            const IntelHexResult r = ParseIntelHexText(*image, text.data(), text.size());
            // The cut text is shorter, so the two never compare equal. A whole record gives its
            // end rounded up to 16: 13 bytes end at 272 and stay there, 14 end at 273 and give
            // 288.
            const bool whole = text != cut;
            // A record without bytes stores nothing and leaves no row to write.
            EXPECT_EQ(r.sizeBytes, whole && count > 0 ? (0x103 + count + 15) / 16 * 16 : 0);
            EXPECT_EQ(static_cast<int>(r.fault),
                      static_cast<int>(whole ? HexFault::None : HexFault::CutShort));
            const auto* at = reinterpret_cast<const char*>(image->bytes.data());
            // The three bytes ahead of the record and the 32 behind it must still be blank. A
            // parser that stores in larger blocks than the record holds would spill over here.
            EXPECT_EQ(std::string(at + 0x100, 3), std::string(3, '\xFF'));
            // The data digits of a cut record are complete, but without a checksum to confirm them
            // they must not reach the image.
            EXPECT_EQ(std::string(at + 0x103, count), whole ? data : std::string(count, '\xFF'));
            EXPECT_EQ(std::string(at + 0x103 + count, 32), std::string(32, '\xFF'));
        }
    }
}

// Runs of ordinary 16-byte records (the fast way), one of which is bent: a character that is no
// hex digit, or another hex digit that breaks its checksum. The file is refused at that record's
// line, and the records before it are stored as written.
TEST_F(ParseIntelHexTest, ABentCharacterAmongOrdinaryRecords) {
    struct LineEnd {
        std::string text;
        uint32_t secondLine;
    };
    for (const LineEnd& lineEnd :
         {LineEnd{"\r\n", 2}, LineEnd{"\n", 2}, LineEnd{" ", 1}, LineEnd{"", 1}}) {
        std::string text;
        for (int i = 0; i < 4; ++i) {
            // A 16-byte record has 43 characters before its CR LF. That line end is cut off so
            // that the one under test can take its place.
            const std::string record = HexData(static_cast<uint16_t>(i * 16), test::Pattern(16, i));
            text += record.substr(0, record.size() - 2) + lineEnd.text;
        }
        text += HexEnd();
        const size_t record = 43 + lineEnd.text.size();  // the second record's ':'
        // Starts behind the ':' and ends at the last checksum digit: the count is at 1 and 2, the
        // address at 3 to 6, the type at 7 and 8, the data at 9 to 40 and the checksum at 41 and
        // 42.
        for (size_t k = 1; k <= 42; ++k) {
            // '/', '@', 'G' and 'g' lie right beside the ranges of hex digits, so a range check
            // that is off by one fails here. '3' and 'c' are real digits and can only break the
            // checksum.
            for (const char bent : {'G', '>', '/', 'g', '@', '\x80', '\0', '3', 'c'}) {
                std::string changed = text;
                // The same digit in another case is no change.
                if (std::tolower(static_cast<unsigned char>(changed[record + k])) ==
                    std::tolower(static_cast<unsigned char>(bent)))
                    continue;
                changed[record + k] = bent;
                const bool digit = std::isxdigit(static_cast<unsigned char>(bent)) != 0;
                // A new byte count makes the record longer or shorter than its characters.
                if (digit && k <= 2)
                    continue;
                SCOPED_TRACE(::testing::Message() << "line end " << lineEnd.text.size() << ", char "
                                                  << k << " " << int(bent));
                FillImage(*image, 0xFF);
                const IntelHexResult r = ParseIntelHexText(*image, changed.data(), changed.size());
                EXPECT_EQ(r.sizeBytes, 0u);
                // One changed digit moves the sum by less than 256, so it cannot come out right
                // again: 0x01 bent to 0x31 adds 0x30. A bent type such as 0x30 must be reported as
                // Checksum too, so the checksum is judged ahead of the type.
                EXPECT_EQ(static_cast<int>(r.fault),
                          static_cast<int>(digit ? HexFault::Checksum : HexFault::BadDigit));
                EXPECT_EQ(r.faultLine, lineEnd.secondLine);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->bytes.data()), 16),
                          test::Pattern(16, 0));
                // Neither the bent record nor the two good ones after it are stored, because the
                // parse has stopped.
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->bytes.data()) + 16, 48),
                          std::string(48, '\xFF'));
            }
        }
    }
}

// The text is not expected to end in a terminator: a record at the very end must not read past
// the given length (ASan reports it if it does).
TEST_F(ParseIntelHexTest, ReadsNothingBeyondTheGivenLength) {
    const std::string whole = HexData(0, test::Pattern(16)) + HexEnd();
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        // The block is exactly as long as the text, so the first byte behind it is already out of
        // bounds for ASan. At cut 0 one byte is allocated, but the length passed is still 0.
        auto exact = std::make_unique<char[]>(cut ? cut : 1);
        std::copy(whole.begin(), whole.begin() + static_cast<long>(cut), exact.get());
        FillImage(*image, 0xFF);
        ParseIntelHex(*image, exact.get(), cut);
        // The size is 0 until the end record is complete at 56 characters, then 16.
        EXPECT_LE(image->sizeBytes, 16u);
    }
}

}  // namespace
}  // namespace brandwick
