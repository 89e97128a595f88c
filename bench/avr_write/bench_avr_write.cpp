// brandwick-cli writes a 32 KiB program image in 64-byte chunks into the reference bootloader on
// the emulated ATmega2560, at 9600 and 115200 bit/s, and the time is compared with the floor of
// the line: every frame's bytes on the wire each way at 10 bits a byte, plus the 30 ms pause
// before every request.
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/cli_support.h"
#include "link/frame_codec.h"
#include "link/protocol.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick;
using namespace brandwick::testing;

namespace {

constexpr uint32_t kImageBytes = 32 * 1024;
constexpr uint32_t kChunkBytes = 64;
constexpr double kPauseMs = 30;

uint8_t ImageByte(uint32_t at) {
    return static_cast<uint8_t>(at * 31);
}

size_t FrameBytes(const uint8_t* message, size_t length) {
    std::array<uint8_t, 256> frame{};
    return EncodeFrame({message, length}, frame);
}

// The floor in ms: each request's frame and its reply's frame at 10 bits a byte, plus the pause.
double FloorMs(uint32_t bitsPerSecond) {
    using namespace protocol;
    const uint8_t reply[] = {1, kBootloader, kWriteChunk, kStatusOk};
    double bits = 0;
    uint32_t requests = 0;
    for (uint32_t at = 0; at < kImageBytes; at += kChunkBytes) {
        uint8_t m[6 + kChunkBytes] = {1,
                                      kBootloader,
                                      kWriteChunk,
                                      kChunkBytes,
                                      static_cast<uint8_t>(at / 16),
                                      static_cast<uint8_t>(at / 16 >> 8)};
        for (uint32_t i = 0; i < kChunkBytes; ++i)
            m[6 + i] = ImageByte(at + i);
        bits += 10.0 * static_cast<double>(FrameBytes(m, sizeof m) + FrameBytes(reply, 4));
        ++requests;
    }
    return bits * 1000.0 / bitsPerSecond + requests * kPauseMs;
}

// The number after "key": in a JSON line, or -1.
double Field(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    return at == std::string::npos ? -1 : std::stod(json.substr(at + k.size()));
}

// One write at one line speed; false when it could not be done.
bool Run(uint32_t bitsPerSecond, const std::string& bootloader) {
    TempDir dir;
    SimProcess board;
    if (!board.Start(AVR_BOARD_EXE, {"--boot=" + bootloader}, dir.Path().string())) {
        std::fprintf(stderr, "bench_avr_write: the board did not start\n");
        return false;
    }
    {
        std::string data(kImageBytes, '\0');
        for (uint32_t i = 0; i < kImageBytes; ++i)
            data[i] = static_cast<char>(ImageByte(i));
        std::ofstream(dir / "fw.bin", std::ios::binary) << data;
    }
    const CliResult r =
        RunCli(dir.Path().string(),
               {"write", dir / "fw.bin", "--port", "COM" + std::to_string(board.comNumber),
                "--baud", std::to_string(bitsPerSecond), "--json"});
    board.Stop();
    if (r.exitCode != 0 || r.out.rfind("{\"type\":\"result\"") == std::string::npos) {
        std::fprintf(stderr, "bench_avr_write: the write failed (%d): %s\n", r.exitCode,
                     r.err.c_str());
        return false;
    }
    const std::string result = r.out.substr(r.out.rfind("{\"type\":\"result\""));
    const double ms = Field(result, "write_seconds") * 1000.0;
    const double floorMs = FloorMs(bitsPerSecond);
    std::printf("%6u bit/s  %u bytes in %u-byte chunks (%u requests)\n", bitsPerSecond, kImageBytes,
                kChunkBytes, kImageBytes / kChunkBytes);
    std::printf("              time   %9.1f ms\n", ms);
    std::printf(
        "              floor  %9.1f ms (frames each way at 10 bits a byte + %.0f ms a "
        "request)\n",
        floorMs, kPauseMs);
    std::printf("              ratio  %9.4f (goal <= 1.05)\n", ms / floorMs);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    const std::string dir = AVR_FIRMWARE_DIR;
    bool ok = Run(9600, dir + "/bootloader_9600.hex");
    ok = Run(115200, dir + "/bootloader.hex") && ok;
    return ok ? 0 : 1;
}
