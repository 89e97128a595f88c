/*
 * Checks the CRC, the frame encoder and the byte-wise decoder, first against fixed byte strings
 * and then against each other. A frame is a start FF, the message, its CRC and FF FF; an FF in the
 * message or CRC is sent as FF FE so that it cannot pass for a marker. Encode turns a message into
 * such a frame, and Feed pushes bytes through a decoder and collects what its onFrame handler is
 * given. The decoder keeps its state between bytes and between Feed calls, which the tests on
 * noise, resets and overlong frames rely on.
 */
#include "link/frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.h"

namespace brandwick {
namespace {

using testing::Bytes;
using testing::Hex;

// The buffer has one byte more than the longest frame. A refused message has length 0 and so comes
// back as an empty Bytes.
Bytes Encode(const Bytes& msg) {
    std::array<uint8_t, 256> out{};
    const size_t n = EncodeFrame(msg, out);
    return Bytes(out.begin(), out.begin() + static_cast<long>(n));
}

TEST(Crc8, CheckValueAndRange) {
    const std::string digits = "123456789";
    const auto* a = reinterpret_cast<const uint8_t*>(digits.data());
    // The check value is that of the plain CRC; the shift register gives it after 8 zero bits.
    Bytes augmented(a, a + 9);
    augmented.push_back(0);
    EXPECT_EQ(Crc8(augmented), 0xE7);
    // An empty range leaves the register at its start value, 0.
    EXPECT_EQ(Crc8({a, 0}), 0);
    // Over a sub-range: the worked example's register after 01, FD, 00.
    const Bytes buf = Hex("AA 01 FD 00 BB");
    EXPECT_EQ(Crc8(std::span(buf).subspan(1, 1)), 0x01);
    EXPECT_EQ(Crc8(std::span(buf).subspan(1, 2)), 0x94);
    EXPECT_EQ(Crc8(std::span(buf).subspan(1, 3)), 0xF7);
    // The receiver's register ends at 0 over message plus CRC.
    const Bytes received = Hex("01 FD F7");
    EXPECT_EQ(Crc8(received), 0);
}

TEST(EncodeFrame, KnownFrames) {
    struct Case {
        const char* message;
        const char* frame;
    };
    // In the second case the CRC is itself FF and goes out as FF FE, ahead of the closing FF FF.
    // The empty message still carries its CRC, 00.
    const Case cases[] = {
        {"01 FD", "FF 01 FD F7 FF FF"},
        {"80 70", "FF 80 70 FF FE FF FF"},  // CRC 0xFF is stuffed
        {"00 FF 34 12 FD", "FF 00 FF FE 34 12 FD 25 FF FF"},
        {"01 85 35 00 40", "FF 01 85 35 00 40 ED FF FF"},
        {"01 FD 31 2E 30", "FF 01 FD 31 2E 30 46 FF FF"},
        {"", "FF 00 FF FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(Hex(c.message)), Hex(c.frame)) << c.message;
    }
}

TEST(EncodeFrame, FramesOverTheLimitAreNotLaid) {
    struct Case {
        Bytes message;
        size_t frameLength;  // 0: refused
    };
    // Start, CRC and end marker take 4 bytes, so 251 plain bytes make 255. A message of FF bytes
    // doubles: 125 give 250 + 4 = 254, while 126 would need 256 and are refused.
    const Case cases[] = {
        {Bytes(251, 0x00), 255},                           // exactly the limit
        {Bytes(252, 0x00), 0},   {Bytes(125, 0xFF), 254},  // every byte stuffed
        {Bytes(126, 0xFF), 0},   {Bytes(255, 0xFF), 0},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 256> out;
        // The filler shows where the encoder wrote. For a refused message n is 0, so the loop
        // below demands that the whole buffer is untouched.
        out.fill(0xAA);
        const size_t n = EncodeFrame(c.message, out);
        EXPECT_EQ(n, c.frameLength) << c.message.size();
        for (size_t i = n; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xAA) << "written past the frame at " << i;
        }
    }
}

// Holds a copy made inside the handler, so the checks do not depend on what the decoder does with
// its packet later.
struct Event {
    Bytes packet;  // the whole 255-byte packet
    int lengthWithCrc;
};

struct DecoderCase {
    const char* name;
    std::string input;
    // With the reset, the decoder ends in WaitStart and drops a stray byte after a frame. Without
    // it, it stays in Collect, and that byte is taken as the beginning of something new.
    bool resetInHandler;                // the handler sends a request (resets the decoder)
    std::vector<std::string> expected;  // message + CRC of each event, in order
    FrameDecoder::RxState finalState;
};

std::vector<Event> Feed(FrameDecoder& decoder, const Bytes& input, bool resetInHandler) {
    std::vector<Event> events;
    // The handler refers to locals of this call, so bytes that can complete a frame have to come
    // through this function, which installs a new handler each time.
    decoder.onFrame = [&](const Packet& packet, int lengthWithCrc) {
        events.push_back({Bytes(packet.begin(), packet.end()), lengthWithCrc});
        if (resetInHandler) {
            decoder.Reset();
        }
    };
    for (uint8_t b : input) {
        decoder.Feed(b);
    }
    return events;
}

using S = FrameDecoder::RxState;
// The blank at the end keeps the bytes apart when further hex text is appended.
const std::string kPoll = "FF 01 FD F7 FF FF ";

TEST(FrameDecoder, Cases) {
    const DecoderCase cases[] = {
        {"worked example", kPoll, false, {"01 FD F7"}, S::Collect},
        {"noise and extra FF before the frame",
         "12 FF FF FF " + kPoll,
         false,
         {"01 FD F7"},
         S::Collect},
        {"stuffed message byte",
         "FF 00 FF FE 34 12 FD 25 FF FF",
         false,
         {"00 FF 34 12 FD 25"},
         S::Collect},
        {"stuffed CRC", "FF 80 70 FF FE FF FF", false, {"80 70 FF"}, S::Collect},
        {"first message byte FE", "FF FE 01 02 FF FF", false, {"FE 01 02"}, S::Collect},
        {"first message byte FF cannot be received", "FF FF FE 01 01 FF FF", false, {}, S::Collect},
        {"bad CRC is dropped", "FF 01 FD F6 FF FF", false, {}, S::Collect},
        {"two frames back to back", kPoll + kPoll, false, {"01 FD F7", "01 FD F7"}, S::Collect},
        {"stray byte after a frame: the next start still begins a frame",
         kPoll + "33 " + kPoll + kPoll,
         false,
         {"01 FD F7", "01 FD F7", "01 FD F7"},
         S::Collect},
        {"fragment of a broken frame before a reply",
         "FF 12 34 " + kPoll,
         false,
         {"01 FD F7"},
         S::Collect},
        {"noise with FF inside a stuffed frame's data",
         "FF 00 FF FE 34 FF 01 FD F7 FF FF",
         false,
         {"01 FD F7"},
         S::Collect},
        {"stray byte skipped once the handler sent a request",
         kPoll + "33 " + kPoll,
         true,
         {"01 FD F7", "01 FD F7"},
         S::WaitStart},
        {"empty message after a frame", kPoll + "5A FF FF", false, {"01 FD F7", ""}, S::Collect},
        {"FF FF right after a frame is no frame",
         kPoll + "FF FF " + kPoll,
         false,
         {"01 FD F7", "01 FD F7"},
         S::Collect},
        {"bytes before a start are dropped", "01 02 03", false, {}, S::WaitStart},
        {"start only", "FF FF FF", false, {}, S::AfterStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder;
        const auto events = Feed(decoder, Hex(c.input), c.resetInHandler);
        // Ends the test on a mismatch, since the loop below uses the same index for both lists.
        ASSERT_EQ(events.size(), c.expected.size());
        for (size_t i = 0; i < events.size(); ++i) {
            const Bytes body = Hex(c.expected[i]);
            EXPECT_EQ(events[i].lengthWithCrc, static_cast<int>(body.size()));
            Bytes packet = body;
            // The packet behind message and CRC must be zero, so nothing of an earlier frame may
            // remain in it.
            packet.resize(kPacketBytes, 0);
            EXPECT_EQ(events[i].packet, packet);
        }
        EXPECT_EQ(decoder.State(), c.finalState);
        // The start byte counts towards the frame length, so AfterStart is left out. The other
        // cases end with no frame under way, and their length must be 0 even in Collect.
        if (c.finalState != S::AfterStart) {
            EXPECT_EQ(decoder.FrameLength(), 0);
        }
    }
}

TEST(FrameDecoder, RoundTripsEveryMessageThatFits) {
    const Bytes messages[] = {
        Hex("01 FD"),
        Hex("FE"),
        Hex("FE FF FE"),
        Hex("00 FF FF FF 00"),
        Hex("80 70"),
        Bytes(251, 0x00),
        Hex("01 85 31 40 00 00") /* a write request */,
    };
    // A message may not begin with 0xFF (see the decoder cases); any other may hold 0xFF runs.
    std::vector<Bytes> all(std::begin(messages), std::end(messages));
    // Only the first byte is plain: 1 + 1 + 2 * 124 + 1 + 2 = 253, or 254 if the CRC is stuffed,
    // which still fits the limit of 255.
    Bytes stuffed(125, 0xFF);
    stuffed[0] = 0x01;
    all.push_back(stuffed);
    for (const auto& msg : all) {
        SCOPED_TRACE(msg.size());
        const Bytes frame = Encode(msg);
        ASSERT_FALSE(frame.empty());
        FrameDecoder decoder;
        const auto events = Feed(decoder, frame, false);
        ASSERT_EQ(events.size(), 1u);
        // The decoder's length includes the CRC, hence the 1 added; the comparison below covers
        // the message alone.
        ASSERT_EQ(events[0].lengthWithCrc, static_cast<int>(msg.size()) + 1);
        EXPECT_TRUE(std::equal(msg.begin(), msg.end(), events[0].packet.begin()));
    }
}

TEST(FrameDecoder, OverlongFrameIsDroppedAndTheNextOneReceived) {
    FrameDecoder decoder;
    Bytes input = Hex("FF");
    input.insert(input.end(), 254, 0x01);  // 255 raw bytes, no end marker yet
    Feed(decoder, input, false);
    EXPECT_EQ(decoder.State(), S::Collect);
    // The start FF and 254 data bytes stand exactly at the limit, and the frame is still being
    // collected.
    EXPECT_EQ(decoder.FrameLength(), 255);
    decoder.Feed(0x01);  // the 256th byte drops the frame
    EXPECT_EQ(decoder.State(), S::WaitStart);
    EXPECT_EQ(decoder.FrameLength(), 0);
    // The same decoder is used without a Reset, so the drop itself must have cleared the old
    // bytes.
    const auto events = Feed(decoder, Hex(kPoll), false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].lengthWithCrc, 3);
}

TEST(FrameDecoder, AFrameOfExactlyTheLimitIsReceived) {
    FrameDecoder decoder;
    // Zero bytes need no stuffing, so the message and its CRC give 252 and the three marker bytes
    // bring the frame to 255.
    const Bytes frame = Encode(Bytes(251, 0x00));
    ASSERT_EQ(frame.size(), kMaxFrameBytes);
    const auto events = Feed(decoder, frame, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].lengthWithCrc, 252);
}

}  // namespace
}  // namespace brandwick
