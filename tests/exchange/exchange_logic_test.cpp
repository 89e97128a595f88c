// The exchange's logic against a recording view: replies and time-outs are handed to the reply
// handler directly, and each request is read from the request buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "exchange/exchange_rules.h"
#include "exchange_fixture.h"

namespace brandwick::testing {
namespace {

using S = ExchangeStep;
using R = ReplyKind;
using Bytes = std::vector<uint8_t>;

// Caption a label shows when a reply is missing or unrecognised. The leading space is part of the
// compared text. The error box raised when a write ends on a time-out uses a different wording, so
// the two strings are not interchangeable.
constexpr const char* kNoLink = " Нет связи!!!";

// ---- request builder ------------------------------------------------------------------------

TEST_F(ExchangeTest, FirstRequestIsAPollOfTheAddressedInstrument) {
    StartPoll();
    EXPECT_EQ(ex.State.Step, S::StepIdentify);
    EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));
}

// 1193215 is 0x1234FF, so the low bytes go out as FF, 34, 12 after a leading zero. That makes a
// four-byte address, and the command byte 0xFD follows directly behind it.
TEST_F(ExchangeTest, SerialNumberPollLaysZeroThenThreeLowBytesLeastSignificantFirst) {
    ex.State.SerialNo = 1'193'215;  // 0x1234FF
    ex.RequestSerialClick();
    EXPECT_EQ(ex.State.AddressLength, 4);
    EXPECT_EQ(Request(), (Bytes{0x00, 0xFF, 0x34, 0x12, 0xFD}));
}

TEST_F(ExchangeTest, NothingIsBuiltWhileThePortFailedOrThePollIsOff) {
    // The length is zeroed by hand so that a later zero proves the builder wrote nothing, whatever
    // the fixture left in the buffer.
    ex.State.RequestLength = 0;
    ex.SendNextRequest();  // poll off
    EXPECT_EQ(ex.State.RequestLength, 0);
    ex.State.PollMode = PollKind::PollByAddress;
    ex.State.PortFailed = true;
    ex.SendNextRequest();
    EXPECT_EQ(ex.State.RequestLength, 0);
    // The step has not moved either: a blocked builder must leave the sequence where it was, or
    // the first poll would be skipped once the port works.
    EXPECT_EQ(ex.State.Step, S::StepStart);
}

// An instrument found in its application is moved into its bootloader, and the three queries
// go out once whether answered or not.
TEST_F(ExchangeTest, InstrumentInItsApplicationIsMovedIntoItsBootloader) {
    StartPoll();
    // A row holds whether a time-out happens instead of a reply, the reply frame, the step
    // expected afterwards and the request expected in the buffer. Rows build on one another. Row
    // two shows that an unanswered 0x70 is repeated, while the later time-outs of the queries 34,
    // 35 and 54 move the sequence on.
    const std::vector<Step> rows = {
        {false, {0x01, 0xFD, '1', '.', '0'}, S::StepEnterBootloader, {0x01, 0x70}},
        {true, {}, S::StepEnterBootloader, {0x01, 0x70}},
        {false, {0x01, 0x85, 0x70, 0x00}, S::StepReadBootloader, {0x01, 0xFD}},
        {false, {0x01, 0x85, 0x00, 0x00, '1', '.', '2'}, S::StepQuery4, {0x01, 0x85, 0x34}},
        {true, {}, S::StepQueryPageSize, {0x01, 0x85, 0x35}},
        {true, {}, S::StepQueryT, {0x01, 0x86, 0x54}},
        {true, {}, S::StepWatch, {0x01, 0xFD}},
        {false, {0x01, 0x85, 0x00, 0x00, '1', '.', '2'}, S::StepWatch, {0x01, 0xFD}},
    };
    RunSequence(rows);
    EXPECT_EQ(view.CaptionOf(Control::ApplicationSoftVersion), " 1.0");
    EXPECT_EQ(view.CaptionOf(Control::BootLoaderSoftVersion), " 1.2");
    EXPECT_EQ(view.ColourOf(Control::BootLoaderSoftVersion), Colour::White);
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), " в загрузчике");
    EXPECT_TRUE(view.Enabled(Control::ChangeProgrammSection));
    // The application reads back as the place to switch to because the last version reply came
    // with code 0x85, from the bootloader, so the button names the opposite section.
    EXPECT_EQ(view.CaptionOf(Control::ChangeProgrammSection), "Перейти в приложение");
    // The time-out of 0x70 showed the loss in the bootloader's label only.
    EXPECT_EQ(view.CaptionsOf(Control::BootLoaderSoftVersion).front(), kNoLink);
}

TEST_F(ExchangeTest, InstrumentInItsBootloaderSettlesOnItsOwnSteadyPoll) {
    StartPoll();
    // Disabled in advance so that the check at the end means something: this path must not enable
    // the button, unlike the path that starts from the application.
    view.SetEnabled(Control::ChangeProgrammSection, false);
    // Here the first poll is answered with code 0x85, so the 0x70 step is skipped and the queries
    // start at once. The sequence ends in StepWatchBootloader, not StepWatch, and a further
    // bootloader reply keeps it there.
    const std::vector<Step> rows = {
        {false, {0x01, 0x85, 0x00, 0x00, '2', '.', '1'}, S::StepQuery4, {0x01, 0x85, 0x34}},
        {false, {0x01, 0x85, 0x34, 0x00, 1, 2, 3}, S::StepQueryPageSize, {0x01, 0x85, 0x35}},
        {false, {0x01, 0x85, 0x35, 0x00, 0x40}, S::StepQueryT, {0x01, 0x86, 0x54}},
        {false, {0x01, 0x86, 0x54, 0x00}, S::StepWatchBootloader, {0x01, 0xFD}},
        {false, {0x01, 0x85, 0x00, 0x00}, S::StepWatchBootloader, {0x01, 0xFD}},
    };
    RunSequence(rows);
    EXPECT_EQ(ex.State.LastReply, R::ReplyStayInBootloader);
    // The byte after the zero status in the 85 35 reply is the page size, 0x40, which is 64.
    EXPECT_EQ(ex.State.DevicePageSize, 64u);
    EXPECT_EQ(view.CaptionOf(Control::BootLoaderSoftVersion), " 2.1");
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), " в загрузчике");
    EXPECT_FALSE(view.Enabled(Control::ChangeProgrammSection));
}

TEST_F(ExchangeTest, NoAnswerRepeatsTheFirstPollAndShowsTheLossInRed) {
    StartPoll();
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), "??????");
    // Repeated time-outs neither advance the step nor stop the poll. This differs from a write,
    // where the third miss ends the exchange.
    for (int i = 0; i < 3; ++i) {
        Timeout();
        EXPECT_EQ(ex.State.Step, S::StepIdentify);
        EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));
    }
    for (Control c :
         {Control::BootLoaderSoftVersion, Control::ApplicationSoftVersion, Control::WeAreIn}) {
        EXPECT_EQ(view.CaptionOf(c), kNoLink) << ControlName(c);
        EXPECT_EQ(view.ColourOf(c), Colour::Red) << ControlName(c);
    }
    EXPECT_FALSE(view.Enabled(Control::ChangeProgrammSection));
    // A time-out does not count as a reply kind, so the last reply stays at its idle value.
    EXPECT_EQ(ex.State.LastReply, R::ReplyNone);
}

TEST_F(ExchangeTest, UnknownAnswerToTheFirstPollMarksBothVersionsLost) {
    StartPoll();
    // 0x42 is neither 0xFD, the application's code, nor 0x85, the bootloader's. The frame carries
    // a valid address but identifies nothing, so it is shown as a loss and the step stays on
    // identifying.
    Reply({0x01, 0x42});
    EXPECT_EQ(view.CaptionOf(Control::BootLoaderSoftVersion), kNoLink);
    EXPECT_EQ(view.ColourOf(Control::ApplicationSoftVersion), Colour::Red);
    EXPECT_EQ(ex.State.Step, S::StepIdentify);
}

TEST_F(ExchangeTest, ApplicationStillAnsweringTheSwitchMeansNoBootloader) {
    StartPoll();
    // The first 0xFD reply identifies the application and causes 0x70 to be sent. The same reply
    // arriving as the answer to 0x70 means the instrument did not leave its application.
    Reply({0x01, 0xFD, '1'});
    Reply({0x01, 0xFD, '1'});
    EXPECT_EQ(ex.State.LastReply, R::ReplyNoBootloader);
    EXPECT_EQ(view.CaptionOf(Control::BootLoaderSoftVersion), " Загрузчик отсутствует");
    EXPECT_EQ(view.ColourOf(Control::BootLoaderSoftVersion), Colour::Red);
    EXPECT_EQ(Request(), (Bytes{0x01, 0x70}));  // asked again
}

TEST_F(ExchangeTest, ReplyAfterThePollWasStoppedChangesNothingAndSendsNothing) {
    StartPoll();
    // The button toggles, so this second press stops the poll that StartPoll began. A reply or
    // time-out already on its way can still reach the handler afterwards.
    ex.RequestAddressClick();  // stop
    view.ClearLogs();
    // Cleared after the stop, so that a non-zero length below could only come from a request built
    // by the late reply or the late time-out.
    ex.State.RequestLength = 0;
    Reply({0x01, 0xFD, '9'});
    Timeout();
    EXPECT_EQ(ex.State.RequestLength, 0);
    EXPECT_TRUE(view.captionLog.empty());
    EXPECT_EQ(ex.State.LastReply, R::ReplyNone);
}

// ---- replies: versions and the page size ----------------------------------------------------

struct VersionCase {
    // Used as the trace name, so a failing row can be told from the others in the loop.
    const char* name;
    Bytes reply;
    Control label;
    // Expected caption including the leading space that the label puts before the version text.
    // The space counts towards the length limit.
    std::string shown;
};

// An application reply has its text from byte 2, after address and code. A bootloader reply has it
// from byte 4, after address, code, sub-code and status. The cases check those offsets, the end of
// the text and its conversion for display.
TEST_F(ExchangeTest, VersionTexts) {
    Bytes longApp = {0x01, 0xFD};
    for (int i = 0; i < 230; ++i)
        longApp.push_back('a' + i % 26);
    std::string longShown = " ";
    // The frame carries 230 letters, but the space and 198 letters already make 199 characters, so
    // the remaining 32 letters are dropped.
    for (int i = 0; i < 198; ++i)
        longShown.push_back(static_cast<char>('a' + i % 26));
    // In the code page case the bytes C2 E5 F0 are the Cyrillic letters В, е, р in Windows-1251,
    // while the expected caption is written in this source file's own encoding. The comparison
    // therefore covers the conversion too.
    const std::vector<VersionCase> cases = {
        {"application", {0x01, 0xFD, 0x31, 0x2E, 0x30}, Control::ApplicationSoftVersion, " 1.0"},
        {"bootloader, sub-code and status not looked at",
         {0x01, 0x85, 0x77, 0x66, 0x31, 0x2E, 0x32},
         Control::BootLoaderSoftVersion,
         " 1.2"},
        {"bootloader ending after its status",
         {0x01, 0x85, 0x00, 0x00},
         Control::BootLoaderSoftVersion,
         " "},
        {"a zero byte ends the text",
         {0x01, 0xFD, '3', 0x00, '4'},
         Control::ApplicationSoftVersion,
         " 3"},
        {"code page 1251",
         {0x01, 0xFD, 0xC2, 0xE5, 0xF0, ' ', '2'},
         Control::ApplicationSoftVersion,
         " Вер 2"},
        {"cut at 199 characters", longApp, Control::ApplicationSoftVersion, longShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPoll();
        // Checks that the stop at the end of the previous case really let the poll begin anew. A
        // version reply taken in another step would test something else.
        ASSERT_EQ(ex.State.Step, S::StepIdentify);
        Reply(c.reply);
        EXPECT_EQ(view.CaptionOf(c.label), c.shown);
        EXPECT_EQ(view.ColourOf(c.label), Colour::White);
        const std::string& kept = c.label == Control::ApplicationSoftVersion
                                      ? ex.State.ApplicationVersionText
                                      : ex.State.BootloaderVersionText;
        // The stored text is held to the limit as well as the caption, so the cut happens before
        // or while storing and not just in the display.
        EXPECT_LE(kept.size(), 199u);
        ex.RequestAddressClick();  // stop
    }
}

TEST_F(ExchangeTest, PageSizeIsTakenOnlyFromAGoodPageSizeReply) {
    struct Case {
        Bytes reply;
        uint32_t pageSize;
    };
    // A good reply needs code 0x85, sub-code 0x35 and status 0 together. The last three rows break
    // one of these conditions at a time, so a failure points to the condition that was lost.
    const std::vector<Case> cases = {
        {{0x01, 0x85, 0x35, 0x00, 0x40}, 64}, {{0x01, 0x85, 0x35, 0x00, 0x80}, 128},
        {{0x01, 0x85, 0x35, 0x01, 0x40}, 0},  // status not 0
        {{0x01, 0x85, 0x34, 0x00, 0x40}, 0},  // wrong sub-code
        {{0x01, 0xFD, 0x35, 0x00, 0x40}, 0},  // not the bootloader
    };
    for (const auto& c : cases) {
        StartPoll();
        // These two replies walk through identification and the 0x34 query, because the page size
        // is read in StepQueryPageSize.
        Reply({0x01, 0x85, 0x00, 0x00});
        Reply({0x01, 0x85, 0x34, 0x00});
        ASSERT_EQ(ex.State.Step, S::StepQueryPageSize);
        // 99 is a marker that no case expects. A bad reply has to set the size to 0; merely
        // leaving the old value in place would show up here as 99.
        ex.State.DevicePageSize = 99;
        Reply(c.reply);
        EXPECT_EQ(ex.State.DevicePageSize, c.pageSize);
        ex.RequestAddressClick();
    }
}

// ---- program-write requests -----------------------------------------------------------------

TEST(WriteChunkBytesFor, PageSizes) {
    struct Case {
        uint32_t pageSize;
        uint8_t chunk;
    };
    // The result is the page size rounded down to whole 16-byte rows and held between 16 and 64:
    // 63 gives 48, 8 is raised to 16 and 100 is cut to 64. The last two rows fit a size judged by
    // its low byte: 256 has low byte 0 and gives 16, 0x140 has low byte 0x40 and gives 64.
    const std::vector<Case> cases = {{0, 16},   {16, 16},  {32, 32},   {48, 48}, {64, 64},
                                     {128, 64}, {8, 16},   {17, 16},   {63, 48}, {100, 64},
                                     {255, 64}, {256, 16}, {0x140, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(WriteChunkBytesFor(c.pageSize), c.chunk) << "page size " << c.pageSize;
}

TEST_F(ExchangeTest, WriteRequestCarriesCountRowAndWholeRowsOfTheImage) {
    // The pattern makes neighbouring bytes and neighbouring rows differ, so a chunk taken from the
    // wrong offset does not match. Row 4, for example, starts at byte 64 with 448 mod 256, which
    // is 0xC0.
    for (uint32_t i = 0; i < 1024; ++i)
        program->Bytes[i] = static_cast<uint8_t>(i * 7);
    struct Case {
        uint32_t pageSize;
        uint32_t row;
    };
    // Row 300 is 0x012C and goes out as 2C 01, which exercises the high byte of the row number;
    // its data starts at image byte 4800. The sizes 0, 64, 128 and 48 give chunks of 16, 64, 64
    // and 48 bytes.
    for (const Case c : {Case{0, 0}, Case{64, 4}, Case{128, 4}, Case{48, 300}}) {
        SCOPED_TRACE("page size " + std::to_string(c.pageSize));
        // A full reset is needed between cases. The previous one left its write step running with
        // a saved step, and a pending one-off waits for as long as a saved step is held.
        ex.State = ExchangeState{};
        ex.State.PollMode = PollKind::PollByAddress;
        ex.State.Step = S::StepWatchBootloader;  // a write is taken only from the steady poll
        ex.State.DevicePageSize = c.pageSize;
        ex.State.PendingStep = S::StepWriteProgram;
        ex.State.WriteRow = c.row;
        ex.SendNextRequest();
        const uint8_t chunk = WriteChunkBytesFor(c.pageSize);
        // Layout of a write request: address, code 0x85, sub-code 0x31, byte count, then the row
        // number with its low byte first. The image data follows from byte 6.
        Bytes expected = {
            0x01, 0x85, 0x31, chunk, static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.row >> 8)};
        // Row numbers count 16-byte units whatever the page size, so the image offset is row times
        // 16 and a 64-byte chunk covers four rows.
        for (uint32_t i = 0; i < chunk; ++i)
            expected.push_back(program->Bytes[c.row * 16 + i]);
        EXPECT_EQ(Request(), expected);
    }
}

TEST_F(ExchangeTest, ChunkReachingPastTheImageBufferSendsErasedRows) {
    // Marks the very last byte of the buffer, so the test can tell real image data from the filler
    // that must follow it.
    program->Bytes[ImageCapacity - 1] = 0x5A;
    ex.State.PollMode = PollKind::PollByAddress;
    ex.State.Step = S::StepWatchBootloader;
    ex.State.DevicePageSize = 64;
    ex.State.PendingStep = S::StepWriteProgram;
    ex.State.WriteRow = ImageRowCount - 1;  // last row of the buffer, then three beyond it
    ex.SendNextRequest();
    const Bytes req = Request();
    // The chunk keeps its full 64 bytes although 16 of them exist in the image. The count byte and
    // the frame length must agree with each other, so the request is filled up and not shortened.
    ASSERT_EQ(req.size(), 6u + 64u);
    EXPECT_EQ(req[3], 64);
    EXPECT_EQ(req[4], static_cast<uint8_t>(ImageRowCount - 1));
    EXPECT_EQ(req[5], static_cast<uint8_t>((ImageRowCount - 1) >> 8));
    // Six header bytes, then byte 15 of the first row, which is the last byte of the image.
    EXPECT_EQ(req[6 + 15], 0x5A);
    for (size_t i = 6 + 16; i < req.size(); ++i)
        EXPECT_EQ(req[i], 0xFF) << i;
}

// ---- the write job --------------------------------------------------------------------------

class WriteJobTest : public ExchangeTest {
  protected:
    // A loaded program of lastRow + 1 rows, an instrument polled in StepWatch, the write
    // started (the progress window "up").
    void StartWrite(uint32_t lastRow, uint8_t pageSize) {
        // lastRow is an index, so the file needs one row more. Progress is computed against the
        // index, chunks against rows.
        HoldProgramFile(lastRow + 1);
        ReachWatchFromApplication(pageSize);
        // Clears what reaching the steady poll logged, so that the checks here and in the calling
        // tests count from the button press.
        view.ClearLogs();
        ex.WriteProgClick();
        EXPECT_TRUE(ex.WriteActive);
        EXPECT_EQ(view.progressCaptions, (std::vector<std::string>{"Запись памяти программ"}));
        EXPECT_FALSE(view.Enabled(Control::WriteProg));
        // The press itself just marks the write as pending. The request is built when the
        // outstanding poll has been answered, so two requests are not in flight together.
        EXPECT_EQ(ex.State.PendingStep, S::StepWriteProgram);
        // The reply to the poll outstanding when the button was pressed sends the first chunk.
        Reply({0x01, 0x85, 0x00, 0x00});
        ASSERT_EQ(ex.State.Step, S::StepWriteProgram);
        // The steady step is kept aside while the write runs and is put back on completion,
        // cancellation or loss of the link.
        ASSERT_EQ(ex.State.SavedStep, S::StepWatch);
    }
    // The acknowledgement that moves a write on by one chunk: code 0x85, sub-code 0x31, status 0.
    void ChunkOk() { Reply({0x01, 0x85, 0x31, 0x00}); }
};

TEST_F(WriteJobTest, EightRowsInSixtyFourByteChunksShow57Then100AndComplete) {
    // A 64-byte chunk covers four rows. After the first, row 4 of last row 7 gives 400 / 7 = 57.
    // After the second, row 8 lies past the last row, which both ends the write and gives 114
    // before clamping.
    StartWrite(7, 64);
    EXPECT_EQ(Request()[4], 0);  // row 0
    ChunkOk();
    EXPECT_EQ(Request()[4], 4);  // row 4
    EXPECT_EQ(view.progressValues, (std::vector<int>{57}));
    ChunkOk();
    // 114 clamped to 100, then the close reaction's 0.
    view.RunPendingClose();
    EXPECT_EQ(view.progressValues, (std::vector<int>{57, 100, 0}));
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    // StepStart doubles as the value for nothing pending and nothing saved. Both fields must
    // return to it, or the next one-off would not be taken.
    EXPECT_EQ(ex.State.PendingStep, S::StepStart);
    EXPECT_EQ(ex.State.SavedStep, S::StepStart);
    EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));  // back to the steady poll
    EXPECT_FALSE(view.progressVisible);
    EXPECT_FALSE(ex.WriteActive);
    EXPECT_EQ(view.beeps, 1 + 1 + 3);  // button, completion, close reaction
    EXPECT_TRUE(view.errorBoxes.empty());
}

TEST_F(WriteJobTest, InstrumentFoundInItsBootloaderIsOfferedItsNewApplication) {
    HoldProgramFile(1);
    StartPoll();
    // Disabled first, so that the enabled state checked at the end is known to come from the
    // finished write.
    view.SetEnabled(Control::ChangeProgrammSection, false);
    Reply({0x01, 0x85, 0x00, 0x00});
    Reply({0x01, 0x85, 0x34, 0x00});
    // Page size 0 leads to 16-byte chunks, so one acknowledgement is enough for the single row.
    Reply({0x01, 0x85, 0x35, 0x00, 0x00});
    Reply({0x01, 0x86, 0x54, 0x00});
    ASSERT_EQ(ex.State.Step, S::StepWatchBootloader);
    ex.WriteProgClick();
    Reply({0x01, 0x85, 0x00, 0x00});
    ASSERT_EQ(ex.State.Step, S::StepWriteProgram);
    view.progressValues.clear();
    ChunkOk();  // a single row: complete at once, shown as 100%
    EXPECT_EQ(view.progressValues.front(), 100);
    // The step saved was StepWatchBootloader, yet a completed write goes on in StepWatch with the
    // reply kind ReplyInBootloader. This is the state in which the section button is offered, and
    // the user can move to the program just written.
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    EXPECT_EQ(ex.State.LastReply, R::ReplyInBootloader);
    EXPECT_TRUE(view.Enabled(Control::ChangeProgrammSection));
    EXPECT_EQ(view.CaptionOf(Control::ChangeProgrammSection), "Перейти в приложение");
    EXPECT_EQ(view.CaptionOf(Control::ApplicationSoftVersion), "??????");
}

TEST_F(WriteJobTest, MissedReplyResendsTheSameChunk) {
    // Page size 0 makes a chunk one row long, so WriteRow equals the number of accepted chunks and
    // 21 rows leave plenty to go.
    StartWrite(20, 0);
    ChunkOk();
    const Bytes chunk = Request();
    Timeout();
    EXPECT_EQ(Request(), chunk);
    // The row advances on an acknowledgement and not on sending. This is what lets a resend build
    // the identical request; a miss costs one of the three retries instead.
    EXPECT_EQ(ex.State.WriteRow, 1u);
    EXPECT_EQ(ex.State.WriteRetriesLeft, 2u);
}

TEST_F(WriteJobTest, ThirdMissedReplyAbandonsTheWriteAndStopsThePoll) {
    StartWrite(20, 0);
    // Misses are counted over the whole write, accepted chunks between them or not.
    Timeout();
    ChunkOk();
    Timeout();
    ChunkOk();
    EXPECT_EQ(ex.State.Step, S::StepWriteProgram);
    EXPECT_EQ(ex.State.PollMode, PollKind::PollByAddress);
    EXPECT_TRUE(view.errorBoxes.empty());
    // Zeroed just before the last miss, so that the length still being zero afterwards shows that
    // no request followed the stop.
    ex.State.RequestLength = 0;
    Timeout();
    EXPECT_EQ(ex.State.PollMode, PollKind::PollOff);
    EXPECT_EQ(ex.State.RequestLength, 0);  // nothing sent after the stop
    // The saved step is restored even though the poll is now off, leaving no half-finished write
    // in the state.
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    EXPECT_EQ(ex.State.PendingStep, S::StepStart);
    ASSERT_EQ(view.errorBoxes.size(), 1u);
    EXPECT_EQ(view.errorBoxes[0].text, "Связь потеряна");
    EXPECT_EQ(view.errorBoxes[0].caption, "ВНИМАНИЕ!!!");
    EXPECT_FALSE(view.progressVisible);
    EXPECT_EQ(view.CaptionOf(Control::RequestAddress), "Начать опрос по сетевому адресу");
    EXPECT_FALSE(view.Enabled(Control::WriteProg));
}

// Only 85 31 with status 0 at the reply code's place accepts a chunk; every other good reply is
// a failed chunk that is sent again.
TEST_F(WriteJobTest, OnlyTheBootloadersAcknowledgementAcceptsAChunk) {
    StartWrite(20, 0);
    ChunkOk();
    ASSERT_EQ(ex.State.WriteRow, 1u);
    const Bytes chunk = Request();
    // One frame per way of failing, from a refused status down to frames too short to hold a code.
    // The handler has to check the length before it reads the sub-code and the status.
    const struct {
        const char* Name;
        Bytes Reply;
    } failed[] = {
        {"non-zero status", {0x01, 0x85, 0x31, 0x01}},
        {"application's poll reply", {0x01, 0xFD, '1', '.', '0'}},
        {"another sub-code", {0x01, 0x85, 0x12, 0x00}},
        {"another code", {0x01, 0x86, 0x31, 0x00}},
        {"ends before the status", {0x01, 0x85, 0x31}},
        {"address only", {0x01}},
        {"empty frame", {}},
    };
    for (const auto& c : failed) {
        SCOPED_TRACE(c.Name);
        // Refilled for each row, because failures add up over the whole write and the third one
        // would otherwise end it in the middle of the table.
        ex.State.WriteRetriesLeft = 3;
        Reply(c.Reply);
        EXPECT_EQ(ex.State.WriteRow, 1u);
        EXPECT_EQ(ex.State.WriteRetriesLeft, 2u);
        EXPECT_EQ(ex.State.Step, S::StepWriteProgram);
        EXPECT_EQ(Request(), chunk);
    }
    // A longer acknowledgement is still one.
    Reply({0x01, 0x85, 0x31, 0x00, 0x55});
    EXPECT_EQ(ex.State.WriteRow, 2u);
    EXPECT_TRUE(view.errorBoxes.empty());
}

// The third failure ends the write; the box says what the last failure was.
TEST_F(ExchangeTest, WriteEndingOnFailuresNamesTheLastOne) {
    // A well-formed answer to the write request with a non-zero status: the link works but the
    // chunk was not taken. This is why its message differs from that of a time-out.
    const Bytes refusal = {0x01, 0x85, 0x31, 0x02};
    const struct {
        const char* Name;
        std::vector<bool> Refused;  // per failure: refusal, else time-out
        const char* Text;
    } cases[] = {
        {"three refusals", {true, true, true}, "Прибор не принял данные"},
        {"time-outs, then a refusal", {false, false, true}, "Прибор не принял данные"},
        {"refusals, then a time-out", {true, true, false}, "Связь потеряна"},
    };
    HoldProgramFile(21);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Sets the poll off directly, so that each case can start a poll of its own.
        ex.State.PollMode = PollKind::PollOff;
        ReachWatchFromApplication(0);
        Reply({0x01, 0x85, 0x00, 0x00});
        ex.WriteProgClick();
        Reply({0x01, 0x85, 0x00, 0x00});
        ASSERT_EQ(ex.State.Step, S::StepWriteProgram);
        view.RunPendingClose();
        // Emptied so that the single box expected below belongs to this case's last failure.
        view.errorBoxes.clear();
        for (bool refused : c.Refused) {
            // Checked before each failure, so a box raised by the first or second one is caught at
            // once.
            ASSERT_TRUE(view.errorBoxes.empty());
            if (refused)
                Reply(refusal);
            else
                Timeout();
        }
        ASSERT_EQ(view.errorBoxes.size(), 1u);
        EXPECT_EQ(view.errorBoxes[0].text, c.Text);
        EXPECT_EQ(view.errorBoxes[0].caption, "ВНИМАНИЕ!!!");
        EXPECT_EQ(ex.State.PollMode, PollKind::PollOff);
        EXPECT_EQ(ex.State.PendingStep, S::StepStart);
        // Runs the close reaction that the abandoned write left waiting. Until it has run,
        // WriteActive stays true, which would carry over into the next case.
        view.RunPendingClose();
    }
}

TEST_F(WriteJobTest, CancelRestoresTheSavedStepAndKeepsPolling) {
    StartWrite(20, 0);
    ChunkOk();
    ex.CancelClick();
    // Cancelling asks for the progress window to close; the write counts as finished once the
    // close reaction has run.
    view.RunPendingClose();
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    EXPECT_EQ(ex.State.PendingStep, S::StepStart);
    EXPECT_FALSE(ex.WriteActive);
    EXPECT_EQ(view.progressValues.back(), 0);
    // The reply to the write request still outstanding counts for the restored step.
    Reply({0x01, 0x85, 0x31, 0x00});
    // The late acknowledgement arrives in StepWatch, so it is handled as an ordinary poll answer
    // and followed by the next poll, not by another chunk.
    EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));
    EXPECT_EQ(ex.State.PollMode, PollKind::PollByAddress);
}

TEST_F(ExchangeTest, CancelBeforeTheFirstChunkStartsThePollOver) {
    // Gives the image rows, since a write of an image without rows does not start and there would
    // be nothing to cancel.
    program->RowCount = 4;
    program->LastRow = 3;
    ReachWatchFromApplication(0);
    Reply({0x01, 0x85, 0x00, 0x00});  // the bootloader reported in the steady poll
    ex.WriteProgClick();
    ASSERT_TRUE(ex.WriteActive);
    ex.CancelClick();
    // No chunk has gone out, so no steady step has been saved yet and the saved value is still
    // StepStart. Restoring it makes the next reply begin again with identification instead of
    // going on in StepWatch.
    EXPECT_EQ(ex.State.Step, S::StepStart);
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(ex.State.Step, S::StepIdentify);
    EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));
}

// A write starts only on a bootloader the steady poll has identified; a press at any other
// moment does nothing at all.
TEST_F(ExchangeTest, WriteStartsOnlyOnAnIdentifiedBootloader) {
    // With rows in the image, an empty program cannot be the cause of a refusal, so each case is
    // refused for the state it reaches.
    program->RowCount = 4;
    program->LastRow = 3;
    struct Case {
        const char* Name;
        std::function<void()> Reach;
    };
    // The port case first gets a bootloader reply in the steady poll and then sets the failure, so
    // the failed port is the one thing standing in the way.
    const Case refused[] = {
        {"no poll", [] {}},
        {"identifying", [&] { StartPoll(); }},
        {"querying",
         [&] {
             StartPoll();
             Reply({0x01, 0x85, 0x00, 0x00});
         }},
        {"application in the steady poll",
         [&] {
             ReachWatchFromApplication(0);
             Reply({0x01, 0xFD, '1', '.', '0'});
         }},
        {"port gone",
         [&] {
             ReachWatchFromApplication(0);
             Reply({0x01, 0x85, 0x00, 0x00});
             ex.State.PortFailed = true;
         }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.Name);
        ex.State.PollMode = PollKind::PollOff;
        // Returns the step and the pending work to their start, so that a case does not inherit
        // the state reached by the one before it.
        ex.ResetExchange();
        c.Reach();
        view.ClearLogs();
        // The cases stop in different steps, so the test compares with the step before the press
        // instead of a fixed one.
        const ExchangeStep step = ex.State.Step;
        ex.WriteProgClick();
        EXPECT_FALSE(ex.WriteActive);
        EXPECT_EQ(ex.State.PendingStep, S::StepStart);
        EXPECT_EQ(ex.State.Step, step);
        EXPECT_TRUE(view.progressCaptions.empty());
        // An accepted press beeps once. Silence shows that the press was turned away before any of
        // its effects.
        EXPECT_EQ(view.beeps, 0);
    }
}

// A write pressed while the bootloader was reported waits if the next poll reply comes from the
// application: the builder polls on and sends no chunk until the bootloader answers again.
TEST_F(ExchangeTest, PendingWriteIsTakenOnlyWhileTheBootloaderIsReported) {
    HoldProgramFile(4);
    ReachWatchFromApplication(0);
    Reply({0x01, 0x85, 0x00, 0x00});
    ex.WriteProgClick();
    ASSERT_EQ(ex.State.PendingStep, S::StepWriteProgram);
    Reply({0x01, 0xFD, '1', '.', '0'});
    // The application's reply leaves the request pending and the step unchanged. The pending write
    // is not dropped: the next bootloader reply starts it without another press.
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(ex.State.Step, S::StepWriteProgram);
    // 85 31 is the code and sub-code of a write request, which proves that a chunk was sent and
    // not another bootloader query.
    EXPECT_EQ(Request()[1], 0x85);
    EXPECT_EQ(Request()[2], 0x31);
}

TEST_F(ExchangeTest, WriteButtonsGoWhenThePollStartsOrTheWorkPageIsReset) {
    const struct {
        const char* Name;
        bool OpenSucceeds;
        bool ViaReset;
    } cases[] = {{"poll start", true, false},
                 {"poll start, port fails", false, false},
                 {"work page reset", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // With the poll off, the press below is a start and not a stop, which disables the buttons
        // by another path.
        ex.State.PollMode = PollKind::PollOff;
        actions.openSucceeds = c.OpenSucceeds;
        // Both are enabled by hand first, so that finding them disabled shows the action did it.
        // The buttons must go even when the port then fails to open.
        view.SetEnabled(Control::WriteProg, true);
        view.SetEnabled(Control::WriteData, true);
        if (c.ViaReset)
            ex.ResetExchange();
        else
            ex.RequestAddressClick();
        EXPECT_FALSE(view.Enabled(Control::WriteProg));
        EXPECT_FALSE(view.Enabled(Control::WriteData));
    }
}

TEST_F(ExchangeTest, WriteOfAnImageWithoutRowsDoesNotStart) {
    program->RowCount = 0;
    ex.WriteProgClick();
    EXPECT_FALSE(ex.WriteActive);
    EXPECT_EQ(ex.State.PendingStep, S::StepStart);
    EXPECT_TRUE(view.progressCaptions.empty());
}

TEST_F(WriteJobTest, WatchdogAbandonsTheWriteOnItsTwentySixthTick) {
    StartWrite(20, 0);
    // The count starts at 25 and an armed tick takes one off. Tick 25 brings it to 0 without
    // giving up; the tick that finds it at 0 abandons the write.
    ex.WatchdogTicks = 25;
    ex.WatchdogArmed = true;
    // Emptied so that the list checked after giving up holds just what the watchdog caused, a
    // single closing of the port.
    actions.calls.clear();
    for (int tick = 1; tick <= 25; ++tick) {
        ex.MainTimerTimer();
        ASSERT_TRUE(ex.WriteActive) << "tick " << tick;
        ASSERT_EQ(ex.State.PollMode, PollKind::PollByAddress) << "tick " << tick;
    }
    EXPECT_EQ(ex.WatchdogTicks, 0);
    EXPECT_TRUE(view.errorBoxes.empty());
    EXPECT_TRUE(ex.MainTimerTimer());  // given up: the caller handles the device change now
    EXPECT_EQ(ex.State.PollMode, PollKind::PollOff);
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    EXPECT_EQ(ex.State.PendingStep, S::StepStart);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"ClosePort"}));
    ASSERT_EQ(view.errorBoxes.size(), 1u);
    EXPECT_EQ(view.errorBoxes[0].text, "Связь потеряна");
    EXPECT_EQ(view.errorBoxes[0].caption, "ВНИМАНИЕ!!!");
    // Ticks until the close reaction runs give nothing up again.
    for (int tick = 0; tick < 30; ++tick)
        EXPECT_FALSE(ex.MainTimerTimer());
    EXPECT_EQ(view.errorBoxes.size(), 1u);
    EXPECT_EQ(actions.calls.size(), 1u);
    // Beeps from the start of the write are discarded, leaving the three of the close reaction to
    // be counted.
    view.beeps = 0;
    view.RunPendingClose();
    EXPECT_EQ(view.beeps, 3);
    EXPECT_FALSE(ex.WriteActive);
    EXPECT_FALSE(ex.WatchdogArmed);
}

TEST_F(WriteJobTest, WatchdogRunningOutAfterTheThirdMissDoesNotRestartThePoll) {
    StartWrite(20, 0);
    ex.WatchdogArmed = true;
    Timeout();
    Timeout();
    Timeout();  // abandoned: poll off, the close reaction still pending behind the box
    ASSERT_EQ(ex.State.PollMode, PollKind::PollOff);
    ASSERT_TRUE(ex.WriteActive);
    int presses = 0;
    // The address button toggles, so a press sent through the view while the poll is already off
    // would start it again. The hook counts such presses and passes them on, which lets a restart
    // show in the poll mode too.
    view.onClickRequestAddress = [&] {
        ++presses;
        ex.RequestAddressClick();
    };
    // From 0 to 25 inclusive is 26 ticks, one more than the count, so a watchdog still at work
    // would have run out.
    for (int tick = 0; tick <= 25; ++tick)
        ex.MainTimerTimer();
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(ex.State.PollMode, PollKind::PollOff);
    EXPECT_EQ(view.errorBoxes.size(), 1u);  // the end was reported once, by the third miss
}

TEST_F(WriteJobTest, GoodReplyDisarmsTheWatchdog) {
    StartWrite(20, 0);
    ex.WatchdogArmed = true;
    // Twenty ticks use up most of the 25. If the good reply did not reload and disarm the counter,
    // the forty ticks further down would abandon the write.
    for (int i = 0; i < 20; ++i)
        ex.MainTimerTimer();
    ChunkOk();
    EXPECT_FALSE(ex.WatchdogArmed);
    EXPECT_EQ(ex.WatchdogTicks, 25);
    for (int i = 0; i < 40; ++i)
        ex.MainTimerTimer();
    EXPECT_TRUE(ex.WriteActive);
}

TEST_F(ExchangeTest, WatchdogOnlyCountsWhileAWriteRunsAndIsArmed) {
    // First half: armed but without a write. The second half swaps the two conditions, so together
    // they show that neither is enough to make the counter move.
    ex.WatchdogArmed = true;
    ex.MainTimerTimer();
    EXPECT_EQ(ex.WatchdogTicks, 25);
    ex.WriteActive = true;
    ex.WatchdogArmed = false;
    ex.MainTimerTimer();
    EXPECT_EQ(ex.WatchdogTicks, 25);
}

TEST_F(ExchangeTest, CloseReactionBeepsThreeTimesAndResetsTheProgress) {
    ex.WriteActive = true;
    ex.WatchdogArmed = true;
    // A value below 25 makes the reload visible. A new write must not inherit a count that has
    // almost run out.
    ex.WatchdogTicks = 3;
    ex.ProgressFormClose();
    EXPECT_EQ(view.beeps, 3);
    EXPECT_EQ(view.progressValues, (std::vector<int>{0}));
    EXPECT_FALSE(ex.WriteActive);
    EXPECT_FALSE(ex.WatchdogArmed);
    EXPECT_EQ(ex.WatchdogTicks, 25);
}

TEST_F(ExchangeTest, WriteDataIsRefused) {
    ex.WriteDataClick();
    EXPECT_EQ(view.beeps, 2);
    ASSERT_EQ(view.errorBoxes.size(), 1u);
    EXPECT_EQ(view.errorBoxes[0].text, "Функция не реализована");
    EXPECT_EQ(view.errorBoxes[0].caption, "Извините");
}

TEST(WritePercent, TruncatesAndHandlesASingleRow) {
    struct Case {
        uint32_t row, lastRow;
        int percent;
    };
    // Computed as row times 100 divided by the last row, cut to a whole number: 200 / 3 gives 66.
    // A last row of 0 gives 100 and avoids dividing by zero. The pairs 29 and 57 of 100 catch a
    // floating-point version, where 0.29 * 100 comes out just under 29 and would be cut to 28.
    // Values above 100 are left for the display to clamp.
    const std::vector<Case> cases = {{1, 3, 33},  {2, 3, 66},    {4, 7, 57},
                                     {8, 7, 114}, {7, 7, 100},   {1, 0, 100},
                                     {0, 5, 0},   {29, 100, 29}, {57, 100, 57}};
    for (const auto& c : cases)
        EXPECT_EQ(WritePercent(c.row, c.lastRow), c.percent) << c.row << "/" << c.lastRow;
}

TEST_F(ExchangeTest, ShowWriteProgressClamps) {
    // WritePercent can return more than 100, as 114 for row 8 of 7, so the limit to the range 0 to
    // 100 is applied here, where the value is shown.
    for (int p : {-5, 0, 37, 100, 114})
        ex.ShowWriteProgress(p);
    EXPECT_EQ(view.progressValues, (std::vector<int>{0, 0, 37, 100, 100}));
}

// ---- poll and section controls --------------------------------------------------------------

TEST_F(ExchangeTest, StartAndStopOfThePollByAddress) {
    view.SetEnabled(Control::WriteProg, true);
    ex.RequestAddressClick();
    // The order matters: a port still open is closed before it is opened again, and the work page
    // is reset after the opening has succeeded.
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"ClosePort", "OpenChosenPort", "ResetWorkPage"}));
    EXPECT_EQ(view.CaptionOf(Control::RequestAddress), "Остановить опрос по сетевому адресу");
    EXPECT_TRUE(view.IsBold(Control::RequestAddress));
    EXPECT_FALSE(view.Enabled(Control::RequestSerial));
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), "??????");
    EXPECT_EQ(view.beeps, 1);

    // The same button now stops the poll, because the poll mode is no longer off.
    ex.RequestAddressClick();
    EXPECT_EQ(ex.State.PollMode, PollKind::PollOff);
    EXPECT_EQ(view.CaptionOf(Control::RequestAddress), "Начать опрос по сетевому адресу");
    EXPECT_FALSE(view.IsBold(Control::RequestAddress));
    EXPECT_FALSE(view.IsBold(Control::RequestSerial));
    EXPECT_FALSE(view.Enabled(Control::RequestSerial));  // not enabled again
    EXPECT_FALSE(view.Enabled(Control::ChangeProgrammSection));
    EXPECT_EQ(view.CaptionOf(Control::ChangeProgrammSection), "Перейти в другую секцию программы");
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), "");
    EXPECT_FALSE(view.Enabled(Control::WriteProg));
    EXPECT_FALSE(view.Enabled(Control::WriteData));
    EXPECT_EQ(view.beeps, 2);
}

TEST_F(ExchangeTest, PollDoesNotStartWhenThePortFailsToOpen) {
    actions.openSucceeds = false;
    ex.RequestAddressClick();
    EXPECT_EQ(ex.State.PollMode, PollKind::PollOff);
    // ResetWorkPage is missing from the list: a failed opening ends the start before the work page
    // is touched.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"ClosePort", "OpenChosenPort"}));
    EXPECT_NE(view.CaptionOf(Control::RequestAddress), "Остановить опрос по сетевому адресу");
}

TEST_F(ExchangeTest, StartAndStopOfThePollBySerialNumber) {
    // Marks the port as working. The start by serial number then uses it as it is, which is why
    // neither ClosePort nor OpenChosenPort is called.
    ex.State.PortFailed = false;
    ex.RequestSerialClick();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"ResetWorkPage"}));
    EXPECT_EQ(ex.State.PollMode, PollKind::PollBySerial);
    EXPECT_EQ(view.CaptionOf(Control::RequestSerial), "Остановить опрос по серийному номеру");
    EXPECT_TRUE(view.IsBold(Control::RequestSerial));
    EXPECT_FALSE(view.Enabled(Control::RequestAddress));
    ex.RequestSerialClick();
    EXPECT_EQ(ex.State.PollMode, PollKind::PollOff);
    EXPECT_EQ(view.CaptionOf(Control::RequestSerial), "Начать опрос по серийному номеру");
    // The two stops differ here: ending the poll by serial number enables the other button again,
    // while ending the poll by address leaves the other one disabled.
    EXPECT_TRUE(view.Enabled(Control::RequestAddress));
    EXPECT_FALSE(view.IsBold(Control::RequestSerial));
}

struct AddressCase {
    const char* text;
    // Value held after the edit. For a rejected text it is the value from the row before, so the
    // rows depend on their order.
    uint32_t stored;
    const char* shown;
};

TEST_F(ExchangeTest, NetworkAddressEditRules) {
    // Accepted addresses run from 1 to 159. A sign is dropped, leading blanks are skipped and
    // digits are read up to the first other character. A rejected text such as 0, 160, an empty
    // edit or a number too large to hold keeps the old address, and the edit is rewritten with the
    // value in force.
    const std::vector<AddressCase> cases = {
        {"200", 7, "7"},     {"-5", 5, "5"},
        {"12abc", 12, "12"}, {"0", 12, "12"},
        {"", 12, "12"},      {"  159", 159, "159"},
        {"160", 159, "159"}, {"+1", 1, "1"},
        {"abc", 1, "1"},     {"99999999999999999999", 1, "1"},
    };
    ex.State.NetworkAddress = 7;
    for (const auto& c : cases) {
        view.SetCaption(Control::NetAddress, c.text);
        ex.AddressEditKeyPress(Exchange::AddressKind::NetworkAddress, '\r');
        EXPECT_EQ(ex.State.NetworkAddress, c.stored) << '"' << c.text << '"';
        EXPECT_EQ(view.CaptionOf(Control::NetAddress), c.shown) << '"' << c.text << '"';
    }
}

TEST_F(ExchangeTest, SerialNumberEditRules) {
    // The upper limit is 16777215, or 0xFFFFFF, the largest number that fits the three serial
    // bytes of a request. 16777216 would need a fourth byte and is rejected, leaving the starting
    // value 1.
    const std::vector<AddressCase> cases = {
        {"16777216", 1, "1"},
        {"16777215", 16'777'215, "16777215"},
        {"-42", 42, "42"},
        {"0", 42, "42"},
    };
    for (const auto& c : cases) {
        view.SetCaption(Control::SerialNumber, c.text);
        ex.ApplyAddressText(Exchange::AddressKind::SerialNumber);
        EXPECT_EQ(ex.State.SerialNo, c.stored) << c.text;
        EXPECT_EQ(view.CaptionOf(Control::SerialNumber), c.shown) << c.text;
    }
}

TEST_F(ExchangeTest, EnterStoresTheAddressWhitensTheEditAndMovesTheFocus) {
    using K = Exchange::AddressKind;
    ex.AddressEditEnter(K::NetworkAddress);
    EXPECT_EQ(view.ColourOf(Control::NetAddress), Colour::Lime);
    view.SetCaption(Control::NetAddress, "42");
    // An ordinary key stores nothing. The text is taken on Enter or when the edit is left, so the
    // colour stays lime while typing goes on.
    ex.AddressEditKeyPress(K::NetworkAddress, '4');
    ex.AddressEditKeyUp(K::NetworkAddress);
    EXPECT_EQ(view.ColourOf(Control::NetAddress), Colour::Lime);
    ex.AddressEditKeyPress(K::NetworkAddress, '\r');
    EXPECT_EQ(ex.State.NetworkAddress, 42);
    EXPECT_EQ(view.ColourOf(Control::NetAddress), Colour::White);
    EXPECT_EQ(view.LastFocus(), Control::RequestAddress);
    ex.AddressEditKeyUp(K::NetworkAddress);  // the Enter key's release leaves it white
    EXPECT_EQ(view.ColourOf(Control::NetAddress), Colour::White);
    // Enter sets this flag so that the release of the same key is ignored once. It has to be
    // cleared by that release, or the next typed key would not colour the edit.
    EXPECT_FALSE(ex.EnterKeyHandled);
    ex.AddressEditExit(K::SerialNumber);
    EXPECT_EQ(view.LastFocus(), Control::RequestSerial);
}

TEST_F(ExchangeTest, ChangedAddressIsUsedByTheNextRequest) {
    StartPoll();
    view.SetCaption(Control::NetAddress, "33");
    ex.AddressEditExit(Exchange::AddressKind::NetworkAddress);
    // The time-out makes the builder run again. It reads the address from the state at that
    // moment, so the repeated poll already goes to 33 without a restart.
    Timeout();
    EXPECT_EQ(Request(), (Bytes{33, 0xFD}));
}

TEST_F(ExchangeTest, SectionSwitchToTheBootloaderAndBack) {
    ReachWatchFromApplication(64);
    // The direction follows from the last section reported. The bootloader is active here, so the
    // press asks for the application.
    ex.ChangeProgrammSectionClick();
    EXPECT_EQ(ex.State.PendingStep, S::StepGoToApplication);
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), "??????");
    Reply({0x01, 0x85, 0x00, 0x00});  // the poll outstanding: "??????" kept
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), "??????");
    // Leaving the bootloader uses code 0x85 with sub-code 0x12, whereas entering it from the
    // application uses the bare code 0x70.
    EXPECT_EQ(Request(), (Bytes{0x01, 0x85, 0x12}));
    Reply({0x01, 0x85, 0x12, 0x00});
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));
    // The label changes on this poll reply and not on the acknowledgement of the switch: the
    // section shown is the one the instrument reports.
    Reply({0x01, 0xFD, '1', '.', '0'});
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), " в приложении");
    EXPECT_EQ(view.CaptionOf(Control::ChangeProgrammSection), "Перейти в загрузчик");
    EXPECT_FALSE(view.Enabled(Control::WriteProg));

    ex.ChangeProgrammSectionClick();
    EXPECT_EQ(ex.State.PendingStep, S::StepGoToBootloader);
    Reply({0x01, 0xFD, '1', '.', '0'});
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), "??????");
    EXPECT_EQ(Request(), (Bytes{0x01, 0x70}));
    Timeout();  // the application gives no reply to 0x70: back to the poll all the same
    EXPECT_EQ(ex.State.Step, S::StepWatch);
    EXPECT_EQ(ex.State.SavedStep, S::StepStart);
    EXPECT_EQ(Request(), (Bytes{0x01, 0xFD}));
    Reply({0x01, 0x85, 0x00, 0x00});
    EXPECT_EQ(view.CaptionOf(Control::WeAreIn), " в загрузчике");
}

TEST_F(ExchangeTest, SectionSwitchIsIgnoredOutsideTheSteadyPoll) {
    StartPoll();
    // Drops the beep of the poll start, so that the ignored press can be seen to make no sound.
    view.beeps = 0;
    ex.ChangeProgrammSectionClick();
    EXPECT_EQ(ex.State.PendingStep, S::StepStart);
    EXPECT_EQ(view.beeps, 0);
}

// There is room for one saved step. Taking the switch while the write is running would overwrite
// StepWatch with StepWriteProgram, and the way back to the steady poll would be lost, so the
// switch stays pending.
TEST_F(ExchangeTest, PendingSwitchWaitsWhileAnotherOneOffHoldsTheSavedStep) {
    ex.State.PollMode = PollKind::PollByAddress;
    ex.State.Step = S::StepWriteProgram;
    ex.State.SavedStep = S::StepWatch;
    ex.State.PendingStep = S::StepGoToApplication;
    ex.SendNextRequest();
    EXPECT_EQ(ex.State.Step, S::StepWriteProgram);
    EXPECT_EQ(ex.State.PendingStep, S::StepGoToApplication);
}

}  // namespace
}  // namespace brandwick::testing
