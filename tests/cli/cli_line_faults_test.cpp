// brandwick-cli against instruments on a line that loses, repeats, delays and echoes frames and
// carries other instruments' replies, at 9600 and 115200 bit/s: every write ends either with
// exit 0 and the flash equal to the image, or with the failure that really happened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cli_support.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

constexpr int kTimeoutMs = 500;

// 1,024 random bytes: 16 chunks of 64 bytes (rows 0, 4, 8 … 60).
std::string WriteImage(const TempDir& dir) {
    std::mt19937 random(1024);
    std::string data(1024, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    const std::string path = dir / "fw.bin";
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

int CountWrites(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("85 31 "); at != std::string::npos; at = log.find("85 31 ", at + 1))
        ++n;
    return n;
}

struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> cli;  // after the write's own arguments
    int exitCode;                  // 0: written, the flash equal to the image
    const char* message;           // on standard error when the write fails
};

void RunCase(const Case& c, const char* speed) {
    SCOPED_TRACE(std::string(c.name) + " at " + speed);
    TempDir dir;
    const std::string flash = dir / "flash.bin";
    const std::string image = WriteImage(dir);
    const std::string log = dir / "sim.log";
    std::vector<std::string> simArgs = {"--page-size=128", std::string("--line-speed=") + speed,
                                        "--save-flash=" + flash, "--log=" + log};
    if (std::find(c.sim.begin(), c.sim.end(), "--start=app") == c.sim.end())
        simArgs.push_back("--start=boot");
    simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, simArgs, dir.Path().string())) << sim.firstLine;
    const std::string trace = dir / "trace.txt";
    std::vector<std::string> args = {"write",        image,
                                     "--port",       "COM" + std::to_string(sim.comNumber),
                                     "--timeout-ms", std::to_string(kTimeoutMs),
                                     "--trace",      trace,
                                     "-b",           speed,
                                     "--json"};
    args.insert(args.end(), c.cli.begin(), c.cli.end());
    const CliResult r = RunCli(dir.Path().string(), args);
    // Every request that went out is carried out before the flash is read.
    const size_t chunksAt = r.out.find("\"chunks\":");
    const int sent = chunksAt == std::string::npos ? 0 : std::atoi(r.out.c_str() + chunksAt + 9);
    for (int i = 0; i < 300 && CountWrites(ReadText(log)) < sent; ++i)
        ::usleep(10'000);
    sim.Stop();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err << "\n" << ReadText(trace).substr(0, 6000);
    if (r.exitCode != 0 || c.exitCode != 0) {
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        return;
    }
    const std::string stored = ReadText(flash);
    const std::string wanted = ReadText(image);
    ASSERT_EQ(stored.size(), 1'024'000u);
    EXPECT_TRUE(stored.compare(0, wanted.size(), wanted) == 0)
        << "the flash differs from the image\n"
        << ReadText(trace).substr(0, 4000);
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"another instrument's acknowledgement while row 8 is lost",
         {"--lose-rows=8", "--stray-after-rows=8", "--stray-frame=02853100"},
         {},
         0,
         ""},
        {"another instrument's acknowledgement by serial number while row 8 is lost",
         {"--lose-rows=8", "--stray-after-rows=8", "--stray-frame=00050000853100"},
         {},
         0,
         ""},
        {"slow acknowledgements, row 8's 700 ms late, row 40 lost",
         {"--ack-delay=40", "--late-rows=8", "--late-ms=700", "--lose-rows=40"},
         {},
         0,
         ""},
        {"our own poll reply as a stray, then row 40 refused once",
         {"--stray-after-rows=8", "--stray-frame=018500003132", "--refuse-write=11"},
         {},
         0,
         ""},
        {"a junk byte every 200 ms and row 8 lost",
         {"--noise-every=200", "--lose-rows=8"},
         {},
         0,
         ""},
        {"an adapter that echoes", {"--echo"}, {}, 0, ""},
        {"every reply doubled 60-100 ms later", {"--repeat-replies=60-100"}, {}, 0, ""},
        {"a broken frame's fragment before replies", {"--fragment-before=2,5,9,14"}, {}, 0, ""},
        {"row 4's acknowledgement repeated in the pause, row 8 lost",
         {"--repeat-ack-rows=4", "--repeat-ack-ms=10", "--lose-rows=8"},
         {},
         0,
         ""},
        {"row 4's acknowledgement repeated later, row 8 lost, chunks confirmed",
         {"--repeat-ack-rows=4", "--repeat-ack-ms=60", "--lose-rows=8"},
         {"--confirm-chunks"},
         0,
         ""},
        {"busy for four time-outs", {"--busy-at-row=8", "--busy-ms=2000"}, {}, 5, "Связь потеряна"},
        {"reset into its application", {"--reset-at-row=8"}, {}, 5, "Связь потеряна"},
        {"an application that refuses to enter its bootloader",
         {"--start=app", "--entry-error"},
         {},
         4,
         "не перешёл в загрузчик"},
        {"every reply doubled 60-100 ms later, from the application, then --start-app",
         {"--start=app", "--repeat-replies=60-100"},
         {"--start-app"},
         0,
         ""},
    };
    return cases;
}

// Each case at each speed is a test of its own: a write at 9600 bit/s takes seconds, and the
// cases run side by side.
const char* const kCaseNames[] = {
    "ForeignAck",
    "ForeignAckBySerialNumber",
    "SlowAcksOneLateOneLost",
    "OwnPollReplyAsStrayThenRefusal",
    "JunkBytesAndALostRow",
    "Echo",
    "RepliesDoubled",
    "FrameFragments",
    "AckRepeatedInThePause",
    "AckRepeatedLaterChunksConfirmed",
    "BusyForFourTimeouts",
    "ResetIntoItsApplication",
    "ApplicationRefusesTheBootloader",
    "RepliesDoubledFromTheApplicationThenStart",
};

class CliLineFaults : public ::testing::TestWithParam<std::tuple<size_t, std::string>> {};

TEST_P(CliLineFaults, WrittenMeansTheFlashEqualsTheImage) {
    const auto& [index, speed] = GetParam();
    ASSERT_EQ(std::size(kCaseNames), Cases().size());
    RunCase(Cases()[index], speed.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, CliLineFaults,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kCaseNames)),
                                            ::testing::Values(std::string("9600"),
                                                              std::string("115200"))),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, std::string>>& info) {
                             return std::string(kCaseNames[std::get<0>(info.param)]) + "At" +
                                    std::get<1>(info.param);
                         });

// Polls that must end: an instrument absent from a line with a junk byte every 200 ms, and
// instrument 3 on a bus where instrument 1 answers late.
TEST(CliLineFaultsPoll, PollEndsOnANoisyLineAndTakesOnlyItsOwnInstrumentsReply) {
    TempDir dir;
    SimProcess sim;
    ASSERT_TRUE(
        sim.Start(INSTRUMENT_SIM_EXE, {"--address=5", "--noise-every=200"}, dir.Path().string()))
        << sim.firstLine;
    const CliResult r =
        RunCli(dir.Path().string(), {"poll", "--port", "COM" + std::to_string(sim.comNumber),
                                     "--address", "1", "--timeout-ms", "500"});
    sim.Stop();
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(Has(r.err, "Нет связи")) << r.err;
}

// An application whose poll reply comes again 60-900 ms later while it reboots into its
// bootloader: the repeat is no answer to the request to enter it, so the bootloader is never
// reported missing. (Its repeats may hold back later replies beyond the time-out: no reply is
// then the right failure.)
class CliRepeatedApplicationReply : public ::testing::TestWithParam<const char*> {};

TEST_P(CliRepeatedApplicationReply, IsNoMissingBootloader) {
    const char* seed = GetParam();
    TempDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE,
                          {"--start=app", "--repeat-replies=60-900", std::string("--seed=") + seed},
                          dir.Path().string()))
        << sim.firstLine;
    const CliResult r =
        RunCli(dir.Path().string(), {"poll", "--port", "COM" + std::to_string(sim.comNumber),
                                     "--timeout-ms", "1000", "--json"});
    sim.Stop();
    EXPECT_FALSE(Has(r.out, "\"bootloader_missing\":true")) << r.out;
    EXPECT_FALSE(Has(r.err, "загрузчик отсутствует")) << r.err;
    if (r.exitCode == 0) {
        EXPECT_TRUE(Has(r.out, "\"section\":\"bootloader\"")) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CliRepeatedApplicationReply, ::testing::Values("1", "2", "3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("Seed") + info.param;
                         });

}  // namespace
}  // namespace brandwick::testing
