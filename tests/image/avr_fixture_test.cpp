// A real toolchain's output: avr-objcopy's Intel HEX of a program larger than 64 KiB loads to the
// same bytes as its raw image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "test_files.h"

namespace brandwick {
namespace {

const std::string kFixtures = BRANDWICK_IMAGE_FIXTURES;

std::vector<uint8_t> LoadedBytes(const std::string& path) {
    const ImageOpenOutcome o = OpenImageFile(ProgramImage, path);
    EXPECT_TRUE(o.Loaded) << path << ": " << o.ErrorText;
    return {ProgramImage.Bytes.begin(), ProgramImage.Bytes.end()};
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
    const uint32_t hexSize = ProgramImage.SizeBytes;
    const std::vector<uint8_t> fromBin = LoadedBytes(binPath);
    const uint32_t binSize = ProgramImage.SizeBytes;

    const uint32_t rows = static_cast<uint32_t>((raw.size() + 15) / 16);
    EXPECT_EQ(hexSize, rows * 16);
    EXPECT_EQ(binSize, rows * 16);
    EXPECT_EQ(ProgramImage.RowCount, rows);
    EXPECT_EQ(std::string(fromHex.begin(), fromHex.begin() + static_cast<long>(raw.size())), raw);
    EXPECT_TRUE(fromHex == fromBin);
    ProgramImage.FileHandle.Reset();
}

}  // namespace
}  // namespace brandwick
