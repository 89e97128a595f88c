// brandwick-cli over network ports, against Debian's ser2net on the loopback in front of the
// simulated instrument's pseudo-terminal: both URL forms, a bus behind one server, a network
// port beside a local one, the server going away mid-write, and the ways an open fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "serial/unique_fd.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

using Clock = std::chrono::steady_clock;

class CliNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Ser2netProcess::Installed())
            << Ser2netProcess::kExe << " is missing: make deps installs ser2net";
    }
    // The instrument, and ser2net in front of it.
    void Start(std::vector<std::string> simArgs) {
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, simArgs, home())) << sim.firstLine;
        ASSERT_TRUE(server.Start(home(), {sim.devicePath})) << ReadText(server.log);
    }
    std::string home() const { return dir.Path().string(); }
    std::string Rfc2217() const { return server.entries.at(0).Rfc2217Url(); }
    std::string Raw() const { return server.entries.at(0).RawUrl(); }
    CliResult Cli(std::vector<std::string> args) { return RunCli(home(), std::move(args)); }
    std::vector<std::string> History() const {
        return Lines(ReadText(dir / "brandwick/writes.jsonl"));
    }

    TempDir dir;
    SimProcess sim;
    Ser2netProcess server;
};

TEST_F(CliNetworkTest, PollWriteAndStartTheApplicationThroughBothUrlForms) {
    const std::string flash = dir / "flash.bin";
    Start({"--app-version=3.4", "--save-flash=" + flash});
    const std::string trace = dir / "trace.txt";
    const CliResult poll =
        Cli({"poll", "--port", Rfc2217(), "--timeout-ms", "2000", "--trace", trace});
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_TRUE(Has(poll.out, "port: " + Rfc2217() + "\n")) << poll.out;
    EXPECT_TRUE(Has(poll.out, "section: bootloader\n")) << poll.out;
    EXPECT_TRUE(Has(poll.out, "application: 3.4\n")) << poll.out;
    // The negotiation on lines of its own, what was asked and what ser2net answered; then the
    // frames as the link sees them, 0xFF single.
    const std::string traced = ReadText(trace);
    for (const char* line :
         {"* | | telnet > WILL COM-PORT-OPTION\n", "* | | telnet < DO COM-PORT-OPTION\n",
          "* | | telnet > SET-BAUDRATE 9600\n", "* | | telnet < SET-BAUDRATE 9600\n",
          "* | | telnet < SET-STOPSIZE 1\n"})
        EXPECT_TRUE(Has(traced, line)) << line << traced;
    EXPECT_TRUE(Has(traced, "* | | port opened " + Rfc2217() + "\n")) << traced;
    EXPECT_TRUE(Has(traced, " > FF 01 FD F7 FF FF | 01 FD | poll\n")) << traced;
    EXPECT_LT(traced.find("telnet < SET-STOPSIZE"), traced.find("port opened")) << traced;

    // ser2net lets the device go a while after its client: the other port opens it only then.
    ASSERT_TRUE(server.WaitReleased(sim.devicePath));
    const std::string first = WriteImage(dir, "first.bin", 1500);
    const CliResult raw =
        Cli({"write", first, "--start-app", "--port", Raw(), "--timeout-ms", "2000", "--json"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_TRUE(Has(raw.out, "\"port\":\"" + Raw() + "\"")) << raw.out;
    EXPECT_TRUE(Has(raw.out, "\"application_started\":true")) << raw.out;

    // A pattern with 0xFF in it, so that the doubling is on the wire both ways.
    std::string image(3000, '\xFF');
    for (size_t i = 0; i < image.size(); i += 3)
        image[i] = static_cast<char>(i);
    std::ofstream(dir / "second.bin", std::ios::binary) << image;
    ASSERT_TRUE(server.WaitReleased(sim.devicePath));
    const CliResult telnet =
        Cli({"write", dir / "second.bin", "--port", Rfc2217(), "--timeout-ms", "2000"});
    ASSERT_EQ(telnet.exitCode, 0) << telnet.err;
    EXPECT_TRUE(Has(telnet.out, "written: 3008 bytes")) << telnet.out;
    sim.Stop();
    EXPECT_EQ(ReadText(flash).substr(0, image.size()), image);

    // The history names the URL as the port and as the device.
    const std::vector<std::string> lines = History();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Has(lines[0], "\"port\":\"" + Raw() + "\",\"device\":\"" + Raw() + "\""))
        << lines[0];
    EXPECT_TRUE(Has(lines[1], "\"port\":\"" + Rfc2217() + "\",\"device\":\"" + Rfc2217() + "\""))
        << lines[1];
}

TEST_F(CliNetworkTest, ABusOfThreeAddressesBehindOneServer) {
    const std::string flash = dir / "flash.bin";
    Start({"--address=1,2,3", "--start=boot", "--save-flash=" + flash});
    const std::string image = WriteImage(dir, "fw.bin", 2000);
    const CliResult r = Cli({"write", image, "--address", "1-3", "--port", Rfc2217(),
                             "--timeout-ms", "2000", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;  // the header, one row an instrument, the summary
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(Has(rows[i], " записан ")) << rows[i];
    EXPECT_TRUE(rows[4].starts_with("Итог: 3 записано, 0 с ошибкой")) << rows[4];
    sim.Stop();
    for (const char* address : {"1", "2", "3"})
        EXPECT_EQ(ReadText(flash + "." + address).substr(0, 2000), ReadText(image)) << address;
}

// A network port in a --port list runs beside a local one; BRANDWICK_PORT takes a URL too.
TEST_F(CliNetworkTest, NetworkPortsRunBesideLocalOnesAndComeFromTheEnvironment) {
    Start({"--start=boot"});
    SimProcess local;
    ASSERT_TRUE(local.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--com=211"}, home()));
    const CliResult both = Cli(
        {"poll", "--port", Rfc2217() + "," + local.devicePath, "--json", "--timeout-ms", "2000"});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    EXPECT_TRUE(Has(both.out, "\"event\":\"identified\",\"port\":\"" + Rfc2217() + "\""))
        << both.out;
    EXPECT_TRUE(Has(both.out, "\"event\":\"identified\",\"port\":\"" + local.devicePath + "\""))
        << both.out;

    ASSERT_TRUE(server.WaitReleased(sim.devicePath));
    ::setenv("BRANDWICK_PORT", Raw().c_str(), 1);
    const CliResult fromEnvironment = Cli({"poll", "--timeout-ms", "2000"});
    ::setenv("BRANDWICK_PORT", "tcp://host", 1);
    const CliResult malformed = Cli({"poll"});
    ::unsetenv("BRANDWICK_PORT");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_TRUE(Has(fromEnvironment.out, "port: " + Raw() + "\n")) << fromEnvironment.out;
    EXPECT_EQ(malformed.exitCode, 2) << malformed.err;
    EXPECT_TRUE(Has(malformed.err, "BRANDWICK_PORT: неверный адрес сетевого порта «tcp://host»"))
        << malformed.err;
}

// The connection lost during a write is the device gone: exit 5 at once, not after time-outs.
TEST_F(CliNetworkTest, TheServerKilledMidWriteEndsTheWriteAtOnce) {
    Start({"--start=boot", "--page-size=16", "--reply-delay=5"});
    const std::string image = WriteImage(dir, "fw.bin", 16 * 1024);
    CliProcess cli;
    cli.Start(home(), {"write", image, "--port", Rfc2217(), "--timeout-ms", "8000"});
    // A hang guard, not a timing: wait until the write reports progress.
    for (int i = 0; i < 400 && !Has(cli.ErrSoFar(), "запись: 5%"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Has(cli.ErrSoFar(), "запись: 5%")) << cli.ErrSoFar();
    server.Signal(SIGKILL);
    const auto killed = Clock::now();
    // A generous bound against waiting out reply time-outs (8 s each), not a measure of speed.
    while (!cli.Ended() && Clock::now() - killed < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = cli.Ended();
    if (!ended)
        cli.Signal(SIGKILL);
    const CliResult r = cli.Wait();
    ASSERT_TRUE(ended) << "still writing 2 s after the server went: " << r.err;
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_TRUE(Has(r.err, "Связь потеряна")) << r.err;
    const std::vector<std::string> lines = History();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "\"result\":\"link lost\"")) << lines[0];
}

// A server that takes the connection and never says a word.
class SilentServer {
  public:
    SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(fd_.Get(), 4) == 0 &&
            ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    std::string Url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

  private:
    UniqueFd fd_;
    uint16_t port_ = 0;
};

// Every open that fails says why; each is bounded by the reply time-out (the bound checked is
// only against hanging).
TEST_F(CliNetworkTest, OpensThatFailSayWhy) {
    SilentServer silent;
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(Ser2netProcess::FreePort());
    struct Case {
        std::string port;
        int exitCode;
        std::string why;
    };
    const Case cases[] = {
        {refused, 3, "Сервер " + refused + " отказал в соединении"},
        {"rfc2217://brandwick-no-such-host.invalid:2217", 3,
         "Узел сетевого порта rfc2217://brandwick-no-such-host.invalid:2217 не найден: "},
        {silent.Url("rfc2217"), 3,
         "Сервер " + silent.Url("rfc2217") + " не установил параметры линии (RFC 2217)"},
        // Raw TCP has nothing to negotiate: the line is open, the instrument is silent.
        {silent.Url("tcp"), 4, "Нет связи!!!"},
        {"tcp://127.0.0.1:99999", 2, "номер порта TCP — от 1 до 65535"},
        {"tcp://127.0.0.1:2000/dev/ttyUSB0", 2, "после номера порта ничего не пишется"},
        {"telnet://127.0.0.1:2000", 2, "нужно rfc2217://УЗЕЛ:ПОРТ или tcp://УЗЕЛ:ПОРТ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const auto start = Clock::now();
        const CliResult r = Cli({"poll", "--port", c.port, "--timeout-ms", "500"});
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "a hang";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Has(r.err, c.why)) << r.err;
    }
}

// A port-folder file COM<n>.url makes COM n a network port: listed with its URL and described
// as one (unless COM<n>.description says otherwise), and opened by its number.
TEST_F(CliNetworkTest, TheUrlFileOfThePortFolderMakesANetworkPort) {
    Start({"--start=boot", "--com=212"});
    const std::string folder = dir / "brandwick/ports";
    std::ofstream(folder + "/COM77.url") << Rfc2217() << "\n";
    std::ofstream(folder + "/COM78.url") << Raw() << "\n";
    std::ofstream(folder + "/COM78.description") << "Стойка 3\n";
    std::ofstream(folder + "/COM79.url") << "tcp://no-port\n";  // malformed: no port
    const std::string hostPort = Rfc2217().substr(std::string("rfc2217://").size());
    const CliResult list = Cli({"ports", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_TRUE(Has(list.out, "\"name\":\"COM77\",\"device\":\"" + Rfc2217() +
                                  "\",\"description\":\"сетевой порт " + hostPort + "\""))
        << list.out;
    EXPECT_TRUE(Has(list.out,
                    "\"name\":\"COM78\",\"device\":\"" + Raw() + "\",\"description\":\"Стойка 3\""))
        << list.out;
    EXPECT_FALSE(Has(list.out, "COM79")) << list.out;
    const CliResult table = Cli({"ports"});
    EXPECT_TRUE(Has(table.out, Rfc2217())) << table.out;

    const CliResult poll = Cli({"poll", "--port", "COM77", "--timeout-ms", "2000"});
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_TRUE(Has(poll.out, "port: COM77 " + Rfc2217() + "\n")) << poll.out;
}

}  // namespace
}  // namespace brandwick::testing
