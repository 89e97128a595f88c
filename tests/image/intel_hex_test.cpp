// Intel HEX parsing: lenient digits, record types, sizes, and the image's bounds.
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
using test::HexRecord;
using test::HexSegment;

TEST(HexPairToByte, ReadsDigitsLeniently) {
    struct Case {
        char hi, lo;
        uint8_t value;
    };
    const Case cases[] = {
        {'0', '0', 0x00},  {'F', 'F', 0xFF},    {'f', 'f', 0xFF}, {'a', 'B', 0xAB},
        {'9', 'c', 0x9C},  {'G', '1', 0x01},    {'1', 'g', 0x10}, {':', ' ', 0x00},
        {'\0', '7', 0x07}, {'\xFF', 'A', 0x0A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexPairToByte(c.hi, c.lo), c.value) << c.hi << c.lo;
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    uint32_t sizeBytes;
    std::vector<std::pair<uint32_t, std::string>> expected;  // address, bytes there
    bool beyondCapacity = false;
};

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

const std::string k16 = test::Pattern(16);

std::vector<ParseCase> ParseCases() {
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
        {"segment read from its first two data bytes whatever the count says",
         ":00000002"
         "1000"
         "EE\r\n" +
             HexData(0, Bytes({9})) + HexEnd(),
         65552,
         {{65536, Bytes({9})}}},
        {"segment cut short by the end record's colon", ":020000020:00000001FF", 0, {}},
        {"extended linear address changes nothing",
         HexRecord(0x04, 0, Bytes({0x00, 0x01})) + HexData(0x10, Bytes({7})) + HexEnd(),
         32,
         {{0x10, Bytes({7})}}},
        {"types 03 and 05 are ignored",
         HexRecord(0x03, 0, Bytes({1, 2, 3, 4})) + HexRecord(0x05, 0, Bytes({1, 2, 3, 4})) +
             HexData(0, Bytes({5})) + HexEnd(),
         16,
         {{0, Bytes({5})}}},
        {"lower-case digits",
         ":03000000aabbcc00\n:00000001ff\n",
         16,
         {{0, Bytes({0xAA, 0xBB, 0xCC})}}},
        {"a letter G reads as a 0 digit",
         ":030000001G2GG300\n:00000001FF\n",
         16,
         {{0, Bytes({0x10, 0x20, 0x03})}}},
        {"text after the end record is ignored",
         HexData(0, Bytes({1})) + HexEnd() + HexData(0, Bytes({2})) + HexData(0x100, k16) +
             HexEnd(),
         16,
         {{0, Bytes({1})}, {0x100, std::string(16, '\xFF')}}},
        {"records without line breaks",
         ":0100000011EE:0100010022DC:00000001FF",
         16,
         {{0, Bytes({0x11, 0x22})}}},
        {"blank lines and other text between records",
         "comment\r\n\r\n  :0100000011EE trailing words\n\n\t:0100010022DC\r\n-- :00000001FF",
         16,
         {{0, Bytes({0x11, 0x22})}}},
        {"checksum and count are not verified",
         ":01000000112200\n:00000001FF\n",
         16,
         {{0, Bytes({0x11, 0xFF})}}},
        {"later records overwrite earlier ones",
         HexData(0, Bytes({1, 2, 3})) + HexData(1, Bytes({9})) + HexEnd(),
         16,
         {{0, Bytes({1, 9, 3})}}},
        {"a colon inside a record starts the next one",
         ":0400000011:0100050077\n" + HexEnd(),
         16,
         {{0, Bytes({0x11, 0x00, 0x10, 0x00})}, {5, Bytes({0x77})}}},
        {"no end record gives size 0", HexData(0, k16), 0, {{0, k16}}},
        {"empty text", "", 0, {}},
        {"end record alone", HexEnd(), 0, {}},
        {"a record cut short by the end of the text reads zeros",
         ":0300000001",
         0,
         {{0, Bytes({0x01, 0x00, 0x00})}}},
        {"a lone colon at the end", ":", 0, {}},
        {"zero-length data record still moves the end", HexData(0x20, "") + HexEnd(), 32, {}},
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

class ParseIntelHexTest : public ::testing::Test {
  protected:
    void SetUp() override { FillImage(*image, 0xFF); }
    std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
};

TEST_F(ParseIntelHexTest, Cases) {
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        FillImage(*image, 0xFF);
        const IntelHexResult r = ParseIntelHexText(*image, c.text.data(), c.text.size());
        EXPECT_EQ(r.SizeBytes, c.sizeBytes);
        EXPECT_EQ(r.BeyondCapacity, c.beyondCapacity);
        EXPECT_EQ(image->SizeBytes, c.sizeBytes);
        EXPECT_EQ(image->RowCount, c.sizeBytes / 16);
        if (image->RowCount > 0) {
            EXPECT_EQ(image->LastRow, image->RowCount - 1);
        }
        for (const auto& [address, bytes] : c.expected) {
            ASSERT_LE(address + bytes.size(), ImageCapacity);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->Bytes.data()) + address,
                                  bytes.size()),
                      bytes)
                << "at " << address;
        }
        // ParseIntelHex is the same parse, answering with the size.
        FillImage(*image, 0xFF);
        EXPECT_EQ(ParseIntelHex(*image, c.text.data(), c.text.size()), c.sizeBytes);
    }
}

TEST_F(ParseIntelHexTest, UpperAndLowerCaseGiveTheSameImage) {
    std::string upper;
    for (int i = 0; i < 8; ++i)
        upper += HexData(static_cast<uint16_t>(i * 16), test::Pattern(16, i));
    upper += HexEnd();
    std::string lower = upper;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_NE(upper, lower);

    ParseIntelHex(*image, upper.data(), upper.size());
    const std::vector<uint8_t> first(image->Bytes.begin(), image->Bytes.end());
    FillImage(*image, 0xFF);
    ParseIntelHex(*image, lower.data(), lower.size());
    EXPECT_EQ(image->SizeBytes, 128u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), image->Bytes.begin()));
}

// Records of every length from 0 to 40 bytes, at an odd address, with the end record after
// them and with the text ending right after their data.
TEST_F(ParseIntelHexTest, RecordsOfEveryLength) {
    for (uint32_t count = 0; count <= 40; ++count) {
        SCOPED_TRACE(count);
        const std::string data = test::Pattern(count, static_cast<uint8_t>(count));
        const std::string record = HexData(0x0103, data);
        const std::string cut = record.substr(0, 9 + 2 * count);
        for (const std::string& text : {record + HexEnd(), cut}) {
            FillImage(*image, 0xFF);
            const uint32_t size = ParseIntelHex(*image, text.data(), text.size());
            EXPECT_EQ(size, text == cut ? 0 : (0x103 + count + 15) / 16 * 16);
            const auto* at = reinterpret_cast<const char*>(image->Bytes.data());
            EXPECT_EQ(std::string(at + 0x100, 3), std::string(3, '\xFF'));
            EXPECT_EQ(std::string(at + 0x103, count), data);
            EXPECT_EQ(std::string(at + 0x103 + count, 32), std::string(32, '\xFF'));
        }
    }
}

// Runs of ordinary 16-byte records, one of which carries a character that is no hex digit in
// its data or checksum: that character reads as 0 and every other byte stays as written.
TEST_F(ParseIntelHexTest, AStrayCharacterAmongOrdinaryRecords) {
    for (const std::string lineEnd : {"\r\n", "\n", " ", ""}) {
        std::string text;
        for (int i = 0; i < 4; ++i) {
            const std::string record = HexData(static_cast<uint16_t>(i * 16), test::Pattern(16, i));
            text += record.substr(0, record.size() - 2) + lineEnd;
        }
        text += HexEnd();
        const size_t record = 43 + lineEnd.size();  // the second record's ':'
        for (size_t k = 9; k <= 42; ++k) {
            for (const char stray : {'G', '>', '/', 'g', '@', '\x80'}) {
                SCOPED_TRACE(testing::Message() << "line end " << lineEnd.size() << ", char " << k
                                                << " " << int(stray));
                std::string bent = text;
                bent[record + k] = stray;
                FillImage(*image, 0xFF);
                EXPECT_EQ(ParseIntelHex(*image, bent.data(), bent.size()), 64u);
                for (uint32_t i = 0; i < 16; ++i) {
                    const char* pair = bent.data() + record + 9 + 2 * i;
                    EXPECT_EQ(image->Bytes[16 + i], HexPairToByte(pair[0], pair[1])) << i;
                }
                for (uint32_t i : {0u, 32u, 48u}) {
                    EXPECT_EQ(
                        std::string(reinterpret_cast<const char*>(image->Bytes.data()) + i, 16),
                        test::Pattern(16, static_cast<uint8_t>(i / 16)))
                        << i;
                }
            }
        }
    }
}

// The text is not expected to end in a terminator: a record at the very end must not read past
// the given length (ASan reports it if it does).
TEST_F(ParseIntelHexTest, ReadsNothingBeyondTheGivenLength) {
    const std::string whole = HexData(0, test::Pattern(16)) + HexEnd();
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        auto exact = std::make_unique<char[]>(cut ? cut : 1);
        std::copy(whole.begin(), whole.begin() + static_cast<long>(cut), exact.get());
        FillImage(*image, 0xFF);
        ParseIntelHex(*image, exact.get(), cut);
        EXPECT_LE(image->SizeBytes, 16u);
    }
}

}  // namespace
}  // namespace brandwick
