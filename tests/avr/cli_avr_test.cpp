// brandwick-cli writes the reference application into the emulated ATmega2560 running the
// reference bootloader, starts it, and hears the new application's version: the written program
// runs. A second write replaces it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "image/firmware_image.h"
#include "support/image_files.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

// One test drives a single emulated board through two consecutive command-line writes, then
// compares the flash dump with the second image. The board keeps running between the passes, so
// the second write meets the application that the first one started. The dump is read only after
// the board has stopped.
const std::string kFirmware = AVR_FIRMWARE_DIR;
constexpr uint32_t kBootStart = 0x3E000;

TEST(CliOnTheAvrBoard, WrittenApplicationAnswersWithItsVersion) {
    TempDir dir;
    const std::string flash = dir / "flash.bin";
    SimProcess board;
    ASSERT_TRUE(board.Start(AVR_BOARD_EXE,
                            {"--boot=" + kFirmware + "/bootloader.hex", "--save-flash=" + flash},
                            dir.Path().string()))
        << board.firstLine;
    // The number is known only once Start has succeeded, hence the fatal assertion before it.
    const std::string port = "COM" + std::to_string(board.comNumber);

    for (const char* version : {"7.7", "7.8"}) {
        SCOPED_TRACE(version);
        const std::string hex = kFirmware + "/app_" + version + ".hex";
        const CliResult r =
            RunCli(dir.Path().string(), {"write", hex, "--start-app", "--port", port, "--baud",
                                         "115200", "--timeout-ms", "1000"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("application: ") + version + " (running)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("written: "), std::string::npos) << r.out;
    }

    EXPECT_EQ(board.Stop(), 0);
    std::ifstream f(flash, std::ios::binary);
    const std::vector<char> saved(std::istreambuf_iterator<char>(f), {});
    // 0x3E000 is 253952 bytes, so a dump of the whole 256 KiB chip would fail here.
    ASSERT_EQ(saved.size(), kBootStart);
    auto image = LoadImageFile(kFirmware + "/app_7.8.hex");
    for (uint32_t i = 0; i < kBootStart; ++i) {
        // Past the image's end only 0xFF passes, so other bytes left over from 7.7 are caught too.
        const uint8_t want = i < image->sizeBytes ? image->bytes[i] : 0xFF;
        // Where char is signed, a stored 0xFF would compare as -1 against 255 without the cast.
        ASSERT_EQ(static_cast<uint8_t>(saved[i]), want) << "flash byte 0x" << std::hex << i;
    }
}

}  // namespace
}  // namespace brandwick::testing
