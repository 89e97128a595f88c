// The session's poll: its start, the requests on the wire, the start sequences, how every reply
// is read, and the silence limit. No line, no clock, no window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

// ---- poll start and the requests on the wire ------------------------------------------------

TEST_F(SessionTest, PollByAddressBeginsOnlyOnceThePortHasReopened) {
    s.StartOrStopPollByAddress();
    EXPECT_EQ(EffectNames(), (Names{"Beep", "ReopenPort"}));
    EXPECT_TRUE(s.State().startingPoll);
    EXPECT_EQ(s.State().poll, PollMode::Off);
    EXPECT_FALSE(s.State().portOpen);

    s.OnPortOpened();
    // The request is laid when its 30 ms pause has ended.
    auto first = s.TakeEffects();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::get<effect::Pause>(first[0]).ms, 30);
    s.OnPauseEnd();
    const auto effects = Flush();
    ASSERT_EQ(effects.size(), 1u);
    const auto& send = std::get<effect::Send>(effects[0]);
    EXPECT_EQ(send.message, ask::Poll());
    EXPECT_EQ(s.State().poll, PollMode::ByAddress);
    EXPECT_EQ(s.State().phase, P::Identifying);
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    EXPECT_FALSE(s.State().startingPoll);
}

TEST_F(SessionTest, PollDoesNotStartWhenThePortFailsToReopen) {
    s.StartOrStopPollByAddress();
    s.OnPortFailed();
    EXPECT_EQ(EffectNames(), (Names{"Beep", "ReopenPort"}));
    EXPECT_EQ(s.State().poll, PollMode::Off);
    EXPECT_FALSE(s.State().startingPoll);
    // A later open (the host's own) starts nothing.
    s.OnPortOpened();
    EXPECT_TRUE(EffectNames().empty());
    EXPECT_EQ(s.State().poll, PollMode::Off);
}

// The replies are read after as many address bytes as the poll's requests carry: the
// bootloader's answer to the first request moves the start sequence on to its first query.
TEST_F(SessionTest, ExactRequestBytes) {
    struct Case {
        const char* name;
        PollMode mode;
        uint32_t address;
        Bytes first;
    };
    const std::vector<Case> cases = {
        {"address 1", PollMode::ByAddress, 1, {0x01, 0xFD}},
        {"address 159", PollMode::ByAddress, 159, {0x9F, 0xFD}},
        {"serial 1", PollMode::BySerial, 1, {0x00, 0x01, 0x00, 0x00, 0xFD}},
        {"serial 0x1234FF", PollMode::BySerial, 1'193'215, {0x00, 0xFF, 0x34, 0x12, 0xFD}},
        {"serial max", PollMode::BySerial, 16'777'215, {0x00, 0xFF, 0xFF, 0xFF, 0xFD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentSession fresh(*program, *data);
        fresh.OnPortOpened();
        if (c.mode == PollMode::ByAddress) {
            fresh.ApplyNetworkAddressText(std::to_string(c.address));
            fresh.StartOrStopPollByAddress();
            fresh.OnPortOpened();
        } else {
            fresh.ApplySerialNumberText(std::to_string(c.address));
            fresh.StartOrStopPollBySerial();
        }
        fresh.TakeEffects();
        fresh.OnPauseEnd();
        const auto effects = fresh.TakeEffects();
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ(std::get<effect::Send>(effects.back()).message, c.first);
        const Bytes address(c.first.begin(), c.first.end() - 1);
        Bytes reply = address;
        reply.insert(reply.end(), {0x85, 0x00, 0x00, '4', '.', '1'});
        fresh.OnReply(reply);
        fresh.TakeEffects();
        fresh.OnPauseEnd();
        const auto next = fresh.TakeEffects();
        ASSERT_FALSE(next.empty());
        Bytes query4 = address;
        query4.insert(query4.end(), {0x85, 0x34});
        EXPECT_EQ(std::get<effect::Send>(next.back()).message, query4);
        EXPECT_EQ(fresh.State().bootloader, (VersionLabel{VersionShown::Text, " 4.1"}));
    }
}

TEST_F(SessionTest, SerialPollOnAClosedPortSendsNothing) {
    s.StartOrStopPollBySerial();
    EXPECT_EQ(EffectNames(), (Names{"Beep"}));
    EXPECT_EQ(s.State().poll, PollMode::BySerial);
    s.StartOrStopPollBySerial();
    EXPECT_EQ(s.State().poll, PollMode::Off);
}

// A poll start cut short by the settings page (the port closed, the work page reset on the
// way back) stays cut: the port's next open starts nothing.
TEST_F(SessionTest, PollStartCutShortStaysCut) {
    struct Case {
        const char* name;
        bool closed;  // the settings page closed the port
        bool reset;   // the work page was reset on the way back
    };
    for (const Case& c : {Case{"page switch", true, true}, Case{"port closed", true, false},
                          Case{"work page reset", false, true}}) {
        SCOPED_TRACE(c.name);
        s.StartOrStopPollByAddress();
        s.OnPortClosed();  // the reopen's own close keeps the start
        EXPECT_TRUE(s.State().startingPoll);
        if (c.closed)
            s.OnPortClosed();
        if (c.reset)
            s.ResetWorkPage();
        EXPECT_FALSE(s.State().startingPoll);
        ClearLog();
        s.OnPortOpened();
        EXPECT_EQ(s.State().poll, PollMode::Off);
        EXPECT_EQ(sends, 0);
        s.OnPortClosed();
    }
    // Without a cut, the reopen starts the poll.
    s.StartOrStopPollByAddress();
    s.OnPortClosed();
    s.OnPortOpened();
    Flush();
    EXPECT_EQ(s.State().poll, PollMode::ByAddress);
    EXPECT_EQ(request, ask::Poll());
}

// ---- start sequences ------------------------------------------------------------------------

TEST_F(SessionTest, InstrumentInItsApplicationIsMovedIntoItsBootloader) {
    StartPoll();
    RunSequence({
        {false, answer::Application("1.0"), P::EnteringBootloader, ask::EnterBootloader()},
        {true, {}, P::EnteringBootloader, ask::EnterBootloader()},
        {false, answer::EnteredBootloader(), P::ReadingBootloader, ask::Poll()},
        {false, answer::BootloaderPoll("1.2"), P::ReadingBootloader, ask::Signature()},
        {true, {}, P::ReadingBootloader, ask::PageSize()},
        {true, {}, P::ReadingBootloader, ask::QueryT()},
        {true, {}, P::Watching, ask::Poll()},
        {false, answer::BootloaderPoll("1.2"), P::Watching, ask::Poll()},
    });
    const SessionState& st = s.State();
    EXPECT_EQ(st.application, (VersionLabel{VersionShown::Text, " 1.0"}));
    EXPECT_EQ(st.bootloader, (VersionLabel{VersionShown::Text, " 1.2"}));
    EXPECT_EQ(st.section, SectionShown::Bootloader);
    EXPECT_EQ(st.switchOffer, SwitchOffer::ToApplication);
    EXPECT_FALSE(st.writeProgramOffered);  // no file loaded
    // The poll knows the bootloader runs: the switch asks it to start the application.
    s.SwitchSection();
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(request, ask::StartApplication());
    EXPECT_EQ(s.State().phase, P::Switching);
}

TEST_F(SessionTest, InstrumentInItsBootloaderSettlesOnItsOwnSteadyPoll) {
    StartPoll();
    RunSequence({
        {false, answer::BootloaderPoll("2.1"), P::ReadingBootloader, ask::Signature()},
        {false, answer::Signature({1, 2, 3}), P::ReadingBootloader, ask::PageSize()},
        {false, answer::PageSize(0x40), P::ReadingBootloader, ask::QueryT()},
        {false, answer::QueryT(), P::WatchingBootloader, ask::Poll()},
        {false, answer::BootloaderPoll(), P::WatchingBootloader, ask::Poll()},
    });
    EXPECT_EQ(s.State().pageSize, 64u);
    EXPECT_EQ(s.State().bootloader.text, " 2.1");
    EXPECT_EQ(s.State().signature, (Bytes{1, 2, 3}));
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::None);
    // The window offers no switch on this poll: the section button does nothing.
    ClearLog();
    s.SwitchSection();
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(LogNames(), (Names{"Send"}));
    EXPECT_EQ(request, ask::Poll());
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
}

TEST_F(SessionTest, TheThreeQueriesGoOutOnceAnsweredOrNot) {
    const Bytes answers[] = {answer::Bootloader(protocol::kReadSignature, 0x01),
                             answer::Bootloader(protocol::kReadPageSize, 0x01),
                             answer::QueryT(0x01)};
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered" : "silent");
        StartPoll();
        Reply(answer::BootloaderPoll());
        ClearLog();
        for (int i = 0; i < 3; ++i)
            answered ? Reply(answers[i]) : Silence();
        EXPECT_EQ(sends, 3);
        EXPECT_EQ(s.State().phase, P::WatchingBootloader);
        EXPECT_EQ(request, ask::Poll());
        s.StartOrStopPollByAddress();
    }
}

// What the silence (reply time-out) does in each step.
TEST_F(SessionTest, SilenceInEachStep) {
    struct Case {
        const char* name;
        Bytes reachedBy;  // replies after the poll start, separated by 0xEE
        P phase;
        Bytes asked;  // the request the silence answers
        P after;
        VersionShown bootloader;
        VersionShown application;
        SectionShown section;
        Bytes next;
    };
    const Bytes app = answer::Application("1");
    const Bytes boot = answer::BootloaderPoll("2");
    const Bytes q4 = answer::Signature({});
    const Bytes qp = answer::PageSize(0x40);
    const Bytes qt = answer::QueryT();
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
            all.push_back(0xEE);
        }
        return all;
    };
    using V = VersionShown;
    using C = SectionShown;
    const std::vector<Case> cases = {
        {"identify",
         {},
         P::Identifying,
         ask::Poll(),
         P::Identifying,
         V::NoLink,
         V::NoLink,
         C::NoLink,
         ask::Poll()},
        {"enter bootloader", join({app}), P::EnteringBootloader, ask::EnterBootloader(),
         P::EnteringBootloader, V::NoLink, V::Text, C::Asking, ask::EnterBootloader()},
        {"read bootloader", join({app, boot}), P::ReadingBootloader, ask::Poll(),
         P::ReadingBootloader, V::NoLink, V::Text, C::Asking, ask::Signature()},
        {"query 4", join({boot}), P::ReadingBootloader, ask::Signature(), P::ReadingBootloader,
         V::Text, V::Blank, C::Asking, ask::PageSize()},
        {"page size", join({boot, q4}), P::ReadingBootloader, ask::PageSize(), P::ReadingBootloader,
         V::Text, V::Blank, C::Asking, ask::QueryT()},
        {"query T", join({boot, q4, qp}), P::ReadingBootloader, ask::QueryT(),
         P::WatchingBootloader, V::Text, V::Blank, C::Asking, ask::Poll()},
        {"watch bootloader", join({boot, q4, qp, qt}), P::WatchingBootloader, ask::Poll(),
         P::WatchingBootloader, V::Text, V::Blank, C::NoLink, ask::Poll()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPoll();
        Bytes one;
        for (uint8_t b : c.reachedBy) {
            if (b == 0xEE) {
                Reply(one);
                one.clear();
            } else {
                one.push_back(b);
            }
        }
        ASSERT_EQ(s.State().phase, c.phase);
        ASSERT_EQ(request, c.asked);
        Silence();
        EXPECT_EQ(s.State().phase, c.after);
        EXPECT_EQ(s.State().bootloader.shown, c.bootloader);
        EXPECT_EQ(s.State().application.shown, c.application);
        EXPECT_EQ(s.State().section, c.section);
        EXPECT_EQ(request, c.next);
        s.StartOrStopPollByAddress();
    }
}

TEST_F(SessionTest, SilenceInTheSteadyPollWithdrawsTheOffers) {
    LoadProgram(3);
    ReachWatchFromApplication(0);
    ASSERT_TRUE(s.State().writeProgramOffered);
    Silence();
    EXPECT_EQ(s.State().section, SectionShown::NoLink);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::None);
    EXPECT_FALSE(s.State().writeProgramOffered);
    EXPECT_EQ(request, ask::Poll());
    Reply(answer::BootloaderPoll());  // answering again restores them
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    EXPECT_TRUE(s.State().writeProgramOffered);
}

// Twice in a row: once alone may be the poll reply repeated on the line.
TEST_F(SessionTest, ApplicationStillAnsweringTheSwitchMeansNoBootloader) {
    StartPoll();
    Reply(answer::Application("1"));
    for (int i = 0; i < 3; ++i) {
        Reply(answer::Application("1"));
        EXPECT_EQ(s.State().phase, P::EnteringBootloader);
        EXPECT_EQ(s.State().bootloader.shown, i == 0 ? VersionShown::Blank : VersionShown::Missing);
        EXPECT_EQ(request, ask::EnterBootloader());
    }
}

TEST_F(SessionTest, ReplyAfterThePollWasStoppedChangesNothingAndSendsNothing) {
    StartPoll();
    s.StartOrStopPollByAddress();
    Flush();
    const SessionState before = s.State();
    s.OnReply(answer::Application("9"));
    s.OnSilence();
    const auto effects = s.TakeEffects();  // only the note that the frame was dropped
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<effect::Ignored>(effects[0]));
    EXPECT_EQ(s.State(), before);
}

// ---- replies: every position is read within the message -------------------------------------

TEST_F(SessionTest, VersionTexts) {
    Bytes longApp = answer::Application("");
    for (int i = 0; i < 230; ++i)
        longApp.push_back(static_cast<uint8_t>('a' + i % 26));
    std::string longShown = " ";
    for (int i = 0; i < 198; ++i)
        longShown.push_back(static_cast<char>('a' + i % 26));
    struct Case {
        const char* name;
        Bytes reply;
        bool bootloader;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"application", {0x01, 0xFD, 0x31, 0x2E, 0x30}, false, " 1.0"},
        {"bootloader, sub-code and status not looked at",
         {0x01, 0x85, 0x77, 0x66, 0x31, 0x2E, 0x32},
         true,
         " 1.2"},
        {"bootloader ending after its status", answer::BootloaderPoll(), true, " "},
        {"bootloader ending before its status", {0x01, 0x85}, true, " "},
        // Exactly the request would be its echo: an empty version still ends in its zero.
        {"application without a version", {0x01, 0xFD, 0x00}, false, " "},
        {"a zero byte ends the text", {0x01, 0xFD, '3', 0x00, '4'}, false, " 3"},
        {"code page 1251 bytes kept", {0x01, 0xFD, 0xC2, 0xE5}, false, " \xC2\xE5"},
        {"cut at 199 characters", longApp, false, longShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPoll();
        Reply(c.reply);
        const VersionLabel& label = c.bootloader ? s.State().bootloader : s.State().application;
        EXPECT_EQ(label, (VersionLabel{VersionShown::Text, c.text}));
        s.StartOrStopPollByAddress();
    }
}

// A message too short to hold the code answers nothing: dropped, the request still waits for
// its reply. Too short for a query's payload, it counts as a refusal.
TEST_F(SessionTest, ShortMessagesInEachStep) {
    StartPoll();
    const int sent = sends;
    Reply({0x01});  // identify: no code
    Reply({});      // not even the address
    EXPECT_EQ(s.State().bootloader.shown, VersionShown::Blank);
    EXPECT_EQ(s.State().phase, P::Identifying);
    EXPECT_EQ(sends, sent);
    EXPECT_TRUE(s.AwaitingReply());
    Reply({0x01, 0xFD, 0x00});
    ASSERT_EQ(request, ask::EnterBootloader());
    Reply({0x01});  // enter bootloader: still waiting
    EXPECT_EQ(s.State().phase, P::EnteringBootloader);
    EXPECT_EQ(sends, sent + 1);
    Reply({0x01, 0x85});  // the bootloader, cut short
    EXPECT_EQ(s.State().phase, P::ReadingBootloader);
    EXPECT_EQ(request, ask::Poll());
    Reply({0x01, 0x85});  // read bootloader: version blank
    EXPECT_EQ(request, ask::Signature());
    Reply(answer::Signature({}));
    EXPECT_TRUE(s.State().signature.empty());
    ASSERT_EQ(request, ask::PageSize());
    Reply({0x01, 0x85, 0x35, 0x00});  // no payload byte
    EXPECT_EQ(s.State().pageSize, 0u);
}

TEST_F(SessionTest, PageSizeIsTakenOnlyFromAGoodPageSizeReply) {
    struct Case {
        Bytes reply;
        uint32_t pageSize;
    };
    const std::vector<Case> cases = {
        {answer::PageSize(0x40), 64},
        {answer::PageSize(0x80), 128},
        {{0x01, 0x85, 0x35, 0x01, 0x40}, 0},  // status not 0
        {answer::Signature({0x40}), 0},       // wrong sub-code
        {{0x01, 0xFD, 0x35, 0x00, 0x40}, 0},  // not the bootloader
        {{0x01, 0x85, 0x35}, 0},              // ends before the status
    };
    for (const auto& c : cases) {
        StartPoll();
        Reply(answer::BootloaderPoll());
        Reply(answer::Signature({}));
        ASSERT_EQ(request, ask::PageSize());
        Reply(c.reply);
        EXPECT_EQ(s.State().pageSize, c.pageSize);
        s.StartOrStopPollByAddress();
    }
}

TEST_F(SessionTest, SignatureIsTakenOnlyFromAGoodSignatureReply) {
    struct Case {
        const char* name;
        bool bySerial;
        Bytes reply;  // after the address bytes
        Bytes signature;
    };
    const std::vector<Case> cases = {
        {"good", false, {0x85, 0x34, 0x00, 0x1E, 0x98, 0x01}, {0x1E, 0x98, 0x01}},
        {"trailing bytes", false, {0x85, 0x34, 0x00, 0x1E, 0x98, 0x01, 0x07}, {0x1E, 0x98, 0x01}},
        {"by serial number", true, {0x85, 0x34, 0x00, 0x1E, 0x95, 0x0F}, {0x1E, 0x95, 0x0F}},
        {"two bytes only", false, {0x85, 0x34, 0x00, 0x1E, 0x98}, {}},
        {"status not 0", false, {0x85, 0x34, 0x01, 0x1E, 0x98, 0x01}, {}},
        {"wrong sub-code", false, {0x85, 0x35, 0x00, 0x1E, 0x98, 0x01}, {}},
        {"not the bootloader", false, {0xFD, 0x34, 0x00, 0x1E, 0x98, 0x01}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes address = c.bySerial ? Bytes{0x00, 0x01, 0x00, 0x00} : Bytes{0x01};
        auto with = [&](Bytes body) {
            Bytes m = address;
            m.insert(m.end(), body.begin(), body.end());
            return m;
        };
        if (c.bySerial) {
            s.OnPortOpened();
            s.StartOrStopPollBySerial();
            Flush();
        } else {
            StartPoll();
        }
        Reply(with({0x85, 0x00, 0x00}));
        ASSERT_EQ(request, with({0x85, 0x34}));
        Reply(with(c.reply));
        if (c.reply[0] != 0x85 || c.reply[1] != 0x34) {
            // Not the query's reply: dropped; the query's silence moves on.
            EXPECT_EQ(request, with({0x85, 0x34}));
            Silence();
        }
        EXPECT_EQ(s.State().signature, c.signature);
        EXPECT_EQ(request, with({0x85, 0x35}));
        // A new poll forgets it.
        c.bySerial ? s.StartOrStopPollBySerial() : s.StartOrStopPollByAddress();
        StartPoll();
        EXPECT_TRUE(s.State().signature.empty());
        s.StartOrStopPollByAddress();
        ClearLog();
    }
}

// The application's label keeps the version read when the poll began; the running one follows
// what the application answers the steady poll now.
TEST_F(SessionTest, RunningApplicationFollowsTheSteadyPoll) {
    ReachWatchFromApplication(0);
    EXPECT_EQ(s.State().application, (VersionLabel{VersionShown::Text, " 1.0"}));
    EXPECT_EQ(s.State().runningApplication.shown, VersionShown::Blank);
    s.SwitchSection();
    Reply(answer::BootloaderPoll());
    Reply(answer::ApplicationStarted());
    Reply(answer::Application("2.0"));
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().runningApplication, (VersionLabel{VersionShown::Text, " 2.0"}));
    EXPECT_EQ(s.State().application, (VersionLabel{VersionShown::Text, " 1.0"}));
    Reply(answer::Application("2.1"));
    EXPECT_EQ(s.State().runningApplication, (VersionLabel{VersionShown::Text, " 2.1"}));
    // The bootloader answering does not make the application's version unknown.
    Reply(answer::BootloaderPoll());
    EXPECT_EQ(s.State().runningApplication, (VersionLabel{VersionShown::Text, " 2.1"}));
    s.StartOrStopPollByAddress();
    StartPoll();
    EXPECT_EQ(s.State().runningApplication.shown, VersionShown::Blank);
}

// ---- the silence limit ----------------------------------------------------------------------

// Events of a silence-limit case: 's' the line's silence, 'o' the session's own shorter wait
// run out, 'b' the bootloader answering the poll.
TEST_F(SessionTest, SilenceLimitStopsThePollAfterThatManyLineSilencesInARow) {
    struct Case {
        const char* name;
        uint32_t limit;
        std::function<void()> reach;
        const char* events;
        int stopsAt;  // the event after which the poll stops; -1: it never does
    };
    auto identify = [this] { StartPoll(); };
    auto entering = [this] {
        StartPoll();
        Reply(answer::Application("1"));
    };
    auto ownPoll = [this] { ReachWatchBootloader(0); };
    auto steadyPoll = [this] { ReachWatchFromApplication(0); };
    const std::vector<Case> cases = {
        {"identify", 3, identify, "sss", 2},
        {"0: never", 0, identify, "ssssssssssssssssssss", -1},
        {"bootloader's own poll", 2, ownPoll, "ss", 1},
        {"steady poll", 2, steadyPoll, "ss", 1},
        {"a reply starts the count again", 3, ownPoll, "ssbsss", 5},
        {"the entry wait's own silences do not count", 2, entering, "oooooss", 6},
        {"the entry wait's silence does not start the count again", 2, entering, "sos", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.SetSilenceLimit(c.limit);
        c.reach();
        ClearLog();
        const std::string events = c.events;
        for (size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const int before = sends;
            if (events[i] == 's') {
                Silence();
            } else if (events[i] == 'o') {
                s.OnReplyOverdue();
                Flush();
            } else {
                Reply(answer::BootloaderPoll());
            }
            const bool stopped = static_cast<int>(i) == c.stopsAt;
            EXPECT_EQ(s.State().instrumentSilent, stopped);
            EXPECT_EQ(s.State().poll, stopped ? PollMode::Off : PollMode::ByAddress);
            EXPECT_EQ(sends, stopped ? before : before + 1);
        }
        if (c.stopsAt >= 0) {
            // Nothing more goes out, and a new poll starts with the instrument not silent.
            ClearLog();
            Silence();
            EXPECT_EQ(LogNames(), Names{});
            StartPoll();
            EXPECT_FALSE(s.State().instrumentSilent);
            EXPECT_EQ(request, ask::Poll());
        }
        s.SetSilenceLimit(0);
        if (s.State().poll != PollMode::Off)
            s.StartOrStopPollByAddress();
        ClearLog();
    }
}

}  // namespace
}  // namespace brandwick::testing
