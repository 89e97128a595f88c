// Only the reply to the request on the wire counts: frames in the pause after a reply, late
// acknowledgements, and the end of a write seen when its pause ends. No line, no clock, no window.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session_fixture.h"

namespace brandwick::testing {
namespace {

// Frames that come while no request is on the wire (in the pause after a reply) are dropped:
// the write sends every row once, in order, whatever arrives in its pauses.
TEST_F(SessionWriteTest, FramesInThePauseMoveNothing) {
    const std::vector<std::pair<const char*, Bytes>> strays = {
        {"repeated acknowledgement", answer::ChunkWritten()},
        {"bootloader poll reply", answer::BootloaderPoll("1")},
        {"application reply", answer::Application("1.0")},
        {"refusal", answer::ChunkWritten(0x01)},
        {"empty frame", {}},
    };
    for (const auto& [name, stray] : strays) {
        SCOPED_TRACE(name);
        StartWrite(3, 0);  // four one-row chunks
        holdPauses = true;
        std::vector<uint32_t> rowsSent;
        while (s.State().write.active) {
            if (request == ask::Poll()) {
                // Confirming since the first stray: the poll's reply lets the next chunk go.
                Reply(answer::BootloaderPoll());
                EndPause();
                continue;
            }
            ASSERT_EQ(request.size(), 6u + 16u);
            rowsSent.push_back(request[4] | request[5] << 8);
            Reply(answer::ChunkWritten());
            const int before = sends;
            s.OnReply(stray);  // in the pause
            s.OnSilence();     // and a silence nobody asked for
            Flush();
            EXPECT_EQ(sends, before);
            EndPause();
        }
        EXPECT_EQ(rowsSent, (std::vector<uint32_t>{0, 1, 2, 3}));
        EXPECT_EQ(s.State().write.row, 4u);
        EXPECT_EQ(s.State().write.chunksSent, 4u);
        EXPECT_EQ(s.State().write.chunksResent, 0u);
        EXPECT_TRUE(s.State().write.confirming);
        EXPECT_TRUE(Errors().empty());
        EXPECT_EQ(ignored, 4);
        holdPauses = false;
        s.StartOrStopPollByAddress();
        ClearLog();
        ignored = 0;
    }
}

// After a write request went unanswered its acknowledgement may still come, when the next
// chunk is already out. The write makes sure of the line with a poll before the resend, so a
// late acknowledgement is never taken for a later chunk's: each row's chunk goes out until
// an acknowledgement that came after it.
TEST_F(SessionWriteTest, LateAcknowledgementAfterASilenceNeverSkipsARow) {
    const Bytes ack = answer::ChunkWritten();
    const Bytes pollReply = answer::BootloaderPoll("1");
    const Bytes poll = ask::Poll();
    struct Case {
        const char* name;
        bool lateInPause;     // the late acknowledgement comes in the pause after the silence
        bool lateForThePoll;  // ... or as the first frame after the poll went out
        bool pollSilentOnce;  // the poll itself goes unanswered once
    };
    const std::vector<Case> cases = {
        {"late in the pause", true, false, false},
        {"late after the poll", false, true, false},
        {"never comes", false, false, false},
        {"poll unanswered once", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartWrite(3, 0);
        holdPauses = true;
        Reply(ack);  // row 0
        EndPause();
        ASSERT_EQ(request[4], 1);
        Silence();  // row 1's acknowledgement is late
        if (c.lateInPause) {
            s.OnReply(ack);
            Flush();
        }
        EndPause();
        EXPECT_EQ(request, poll);
        if (c.pollSilentOnce) {
            Silence();
            EndPause();
            EXPECT_EQ(request, poll);
        }
        if (c.lateForThePoll) {
            const int before = sends;
            Reply(ack);  // taken for nothing: the poll's own reply is still awaited
            EXPECT_EQ(s.State().write.row, 1u);
            EXPECT_EQ(sends, before) << "no second poll";
            EXPECT_TRUE(s.AwaitingReply());
        }
        Reply(pollReply);
        EndPause();
        ASSERT_EQ(request.size(), 6u + 16u);
        EXPECT_EQ(request[4], 1) << "row 1 is sent again";
        EXPECT_EQ(s.State().write.row, 1u);
        // A late acknowledgement that showed itself switched the write to confirming chunks.
        const bool confirming = c.lateInPause || c.lateForThePoll;
        EXPECT_EQ(s.State().write.confirming, confirming);
        for (uint8_t row = 2; row <= 3; ++row) {
            Reply(ack);
            EndPause();
            if (confirming) {
                EXPECT_EQ(request, poll);
                Reply(pollReply);
                EndPause();
            }
            EXPECT_EQ(request[4], row);
        }
        Reply(ack);
        EXPECT_FALSE(s.State().write.active);
        EXPECT_EQ(s.State().write.row, 4u);
        EXPECT_EQ(s.State().write.chunksSent, 5u);
        EXPECT_EQ(s.State().write.chunksResent, 1u);
        EXPECT_TRUE(Errors().empty());
        holdPauses = false;
        s.StartOrStopPollByAddress();
        ClearLog();
    }
}

// An instrument that answers the poll after a silence only with acknowledgements never lets
// the chunk go again: they are dropped while the poll's reply is awaited, the poll's silences
// are misses, and the third miss ends the write as a lost link (nothing was refused).
TEST_F(SessionWriteTest, InstrumentThatOnlySendsLateAcknowledgementsLosesTheLink) {
    StartWrite(3, 0);
    Silence();
    for (int poll = 0; poll < 2; ++poll) {
        const int before = sends;
        for (int i = 0; i < 20; ++i)
            Reply(answer::ChunkWritten());
        ASSERT_TRUE(s.State().write.active);
        EXPECT_EQ(sends, before);
        EXPECT_EQ(request, ask::Poll());
        EXPECT_EQ(s.State().write.row, 0u);
        Silence();
    }
    EXPECT_FALSE(s.State().write.active);
    EXPECT_EQ(s.State().write.row, 0u);
    EXPECT_EQ(s.State().write.misses, 3u);
    EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::LinkLost}));
}

// What happens in the pause is seen when it ends: the request is laid from the state then.
TEST_F(SessionWriteTest, NothingOfTheWriteGoesOutAfterAnEndInThePause) {
    struct Case {
        const char* name;
        void (*verb)(InstrumentSession&);
        Bytes next;  // empty: nothing is sent
    };
    const std::vector<Case> cases = {
        {"cancel", [](InstrumentSession& x) { x.CancelWrite(); }, ask::Poll()},
        {"poll stopped", [](InstrumentSession& x) { x.StartOrStopPollByAddress(); }, {}},
        {"page reset", [](InstrumentSession& x) { x.ResetWorkPage(); }, {}},
        {"port closed", [](InstrumentSession& x) { x.OnPortClosed(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartWrite(20, 0);
        holdPauses = true;
        Reply(answer::ChunkWritten());  // row 0 accepted: the pause before row 1
        const int before = sends;
        c.verb(s);
        Flush();
        EndPause();
        if (c.next.empty()) {
            EXPECT_EQ(sends, before);
        } else {
            EXPECT_EQ(sends, before + 1);
            EXPECT_EQ(request, c.next);
        }
        EXPECT_FALSE(s.State().write.active);
        EXPECT_EQ(s.State().write.chunksSent, 1u);
        holdPauses = false;
        if (!s.State().portOpen)
            s.OnPortOpened();
        if (s.State().poll != PollMode::Off)
            s.StartOrStopPollByAddress();
        ClearLog();
    }
}

}  // namespace
}  // namespace brandwick::testing
