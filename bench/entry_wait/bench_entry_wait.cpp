// brandwick-cli write to an instrument found running its application, with the default reply
// time-out (8 s): the time from the command's start to its first write request, as the
// simulated instrument's log shows it arriving. The application reboots into its bootloader
// without a reply; the entry wait decides how soon the bootloader is asked.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "cli/cli_support.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick::testing;

namespace {

// Seconds from the start until the simulated instrument logged a write request; -1 if none.
double FirstWriteSeconds(const std::string& entryWaitMs) {
    TempDir dir;
    SimProcess sim;
    const std::string log = dir / "sim.log";
    if (!sim.Start(INSTRUMENT_SIM_EXE, {"--start=app", "--log=" + log}, dir.Path().string()))
        return -1;
    std::ofstream(dir / "fw.bin", std::ios::binary) << std::string(1024, '\x3C');
    std::vector<std::string> args = {"write", dir / "fw.bin", "--port",
                                     "COM" + std::to_string(sim.comNumber)};
    if (!entryWaitMs.empty())
        args.insert(args.end(), {"--entry-wait-ms", entryWaitMs});
    CliProcess cli;
    const auto t0 = std::chrono::steady_clock::now();
    cli.Start(dir.Path().string(), args);
    double seconds = -1;
    while (!cli.Ended()) {
        if (seconds < 0 && ReadText(log).find("RX 01 85 31 ") != std::string::npos)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (seconds < 0 && ReadText(log).find("RX 01 85 31 ") != std::string::npos)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const CliResult r = cli.Wait();
    if (r.exitCode != 0)
        std::fprintf(stderr, "write failed (%d): %s\n", r.exitCode, r.err.c_str());
    return seconds;
}

}  // namespace

int main() {
    std::printf("brandwick-cli write, instrument found in its application, reply time-out 8 s\n");
    std::printf("%-28s %10s\n", "entry wait", "first_write_s");
    double worst = 0;
    for (int run = 1; run <= 3; ++run) {
        const double s = FirstWriteSeconds("");
        worst = std::max(worst, s);
        std::printf("%-28s %10.3f\n", "default (1000 ms)", s);
    }
    std::printf("%-28s %10.3f\n", "8000 ms (the whole time-out)", FirstWriteSeconds("8000"));
    std::printf("worst with the default %.3f s (goal <= 1.5 s)\n", worst);
    return 0;
}
