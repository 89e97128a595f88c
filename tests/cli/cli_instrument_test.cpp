// brandwick-cli ports, poll, write and switch against the simulated instrument on a
// pseudo-terminal: results, exit codes, the bus table, JSON lines, the trace and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "brandwick/version.h"
#include "cli_support.h"
#include "serial/uucp_lock.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

constexpr const char* kFastTimeout = "300";

// The help's wrapped lines joined: a phrase is found wherever the line ends.
std::string Unwrapped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
            out += ' ';
            while (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

class CliTest : public ::testing::Test {
  protected:
    void StartSim(std::vector<std::string> args) {
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, args, home())) << sim.firstLine;
    }
    std::string home() const { return dir.Path().string(); }
    std::string Port() const { return "COM" + std::to_string(sim.comNumber); }
    CliResult Cli(std::vector<std::string> args) { return RunCli(home(), std::move(args)); }

    TempDir dir;
    SimProcess sim;
};

TEST_F(CliTest, HelpAndVersion) {
    const CliResult help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"ports", "poll", "write", "switch", "image", "history",
                             "stops a running application", "130", "COMMAND --help"})
        EXPECT_TRUE(Has(Unwrapped(help.out), part)) << part;
    // The options are each command's own help.
    const CliResult write = Cli({"write", "--help"});
    EXPECT_EQ(write.exitCode, 0);
    for (const char* part : {"--start-app", "--json", "--trace", "130"})
        EXPECT_TRUE(Has(write.out, part)) << part;
    EXPECT_EQ(Cli({}).exitCode, 0);
    EXPECT_EQ(Cli({"--version"}).exitCode, 0);
}

TEST_F(CliTest, PortsListsTheSimulatedBridgeAsTheAutomaticChoice) {
    StartSim({"--com=42"});
    const CliResult r = Cli({"ports"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    bool found = false;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("COM42 ", 0) == 0) {
            found = true;
            EXPECT_TRUE(Has(line, sim.devicePath)) << line;
            EXPECT_TRUE(Has(line, " yes ")) << line;
            EXPECT_TRUE(Has(line, "*")) << line;
            EXPECT_TRUE(Has(line, "VELTRIX USB to UART Bridge Controller")) << line;
        }
    }
    EXPECT_TRUE(found) << r.out;
    const CliResult j = Cli({"ports", "--json"});
    EXPECT_TRUE(Has(j.out, "\"name\":\"COM42\"")) << j.out;
    EXPECT_TRUE(Has(j.out, "\"auto_choice\":\"COM42\"")) << j.out;
}

// A port another program holds: the list says so, and a poll ends with exit 3 and the reason.
TEST_F(CliTest, PortHeldByAnotherProgram) {
    StartSim({"--com=43"});
    const std::string folder = DefaultLockFolder();
    if (folder.empty() || access(folder.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable lock folder";
    UucpLock held;  // this test process stands for the other program
    ASSERT_EQ(held.Take(folder, sim.devicePath), 0);
    ASSERT_TRUE(held.Held());
    // Named by this test's own process name and PID.
    const std::string busy = "Порт " + Port() + " занят программой " + ProcessName(::getpid()) +
                             " (PID " + std::to_string(::getpid()) + ")";
    const CliResult list = Cli({"ports"});
    EXPECT_TRUE(Has(list.out, busy)) << list.out;
    const CliResult r = Cli({"poll", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(Has(r.err, busy)) << r.err;
}

// A port name of no accepted form is a usage error, never a fall-back to automatic detection:
// with a bridge present, an empty name (a script's unset variable) once wrote to it.
TEST_F(CliTest, PortNamesOfNoAcceptedFormAreUsageErrors) {
    const std::string log = dir / "sim.log";
    StartSim({"--start=boot", "--log=" + log});
    const std::string image = WriteImage(dir, "fw.bin", 256);
    for (const std::string port :
         {"", "COM0", "COM256", "COM+5", "COM 5", "COM-1", "COM", "COM5x", "ttyUSB0", "./pts"}) {
        SCOPED_TRACE("--port \"" + port + "\"");
        const CliResult r = Cli({"write", image, "--port", port, "--timeout-ms", kFastTimeout});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Has(r.err, "неверное имя порта «" + port + "»")) << r.err;
        EXPECT_TRUE(Has(r.err, "COM1…COM255")) << r.err;
        EXPECT_TRUE(Has(r.err, "/dev/ttyUSB0")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Not one request reached the instrument.
    EXPECT_EQ(ReadText(log), "");
    // The accepted forms still reach it.
    std::string lower = Port();
    lower.replace(0, 3, "com");
    for (const std::string& port : {Port(), lower, sim.devicePath}) {
        SCOPED_TRACE("--port " + port);
        const CliResult r = Cli({"poll", "--port", port, "--timeout-ms", kFastTimeout});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

TEST_F(CliTest, PollMovesTheApplicationIntoItsBootloaderAndPrintsWhatItFound) {
    StartSim({"--app-version=Прил 2", "--boot-version=1.2", "--page-size=64"});
    // No --port: automatic detection picks the simulated bridge.
    const CliResult r = Cli({"poll", "--timeout-ms", kFastTimeout});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "section: bootloader\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "bootloader: 1.2\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "application: Прил 2\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "page_size: 64\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "signature: 1E 97 02\n")) << r.out;
    // Nothing else than where the instrument stays, with the port detection picked.
    EXPECT_EQ(r.err,
              "Прибор оставлен в загрузчике; запустить приложение: brandwick-cli switch "
              "app --port " +
                  Port() + " --address 1\n");
}

// By serial number, on a port named by its device path, and an application without bootloader.
TEST_F(CliTest, PollBySerialNumberOnADevicePath) {
    StartSim({"--serial=4660", "--no-bootloader", "--app-version=9.1"});
    const CliResult r =
        Cli({"poll", "--serial", "4660", "--port", sim.devicePath, "--timeout-ms", kFastTimeout});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "serial: 4660\n")) << r.out;
    EXPECT_TRUE(Has(r.out, sim.devicePath)) << r.out;
    EXPECT_TRUE(Has(r.out, "section: application\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "bootloader: missing\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "application: 9.1\n")) << r.out;
    // Nobody answers serial number 4661; the path is not in this home's port folder and is
    // opened as it is (a port that failed to open would give 3).
    std::filesystem::create_directories(dir / "other");
    const CliResult none = RunCli(dir / "other", {"poll", "--serial", "4661", "--port",
                                                  sim.devicePath, "--timeout-ms", kFastTimeout});
    EXPECT_EQ(none.exitCode, 4) << none.err;
}

TEST_F(CliTest, WriteStoresTheImageAndStartsTheApplication) {
    const std::string flash = dir / "flash.bin";
    StartSim({"--start=boot", "--page-size=64", "--app-version=3.4", "--save-flash=" + flash});
    const std::string image = WriteImage(dir, "fw.bin", 1000);  // 1008 bytes in whole rows
    const CliResult r =
        Cli({"write", image, "--start-app", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "written: 1008 bytes, 0 resent, ")) << r.out;
    EXPECT_TRUE(Has(r.out, "application: 3.4 (running)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "section: application\n")) << r.out;
    sim.Stop();
    const std::string stored = ReadText(flash);
    const std::string wanted = ReadText(image);
    ASSERT_EQ(stored.size(), 1'024'000u);
    EXPECT_EQ(stored.substr(0, wanted.size()), wanted);
    EXPECT_EQ(stored.substr(wanted.size(), 24), std::string(24, '\xFF'));
}

TEST_F(CliTest, SwitchBetweenTheSections) {
    StartSim({"--start=boot", "--app-version=5.6"});
    const CliResult app = Cli({"switch", "app", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(app.exitCode, 0) << app.err;
    EXPECT_TRUE(Has(app.out, "section: application\n")) << app.out;
    EXPECT_TRUE(Has(app.out, "application: 5.6")) << app.out;
    const CliResult boot = Cli({"switch", "boot", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(boot.exitCode, 0) << boot.err;
    EXPECT_TRUE(Has(boot.out, "section: bootloader\n")) << boot.out;
}

// Each failure class the simulated instrument can produce, and its exit code and message.
TEST_F(CliTest, ExitCodes) {
    const std::string image = WriteImage(dir, "fw.bin", 2048);
    std::ofstream(dir / "fw.txt") << "x";
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;  // empty: no simulator
        std::vector<std::string> cliArgs;
        int exitCode;
        std::string errPart;
    };
    const std::vector<Case> cases = {
        {"no reply", {"--address=5"}, {"poll"}, 4, "Нет связи!!!"},
        {"dropped replies end the write",
         {"--start=boot", "--drop-write=2,3,4"},
         {"write", image},
         5,
         "Связь потеряна"},
        {"refused chunk",
         {"--start=boot", "--refuse-write=1,2,3"},
         {"write", image},
         6,
         "Прибор не принял данные"},
        {"vanished instrument",
         {"--start=boot", "--vanish-at-row=8"},
         {"write", image},
         5,
         "Связь потеряна"},
        {"no bootloader to write to",
         {"--no-bootloader"},
         {"write", image},
         4,
         "загрузчик отсутствует"},
        {"refused file", {}, {"write", dir / "fw.txt"}, 1, "Неизвестный тип файла прошивки"},
        {"missing file", {}, {"write", dir / "none.hex"}, 1, "Не удалось открыть файл"},
        {"usage: address", {}, {"poll", "--address", "160"}, 2, "--address"},
        {"usage: speed", {}, {"poll", "--baud", "1234"}, 2, "--baud"},
        {"usage: option", {}, {"poll", "--verbatim"}, 2, "неизвестный параметр --verbatim"},
        {"usage: switch target", {}, {"switch", "sideways"}, 2, "нужно app или boot"},
        {"port", {}, {"poll", "--port", "COM250"}, 3, "COM250 не связан"},
        {"no port at all", {}, {"poll"}, 3, "Порт не найден"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess one;
        std::vector<std::string> args = c.cliArgs;
        if (!c.simArgs.empty()) {
            ASSERT_TRUE(one.Start(INSTRUMENT_SIM_EXE, c.simArgs, home())) << one.firstLine;
            args.insert(args.end(), {"--port", "COM" + std::to_string(one.comNumber)});
        }
        args.insert(args.end(), {"--timeout-ms", kFastTimeout});
        const CliResult r = Cli(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Has(r.err, c.errPart)) << r.err;
        if (c.exitCode != 0 && c.exitCode != 4) {
            EXPECT_FALSE(Has(r.out, "written:")) << r.out;
        }
    }
}

TEST_F(CliTest, BusListEndsWithATableAndFailsWhenOneIsMissing) {
    const std::string flash = dir / "bus.bin";
    StartSim({"--address=1,2,3", "--start=boot", "--save-flash=" + flash});
    const CliResult r =
        Cli({"poll", "--address", "1-3,7", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0].rfind("port     address  result", 0), 0u) << lines[0];
    const std::string port = Port() + std::string(9 - Port().size(), ' ');
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(lines[i].rfind(port + std::to_string(i) + "        ответил           1.2", 0), 0u)
            << lines[i];
    EXPECT_EQ(lines[4].rfind(port + "7        нет ответа", 0), 0u) << lines[4];
    EXPECT_TRUE(Has(lines[4], "Нет связи!!!")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("Итог: 3 ответили, 1 с ошибкой, всего ")) << lines[5];
    EXPECT_TRUE(Has(r.err, Port() + ", адрес 7: нет ответа за ")) << r.err;

    // The same file to two of them: each flash holds it, the third stays erased.
    const std::string image = WriteImage(dir, "fw.bin", 256);
    const CliResult w =
        Cli({"write", image, "--address", "1,3", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(w.exitCode, 0) << w.err;
    sim.Stop();
    const std::string wanted = ReadText(image);
    EXPECT_EQ(ReadText(flash + ".1").substr(0, 256), wanted);
    EXPECT_EQ(ReadText(flash + ".2").substr(0, 256), std::string(256, '\xFF'));
    EXPECT_EQ(ReadText(flash + ".3").substr(0, 256), wanted);
}

TEST_F(CliTest, JsonLinesAreEventsThenOneResult) {
    StartSim({"--start=boot", "--page-size=64"});
    const std::string image = WriteImage(dir, "fw.bin", 4096);
    const CliResult r =
        Cli({"write", image, "--json", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    int progress = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        EXPECT_EQ(l.front(), '{') << l;
        EXPECT_EQ(l.back(), '}') << l;
        // Balanced braces and quotes outside strings: one object per line.
        int depth = 0;
        bool inString = false;
        for (size_t k = 0; k < l.size(); ++k) {
            if (inString) {
                if (l[k] == '\\')
                    ++k;
                else if (l[k] == '"')
                    inString = false;
            } else if (l[k] == '"') {
                inString = true;
            } else if (l[k] == '{' || l[k] == '[') {
                ++depth;
            } else if (l[k] == '}' || l[k] == ']') {
                --depth;
                if (k + 1 < l.size()) {
                    EXPECT_GT(depth, 0) << l;
                }
            }
        }
        EXPECT_EQ(depth, 0) << l;
        EXPECT_FALSE(inString) << l;
        const bool last = i + 1 == lines.size();
        EXPECT_EQ(Has(l, "\"type\":\"result\""), last) << l;
        if (!last) {
            EXPECT_TRUE(Has(l, "\"type\":\"event\"")) << l;
        }
        if (Has(l, "\"event\":\"progress\""))
            ++progress;
    }
    // At most every 5 %: 0 and 100 included, never more than 22 lines.
    EXPECT_GE(progress, 2);
    EXPECT_LE(progress, 22);
    EXPECT_TRUE(Has(lines.back(), "\"exit_code\":0")) << lines.back();
    EXPECT_TRUE(Has(lines.back(), "\"bytes\":4096,\"chunks\":64,\"resent\":0")) << lines.back();
    EXPECT_TRUE(Has(r.out, "\"event\":\"write_done\"")) << r.out;
}

// A file name is bytes and need not be UTF-8: the JSON lines stay valid UTF-8, each stray byte
// shown as U+FFFD.
TEST_F(CliTest, JsonLinesAreValidUtf8WhateverTheFileName) {
    StartSim({"--start=boot"});
    const std::string image = WriteImage(dir, "fw\xFF.bin", 256);
    const CliResult written =
        Cli({"write", image, "--json", "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    const std::string notes = dir / "notes\xFF\xFE.txt";
    std::ofstream(notes) << "x";
    const CliResult refused = Cli({"write", notes, "--json"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    for (const CliResult* r : {&written, &refused}) {
        ASSERT_FALSE(r->out.empty());
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(QByteArrayView(r->out.data(), qsizetype(r->out.size())));
        EXPECT_FALSE(decode.hasError()) << r->out;
    }
    EXPECT_TRUE(
        Has(Lines(written.out).back(), "\"file\":\"" + dir.Path().string() + "/fw\\ufffd.bin\""))
        << written.out;
    EXPECT_TRUE(Has(refused.out, "/notes\\ufffd\\ufffd.txt\"")) << refused.out;
}

// The trace of a short exchange, times left out: one line per event, frames as on the wire.
TEST_F(CliTest, TraceFormat) {
    StartSim({"--start=boot", "--page-size=64", "--corrupt-crc=2"});
    const std::string trace = dir / "trace.txt";
    const CliResult r =
        Cli({"poll", "--trace", trace, "--port", Port(), "--timeout-ms", kFastTimeout});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> got;
    for (const std::string& line : Lines(ReadText(trace))) {
        ASSERT_GE(line.size(), 8u) << line;
        EXPECT_NE(line.find_first_of("0123456789"), std::string::npos) << line;
        got.push_back(line.substr(8));  // "%7lld " is the time
    }
    const std::string dev = sim.devicePath;
    const std::vector<std::string> expected = {
        "* | | trace started: brandwick-cli " BRANDWICK_VERSION " poll",
        "* | | port opened " + Port() + " " + dev,
        "> FF 01 FD F7 FF FF | 01 FD | poll",
        "< FF 01 85 00 00 31 2E 32 C2 FF FF | 01 85 00 00 31 2E 32 | reply: bootloader, status 0, "
        "version \"1.2\"",
        "> FF 01 85 34 68 FF FF | 01 85 34 | query signature",
        "< FF 01 85 34 00 1E 97 02 07 FF FF | | CRC error",
        "< | | time-out after 300 ms",
        "> FF 01 85 35 01 FF FF | 01 85 35 | query page size",
        "< FF 01 85 35 00 40 ED FF FF | 01 85 35 00 40 | reply: bootloader, status 0, page size 64",
        "> FF 01 86 54 F4 FF FF | 01 86 54 | query T",
        "< FF 01 86 54 00 6E FF FF | 01 86 54 00 | reply: query T, status 0",
        "> FF 01 FD F7 FF FF | 01 FD | poll",
        "< FF 01 85 00 00 31 2E 32 C2 FF FF | 01 85 00 00 31 2E 32 | reply: bootloader, status 0, "
        "version \"1.2\"",
        "* | | port closed",
    };
    EXPECT_EQ(got, expected);
}

// A trace that would overwrite the firmware file (by any of its names) or that takes no line is
// refused before anything is sent: the file stays as it was and the instrument hears nothing.
TEST_F(CliTest, ATraceThatWouldDestroyOrBeLostStopsBeforeAnythingIsSent) {
    const std::string log = dir / "sim.log";
    StartSim({"--start=boot", "--log=" + log});
    const std::string image = WriteImage(dir, "fw.bin", 256);
    const std::string content = ReadText(image);
    std::filesystem::create_directories(dir / "sub");
    ASSERT_EQ(symlink(image.c_str(), (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(link(image.c_str(), (dir / "hard.txt").c_str()), 0);
    struct Case {
        std::string trace;
        std::string errPart;
    };
    const std::vector<Case> cases = {
        {image, "это файл прошивки"},
        {dir / "sub/../fw.bin", "это файл прошивки"},
        {dir / "link.txt", "это файл прошивки"},
        {dir / "hard.txt", "это файл прошивки"},
        {"/dev/full", "Не удалось записать трассировку в /dev/full: "},
        {dir / "none/trace.txt", "Не удалось открыть файл трассировки " + dir / "none/trace.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        const CliResult r = Cli(
            {"write", image, "--trace", c.trace, "--port", Port(), "--timeout-ms", kFastTimeout});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Has(r.err, c.errPart)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadText(image), content);
    }
    EXPECT_EQ(ReadText(log), "");
}

// A trace that fails in the middle of a write is cut there and told at the end; the write goes
// on and keeps its own result. The trace is a FIFO whose reader goes away once rows are written.
TEST_F(CliTest, ATraceCutDuringAWriteIsToldAtTheEnd) {
    const std::string flash = dir / "flash.bin";
    StartSim({"--start=boot", "--page-size=16", "--reply-delay=5", "--save-flash=" + flash});
    const std::string image = WriteImage(dir, "fw.bin", 1024);
    const std::string fifo = dir / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    CliProcess cli;
    cli.Start(home(), {"write", image, "--trace", fifo, "--port", Port(), "--timeout-ms", "2000"});
    std::string got;
    // A hang guard, not a timing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Has(got, "write row 1,") && std::chrono::steady_clock::now() < deadline) {
        char buffer[512];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(reader);
    ASSERT_TRUE(Has(got, "trace started: brandwick-cli")) << got;
    ASSERT_TRUE(Has(got, "write row 1,")) << got;
    const CliResult r = cli.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "written: 1024 bytes")) << r.out;
    EXPECT_TRUE(Has(r.err, "Не удалось записать трассировку в " + fifo + ": ")) << r.err;
    EXPECT_TRUE(Has(r.err, "(трассировка неполная)")) << r.err;
    sim.Stop();
    EXPECT_EQ(ReadText(flash).substr(0, 1024), ReadText(image));
}

// Ctrl-C, SIGTERM or a hang-up during a write: the write stops, the port is closed and its lock
// removed, and the summary says at which row.
TEST_F(CliTest, InterruptDuringAWrite) {
    StartSim({"--start=boot", "--page-size=16", "--reply-delay=5"});
    const std::string image = WriteImage(dir, "fw.bin", 4 * 1024);
    struct Case {
        int signo;
        int exitCode;
    };
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 130}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(c.signo));
        CliProcess cli;
        cli.Start(home(), {"write", image, "--port", Port(), "--timeout-ms", "2000"});
        // Wait (a hang guard, not a timing) until the write reports progress.
        for (int i = 0; i < 400 && !Has(cli.ErrSoFar(), "запись: 5%"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(Has(cli.ErrSoFar(), "запись: 5%")) << cli.ErrSoFar();
        cli.Signal(c.signo);
        const CliResult r = cli.Wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Has(r.err, "Прервано: запись остановлена после ")) << r.err;
        EXPECT_FALSE(Has(r.out, "written:")) << r.out;
        const std::string folder = DefaultLockFolder();
        if (!folder.empty()) {
            EXPECT_FALSE(std::filesystem::exists(folder + "/" + LockFileName(sim.devicePath)));
        }
    }
}

// A reader that goes away (`brandwick-cli write ... --json | grep -m1 write_started`) ends the
// write as Ctrl-C does: cancelled, the lock removed, exit 130, instead of a death by SIGPIPE.
TEST_F(CliTest, AReaderThatGoesAwayEndsTheWriteCleanly) {
    StartSim({"--start=boot", "--page-size=16", "--reply-delay=5"});
    const std::string image = WriteImage(dir, "fw.bin", 16 * 1024);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    CliProcess cli;
    cli.Start(home(), {"write", image, "--json", "--port", Port(), "--timeout-ms", "2000"},
              pipeFds[1]);
    close(pipeFds[1]);
    // Read until the write has begun, then go away.
    std::string got;
    // A hang guard, not a timing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Has(got, "\"event\":\"write_started\"") &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    ASSERT_TRUE(Has(got, "\"event\":\"write_started\"")) << got;
    const CliResult r = cli.Wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_TRUE(Has(r.err, "Не удалось записать в стандартный вывод: ")) << r.err;
    EXPECT_TRUE(Has(r.err, "Прервано: запись остановлена после ")) << r.err;
    const std::string folder = DefaultLockFolder();
    if (!folder.empty()) {
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + LockFileName(sim.devicePath)));
    }
}

}  // namespace
}  // namespace brandwick::testing
