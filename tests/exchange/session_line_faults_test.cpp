// The session on a line that loses, repeats, delays or echoes frames and carries other
// instruments' replies: only the reply to the request on the wire moves it on, a write never
// credits an acknowledgement to a chunk it does not belong to, and the wait for a reply ends at
// its time-out whatever else the line brings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/manual_scheduler.h"
#include "exchange/session_host.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

using P = SessionPhase;

const Bytes kAck = {0x01, 0x85, 0x31, 0x00};
const Bytes kPoll = {0x01, 0xFD};
const Bytes kBootPollReply = {0x01, 0x85, 0x00, 0x00, '1', '.', '2'};

class LineFaultTest : public SessionTest {
  protected:
    // An instrument found in its bootloader; a program of lastRow + 1 rows (16 bytes a chunk),
    // the write started and its first chunk on the wire.
    void StartWrite(uint32_t lastRow) {
        for (uint32_t i = 0; i < 4096; ++i)
            program->bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
        LoadProgram(lastRow);
        ReachWatchBootloader(0);
        s.StartProgramWrite();
        Reply(kBootPollReply);
        ASSERT_EQ(s.State().phase, P::Writing);
        ASSERT_TRUE(IsChunk(0));
    }
    bool IsChunk(uint32_t row) const {
        return request.size() > 6 && request[1] == 0x85 && request[2] == 0x31 &&
               request[4] == static_cast<uint8_t>(row) && request[5] == (row >> 8);
    }
    bool IsPoll() const { return request == kPoll; }
};

// Frames that are not the reply to the chunk on the wire are dropped: the wait goes on, the
// chunk's own silence is a miss, and the chunk goes again after the line was made sure of.
TEST_F(LineFaultTest, FramesThatAreNotTheChunksReplyNeverCountForIt) {
    struct Case {
        const char* name;
        Bytes frame;  // empty: the request itself (an adapter that hears its own sending)
    };
    const std::vector<Case> cases = {
        {"another instrument's acknowledgement", {0x02, 0x85, 0x31, 0x00}},
        {"another instrument's acknowledgement by serial number",
         {0x00, 0x05, 0x00, 0x00, 0x85, 0x31, 0x00}},
        {"our own poll reply, repeated", {0x01, 0x85, 0x00, 0x00, '1', '2'}},
        {"an application's poll reply", {0x01, 0xFD, '1', '.', '0'}},
        {"an empty frame with our address", {0x01}},
        {"the request heard back", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWrite(3);
        ClearLog();
        Reply(c.frame.empty() ? request : c.frame);
        EXPECT_EQ(sends, 0) << "the wait goes on";
        EXPECT_TRUE(s.AwaitingReply());
        EXPECT_EQ(s.State().write.row, 0u);
        EXPECT_TRUE(s.State().write.confirming) << "the line showed a stray frame";
        Silence();  // the chunk was lost
        EXPECT_TRUE(IsPoll());
        Reply(kBootPollReply);
        EXPECT_TRUE(IsChunk(0)) << "row 0 goes again";
        Reply(kAck);
        EXPECT_TRUE(IsPoll()) << "confirmed before the next chunk";
        Reply(kAck);  // a repeat of that acknowledgement, while the poll is out: dropped
        EXPECT_TRUE(IsPoll());
        Reply(kBootPollReply);
        EXPECT_TRUE(IsChunk(1));
        EXPECT_TRUE(Errors().empty());
        s.StartOrStopPollByAddress();
        ClearLog();
    }
}

// A late acknowledgement while the check poll is out is dropped and the poll's own reply
// awaited: exactly one poll, then the chunk again, and the next acknowledgement counted is the
// resent chunk's own (a later lost chunk is still noticed).
TEST_F(LineFaultTest, LateAcknowledgementLeavesTheWriteInStep) {
    StartWrite(7);
    holdPauses = true;
    Reply(kAck);
    EndPause();
    ASSERT_TRUE(IsChunk(1));
    Silence();  // row 1's acknowledgement is late
    EndPause();
    ASSERT_TRUE(IsPoll());
    const int polls = sends;
    Reply(kAck);  // the late one
    EXPECT_EQ(sends, polls);
    Reply(kBootPollReply);
    EndPause();
    ASSERT_TRUE(IsChunk(1));
    Reply(kAck);
    EndPause();
    // From here every chunk is confirmed.
    ASSERT_TRUE(IsPoll());
    Reply(kBootPollReply);
    EndPause();
    ASSERT_TRUE(IsChunk(2));
    Silence();  // row 2 lost: noticed
    EndPause();
    ASSERT_TRUE(IsPoll());
    Reply(kBootPollReply);
    EndPause();
    EXPECT_TRUE(IsChunk(2));
    EXPECT_EQ(s.State().write.row, 2u);
    EXPECT_EQ(s.State().write.chunksResent, 2u);
}

// The protocol's blind spot and its cure: the acknowledgement names no row, so a repeat of an
// earlier one that comes while a lost chunk is on the wire is that chunk's acknowledgement as
// far as the plain rhythm can tell. Confirming every chunk with a poll closes it for an
// instrument that answers in order.
TEST_F(LineFaultTest, ConfirmingRhythmNeverCreditsARepeatedAcknowledgementToALostChunk) {
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirming" : "plain");
        s.SetConfirmChunks(confirm);
        StartWrite(3);
        Reply(kAck);  // row 0
        if (confirm) {
            ASSERT_TRUE(IsPoll());
            Reply(kAck);  // row 0's acknowledgement repeated: the poll's reply is awaited
            Reply(kBootPollReply);
        }
        ASSERT_TRUE(IsChunk(1));
        // Row 1 is lost on the line; a repeat of row 0's acknowledgement arrives instead.
        if (!confirm) {
            Reply(kAck);
            EXPECT_EQ(s.State().write.row, 2u) << "the plain rhythm cannot tell";
        } else {
            Silence();
            ASSERT_TRUE(IsPoll());
            Reply(kBootPollReply);
            EXPECT_TRUE(IsChunk(1));
            EXPECT_EQ(s.State().write.row, 1u);
        }
        s.StartOrStopPollByAddress();
        ClearLog();
    }
}

// Only a refusal of the chunk on the wire (its write reply with a non-zero status) is a
// refusal; an instrument that went back to its application or stays silent ends the write as a
// lost link.
TEST_F(LineFaultTest, TheWriteEndsWithWhatReallyHappened) {
    struct Case {
        const char* name;
        std::vector<Bytes> answers;  // one per request from the first chunk on; empty: silence
        ErrorKind end;
    };
    const Bytes refusal = {0x01, 0x85, 0x31, 0x07};
    const Bytes application = {0x01, 0xFD, '1', '.', '0'};
    const std::vector<Case> cases = {
        {"refused three times", {refusal, refusal, refusal}, ErrorKind::DataRefused},
        {"silent for longer than two time-outs", {{}, {}, {}}, ErrorKind::LinkLost},
        {"reset into its application", {{}, application, application}, ErrorKind::LinkLost},
        {"silent, then refused",
         {{}, kBootPollReply, {}, kBootPollReply, refusal},
         ErrorKind::DataRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWrite(3);
        for (const Bytes& a : c.answers) {
            ASSERT_TRUE(s.State().write.active);
            if (a.empty())
                Silence();
            else
                Reply(a);
        }
        EXPECT_FALSE(s.State().write.active);
        EXPECT_EQ(Errors(), (std::vector<ErrorKind>{c.end}));
        EXPECT_EQ(s.State().write.misses, 3u);
        ClearLog();
    }
}

TEST_F(LineFaultTest, RetriesSetHowManyMissesAWriteTolerates) {
    for (const uint32_t retries : {0u, 1u, 5u}) {
        SCOPED_TRACE(retries);
        s.SetWriteRetries(retries);
        StartWrite(3);
        for (uint32_t i = 0; i < retries; ++i) {
            Silence();
            ASSERT_TRUE(s.State().write.active) << "miss " << i + 1;
            Reply(kBootPollReply);
            ASSERT_TRUE(IsChunk(0));
        }
        Silence();
        EXPECT_FALSE(s.State().write.active);
        EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::LinkLost}));
        ClearLog();
    }
}

// Entering the bootloader: only the bootloader's own acknowledgement says it runs; an
// application's refusal is asked again, and its poll reply must come twice in a row before the
// bootloader counts as missing (once may be its earlier reply repeated on the line).
TEST_F(LineFaultTest, OnlyTheBootloaderSaysItRuns) {
    const Bytes application = {0x01, 0xFD, '1', '.', '0'};
    struct Case {
        const char* name;
        std::vector<Bytes> answers;  // to 70, one after another
        P phase;
        VersionShown bootloader;
    };
    const std::vector<Case> cases = {
        {"refused", {{0x01, 0x70, 0x01}}, P::EnteringBootloader, VersionShown::Blank},
        {"refused again and again",
         {{0x01, 0x70, 0x01}, {0x01, 0x70, 0x01}, {0x01, 0x70, 0x01}},
         P::EnteringBootloader,
         VersionShown::Blank},
        {"poll reply repeated once, then the bootloader",
         {application, {0x01, 0x85, 0x70, 0x00}},
         P::ReadingBootloader,
         VersionShown::Blank},
        {"no bootloader", {application, application}, P::EnteringBootloader, VersionShown::Missing},
        {"refusal between two poll replies",
         {application, {0x01, 0x70, 0x01}, application},
         P::EnteringBootloader,
         VersionShown::Blank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartPoll();
        Reply(application);  // identify: the application
        for (const Bytes& a : c.answers) {
            ASSERT_EQ(request, (Bytes{0x01, 0x70}));
            Reply(a);
        }
        EXPECT_EQ(s.State().phase, c.phase);
        EXPECT_EQ(s.State().bootloader.shown, c.bootloader);
        s.StartOrStopPollByAddress();
        ClearLog();
    }
}

// Polling instrument 3 on a bus: instrument 1's late reply is not 3's.
TEST_F(LineFaultTest, AnotherInstrumentsReplyIsNotTheAddressedOnes) {
    s.ApplyNetworkAddressText("3");
    StartPoll();
    ASSERT_EQ(request, (Bytes{0x03, 0xFD}));
    Reply({0x03, 0xFD, '1', '.', '0'});
    ASSERT_EQ(request, (Bytes{0x03, 0x70}));
    Reply({0x01, 0x85, 0x70, 0x00});
    EXPECT_EQ(s.State().phase, P::EnteringBootloader);
    EXPECT_TRUE(s.AwaitingReply());
    Reply({0x03, 0x85, 0x70, 0x00});
    EXPECT_EQ(s.State().phase, P::ReadingBootloader);
}

// A frame that answers nothing (the reply to a request given up, a repeat) switches the write
// to confirming for the rest of it, and a write started on a line that showed one confirms
// from its first chunk.
TEST_F(LineFaultTest, StrayFramesSwitchToTheConfirmingRhythm) {
    StartWrite(7);
    holdPauses = true;
    Reply(kAck);
    EXPECT_FALSE(s.State().write.confirming);
    Reply(kAck);  // in the pause: a repeat
    EXPECT_TRUE(s.State().write.confirming);
    EndPause();
    EXPECT_TRUE(IsChunk(1)) << "the chunk acknowledged before the switch is not asked again";
    Reply(kAck);
    EndPause();
    EXPECT_TRUE(IsPoll());
    holdPauses = false;
    s.CancelWrite();
    Flush();
    Reply(kBootPollReply);  // the withdrawn poll's reply
    Reply(kBootPollReply);  // the steady poll: the write is offered again
    ASSERT_TRUE(s.State().writeProgramOffered);
    s.StartProgramWrite();
    Flush();
    EXPECT_TRUE(s.State().write.confirming);
}

// The host ends the wait for a reply at its time-out after the request went out, however busy
// the line is with frames that answer nothing: a noisy line never hangs the exchange.
TEST(SessionHostTimeOut, ReplyTimeOutCountsFromTheRequestWhateverElseArrives) {
    struct Line : MessageLine {
        void Send(std::span<const uint8_t> m) override { sent.emplace_back(m.begin(), m.end()); }
        void LetReceiverRun() override {}
        int ReplyTimeoutMs() const override { return 500; }
        std::vector<Bytes> sent;
    };
    struct Client : SessionClient {
        void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override {
            last = state;
            for (const Effect& e : effects)
                if (std::holds_alternative<effect::ReopenPort>(e))
                    reopen = true;
        }
        SessionState last;
        bool reopen = false;
    };
    FirmwareImage program, data;
    InstrumentSession session(program, data);
    session.SetSilenceLimit(2);
    ManualScheduler clock;
    Line line;
    Client client;
    SessionHost host(session, clock, line, client);
    host.Run([](InstrumentSession& x) { x.StartOrStopPollByAddress(); });
    ASSERT_TRUE(client.reopen);
    host.Run([](InstrumentSession& x) { x.OnPortOpened(); });
    int timeOuts = 0;
    host.onReplyTimeout = [&timeOuts] { ++timeOuts; };
    // Another instrument's frame every 200 ms, never the reply.
    for (int i = 0; i < 40 && client.last.poll != PollMode::Off; ++i) {
        clock.Advance(200);
        host.OnMessage(Bytes{0x02, 0xFD, '9'});
    }
    EXPECT_EQ(client.last.poll, PollMode::Off);
    EXPECT_TRUE(client.last.instrumentSilent);
    EXPECT_EQ(timeOuts, 2);
    EXPECT_EQ(line.sent.size(), 2u);
}

}  // namespace
}  // namespace brandwick::testing
