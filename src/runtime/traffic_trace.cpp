/*
 * Turns requests, replies, silences and notes into text lines, all laid out by Line and handed to
 * the sink. Sent keeps a copy of the request, because some replies can be read fully only against
 * what was asked. Messages are decoded by position, counted from the end of the address, so
 * SetAddressLength must match a message before it is passed in.
 */
#include "runtime/traffic_trace.h"

#include <array>
#include <cstdio>

#include "link/frame_codec.h"
#include "link/protocol.h"
#include "text/cp1251.h"

namespace brandwick {

namespace {

namespace p = protocol;

// The text from `from` up to a zero byte or the end, code page 1251 shown as UTF-8.
std::string TextFrom(std::span<const uint8_t> m, size_t from) {
    std::string bytes;
    // The zero byte is optional: text that runs to the end of the message is taken whole.
    for (size_t i = from; i < m.size() && m[i] != 0; ++i)
        bytes.push_back(static_cast<char>(m[i]));
    return Cp1251ToUtf8(bytes);
}

// Whether the bytes end as a frame does (FF FF after something else).
bool LooksLikeFrame(std::span<const uint8_t> wire) {
    const size_t n = wire.size();
    // Looks at the closing pair and a least length of four, not at the check sum, so it can tell a
    // damaged frame from noise but not a good frame from a bad one.
    return n >= 4 && wire[n - 1] == kFrameStart && wire[n - 2] == kFrameStart;
}

}  // namespace

std::string TrafficTrace::Hex(std::span<const uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 3);
    // Room for a space, two digits and the ending zero. The first byte has no space before it, so
    // n bytes give 3n - 1 characters.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

std::string TrafficTrace::DescribeRequest(std::span<const uint8_t> m, int addressLength) {
    // The index of the operation byte, just after the address. With a 1-byte address, 01 FD has FD
    // at index 1 and reads as a poll; 01 alone counts as empty.
    const size_t k = static_cast<size_t>(addressLength);
    if (m.size() <= k)
        return "empty request";
    const uint8_t op = m[k];
    // A missing second byte reads as 0, which could pass for a real command, so the bootloader
    // branch below checks the size again.
    const uint8_t sub = m.size() > k + 1 ? m[k + 1] : 0;
    if (op == p::kPoll)
        return "poll";
    if (op == p::kEnterBootloader)
        return "enter bootloader";
    if (op == p::kServiceQuery && sub == p::kServiceT)
        return "query T";
    if (op != p::kBootloader || m.size() <= k + 1)
        return "unknown request";
    switch (sub) {
        case p::kStartApplication:
            return "start application";
        case p::kReadSignature:
            return "query signature";
        case p::kReadPageSize:
            return "query page size";
        case p::kWriteChunk:
            // The count is at k + 2 and the row follows, low byte first: 2C 01 gives 44 + 256 * 1
            // = row 300. All three bytes must be present before they are read.
            if (m.size() >= k + 5) {
                const unsigned row = m[k + 3] + 256u * m[k + 4];
                return "write row " + std::to_string(row) + ", " + std::to_string(m[k + 2]) +
                       " bytes";
            }
            return "write (cut short)";
        default:
            return "unknown bootloader request";
    }
}

std::string TrafficTrace::DescribeReply(std::span<const uint8_t> m, int addressLength,
                                        std::span<const uint8_t> request) {
    const size_t k = static_cast<size_t>(addressLength);
    if (m.size() <= k)
        return "reply: empty";
    const uint8_t code = m[k];
    if (code == p::kPoll)
        return "reply: application, version \"" + TextFrom(m, k + 1) + "\"";
    // The status is the second byte after the code; the byte between them is not looked at.
    if (code == p::kServiceQuery && m.size() > k + 2)
        return "reply: query T, status " + std::to_string(m[k + 2]);
    if (code != p::kBootloader)
        return "reply: unknown code";
    if (m.size() <= k + 2)
        return "reply: bootloader (cut short)";
    const uint8_t command = m[k + 1];
    std::string out = "reply: bootloader, status " + std::to_string(m[k + 2]);
    // The text is shown as a version just when the last request was a poll. In 01 85 00 00 31 2E
    // 32, with a 1-byte address, the command is at index 2, the status at 3 and the text "1.2"
    // starts at 4.
    const bool polled = request.size() > k && request[k] == p::kPoll;
    if (command == p::kBootloaderPoll && polled)
        out += ", version \"" + TextFrom(m, k + 3) + "\"";
    else if (command == p::kReadPageSize && m.size() > k + 3)
        out += ", page size " + std::to_string(m[k + 3]);
    else if (command == p::kReadSignature && m.size() >= k + 6)
        out += ", signature " + Hex(m.subspan(k + 3, 3));
    else if (command == p::kWriteChunk)
        out += m[k + 2] == p::kStatusOk ? ", chunk accepted" : ", chunk refused";
    return out;
}

void TrafficTrace::Line(int64_t ms, char direction, std::span<const uint8_t> wire,
                        std::span<const uint8_t> message, std::string_view meaning) {
    if (!sink_)
        return;
    char head[32];
    std::snprintf(head, sizeof head, "%7lld %c ", static_cast<long long>(ms), direction);
    std::string line = head;
    line += Hex(wire);
    // An empty column leaves out its own space, so a time-out at 312 reads "312 < | | time-out
    // after 300 ms", padded on the left to seven places.
    line += wire.empty() ? "| " : " | ";
    line += Hex(message);
    line += message.empty() ? "| " : " | ";
    line += meaning;
    sink_(line);
}

void TrafficTrace::Sent(int64_t ms, std::span<const uint8_t> message) {
    std::array<uint8_t, 256> frame{};
    // A length of 0 means that the message did not fit a frame: the wire column stays empty and
    // the line says that it was not sent.
    const size_t n = EncodeFrame(message, frame);
    // Copied, because the span does not own its bytes and the reply comes after this call.
    lastRequest_.assign(message.begin(), message.end());
    Line(ms, '>', std::span<const uint8_t>(frame.data(), n), message,
         n == 0 ? "too long for one frame: not sent" : DescribeRequest(message, addressLength_));
}

void TrafficTrace::Received(int64_t ms, std::span<const uint8_t> wire,
                            std::span<const uint8_t> message) {
    Line(ms, '<', wire, message, DescribeReply(message, addressLength_, lastRequest_));
}

void TrafficTrace::Silence(int64_t ms, std::span<const uint8_t> wire, int timeoutMs) {
    // Leftover bytes get a line of their own before the time-out. FF 01 85 FF FF ends as a frame
    // and is called a CRC error, while 01 85 is line noise.
    if (!wire.empty())
        Line(ms, '<', wire, {}, LooksLikeFrame(wire) ? "CRC error" : "line noise");
    Line(ms, '<', {}, {}, "time-out after " + std::to_string(timeoutMs) + " ms");
}

void TrafficTrace::Note(int64_t ms, std::string_view what) {
    Line(ms, '*', {}, {}, what);
}

}  // namespace brandwick
