#pragma once
// The simulated instrument without any I/O: bytes from the line in, reply bytes out. It decodes
// requests with the project's own frame codec and answers as the maker's bootloader and
// application do, with optional faults. The instrument-sim executable puts it on a
// pseudo-terminal; tests and benchmarks may also run it in-process.
//
// Thread use: single-threaded.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/frame_codec.h"

namespace brandwick::sim {

inline constexpr uint32_t kFlashBytes = 1'024'000;

enum class Section : uint8_t { Application, Bootloader };

struct InstrumentOptions {
    uint8_t NetworkAddress = 1;
    uint32_t SerialNo = 1;  // only its three low bytes are used
    Section StartSection = Section::Application;
    std::string ApplicationVersion = "1.0";  // bytes as sent (code page 1251)
    std::string BootloaderVersion = "1.2";
    uint8_t PageSize = 128;
    std::array<uint8_t, 3> Signature = {0x1E, 0x97, 0x02};
    bool MissingBootloader = false;  // the application answers 0x70 with its poll reply
    // No valid application in the flash: the bootloader acknowledges 85 12 but, its jump
    // ending back in itself, keeps answering.
    bool NoApplication = false;
    // Faults, by 1-based number: of the requests addressed to the instrument (DropReplies,
    // CorruptReplies) or of the program-write requests (DropWriteReplies). A dropped reply's
    // request is still carried out: the reply is what gets lost.
    std::set<uint32_t> DropReplies;
    std::set<uint32_t> DropWriteReplies;
    std::set<uint32_t> CorruptReplies;
    // Program-write requests (counted as DropWriteReplies) the bootloader refuses: it stores
    // nothing and answers 85 31 with status RefuseStatus.
    std::set<uint32_t> RefuseWrites;
    uint8_t RefuseStatus = 0x01;
    uint32_t NoiseBytes = 0;   // random bytes (never 0xFF) sent before every reply
    int64_t VanishAtRow = -1;  // a write request for this row or a later one: the port goes
    // Every write acknowledgement goes out twice, the second this long after the first began
    // (a repeater on the bus); negative: once.
    int32_t DuplicateAckDelayMs = -1;
    // The first reply to a write request for one of these rows (its row number) comes this
    // late; the data is stored at once, and later requests are answered after it, in order.
    std::set<uint32_t> LateRows;
    uint32_t LateMs = 0;
};

// Reply bytes and how long the line stays quiet before them (after what went before).
struct Outgoing {
    uint32_t delayMs = 0;
    std::vector<uint8_t> bytes;
    bool fromStartOfPrevious = false;  // the delay counts from when the piece before began
};

// One decoded request and what became of it, for logs.
struct Exchanged {
    std::vector<uint8_t> Request;  // message bytes (address first), CRC removed
    bool ForUs = false;            // carried our address
    std::vector<uint8_t> Reply;    // reply message; empty when none
    bool Dropped = false;          // a reply was made but dropped
    bool Corrupted = false;        // sent with a wrong CRC
};

class InstrumentModel {
  public:
    explicit InstrumentModel(InstrumentOptions options);

    // Feeds bytes received from the line; returns the bytes to send back (may be empty).
    std::vector<uint8_t> Receive(const uint8_t* data, size_t count);
    // The same, with the quiet time before each piece (late and repeated replies).
    std::vector<Outgoing> ReceiveTimed(const uint8_t* data, size_t count);

    // The reply message to one request message, or empty for silence; applies no line faults
    // (a refused write is the instrument's own answer).
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);

    Section CurrentSection() const { return section_; }
    bool Vanished() const { return vanished_; }
    const std::vector<uint8_t>& Flash() const { return flash_; }
    uint32_t RequestsForUs() const { return requestsForUs_; }
    uint32_t WriteRequests() const { return writeRequests_; }

    // Called for every decoded request (also those for other addresses).
    std::function<void(const Exchanged&)> OnExchange;

  private:
    void OnFrame(const Packet& packet, int lengthWithCrc);
    // 1 or 4 when the message carries our address, else 0.
    size_t AddressLengthOf(const std::vector<uint8_t>& m) const;

    InstrumentOptions options_;
    Section section_;
    std::vector<uint8_t> flash_;
    FrameDecoder decoder_;
    std::vector<Outgoing> out_;
    std::set<uint32_t> lateDone_;  // rows whose late reply has gone
    uint32_t lastWriteRow_ = 0;
    uint32_t requestsForUs_ = 0;
    uint32_t writeRequests_ = 0;
    bool vanished_ = false;
    bool lastWasWrite_ = false;
    uint32_t noiseState_ = 0x12345678;
};

// Parses "3,5,7" into {3,5,7}; false on anything else.
bool ParseNumberList(const std::string& text, std::set<uint32_t>& out);

}  // namespace brandwick::sim
