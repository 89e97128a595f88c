// What brandwick-cli shows the operator: nothing from outside (an instrument, a file or port
// name, the environment) reaches the terminal raw; every ending with --json has its result;
// the options that choose what is reached are given once; a poll whose port did not open prints
// no summary; the progress line fits the terminal; the history keeps the file's absolute path;
// a port no group may open says who owns it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "history/write_history.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

constexpr const char* kFastTimeout = "300";

// The first control character in the text that a terminal would act on (a newline ends a line
// and is allowed), by its code; "" when there is none.
std::string RawControl(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if ((b < 0x20 && b != '\n') || b == 0x7F || c1)
            return "byte " + std::to_string(b) + " at " + std::to_string(i);
    }
    return "";
}

QJsonObject JsonOf(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

// A pseudo-terminal of `columns` columns, its master read here.
class Terminal {
  public:
    explicit Terminal(unsigned short columns) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        slave_ = ::ptsname(master_);
        const winsize size{24, columns, 0, 0};
        ::ioctl(master_, TIOCSWINSZ, &size);
    }
    ~Terminal() {
        if (master_ >= 0)
            ::close(master_);
    }
    const std::string& Slave() const { return slave_; }
    // What came so far, waiting up to `ms` for more.
    void Read(std::string& into, int ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, static_cast<size_t>(n));
    }

  private:
    int master_ = -1;
    std::string slave_;
};

class CliTerminalTest : public ::testing::Test {
  protected:
    void StartSim(std::vector<std::string> args) {
        args.push_back("--log=" + SimLog());
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, args, home())) << sim.firstLine;
    }
    std::string home() const { return dir.Path().string(); }
    std::string Port() const { return "COM" + std::to_string(sim.comNumber); }
    std::string SimLog() const { return dir / "sim.log"; }
    CliResult Cli(std::vector<std::string> args, const std::function<void()>& beforeExec = {}) {
        CliProcess p;
        p.beforeExec = beforeExec;
        p.Start(home(), std::move(args));
        return p.Wait();
    }

    TempDir dir;
    SimProcess sim;
};

// An instrument's version text, a port's description, a file name in the history table, a bad
// port name, BRANDWICK_PORT, a trace path, a firmware file name: their control bytes are shown
// as escapes, and a newline in a file name does not split its row.
TEST_F(CliTerminalTest, NothingFromOutsideReachesTheTerminalRaw) {
    StartSim({"--start=boot", "--boot-version=\x1b[2J1.2\a", "--description=bridge\x1b[31mred"});
    const std::string firmware = dir / "fw\x1b[2J\xC2\x9B.bin";
    WriteImage(dir, "fw\x1b[2J\xC2\x9B.bin", 256);
    history::WriteRecord r;
    r.port = "COM3";
    r.address = 5;
    r.file = "/home/op/fw\nrow\x1b[2J.hex";
    r.sha256 = std::string(64, 'b');
    std::filesystem::create_directories(dir / "brandwick");
    std::ofstream(dir / "brandwick/writes.jsonl", std::ios::binary) << history::HistoryLine(r);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* portVariable;  // BRANDWICK_PORT; null: unset
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"an instrument's version",
         {"poll", "--port", Port(), "-t", kFastTimeout},
         nullptr,
         "bootloader: \\x1b[2J1.2\\x07\n"},
        {"the version in the answers of -v",
         {"poll", "-v", "--port", Port(), "-t", kFastTimeout},
         nullptr,
         "version \"\\x1b[2J1.2\\x07\""},
        {"the version in a trace on standard error",
         {"poll", "--trace", "-", "--port", Port(), "-t", kFastTimeout},
         nullptr,
         "version \"\\x1b[2J1.2\\x07\""},
        {"a port's description", {"ports"}, nullptr, "bridge\\x1b[31mred\n"},
        {"a file name in the history table",
         {"history"},
         nullptr,
         "/home/op/fw\\x0arow\\x1b[2J.hex\n"},
        {"a bad port name", {"poll", "--port", "COM\x1b[2J"}, nullptr, "COM\\x1b[2J"},
        {"a device path that is not there",
         {"poll", "--port", "/dev/none\x1b[2J"},
         nullptr,
         "/dev/none\\x1b[2J"},
        {"BRANDWICK_PORT", {"poll"}, "\x1b]0;owned\a\x7f", "\\x1b]0;owned\\x07\\x7f"},
        {"a trace path",
         {"poll", "--port", Port(), "--trace", dir / "none\x1b[2J/t.txt"},
         nullptr,
         "none\\x1b[2J/t.txt"},
        {"a firmware file name",
         {"write", firmware, "--trace", firmware, "--port", Port()},
         nullptr,
         "fw\\x1b[2J\\u009b.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult got = Cli(c.args, [&c] {
            if (c.portVariable != nullptr)
                ::setenv("BRANDWICK_PORT", c.portVariable, 1);
        });
        EXPECT_TRUE(Has(got.out + got.err, c.shown)) << got.out << got.err;
        EXPECT_EQ(RawControl(got.out), "") << got.out;
        EXPECT_EQ(RawControl(got.err), "") << got.err;
    }
    const CliResult table = Cli({"history"});
    EXPECT_EQ(Lines(table.out).size(), 2u) << "a heading and one row\n" << table.out;
    // JSON escapes by its own rules and stays as it was.
    const CliResult json = Cli({"poll", "--json", "--port", Port(), "-t", kFastTimeout});
    EXPECT_TRUE(Has(json.out, "\"bootloader_version\":\"\\u001b[2J1.2\\u0007\"")) << json.out;
}

// --json: whatever ends the run, standard output holds its one result, with the exit code and
// the reason.
TEST_F(CliTerminalTest, EveryEndingHasItsJsonResult) {
    StartSim({"--start=boot"});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a device that is not there",
         {"poll", "--json", "--port", "/dev/nonexistent"},
         3,
         "Порт /dev/nonexistent отсутствует"},
        {"a device that is no port",
         {"poll", "--json", "--port", "/dev/null"},
         3,
         "не является последовательным портом"},
        {"a port name of no form", {"poll", "--json", "--port", "COM0"}, 2, "COM0"},
        {"--json after the fault", {"poll", "--port", "COM0", "--json"}, 2, "COM0"},
        {"a port given twice",
         {"switch", "app", "--json", "--port", Port(), "--port", Port()},
         2,
         "--port указан дважды"},
        {"a firmware file that is not there",
         {"write", dir / "none.bin", "--json", "--port", Port()},
         1,
         "Не удалось открыть файл прошивки " + dir / "none.bin" + ": файл не найден"},
        {"a trace that takes no line",
         {"poll", "--json", "--port", Port(), "--trace", "/dev/full"},
         2,
         "Не удалось записать трассировку в /dev/full"},
        {"an unknown argument of ports", {"ports", "--json", "--x"}, 2, "--x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult got = Cli(c.args);
        EXPECT_EQ(got.exitCode, c.exitCode) << got.err;
        const std::vector<std::string> lines = Lines(got.out);
        ASSERT_EQ(lines.size(), 1u) << got.out;
        const QJsonObject result = JsonOf(lines[0]);
        EXPECT_EQ(result.value(QLatin1String("type")).toString(), QStringLiteral("result"));
        EXPECT_EQ(result.value(QLatin1String("exit_code")).toInt(-1), c.exitCode);
        EXPECT_TRUE(Has(lines[0], c.reason)) << lines[0];
        EXPECT_TRUE(Has(got.err, c.reason)) << got.err;
    }
}

// A second --port, --address, --serial or --baud would silently replace the first, and an
// address twice would write that instrument twice: usage errors, and the instrument hears
// nothing.
TEST_F(CliTerminalTest, WhatChoosesTheInstrumentIsGivenOnce) {
    StartSim({"--start=boot"});
    struct Case {
        std::vector<std::string> options;
        std::string told;
    };
    const std::vector<Case> cases = {
        {{"--port", Port(), "--port", Port()}, "--port указан дважды"},
        {{"-p", Port(), "--port=" + Port()}, "--port указан дважды"},
        {{"--port", Port(), "--address", "1", "-a", "2"}, "--address указан дважды"},
        {{"--port", Port(), "--baud", "9600", "--baud=9600"}, "--baud указан дважды"},
        {{"--port", Port(), "-s", "5", "--serial", "6"}, "--serial указан дважды"},
        {{"--port", Port(), "--address", "1,1"}, "--address: адрес 1 указан дважды"},
        {{"--port", Port(), "--address", "1-3,2"}, "--address: адрес 2 указан дважды"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        std::vector<std::string> args = {"poll", "-t", kFastTimeout};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult got = Cli(args);
        EXPECT_EQ(got.exitCode, 2) << got.err;
        EXPECT_TRUE(Has(got.err, c.told)) << got.err;
        EXPECT_EQ(got.out, "");
    }
    EXPECT_EQ(ReadText(SimLog()), "");
}

// A poll whose port did not open learned nothing: standard output stays empty.
TEST_F(CliTerminalTest, APollWhosePortDidNotOpenPrintsNoSummary) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& port : {std::string("/dev/null"), fifo, std::string("/dev/none")}) {
        SCOPED_TRACE(port);
        const CliResult got = Cli({"poll", "--port", port, "-t", kFastTimeout});
        EXPECT_EQ(got.exitCode, 3) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_TRUE(Has(got.err, port)) << got.err;
    }
}

// On a terminal of 20 columns every update of the progress line stays within its row: a longer
// one would wrap, and each update would leave a row behind.
TEST_F(CliTerminalTest, TheProgressLineFitsANarrowTerminal) {
    StartSim({"--start=boot", "--page-size=16"});
    const std::string image = WriteImage(dir, "fw.bin", 1024);
    Terminal terminal(20);
    ASSERT_FALSE(terminal.Slave().empty());
    CliProcess cli;
    cli.beforeExec = [&terminal] {
        const int fd = ::open(terminal.Slave().c_str(), O_RDWR | O_NOCTTY);
        ::dup2(fd, STDERR_FILENO);
    };
    cli.Start(home(), {"write", image, "--port", Port(), "-t", "2000"});
    std::string shown;
    // A hang guard, not a timing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cli.Ended() && std::chrono::steady_clock::now() < deadline)
        terminal.Read(shown, 50);
    terminal.Read(shown, 100);
    const CliResult r = cli.Wait();
    EXPECT_EQ(r.exitCode, 0) << shown;
    EXPECT_TRUE(Has(shown, "запись:")) << shown;
    // Each piece between carriage returns and line ends, without the erase sequence.
    size_t pieces = 0;
    size_t at = 0;
    while (at <= shown.size()) {
        const size_t end = std::min(shown.find_first_of("\r\n", at), shown.size());
        std::string piece = shown.substr(at, end - at);
        if (piece.rfind("\x1b[K", 0) == 0)
            piece.erase(0, 3);
        if (piece.rfind("запись:", 0) == 0) {
            ++pieces;
            size_t columns = 0;
            for (const char ch : piece)
                columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            EXPECT_LT(columns, 20u) << piece;
        }
        at = end + 1;
    }
    EXPECT_GT(pieces, 1u) << shown;
}

// The history names the file by its absolute path, whatever the command line gave.
TEST_F(CliTerminalTest, TheHistoryKeepsTheAbsolutePathOfTheFile) {
    StartSim({"--start=boot"});
    std::filesystem::create_directories(dir / "work");
    WriteImage(dir, "work/fw.bin", 256);
    const CliResult r =
        Cli({"write", "fw.bin", "--port", Port(), "-t", "2000"}, [folder = dir / "work"] {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
        });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = Lines(ReadText(dir / "brandwick/writes.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(JsonOf(lines[0]).value(QLatin1String("file")).toString().toStdString(),
              dir / "work/fw.bin");
}

// A port whose group has the right is opened by joining that group; one only its owner may use
// (root's 0600) is not, and the message says whose it is instead of sending the user to a group.
TEST_F(CliTerminalTest, APortNoGroupMayOpenNamesItsOwnerAndMode) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    constexpr uid_t kOtherUser = 65534;
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "no dialout group";
    ::chmod(dir.Path().c_str(), 0755);
    Terminal port(80);
    ASSERT_FALSE(port.Slave().empty());
    struct Case {
        gid_t group;
        mode_t mode;
        std::string told;
        bool groupHelps;
    };
    const std::vector<Case> cases = {
        {0, 0600,
         "владелец root, группа root, права rw------- (0600); членство в группе не поможет", false},
        {dialout->gr_gid, 0660,
         "пользователь не в группе dialout; добавьте себя в группу: sudo usermod -aG dialout",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        ASSERT_EQ(::chown(port.Slave().c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(port.Slave().c_str(), c.mode), 0);
        const auto asOtherUser = [] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 ||
                ::setuid(kOtherUser) != 0)
                ::_exit(125);
        };
        const CliResult poll =
            Cli({"poll", "--port", port.Slave(), "-t", kFastTimeout}, asOtherUser);
        EXPECT_EQ(poll.exitCode, 3) << poll.err;
        EXPECT_TRUE(Has(poll.err, c.told)) << poll.err;
        EXPECT_EQ(Has(poll.err, "dialout"), c.groupHelps) << poll.err;
    }
}

}  // namespace
}  // namespace brandwick::testing
