// The simulated instrument's replies, checked against hand-written frames, in-process and
// through the executable on its pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "instrument_model.h"
#include "line_schedule.h"
#include "link/frame_codec.h"
#include "support/hex.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

using sim::InstrumentModel;
using sim::InstrumentOptions;
using sim::LineOptions;
using sim::LineSchedule;
using sim::Section;

// Both strings are hex text of whole frames, with start byte, checksum and closing bytes. The
// request is parsed, but the reply is compared as text with ToHex's output, so it has to keep that
// form: upper-case pairs with one space between them.
struct Exchange1 {
    const char* request;  // frame on the wire
    const char* reply;    // frame expected back ("" for silence)
};

// Runs the script against one model, so what a request changes (section, flash, reply counters) is
// there for the next one and the order of entries is part of the test. A mismatch does not stop
// the run. The index in the message tells apart entries with the same request text.
void Play(InstrumentModel& model, const std::vector<Exchange1>& script) {
    for (size_t i = 0; i < script.size(); ++i) {
        const Bytes req = Hex(script[i].request);
        EXPECT_EQ(ToHex(model.Receive(req.data(), req.size())), script[i].reply)
            << "request " << i << ": " << script[i].request;
    }
}

// The same poll, 01 FD, serves as the probe for the running section: the application answers FD
// with its version 1.0, the bootloader 85 00 00 with 1.2. In the application 70 is obeyed in
// silence and only the next poll shows the switch, while the bootloader answers 70 with 85 70 00.
// Command 12 gets its reply before the application is back.
TEST(SimReplies, ApplicationIsMovedToItsBootloaderAndBack) {
    InstrumentOptions opt;
    // Comes back as the data byte of the reply to 85 35: 00 is the status and 40 the page size.
    opt.pageSize = 0x40;
    InstrumentModel model(opt);
    Play(model, {
                    {"FF 01 FD F7 FF FF", "FF 01 FD 31 2E 30 46 FF FF"},
                    {"FF 01 70 15 FF FF", ""},
                    {"FF 01 FD F7 FF FF", "FF 01 85 00 00 31 2E 32 C2 FF FF"},
                    {"FF 01 70 15 FF FF", "FF 01 85 70 00 A6 FF FF"},
                    {"FF 01 85 34 68 FF FF", "FF 01 85 34 00 1E 97 02 06 FF FF"},
                    {"FF 01 85 35 01 FF FF", "FF 01 85 35 00 40 ED FF FF"},
                    {"FF 01 86 54 F4 FF FF", "FF 01 86 54 00 6E FF FF"},
                    {"FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F C2 "
                     "FF FF",
                     "FF 01 85 31 00 65 FF FF"},
                    {"FF 01 85 12 00 FF FF", "FF 01 85 12 00 00 FF FF"},
                    {"FF 01 FD F7 FF FF", "FF 01 FD 31 2E 30 46 FF FF"},
                });
    EXPECT_EQ(model.CurrentSection(), Section::Application);
    // The write request names 10 hex, 16 bytes, and row 02 00, low byte first. A row is 16 bytes,
    // so they land at 2 * 16 = 32 up to 47. Bytes 31 and 48 are the neighbours on both sides and
    // have to stay erased, which catches a write that is off by one.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(model.Flash()[32 + i], i);
    EXPECT_EQ(model.Flash()[31], 0xFF);
    EXPECT_EQ(model.Flash()[48], 0xFF);
}

// Covers both ways of addressing. A message may begin with the network address, here 07, or with
// 00 and the serial number in three bytes, low byte first: 12345 is 00 30 39 in hex and travels as
// 39 30 00. The reply repeats the form of address that the request used.
TEST(SimReplies, AnswersOnlyGoodFramesWithItsOwnAddress) {
    InstrumentOptions opt;
    opt.networkAddress = 7;
    opt.serialNo = 12345;  // 00 30 39
    opt.startSection = Section::Bootloader;
    InstrumentModel model(opt);
    // The third request has a junk byte and two surplus FF before its address, and is still
    // answered: a run of start bytes counts as one start. The second differs from a valid poll
    // just in its checksum, FC where FD is right, so nothing but the checksum can explain the
    // silence.
    Play(model, {
                    {"FF 01 FD F7 FF FF", ""},  // another address
                    {"FF 07 FD FC FF FF", ""},  // bad CRC
                    {"12 FF FF FF 07 FD FD FF FF", "FF 07 85 00 00 31 2E 32 67 FF FF"},
                    {"FF 00 39 30 00 FD 48 FF FF", "FF 00 39 30 00 85 00 00 31 2E 32 91 FF FF"},
                });
}

// With no bootloader to go to, 70 gets the application's poll reply, FD and the version, and the
// section stays as it was. A caller thus can't take an answer to 70 as proof of a switch.
TEST(SimReplies, MissingBootloaderAnswersTheSwitchAsAPoll) {
    InstrumentOptions opt;
    opt.missingBootloader = true;
    opt.applicationVersion = "A";
    InstrumentModel model(opt);
    Play(model, {{"FF 01 70 15 FF FF", "FF 01 FD 41 52 FF FF"}});
    EXPECT_EQ(model.CurrentSection(), Section::Application);
}

// Replies and write requests are numbered from 1 in separate counts. A dropped reply still uses up
// its number: the second poll's reply is dropped and the third poll's is number 3, the corrupted
// one, with checksum C3 for C2. The write faults start from their own count, so the second write
// is the one left unanswered.
TEST(SimReplies, Faults) {
    InstrumentOptions opt;
    opt.startSection = Section::Bootloader;
    opt.dropReplies = {2};
    opt.corruptReplies = {3};
    opt.dropWriteReplies = {2};
    opt.vanishAtRow = 5;
    InstrumentModel model(opt);
    // Despite its name it writes row 2, which is below vanishAtRow, so the three sends in the
    // script leave the instrument alive. Its data bytes are 00 to 0F.
    const char* write0 =
        "FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F C2 FF FF";
    Play(model, {
                    {"FF 01 FD F7 FF FF", "FF 01 85 00 00 31 2E 32 C2 FF FF"},
                    {"FF 01 FD F7 FF FF", ""},                                  // dropped
                    {"FF 01 FD F7 FF FF", "FF 01 85 00 00 31 2E 32 C3 FF FF"},  // bad CRC
                    {write0, "FF 01 85 31 00 65 FF FF"},
                    {write0, ""},  // second write request: reply dropped, data kept
                    {write0, "FF 01 85 31 00 65 FF FF"},
                });
    // Row 2 starts at 32, so byte 33 holds the second data byte, 1.
    EXPECT_EQ(model.Flash()[33], 1);
    EXPECT_FALSE(model.Vanished());
    // A write request for row 5 or later: the instrument is gone and stores nothing.
    Bytes req = {0x01, 0x85, 0x31, 0x10, 0x05, 0x00};
    // The message alone, without framing, is needed to work out the checksum. It has to stay equal
    // to the bytes spelled out in the frame below.
    for (int i = 0; i < 16; ++i)
        req.push_back(0x11);
    // The checksum position holds 00 here and is filled in afterwards.
    const Bytes frame =
        Hex("FF 01 85 31 10 05 00 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 00 FF FF");
    Bytes framed = frame;
    // Put in the right CRC so that only the vanishing keeps it silent.
    Bytes withZero = req;
    // Crc8 is given the message with one zero byte after it, in the place of the checksum. The
    // result goes to the third byte from the end, just before the two closing FF.
    withZero.push_back(0);
    framed[framed.size() - 3] = Crc8(withZero);
    // Silence alone would prove little, since a frame with a wrong checksum gets none either.
    // Vanished() turning true shows that the request was understood, and row 5, at 5 * 16 = 80, is
    // still erased.
    EXPECT_TRUE(model.Receive(framed.data(), framed.size()).empty());
    EXPECT_TRUE(model.Vanished());
    EXPECT_EQ(model.Flash()[5 * 16], 0xFF);
    // A poll that was answered at the start of the test now gets nothing: vanishing affects later
    // requests of other kinds too, not just the write that set it off.
    const Bytes poll = Hex("FF 01 FD F7 FF FF");
    EXPECT_TRUE(model.Receive(poll.data(), poll.size()).empty());
}

// Uses Answer, which takes and gives bare messages, so the frames' start bytes and checksums play
// no part here.
TEST(SimReplies, RefusedWritesStoreNothingAndAnswerWithTheirStatus) {
    InstrumentOptions opt;
    opt.startSection = Section::Bootloader;
    opt.refuseWrites = {2, 3};
    opt.refuseStatus = 0x07;
    InstrumentModel model(opt);
    // Builds a write of 16 equal bytes. The row goes into the low byte and the high byte stays 0,
    // which is enough for rows up to 255.
    auto write = [](uint8_t row, uint8_t fill) {
        Bytes req = {0x01, 0x85, 0x31, 0x10, row, 0x00};
        req.insert(req.end(), 16, fill);
        return req;
    };
    // The order matters because refusals go by the request's number. Requests 2, 3 and 4 are
    // identical: two are refused with status 07 and leave FF in the row, and the last stores 22.
    // The outcome thus depends on the count and not on the row or data.
    const struct {
        uint8_t row, fill;
        Bytes reply;
        uint8_t stored;  // first byte of the row afterwards
    } cases[] = {
        {0, 0x11, {0x01, 0x85, 0x31, 0x00}, 0x11},
        {1, 0x22, {0x01, 0x85, 0x31, 0x07}, 0xFF},  // second write request: refused
        {1, 0x22, {0x01, 0x85, 0x31, 0x07}, 0xFF},  // third: refused again
        {1, 0x22, {0x01, 0x85, 0x31, 0x00}, 0x22},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(model.Answer(write(c.row, c.fill))), ToHex(c.reply));
        EXPECT_EQ(model.Flash()[c.row * 16u], c.stored);
    }
    // Refused requests are counted as well; otherwise the second refusal would not have moved on
    // to an accepted fourth.
    EXPECT_EQ(model.WriteRequests(), 4u);
}

// FF opens a frame, so a noise byte of that value could make a receiver start a frame too early
// and lose the real one behind it.
TEST(SimReplies, LineNoiseNeverHoldsAStartByte) {
    InstrumentOptions opt;
    opt.noiseBytes = 40;
    InstrumentModel model(opt);
    const Bytes poll = Hex("FF 01 FD F7 FF FF");
    const Bytes out = model.Receive(poll.data(), poll.size());
    // The poll reply is 9 bytes. This has to be an ASSERT: the loop and the slice below index 40
    // bytes into the output and would run past the end of a shorter one.
    ASSERT_EQ(out.size(), 40u + 9u);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_NE(out[i], 0xFF) << i;
    EXPECT_EQ(ToHex(Bytes(out.begin() + 40, out.end())), "FF 01 FD 31 2E 30 46 FF FF");
}

// ---- faults of a noisy bus: the model and its line schedule on a manual clock ------------

Bytes Frame(const std::string& message) {
    // Takes the message without framing, in hex; EncodeFrame puts the start byte, checksum and
    // closing bytes around it and returns the length used in the buffer. "01 FD" becomes the 6
    // bytes FF 01 FD F7 FF FF.
    const Bytes m = Hex(message);
    std::array<uint8_t, 256> out{};
    const size_t n = EncodeFrame(m, out);
    return Bytes(out.begin(), out.begin() + static_cast<long>(n));
}

// Gives the bytes in the order they go over the line, for cases where two things arrive as one
// run: an echo and its reply, or a fragment and the frame behind it.
Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A write request for one row, as the loader frames it (16 bytes of data).
Bytes WriteRow(uint8_t row) {
    // The text is 17 characters and a terminator, well inside the buffer. The row's high byte is
    // fixed at 00.
    char text[32];
    std::snprintf(text, sizeof text, "01 85 31 10 %02X 00", row);
    Bytes m = Hex(text);
    // The data depends on the row, so a test can tell from the flash which row was stored: row 2
    // holds 20 to 2F hex, and its first byte is 32. The framed request is 1 + 6 + 16 + 1 + 2 = 26
    // bytes, the length that the timing cases count with.
    for (uint8_t i = 0; i < 16; ++i)
        m.push_back(static_cast<uint8_t>(row * 16 + i));
    std::array<uint8_t, 256> out{};
    const size_t n = EncodeFrame(m, out);
    return Bytes(out.begin(), out.begin() + static_cast<long>(n));
}

// These frames describe an instrument with default options: address 1, bootloader version 1.2,
// application version 1.0. The model tests and some tests of the executable compare with them, so
// a change of those defaults has to be made here too.
const Bytes kAck = Frame("01 85 31 00");
const Bytes kBootPoll = Frame("01 FD");
const Bytes kBootPollReply = Frame("01 85 00 00 31 2E 32");
const Bytes kAppPollReply = Frame("01 FD 31 2E 30");
const Bytes kSignature = Frame("01 85 34");
const Bytes kSignatureReply = Frame("01 85 34 00 1E 97 02");

using std::chrono::microseconds;
using std::chrono::milliseconds;

// One instrument and its line, driven by hand: requests go in at given times, and what the line
// carries comes out with the time each piece starts.
struct LineReplay {
    // One piece taken from the line, with the time its first byte starts. Whole microseconds:
    // fractions are cut off, so 26 bytes at 9600 bit/s, 27,083.33 us, are seen as 27,083.
    struct Sent {
        int64_t us;
        LineSchedule::Kind kind;
        Bytes bytes;
    };

    LineReplay(const InstrumentOptions& instrument, const LineOptions& lineOptions)
        : model(instrument), line(lineOptions) {}

    // Takes pieces in the order they fall due, up to and including t. NextDue is asked again after
    // each Take because taking one piece can bring up another, as with periodic noise. The break
    // ends the loop if Take has nothing to give, which would otherwise leave the same due time
    // standing forever.
    void RunUntil(sim::Time t) {
        for (auto due = line.NextDue(); due && *due <= t; due = line.NextDue()) {
            auto piece = line.Take(*due);
            if (!piece)
                break;
            sent.push_back({std::chrono::duration_cast<microseconds>(*due).count(), piece->kind,
                            piece->bytes});
        }
    }
    // Requests have to be given in rising order of time. What was due before atMs is taken first,
    // stopping one tick short, so that a piece due at that very moment is still in the line when
    // the request arrives. Received returns when the request's last byte is through, and the
    // model's replies are timed from there: a 6-byte poll sent at 99 ms at 9600 bit/s arrives at
    // 105.25 ms.
    void Request(int64_t atMs, const Bytes& frame) {
        RunUntil(milliseconds(atMs) - sim::Time(1));
        const sim::Time arrival = line.Received(frame.data(), frame.size(), milliseconds(atMs));
        line.Add(model.ReceiveTimed(frame.data(), frame.size(), arrival), arrival);
    }

    InstrumentModel model;
    LineSchedule line;
    // Collects over the whole replay, in the order taken; nothing clears it between requests.
    std::vector<Sent> sent;
};

// Time and bytes go into one string so that a failed comparison prints both in readable form.
std::string Render(int64_t us, const Bytes& bytes) {
    return std::to_string(us) + " us: " + ToHex(bytes);
}

// Requests are given in milliseconds and expectations in microseconds, since line speeds give
// times that are not whole milliseconds. Where a case sets no speed, bytes take no time and the
// expected times are plain sums of the request time and the delays.
TEST(SimNoisyBus, WhatTheLineCarriesAndWhen) {
    struct Step {
        int64_t ms;
        Bytes frame;
    };
    struct Out {
        int64_t us;
        Bytes bytes;
    };
    struct Case {
        const char* name;
        // Applied on top of an instrument that starts in its bootloader, so a case names just what
        // it changes.
        std::function<void(InstrumentOptions&, LineOptions&)> set;
        std::vector<Step> requests;
        std::vector<Out> expected;
    };
    // An acknowledgement that looks right but comes from address 2, while the instrument played
    // here has address 1.
    const Bytes foreignAck = Frame("02 85 31 00");
    const std::vector<Case> cases = {
        {"a lost row is answered only when sent again",
         [](InstrumentOptions& o, LineOptions&) { o.loseRows = {2}; },
         {{0, WriteRow(1)}, {10, WriteRow(2)}, {20, WriteRow(2)}, {30, WriteRow(3)}},
         {{0, kAck}, {20'000, kAck}, {30'000, kAck}}},
        {"a lost request is not counted among the write requests",
         [](InstrumentOptions& o, LineOptions&) {
             // The row 2 request at 10 ms is lost and leaves the count at 1. The resend at 20 ms
             // is then write request number 2 and the one whose reply is dropped, so
             // acknowledgements remain at 0 and 30 ms. Had the lost one been counted, the resend
             // would have been answered.
             o.loseRows = {2};
             o.dropWriteReplies = {2};
         },
         {{0, WriteRow(1)}, {10, WriteRow(2)}, {20, WriteRow(2)}, {30, WriteRow(3)}},
         {{0, kAck}, {30'000, kAck}}},
        {"a stray frame after the reply that came at once",
         [](InstrumentOptions& o, LineOptions&) {
             // The stray frame goes out once per listed row: the second write of row 2, at 20 ms,
             // sets off none. With strayMs left alone it comes 5 ms after the request. The message
             // is given without framing, which is added on the way out.
             o.strayAfterRows = {2};
             o.strayMessage = Hex("02 85 31 00");
         },
         {{0, WriteRow(2)}, {20, WriteRow(2)}},
         {{0, kAck}, {5'000, foreignAck}, {20'000, kAck}}},
        {"a stray frame before a reply that comes later",
         [](InstrumentOptions& o, LineOptions&) {
             // Both delays run from the request, so the stray frame at 12 ms overtakes the
             // acknowledgement at 30 ms. It carries the instrument's own address, so a receiver
             // can't drop it by address alone.
             o.strayAfterRows = {2};
             o.strayMessage = Hex("01 85 00 00 31 32");
             o.strayMs = 12;
             o.ackDelayMs = 30;
         },
         {{0, WriteRow(2)}},
         {{12'000, Frame("01 85 00 00 31 32")}, {30'000, kAck}}},
        {"a stray frame after a lost request",
         [](InstrumentOptions& o, LineOptions&) {
             // The two faults share one request: the row is lost, yet the stray frame still comes
             // at 5 ms. By 20 ms both are used up and the resend gets its normal acknowledgement.
             o.strayAfterRows = {2};
             o.loseRows = {2};
             o.strayMessage = Hex("00 01 00 00 85 31 00");
         },
         {{0, WriteRow(2)}, {20, WriteRow(2)}},
         {{5'000, Frame("00 01 00 00 85 31 00")}, {20'000, kAck}}},
        {"write acknowledgements after the erase time, other replies at once",
         [](InstrumentOptions& o, LineOptions&) { o.ackDelayMs = 30; },
         {{0, kBootPoll}, {10, WriteRow(0)}, {50, kBootPoll}},
         {{0, kBootPollReply}, {40'000, kAck}, {50'000, kBootPollReply}}},
        {"the erase time counts from the request's last byte on the line",
         [](InstrumentOptions& o, LineOptions& l) {
             // 27,083 us on the line and then 30 ms of delay give 57,083 us. Counted from the
             // first byte it would have been 30,000.
             o.ackDelayMs = 30;
             l.bitsPerSecond = 9600;
         },
         // 26 bytes at 9600 bit/s: 27,083 us on the line.
         {{0, WriteRow(0)}},
         {{57'083, kAck}}},
        {"the application refuses its bootloader and keeps running",
         [](InstrumentOptions& o, LineOptions&) {
             // Status 01 in the reply to 70 is the refusal, and the poll at 10 ms shows the
             // application still there. The last request does the same through the serial number,
             // here 1, and the reply keeps that form.
             o.entryError = true;
             o.startSection = Section::Application;
         },
         {{0, Frame("01 70")}, {10, kBootPoll}, {20, Frame("00 01 00 00 70")}},
         {{0, Frame("01 70 01")}, {10'000, kAppPollReply}, {20'000, Frame("00 01 00 00 70 01")}}},
        {"busy: nothing stored or answered for a while, then answers again",
         [](InstrumentOptions& o, LineOptions&) {
             // The write at 10 ms starts 100 ms of silence, so the poll at 50 and the write at 60
             // go unanswered. At 120 ms it is over, and the same row is now accepted: the fault
             // happens once, otherwise the resend would start another silence.
             o.busyAtRow = 2;
             o.busyMs = 100;
         },
         {{0, WriteRow(1)},
          {10, WriteRow(2)},
          {50, kBootPoll},
          {60, WriteRow(2)},
          {120, WriteRow(2)},
          {130, kBootPoll}},
         {{0, kAck}, {120'000, kAck}, {130'000, kBootPollReply}}},
        {"a reset leaves the application running until 0x70",
         [](InstrumentOptions& o, LineOptions&) { o.resetAtRow = 2; },
         {{0, WriteRow(1)},
          {10, WriteRow(2)},
          {20, kBootPoll},
          {30, WriteRow(2)},
          {40, Frame("01 70")},
          {50, WriteRow(2)}},
         {{0, kAck}, {20'000, kAppPollReply}, {50'000, kAck}}},
        {"a broken frame's start before the second reply",
         [](InstrumentOptions& o, LineOptions&) { o.fragmentBefore = {2}; },
         {{0, kBootPoll}, {10, kBootPoll}, {20, kBootPoll}},
         {{0, kBootPollReply},
          {10'000, Join(Hex("FF 12 34"), kBootPollReply)},
          {20'000, kBootPollReply}}},
        {"a row's acknowledgement repeated: the next reply waits for the copy",
         [](InstrumentOptions& o, LineOptions&) {
             // The copy is due at 50 ms. The signature asked for at 20 ms would be ready at once
             // but is held until the copy has gone, so both start at 50 ms. The second write of
             // row 2 gets a single acknowledgement: the repeat is used up.
             o.repeatAckRows = {2};
             o.repeatAckMs = 50;
         },
         {{0, WriteRow(2)}, {20, kSignature}, {60, WriteRow(2)}},
         {{0, kAck}, {50'000, kAck}, {50'000, kSignatureReply}, {60'000, kAck}}},
        {"the repeated copy counts from when the original began on the line",
         [](InstrumentOptions& o, LineOptions& l) {
             // The original starts at 27,083 us + 20 ms = 47,083 us and the copy 50 ms later, at
             // 97,083. Counted from the request's arrival the copy would have come at 77,083.
             o.repeatAckRows = {2};
             o.repeatAckMs = 50;
             o.ackDelayMs = 20;
             l.bitsPerSecond = 9600;
         },
         {{0, WriteRow(2)}},
         {{47'083, kAck}, {97'083, kAck}}},
        {"the echo comes before the reply, which waits for the request's bytes",
         [](InstrumentOptions&, LineOptions& l) {
             // The echo starts with the request itself, at 0, and the reply follows once the 6
             // bytes are through.
             l.echo = true;
             l.bitsPerSecond = 9600;
         },
         {{0, kBootPoll}},
         // 6 bytes: 6,250 us on the line.
         {{0, kBootPoll}, {6'250, kBootPollReply}}},
        {"the echo comes before the reply also when bytes take no time",
         [](InstrumentOptions&, LineOptions& l) { l.echo = true; },
         {{0, kBootPoll}, {10, WriteRow(3)}},
         {{0, kBootPoll}, {0, kBootPollReply}, {10'000, WriteRow(3)}, {10'000, kAck}}},
        {"a late row and a repeated acknowledgement keep their timing",
         [](InstrumentOptions& o, LineOptions&) {
             // The late acknowledgement at 100 ms is followed by its duplicate 5 ms later. The
             // poll asked at 10 ms has to wait behind both, until 105 ms, because replies keep the
             // order of their requests.
             o.lateRows = {1};
             o.lateMs = 100;
             o.duplicateAckDelayMs = 5;
         },
         {{0, WriteRow(1)}, {10, kBootPoll}},
         {{100'000, kAck}, {105'000, kAck}, {105'000, kBootPollReply}}},
        {"the reply delay comes before every reply",
         [](InstrumentOptions& o, LineOptions& l) {
             // The two delays add up for a write: 20 + 30 + 7 = 57 ms. The poll has just the
             // line's 7 ms.
             o.ackDelayMs = 30;
             l.replyDelayMs = 7;
         },
         {{0, kBootPoll}, {20, WriteRow(0)}},
         {{7'000, kBootPollReply}, {57'000, kAck}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentOptions opt;
        // Set before the case's own changes, so that a case can still choose the application.
        opt.startSection = Section::Bootloader;
        LineOptions lineOpt;
        c.set(opt, lineOpt);
        LineReplay replay(opt, lineOpt);
        for (const Step& step : c.requests)
            replay.Request(step.ms, step.frame);
        // Long enough to empty the line in these cases, whose last piece is at 130 ms. A piece
        // that comes late or unasked is thus seen as a difference instead of being left behind.
        replay.RunUntil(std::chrono::seconds(10));
        std::vector<std::string> got, want;
        for (const auto& s : replay.sent)
            got.push_back(Render(s.us, s.bytes));
        for (const Out& o : c.expected)
            want.push_back(Render(o.us, o.bytes));
        EXPECT_EQ(got, want);
    }
}

// A row fault's request stores nothing, says what became of it, and counts only when heard.
TEST(SimNoisyBus, RowFaultsStoreNothingAndSayWhy) {
    using Fate = sim::Exchanged::Fate;
    // The fates follow the order of the requests. In the reset case the four requests are all for
    // this instrument, but just two of its three writes count as write requests: one of them meets
    // the running application.
    struct Case {
        const char* name;
        std::function<void(InstrumentOptions&)> set;
        std::vector<std::pair<int64_t, Bytes>> requests;
        std::vector<Fate> fates;
        // Requests heard for this instrument's address, and those among them taken as row writes.
        // A lost request is in neither: the first case sends two and counts 1 and 1.
        uint32_t requestsForUs, writeRequests;
    };
    const std::vector<Case> cases = {
        {"lost",
         [](InstrumentOptions& o) { o.loseRows = {2}; },
         {{0, WriteRow(2)}, {10, WriteRow(2)}},
         {Fate::Lost, Fate::Heard},
         1,
         1},
        {"busy",
         [](InstrumentOptions& o) {
             // Busy from 0 to 100 ms: the request at 50 ms falls inside and is ignored, the one at
             // 150 ms stores the row.
             o.busyAtRow = 2;
             o.busyMs = 100;
         },
         {{0, WriteRow(2)}, {50, WriteRow(2)}, {150, WriteRow(2)}},
         {Fate::MadeBusy, Fate::IgnoredBusy, Fate::Heard},
         2,
         2},
        {"reset",
         [](InstrumentOptions& o) { o.resetAtRow = 2; },
         {{0, WriteRow(2)}, {10, WriteRow(2)}, {20, Frame("01 70")}, {30, WriteRow(2)}},
         {Fate::MadeReset, Fate::Heard, Fate::Heard, Fate::Heard},
         4,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentOptions opt;
        opt.startSection = Section::Bootloader;
        c.set(opt);
        InstrumentModel model(opt);
        std::vector<Fate> fates;
        // Set before the first request, so that the fate of the one that meets the fault is
        // recorded too.
        model.onExchange = [&fates](const sim::Exchanged& ex) { fates.push_back(ex.outcome); };
        for (size_t i = 0; i < c.requests.size(); ++i) {
            const Bytes& frame = c.requests[i].second;
            model.ReceiveTimed(frame.data(), frame.size(), milliseconds(c.requests[i].first));
            // Checked right after the first request, because the later resend fills the row and
            // would hide data stored by mistake.
            if (i == 0) {
                EXPECT_EQ(model.Flash()[2 * 16], 0xFF);
            }
        }
        EXPECT_EQ(fates, c.fates);
        // WriteRow puts row * 16 in the first byte, so 2 * 16 = 32.
        EXPECT_EQ(model.Flash()[2 * 16], 32);  // the last request stored the row
        EXPECT_EQ(model.RequestsForUs(), c.requestsForUs);
        EXPECT_EQ(model.WriteRequests(), c.writeRequests);
    }
}

// Every reply twice, the copy a seeded random time after the original; a later request's
// reply waits for the copy.
TEST(SimNoisyBus, RepeatedRepliesKeepTheirOrder) {
    // A round has two requests 10 ms apart. The signature's reply waits for the poll's copy, at
    // most 900 ms, and its own copy follows within another 900. That is 1800 ms at the latest,
    // less than the 2000 ms between rounds, so rounds don't run into each other.
    InstrumentOptions opt;
    opt.startSection = Section::Bootloader;
    opt.repeatReplies = true;
    opt.repeatMinMs = 60;
    opt.repeatMaxMs = 900;
    std::vector<int64_t> firstRun;
    // The first run is the reference. The second has the same seed and must give the same times;
    // the third has another and must not.
    for (uint32_t seed : {1u, 1u, 2u}) {
        opt.seed = seed;
        LineReplay replay(opt, {});
        for (int i = 0; i < 20; ++i) {
            replay.Request(i * 2000, kBootPoll);
            replay.Request(i * 2000 + 10, kSignature);  // before the poll's copy is due
        }
        replay.RunUntil(std::chrono::seconds(100));
        // 20 rounds of two requests, with two sendings of each reply. An ASSERT, since the loop
        // below takes four entries per round by index.
        ASSERT_EQ(replay.sent.size(), 80u);
        std::vector<int64_t> times;
        for (int i = 0; i < 20; ++i) {
            // The four pieces of round i: the poll's reply, its copy, the signature's reply, its
            // copy.
            const auto* s = &replay.sent[static_cast<size_t>(i) * 4];
            const int64_t poll = i * 2'000'000;
            EXPECT_EQ(s[0].bytes, kBootPollReply);
            EXPECT_EQ(s[0].us, poll);
            EXPECT_EQ(s[1].bytes, kBootPollReply);
            EXPECT_GE(s[1].us - poll, 60'000);
            EXPECT_LE(s[1].us - poll, 900'000);
            EXPECT_EQ(s[2].bytes, kSignatureReply);
            EXPECT_EQ(s[2].us, s[1].us);  // it waited for the copy
            EXPECT_EQ(s[3].bytes, kSignatureReply);
            EXPECT_GE(s[3].us - s[2].us, 60'000);
            EXPECT_LE(s[3].us - s[2].us, 900'000);
            times.push_back(s[1].us);
            times.push_back(s[3].us);
        }
        if (firstRun.empty()) {
            firstRun = times;
            EXPECT_GT(*std::max_element(times.begin(), times.end()) % 2'000'000,
                      *std::min_element(times.begin(), times.end()) % 2'000'000)
                << "the delays vary";
        } else if (seed == 1) {
            EXPECT_EQ(times, firstRun) << "the same seed, the same delays";
        } else {
            EXPECT_NE(times, firstRun) << "another seed, other delays";
        }
    }
}

// Junk bytes at their period whether or not anything is asked, never 0xFF, never inside a
// frame: a slot that falls inside a reply's bytes waits for its end.
TEST(SimNoisyBus, NoiseComesBetweenFrames) {
    // At 9600 bit/s bytes take real time, so noise slots can fall inside the reply; without a
    // speed a reply would have no length to protect.
    InstrumentOptions opt;
    opt.startSection = Section::Bootloader;
    LineOptions lineOpt;
    lineOpt.noiseEveryMs = 10;
    lineOpt.bitsPerSecond = 9600;
    LineReplay replay(opt, lineOpt);
    // The poll is 6 bytes (6.25 ms): the reply, 11 bytes, runs from 105.25 to 116.71 ms.
    replay.Request(99, kBootPoll);
    replay.RunUntil(milliseconds(1000));
    int noise = 0;
    std::set<uint8_t> values;
    for (const auto& s : replay.sent) {
        // Checks the one reply by time and content; the rest of the loop is for noise.
        if (s.kind == LineSchedule::Kind::Reply) {
            EXPECT_EQ(Render(s.us, s.bytes), Render(105'250, kBootPollReply));
            continue;
        }
        ASSERT_EQ(s.kind, LineSchedule::Kind::Noise);
        ASSERT_EQ(s.bytes.size(), 1u);
        EXPECT_NE(s.bytes[0], 0xFF);
        values.insert(s.bytes[0]);
        ++noise;
        // Every 10 ms, but the slot at 110 ms goes when the reply has ended.
        const int64_t expected = s.us == 116'708 ? 116'708 : (s.us / 10'000) * 10'000;
        // Rounding down to 10 ms must change nothing, so a noise byte sits exactly on its slot.
        // The delayed one does not shift those behind it: the next is due at 120 ms again.
        EXPECT_EQ(s.us, expected);
        EXPECT_TRUE(s.us < 105'250 || s.us >= 116'708) << s.us;
    }
    // The slots from 10 to 1000 ms, the last included because RunUntil takes what is due at its
    // limit. The one held up by the reply is counted, so delayed noise is not dropped.
    EXPECT_EQ(noise, 100);
    // Shows that the junk varies and is not one repeated byte.
    EXPECT_GT(values.size(), 20u);
}

// An empty list or an empty item is an error, not an empty set. The ten-digit number would fit in
// 32 bits and is still refused, so the limit is tighter than the type's.
TEST(SimNumberList, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        std::set<uint32_t> values;
    };
    const std::vector<Case> cases = {{"3", true, {3}},  {"3,5,7", true, {3, 5, 7}},
                                     {"", false, {}},   {"3,", false, {}},
                                     {",3", false, {}}, {"3;5", false, {}},
                                     {"-1", false, {}}, {"1234567890", false, {}}};
    for (const auto& c : cases) {
        std::set<uint32_t> out;
        EXPECT_EQ(sim::ParseNumberList(c.text, out), c.ok) << c.text;
        // What a refused text leaves in the output is not checked, so callers can't count on it.
        if (c.ok) {
            EXPECT_EQ(out, c.values) << c.text;
        }
    }
}

// Spaces may stand between bytes but not split one: "02 85" is fine, "0 28" is not, although its
// digits without the space are no worse than "028", which is refused for being odd. Text without a
// single byte is refused too.
TEST(SimHexBytes, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"02853100", true, {0x02, 0x85, 0x31, 0x00}},
        {"02 85 31 00", true, {0x02, 0x85, 0x31, 0x00}},
        {"0a Ff", true, {0x0A, 0xFF}},
        {"", false, {}},
        {"  ", false, {}},
        {"028", false, {}},
        {"0 28", false, {}},
        {"02,85", false, {}},
        {"0x02", false, {}},
        {"zz", false, {}},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(sim::ParseHexBytes(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
}

// ---- the executable ------------------------------------------------------------------------

class SimExecutable : public ::testing::Test {
  protected:
    // Reads the reply to one request from the terminal; gives up after a long silence.
    Bytes Ask(int fd, const Bytes& frame, size_t expected, int waitMs = 10000) {
        // A short write is reported here, since it would otherwise show up just as a puzzling
        // silence.
        EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        Bytes got;
        // A terminal may hand over a reply in several pieces, so reading goes on until enough has
        // come. waitMs limits the wait for each piece, not the whole call. The result can be
        // shorter than expected after silence or a hang-up, and longer if more was waiting, so
        // callers compare the bytes. To prove silence they ask for 1 byte with a short wait.
        while (got.size() < expected) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0)
                break;
            uint8_t buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Raw mode is needed because frames hold arbitrary bytes: in its usual mode the terminal would
    // hold back input until a line end, translate some bytes and treat others as control
    // characters. O_NOCTTY keeps it from becoming the test's controlling terminal. The caller
    // checks for a negative result and closes the descriptor.
    int OpenRaw(const std::string& path) {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0)
            return fd;
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        return fd;
    }

    // Declared before the simulator, so it is destroyed after it: the directory is still there
    // while the process is brought down.
    TempDir dir;
    SimProcess sim;
};

TEST_F(SimExecutable, RegistersItsPortAnswersAndCleansUpOnSigterm) {
    const std::string flash = dir / "flash.bin";
    ASSERT_TRUE(
        sim.Start(INSTRUMENT_SIM_EXE,
                  {"--com=17", "--start=boot", "--boot-version=Загр 3", "--description=Test bridge",
                   "--save-flash=" + flash, "--log=" + (dir / "sim.log")},
                  dir.Path().string()))
        << sim.firstLine;
    EXPECT_EQ(sim.comNumber, 17);
    // The ports folder is made under the directory handed to Start, which keeps the test apart
    // from ports registered elsewhere on the machine.
    const auto folder = dir.Path() / "brandwick" / "ports";
    ASSERT_TRUE(std::filesystem::is_symlink(folder / "COM17"));
    EXPECT_EQ(std::filesystem::read_symlink(folder / "COM17").string(), sim.devicePath);
    std::ifstream desc(folder / "COM17.description");
    std::string line;
    std::getline(desc, line);
    EXPECT_EQ(line, "Test bridge");

    const int fd = OpenRaw((folder / "COM17").string());
    ASSERT_GE(fd, 0);
    // Version text in code page 1251: "Загр" is C7 E0 E3 F0.
    const Bytes reply = Ask(fd, Hex("FF 01 FD F7 FF FF"), 14);
    // 5 bytes of head, 6 of version text, the checksum and two closing bytes make 14. The
    // comparison stops after the text, at 11, and the ASSERT makes that slice valid.
    ASSERT_EQ(reply.size(), 14u);
    EXPECT_EQ(ToHex(Bytes(reply.begin(), reply.begin() + 11)), "FF 01 85 00 00 C7 E0 E3 F0 20 33");
    const Bytes written = Ask(fd,
                              Hex("FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B "
                                  "0C 0D 0E 0F C2 FF FF"),
                              8);
    EXPECT_EQ(ToHex(written), "FF 01 85 31 00 65 FF FF");
    close(fd);

    // Everything below is looked at after the process has ended: the links go and the flash file
    // is read once the exit status is in.
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "COM17"));
    EXPECT_FALSE(std::filesystem::exists(folder / "COM17.description"));
    // 64,000 rows of 16 bytes: the whole flash is saved, with untouched parts as FF.
    ASSERT_EQ(std::filesystem::file_size(flash), 1'024'000u);
    std::ifstream f(flash, std::ios::binary);
    std::vector<char> bytes(1'024'000);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The cast matters where char is signed: FF would read as -1 and differ from 0xFF. Byte 31
    // ends the row before the one written, 33 and 47 lie in row 2.
    EXPECT_EQ(static_cast<uint8_t>(bytes[31]), 0xFF);
    EXPECT_EQ(bytes[33], 1);
    EXPECT_EQ(bytes[47], 15);

    std::ifstream log(dir / "sim.log");
    std::stringstream all;
    all << log.rdbuf();
    // The log shows messages without start byte, checksum and closing bytes, and the version as
    // the code page bytes that were sent.
    EXPECT_NE(all.str().find("RX 01 FD\nTX 01 85 00 00 C7 E0 E3 F0 20 33\n"), std::string::npos)
        << all.str();
}

TEST_F(SimExecutable, VanishesAtTheGivenRow) {
    // Row 0 as the limit makes any write the fatal one, so the row 2 request below sets it off.
    ASSERT_TRUE(
        sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--vanish-at-row=0"}, dir.Path().string()));
    EXPECT_EQ(sim.comNumber, 200);
    const auto link = dir.Path() / "brandwick" / "ports" / "COM200";
    const int fd = OpenRaw(link.string());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Ask(fd,
                    Hex("FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E "
                        "0F C2 FF FF"),
                    1)
                    .empty());
    // Waits for the exit without asking for it. The link is checked after that, because removing
    // it belongs to the way out.
    EXPECT_EQ(sim.Wait(), 0);  // it exits by itself
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    close(fd);
}

// A bus: every instrument sees every frame and answers only its own; each keeps its own section
// and flash, saved to a file per address.
TEST_F(SimExecutable, PlaysSeveralInstrumentsOnOneLine) {
    const std::string flash = dir / "bus.bin";
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE,
                          {"--address=2,3", "--save-flash=" + flash, "--app-version=A"},
                          dir.Path().string()));
    const int fd = OpenRaw((dir.Path() / "brandwick" / "ports" / "COM200").string());
    ASSERT_GE(fd, 0);
    auto frame = [](const Bytes& message) {
        std::array<uint8_t, 256> out{};
        const size_t n = EncodeFrame(message, out);
        return Bytes(out.begin(), out.begin() + static_cast<long>(n));
    };
    // Instrument 3 goes into its bootloader; instrument 2 stays in its application.
    EXPECT_EQ(ToHex(Ask(fd, frame({0x03, 0x70}), 1, 300)), "");
    // One-letter version: FF, 02, FD, 'A', the checksum and two closing bytes make 7. Still
    // getting the application here shows that the switch sent to 3 did not reach 2.
    EXPECT_EQ(ToHex(Ask(fd, frame({0x02, 0xFD}), 7)), ToHex(frame({0x02, 0xFD, 'A'})));
    EXPECT_EQ(ToHex(Ask(fd, frame({0x03, 0xFD}), 11)),
              ToHex(frame({0x03, 0x85, 0x00, 0x00, '1', '.', '2'})));
    // Expecting 1 byte for 300 ms keeps the proof of silence short; the default wait would be 10
    // seconds.
    EXPECT_EQ(ToHex(Ask(fd, frame({0x01, 0xFD}), 1, 300)), "");  // nobody at 1
    // Row 1 begins at byte 16, which is why the saved files are compared at 15 and 16.
    Bytes write = {0x03, 0x85, 0x31, 0x10, 0x01, 0x00};
    write.insert(write.end(), 16, 0x5A);
    EXPECT_EQ(ToHex(Ask(fd, frame(write), 8)), ToHex(frame({0x03, 0x85, 0x31, 0x00})));
    close(fd);
    EXPECT_EQ(sim.Stop(), 0);
    // With several addresses each file gets its address as a suffix, and none is written under the
    // plain name.
    std::ifstream two(flash + ".2", std::ios::binary), three(flash + ".3", std::ios::binary);
    std::vector<char> a(1'024'000), b(1'024'000);
    ASSERT_TRUE(two.read(a.data(), static_cast<std::streamsize>(a.size())));
    ASSERT_TRUE(three.read(b.data(), static_cast<std::streamsize>(b.size())));
    EXPECT_EQ(static_cast<uint8_t>(a[16]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(b[16]), 0x5A);
    EXPECT_EQ(static_cast<uint8_t>(b[15]), 0xFF);
    EXPECT_FALSE(std::filesystem::exists(flash));
}

// The adapter hears its own transmission: the request comes back, then the reply.
TEST_F(SimExecutable, EchoesEveryRequestBeforeItsReply) {
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--echo", "--line-speed=115200"},
                          dir.Path().string()))
        << sim.firstLine;
    const int fd = OpenRaw((dir.Path() / "brandwick" / "ports" / "COM200").string());
    ASSERT_GE(fd, 0);
    // The lengths asked for cover echo and reply together, 6 + 11 bytes here and 26 + 8 for the
    // write below. With the reply's length alone, Ask could return after the echo.
    const Bytes want = Join(kBootPoll, kBootPollReply);
    EXPECT_EQ(ToHex(Ask(fd, kBootPoll, want.size())), ToHex(want));
    const Bytes write = WriteRow(4);
    EXPECT_EQ(ToHex(Ask(fd, write, write.size() + kAck.size())), ToHex(Join(write, kAck)));
    close(fd);
    EXPECT_EQ(sim.Stop(), 0);
}

// An unterminated line: junk bytes come unasked, none is 0xFF, and a reply stays whole.
TEST_F(SimExecutable, SendsNoiseAllTheTimeButNeverInsideAFrame) {
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE,
                          {"--start=boot", "--noise-every=2", "--line-speed=9600", "--seed=7"},
                          dir.Path().string()))
        << sim.firstLine;
    const int fd = OpenRaw((dir.Path() / "brandwick" / "ports" / "COM200").string());
    ASSERT_GE(fd, 0);
    Bytes got;
    // Polls in steps of at most 20 ms, 500 of them, so a condition that isn't met ends after about
    // 10 seconds and the checks that follow report it. A step without data is no reason to stop,
    // unlike in Ask, since noise comes in single bytes.
    auto readFor = [&](auto until) {
        for (int i = 0; i < 500 && !until(); ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
    };
    // Nothing has been sent yet, so these bytes can only be noise.
    readFor([&] { return got.size() >= 10; });
    ASSERT_GE(got.size(), 10u);
    EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t{0xFF}), 0);
    // Starts afresh so that the count of FF below covers just the time around the reply.
    got.clear();
    ASSERT_EQ(write(fd, kBootPoll.data(), kBootPoll.size()),
              static_cast<ssize_t>(kBootPoll.size()));
    // Looks for the reply as one unbroken run; a noise byte inside it would make the search fail.
    const auto whole = [&] {
        return std::search(got.begin(), got.end(), kBootPollReply.begin(), kBootPollReply.end()) !=
               got.end();
    };
    // Goes on until more than 5 further bytes have come, so that the count has noise to look at as
    // well. The reply itself has three FF, one at the start and two at the end.
    readFor([&] { return whole() && got.size() > kBootPollReply.size() + 5; });
    EXPECT_TRUE(whole()) << ToHex(got);
    // Nothing but the reply's bytes are 0xFF.
    EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t{0xFF}),
              std::count(kBootPollReply.begin(), kBootPollReply.end(), uint8_t{0xFF}))
        << ToHex(got);
    close(fd);
    EXPECT_EQ(sim.Stop(), 0);
}

// A lost row and the stray frame it sets off, as the log tells them.
TEST_F(SimExecutable, LogsALostRowAndItsStrayFrame) {
    const std::string log = dir / "sim.log";
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE,
                          {"--start=boot", "--lose-rows=2", "--stray-after-rows=2",
                           "--stray-frame=02853100", "--log=" + log},
                          dir.Path().string()))
        << sim.firstLine;
    const int fd = OpenRaw((dir.Path() / "brandwick" / "ports" / "COM200").string());
    ASSERT_GE(fd, 0);
    const Bytes foreignAck = Frame("02 85 31 00");
    // The row is lost, so the stray frame is the one thing to arrive. The resend then gets the
    // real acknowledgement and no second stray.
    EXPECT_EQ(ToHex(Ask(fd, WriteRow(2), foreignAck.size())), ToHex(foreignAck));
    EXPECT_EQ(ToHex(Ask(fd, WriteRow(2), kAck.size())), ToHex(kAck));
    close(fd);
    EXPECT_EQ(sim.Stop(), 0);
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    const Bytes frame = WriteRow(2);
    // Cuts the start byte in front and the checksum with the two closing bytes behind, which
    // leaves the message as the log prints it.
    const std::string request = ToHex(Bytes(frame.begin() + 1, frame.end() - 3));
    // The whole log is compared, not searched, so an extra line or another order fails as well.
    EXPECT_EQ(all.str(),
              "RX " + request + " (lost)\nSTRAY 02 85 31 00\nRX " + request + "\nTX 01 85 31 00\n");
}

// Among these are a range given backwards, a range with one end, half a byte of hex, a stray row
// without a frame to send, and a row beyond the two bytes a write request has for it.
TEST(SimOptions, MalformedFaultOptionsAreRefused) {
    for (const char* args : {"--repeat-replies=100-60", "--repeat-replies=60",
                             "--repeat-replies=-5", "--stray-frame=0", "--stray-after-rows=2",
                             "--noise-every=0", "--busy-at-row=70000", "--lose-rows=2,"}) {
        const std::string cmd = std::string(INSTRUMENT_SIM_EXE) + " " + args + " > /dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code. WIFEXITED comes first, so that a
        // run ended by a signal is not taken for a refusal with code 2.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
    }
}

TEST(SimOptions, RepeatedOrOutOfRangeAddressesAreRefused) {
    // A repeated address would put two instruments on the line that answer the same request, and 0
    // already opens a message addressed by serial number. The last two have an empty item.
    for (const char* list : {"1,1", "0", "160", "1,,2", "1,"}) {
        const std::string cmd =
            std::string(INSTRUMENT_SIM_EXE) + " --address=" + list + " > /dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << list;
    }
}

TEST(SimHelp, ExplainsEveryOption) {
    TempDir dir;
    const std::string out = dir / "help.txt";
    const std::string cmd = std::string(INSTRUMENT_SIM_EXE) + " --help > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::stringstream all;
    all << f.rdbuf();
    // These are plain substring searches. "--drop=" is spelled with its equals sign because
    // "--drop" alone would also be found inside "--drop-write". An option missing from this list
    // is not checked, so a new one has to be added here.
    for (const char* option : {"--address",
                               "--serial",
                               "--start",
                               "--app-version",
                               "--boot-version",
                               "--page-size",
                               "--no-bootloader",
                               "--save-flash",
                               "--com",
                               "--description",
                               "--reply-delay",
                               "--drop=",
                               "--drop-write",
                               "--refuse-write",
                               "--refuse-status",
                               "--corrupt-crc",
                               "--noise",
                               "--vanish-at-row",
                               "--log",
                               "--lose-rows",
                               "--stray-after-rows",
                               "--stray-frame",
                               "--stray-ms",
                               "--ack-delay",
                               "--noise-every",
                               "--echo",
                               "--entry-error",
                               "--repeat-replies",
                               "--seed",
                               "--busy-at-row",
                               "--busy-ms",
                               "--reset-at-row",
                               "--fragment-before",
                               "--repeat-ack-rows",
                               "--repeat-ack-ms"})
        EXPECT_NE(all.str().find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace brandwick::testing
