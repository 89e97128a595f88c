// Writes a 32 KiB program image in 64-byte chunks to the simulated instrument through the real
// port, receive thread, Qt hand-over, frame codec and instrument session, and compares the time
// with the protocol's own floor: one 30 ms pause before every request.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "support/event_wait.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "support/temp_dir.h"

using namespace brandwick;
using brandwick::testing::WaitFor;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);

    testing::SimProcess sim;
    if (!sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--page-size=64"}, dir.Path().string())) {
        std::fprintf(stderr, "bench_write_sim: the simulated instrument did not start\n");
        return 1;
    }

    testing::SessionOnPort on(sim.comNumber, 115200, 8000);
    constexpr uint32_t kImageBytes = 32 * 1024;
    // The image as the operator opens it: a raw file of 32 KiB.
    std::string imageBytes(kImageBytes, '\0');
    for (uint32_t i = 0; i < kImageBytes; ++i)
        imageBytes[i] = static_cast<char>(i * 31);
    const std::string imagePath = dir.Path().string() + "/image.bin";
    std::ofstream(imagePath, std::ios::binary)
        .write(imageBytes.data(), static_cast<std::streamsize>(imageBytes.size()));
    FirmwareImage& program = *on.program;
    if (!OpenImageFile(program, imagePath).loaded ||
        program.rowCount != kImageBytes / ImageRowSize) {
        std::fprintf(stderr, "bench_write_sim: the image file did not load\n");
        return 1;
    }
    on.presenter.ImagesChanged();

    on.presenter.PollByAddressPressed();
    if (!WaitFor(
            [&] {
                return on.State().phase == SessionPhase::WatchingBootloader &&
                       on.State().writeProgramOffered;
            },
            std::chrono::seconds(60))) {
        std::fprintf(stderr, "bench_write_sim: the instrument never reached its steady poll\n");
        return 1;
    }
    const uint32_t chunkBytes = 64;
    const uint32_t requests = kImageBytes / chunkBytes;

    const Clock::time_point start = Clock::now();
    on.presenter.WriteProgramPressed();
    // The progress window closes on the reply to the last chunk.
    if (!WaitFor([&] { return !on.view.progressVisible; }, std::chrono::seconds(600)) ||
        !on.view.errorBoxes.empty() || on.view.progressCaptions.size() != 1) {
        std::fprintf(stderr, "bench_write_sim: the write did not complete\n");
        return 1;
    }
    const Clock::time_point lastChunkDone = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(lastChunkDone - start).count();
    const double floorMs = requests * static_cast<double>(InstrumentSession::kRequestPauseMs);
    on.presenter.PollByAddressPressed();  // stop the poll

    std::printf("write of %u bytes in %u-byte chunks: %u requests\n", kImageBytes, chunkBytes,
                requests);
    std::printf("time        %.1f ms\n", ms);
    std::printf("floor       %.1f ms (requests x %d ms)\n", floorMs,
                InstrumentSession::kRequestPauseMs);
    std::printf("ratio       %.4f (goal <= 1.05)\n", ms / floorMs);
    return 0;
}
