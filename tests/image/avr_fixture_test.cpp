// Real tools' output: avr-objcopy's Intel HEX of a program larger than 64 KiB loads to the same
// bytes as its raw image, and srec_cat's HEX of a program with its extended linear address
// records (04) to the same bytes as avr-objcopy's with segment records (02).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "test_files.h"

namespace brandwick {
namespace {

// The image these tests load into: one for the whole file, as a program keeps one across loads
// (large: on the heap).
FirmwareImage& Image() {
    static FirmwareImage* const image = new FirmwareImage();
    return *image;
}

const std::string kFixtures = BRANDWICK_IMAGE_FIXTURES;

std::vector<uint8_t> LoadedBytes(const std::string& path) {
    const ImageOpenOutcome o = OpenImageFile(Image(), path);
    EXPECT_TRUE(o.loaded) << path << ": " << o.errorText;
    return {Image().bytes.begin(), Image().bytes.end()};
}

TEST(AvrObjcopyOutput, HexAndRawImagesAgree) {
    const std::string hexPath = kFixtures + "/avr_far.hex";
    const std::string binPath = kFixtures + "/avr_far.bin";
    const std::string hexText = test::ReadFile(hexPath);
    const std::string raw = test::ReadFile(binPath);
    // The fixture is only worth having if its data lies above 64 KiB behind a segment record.
    ASSERT_NE(hexText.find(":02000002"), std::string::npos);
    ASSERT_GT(raw.size(), 0x10000u);

    const std::vector<uint8_t> fromHex = LoadedBytes(hexPath);
    const uint32_t hexSize = Image().sizeBytes;
    const std::vector<uint8_t> fromBin = LoadedBytes(binPath);
    const uint32_t binSize = Image().sizeBytes;

    const uint32_t rows = static_cast<uint32_t>((raw.size() + 15) / 16);
    EXPECT_EQ(hexSize, rows * 16);
    EXPECT_EQ(binSize, rows * 16);
    EXPECT_EQ(Image().rowCount, rows);
    EXPECT_EQ(std::string(fromHex.begin(), fromHex.begin() + static_cast<long>(raw.size())), raw);
    EXPECT_TRUE(fromHex == fromBin);
    Image().fileHandle.Reset();
}

TEST(AvrObjcopyOutput, LinearAndSegmentAddressedHexAgree) {
    const std::string segmentPath = kFixtures + "/avr_linear02.hex";
    const std::string linearPath = kFixtures + "/avr_linear04.hex";
    const std::string segmentText = test::ReadFile(segmentPath);
    const std::string linearText = test::ReadFile(linearPath);
    // Each file addresses the far data its own way only.
    ASSERT_NE(segmentText.find(":02000002"), std::string::npos);
    ASSERT_EQ(segmentText.find(":02000004"), std::string::npos);
    ASSERT_NE(linearText.find(":020000040003"), std::string::npos);
    ASSERT_EQ(linearText.find(":02000002"), std::string::npos);

    const std::vector<uint8_t> fromSegments = LoadedBytes(segmentPath);
    EXPECT_EQ(Image().sizeBytes, 197'616u);
    const std::vector<uint8_t> fromLinear = LoadedBytes(linearPath);
    EXPECT_EQ(Image().sizeBytes, 197'616u);
    EXPECT_EQ(Image().rowCount, 197'616u / 16);
    EXPECT_TRUE(fromLinear == fromSegments);

    // The table at 0x30000, by the generator's pattern, and the reset vector's jump at 0.
    for (uint32_t i = 0; i < 1008; ++i) {
        ASSERT_EQ(fromLinear[0x30000 + i], ((i * 11 + (i >> 4) * 3 + 0x25) & 0xFF)) << i;
    }
    EXPECT_EQ(fromLinear[0], 0x0C);
    EXPECT_EQ(fromLinear[1], 0x94);
    EXPECT_EQ(fromLinear[0x2FFFF], 0xFF);
    Image().fileHandle.Reset();
}

}  // namespace
}  // namespace brandwick
