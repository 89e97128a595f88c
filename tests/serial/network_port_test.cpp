// The serial port component given a network port's URL, against a server the test plays on the
// loopback: the bytes both ways, RFC 2217's negotiation and 0xFF doubling, the purge before each
// request, the silence, the end of the connection, and every way an open fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "serial/serial_port.h"
#include "serial/serial_test_support.h"
#include "serial/unique_fd.h"

namespace brandwick {
namespace {

using namespace testing;

// A listening socket on 127.0.0.1 and a free port; the test is the server.
class LoopbackServer {
  public:
    LoopbackServer() {
        listen_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_.Get(), 4) != 0 ||
            ::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no loopback server");
        port_ = ntohs(a.sin_port);
    }
    std::string Url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    uint16_t Port() const { return port_; }
    // The client's connection (a hang guard only).
    bool Accept() {
        pollfd p{listen_.Get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        peer_ = UniqueFd(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        return peer_.Valid();
    }
    void Send(const Bytes& bytes) {
        ASSERT_EQ(::send(peer_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes came (or 5 s passed: a hang guard).
    Bytes Receive(size_t count) {
        Bytes out;
        while (out.size() < count) {
            pollfd p{peer_.Get(), POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                break;
            uint8_t buffer[256];
            const ssize_t n =
                ::recv(peer_.Get(), buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    // Nothing more arrives within a while.
    bool Quiet(int ms = 150) {
        pollfd p{peer_.Get(), POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }
    void Hangs() { peer_ = UniqueFd(); }
    void StopListening() { listen_ = UniqueFd(); }

  private:
    UniqueFd listen_;
    UniqueFd peer_;
    uint16_t port_ = 0;
};

// What the port handed to the window thread.
struct Heard {
    Bytes bytes;
    int silences = 0;
    int gone = 0;
    std::vector<std::string> notes;
};

PortReceiver RecordInto(Heard& heard) {
    PortReceiver r;
    r.byte = [&heard](uint8_t b) { heard.bytes.push_back(b); };
    r.silence = [&heard] { ++heard.silences; };
    r.lineGone = [&heard] { ++heard.gone; };
    r.note = [&heard](const std::string& line) { heard.notes.push_back(line); };
    return r;
}

class NetworkPortTest : public ::testing::Test {
  protected:
    std::shared_ptr<TestWindowThread> window = std::make_shared<TestWindowThread>();
    SerialPort port{window};
    LoopbackServer server;
    Heard heard;

    void SetUp() override {
        port.SetLine(InstrumentLine(BaudRate::Bps115200));
        port.SetTimeReceiveByte(2000);
        port.SetReceiver(RecordInto(heard));
    }
    bool Write(const Bytes& bytes) {
        return port.Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
    }
};

TEST_F(NetworkPortTest, RawTcpCarriesTheBytesAsTheyAreAndItsEndIsTheLineGone) {
    port.SetDevice(server.Url("tcp"));
    port.Open();
    ASSERT_TRUE(port.Connected()) << static_cast<int>(port.LastOpenFailure().error);
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(port.DevicePath(), server.Url("tcp"));
    EXPECT_FALSE(port.Receiving());
    port.SetReceiving(true);

    const Bytes poll = Hex("FF 01 FD F7 FF FF");
    ASSERT_TRUE(Write(poll));
    EXPECT_EQ(server.Receive(poll.size()), poll);
    EXPECT_TRUE(server.Quiet()) << "raw TCP adds nothing";
    const Bytes reply = Hex("FF 01 85 00 00 31 2E 32 C2 FF FF");
    server.Send(reply);
    ASSERT_TRUE(window->RunUntil([&] { return heard.bytes.size() == reply.size(); }));
    EXPECT_EQ(heard.bytes, reply);

    // The request's silence: one clear event after the reply time-out.
    port.SetTimeReceiveByte(100);
    port.SetPutClearEvents(true);
    ASSERT_TRUE(window->RunUntil([&] { return heard.silences == 1; }));
    window->RunFor(std::chrono::milliseconds(250));
    EXPECT_EQ(heard.silences, 1);

    // The server going away is the device gone: told once, at once.
    server.Hangs();
    ASSERT_TRUE(window->RunUntil([&] { return heard.gone == 1; }));
    window->RunFor(std::chrono::milliseconds(150));
    EXPECT_EQ(heard.gone, 1);
    EXPECT_FALSE(Write(poll));
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.DevicePath(), "");
}

// What came before a request and was not handed over is no answer to it.
TEST_F(NetworkPortTest, EachWriteDropsWhatCameBeforeIt) {
    port.SetDevice(server.Url("tcp"));
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(server.Accept());
    server.Send(Hex("AA BB"));  // the receive thread is paused: nothing handed over
    ASSERT_TRUE(window->RunUntil([&] {
        uint32_t errors = 0, queued = 0;
        port.ReadErrors(errors, queued);
        return queued == 2;
    }));
    ASSERT_TRUE(Write(Hex("01")));
    EXPECT_EQ(server.Receive(1), Hex("01"));
    server.Send(Hex("CC"));
    port.SetReceiving(true);
    ASSERT_TRUE(window->RunUntil([&] { return !heard.bytes.empty(); }));
    window->RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(heard.bytes, Hex("CC"));
}

// A scripted RFC 2217 server: takes the client's opening, agrees, confirms the line's settings.
void NegotiateAsServer(LoopbackServer& server, std::atomic<bool>& done, Bytes& settings) {
    if (!server.Accept())
        return;
    server.Receive(15);                              // WILL BINARY, SGA, COM-PORT; DO BINARY, SGA
    server.Send(Hex("FF FD 00 FF FB 00 FF FD 2C"));  // DO BINARY, WILL BINARY, DO COM-PORT
    settings = server.Receive(10 + 7 + 7 + 7 + 7);
    server.Send(
        Hex("FF FA 2C 65 00 01 C2 00 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0"
            "FF FA 2C 68 01 FF F0"));
    done = true;
}

TEST_F(NetworkPortTest, Rfc2217SetsTheLineAndDoublesEveryFFBothWays) {
    port.SetDevice(server.Url("rfc2217"));
    std::atomic<bool> negotiated{false};
    Bytes settings;
    std::thread serverSide([&] { NegotiateAsServer(server, negotiated, settings); });
    port.Open();
    serverSide.join();
    ASSERT_TRUE(negotiated);
    ASSERT_TRUE(port.Connected()) << static_cast<int>(port.LastOpenFailure().error);
    EXPECT_EQ(settings,
              Hex("FF FA 2C 01 00 01 C2 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0"
                  "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"));
    // The negotiation was told as it went, on the window thread inside Open.
    ASSERT_FALSE(heard.notes.empty());
    EXPECT_EQ(heard.notes.front(), "telnet > WILL BINARY");
    EXPECT_EQ(heard.notes.back(), "telnet < SET-STOPSIZE 1");
    heard.notes.clear();
    port.SetReceiving(true);

    // Each request: the purge of the server's queues, then the frame with its 0xFF doubled.
    ASSERT_TRUE(Write(Hex("FF 01 FD F7 FF FF")));
    EXPECT_EQ(server.Receive(7 + 9), Hex("FF FA 2C 0C 03 FF F0  FF FF 01 FD F7 FF FF FF FF"));
    // The reply comes doubled, with the purge's answer and an option between its bytes.
    server.Send(Hex("FF FA 2C 70 03 FF F0 FF FF 01 85 FF FB 01 00 FF FF FF FF"));
    ASSERT_TRUE(window->RunUntil([&] { return heard.bytes.size() == 6; }));
    EXPECT_EQ(heard.bytes, Hex("FF 01 85 00 FF FF"));
    // WILL ECHO is refused, and both are noted; the purge's answer is not.
    EXPECT_EQ(server.Receive(3), Hex("FF FE 01"));
    ASSERT_TRUE(window->RunUntil([&] { return heard.notes.size() == 2; }));
    EXPECT_EQ(heard.notes, (std::vector<std::string>{"telnet < WILL ECHO", "telnet > DONT ECHO"}));
}

// Every way the open fails leaves the port closed with its reason, and is bounded by the reply
// time-out.
TEST_F(NetworkPortTest, OpenFailuresSayWhy) {
    LoopbackServer silent;  // takes the connection, never answers
    LoopbackServer closed;
    const std::string refusedUrl = closed.Url("tcp");
    closed.StopListening();
    struct Case {
        std::string url;
        PortOpenError error;
    };
    const Case cases[] = {
        {refusedUrl, PortOpenError::Refused},
        {"rfc2217://brandwick-no-such-host.invalid:2217", PortOpenError::UnknownHost},
        {silent.Url("rfc2217"), PortOpenError::NoNegotiation},
        {"tcp://host:80/dev/ttyUSB0", PortOpenError::BadUrl},
        {"tcp://[::1:2000", PortOpenError::BadUrl},
    };
    port.SetTimeReceiveByte(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        port.SetDevice(c.url);
        const auto start = std::chrono::steady_clock::now();
        port.Open();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(port.Connected());
        EXPECT_FALSE(port.Receiving());
        EXPECT_EQ(port.LastOpenFailure().error, c.error);
        if (c.error == PortOpenError::UnknownHost) {
            EXPECT_NE(port.LastOpenFailure().detail, "") << "the resolver's words";
        }
        EXPECT_EQ(port.DevicePath(), "");
        EXPECT_LT(took, std::chrono::seconds(10)) << "a hang, not a time-out";
        const uint8_t byte = 1;
        EXPECT_FALSE(port.Write(&byte, 1));
    }
}

// A URL is never a path: even where a file of that relative name exists, it is not touched.
TEST_F(NetworkPortTest, AUrlNeverReachesAFile) {
    namespace fs = std::filesystem;
    TempConfigHome home;
    const fs::path before = fs::current_path();
    fs::current_path(home.Root());
    fs::create_directories("tcp:/host:80");
    const std::string text = "notes\n";
    { std::ofstream("tcp:/host:80/x", std::ios::binary) << text; }
    port.SetDevice("tcp://host:80/x");
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastOpenFailure().error, PortOpenError::BadUrl);
    std::ifstream in("tcp:/host:80/x", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    fs::current_path(before);
}

}  // namespace
}  // namespace brandwick
