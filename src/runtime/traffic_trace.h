#pragma once
// The traffic trace: one line per event on the line, for diagnosing a field problem. Each line
// holds the milliseconds since the trace began, the direction ('>' sent, '<' received, '*' the
// port), the frame bytes as on the wire, the message they carry, and what it means:
//
//      0 > FF 01 FD F7 FF FF | 01 FD | poll
//     12 < FF 01 85 00 00 31 2E 32 C2 FF FF | 01 85 00 00 31 2E 32 | reply: bootloader, status 0,
//     version "1.2"
//    312 < | | time-out after 300 ms
//    400 * | | port closed
//
// Plain C++: the caller passes the time and the bytes; the lines go to a sink.
//
// Thread use: one thread (the one that owns the codec).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brandwick {

class TrafficTrace {
  public:
    using Sink = std::function<void(const std::string& line)>;

    explicit TrafficTrace(Sink sink) : sink_(std::move(sink)) {}

    // Address bytes at the start of every message: 1 (network address) or 4 (serial number).
    void SetAddressLength(int bytes) { addressLength_ = bytes; }

    // A request handed to the codec (unframed); the frame is laid as the codec lays it.
    void Sent(int64_t ms, std::span<const uint8_t> message);
    // A good frame: the bytes that came since the last event and the message they carried.
    void Received(int64_t ms, std::span<const uint8_t> wire, std::span<const uint8_t> message);
    // The reply time-out; `wire` holds whatever came without making a good frame.
    void Silence(int64_t ms, std::span<const uint8_t> wire, int timeoutMs);
    // Something about the port ("port opened COM3 /dev/ttyUSB0", "port closed").
    void Note(int64_t ms, std::string_view what);

    // What a request or a reply means, as the trace says it.
    static std::string DescribeRequest(std::span<const uint8_t> message, int addressLength);
    static std::string DescribeReply(std::span<const uint8_t> message, int addressLength,
                                     std::span<const uint8_t> request);

    static std::string Hex(std::span<const uint8_t> bytes);

  private:
    void Line(int64_t ms, char direction, std::span<const uint8_t> wire,
              std::span<const uint8_t> message, std::string_view meaning);

    Sink sink_;
    int addressLength_ = 1;
    std::vector<uint8_t> lastRequest_;
};

}  // namespace brandwick
