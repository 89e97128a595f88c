#pragma once
// The simulated instrument without any I/O: bytes from the line in, reply bytes out. It decodes
// requests with the project's own frame codec and answers as the maker's bootloader and
// application do, with optional faults. The instrument-sim executable puts it on a
// pseudo-terminal; tests and benchmarks may also run it in-process.
//
// Thread use: single-threaded.
#include <array>
#include <chrono>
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

// A moment on the line's clock (any fixed origin).
using Time = std::chrono::nanoseconds;

struct InstrumentOptions {
    uint8_t networkAddress = 1;
    uint32_t serialNo = 1;  // only its three low bytes are used
    Section startSection = Section::Application;
    std::string applicationVersion = "1.0";  // bytes as sent (code page 1251)
    std::string bootloaderVersion = "1.2";
    uint8_t pageSize = 128;
    std::array<uint8_t, 3> signature = {0x1E, 0x97, 0x02};
    bool missingBootloader = false;  // the application answers 0x70 with its poll reply
    // No valid application in the flash: the bootloader acknowledges 85 12 but, its jump
    // ending back in itself, keeps answering.
    bool noApplication = false;
    // Faults, by 1-based number: of the requests addressed to the instrument (DropReplies,
    // CorruptReplies) or of the program-write requests (DropWriteReplies). A dropped reply's
    // request is still carried out: the reply is what gets lost.
    std::set<uint32_t> dropReplies;
    std::set<uint32_t> dropWriteReplies;
    std::set<uint32_t> corruptReplies;
    // Program-write requests (counted as DropWriteReplies) the bootloader refuses: it stores
    // nothing and answers 85 31 with status RefuseStatus.
    std::set<uint32_t> refuseWrites;
    uint8_t refuseStatus = 0x01;
    uint32_t noiseBytes = 0;   // random bytes (never 0xFF) sent before every reply
    int64_t vanishAtRow = -1;  // a write request for this row or a later one: the port goes
    // Every write acknowledgement goes out twice, the second this long after the first began
    // (a repeater on the bus); negative: once.
    int32_t duplicateAckDelayMs = -1;
    // The first reply to a write request for one of these rows (its row number) comes this
    // late; the data is stored at once, and later requests are answered after it, in order.
    std::set<uint32_t> lateRows;
    uint32_t lateMs = 0;

    // The application answers 0x70 with the error frame 70 01 and keeps running.
    bool entryError = false;
    // Every write acknowledgement comes this long after its request (flash erase time); 0: as
    // any other reply.
    uint32_t ackDelayMs = 0;
    // Every reply goes out twice, the copy RepeatMinMs..RepeatMaxMs (seeded random) after the
    // original began.
    bool repeatReplies = false;
    uint32_t repeatMinMs = 0;
    uint32_t repeatMaxMs = 0;
    uint32_t seed = 1;
    // Before the replies to these requests (counted as DropReplies) the fragment FF 12 34 of a
    // broken frame.
    std::set<uint32_t> fragmentBefore;

    // Faults of the first write request for a row (row numbers as in the request; a resend of
    // the row is handled normally), seen while the bootloader runs.
    // Lost on the line: never heard, so counted nowhere.
    std::set<uint32_t> loseRows;
    // Another device sends StrayMessage (framed, good CRC) StrayMs after the request arrived,
    // lost or not.
    std::set<uint32_t> strayAfterRows;
    std::vector<uint8_t> strayMessage;
    uint32_t strayMs = 5;
    // The acknowledgement goes out a second time RepeatAckMs after it began.
    std::set<uint32_t> repeatAckRows;
    uint32_t repeatAckMs = 100;
    // The instrument stores and answers nothing and ignores every request that arrives in the
    // next BusyMs; negative: never.
    int64_t busyAtRow = -1;
    uint32_t busyMs = 1000;
    // The instrument resets into its application: nothing stored, no reply; negative: never.
    int64_t resetAtRow = -1;
};

// A small seeded generator that gives the same numbers everywhere (the standard distributions
// differ between libraries).
class SeededRandom {
  public:
    explicit SeededRandom(uint64_t seed) : state_(seed ^ 0x9E3779B97F4A7C15ull) {}
    uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33);
    }
    // In lo..hi, both included.
    uint32_t Between(uint32_t lo, uint32_t hi) {
        return lo + static_cast<uint32_t>(Next() % (uint64_t{hi} - lo + 1));
    }

  private:
    uint64_t state_;
};

// Where a piece's delay counts from.
enum class From : uint8_t {
    PreviousEnd,    // the end of the instrument's piece before, at the earliest the request
    PreviousStart,  // the start of the instrument's piece before (a repeated frame)
    Request,        // the request's arrival (its last byte on the line)
};

// Reply bytes and how long the line stays quiet before them. The instrument's own pieces go
// out in order, each after the one before; a foreign piece (another device on the bus) keeps
// its own time, counted from the request.
struct Outgoing {
    uint32_t delayMs = 0;
    std::vector<uint8_t> bytes;
    From from = From::PreviousEnd;
    bool foreign = false;
};

// One decoded request and what became of it, for logs.
struct Exchanged {
    std::vector<uint8_t> request;  // message bytes (address first), CRC removed
    bool forUs = false;            // carried our address
    std::vector<uint8_t> reply;    // reply message; empty when none
    bool dropped = false;          // a reply was made but dropped
    bool corrupted = false;        // sent with a wrong CRC
    // What a row fault or a busy instrument made of the request.
    enum class Fate : uint8_t { Heard, Lost, IgnoredBusy, MadeBusy, MadeReset };
    Fate outcome = Fate::Heard;
    std::vector<uint8_t> stray;  // the foreign message it set off; empty when none
};

class InstrumentModel {
  public:
    explicit InstrumentModel(InstrumentOptions options);

    // Feeds bytes received from the line; returns the bytes to send back (may be empty).
    std::vector<uint8_t> Receive(const uint8_t* data, size_t count);
    // The same, with the quiet time before each piece (late and repeated replies). arrival:
    // when these bytes were on the line; only BusyAtRow looks at it (an in-process user that
    // leaves it at zero finds the instrument busy for good).
    std::vector<Outgoing> ReceiveTimed(const uint8_t* data, size_t count, Time arrival = Time{});

    // The reply message to one request message, or empty for silence; applies no line faults
    // (a refused write is the instrument's own answer).
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);

    Section CurrentSection() const { return section_; }
    bool Vanished() const { return vanished_; }
    const std::vector<uint8_t>& Flash() const { return flash_; }
    uint32_t RequestsForUs() const { return requestsForUs_; }
    uint32_t WriteRequests() const { return writeRequests_; }

    // Called for every decoded request (also those for other addresses).
    std::function<void(const Exchanged&)> onExchange;

  private:
    void OnFrame(const Packet& packet, int lengthWithCrc);
    // 1 or 4 when the message carries our address, else 0.
    size_t AddressLengthOf(const std::vector<uint8_t>& m) const;
    // The row of a write request for us while the bootloader runs; -1 for anything else.
    int64_t WriteRowOf(const std::vector<uint8_t>& m) const;
    // The row faults of a first write request; true when the request goes no further.
    bool RowFaults(uint32_t row, Exchanged& ex);
    void AddReply(const Exchanged& ex, bool firstForRow, uint32_t row);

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
    Time arrival_{};
    Time busyUntil_{};
    std::set<uint32_t> rowsSeen_;  // rows whose first write request has come
    SeededRandom random_;
};

// Parses "3,5,7" into {3,5,7}; false on anything else.
bool ParseNumberList(const std::string& text, std::set<uint32_t>& out);
// Parses hex bytes, spaced or not ("02853100", "02 85 31 00"); false on anything else or none.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out);

}  // namespace brandwick::sim
