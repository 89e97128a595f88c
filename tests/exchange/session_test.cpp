// The instrument session's exchange: the operator's and the line's verbs in, the state and the
// effects out. No line, no clock, no window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

using P = SessionPhase;
using Names = std::vector<std::string>;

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
    EXPECT_EQ(send.message, (Bytes{0x01, 0xFD}));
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

// ---- start sequences ------------------------------------------------------------------------

TEST_F(SessionTest, InstrumentInItsApplicationIsMovedIntoItsBootloader) {
    StartPoll();
    RunSequence({
        {false, {0x01, 0xFD, '1', '.', '0'}, P::EnteringBootloader, {0x01, 0x70}},
        {true, {}, P::EnteringBootloader, {0x01, 0x70}},
        {false, {0x01, 0x85, 0x70, 0x00}, P::ReadingBootloader, {0x01, 0xFD}},
        {false, {0x01, 0x85, 0x00, 0x00, '1', '.', '2'}, P::ReadingBootloader, {0x01, 0x85, 0x34}},
        {true, {}, P::ReadingBootloader, {0x01, 0x85, 0x35}},
        {true, {}, P::ReadingBootloader, {0x01, 0x86, 0x54}},
        {true, {}, P::Watching, {0x01, 0xFD}},
        {false, {0x01, 0x85, 0x00, 0x00, '1', '.', '2'}, P::Watching, {0x01, 0xFD}},
    });
    const SessionState& st = s.State();
    EXPECT_EQ(st.application, (VersionLabel{VersionShown::Text, " 1.0"}));
    EXPECT_EQ(st.bootloader, (VersionLabel{VersionShown::Text, " 1.2"}));
    EXPECT_EQ(st.section, SectionShown::Bootloader);
    EXPECT_EQ(st.switchOffer, SwitchOffer::ToApplication);
    EXPECT_FALSE(st.writeProgramOffered);  // no file loaded
    // The poll knows the bootloader runs: the switch asks it to start the application.
    s.SwitchSection();
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
    EXPECT_EQ(s.State().phase, P::Switching);
}

TEST_F(SessionTest, InstrumentInItsBootloaderSettlesOnItsOwnSteadyPoll) {
    StartPoll();
    RunSequence({
        {false, {0x01, 0x85, 0x00, 0x00, '2', '.', '1'}, P::ReadingBootloader, {0x01, 0x85, 0x34}},
        {false, {0x01, 0x85, 0x34, 0x00, 1, 2, 3}, P::ReadingBootloader, {0x01, 0x85, 0x35}},
        {false, {0x01, 0x85, 0x35, 0x00, 0x40}, P::ReadingBootloader, {0x01, 0x86, 0x54}},
        {false, {0x01, 0x86, 0x54, 0x00}, P::WatchingBootloader, {0x01, 0xFD}},
        {false, {0x01, 0x85, 0x00, 0x00}, P::WatchingBootloader, {0x01, 0xFD}},
    });
    EXPECT_EQ(s.State().pageSize, 64u);
    EXPECT_EQ(s.State().bootloader.text, " 2.1");
    EXPECT_EQ(s.State().signature, (Bytes{1, 2, 3}));
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::None);
    // The window offers no switch on this poll: the section button does nothing.
    ClearLog();
    s.SwitchSection();
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(LogNames(), (Names{"Send"}));
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
}

TEST_F(SessionTest, TheThreeQueriesGoOutOnceAnsweredOrNot) {
    const Bytes answers[] = {
        {0x01, 0x85, 0x34, 0x01}, {0x01, 0x85, 0x35, 0x01}, {0x01, 0x86, 0x54, 0x01}};
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered" : "silent");
        StartPoll();
        Reply({0x01, 0x85, 0x00, 0x00});
        ClearLog();
        for (int i = 0; i < 3; ++i)
            answered ? Reply(answers[i]) : Silence();
        EXPECT_EQ(sends, 3);
        EXPECT_EQ(s.State().phase, P::WatchingBootloader);
        EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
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
    const Bytes app = {0x01, 0xFD, '1'};
    const Bytes boot = {0x01, 0x85, 0x00, 0x00, '2'};
    const Bytes q4 = {0x01, 0x85, 0x34, 0x00};
    const Bytes qp = {0x01, 0x85, 0x35, 0x00, 0x40};
    const Bytes qt = {0x01, 0x86, 0x54, 0x00};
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
         {0x01, 0xFD},
         P::Identifying,
         V::NoLink,
         V::NoLink,
         C::NoLink,
         {0x01, 0xFD}},
        {"enter bootloader",
         join({app}),
         P::EnteringBootloader,
         {0x01, 0x70},
         P::EnteringBootloader,
         V::NoLink,
         V::Text,
         C::Asking,
         {0x01, 0x70}},
        {"read bootloader",
         join({app, boot}),
         P::ReadingBootloader,
         {0x01, 0xFD},
         P::ReadingBootloader,
         V::NoLink,
         V::Text,
         C::Asking,
         {0x01, 0x85, 0x34}},
        {"query 4",
         join({boot}),
         P::ReadingBootloader,
         {0x01, 0x85, 0x34},
         P::ReadingBootloader,
         V::Text,
         V::Blank,
         C::Asking,
         {0x01, 0x85, 0x35}},
        {"page size",
         join({boot, q4}),
         P::ReadingBootloader,
         {0x01, 0x85, 0x35},
         P::ReadingBootloader,
         V::Text,
         V::Blank,
         C::Asking,
         {0x01, 0x86, 0x54}},
        {"query T",
         join({boot, q4, qp}),
         P::ReadingBootloader,
         {0x01, 0x86, 0x54},
         P::WatchingBootloader,
         V::Text,
         V::Blank,
         C::Asking,
         {0x01, 0xFD}},
        {"watch bootloader",
         join({boot, q4, qp, qt}),
         P::WatchingBootloader,
         {0x01, 0xFD},
         P::WatchingBootloader,
         V::Text,
         V::Blank,
         C::NoLink,
         {0x01, 0xFD}},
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
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    Reply({0x01, 0x85, 0x00, 0x00});  // answering again restores them
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    EXPECT_TRUE(s.State().writeProgramOffered);
}

// Twice in a row: once alone may be the poll reply repeated on the line.
TEST_F(SessionTest, ApplicationStillAnsweringTheSwitchMeansNoBootloader) {
    StartPoll();
    Reply({0x01, 0xFD, '1'});
    for (int i = 0; i < 3; ++i) {
        Reply({0x01, 0xFD, '1'});
        EXPECT_EQ(s.State().phase, P::EnteringBootloader);
        EXPECT_EQ(s.State().bootloader.shown, i == 0 ? VersionShown::Blank : VersionShown::Missing);
        EXPECT_EQ(request, (Bytes{0x01, 0x70}));
    }
}

TEST_F(SessionTest, ReplyAfterThePollWasStoppedChangesNothingAndSendsNothing) {
    StartPoll();
    s.StartOrStopPollByAddress();
    Flush();
    const SessionState before = s.State();
    s.OnReply(Bytes{0x01, 0xFD, '9'});
    s.OnSilence();
    const auto effects = s.TakeEffects();  // only the note that the frame was dropped
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<effect::Ignored>(effects[0]));
    EXPECT_EQ(s.State(), before);
}

// ---- replies: every position is read within the message ------------------------------------

TEST_F(SessionTest, VersionTexts) {
    Bytes longApp = {0x01, 0xFD};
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
        {"bootloader ending after its status", {0x01, 0x85, 0x00, 0x00}, true, " "},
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
    ASSERT_EQ(request, (Bytes{0x01, 0x70}));
    Reply({0x01});  // enter bootloader: still waiting
    EXPECT_EQ(s.State().phase, P::EnteringBootloader);
    EXPECT_EQ(sends, sent + 1);
    Reply({0x01, 0x85});  // the bootloader, cut short
    EXPECT_EQ(s.State().phase, P::ReadingBootloader);
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    Reply({0x01, 0x85});  // read bootloader: version blank
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x34}));
    Reply({0x01, 0x85, 0x34, 0x00});
    EXPECT_TRUE(s.State().signature.empty());
    ASSERT_EQ(request, (Bytes{0x01, 0x85, 0x35}));
    Reply({0x01, 0x85, 0x35, 0x00});  // no payload byte
    EXPECT_EQ(s.State().pageSize, 0u);
}

TEST_F(SessionTest, PageSizeIsTakenOnlyFromAGoodPageSizeReply) {
    struct Case {
        Bytes reply;
        uint32_t pageSize;
    };
    const std::vector<Case> cases = {
        {{0x01, 0x85, 0x35, 0x00, 0x40}, 64},
        {{0x01, 0x85, 0x35, 0x00, 0x80}, 128},
        {{0x01, 0x85, 0x35, 0x01, 0x40}, 0},  // status not 0
        {{0x01, 0x85, 0x34, 0x00, 0x40}, 0},  // wrong sub-code
        {{0x01, 0xFD, 0x35, 0x00, 0x40}, 0},  // not the bootloader
        {{0x01, 0x85, 0x35}, 0},              // ends before the status
    };
    for (const auto& c : cases) {
        StartPoll();
        Reply({0x01, 0x85, 0x00, 0x00});
        Reply({0x01, 0x85, 0x34, 0x00});
        ASSERT_EQ(request, (Bytes{0x01, 0x85, 0x35}));
        Reply(c.reply);
        EXPECT_EQ(s.State().pageSize, c.pageSize);
        s.StartOrStopPollByAddress();
    }
}

// ---- the program write ----------------------------------------------------------------------

class SessionWriteTest : public SessionTest {
  protected:
    // A loaded program of lastRow + 1 rows, an instrument on the steady poll with its bootloader
    // reported, the write started; the request outstanding is still the poll.
    void StartWrite(uint32_t lastRow, uint8_t pageSize) {
        for (uint32_t i = 0; i < 4096; ++i)
            program->bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
        LoadProgram(lastRow);
        ReachWatchFromApplication(pageSize);
        ClearLog();
        s.StartProgramWrite();
        EXPECT_EQ(EffectNames(), (Names{"Beep", "OpenProgress"}));
        EXPECT_TRUE(s.State().write.active);
        EXPECT_FALSE(s.State().writeProgramOffered);
        Reply({0x01, 0x85, 0x00, 0x00});  // the poll's reply: the first chunk goes out
        ASSERT_EQ(s.State().phase, P::Writing);
    }
    // After a missed write reply the write first polls; the bootloader's answer lets the chunk
    // go out again.
    void AnswerLinePoll() {
        if (s.State().phase == P::Writing && request == Bytes{0x01, 0xFD})
            Reply({0x01, 0x85, 0x00, 0x00});
    }
    void ChunkOk() {
        AnswerLinePoll();
        Reply({0x01, 0x85, 0x31, 0x00});
    }
    Bytes ChunkFor(uint8_t count, uint32_t row) const {
        Bytes m = {
            0x01, 0x85, 0x31, count, static_cast<uint8_t>(row), static_cast<uint8_t>(row >> 8)};
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = uint64_t{row} * 16 + i;
            m.push_back(at < ImageCapacity ? program->bytes[at] : 0xFF);
        }
        return m;
    }
};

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
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    EXPECT_FALSE(s.State().writeProgramOffered);  // until the bootloader answers again
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_TRUE(s.State().writeProgramOffered);
    // Nothing of the write is left over: the poll goes on, and a new write starts from row 0.
    const uint32_t chunks = s.State().write.chunksSent;
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().write.chunksSent, chunks);
    s.StartProgramWrite();
    Reply({0x01, 0x85, 0x00, 0x00});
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
    Reply({0x01, 0x85, 0x00, 0x00});
    ASSERT_EQ(s.State().phase, P::Writing);
    Reply({0x01, 0x85, 0x31, 0x00});  // a single row: complete at once
    EXPECT_FALSE(s.State().write.active);
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::ToApplication);
    EXPECT_EQ(s.State().application.shown, VersionShown::Unknown);
    // The poll takes the instrument as in its bootloader: the switch starts the application.
    ClearLog();
    s.SwitchSection();
    EXPECT_EQ(EffectNames(), (Names{"Beep"}));
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
}

TEST_F(SessionWriteTest, MissedReplyResendsTheSameChunk) {
    StartWrite(20, 0);
    ChunkOk();
    const Bytes chunk = request;
    Silence();
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));  // first the line is made sure of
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
    const Bytes refusal = {0x01, 0x85, 0x31, 0x01};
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
        {0x01, 0xFD, '1', '.', '0'},  // an application
        {0x01},                       // an empty frame
        {},                           // not even the address
        {0x01, 0x85, 0x32, 0x00},     // another command's reply
        {0x01, 0x86, 0x31, 0x00},     // another code
    };
    for (const Bytes& frame : notReplies) {
        SCOPED_TRACE(::testing::PrintToString(frame));
        StartWrite(20, 0);
        const int sent = sends;
        Reply(frame);
        EXPECT_EQ(sends, sent);
        EXPECT_TRUE(s.AwaitingReply());
        EXPECT_EQ(s.State().write.misses, 0u);
        Reply({0x01, 0x85, 0x31, 0x00});
        EXPECT_EQ(s.State().write.row, 1u);
        s.StartOrStopPollByAddress();
        ClearLog();
    }
    const std::vector<Bytes> failed = {
        {0x01, 0x85, 0x31, 0x01},  // status not 0
        {0x01, 0x85, 0x31},        // ends before the status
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
    Reply({0x01, 0x85, 0x31, 0x00});
    EXPECT_EQ(ignored, 1);
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    EXPECT_EQ(s.State().poll, PollMode::ByAddress);
    // No write is pending any more: the bootloader's answer gets the next poll, not a chunk.
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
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
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(s.State().phase, P::Identifying);
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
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
    Reply({0x01, 0x85, 0x31, 0x00});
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
    Reply({0x01, 0x85, 0x00, 0x00});
    ASSERT_EQ(s.State().phase, P::Writing);
    for (int i = 0; i < 40; ++i)
        s.OnTick();
    EXPECT_TRUE(s.State().write.active);
    EXPECT_TRUE(Errors().empty());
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

// ---- a write only on an identified bootloader -----------------------------------------------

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
    Reply({0x01, 0x85, 0x00, 0x00});  // pending switch: not offered again
    EXPECT_FALSE(s.State().writeProgramOffered);
    Reply({0x01, 0x85, 0x12, 0x00});
    Reply({0x01, 0xFD, '1'});  // the application runs
    EXPECT_FALSE(s.State().writeProgramOffered);
    EXPECT_FALSE(s.State().writeDataOffered);
    s.StartProgramWrite();  // not offered: nothing happens
    EXPECT_TRUE(EffectNames().empty());
    EXPECT_FALSE(s.State().write.active);
    // Nor is a write pending: the bootloader answering again gets a poll, not a chunk.
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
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
    Reply({0x01, 0xFD, '1'});  // the application answered
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_TRUE(s.State().write.active);
    EXPECT_EQ(s.State().write.chunksSent, 0u);
    Reply({0x01, 0x85, 0x00, 0x00});  // bootloader again: the first chunk
    EXPECT_EQ(s.State().phase, P::Writing);
    EXPECT_EQ(request.size(), 6u + 16u);
    EXPECT_EQ(request[1], protocol::kBootloader);
    EXPECT_EQ(request[2], protocol::kWriteChunk);
}

TEST_F(SessionTest, WriteFromTheBootloadersOwnSteadyPollIsTaken) {
    LoadProgram(3);
    ReachWatchBootloader(64);
    s.StartProgramWrite();
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(s.State().phase, P::Writing);
    EXPECT_EQ(request.size(), 6u + 64u);
    // Cancelled, the write goes back to the poll it came from.
    s.CancelWrite();
    EXPECT_EQ(s.State().phase, P::WatchingBootloader);
    Reply({0x01, 0x85, 0x31, 0x00});  // the withdrawn chunk's acknowledgement
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(s.State().phase, P::WatchingBootloader);
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::None);
    EXPECT_TRUE(s.State().writeProgramOffered);
}

// ---- section switch and the address ---------------------------------------------------------

TEST_F(SessionTest, SectionSwitchToTheApplicationAndBack) {
    ReachWatchFromApplication(64);
    ClearLog();
    s.SwitchSection();
    EXPECT_EQ(EffectNames(), (Names{"Beep"}));
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    Reply({0x01, 0x85, 0x00, 0x00});  // the poll outstanding: still asking
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
    EXPECT_EQ(s.State().phase, P::Switching);
    Reply({0x01, 0x85, 0x12, 0x00});
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    Reply({0x01, 0xFD, '1', '.', '0'});
    EXPECT_EQ(s.State().section, SectionShown::Application);
    EXPECT_EQ(s.State().switchOffer, SwitchOffer::ToBootloader);

    s.SwitchSection();
    Reply({0x01, 0xFD, '1', '.', '0'});
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    EXPECT_EQ(request, (Bytes{0x01, 0x70}));
    EXPECT_EQ(s.State().phase, P::Switching);
    Silence();  // no reply to 0x70: back to the poll all the same
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
    // A second switch after a lost one is sent.
    s.SwitchSection();
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
}

TEST_F(SessionTest, SectionSwitchIsIgnoredOutsideTheSteadyPollAndDuringAWrite) {
    StartPoll();
    s.SwitchSection();
    EXPECT_TRUE(EffectNames().empty());    // no beep either
    Reply({0x01, 0x85, 0x00, 0x00, '1'});  // the start sequence goes on
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x34}));
    s.StartOrStopPollByAddress();
    LoadProgram(3);
    ReachWatchFromApplication(0);
    s.StartProgramWrite();
    Flush();
    s.SwitchSection();
    EXPECT_TRUE(EffectNames().empty());
    Reply({0x01, 0x85, 0x00, 0x00});  // the write, not the switch, goes out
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
    EXPECT_EQ(request, (Bytes{33, 0xFD}));
}

TEST_F(SessionTest, SecondPressWhileThePortReopensGivesTheStartUp) {
    s.StartOrStopPollByAddress();
    s.StartOrStopPollByAddress();
    EXPECT_FALSE(s.State().startingPoll);
    s.OnPortOpened();
    EXPECT_EQ(s.State().poll, PollMode::Off);
    EXPECT_EQ(EffectNames(), (Names{"Beep", "ReopenPort", "Beep"}));
}

// ---- only the reply to the request on the wire counts ---------------------------------------

// Frames that come while no request is on the wire (in the pause after a reply) are dropped:
// the write sends every row once, in order, whatever arrives in its pauses.
TEST_F(SessionWriteTest, FramesInThePauseMoveNothing) {
    const std::vector<std::pair<const char*, Bytes>> strays = {
        {"repeated acknowledgement", {0x01, 0x85, 0x31, 0x00}},
        {"bootloader poll reply", {0x01, 0x85, 0x00, 0x00, '1'}},
        {"application reply", {0x01, 0xFD, '1', '.', '0'}},
        {"refusal", {0x01, 0x85, 0x31, 0x01}},
        {"empty frame", {}},
    };
    for (const auto& [name, stray] : strays) {
        SCOPED_TRACE(name);
        StartWrite(3, 0);  // four one-row chunks
        holdPauses = true;
        std::vector<uint32_t> rowsSent;
        while (s.State().write.active) {
            if (request == Bytes{0x01, 0xFD}) {
                // Confirming since the first stray: the poll's reply lets the next chunk go.
                Reply({0x01, 0x85, 0x00, 0x00});
                EndPause();
                continue;
            }
            ASSERT_EQ(request.size(), 6u + 16u);
            rowsSent.push_back(request[4] | request[5] << 8);
            Reply({0x01, 0x85, 0x31, 0x00});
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
    const Bytes ack = {0x01, 0x85, 0x31, 0x00};
    const Bytes pollReply = {0x01, 0x85, 0x00, 0x00, '1'};
    const Bytes poll = {0x01, 0xFD};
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
            Reply({0x01, 0x85, 0x31, 0x00});
        ASSERT_TRUE(s.State().write.active);
        EXPECT_EQ(sends, before);
        EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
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
        {"cancel", [](InstrumentSession& x) { x.CancelWrite(); }, {0x01, 0xFD}},
        {"poll stopped", [](InstrumentSession& x) { x.StartOrStopPollByAddress(); }, {}},
        {"page reset", [](InstrumentSession& x) { x.ResetWorkPage(); }, {}},
        {"port closed", [](InstrumentSession& x) { x.OnPortClosed(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartWrite(20, 0);
        holdPauses = true;
        Reply({0x01, 0x85, 0x31, 0x00});  // row 0 accepted: the pause before row 1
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
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
}

// A new address while a poll runs is another instrument: it is identified from the start, and
// nothing learnt of the last one is shown or offered for it.
TEST_F(SessionTest, ChangedAddressDuringAPollStartsTheIdentificationOver) {
    LoadProgram(3);
    ReachWatchFromApplication(64);
    ASSERT_TRUE(s.State().writeProgramOffered);
    holdPauses = true;
    Reply({0x01, 0x85, 0x00, 0x00});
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
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(ignored, 1);
    EndPause();
    EXPECT_EQ(request, (Bytes{0x07, 0xFD}));
    EXPECT_EQ(st.phase, P::Identifying);
    // Applying the same address again changes nothing.
    Reply({0x07, 0xFD, '3'});
    EndPause();
    const SessionState before = st;
    s.ApplyNetworkAddressText("7");
    EXPECT_EQ(s.State(), before);
}

// The instrument found in its bootloader reboots into its application: the write is no longer
// offered, the section shows what answered, and a pending write waits for the bootloader.
TEST_F(SessionTest, ApplicationAnsweringTheBootloadersPollWithdrawsTheWrite) {
    LoadProgram(3);
    ReachWatchBootloader(0);
    ASSERT_TRUE(s.State().writeProgramOffered);
    s.StartProgramWrite();
    Reply({0x01, 0xFD, '2', '.', '0'});
    EXPECT_EQ(s.State().section, SectionShown::Application);
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));  // no chunk to an application
    EXPECT_EQ(s.State().phase, P::WatchingBootloader);
    Reply({0x01, 0xFD, '2', '.', '0'});
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(s.State().phase, P::Writing);
    EXPECT_EQ(request[2], 0x31);

    // Without a write: the offer goes and comes back with the bootloader.
    s.CancelWrite();
    s.StartOrStopPollByAddress();
    ClearLog();
    ReachWatchBootloader(0);
    Reply({0x01, 0xFD, '2', '.', '0'});
    EXPECT_FALSE(s.State().writeProgramOffered);
    EXPECT_EQ(s.State().section, SectionShown::Application);
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_TRUE(s.State().writeProgramOffered);
    EXPECT_EQ(s.State().section, SectionShown::Bootloader);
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
        Reply({0x01, 0xFD, '1'});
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
                Reply({0x01, 0x85, 0x00, 0x00});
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
            EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
        }
        s.SetSilenceLimit(0);
        if (s.State().poll != PollMode::Off)
            s.StartOrStopPollByAddress();
        ClearLog();
    }
}

// A write ends on its own failures; its silences (the chunk's and the poll that makes sure of
// the line) never stop the poll as a silent instrument.
TEST_F(SessionWriteTest, SilencesDuringAWriteDoNotCountTowardTheLimit) {
    StartWrite(20, 0);
    s.SetSilenceLimit(1);
    Silence();  // the chunk
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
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

// ---- the application started from the bootloader --------------------------------------------

TEST_F(SessionTest, ApplicationIsStartedFromTheBootloadersOwnPollAndPolledUntilItAnswers) {
    LoadProgram(3);
    ReachWatchBootloader(0);
    ASSERT_TRUE(s.State().writeProgramOffered);
    holdPauses = true;
    Reply({0x01, 0x85, 0x00, 0x00});  // the pause before the next request
    ClearLog();
    s.StartApplicationFromBootloader();
    EXPECT_EQ(LogNames(), Names{});  // no beep: not the window's button
    EXPECT_EQ(s.State().section, SectionShown::Asking);
    EXPECT_FALSE(s.State().writeProgramOffered);
    EndPause();  // laid when the pause ends
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    holdPauses = false;
    Reply({0x01, 0x85, 0x12, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    // Its bootloader still answering, or nothing answering yet: asked again.
    Reply({0x01, 0x85, 0x00, 0x00});
    Silence();
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    EXPECT_EQ(s.State().runningApplication.shown, VersionShown::Blank);
    EXPECT_FALSE(s.State().writeProgramOffered);
    Reply({0x01, 0xFD, '3', '.', '1'});
    const SessionState& st = s.State();
    EXPECT_EQ(st.phase, P::Watching);
    EXPECT_EQ(st.section, SectionShown::Application);
    EXPECT_EQ(st.switchOffer, SwitchOffer::ToBootloader);
    EXPECT_EQ(st.application, (VersionLabel{VersionShown::Text, " 3.1"}));
    EXPECT_EQ(st.runningApplication, (VersionLabel{VersionShown::Text, " 3.1"}));
    EXPECT_FALSE(st.applicationStartRefused);
    EXPECT_FALSE(st.writeProgramOffered);
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    // The steady poll goes on; the section button now asks for the bootloader.
    s.SwitchSection();
    Reply({0x01, 0xFD, '3', '.', '1'});
    EXPECT_EQ(request, (Bytes{0x01, 0x70}));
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
        {"identifying", [this] { StartPoll(); }, {0x01, 0xFD, '1'}, {0x01, 0x70}},
        {"reading the bootloader",
         [this] {
             StartPoll();
             Reply({0x01, 0x85, 0x00, 0x00});
         },
         {0x01, 0x85, 0x34, 0x00},
         {0x01, 0x85, 0x35}},
        // Found in its application: the section button switches it.
        {"steady poll",
         [this] { ReachWatchFromApplication(0); },
         {0x01, 0x85, 0x00, 0x00},
         {0x01, 0xFD}},
        {"pending write",
         [this] {
             LoadProgram(3);
             ReachWatchBootloader(0);
             s.StartProgramWrite();
         },
         {0x01, 0x85, 0x00, 0x00},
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
        {"status not 0", {0x01, 0x85, 0x12, 0x01}},
        {"the request heard back, then silence", {0x01, 0x85, 0x12}},
        {"another command's reply, then silence", {0x01, 0x85, 0x00, 0x00}},
        {"the application, then silence", {0x01, 0xFD, '1'}},
        {"empty frame, then silence", {}},
        {"silence", {0xEE}},
    };
    for (const auto& [name, refusal] : refusals) {
        SCOPED_TRACE(name);
        LoadProgram(3);
        s.SetSilenceLimit(1);  // the start request's silence is no silent instrument
        ReachWatchBootloader(0);
        s.StartApplicationFromBootloader();
        Reply({0x01, 0x85, 0x00, 0x00});
        ASSERT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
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
        EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
        Reply({0x01, 0x85, 0x00, 0x00});
        EXPECT_TRUE(s.State().writeProgramOffered);
        EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
        // Asked again, it clears the refusal and sends the start request again.
        s.StartApplicationFromBootloader();
        EXPECT_FALSE(s.State().applicationStartRefused);
        Reply({0x01, 0x85, 0x00, 0x00});
        EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
        s.SetSilenceLimit(0);
        s.StartOrStopPollByAddress();
        ClearLog();
    }
}

TEST_F(SessionTest, ApplicationStartAskedAgainWhileAwaitingTheApplicationIsSentAgain) {
    ReachWatchBootloader(0);
    s.StartApplicationFromBootloader();
    Reply({0x01, 0x85, 0x00, 0x00});
    Reply({0x01, 0x85, 0x12, 0x00});
    ASSERT_EQ(request, (Bytes{0x01, 0xFD}));
    s.StartApplicationFromBootloader();
    Reply({0x01, 0x85, 0x00, 0x00});  // the bootloader answers the poll
    EXPECT_EQ(request, (Bytes{0x01, 0x85, 0x12}));
    EXPECT_EQ(s.State().phase, P::StartingApplication);
    Reply({0x01, 0x85, 0x12, 0x00});
    EXPECT_EQ(request, (Bytes{0x01, 0xFD}));
    Reply({0x01, 0xFD, '1'});
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().section, SectionShown::Application);
}

// ---- what the bootloader and the application report -----------------------------------------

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
    Reply({0x01, 0x85, 0x00, 0x00});
    Reply({0x01, 0x85, 0x12, 0x00});
    Reply({0x01, 0xFD, '2', '.', '0'});
    EXPECT_EQ(s.State().phase, P::Watching);
    EXPECT_EQ(s.State().runningApplication, (VersionLabel{VersionShown::Text, " 2.0"}));
    EXPECT_EQ(s.State().application, (VersionLabel{VersionShown::Text, " 1.0"}));
    Reply({0x01, 0xFD, '2', '.', '1'});
    EXPECT_EQ(s.State().runningApplication, (VersionLabel{VersionShown::Text, " 2.1"}));
    // The bootloader answering does not make the application's version unknown.
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(s.State().runningApplication, (VersionLabel{VersionShown::Text, " 2.1"}));
    s.StartOrStopPollByAddress();
    StartPoll();
    EXPECT_EQ(s.State().runningApplication.shown, VersionShown::Blank);
}

}  // namespace
}  // namespace brandwick::testing
