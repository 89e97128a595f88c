// brandwick-cli write of a 32 KiB image in 64-byte chunks through ser2net (RFC 2217, on the
// loopback) against the same write on the simulated instrument's pseudo-terminal itself,
// alternating in one run (goal: ratio <= 1.05); then four network ports at once against one (goal:
// <= 1.1). Replies are paced at 115200 bit/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick::testing;

namespace {

// The number after "key": in a JSON text (its first one), or -1.
double Field(const std::string& json, const std::string& key) {
    // With its quotes and colon in the search text, the key matches only as a whole name.
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos)
        return -1;
    // Conversion stops at the first character that cannot belong to the number, such as the comma
    // after it.
    return std::stod(json.substr(at + k.size()));
}

// The command's wall time and its JSON result; exit code in `exitCode`.
double Timed(const std::string& home, const std::vector<std::string>& args, std::string& result,
             int& exitCode) {
    // Only the command itself lies between the two clock readings; picking out the result comes
    // after them.
    const auto t0 = std::chrono::steady_clock::now();
    const CliResult r = RunCli(home, args);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    exitCode = r.exitCode;
    if (r.exitCode != 0)
        std::fprintf(stderr, "brandwick-cli failed (%d): %s\n", r.exitCode, r.err.c_str());
    // The last result object is taken. Without one, result becomes empty and Field would return
    // -1, which is why the callers check the exit code before they use a figure.
    const size_t at = r.out.rfind("{\"type\":\"result\"");
    result = at == std::string::npos ? std::string() : r.out.substr(at);
    return wall;
}

}  // namespace

int main() {
    constexpr size_t kBytes = 32 * 1024;
    constexpr int kRuns = 3;
    if (!Ser2netProcess::Installed()) {
        std::fprintf(stderr, "%s is missing (make deps installs ser2net)\n", Ser2netProcess::kExe);
        return 1;
    }
    TempDir dir;
    const std::string home = dir.Path().string();
    // Held by pointer, so that the process objects stay where they are when the vector grows.
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> devices;
    for (int i = 0; i < 4; ++i) {
        auto sim = std::make_unique<SimProcess>();
        // Each instrument gets a COM number of its own, 220 to 223, since all four share one home
        // directory.
        if (!sim->Start(INSTRUMENT_SIM_EXE,
                        {"--start=boot", "--page-size=64", "--line-speed=115200",
                         "--com=" + std::to_string(220 + i)},
                        home)) {
            std::fprintf(stderr, "simulated instrument %d did not start\n", i);
            return 1;
        }
        // The path is copied out before the move, after which sim is empty.
        devices.push_back(sim->devicePath);
        sims.push_back(std::move(sim));
    }
    Ser2netProcess server;
    // The order of devices matters: below, entries[0] is used as the network side of devices[0].
    if (!server.Start(home, devices)) {
        std::fprintf(stderr, "ser2net did not start: %s\n", ReadText(server.log).c_str());
        return 1;
    }
    {
        std::string data(kBytes, '\0');
        // 29 is odd, so every 256 bytes hold each value once. 0xFF first comes at i = 44 (44 * 29
        // + 3 = 1279 = 4 * 256 + 255), which makes 128 of them in the image.
        for (size_t i = 0; i < kBytes; ++i)
            data[i] = static_cast<char>(i * 29 + 3);  // 0xFF among them: doubled on the wire
        std::ofstream(dir / "fw.bin", std::ios::binary) << data;
    }
    // --port has to stay last, because its value is what the lambda below appends.
    const std::vector<std::string> write = {"write",  dir / "fw.bin", "--baud", "115200",
                                            "--json", "-q",           "--port"};
    auto with = [&](const std::string& port) {
        std::vector<std::string> args = write;
        args.push_back(port);
        return args;
    };

    std::printf("brandwick-cli write, %zu bytes, replies at 115200 bit/s; ser2net %s\n", kBytes,
                "RFC 2217 on 127.0.0.1");
    std::printf("%-4s %12s %12s %7s\n", "run", "pty_write_s", "net_write_s", "ratio");
    double worst = 0;
    for (int run = 1; run <= kRuns; ++run) {
        std::string pty, net;
        int rc1 = 0, rc2 = 0;
        // ser2net lets the device go a while after its client: the pty opens only then.
        if (!server.WaitReleased(devices[0]))
            return 1;
        // Both writes go to the same instrument, first directly and then through the server, so
        // the way to it is what differs.
        Timed(home, with(devices[0]), pty, rc1);
        Timed(home, with(server.entries[0].Rfc2217Url()), net, rc2);
        if (rc1 != 0 || rc2 != 0)
            return 1;
        // The write's own time is compared here, not the wall time that Timed returns, so that
        // starting the command does not dilute the ratio.
        const double ptySeconds = Field(pty, "write_seconds");
        const double netSeconds = Field(net, "write_seconds");
        worst = std::max(worst, netSeconds / ptySeconds);
        std::printf("%-4d %12.3f %12.3f %7.3f\n", run, ptySeconds, netSeconds,
                    netSeconds / ptySeconds);
    }
    std::printf("worst ratio %.3f (goal <= 1.05)\n", worst);

    std::string list;
    // Joins the addresses with commas, none before the first, to make a single value for --port.
    for (const auto& entry : server.entries)
        list += (list.empty() ? "" : ",") + entry.Rfc2217Url();
    std::printf("\nfour network ports at once against one (whole command)\n");
    std::printf("%-4s %10s %10s %7s\n", "run", "one_s", "four_s", "ratio");
    double worstFour = 0;
    for (int run = 1; run <= kRuns; ++run) {
        std::string one, four;
        int rc1 = 0, rc4 = 0;
        // The one-port figure is taken anew in each run, next to the four-port one it is compared
        // with.
        const double oneSeconds = Timed(home, with(server.entries[0].Rfc2217Url()), one, rc1);
        // The next command needs all four devices, and the write just done may still have the
        // first one held by the server.
        for (const std::string& device : devices)
            if (!server.WaitReleased(device))
                return 1;
        // One command writes to all four ports. Writing them one after another would bring the
        // ratio near 4, so a goal of 1.1 demands that the writes overlap almost fully. Wall time
        // is used because it ends with the slowest port.
        const double fourSeconds = Timed(home, with(list), four, rc4);
        if (rc1 != 0 || rc4 != 0)
            return 1;
        worstFour = std::max(worstFour, fourSeconds / oneSeconds);
        std::printf("%-4d %10.3f %10.3f %7.3f\n", run, oneSeconds, fourSeconds,
                    fourSeconds / oneSeconds);
        // The next run begins with the first port alone, so only its device is awaited here; the
        // loop above waits for the others before they are needed.
        if (!server.WaitReleased(devices[0]))
            return 1;
    }
    // The goals are only printed; a ratio above them does not change the exit code.
    std::printf("worst ratio %.3f (goal <= 1.1)\n", worstFour);
    return 0;
}
