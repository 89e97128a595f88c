// brandwick-cli write of a 32 KiB image in 64-byte chunks to the simulated instrument, against
// the protocol's floor: one 30 ms pause before every request. Prints the write's figures and
// those of the whole command (start sequence included), counted from its traffic trace.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick::testing;

namespace {

// The number after "key": in a JSON line, or -1.
double Field(const std::string& json, const std::string& key) {
    // The quotes and the colon are part of the search text, so a key matches only as a whole name:
    // chunks is not found inside a longer key that merely ends or begins with it. The first match
    // counts, and a blank before the colon would hide it.
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos)
        return -1;
    // stod reads as far as the text is a number and stops at the comma or brace behind it, so the
    // rest of the line need not be cut off.
    return std::stod(json.substr(at + k.size()));
}

}  // namespace

// Two measurements share one simulated instrument and one image file: first the write against its
// floor, then the plain rhythm against the confirming one. A failed command ends the program with
// 1. The goal is only printed, so a ratio above it still returns 0.
int main() {
    constexpr int kRuns = 3;
    constexpr size_t kBytes = 32 * 1024;
    constexpr double kPauseMs = 30;
    TempDir dir;
    SimProcess sim;
    if (!sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--page-size=64"}, dir.Path().string())) {
        std::fprintf(stderr, "the simulated instrument did not start\n");
        return 1;
    }
    {
        std::string data(kBytes, '\0');
        // 13 is odd, so each 256-byte stretch holds every byte value once.
        for (size_t i = 0; i < kBytes; ++i)
            data[i] = static_cast<char>(i * 13);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the first command opens the file.
        std::ofstream(dir / "fw.bin", std::ios::binary) << data;
    }
    const std::string port = "COM" + std::to_string(sim.comNumber);
    std::printf(
        "brandwick-cli write, %zu bytes, 64-byte chunks, simulated instrument on a "
        "pseudo-terminal\n",
        kBytes);
    std::printf("%-4s %8s %10s %10s %7s %10s %10s %10s %7s\n", "run", "chunks", "write_s",
                "floor_s", "ratio", "requests", "command_s", "floor_s", "ratio");
    double worst = 0;
    for (int run = 1; run <= kRuns; ++run) {
        const std::string trace = dir / "trace.txt";
        const auto t0 = std::chrono::steady_clock::now();
        const CliResult r = RunCli(dir.Path().string(), {"write", dir / "fw.bin", "--port", port,
                                                         "--json", "--trace", trace});
        // Unlike write_seconds, this covers the command from its launch to its end.
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r.exitCode != 0) {
            std::fprintf(stderr, "write failed (%d): %s\n", r.exitCode, r.err.c_str());
            return 1;
        }
        // The last result object in the output is the one wanted; whatever was printed before it
        // is cut off.
        const std::string result = r.out.substr(r.out.rfind("{\"type\":\"result\""));
        const double chunks = Field(result, "chunks");
        const double writeSeconds = Field(result, "write_seconds");
        // 32768 bytes in 64-byte chunks are 512 requests, so the floor is 512 * 30 / 1000 = 15.36
        // s, and a ratio of 1.03 allows about 15.82 s.
        const double writeFloor = chunks * kPauseMs / 1000.0;
        int requests = 0;
        std::istringstream lines(ReadText(trace));
        // A request is a trace line with '>' in its ninth column. The length test comes first, so
        // that shorter lines are not indexed past their end.
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 8 && line[8] == '>')
                ++requests;
        const double commandFloor = requests * kPauseMs / 1000.0;
        const double ratio = writeSeconds / writeFloor;
        worst = std::max(worst, ratio);
        std::printf("%-4d %8.0f %10.3f %10.3f %7.3f %10d %10.3f %10.3f %7.3f\n", run, chunks,
                    writeSeconds, writeFloor, ratio, requests, wall, commandFloor,
                    wall / commandFloor);
    }
    std::printf("worst write ratio %.3f (goal <= 1.03)\n", worst);

    // The confirming rhythm (a bootloader poll after every chunk) against the plain one,
    // alternating so that both see the same machine.
    std::printf("\nplain vs --confirm-chunks, alternating\n%-4s %12s %12s %7s\n", "run", "plain_s",
                "confirm_s", "ratio");
    double plainSum = 0, confirmSum = 0;
    for (int run = 1; run <= kRuns; ++run) {
        double seconds[2] = {0, 0};
        for (int confirm = 0; confirm < 2; ++confirm) {
            std::vector<std::string> args = {"write", dir / "fw.bin", "--port", port, "--json"};
            if (confirm)
                args.push_back("--confirm-chunks");
            const CliResult r = RunCli(dir.Path().string(), args);
            if (r.exitCode != 0) {
                std::fprintf(stderr, "write failed (%d): %s\n", r.exitCode, r.err.c_str());
                return 1;
            }
            // The index is the rhythm: 0 for plain, 1 for confirming.
            seconds[confirm] =
                Field(r.out.substr(r.out.rfind("{\"type\":\"result\"")), "write_seconds");
        }
        plainSum += seconds[0];
        confirmSum += seconds[1];
        std::printf("%-4d %12.3f %12.3f %7.3f\n", run, seconds[0], seconds[1],
                    seconds[1] / seconds[0]);
    }
    // The ratio of the sums, not the mean of the three ratios printed above.
    std::printf("confirming costs %.3f x the plain rhythm\n", confirmSum / plainSum);
    return 0;
}
