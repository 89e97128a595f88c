// The operator's verbs on a running poll: the section switch, the address, and the application
// started from the bootloader. No line, no clock, no window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

// ---- section switch and the address ---------------------------------------------------------

TEST_F(SessionTest, SectionSwitchToTheApplicationAndBack) {
    ReachWatchFromApplication(64);
    ClearLog();
    s.SwitchSection();
    EXPECT_EQ(EffectNames(), (Names{"Beep"}));
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    Reply(answer::BootloaderPoll());  // the poll outstanding: still asking
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    EXPECT_EQ(request, ask::StartApplication());
    EXPECT_EQ(s.State().phase, P::Switching);
    Reply(answer::ApplicationStarted());
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(request, ask::Poll());
    Reply(answer::Application("1.0"));
    EXPECT_EQ(s.State().section, SectionShown::Application);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::ToBootloader);

    s.SwitchSection();
    Reply(answer::Application("1.0"));
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    EXPECT_EQ(request, ask::EnterBootloader());
    EXPECT_EQ(s.State().phase, P::Switching);
    Silence();  // no reply to 0x70: back to the poll all the same
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(request, ask::Poll());
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    // A second switch after a lost one is sent.
    s.SwitchSection();
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(request, ask::StartApplication());
}

TEST_F(SessionTest, SectionSwitchIsIgnoredOutsideTheSteadyPollAndDuringAWrite) {
    StartPoll();
    s.SwitchSection();
    EXPECT_TRUE(EffectNames().empty());  // no beep either
    Reply(answer::BootloaderPoll("1"));  // the start sequence goes on
    EXPECT_EQ(request, ask::Signature());
    s.StartOrStopPollByAddress();
    LoadProgram(3);
    ReachWatchFromApplication(0);
    s.StartProgramWrite();
    Flush();
    s.SwitchSection();
    EXPECT_TRUE(EffectNames().empty());
    Reply(answer::BootloaderPoll());  // the write, not the switch, goes out
    EXPECT_EQ(s.State().phase, P::Writing);
    EXPECT_EQ(request.size(), 6u + 16u);
    EXPECT_EQ(request[2], protocol::kWriteChunk);
}

TEST_F(SessionTest, AddressEditRules) {
    struct Case {
        bool serial;
        const char* text;
        uint32_t stored;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {false, "200", 1, "1"},
        {false, "-5", 5, "5"},
        {false, "12abc", 12, "12"},
        {false, "0", 12, "12"},
        {false, "", 12, "12"},
        {false, "  159", 159, "159"},
        {false, "160", 159, "159"},
        {false, "+1", 1, "1"},
        {false, "99999999999999999999", 1, "1"},
        {true, "16777216", 1, "1"},
        {true, "16777215", 16'777'215, "16777215"},
        {true, "-42", 42, "42"},
        {true, "0", 42, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const std::string shown =
            c.serial ? s.ApplySerialNumberText(c.text) : s.ApplyNetworkAddressText(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(c.serial ? s.State().serialNumber : s.State().networkAddress, c.stored);
    }
}

TEST_F(SessionTest, ChangedAddressIsUsedByTheNextRequest) {
    StartPoll();
    s.ApplyNetworkAddressText("33");
    Silence();
    EXPECT_EQ(request, ask::Poll(33));
}

TEST_F(SessionTest, SecondPressWhileThePortReopensGivesTheStartUp) {
    s.StartOrStopPollByAddress();
    s.StartOrStopPollByAddress();
    EXPECT_FALSE(s.State().startingPoll);
    s.OnPortOpened();
    EXPECT_EQ(s.State().poll, PollMode::Off);
    EXPECT_EQ(EffectNames(), (Names{"Beep", "ReopenPort", "Beep"}));
}

// A new address while a poll runs is another instrument: it is identified from the start, and
// nothing learnt of the last one is shown or offered for it.
TEST_F(SessionTest, ChangedAddressDuringAPollStartsTheIdentificationOver) {
    LoadProgram(3);
    ReachWatchFromApplication(64);
    ASSERT_TRUE(s.State().writeProgramOffered);
    holdPauses = true;
    Reply(answer::BootloaderPoll());
    EndPause();  // a poll of instrument 1 is on the wire
    EXPECT_EQ(s.ApplyNetworkAddressText("7"), "7");
    const SessionState& st = s.State();
    EXPECT_EQ(st.poll, PollMode::ByAddress);
    EXPECT_EQ(st.bootloader.shown, VersionShown::Blank);
    EXPECT_EQ(st.application.shown, VersionShown::Blank);
    EXPECT_EQ(st.pageSize, 0u);
    EXPECT_EQ(st.section, SectionShown::Asking);
    EXPECT_EQ(st.switchOffer, SwitchOffer::None);
    EXPECT_FALSE(st.writeProgramOffered);
    // Instrument 1's answer moves nothing; the next request asks instrument 7 who it is.
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(ignored, 1);
    EndPause();
    EXPECT_EQ(request, ask::Poll(7));
    EXPECT_EQ(st.phase, P::Identifying);
    // Applying the same address again changes nothing.
    Reply(answer::Application("3", 7));
    EndPause();
    const SessionState before = st;
    s.ApplyNetworkAddressText("7");
    EXPECT_EQ(s.State(), before);
}

// ---- the application started from the bootloader --------------------------------------------

TEST_F(SessionTest, ApplicationIsStartedFromTheBootloadersOwnPollAndPolledUntilItAnswers) {
    LoadProgram(3);
    ReachWatchBootloader(0);
    ASSERT_TRUE(s.State().writeProgramOffered);
    holdPauses = true;
    Reply(answer::BootloaderPoll());  // the pause before the next request
    ClearLog();
    s.StartApplicationFromBootloader();
    EXPECT_EQ(LogNames(), Names{});  // no beep: not the window's button
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    EXPECT_FALSE(s.State().writeProgramOffered);
    EndPause();  // laid when the pause ends
    EXPECT_EQ(request, ask::StartApplication());
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    holdPauses = false;
    Reply(answer::ApplicationStarted());
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    // Its bootloader still answering, or nothing answering yet: asked again.
    Reply(answer::BootloaderPoll());
    Silence();
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    EXPECT_EQ(s.State().runningApplication.shown, VersionShown::Blank);
    EXPECT_FALSE(s.State().writeProgramOffered);
    Reply(answer::Application("3.1"));
    const SessionState& st = s.State();
    EXPECT_EQ(st.phase, P::Watching);
    EXPECT_EQ(st.section, SectionShown::Application);
    EXPECT_EQ(st.switchOffer, SwitchOffer::ToBootloader);
    EXPECT_EQ(st.application, (VersionLabel{VersionShown::Text, " 3.1"}));
    EXPECT_EQ(st.runningApplication, (VersionLabel{VersionShown::Text, " 3.1"}));
    EXPECT_FALSE(st.applicationStartRefused);
    EXPECT_FALSE(st.writeProgramOffered);
    EXPECT_EQ(request, ask::Poll());
    // The steady poll goes on; the section button now asks for the bootloader.
    s.SwitchSection();
    Reply(answer::Application("3.1"));
    EXPECT_EQ(request, ask::EnterBootloader());
}

TEST_F(SessionTest, ApplicationStartIsAskedOnlyOnTheBootloadersOwnPoll) {
    struct Case {
        const char* name;
        std::function<void()> reach;
        Bytes reply;  // the reply to the request on the wire
        Bytes next;   // the request that follows it all the same
    };
    const std::vector<Case> cases = {
        {"no poll", [] {}, {}, {}},
        {"identifying", [this] { StartPoll(); }, answer::Application("1"), ask::EnterBootloader()},
        {"reading the bootloader",
         [this] {
             StartPoll();
             Reply(answer::BootloaderPoll());
         },
         answer::Signature({}), ask::PageSize()},
        // Found in its application: the section button switches it.
        {"steady poll", [this] { ReachWatchFromApplication(0); }, answer::BootloaderPoll(),
         ask::Poll()},
        {"pending write",
         [this] {
             LoadProgram(3);
             ReachWatchBootloader(0);
             s.StartProgramWrite();
         },
         answer::BootloaderPoll(),
         {}},  // the first chunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        ClearLog();
        const SessionState before = s.State();
        s.StartApplicationFromBootloader();
        EXPECT_EQ(LogNames(), Names{});
        EXPECT_EQ(s.State(), before);
        if (!c.reply.empty()) {
            Reply(c.reply);
            if (c.next.empty()) {
                EXPECT_EQ(request[2], protocol::kWriteChunk);
            } else {
                EXPECT_EQ(request, c.next);
            }
        }
        EXPECT_FALSE(s.State().phase == P::StartingApplication);
        s.CancelWrite();
        if (s.State().poll != PollMode::Off)
            s.StartOrStopPollByAddress();
        ClearLog();
    }
}

// The bootloader's 85 12 reply with another status than 00, or no reply, is a refusal: back to
// the bootloader's own poll, from which the start may be asked again. Frames that are not its
// reply are dropped first, and its silence refuses it then.
TEST_F(SessionTest, RefusedApplicationStartGoesBackToTheBootloadersPoll) {
    const std::vector<std::pair<const char*, Bytes>> refusals = {
        {"status not 0", answer::ApplicationStarted(0x01)},
        {"the request heard back, then silence", ask::StartApplication()},
        {"another command's reply, then silence", answer::BootloaderPoll()},
        {"the application, then silence", answer::Application("1")},
        {"empty frame, then silence", {}},
        {"silence", {0xEE}},
    };
    for (const auto& [name, refusal] : refusals) {
        SCOPED_TRACE(name);
        LoadProgram(3);
        s.SetSilenceLimit(1);  // the start request's silence is no silent instrument
        ReachWatchBootloader(0);
        s.StartApplicationFromBootloader();
        Reply(answer::BootloaderPoll());
        ASSERT_EQ(request, ask::StartApplication());
        refusal == Bytes{0xEE} ? Silence() : Reply(refusal);
        if (std::string(name).find("then silence") != std::string::npos) {
            EXPECT_FALSE(s.State().applicationStartRefused);
            EXPECT_TRUE(s.AwaitingReply());
            Silence();
        }
        EXPECT_TRUE(s.State().applicationStartRefused);
        EXPECT_FALSE(s.State().instrumentSilent);
        EXPECT_EQ(s.State().phase, P::WatchingBootloader);
        EXPECT_EQ(s.State().section, SectionShown::Bootloader);
        EXPECT_EQ(s.State().poll, PollMode::ByAddress);
        EXPECT_EQ(request, ask::Poll());
        Reply(answer::BootloaderPoll());
        EXPECT_TRUE(s.State().writeProgramOffered);
        EXPECT_EQ(request, ask::Poll());
        // Asked again, it clears the refusal and sends the start request again.
        s.StartApplicationFromBootloader();
        EXPECT_FALSE(s.State().applicationStartRefused);
        Reply(answer::BootloaderPoll());
        EXPECT_EQ(request, ask::StartApplication());
        s.SetSilenceLimit(0);
        s.StartOrStopPollByAddress();
        ClearLog();
    }
}

TEST_F(SessionTest, ApplicationStartAskedAgainWhileAwaitingTheApplicationIsSentAgain) {
    ReachWatchBootloader(0);
    s.StartApplicationFromBootloader();
    Reply(answer::BootloaderPoll());
    Reply(answer::ApplicationStarted());
    ASSERT_EQ(request, ask::Poll());
    s.StartApplicationFromBootloader();
    Reply(answer::BootloaderPoll());  // the bootloader answers the poll
    EXPECT_EQ(request, ask::StartApplication());
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    Reply(answer::ApplicationStarted());
    EXPECT_EQ(request, ask::Poll());
    Reply(answer::Application("1"));
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().section, SectionShown::Application);
}

}  // namespace
}  // namespace brandwick::testing
