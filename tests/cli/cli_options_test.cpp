// brandwick-cli's options as flashing tools take them (short forms, --opt=value, the port from
// the environment, help per command, usage errors in Russian), the quiet and verbose outputs,
// and the short wait for the bootloader after an application was asked to enter it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "history/write_history.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

// Counts matching lines, not matches: Has gives a bool that adds 0 or 1, so a line holding the
// text twice still counts once.
int CountLines(const std::string& text, const std::string& part) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += Has(line, part);
    return n;
}

// Each test gets a fresh folder and its own simulator, already in the bootloader. Members are
// destroyed in reverse order, so the simulator goes before the folder it was started in.
class CliOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test goes on to poll a
        // port that never came up.
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--boot-version=4.4"},
                              dir.Path().string()))
            << sim.firstLine;
        port = "COM" + std::to_string(sim.comNumber);
    }
    // Every call is a new process, but all calls of one test share the folder as their home. Each
    // run truncates the stdout and stderr files there, so the returned result holds that run's
    // text alone.
    CliResult Cli(std::vector<std::string> args) {
        return RunCli(dir.Path().string(), std::move(args));
    }
    TempDir dir;
    SimProcess sim;
    std::string port;
};

TEST_F(CliOptionsTest, ShortFormsAndInlineValuesMeanTheLongOptions) {
    // The first spelling leaves the speed out while the other two give 9600; all three must end in
    // the same answer.
    const std::vector<std::vector<std::string>> spellings = {
        {"poll", "--port", port, "--address", "1", "--timeout-ms", "300"},
        {"poll", "-p", port, "-a", "1", "-t", "300", "-b", "9600"},
        {"poll", "--port=" + port, "--address=1", "--timeout-ms=300", "--baud=9600"},
    };
    for (const auto& args : spellings) {
        SCOPED_TRACE(args[1]);
        const CliResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The version is the one SetUp passed to the simulator. The newline in the pattern pins
        // its end, so 4.40 would not pass.
        EXPECT_TRUE(Has(r.out, "bootloader: 4.4\n")) << r.out;
    }
    // The serial number's short form reaches no instrument here: it is taken, not refused.
    const CliResult s = Cli({"poll", "-p", port, "-s", "77", "-t", "200"});
    // Refused options end with 2 throughout these tests, so 4 shows that -s was parsed and the
    // poll really ran.
    EXPECT_EQ(s.exitCode, 4) << s.err;
}

TEST_F(CliOptionsTest, PortFromTheEnvironmentWhenNoneIsGiven) {
    ::setenv("BRANDWICK_PORT", port.c_str(), 1);
    // The child inherits this process's environment across fork and exec, so the variable has to
    // be set before the call. It is unset again before the checks, so that later tests in this
    // process do not inherit it.
    const CliResult r = Cli({"poll", "-t", "300"});
    ::setenv("BRANDWICK_PORT", "COM0", 1);
    const CliResult bad = Cli({"poll", "-t", "300"});
    ::unsetenv("BRANDWICK_PORT");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "port: " + port + " ")) << r.out;
    // A bad name from the environment is a usage error like a bad --port, and the message has to
    // name the variable, since no option on the command line is at fault.
    EXPECT_EQ(bad.exitCode, 2) << bad.err;
    EXPECT_TRUE(Has(bad.err, "BRANDWICK_PORT")) << bad.err;
}

TEST_F(CliOptionsTest, HelpOfEachCommandAndRussianUsageErrors) {
    for (const char* command : {"ports", "poll", "write", "switch", "image", "history"}) {
        SCOPED_TRACE(command);
        const CliResult r = Cli({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Has(r.out, std::string("usage: brandwick-cli ") + command)) << r.out;
        // The std::string on one side makes this compare text; two const char* would compare
        // addresses.
        const bool reachesInstrument = command == std::string("poll") ||
                                       command == std::string("write") ||
                                       command == std::string("switch");
        // Equality checks both directions: poll, write and switch must list the port option, while
        // ports, image and history must not.
        EXPECT_EQ(Has(r.out, "-p, --port"), reachesInstrument) << r.out;
    }
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // No case gives --port, so each expected message has to appear even with the port missing as
    // well. 160 is one past the highest address, -t ends the line without its value, and --json
    // takes no value, so the whole argument is quoted back.
    const std::vector<Case> cases = {
        {{"poll", "-a", "160"}, "--address: нужно N (1..159)"},
        {{"poll", "--baud=1234"}, "--baud: нужна одна из скоростей"},
        {{"poll", "-t"}, "--timeout-ms: нужно N"},
        {{"poll", "--json=1"}, "неизвестный параметр --json=1"},
        {{"poll", "-v", "-q"}, "-v и -q исключают друг друга"},
        {{"write"}, "не указан ФАЙЛ"},
        {{"frobnicate"}, "неизвестная команда"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const CliResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    }
}

TEST_F(CliOptionsTest, QuietPrintsOnlyTheResultAndVerboseAddsTheAnswers) {
    std::string data(4096, '\x5A');
    const std::string image = dir / "fw.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before brandwick-cli opens it.
    std::ofstream(image, std::ios::binary) << data;
    const CliResult quiet = Cli({"write", image, "-p", port, "-t", "300", "-q"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(Has(quiet.out, "written: 4096 bytes")) << quiet.out;
    // Standard error must be completely empty, so with -q neither progress nor notes may appear
    // there after a successful write.
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    const CliResult verbose = Cli({"poll", "-p", port, "-t", "300", "-v"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_TRUE(Has(verbose.err, "reply: bootloader")) << verbose.err;
    const CliResult json = Cli({"image", image, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"size_bytes\":4096")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"kind\":\"Raw\"")) << json.out;
}

// An application asked to enter its bootloader reboots without a reply: the bootloader is
// asked again after the short entry wait, not after the whole reply time-out.
TEST(CliEntryWait, TheBootloaderIsAskedAgainWithoutWaitingOutTheTimeOut) {
    TempDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=app"}, dir.Path().string()))
        << sim.firstLine;
    std::string data(256, '\x11');
    const std::string image = dir / "fw.bin";
    std::ofstream(image, std::ios::binary) << data;
    const std::string trace = dir / "trace.txt";
    // The default reply time-out (8 s) stays; only the entry is quicker.
    const CliResult r =
        RunCli(dir.Path().string(), {"write", image, "-p", "COM" + std::to_string(sim.comNumber),
                                     "--entry-wait-ms", "200", "--trace", trace});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string traced = ReadText(trace);
    EXPECT_FALSE(Has(traced, "time-out after")) << traced;
    // At least two lines: one request that the application takes without replying, and at least
    // one more after the short wait.
    EXPECT_GE(CountLines(traced, "| enter bootloader"), 2) << traced;
}

// Several ports at once: each port's instruments in order, all ports side by side, one table at
// the end, the exit code of the first failure in the order given.
TEST(CliSeveralPorts, EachPortWritesItsInstrumentsAndOneTableEnds) {
    TempDir dir;
    // Held by pointer, so growth of the vector moves the pointers and leaves each running
    // SimProcess where it is.
    std::vector<std::unique_ptr<SimProcess>> sims;
    const std::vector<std::vector<std::string>> buses = {
        {"--address=1,2", "--start=boot"},
        {"--address=1,2", "--start=app", "--drop-write=3"},  // one chunk sent again
        {"--address=1", "--start=boot"},                     // address 2 is missing here
    };
    std::string list;
    for (size_t i = 0; i < buses.size(); ++i) {
        std::vector<std::string> args = buses[i];
        // Fixed numbers give COM220, COM221 and COM222, the names that the expected rows and
        // messages below rely on.
        args.push_back("--com=" + std::to_string(220 + i));
        args.push_back("--save-flash=" + (dir / ("flash" + std::to_string(i))));
        sims.push_back(std::make_unique<SimProcess>());
        ASSERT_TRUE(sims.back()->Start(INSTRUMENT_SIM_EXE, args, dir.Path().string()))
            << sims.back()->firstLine;
        // The comma goes before every name but the first, giving "COM220,COM221,COM222".
        list += (i ? "," : "") + ("COM" + std::to_string(sims.back()->comNumber));
    }
    // The bytes run 5, 16, 27 and so on, cut to 8 bits. As 11 is odd, a value recurs only after
    // 256 bytes, so a chunk stored at a wrong offset shows up unless it is off by a multiple of
    // 256.
    std::string data(2000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 11 + 5);
    const std::string image = dir / "fw.bin";
    std::ofstream(image, std::ios::binary) << data;
    const CliResult r =
        RunCli(dir.Path().string(), {"write", image, "-p", list, "-a", "1,2", "-t", "300"});
    EXPECT_EQ(r.exitCode, 4) << r.err;  // COM222's address 2 never answered
    std::vector<std::string> rows;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        rows.push_back(line);
    // The verdict: a word, the bytes, the resent chunks, the digest's head and both times for
    // each instrument, the reason of a failure, then the summary.
    ASSERT_EQ(rows.size(), 8u) << r.out;
    EXPECT_TRUE(Has(rows[0], "port") && Has(rows[0], "address") && Has(rows[0], "result") &&
                Has(rows[0], "запись, с") && Has(rows[0], "всего, с"))
        << rows[0];
    const std::string digest = history::DigestOf(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    // Rows follow the order of the port list and then of the addresses, whichever port finishes
    // first.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"COM220", "записан"}, {"COM220", "записан"}, {"COM221", "записан"},
        {"COM221", "записан"}, {"COM222", "записан"}, {"COM222", "нет ответа"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(rows[i + 1]);
        // rfind with position 0 can match only at the start, so this tests that the row begins
        // with the port name.
        EXPECT_EQ(rows[i + 1].rfind(expected[i].first, 0), 0u);
        EXPECT_TRUE(Has(rows[i + 1], " " + expected[i].second + " "));
        // The size and the digest's first 12 characters must appear in written rows and be absent
        // from the failed one; the reason of failure is the reverse.
        const bool written = expected[i].second == "записан";
        EXPECT_EQ(Has(rows[i + 1], " 2000 "), written);
        EXPECT_EQ(Has(rows[i + 1], " " + digest.substr(0, 12) + " "), written);
        EXPECT_EQ(Has(rows[i + 1], "Нет связи!!!"), !written);
    }
    EXPECT_TRUE(rows[7].starts_with("Итог: 5 записано, 1 с ошибкой, всего ")) << rows[7];
    // Each instrument's line as soon as it finished; the chunk sent again is told.
    EXPECT_TRUE(Has(r.err, "COM222, адрес 2: нет ответа за ")) << r.err;
    EXPECT_TRUE(Has(r.err, " — Нет связи!!!")) << r.err;
    EXPECT_TRUE(Has(r.err, "COM220, адрес 1: записан за ")) << r.err;
    // The single repeat comes from COM221, whose simulator was started with --drop-write=3.
    EXPECT_TRUE(Has(r.err, "с, повторов: 1\n")) << r.err;
    for (auto& sim : sims)
        sim->Stop();
    // Read after all simulators have stopped, so none can still change its file. A bus with two
    // addresses saves one file per address, with the address as suffix; the third has one address
    // and no suffix.
    for (const std::string flash : {"flash0.1", "flash0.2", "flash1.1", "flash1.2", "flash2"}) {
        SCOPED_TRACE(flash);
        // Only the first 2000 bytes are compared, as the saved flash may be longer than the image;
        // a shorter file fails.
        EXPECT_EQ(ReadText(dir / flash).substr(0, data.size()), data);
    }
}

TEST(CliSeveralPorts, JsonNamesThePortOfEveryEventAndInstrument) {
    TempDir dir;
    SimProcess a, b;
    ASSERT_TRUE(a.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--com=230"}, dir.Path().string()));
    ASSERT_TRUE(b.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--com=231"}, dir.Path().string()));
    const CliResult r =
        RunCli(dir.Path().string(), {"poll", "--port=COM230,COM231", "--json", "-t", "300"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\"event\":\"identified\",\"port\":\"COM230\"")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"event\":\"identified\",\"port\":\"COM231\"")) << r.out;
    // Events come per port, but the run as a whole ends in a single result line.
    EXPECT_EQ(CountLines(r.out, "\"type\":\"result\""), 1) << r.out;
    EXPECT_TRUE(Has(r.out, "\"device\":\"" + a.devicePath + "\"")) << r.out;
    // Naming one port twice inside a list is a usage error too.
    const CliResult twice = RunCli(dir.Path().string(), {"poll", "--port=COM230,COM230"});
    EXPECT_EQ(twice.exitCode, 2) << twice.err;
    const CliResult traced =
        RunCli(dir.Path().string(), {"poll", "--port=COM230,COM231", "--trace", dir / "t"});
    // A trace file is refused together with several ports, although both ports exist and are given
    // once.
    EXPECT_EQ(traced.exitCode, 2) << traced.err;
}

}  // namespace
}  // namespace brandwick::testing
