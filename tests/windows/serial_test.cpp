// The Win32 serial port under wine against the simulated instrument on a pseudo-terminal mapped
// as a wine COM port (tools/wine-serial-test.sh sets it up and names the COM number in
// BRANDWICK_SIM_COM). The same code runs on a real Windows driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/frame_link.h"
#include "link/protocol.h"
#include "runtime/event_loop.h"
#include "serial/serial_port.h"
#include "text/texts.h"

namespace brandwick {
namespace {

int SimCom() {
    const char* com = std::getenv("BRANDWICK_SIM_COM");
    return com != nullptr ? std::atoi(com) : 0;
}

// What came back for one request: the reply's message, silence, or the line lost.
struct Recorder : LinkListener {
    explicit Recorder(EventLoop& l) : loop(l) {}
    void OnMessage(std::span<const uint8_t> message) override {
        messages.emplace_back(message.begin(), message.end());
        loop.Quit();
    }
    void OnSilence() override {
        ++silences;
        silenceAt = std::chrono::steady_clock::now();
        loop.Quit();
    }
    void OnLineLost() override {
        ++lost;
        loop.Quit();
    }
    EventLoop& loop;
    std::vector<std::vector<uint8_t>> messages;
    int silences = 0;
    int lost = 0;
    std::chrono::steady_clock::time_point silenceAt;
};

class WindowsSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        com = SimCom();
        if (com == 0)
            GTEST_SKIP() << "no simulated instrument (BRANDWICK_SIM_COM)";
    }
    int com = 0;
};

// One request and what followed it, the loop bounded so that a fault cannot hang the test.
void Exchange(EventLoop& loop, FrameLink& link, const std::vector<uint8_t>& message) {
    link.SendMessage(message);
    const auto guard = loop.After(5000, [&loop] { loop.Quit(); });
    loop.Run();
    loop.Cancel(guard);
}

TEST_F(WindowsSerial, PollsTheInstrumentAndCountsTheSilenceFromTheRequest) {
    EventLoop loop;
    SerialPort port(loop.Handover());
    port.SetDevice("COM" + std::to_string(com));
    port.SetLine(InstrumentLine(BaudRate::Bps115200));
    port.Open();
    ASSERT_TRUE(port.Connected()) << texts::PortOpenFailureText(port.LastOpenFailure(), "COM?", com,
                                                                "");
    EXPECT_EQ(port.DevicePath(), "COM" + std::to_string(com));
    Recorder recorder(loop);
    FrameLink link;
    link.SetComPort(&port);
    link.SetListener(&recorder);
    port.SetReceiving(true);

    // Replies from the instrument, and silence where no instrument answers; many rounds, so
    // that a lost or spoilt byte anywhere would show.
    std::vector<double> silenceMs;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        recorder.messages.clear();
        Exchange(loop, link, {1, protocol::kPoll});
        ASSERT_EQ(recorder.messages.size(), 1u);
        ASSERT_GE(recorder.messages[0].size(), 2u);
        EXPECT_EQ(recorder.messages[0][0], 1);
        EXPECT_EQ(recorder.messages[0][1], protocol::kPoll);

        const int silencesBefore = recorder.silences;
        const auto sent = std::chrono::steady_clock::now();
        Exchange(loop, link, {77, protocol::kPoll});
        ASSERT_EQ(recorder.silences, silencesBefore + 1);
        silenceMs.push_back(
            std::chrono::duration<double, std::milli>(recorder.silenceAt - sent).count());
    }
    EXPECT_EQ(recorder.lost, 0);
    double low = silenceMs[0], high = silenceMs[0];
    for (double ms : silenceMs) {
        low = std::min(low, ms);
        high = std::max(high, ms);
    }
    std::printf("silence after an unanswered request: %.1f..%.1f ms (receive time-out %u ms)\n",
                low, high, port.TimeReceiveByte());
}

// Share mode 0 keeps a second opener out on Windows (access denied: "занят другой программой");
// wine does not enforce sharing on serial devices, so that half is left to a real Windows.
TEST_F(WindowsSerial, AnUnmappedComNumberIsNoDevice) {
    EventLoop loop;
    SerialPort unmapped(loop.Handover());
    const int number = com == 254 ? 253 : 254;
    unmapped.SetDevice("COM" + std::to_string(number));
    unmapped.Open();
    EXPECT_FALSE(unmapped.Connected());
    EXPECT_EQ(unmapped.LastOpenFailure().error, PortOpenError::NoDevice);
    EXPECT_EQ(texts::PortOpenFailureText(unmapped.LastOpenFailure(), "", number, ""),
              "COM" + std::to_string(number) + " не связан ни с одним устройством");
    // The system's own code stays beside the reason, not an errno made of it.
    constexpr uint32_t kFileNotFound = 2, kPathNotFound = 3;  // ERROR_FILE/PATH_NOT_FOUND
    const uint32_t code = unmapped.LastOpenFailure().systemError;
    EXPECT_TRUE(code == kFileNotFound || code == kPathNotFound) << code;
}

}  // namespace
}  // namespace brandwick
