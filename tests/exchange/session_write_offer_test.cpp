// A write only on an identified bootloader: when it is offered, when the offer goes, and a write
// pressed meanwhile waiting for the bootloader. No line, no clock, no window.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "link/protocol.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

TEST_F(SessionTest, WriteIsOfferedOnlyWhileTheBootloaderIsReportedWithAFileLoaded) {
    ReachWatchFromApplication(0);
    EXPECT_FALSE(s.State().writeProgramOffered);  // no file
    s.StartOrStopPollByAddress();
    LoadProgram(3);
    data->fileHandle.Reset(::open("/dev/null", O_RDONLY));
    ReachWatchFromApplication(0);
    EXPECT_TRUE(s.State().writeProgramOffered);
    EXPECT_TRUE(s.State().writeDataOffered);
    s.SwitchSection();  // a switch asked for withdraws it
    EXPECT_FALSE(s.State().writeProgramOffered);
    Reply(answer::BootloaderPoll());  // pending switch: not offered again
    EXPECT_FALSE(s.State().writeProgramOffered);
    Reply(answer::ApplicationStarted());
    Reply(answer::Application("1"));  // the application runs
    EXPECT_FALSE(s.State().writeProgramOffered);
    EXPECT_FALSE(s.State().writeDataOffered);
    s.StartProgramWrite();  // not offered: nothing happens
    EXPECT_TRUE(EffectNames().empty());
    EXPECT_FALSE(s.State().write.active);
    // Nor is a write pending: the bootloader answering again gets a poll, not a chunk.
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().write.chunksSent, 0u);
    EXPECT_FALSE(s.State().write.active);
}

TEST_F(SessionTest, OfferIsWithdrawnWhenThePollOrThePortChanges) {
    struct Case {
        const char* name;
        void (*verb)(InstrumentSession&);
    };
    const std::vector<Case> cases = {
        {"poll stopped", [](InstrumentSession& x) { x.StartOrStopPollByAddress(); }},
        {"serial poll toggled", [](InstrumentSession& x) { x.StartOrStopPollBySerial(); }},
        {"port failed", [](InstrumentSession& x) { x.OnPortFailed(); }},
        {"port closed", [](InstrumentSession& x) { x.OnPortClosed(); }},
        {"work page reset", [](InstrumentSession& x) { x.ResetWorkPage(); }},
        {"image gone", [](InstrumentSession& x) { x.OnImagesChanged(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadProgram(3);
        s.OnPortOpened();
        ReachWatchBootloader(0);
        ASSERT_TRUE(s.State().writeProgramOffered);
        if (std::string(c.name) == "image gone")
            program->fileHandle.Reset();
        c.verb(s);
        EXPECT_FALSE(s.State().writeProgramOffered);
        s.StartProgramWrite();
        EXPECT_FALSE(s.State().write.active);
        Flush();
        if (s.State().poll != PollMode::Off)
            s.StartOrStopPollByAddress();
        s.OnPortOpened();
    }
}

// Pressed while the bootloader is reported, the write still waits if the application answers
// the poll outstanding: no chunk goes to an application.
TEST_F(SessionTest, PendingWriteWaitsForTheBootloader) {
    LoadProgram(3);
    ReachWatchFromApplication(0);
    s.StartProgramWrite();
    Reply(answer::Application("1"));  // the application answered
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_TRUE(s.State().write.active);
    EXPECT_EQ(s.State().write.chunksSent, 0u);
    Reply(answer::BootloaderPoll());  // bootloader again: the first chunk
    EXPECT_EQ(s.State().phase, P::Writing);
    EXPECT_EQ(request.size(), 6u + 16u);
    EXPECT_EQ(request[1], protocol::kBootloader);
    EXPECT_EQ(request[2], protocol::kWriteChunk);
}

TEST_F(SessionTest, WriteFromTheBootloadersOwnSteadyPollIsTaken) {
    LoadProgram(3);
    ReachWatchBootloader(64);
    s.StartProgramWrite();
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(s.State().phase, P::Writing);
    EXPECT_EQ(request.size(), 6u + 64u);
    // Cancelled, the write goes back to the poll it came from.
    s.CancelWrite();
    EXPECT_EQ(s.State().phase, P::WatchingBootloader);
    Reply(answer::ChunkWritten());  // the withdrawn chunk's acknowledgement
    EXPECT_EQ(request, ask::Poll());
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(s.State().phase, P::WatchingBootloader);
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::None);
    EXPECT_TRUE(s.State().writeProgramOffered);
}

// The instrument found in its bootloader reboots into its application: the write is no longer
// offered, the section shows what answered, and a pending write waits for the bootloader.
TEST_F(SessionTest, ApplicationAnsweringTheBootloadersPollWithdrawsTheWrite) {
    LoadProgram(3);
    ReachWatchBootloader(0);
    ASSERT_TRUE(s.State().writeProgramOffered);
    s.StartProgramWrite();
    Reply(answer::Application("2.0"));
    EXPECT_EQ(s.State().section, SectionShown::Application);
    EXPECT_EQ(request, ask::Poll());  // no chunk to an application
    EXPECT_EQ(s.State().phase, P::WatchingBootloader);
    Reply(answer::Application("2.0"));
    EXPECT_EQ(request, ask::Poll());
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(s.State().phase, P::Writing);
    EXPECT_EQ(request[2], protocol::kWriteChunk);

    // Without a write: the offer goes and comes back with the bootloader.
    s.CancelWrite();
    s.StartOrStopPollByAddress();
    ClearLog();
    ReachWatchBootloader(0);
    Reply(answer::Application("2.0"));
    EXPECT_FALSE(s.State().writeProgramOffered);
    EXPECT_EQ(s.State().section, SectionShown::Application);
    Reply(answer::BootloaderPoll());
    EXPECT_TRUE(s.State().writeProgramOffered);
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
}

}  // namespace
}  // namespace brandwick::testing
