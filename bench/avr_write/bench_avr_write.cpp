// Writes a 32 KiB program image in 64-byte chunks through the loader's port, receive thread, Qt
// hand-over, frame codec and instrument session into the reference bootloader on the emulated
// ATmega2560, at 9600 and 115200 bit/s, and compares the time with the floor of the line: every
// frame's bytes on the wire each way at 10 bits a byte, plus the 30 ms pause before every request.
#include <QCoreApplication>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "link/frame_codec.h"
#include "support/event_wait.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "support/temp_dir.h"

using namespace brandwick;
using brandwick::testing::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kImageBytes = 32 * 1024;
constexpr uint32_t kChunkBytes = 64;

size_t FrameBytes(const uint8_t* message, size_t length) {
    std::array<uint8_t, 256> frame{};
    return EncodeFrame(message, length, frame);
}

// The floor in ms: each request's frame and its reply's frame at 10 bits a byte, plus the pause.
double FloorMs(const FirmwareImage& image, uint32_t bitsPerSecond) {
    const uint8_t reply[] = {1, 0x85, 0x31, 0x00};
    double bits = 0;
    uint32_t requests = 0;
    for (uint32_t at = 0; at < kImageBytes; at += kChunkBytes) {
        uint8_t m[6 + kChunkBytes] = {1,
                                      0x85,
                                      0x31,
                                      kChunkBytes,
                                      static_cast<uint8_t>(at / 16),
                                      static_cast<uint8_t>(at / 16 >> 8)};
        std::copy(&image.Bytes[at], &image.Bytes[at] + kChunkBytes, m + 6);
        bits += 10.0 * static_cast<double>(FrameBytes(m, sizeof m) + FrameBytes(reply, 4));
        ++requests;
    }
    return bits * 1000.0 / bitsPerSecond +
           requests * static_cast<double>(InstrumentSession::kRequestPauseMs);
}

// One write at one line speed; false when it could not be done.
bool Run(uint32_t bitsPerSecond, const std::string& bootloader) {
    testing::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    testing::SimProcess board;
    if (!board.Start(AVR_BOARD_EXE, {"--boot=" + bootloader}, dir.Path().string())) {
        std::fprintf(stderr, "bench_avr_write: the board did not start\n");
        return false;
    }

    testing::SessionOnPort on(board.comNumber, static_cast<int32_t>(bitsPerSecond), 8000);
    // The image as the operator opens it: a raw file of 32 KiB.
    std::string imageBytes(kImageBytes, '\0');
    for (uint32_t i = 0; i < kImageBytes; ++i)
        imageBytes[i] = static_cast<char>(i * 31);
    const std::string imagePath = dir.Path().string() + "/image.bin";
    std::ofstream(imagePath, std::ios::binary)
        .write(imageBytes.data(), static_cast<std::streamsize>(imageBytes.size()));
    FirmwareImage& program = *on.program;
    if (!OpenImageFile(program, imagePath).Loaded ||
        program.RowCount != kImageBytes / ImageRowSize) {
        std::fprintf(stderr, "bench_avr_write: the image file did not load\n");
        return false;
    }
    on.presenter.ImagesChanged();

    on.presenter.RequestAddressPressed();
    if (!WaitFor(
            [&] {
                return on.State().step == ExchangeStep::StepWatchBootloader &&
                       on.State().writeProgramOffered;
            },
            std::chrono::seconds(60))) {
        std::fprintf(stderr, "bench_avr_write: the bootloader never reached its steady poll\n");
        return false;
    }
    if (on.State().pageSize != 0 && on.State().pageSize < kChunkBytes)
        std::fprintf(stderr, "bench_avr_write: pages of %u bytes\n", on.State().pageSize);

    const Clock::time_point start = Clock::now();
    on.presenter.WriteProgramPressed();
    // The progress window closes on the reply to the last chunk.
    if (!WaitFor([&] { return !on.view.progressVisible; }, std::chrono::seconds(600)) ||
        !on.view.errorBoxes.empty() || on.view.progressCaptions.size() != 1) {
        std::fprintf(stderr, "bench_avr_write: the write did not complete\n");
        return false;
    }
    const Clock::time_point lastChunkDone = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(lastChunkDone - start).count();
    const double floorMs = FloorMs(program, bitsPerSecond);
    on.presenter.RequestAddressPressed();  // stop the poll

    std::printf("%6u bit/s  %u bytes in %u-byte chunks (%u requests)\n", bitsPerSecond, kImageBytes,
                kChunkBytes, kImageBytes / kChunkBytes);
    std::printf("              time   %9.1f ms\n", ms);
    std::printf(
        "              floor  %9.1f ms (frames each way at 10 bits a byte + %d ms a "
        "request)\n",
        floorMs, InstrumentSession::kRequestPauseMs);
    std::printf("              ratio  %9.4f (goal <= 1.05)\n", ms / floorMs);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string dir = AVR_FIRMWARE_DIR;
    bool ok = Run(9600, dir + "/bootloader_9600.hex");
    ok = Run(115200, dir + "/bootloader.hex") && ok;
    return ok ? 0 : 1;
}
