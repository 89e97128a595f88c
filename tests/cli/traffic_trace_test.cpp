// The trace's words for each request and reply of the protocol.
#include "runtime/traffic_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brandwick {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the trace at two levels: the words for a single message, and the full lines a
// TrafficTrace hands to its sink. Messages are given without framing, address first, and the
// number passed along is how many address bytes to skip. A reply is described together with the
// request it answers.
TEST(TrafficTrace, DescribesRequestsAndReplies) {
    struct Case {
        Bytes request;
        Bytes reply;
        std::string requestText;
        std::string replyText;
    };
    // In a row write the size comes first, then the row number, low byte first: 0x10, 0, 1 is 16
    // bytes at row 0 + 1 * 256 = 256.
    const std::vector<Case> cases = {
        {{1, 0xFD}, {1, 0xFD, '7', '.', '7'}, "poll", "reply: application, version \"7.7\""},
        {{1, 0x70}, {1, 0x85, 0x70, 0}, "enter bootloader", "reply: bootloader, status 0"},
        {{1, 0x85, 0x12}, {1, 0x85, 0x12, 0}, "start application", "reply: bootloader, status 0"},
        {{1, 0x85, 0x31, 0x40, 12, 0},
         {1, 0x85, 0x31, 0},
         "write row 12, 64 bytes",
         "reply: bootloader, status 0, chunk accepted"},
        {{1, 0x85, 0x31, 0x10, 0, 1},
         {1, 0x85, 0x31, 1},
         "write row 256, 16 bytes",
         "reply: bootloader, status 1, chunk refused"},
        {{1, 0x85, 0x35},
         {1, 0x85, 0x35, 0, 64},
         "query page size",
         "reply: bootloader, status 0, page size 64"},
        {{1, 0x86, 0x54}, {1, 0x86, 0x54, 0}, "query T", "reply: query T, status 0"},
        {{1, 0x42}, {1}, "unknown request", "reply: empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrafficTrace::DescribeRequest(c.request, 1), c.requestText);
        EXPECT_EQ(TrafficTrace::DescribeReply(c.reply, 1, c.request), c.replyText);
    }
    // By serial number: four address bytes.
    EXPECT_EQ(TrafficTrace::DescribeRequest(Bytes{0, 1, 0, 0, 0xFD}, 4), "poll");
}

TEST(TrafficTrace, LinesCarryTimeDirectionWireMessageAndMeaning) {
    std::vector<std::string> lines;
    // The sink stores lines by reference, so the vector is declared before the trace and outlives
    // it.
    TrafficTrace t([&](const std::string& l) { lines.push_back(l); });
    t.Sent(5, Bytes{1, 0xFD});
    // One silence with stray bytes gives two lines of the same time, first the noise and then the
    // time-out; the last argument is the wait that the time-out line names.
    t.Silence(8005, Bytes{0x12, 0x34}, 8000);
    t.Note(8010, "port closed");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "      5 > FF 01 FD F7 FF FF | 01 FD | poll",
                         "   8005 < 12 34 | | line noise",
                         "   8005 < | | time-out after 8000 ms",
                         "   8010 * | | port closed",
                     }));
}

}  // namespace
}  // namespace brandwick
