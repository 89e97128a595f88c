// The write history of brandwick-cli: the line each write adds (against the simulated
// instrument), --log, and `brandwick-cli history`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brandwick/version.h"
#include "cli_support.h"
#include "history/sha256.h"
#include "history/write_history.h"
#include "support/bounded_child.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

constexpr const char* kFastTimeout = "300";

QJsonObject Parse(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

std::string Str(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

int Int(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toInt(-1);
}

std::string Digest(const std::string& bytes) {
    return history::Sha256Hex(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

class CliHistoryTest : public ::testing::Test {
  protected:
    std::string home() const { return dir.Path().string(); }
    // Where brandwick-cli, with XDG_STATE_HOME at the test's folder, keeps the history.
    std::string HistoryFile() const { return dir / "brandwick/writes.jsonl"; }
    std::vector<std::string> HistoryLines() const { return Lines(ReadText(HistoryFile())); }

    TempDir dir;
};

// A completed write adds one line whose digest is that of the bytes the instrument stored.
TEST_F(CliHistoryTest, AWriteAddsOneLineWithTheDigestOfTheBytesWritten) {
    SimProcess sim;
    const std::string flash = dir / "flash.bin";
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE,
                          {"--start=boot", "--page-size=64", "--boot-version=1.2",
                           "--app-version=3.4", "--save-flash=" + flash},
                          home()))
        << sim.firstLine;
    const std::string port = "COM" + std::to_string(sim.comNumber);
    const std::string image = WriteImage(dir, "fw.bin", 1000);  // 1008 bytes in whole rows
    ASSERT_FALSE(std::filesystem::exists(HistoryFile()));
    const CliResult r = RunCli(
        home(), {"write", image, "--start-app", "--port", port, "--timeout-ms", kFastTimeout});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::vector<std::string> lines = HistoryLines();
    ASSERT_EQ(lines.size(), 1u);
    const QJsonObject o = Parse(lines[0]);
    EXPECT_TRUE(std::regex_match(Str(o, "time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << Str(o, "time");
    EXPECT_EQ(Str(o, "program"), "brandwick-cli");
    EXPECT_EQ(Str(o, "version"), BRANDWICK_VERSION);
    EXPECT_EQ(Str(o, "port"), port);
    EXPECT_EQ(Str(o, "device"), sim.devicePath);
    EXPECT_EQ(Int(o, "address"), 1);
    EXPECT_EQ(Str(o, "file"), image);
    EXPECT_EQ(Int(o, "size"), 1008);
    EXPECT_EQ(Str(o, "bootloader_before"), "1.2");
    EXPECT_EQ(Str(o, "bootloader_after"), "1.2");
    EXPECT_EQ(Str(o, "application_after"), "3.4");
    EXPECT_EQ(Str(o, "result"), "done");
    EXPECT_EQ(Int(o, "exit_code"), 0);
    EXPECT_EQ(Int(o, "chunks"), 16);
    EXPECT_EQ(Int(o, "resent"), 0);
    EXPECT_GE(o.value(QLatin1String("seconds")).toDouble(-1), 0.0);
    sim.Stop();
    // The image's rows as the chunks carried them: the file, then erased bytes to the row's end.
    const std::string stored = ReadText(flash);
    ASSERT_GE(stored.size(), 1008u);
    EXPECT_EQ(Str(o, "sha256"), Digest(stored.substr(0, 1008)));
    EXPECT_EQ(Str(o, "sha256"), Digest(ReadText(image) + std::string(8, '\xFF')));
    // `image` tells the same digest before any write, in both of its forms.
    const CliResult told = RunCli(home(), {"image", image});
    EXPECT_NE(told.out.find("sha256: " + Str(o, "sha256") + "\n"), std::string::npos) << told.out;
    const CliResult toldJson = RunCli(home(), {"image", image, "--json"});
    EXPECT_NE(toldJson.out.find("\"sha256\":\"" + Str(o, "sha256") + "\""), std::string::npos)
        << toldJson.out;

    // The folder is the port folder's parent here (one home for both): only the file is new.
    struct stat st {};
    ASSERT_EQ(::stat(HistoryFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The line says where the write was made and to what: the station's name, the instrument's
// serial number when it was addressed so, and the file's absolute path when it was named
// relative to the working folder.
TEST_F(CliHistoryTest, TheLineNamesTheStationTheSerialNumberAndTheWholePath) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--serial=4660"}, home()))
        << sim.firstLine;
    WriteImage(dir, "fw.bin", 256);
    CliProcess p;
    const std::string folder = home();
    p.beforeExec = [folder] {
        if (::chdir(folder.c_str()) != 0)
            _exit(126);
    };
    p.Start(home(), {"write", "fw.bin", "--port", "COM" + std::to_string(sim.comNumber), "--serial",
                     "4660", "--timeout-ms", kFastTimeout});
    const CliResult r = p.Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = HistoryLines();
    ASSERT_EQ(lines.size(), 1u);
    const QJsonObject o = Parse(lines[0]);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(Str(o, "station"), host);
    EXPECT_EQ(Int(o, "serial"), 4660);
    EXPECT_FALSE(o.contains(QLatin1String("address")));
    const std::filesystem::path file = Str(o, "file");
    EXPECT_TRUE(file.is_absolute()) << file;
    EXPECT_TRUE(std::filesystem::equivalent(file, dir / "fw.bin")) << file;
}

// Ports named by their device paths, on a station whose port folder knows neither device: one
// port and a list of two both write, and every output and history line names the paths.
TEST_F(CliHistoryTest, DevicePathsWriteAndKeepTheirNames) {
    SimProcess a, b;
    const std::string flashA = dir / "flash-a.bin", flashB = dir / "flash-b.bin";
    ASSERT_TRUE(a.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--com=215", "--save-flash=" + flashA},
                        home()))
        << a.firstLine;
    ASSERT_TRUE(b.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--com=216", "--save-flash=" + flashB},
                        home()))
        << b.firstLine;
    const std::string station = dir / "station";
    std::filesystem::create_directories(station);
    const std::string history = station + "/brandwick/writes.jsonl";
    const std::string image = WriteImage(dir, "fw.bin", 512);

    const CliResult one = RunCli(
        station, {"write", image, "--port", a.devicePath, "--timeout-ms", kFastTimeout, "--json"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const std::string result = Lines(one.out).back();
    EXPECT_EQ(Str(Parse(result), "port"), a.devicePath) << result;
    EXPECT_FALSE(Has(one.out + one.err, "COM")) << one.out << one.err;
    const CliResult plain =
        RunCli(station, {"poll", "--port", a.devicePath, "--timeout-ms", kFastTimeout});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_TRUE(Has(plain.out, "port: " + a.devicePath + "\n")) << plain.out;

    const CliResult both =
        RunCli(station, {"write", image, "--port", a.devicePath + "," + b.devicePath,
                         "--timeout-ms", kFastTimeout, "--json"});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    const QJsonObject bothResult = Parse(Lines(both.out).back());
    const QJsonArray instruments = bothResult.value(QLatin1String("instruments")).toArray();
    ASSERT_EQ(instruments.size(), 2);
    EXPECT_EQ(Str(instruments[0].toObject(), "port"), a.devicePath);
    EXPECT_EQ(Str(instruments[1].toObject(), "port"), b.devicePath);
    EXPECT_FALSE(Has(both.out + both.err, "COM")) << both.out << both.err;

    // The single write's line, then one line each as the two writes ended.
    const std::vector<std::string> lines = Lines(ReadText(history));
    ASSERT_EQ(lines.size(), 3u);
    std::multiset<std::string> recorded;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const QJsonObject o = Parse(line);
        EXPECT_EQ(Str(o, "device"), Str(o, "port"));
        EXPECT_EQ(Str(o, "result"), "done");
        recorded.insert(Str(o, "port"));
    }
    EXPECT_EQ(Str(Parse(lines[0]), "port"), a.devicePath);
    EXPECT_EQ(recorded, (std::multiset<std::string>{a.devicePath, a.devicePath, b.devicePath}));
    a.Stop();
    b.Stop();
    for (const std::string& flash : {flashA, flashB})
        EXPECT_EQ(ReadText(flash).substr(0, 512), ReadText(image)) << flash;
}

// How each write that started ends up in its line; a write that never started leaves none.
TEST_F(CliHistoryTest, EachEndingOfAWriteIsRecorded) {
    const std::string image = WriteImage(dir, "fw.bin", 2048);
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        int exitCode;
        const char* result;  // nullptr: no line
    };
    const std::vector<Case> cases = {
        {"done", {"--start=boot"}, 0, "done"},
        {"refused chunks", {"--start=boot", "--refuse-write=1,2,3"}, 6, "refused"},
        {"dropped replies", {"--start=boot", "--drop-write=2,3,4"}, 5, "link lost"},
        {"vanished instrument", {"--start=boot", "--vanish-at-row=8"}, 5, "link lost"},
        {"no bootloader: nothing written", {"--no-bootloader"}, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir / (std::string(c.name) + ".jsonl");
        SimProcess sim;
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, c.simArgs, home())) << sim.firstLine;
        const CliResult r =
            RunCli(home(), {"write", image, "--port", "COM" + std::to_string(sim.comNumber),
                            "--timeout-ms", kFastTimeout, "--log", log});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // A write that started and did not end is to be written again, never started.
        const bool unfinished = c.result != nullptr && c.exitCode != 0;
        EXPECT_EQ(Has(r.err,
                      "Запись не завершена: прошивка в приборе неполная; повторите "
                      "запись: brandwick-cli write " +
                          image + " --port COM" + std::to_string(sim.comNumber) +
                          " --address 1 --baud 9600"),
                  unfinished)
            << r.err;
        if (unfinished) {
            EXPECT_FALSE(Has(r.err, "switch app")) << r.err;
        }
        const std::vector<std::string> lines = Lines(ReadText(log));
        if (c.result == nullptr) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        const QJsonObject o = Parse(lines[0]);
        EXPECT_EQ(Str(o, "result"), c.result);
        EXPECT_EQ(Int(o, "exit_code"), c.exitCode);
        EXPECT_EQ(Int(o, "size"), 2048);
        EXPECT_GT(Int(o, "chunks"), 0);
    }
    // --log wrote there and nowhere else.
    EXPECT_FALSE(std::filesystem::exists(HistoryFile()));
}

// After a write that did not end, the instrument's application is half-written: a later poll
// says so and how to write again instead of advising to start it, and `switch app` starts it
// only with --force. A write that ends puts the usual advice back.
TEST_F(CliHistoryTest, AnUnfinishedWriteIsNeverAdvisedToStart) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--refuse-write=1,2,3"}, home()))
        << sim.firstLine;
    const std::string port = "COM" + std::to_string(sim.comNumber);
    const std::string image = WriteImage(dir, "fw.bin", 2048);
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--port", port, "--timeout-ms", kFastTimeout});
        return RunCli(home(), args);
    };
    ASSERT_EQ(run({"write", image}).exitCode, 6);

    const CliResult poll = run({"poll"});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_TRUE(Has(poll.err, "Последняя запись в этот прибор (")) << poll.err;
    EXPECT_TRUE(Has(poll.err,
                    ") не завершена: прошивка в приборе неполная; повторите запись: "
                    "brandwick-cli write " +
                        image + " --port " + port + " --address 1"))
        << poll.err;
    EXPECT_FALSE(Has(poll.err, "switch app")) << poll.err;
    // Another address on the same port has no such history.
    EXPECT_FALSE(Has(run({"poll", "--address", "2"}).err, "Последняя запись")) << poll.err;

    const CliResult refused = run({"switch", "app"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(Has(refused.err, "не завершена: приложение в нём неполное")) << refused.err;
    EXPECT_TRUE(Has(refused.err, "--force")) << refused.err;
    const CliResult forced = run({"switch", "app", "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;

    ASSERT_EQ(run({"switch", "boot"}).exitCode, 0);
    ASSERT_EQ(run({"write", image}).exitCode, 0);
    const CliResult after = run({"poll"});
    EXPECT_FALSE(Has(after.err, "Последняя запись")) << after.err;
    EXPECT_TRUE(Has(after.err, "brandwick-cli switch app --port " + port)) << after.err;
    EXPECT_EQ(run({"switch", "app"}).exitCode, 0);
}

// Ctrl-C during a write: the line says cancelled, with the command line's 130.
TEST_F(CliHistoryTest, ACancelledWriteIsRecorded) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--page-size=16", "--reply-delay=5"},
                          home()))
        << sim.firstLine;
    const std::string image = WriteImage(dir, "fw.bin", 16 * 1024);
    CliProcess cli;
    cli.Start(home(), {"write", image, "--port", "COM" + std::to_string(sim.comNumber),
                       "--timeout-ms", "2000"});
    // Wait (a hang guard, not a timing) until the write reports progress.
    for (int i = 0; i < 400 && !Has(cli.ErrSoFar(), "запись: 5%"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Has(cli.ErrSoFar(), "запись: 5%")) << cli.ErrSoFar();
    cli.Signal(SIGINT);
    const CliResult r = cli.Wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    const std::vector<std::string> lines = HistoryLines();
    ASSERT_EQ(lines.size(), 1u);
    const QJsonObject o = Parse(lines[0]);
    EXPECT_EQ(Str(o, "result"), "cancelled");
    EXPECT_EQ(Int(o, "exit_code"), 130);
    EXPECT_EQ(Int(o, "size"), 16 * 1024);
    EXPECT_GT(Int(o, "chunks"), 0);
    EXPECT_EQ(o.value(QLatin1String("application_after")), QJsonValue(QJsonValue::Null));
}

// A history that cannot be written is told on standard error; the write's own result stands.
TEST_F(CliHistoryTest, AHistoryThatCannotBeWrittenIsTold) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot"}, home())) << sim.firstLine;
    const std::string image = WriteImage(dir, "fw.bin", 256);
    const CliResult r =
        RunCli(home(), {"write", image, "--port", "COM" + std::to_string(sim.comNumber),
                        "--timeout-ms", kFastTimeout, "--log", "/dev/full"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Не удалось записать историю записей в /dev/full")) << r.err;
    // --log naming the firmware file (here through a link) leaves the file as it was.
    std::filesystem::create_symlink(image, dir / "log-link");
    const std::string before = ReadText(image);
    const CliResult same =
        RunCli(home(), {"write", image, "--port", "COM" + std::to_string(sim.comNumber),
                        "--timeout-ms", kFastTimeout, "--log", dir / "log-link"});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_TRUE(Has(same.err, "это файл прошивки")) << same.err;
    EXPECT_EQ(ReadText(image), before);
    const CliResult usage = RunCli(home(), {"write", image, "--log"});
    EXPECT_EQ(usage.exitCode, 2) << usage.err;
}

TEST_F(CliHistoryTest, HistoryPrintsATableOrTheLines) {
    const CliResult none = RunCli(home(), {"history"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "История записей пуста\n");

    // Three writes (the first ended as an editor on Windows ends lines), a line cut short and
    // one with a NUL after a whole record between them, and a line of blanks.
    std::vector<std::string> written;
    for (int i = 0; i < 3; ++i) {
        history::WriteRecord r;
        r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797448340 + 60 * i));
        r.program = "brandwick-cli";
        r.version = "1.4";
        r.port = "COM" + std::to_string(3 + i);
        r.device = "/dev/ttyUSB" + std::to_string(i);
        r.bySerial = i == 2;
        r.address = i == 2 ? 4661 : 5;
        r.file = "/home/op/fw" + std::to_string(i) + ".hex";
        r.imageBytes = 1008 * (i + 1);
        r.sha256 = std::string(64, 'b');
        r.result = i == 1 ? history::WriteResult::Cancelled : history::WriteResult::Done;
        r.exitCode = ToInt(history::ExitCodeFor(r.result));
        r.seconds = 1.5 + i;
        r.totalSeconds = r.seconds + 0.7;
        written.push_back(history::HistoryLine(r));
    }
    std::filesystem::create_directories(dir / "brandwick");
    const std::string crlf = written[0].substr(0, written[0].size() - 1) + "\r\n";
    const std::string nul = written[1].substr(0, written[1].size() - 1) + std::string("\0x\n", 3);
    std::ofstream(HistoryFile(), std::ios::binary) << crlf << written[1].substr(0, 50) << "\n"
                                                   << nul << "     \n"
                                                   << written[1] << written[2];

    // The station's clock with its offset; the file keeps UTC.
    auto inZone = [this](const char* zone, std::vector<std::string> args) {
        CliProcess p;
        p.beforeExec = [zone] { ::setenv("TZ", zone, 1); };
        p.Start(home(), std::move(args));
        return p.Wait();
    };
    const CliResult table = inZone("<+03>-3", {"history"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    const std::vector<std::string> rows = Lines(table.out);
    ASSERT_EQ(rows.size(), 4u) << table.out;
    EXPECT_TRUE(Has(rows[0], "time") && Has(rows[0], "port") && Has(rows[0], "address") &&
                Has(rows[0], "size") && Has(rows[0], "result") && Has(rows[0], "file") &&
                Has(rows[0], "запись, с") && Has(rows[0], "всего, с"))
        << rows[0];
    // Both times, the write's and the whole run's.
    const std::regex row(
        R"(2026-12-16 22:1(2|3|4):20 \+03:00 +COM(3|4|5) +(5|sn 4661) +(1008|2016|3024) +)"
        R"((done|cancelled) +\d,5 +\d,2 +/home/op/fw\d\.hex)");
    EXPECT_TRUE(Has(inZone("<-0330>3:30", {"history"}).out, "2026-12-16 15:42:20 -03:30 "));
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(std::regex_match(rows[i], row)) << rows[i];
    EXPECT_TRUE(Has(rows[2], "cancelled") && Has(rows[2], " 2,5 ") && Has(rows[2], " 3,2 "))
        << rows[2];
    EXPECT_TRUE(Has(rows[3], "sn 4661")) << rows[3];
    EXPECT_TRUE(Has(table.err, "пропущено повреждённых строк: 2")) << table.err;

    const CliResult last = inZone("<+03>-3", {"history", "--last", "1"});
    EXPECT_EQ(last.exitCode, 0) << last.err;
    const std::vector<std::string> lastRows = Lines(last.out);
    ASSERT_EQ(lastRows.size(), 2u) << last.out;
    EXPECT_EQ(lastRows[1], rows[3]);

    const CliResult json = RunCli(home(), {"history", "--json", "--last", "2"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, written[1] + written[2]);

    const CliResult other = RunCli(home(), {"history", "--json", "--log", dir / "none.jsonl"});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.err, "История записей пуста\n");

    for (const std::vector<std::string>& args : {std::vector<std::string>{"history", "--last", "0"},
                                                 {"history", "--last"},
                                                 {"history", "--last", "x"},
                                                 {"history", "extra"}}) {
        EXPECT_EQ(RunCli(home(), args).exitCode, 2) << args.back();
    }
}

// brandwick-cli with its history under `home`, its address space held to 256 MiB more than it
// starts with (where sanitizers leave that possible) and a guard against a run that never ends
// (killed: exit code -1). Neither bound is a timing.
CliResult RunBounded(const std::string& home, std::vector<std::string> args) {
    args.insert(args.begin(), BRANDWICK_CLI);
    const std::string out = home + "/stdout", err = home + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("XDG_STATE_HOME", home.c_str(), 1);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (kAddressSpaceCapUsable) {
            const rlimit cap{rlim_t{256} << 20, rlim_t{256} << 20};
            setrlimit(RLIMIT_AS, &cap);
        }
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    CliResult r;
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1200 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
}

history::WriteRecord Record(int i, const std::string& file) {
    history::WriteRecord r;
    r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797448340 + 60 * i));
    r.program = "brandwick-cli";
    r.version = "1.4";
    r.port = "COM3";
    r.device = "/dev/ttyUSB0";
    r.address = 5;
    r.file = file;
    r.imageBytes = 1008;
    r.sha256 = std::string(64, 'b');
    r.seconds = 1.5;
    return r;
}

// `history --log X` reads only a regular file, in bounded memory, and never waits on a FIFO or
// a device: a file of zeros, a FIFO nobody writes and a folder are refused at once; a sparse
// file of 512 MiB with one entry after its hole shows that entry, whole and with --last.
TEST_F(CliHistoryTest, HistoryReadsOnlyARegularFileInBoundedMemory) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = dir / "sparse.jsonl";
    {
        std::ofstream f(sparse, std::ios::binary);
        f.seekp((512ll << 20) - 1);
        f.put('\0');
        f << "\n" << history::HistoryLine(Record(0, "/fw/last.hex"));
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string errPart;
        size_t rows;  // table rows, heading included
    };
    const std::vector<Case> cases = {
        {"a file of zeros", {"--log", "/dev/zero"}, 1, "/dev/zero: это не обычный файл", 0},
        {"a FIFO nobody writes", {"--log", fifo}, 1, fifo + ": это не обычный файл", 0},
        {"a folder", {"--log", dir.Path().string()}, 1, "это не обычный файл", 0},
        {"a sparse file", {"--log", sparse}, 0, "пропущено повреждённых строк: 1", 2},
        {"a sparse file, the newest", {"--log", sparse, "--last", "1"}, 0, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"history"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunBounded(home(), args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Has(r.err, c.errPart)) << r.err;
        const std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(rows.size(), c.rows) << r.out;
        if (c.rows == 2) {
            EXPECT_TRUE(Has(rows[1], "/fw/last.hex")) << rows[1];
        }
    }
}

// `history --json` writes valid JSON in valid UTF-8: a name of bytes that are no UTF-8 comes out
// with \ufffd for each, a size beyond any number is damage, and a NUL keeps the name whole.
TEST_F(CliHistoryTest, HistoryJsonIsValid) {
    std::string cp1251 = history::HistoryLine(Record(0, "/fw/NAME.hex"));
    cp1251.replace(cp1251.find("NAME"), 4, "\xCF\xF0\xE8\xE1\xEE\xF0");  // "Прибор" in 1251
    std::string huge = history::HistoryLine(Record(1, "/fw/huge.hex"));
    huge.replace(huge.find("\"size\":1008"), 11, "\"size\":1e400");
    const std::string nul = history::HistoryLine(Record(2, std::string("/fw/a\0b.hex", 11)));
    ASSERT_TRUE(Has(nul, "a\\u0000b.hex")) << nul;
    const std::string log = dir / "log.jsonl";
    std::ofstream(log, std::ios::binary) << cp1251 << huge << nul;

    const CliResult json = RunBounded(home(), {"history", "--json", "--log", log});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Has(json.err, "пропущено повреждённых строк: 1")) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    const QByteArray bytes = QByteArray::fromStdString(json.out);
    EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "not valid UTF-8";
    std::string replaced;
    for (int i = 0; i < 6; ++i)
        replaced += "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(Str(Parse(lines[0]), "file"), "/fw/" + replaced + ".hex");
    EXPECT_TRUE(Has(lines[0], "/fw/\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd.hex")) << lines[0];
    EXPECT_EQ(lines[1] + "\n", nul);
    EXPECT_EQ(Str(Parse(lines[1]), "file"), std::string("/fw/a\0b.hex", 11));

    // The table writes the name whole.
    const CliResult table = RunBounded(home(), {"history", "--log", log});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    const std::vector<std::string> rows = Lines(table.out);
    ASSERT_EQ(rows.size(), 3u) << table.out;
    EXPECT_TRUE(Has(rows[2], "b.hex")) << rows[2];
    EXPECT_TRUE(Has(rows[1], "1008")) << rows[1];
}

// `write --log FIFO` with nobody reading: the write is done and its exit code stands, the line
// is refused with its reason at once instead of holding the program for ever. With a reader,
// the line reaches it.
TEST_F(CliHistoryTest, AWriteToAFifoLogNeverBlocks) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot"}, home())) << sim.firstLine;
    const std::string port = "COM" + std::to_string(sim.comNumber);
    const std::string image = WriteImage(dir, "fw.bin", 256);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const CliResult alone = RunBounded(
        home(), {"write", image, "--port", port, "--timeout-ms", kFastTimeout, "--log", fifo});
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_TRUE(Has(alone.err, "Не удалось записать историю записей в " + fifo +
                                   ": канал FIFO никто не читает"))
        << alone.err;

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const CliResult read = RunBounded(
        home(), {"write", image, "--port", port, "--timeout-ms", kFastTimeout, "--log", fifo});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.err.find("историю"), std::string::npos) << read.err;
    char line[4096] = {};
    const ssize_t n = ::read(reader, line, sizeof line - 1);
    close(reader);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Str(Parse(std::string(line, static_cast<size_t>(n))), "result"), "done");
}

// The default history never goes through a link another user could have planted, nor into a
// FIFO where it would be lost: the write stands, standard error says why, nothing else changes.
TEST_F(CliHistoryTest, TheDefaultHistoryGoesNowhereElse) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot"}, home())) << sim.firstLine;
    const std::string port = "COM" + std::to_string(sim.comNumber);
    const std::string image = WriteImage(dir, "fw.bin", 256);
    const std::string target = dir / "someone-elses.jsonl";
    std::ofstream(target) << "theirs\n";
    std::filesystem::create_directories(dir / "brandwick");
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a link", [&] { std::filesystem::create_symlink(target, HistoryFile()); },
         "это символическая ссылка"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(HistoryFile().c_str(), 0600), 0); }, "FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(HistoryFile());
        c.plant();
        const CliResult r =
            RunBounded(home(), {"write", image, "--port", port, "--timeout-ms", kFastTimeout});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "Не удалось записать историю записей в " + HistoryFile())) << r.err;
        EXPECT_TRUE(Has(r.err, c.why)) << r.err;
        EXPECT_EQ(ReadText(target), "theirs\n");
    }
}

}  // namespace
}  // namespace brandwick::testing
