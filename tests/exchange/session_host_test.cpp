// The session host on a manual clock against a recording line: the request pause, requests
// dropped when the poll or the port went away during it, the tick, and the line's messages and
// silences.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "exchange/manual_scheduler.h"
#include "exchange/session_host.h"
#include "link/frame_codec.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

struct Sent {
    int64_t atMs;
    Bytes message;
};

class RecordingLine : public MessageLine {
  public:
    explicit RecordingLine(const Scheduler& clock) : clock_(clock) {}
    void Send(std::span<const uint8_t> message) override {
        sent.push_back({clock_.NowMs(), Bytes(message.begin(), message.end())});
    }
    void LetReceiverRun() override { ++receiverRuns; }

    std::vector<Sent> sent;
    int receiverRuns = 0;

  private:
    const Scheduler& clock_;
};

// Answers ReopenPort at once, as a port that opens; records the rest.
class RecordingClient : public SessionClient {
  public:
    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override {
        ++updates;
        last = state;
        for (const Effect& e : effects) {
            names.push_back(EffectName(e));
            if (std::holds_alternative<effect::ReopenPort>(e) && host != nullptr)
                host->Run([](InstrumentSession& s) { s.OnPortOpened(); });
        }
    }

    SessionHost* host = nullptr;
    int updates = 0;
    SessionState last;
    std::vector<std::string> names;
};

class SessionHostTest : public SessionTest {
  protected:
    SessionHostTest() : line(clock), host(s, clock, line, client) { client.host = &host; }

    void StartPoll() {
        host.Run([](InstrumentSession& x) { x.StartOrStopPollByAddress(); });
    }
    void Reply(const Bytes& m) { host.OnMessage(m); }

    ManualScheduler clock;
    RecordingLine line;
    RecordingClient client;
    SessionHost host;
};

TEST_F(SessionHostTest, EveryRequestWaitsThirtyMillisecondsOnTheClock) {
    StartPoll();
    EXPECT_EQ(client.names, (std::vector<std::string>{"Beep", "ReopenPort"}));
    EXPECT_EQ(client.last.poll, PollMode::ByAddress);
    EXPECT_TRUE(line.sent.empty());
    clock.Advance(29);
    EXPECT_TRUE(line.sent.empty());
    clock.Advance(1);
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(line.sent[0].atMs, 30);
    EXPECT_EQ(line.sent[0].message, (Bytes{0x01, 0xFD}));
    EXPECT_EQ(line.receiverRuns, 1);
    std::array<uint8_t, 256> frame;
    const size_t n = EncodeFrame(line.sent[0].message, frame);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + n), (Bytes{0xFF, 0x01, 0xFD, 0xF7, 0xFF, 0xFF}));

    clock.Advance(70);  // the reply comes at 100 ms
    Reply({0x01, 0x85, 0x00, 0x00, '1'});
    clock.Advance(29);
    EXPECT_EQ(line.sent.size(), 1u);
    clock.Advance(1);
    ASSERT_EQ(line.sent.size(), 2u);
    EXPECT_EQ(line.sent[1].atMs, 130);
    EXPECT_EQ(line.sent[1].message, (Bytes{0x01, 0x85, 0x34}));
    EXPECT_EQ(client.last.bootloader.text, " 1");
}

TEST_F(SessionHostTest, RequestIsDroppedWhenThePollOrThePortWentAwayDuringThePause) {
    struct Case {
        const char* name;
        void (*verb)(InstrumentSession&);
    };
    const std::vector<Case> cases = {
        {"poll stopped", [](InstrumentSession& x) { x.StartOrStopPollByAddress(); }},
        {"port closed", [](InstrumentSession& x) { x.OnPortClosed(); }},
        {"port failed", [](InstrumentSession& x) { x.OnPortFailed(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line.sent.clear();
        StartPoll();
        clock.Advance(10);
        EXPECT_TRUE(host.RequestWaiting());
        host.Run(c.verb);
        EXPECT_FALSE(host.RequestWaiting());
        clock.Advance(100);
        EXPECT_TRUE(line.sent.empty());
        if (!s.State().portOpen)
            host.Run([](InstrumentSession& x) { x.OnPortOpened(); });
    }
}

TEST_F(SessionHostTest, MessageIsTakenAsItsBytesAndSilenceIsFed) {
    StartPoll();
    clock.Advance(30);
    // The link hands over the message without its check sum: the bytes after it in the same
    // buffer are no part of the version.
    const Bytes frame = {0x01, 0xFD, '4', '.', '2', 0x77, 0x00};
    host.OnMessage(std::span<const uint8_t>(frame.data(), 5));
    EXPECT_EQ(client.last.application.text, " 4.2");
    clock.Advance(30);
    EXPECT_EQ(line.sent.back().message, (Bytes{0x01, 0x70}));
    host.OnSilence();
    EXPECT_EQ(client.last.bootloader.shown, VersionShown::NoLink);
    clock.Advance(30);
    EXPECT_EQ(line.sent.back().message, (Bytes{0x01, 0x70}));
    EXPECT_EQ(line.sent.back().atMs, 90);
    EXPECT_EQ(line.sent.size(), 3u);
}

// The request into the bootloader waits its own shorter time: run out, it counts as the
// request's silence and the request goes out again. The line's silence or a reply that comes
// first answers the request instead, and the wait never answers a later one.
TEST_F(SessionHostTest, ShorterWaitEndsWithTheRequestsSilenceOrReply) {
    s.SetEntryWaitMs(200);
    StartPoll();
    clock.Advance(30);
    Reply({0x01, 0xFD, '1'});
    clock.Advance(30);
    ASSERT_EQ(line.sent.size(), 2u);
    EXPECT_EQ(line.sent[1].message, (Bytes{0x01, 0x70}));  // waits until 260
    clock.Advance(40);
    host.OnSilence();  // at 100: the line's own time-out came first
    clock.Advance(30);
    ASSERT_EQ(line.sent.size(), 3u);
    EXPECT_EQ(line.sent[2].atMs, 130);  // waits until 330
    clock.Advance(170);                 // past 260: the first request's wait answers nothing
    EXPECT_EQ(line.sent.size(), 3u);
    clock.Advance(30);  // 330: its own wait runs out, and the request goes out again
    EXPECT_EQ(line.sent.size(), 3u);
    clock.Advance(30);
    ASSERT_EQ(line.sent.size(), 4u);
    EXPECT_EQ(line.sent[3].atMs, 360);
    EXPECT_EQ(line.sent[3].message, (Bytes{0x01, 0x70}));
    Reply({0x01, 0x85, 0x70, 0x00});  // at 360: the bootloader answers, its wait ends
    clock.Advance(30);
    ASSERT_EQ(line.sent.size(), 5u);
    EXPECT_EQ(line.sent[4].message, (Bytes{0x01, 0xFD}));
    clock.Advance(1000);  // the poll has no wait of its own, and the one before it is gone
    EXPECT_EQ(line.sent.size(), 5u);
}

TEST_F(SessionHostTest, TickOnTheClockRunsTheWatchdog) {
    LoadProgram(20);
    StartPoll();
    for (const Bytes& r : std::vector<Bytes>{{0x01, 0x85, 0x00, 0x00},
                                             {0x01, 0x85, 0x34, 0x00},
                                             {0x01, 0x85, 0x35, 0x00, 0x00},
                                             {0x01, 0x86, 0x54, 0x00},
                                             {0x01, 0x85, 0x00, 0x00}}) {
        clock.Advance(30);
        Reply(r);
    }
    ASSERT_TRUE(client.last.writeProgramOffered);
    host.Run([](InstrumentSession& x) { x.StartProgramWrite(); });
    clock.Advance(30);
    Reply({0x01, 0x85, 0x00, 0x00});
    clock.Advance(30);
    ASSERT_EQ(line.sent.back().message.size(), 6u + 16u);
    host.Run([](InstrumentSession& x) { x.OnDeviceChangeDuringWrite(); });
    const int64_t armed = clock.NowMs();
    client.names.clear();
    // The 26th tick after arming gives the write up.
    clock.Advance(25 * SessionHost::kTickMs);
    EXPECT_TRUE(client.last.write.active);
    clock.Advance(SessionHost::kTickMs);
    EXPECT_FALSE(client.last.write.active);
    EXPECT_LE(clock.NowMs() - armed, 26 * SessionHost::kTickMs);
    // The box comes while the progress window is still up.
    EXPECT_EQ(client.names,
              (std::vector<std::string>{"Beep", "ClosePort", "Beep", "ShowError", "CloseProgress",
                                        "Beep", "Beep", "Beep", "RefreshPorts"}));
    const size_t sent = line.sent.size();
    clock.Advance(1000);
    EXPECT_EQ(line.sent.size(), sent);
}

TEST_F(SessionHostTest, ClientHearsOnlyOfChanges) {
    const int before = client.updates;
    clock.Advance(1000);  // ten ticks that change nothing
    EXPECT_EQ(client.updates, before);
    host.Run([](InstrumentSession& x) { x.ApplyNetworkAddressText("7"); });
    EXPECT_EQ(client.updates, before + 1);
    EXPECT_EQ(client.last.networkAddress, 7);
}

TEST(ManualScheduler, RunsDueTasksInTimeOrderAndRepeats) {
    ManualScheduler clock;
    std::vector<std::string> ran;
    clock.After(20, [&] { ran.push_back("b@" + std::to_string(clock.NowMs())); });
    clock.After(10, [&] {
        ran.push_back("a@" + std::to_string(clock.NowMs()));
        clock.After(5, [&] { ran.push_back("c@" + std::to_string(clock.NowMs())); });
    });
    const auto every = clock.Every(8, [&] { ran.push_back("e@" + std::to_string(clock.NowMs())); });
    const auto never = clock.After(12, [&] { ran.push_back("never"); });
    clock.Cancel(never);
    clock.Advance(20);
    clock.Cancel(every);
    clock.Advance(100);
    EXPECT_EQ(ran, (std::vector<std::string>{"e@8", "a@10", "c@15", "e@16", "b@20"}));
    EXPECT_EQ(clock.NowMs(), 120);
    EXPECT_EQ(clock.PendingCount(), 0u);
}

}  // namespace
}  // namespace brandwick::testing
