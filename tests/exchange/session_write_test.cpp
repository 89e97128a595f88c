// The program write: its chunks, its failures and how it ends, cancel and the watchdog. No line,
// no clock, no window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/protocol.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

// ---- chunks ---------------------------------------------------------------------------------

TEST_F(SessionWriteTest, ChunkSizesAndCountsForThePageSizes) {
    struct Case {
        uint8_t pageSize;
        uint32_t lastRow;
        uint8_t chunk;
        uint32_t chunks;
    };
    const std::vector<Case> cases = {
        {0, 7, 16, 8},  {64, 7, 64, 2}, {128, 7, 64, 2}, {64, 8, 64, 3},
        {48, 9, 48, 4}, {0, 0, 16, 1},  {17, 2, 16, 3},  {255, 3, 64, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("page size " + std::to_string(c.pageSize) + ", last row " +
                     std::to_string(c.lastRow));
        StartWrite(c.lastRow, c.pageSize);
        uint32_t chunks = 0;
        uint32_t row = 0;
        while (s.State().write.active && chunks < 100) {
            EXPECT_EQ(request, ChunkFor(c.chunk, row)) << "chunk " << chunks;
            ChunkOk();
            ++chunks;
            row += c.chunk / 16;
        }
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(s.State().write.chunksSent, c.chunks);
        s.StartOrStopPollByAddress();
    }
}

TEST_F(SessionWriteTest, EightRowsInSixtyFourByteChunksShow57ThenComplete) {
    StartWrite(7, 64);
    EXPECT_EQ(request, ChunkFor(64, 0));
    ChunkOk();
    EXPECT_EQ(request, ChunkFor(64, 4));
    EXPECT_EQ(s.State().write.percent, 57);
    EXPECT_TRUE(s.State().write.active);
    ClearLog();
    ChunkOk();
    // Closed, its three close beeps, the completion beep; the poll goes on.
    EXPECT_EQ(log.size(), 6u);
    EXPECT_EQ(Count<effect::CloseProgress>(), 1);
    EXPECT_EQ(Beeps(), 4);
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(s.State().write.active);
    EXPECT_EQ(s.State().write.percent, 0);
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(request, ask::Poll());
    EXPECT_FALSE(s.State().writeProgramOffered);  // until the bootloader answers again
    Reply(answer::BootloaderPoll());
    EXPECT_TRUE(s.State().writeProgramOffered);
    // Nothing of the write is left over: the poll goes on, and a new write starts from row 0.
    const uint32_t chunks = s.State().write.chunksSent;
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().write.chunksSent, chunks);
    s.StartProgramWrite();
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(request, ChunkFor(64, 0));
}

TEST_F(SessionWriteTest, ChunkReachingPastTheImageBufferSendsErasedRows) {
    program->bytes[ImageCapacity - 1] = 0x5A;
    StartWrite(ImageRowCount - 1, 48);
    for (uint32_t i = 0; i < ImageRowCount / 3; ++i)
        ChunkOk();
    ASSERT_TRUE(s.State().write.active);
    const Bytes last = ChunkFor(48, ImageRowCount - 1);
    EXPECT_EQ(request, last);
    EXPECT_EQ(request[6 + 15], 0x5A);
    EXPECT_EQ(request[6 + 16], 0xFF);
    ChunkOk();
    EXPECT_FALSE(s.State().write.active);
}

TEST_F(SessionTest, InstrumentFoundInItsBootloaderIsOfferedItsNewApplication) {
    LoadProgram(0);
    ReachWatchBootloader(0);
    ASSERT_TRUE(s.State().writeProgramOffered);
    s.StartProgramWrite();
    Reply(answer::BootloaderPoll());
    ASSERT_EQ(s.State().phase, P::Writing);
    Reply(answer::ChunkWritten());  // a single row: complete at once
    EXPECT_FALSE(s.State().write.active);
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::ToApplication);
    EXPECT_EQ(s.State().application.shown, VersionShown::Unknown);
    // The poll takes the instrument as in its bootloader: the switch starts the application.
    ClearLog();
    s.SwitchSection();
    EXPECT_EQ(EffectNames(), (Names{"Beep"}));
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(request, ask::StartApplication());
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(SessionWriteTest, MissedReplyResendsTheSameChunk) {
    StartWrite(20, 0);
    ChunkOk();
    const Bytes chunk = request;
    Silence();
    EXPECT_EQ(request, ask::Poll());  // first the line is made sure of
    AnswerLinePoll();
    EXPECT_EQ(request, chunk);
    EXPECT_EQ(s.State().write.row, 1u);
    EXPECT_EQ(s.State().write.chunksSent, 3u);
    EXPECT_EQ(s.State().write.chunksResent, 1u);
    // The miss counted once: two more end the write.
    Silence();
    AnswerLinePoll();
    EXPECT_TRUE(s.State().write.active);
    EXPECT_EQ(request, chunk);
    Silence();
    EXPECT_FALSE(s.State().write.active);
    EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::LinkLost}));
}

// How the third failure of a write (misses and refusals, accepted chunks between them or not)
// ends it, and which error the operator sees.
TEST_F(SessionWriteTest, ThirdFailureEndsTheWriteAndStopsThePoll) {
    const Bytes miss;  // empty: silence
    const Bytes refusal = answer::ChunkWritten(0x01);
    struct Case {
        const char* name;
        std::vector<Bytes> failures;
        ErrorKind error;
    };
    const std::vector<Case> cases = {
        {"three misses", {miss, miss, miss}, ErrorKind::LinkLost},
        {"three refusals", {refusal, refusal, refusal}, ErrorKind::DataRefused},
        {"last a refusal", {miss, miss, refusal}, ErrorKind::DataRefused},
        {"last a miss", {refusal, refusal, miss}, ErrorKind::LinkLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartWrite(20, 0);
        for (size_t i = 0; i < c.failures.size(); ++i) {
            if (!c.failures[i].empty())
                AnswerLinePoll();  // a refusal answers a chunk, not the poll after a miss
            if (i == c.failures.size() - 1) {
                EXPECT_EQ(s.State().phase, P::Writing);
                EXPECT_EQ(s.State().poll, PollMode::ByAddress);
                EXPECT_TRUE(Errors().empty());
                ClearLog();
            }
            c.failures[i].empty() ? Silence() : Reply(c.failures[i]);
            if (i == 0)
                ChunkOk();  // failures are counted over the whole write
        }
        EXPECT_EQ(s.State().poll, PollMode::Off);
        EXPECT_EQ(sends, 0);                      // nothing sent after the stop
        EXPECT_EQ(s.State().phase, P::Watching);  // the step the write came from
        EXPECT_FALSE(s.State().write.active);
        EXPECT_EQ(s.State().write.percent, 0);
        // The poll's stop and the end beep, the box while the progress window is up, then its
        // close and three beeps.
        EXPECT_EQ(LogNames(),
                  (Names{"Beep", "Beep", "ShowError", "CloseProgress", "Beep", "Beep", "Beep"}));
        EXPECT_EQ(Errors(), (std::vector<ErrorKind>{c.error}));
        EXPECT_FALSE(s.State().writeProgramOffered);
        EXPECT_EQ(s.State().section, SectionShown::Blank);
    }
}

// Only 85 31 with status 0 at the code's positions accepts a chunk; the write reply with any
// other status refuses it: the chunk goes out again at once (no poll first), and the third
// ends the write as refused. Any other frame is no reply to the chunk: dropped, the chunk's
// reply still awaited.
TEST_F(SessionWriteTest, RepliesThatDoNotAcceptAChunk) {
    const std::vector<Bytes> notReplies = {
        answer::Application("1.0"),  // an application
        {0x01},                      // an empty frame
        {},                          // not even the address
        {0x01, 0x85, 0x32, 0x00},    // another command's reply
        {0x01, 0x86, 0x31, 0x00},    // another code
    };
    for (const Bytes& frame : notReplies) {
        SCOPED_TRACE(::testing::PrintToString(frame));
        StartWrite(20, 0);
        const int sent = sends;
        Reply(frame);
        EXPECT_EQ(sends, sent);
        EXPECT_TRUE(s.AwaitingReply());
        EXPECT_EQ(s.State().write.misses, 0u);
        Reply(answer::ChunkWritten());
        EXPECT_EQ(s.State().write.row, 1u);
        s.StartOrStopPollByAddress();
        ClearLog();
    }
    const std::vector<Bytes> failed = {
        answer::ChunkWritten(0x01),  // status not 0
        {0x01, 0x85, 0x31},          // ends before the status
    };
    for (const Bytes& reply : failed) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        StartWrite(20, 0);
        const Bytes chunk = request;
        for (int failure = 1; failure <= 2; ++failure) {
            Reply(reply);
            EXPECT_EQ(s.State().write.row, 0u);
            EXPECT_TRUE(s.State().write.active) << "failure " << failure;
            EXPECT_EQ(request, chunk) << "failure " << failure;
        }
        Reply(reply);
        EXPECT_FALSE(s.State().write.active);
        EXPECT_EQ(s.State().poll, PollMode::Off);
        EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::DataRefused}));
    }
    StartWrite(20, 0);
    Reply({0x01, 0x85, 0x31, 0x00, 0x99});  // trailing bytes do not matter
    EXPECT_EQ(s.State().write.row, 1u);
}

TEST_F(SessionWriteTest, PortLostDuringAWriteEndsItWithLinkLost) {
    for (bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "failed" : "closed");
        StartWrite(20, 0);
        ClearLog();
        failed ? s.OnPortFailed() : s.OnPortClosed();
        Flush();
        EXPECT_FALSE(s.State().write.active);
        EXPECT_EQ(s.State().poll, PollMode::Off);
        EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::LinkLost}));
        EXPECT_EQ(Beeps(), 4);
        s.OnPortOpened();
    }
}

// A write ends on its own failures; its silences (the chunk's and the poll that makes sure of
// the line) never stop the poll as a silent instrument.
TEST_F(SessionWriteTest, SilencesDuringAWriteDoNotCountTowardTheLimit) {
    StartWrite(20, 0);
    s.SetSilenceLimit(1);
    Silence();  // the chunk
    EXPECT_EQ(request, ask::Poll());
    Silence();  // the poll before the resend
    EXPECT_TRUE(s.State().write.active);
    EXPECT_FALSE(s.State().instrumentSilent);
    AnswerLinePoll();
    ChunkOk();
    Silence();
    EXPECT_FALSE(s.State().write.active);
    EXPECT_FALSE(s.State().instrumentSilent);
    EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::LinkLost}));
}

// ---- cancel and the watchdog ----------------------------------------------------------------

TEST_F(SessionWriteTest, CancelRestoresTheSavedStepAndKeepsPolling) {
    StartWrite(20, 0);
    ChunkOk();
    ClearLog();
    s.CancelWrite();
    EXPECT_EQ(EffectNames(), (Names{"CloseProgress", "Beep", "Beep", "Beep"}));
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_FALSE(s.State().write.active);
    EXPECT_EQ(s.State().write.percent, 0);
    // The write request still outstanding was withdrawn: its reply moves nothing, and the
    // restored step's request follows it.
    Reply(answer::ChunkWritten());
    EXPECT_EQ(ignored, 1);
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().poll, PollMode::ByAddress);
    // No write is pending any more: the bootloader's answer gets the next poll, not a chunk.
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().write.chunksSent, 2u);
    s.CancelWrite();  // nothing left to cancel
    EXPECT_TRUE(EffectNames().empty());
}

TEST_F(SessionTest, CancelBeforeTheFirstChunkStartsThePollOver) {
    LoadProgram(3);
    ReachWatchBootloader(0);
    s.StartProgramWrite();
    s.CancelWrite();
    EXPECT_EQ(s.State().phase, P::Stopped);
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(s.State().phase, P::Identifying);
    EXPECT_EQ(request, ask::Poll());
}

TEST_F(SessionWriteTest, WatchdogGivesTheWriteUpOnItsTwentySixthTickAndSaysSo) {
    StartWrite(20, 0);
    ChunkOk();
    s.OnDeviceChangeDuringWrite();
    for (int tick = 1; tick <= 25; ++tick) {
        s.OnTick();
        ASSERT_TRUE(s.State().write.active) << "tick " << tick;
    }
    ClearLog();
    s.OnTick();
    // The box comes while the progress window is still up.
    EXPECT_EQ(EffectNames(), (Names{"Beep", "ClosePort", "Beep", "ShowError", "CloseProgress",
                                    "Beep", "Beep", "Beep", "RefreshPorts"}));
    EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::LinkLost}));
    EXPECT_EQ(s.State().poll, PollMode::Off);
    EXPECT_FALSE(s.State().portOpen);
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_FALSE(s.State().write.active);
    // The write request's reply, late, finds the poll stopped; further ticks do nothing.
    Reply(answer::ChunkWritten());
    for (int i = 0; i < 40; ++i)
        s.OnTick();
    EXPECT_TRUE(EffectNames().empty());
}

TEST_F(SessionWriteTest, GoodReplyDisarmsTheWatchdog) {
    StartWrite(20, 0);
    s.OnDeviceChangeDuringWrite();
    for (int i = 0; i < 20; ++i)
        s.OnTick();
    ChunkOk();
    for (int i = 0; i < 40; ++i)
        s.OnTick();
    EXPECT_TRUE(s.State().write.active);
    // A later device change counts its 25 ticks afresh.
    s.OnDeviceChangeDuringWrite();
    for (int i = 0; i < 25; ++i)
        s.OnTick();
    EXPECT_TRUE(s.State().write.active);
    s.OnTick();
    EXPECT_FALSE(s.State().write.active);
}

TEST_F(SessionTest, WatchdogIsArmedOnlyWhileAWriteRuns) {
    LoadProgram(3);
    ReachWatchFromApplication(0);
    s.OnDeviceChangeDuringWrite();
    for (int i = 0; i < 40; ++i)
        s.OnTick();
    EXPECT_TRUE(EffectNames().empty());
    // Nor does that change arm it for a write started afterwards.
    s.StartProgramWrite();
    Reply(answer::BootloaderPoll());
    ASSERT_EQ(s.State().phase, P::Writing);
    for (int i = 0; i < 40; ++i)
        s.OnTick();
    EXPECT_TRUE(s.State().write.active);
    EXPECT_TRUE(Errors().empty());
}

// ---- writes that do not start ---------------------------------------------------------------

TEST_F(SessionTest, WriteOfAnImageWithoutRowsDoesNotStart) {
    LoadProgram(3);
    ReachWatchBootloader(0);
    program->rowCount = 0;
    s.StartProgramWrite();
    EXPECT_FALSE(s.State().write.active);
    EXPECT_TRUE(EffectNames().empty());
}

TEST_F(SessionTest, ReloadRefusedBeforeAWrite) {
    LoadProgram(3);
    ReachWatchBootloader(0);
    s.RefuseProgramWrite("нет файла");
    const auto effects = Flush();
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(std::get<effect::ShowError>(effects[1]),
              (effect::ShowError{ErrorKind::FileRefused, "нет файла"}));
    EXPECT_FALSE(s.State().writeProgramOffered);
    EXPECT_FALSE(s.State().write.active);
}

TEST_F(SessionTest, DataWriteIsRefused) {
    s.StartDataWrite();
    EXPECT_EQ(EffectNames(), (Names{"Beep", "Beep", "ShowError"}));
    EXPECT_EQ(Errors(), (std::vector<ErrorKind>{ErrorKind::NotImplemented}));
}

}  // namespace
}  // namespace brandwick::testing
