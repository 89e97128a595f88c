// brandwick-cli write of a 32 KiB image to four simulated instruments, one on each of four
// ports, replies paced at 115200 bit/s: the time of one port alone against the time of all four
// with --port COMa,COMb,COMc,COMd, in one run. Goal: four take at most 1.1 times one.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick::testing;

namespace {

// Returns the wall-clock seconds of the whole RunCli call. A failed run also yields a time, so the
// caller must check exitCode before using it.
double Timed(const std::string& home, const std::vector<std::string>& args, int& exitCode) {
    const auto t0 = std::chrono::steady_clock::now();
    const CliResult r = RunCli(home, args);
    exitCode = r.exitCode;
    if (r.exitCode != 0)
        std::fprintf(stderr, "brandwick-cli failed (%d): %s\n", r.exitCode, r.err.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    constexpr size_t kBytes = 32 * 1024;
    TempDir dir;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string list;
    for (int i = 0; i < 4; ++i) {
        auto sim = std::make_unique<SimProcess>();
        // Requests COM numbers 210 to 213, one for each simulator; the names used later come from
        // comNumber.
        if (!sim->Start(INSTRUMENT_SIM_EXE,
                        {"--start=boot", "--line-speed=115200", "--com=" + std::to_string(210 + i)},
                        dir.Path().string())) {
            std::fprintf(stderr, "simulated instrument %d did not start\n", i);
            return 1;
        }
        // Builds the comma-separated --port value, such as COM210,COM211 after two rounds if the
        // requested numbers were taken. This reads sim, so it must precede the move below.
        list += (list.empty() ? "" : ",") + ("COM" + std::to_string(sim->comNumber));
        sims.push_back(std::move(sim));
    }
    {
        std::string data(kBytes, '\0');
        // The cast keeps the low byte: 3, 32, 61 and so on, repeating every 256 bytes.
        for (size_t i = 0; i < kBytes; ++i)
            data[i] = static_cast<char>(i * 29 + 3);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the first run reads it.
        std::ofstream(dir / "fw.bin", std::ios::binary) << data;
    }
    const std::string first = "COM" + std::to_string(sims[0]->comNumber);
    std::printf("brandwick-cli write, %zu bytes, replies at 115200 bit/s\n", kBytes);
    std::printf("%-4s %10s %10s %7s\n", "run", "one_s", "four_s", "ratio");
    double worst = 0;
    for (int run = 1; run <= 3; ++run) {
        int rc1 = 0, rc4 = 0;
        const double one =
            Timed(dir.Path().string(), {"write", dir / "fw.bin", "--port", first, "-q"}, rc1);
        const double four =
            Timed(dir.Path().string(), {"write", dir / "fw.bin", "--port", list, "-q"}, rc4);
        // Stops before a failed run's time can enter the ratio.
        if (rc1 != 0 || rc4 != 0)
            return 1;
        // Keeps the slowest case: ratios 1.02, 1.08 and 1.05 give 1.08.
        worst = std::max(worst, four / one);
        std::printf("%-4d %10.3f %10.3f %7.3f\n", run, one, four, four / one);
    }
    // The goal is only printed; a higher ratio still exits with 0.
    std::printf("worst ratio %.3f (goal <= 1.1)\n", worst);
    return 0;
}
