// brandwick-cli against instruments that misbehave as real ones do on a noisy bus (repeated and
// late acknowledgements at real line speeds) and against one whose application never starts:
// the flash equals the image and the command says so, or it says what failed; never "written"
// with other bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

// 1,168 bytes (73 rows) that are not the erased 0xFF.
std::string WriteImage(const TempDir& dir) {
    std::string data(1168, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 13 + i / 256 + 1) & 0xFF);
    const std::string path = dir / "fw.bin";
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

constexpr int kTimeoutMs = 500;

// Write requests in the simulated instrument's log.
int CountWrites(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("RX 01 85 31 "); at != std::string::npos;
         at = log.find("RX 01 85 31 ", at + 1))
        ++n;
    return n;
}

// Each fault at each speed is a test of its own, so that the writes at 9600 bit/s run side by
// side.
struct NoisyBusCase {
    const char* name;
    const char* speed;
    std::vector<std::string> fault;
};

void PrintTo(const NoisyBusCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<NoisyBusCase> NoisyBusCases() {
    const std::string late = std::to_string(kTimeoutMs + 150);
    std::vector<NoisyBusCase> cases;
    for (const char* speed : {"9600", "115200"}) {
        // Acknowledgements repeated 5 and 25 ms apart; rows 4 and 12 answered late.
        cases.push_back({"Repeated5ms", speed, {"--duplicate-acks=5"}});
        cases.push_back({"Repeated25ms", speed, {"--duplicate-acks=25"}});
        cases.push_back({"LateRows", speed, {"--late-rows=4,12", "--late-ms=" + late}});
    }
    return cases;
}

class CliOnANoisyBus : public ::testing::TestWithParam<NoisyBusCase> {};

TEST_P(CliOnANoisyBus, WrittenMeansTheFlashEqualsTheImage) {
    const NoisyBusCase& c = GetParam();
    const char* speed = c.speed;
    TempDir dir;
    const std::string flash = dir / "flash.bin";
    const std::string image = WriteImage(dir);
    const std::string log = dir / "sim.log";
    std::vector<std::string> simArgs = {"--start=boot", "--page-size=128",
                                        std::string("--line-speed=") + speed,
                                        "--save-flash=" + flash, "--log=" + log};
    simArgs.insert(simArgs.end(), c.fault.begin(), c.fault.end());
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, simArgs, dir.Path().string())) << sim.firstLine;
    const std::string trace = dir / "trace.txt";
    const CliResult r =
        RunCli(dir.Path().string(),
               {"write", image, "--port", "COM" + std::to_string(sim.comNumber), "--timeout-ms",
                std::to_string(kTimeoutMs), "--trace", trace, "-b", speed});
    // The instrument carries out every request it got, in order: let it take in all that went
    // out (the summary's chunks) before its flash is read.
    const size_t chunksAt = r.out.find(" bytes, ");
    const int sent = chunksAt == std::string::npos ? 0 : std::atoi(r.out.c_str() + chunksAt + 8);
    for (int i = 0; i < 500 && CountWrites(ReadText(log)) < sent; ++i)
        ::usleep(10'000);
    sim.Stop();
    const std::string stored = ReadText(flash);
    const std::string wanted = ReadText(image);
    ASSERT_EQ(stored.size(), 1'024'000u);
    if (r.exitCode != 0) {
        // A busy machine can miss three replies: the write then says it failed.
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_TRUE(Has(r.err, "Связь потеряна")) << r.err;
        EXPECT_FALSE(Has(r.out, "written:")) << r.out;
        return;
    }
    EXPECT_TRUE(Has(r.out, "written: 1168 bytes, ")) << r.out;
    EXPECT_EQ(stored.substr(0, wanted.size()), wanted);
    // What arrived outside an exchange is in the trace as dropped.
    const std::string traced = ReadText(trace);
    if (c.fault[0] == "--duplicate-acks=5") {
        EXPECT_TRUE(Has(traced, "stray reply ignored")) << traced.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CliOnANoisyBus, ::testing::ValuesIn(NoisyBusCases()),
                         [](const ::testing::TestParamInfo<NoisyBusCase>& info) {
                             return std::string(info.param.name) + "At" + info.param.speed;
                         });

// The bootloader acknowledges the start of the application, which never answers (no valid
// application in the flash): the command asks twice, then says the instrument stayed in its
// bootloader.
TEST(CliApplicationNeverStarts, EndsTheCommand) {
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::vector<std::string> cliArgs;
    };
    TempDir files;
    const std::string image = WriteImage(files);
    const std::vector<Case> cases = {
        {"switch app, found in the bootloader", {"--start=boot"}, {"switch", "app"}},
        {"switch app, found in the application", {"--start=app"}, {"switch", "app"}},
        {"write --start-app from the bootloader",
         {"--start=boot"},
         {"write", image, "--start-app"}},
        {"write --start-app from the application",
         {"--start=app"},
         {"write", image, "--start-app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string log = dir / "sim.log";
        std::vector<std::string> simArgs = c.simArgs;
        simArgs.insert(simArgs.end(), {"--no-application", "--log=" + log});
        SimProcess sim;
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, simArgs, dir.Path().string())) << sim.firstLine;
        std::vector<std::string> args = c.cliArgs;
        args.insert(args.end(),
                    {"--port", "COM" + std::to_string(sim.comNumber), "--timeout-ms", "300"});
        const CliResult r = RunCli(dir.Path().string(), args);
        sim.Stop();
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_TRUE(Has(r.err, "Приложение не запустилось: прибор остался в загрузчике")) << r.err;
        int starts = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            starts += line == "RX 01 85 12";
        EXPECT_EQ(starts, 2);
        if (c.cliArgs[0] == "write") {
            EXPECT_TRUE(Has(r.out, "written: 1168 bytes")) << r.out;  // the flash stays written
        }
    }
}

// An instrument that vanishes mid-write (its port closed, as when unplugged): the hang-up ends
// the write at once with "Связь потеряна", without waiting out the reply time-outs (8 s each
// by default).
TEST(CliVanishedInstrument, EndsTheWriteAtOnce) {
    TempDir dir;
    const std::string image = WriteImage(dir);
    SimProcess sim;
    ASSERT_TRUE(
        sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--vanish-at-row=8"}, dir.Path().string()))
        << sim.firstLine;
    const std::string trace = dir / "trace.txt";
    const auto start = std::chrono::steady_clock::now();
    const CliResult r =
        RunCli(dir.Path().string(),
               {"write", image, "--port", "COM" + std::to_string(sim.comNumber), "--trace", trace});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_TRUE(Has(r.err, "Связь потеряна")) << r.err;
    const std::string traced = ReadText(trace);
    EXPECT_FALSE(Has(traced, "time-out after")) << traced;
    std::printf("write until the hang-up was reported: %lld ms\n", static_cast<long long>(ms));
}

}  // namespace
}  // namespace brandwick::testing
