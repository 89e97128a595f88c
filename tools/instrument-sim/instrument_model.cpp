/*
 * Plays an instrument on the link: bytes go in, and timed pieces of output come back, with faults
 * injected on request. The decoder calls OnFrame for each frame; that picks out row faults, lets
 * Answer change the state and build the reply, and AddReply frames it with delays, noise and
 * copies. The running section, application or bootloader, decides which requests are understood.
 * Counters of requests and sets of rows already seen tie the faults to particular exchanges, so
 * the order in which they are updated matters.
 */
#include "instrument_model.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "link/protocol.h"

namespace brandwick::sim {

namespace {

// The status an application gives when it refuses to start its bootloader.
constexpr uint8_t kEntryRefused = 0x01;

}  // namespace

// The parameter has been moved from, so the later initialisers read options_. Flash starts as
// 0xFF, its erased state. The decoder's callback captures this, so the model must stay at its
// address while it is fed.
InstrumentModel::InstrumentModel(InstrumentOptions options)
    : options_(std::move(options)),
      section_(options_.startSection),
      flash_(kFlashBytes, 0xFF),
      random_(options_.seed) {
    decoder_.onFrame = [this](const Packet& packet, int lengthWithCrc) {
        OnFrame(packet, lengthWithCrc);
    };
}

std::vector<Outgoing> InstrumentModel::ReceiveTimed(const uint8_t* data, size_t count,
                                                    Time arrival) {
    // The previous call moved the pieces out, so the vector is cleared before it is filled again.
    out_.clear();
    arrival_ = arrival;
    // Feeding may complete a frame that makes the instrument vanish; the rest of the buffer is
    // then left unread.
    for (size_t i = 0; i < count && !vanished_; ++i)
        decoder_.Feed(data[i]);
    return std::move(out_);
}

// Joins the pieces in order and drops their delays, for callers that do not care about timing.
std::vector<uint8_t> InstrumentModel::Receive(const uint8_t* data, size_t count) {
    std::vector<uint8_t> bytes;
    for (const Outgoing& piece : ReceiveTimed(data, count))
        bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
    return bytes;
}

void InstrumentModel::OnFrame(const Packet& packet, int lengthWithCrc) {
    // Like the instrument, wait for a fresh start byte after every frame.
    decoder_.Reset();
    // The length includes one CRC byte, which is cut off here: 6 gives a message of five bytes.
    // Below 1 there is not even a CRC.
    if (lengthWithCrc < 1)
        return;
    Exchanged ex;
    ex.request.assign(packet.begin(), packet.begin() + (lengthWithCrc - 1));
    ex.forUs = !vanished_ && AddressLengthOf(ex.request) != 0;
    bool firstForRow = false;
    uint32_t row = 0;
    // A row ignored while busy is not entered as seen, so its next attempt still counts as the
    // first.
    if (ex.forUs && arrival_ < busyUntil_) {
        ex.outcome = Exchanged::Fate::IgnoredBusy;
    } else if (const int64_t r = ex.forUs ? WriteRowOf(ex.request) : -1; r >= 0) {
        row = static_cast<uint32_t>(r);
        // The insertion succeeds only once per row, so a row's fault strikes the first attempt and
        // a retry gets through.
        firstForRow = rowsSeen_.insert(row).second;
    }
    if (ex.outcome == Exchanged::Fate::Heard && !(firstForRow && RowFaults(row, ex))) {
        // Cleared before Answer, which sets it again for a write chunk; the reply faults below
        // depend on it.
        lastWasWrite_ = false;
        ex.reply = Answer(ex.request);
        if (ex.forUs) {
            // Counted before the lookups, so the first request answered has number 1. Frames lost
            // or ignored while busy take no number.
            ++requestsForUs_;
            // Write replies are matched by the write count only when this request was a write.
            // Otherwise a poll after write 3 would still see 3 and lose its reply as well.
            const bool drop =
                options_.dropReplies.count(requestsForUs_) != 0 ||
                (lastWasWrite_ && options_.dropWriteReplies.count(writeRequests_) != 0);
            // Only the reply is lost: whatever Answer stored or switched stays, as when an
            // acknowledgement disappears on the line.
            ex.dropped = drop && !ex.reply.empty();
            ex.corrupted = options_.corruptReplies.count(requestsForUs_) != 0 && !ex.reply.empty();
        }
        if (!ex.reply.empty() && !ex.dropped)
            AddReply(ex, firstForRow, row);
    }
    // Told of frames for other addresses too, and after the faults are settled, so the record is
    // complete.
    if (onExchange)
        onExchange(ex);
}

// Returns true when the request must not reach Answer. A stray message alone returns false, so the
// row is still written and acknowledged after it.
bool InstrumentModel::RowFaults(uint32_t row, Exchanged& ex) {
    if (options_.strayAfterRows.count(row) != 0 && !options_.strayMessage.empty()) {
        std::array<uint8_t, 256> frame{};
        const size_t n = EncodeFrame(options_.strayMessage, frame);
        if (n != 0) {  // 0: too long for a frame, nothing goes out
            out_.push_back(
                Outgoing{options_.strayMs,
                         std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(n)),
                         From::Request, true});
            ex.stray = options_.strayMessage;
        }
    }
    // A lost row never arrived, so unlike the two faults below it does not advance the counters.
    if (options_.loseRows.count(row) != 0) {
        ex.outcome = Exchanged::Fate::Lost;
        return true;
    }
    // When both faults name the same row, busy wins.
    const bool busy = options_.busyAtRow == row;
    if (!busy && options_.resetAtRow != row)
        return false;
    // Heard, and a write request, but cut short: nothing stored, nothing answered.
    ++requestsForUs_;
    ++writeRequests_;
    if (busy) {
        busyUntil_ = arrival_ + std::chrono::milliseconds(options_.busyMs);
        ex.outcome = Exchanged::Fate::MadeBusy;
    } else {
        // Back in the application, further chunks go unanswered until the bootloader is entered
        // again.
        section_ = Section::Application;
        ex.outcome = Exchanged::Fate::MadeReset;
    }
    return true;
}

void InstrumentModel::AddReply(const Exchanged& ex, bool firstForRow, uint32_t row) {
    std::array<uint8_t, 256> frame{};
    const size_t n = EncodeFrame(ex.reply, frame);
    // With n = 10 the end marker is at 8 and 9 and the changed byte at 7. The length check keeps
    // the index inside a real frame.
    if (n >= 4 && ex.corrupted) {
        // The CRC sits just before FF FF (a stuffed CRC FF FE becomes FE FE: still wrong).
        frame[n - 3] ^= 0x01;
    }
    const std::vector<uint8_t> framed(frame.begin(), frame.begin() + static_cast<long>(n));
    Outgoing piece;
    // The row is marked as late only after the other two conditions hold, so the delay is spent on
    // its first acknowledged write and not on a repeat.
    if (lastWasWrite_ && options_.lateRows.count(lastWriteRow_) != 0 &&
        lateDone_.insert(lastWriteRow_).second)
        piece.delayMs = options_.lateMs;
    // The delay now counts from the request, and a late row's delay is added to it: 300 and 50
    // give 350 ms.
    if (lastWasWrite_ && options_.ackDelayMs != 0) {
        piece.from = From::Request;
        piece.delayMs += options_.ackDelayMs;
    }
    for (uint32_t i = 0; i < options_.noiseBytes; ++i) {
        // The generator's state carries over between replies, so the noise varies yet repeats from
        // the same starting state.
        noiseState_ = noiseState_ * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(noiseState_ >> 16);
        // FF has a meaning in framing, so noise replaces it with 00 and cannot imitate a marker.
        piece.bytes.push_back(b == 0xFF ? 0x00 : b);
    }
    // The fragment opens like a frame and breaks off right before the real one, so the receiver
    // has to find the start again.
    if (options_.fragmentBefore.count(requestsForUs_) != 0)
        piece.bytes.insert(piece.bytes.end(), {0xFF, 0x12, 0x34});
    piece.bytes.insert(piece.bytes.end(), framed.begin(), framed.end());
    out_.push_back(std::move(piece));

    // Copies of the frame, each this long after the original began; laid in time order, each
    // counted from the one before.
    std::vector<uint32_t> copies;
    // A negative delay turns this copy off, while 0 asks for one at once.
    if (lastWasWrite_ && options_.duplicateAckDelayMs >= 0)
        copies.push_back(static_cast<uint32_t>(options_.duplicateAckDelayMs));
    if (lastWasWrite_ && firstForRow && options_.repeatAckRows.count(row) != 0)
        copies.push_back(options_.repeatAckMs);
    if (options_.repeatReplies)
        copies.push_back(random_.Between(options_.repeatMinMs, options_.repeatMaxMs));
    std::sort(copies.begin(), copies.end());
    uint32_t previous = 0;
    // Times are turned into gaps: copies at 50 and 20 ms are sorted to 20 and 50 and go out with
    // delays of 20 and 30. They repeat the bare frame, without noise but with any corruption.
    for (const uint32_t at : copies) {
        out_.push_back(Outgoing{at - previous, framed, From::PreviousStart});
        previous = at;
    }
}

// Gives the row of a write chunk, or -1 for anything else, including a chunk sent while the
// application runs. After the address come opcode, command, count and the row with its low byte
// first: 2 then 1 is row 258.
int64_t InstrumentModel::WriteRowOf(const std::vector<uint8_t>& m) const {
    const size_t k = AddressLengthOf(m);
    if (section_ != Section::Bootloader || k == 0 || m.size() < k + 5 ||
        m[k] != protocol::kBootloader || m[k + 1] != protocol::kWriteChunk)
        return -1;
    return m[k + 3] + 256 * m[k + 4];
}

// Returns how many leading bytes address this instrument, 0 when none do. The network address
// takes one byte; the serial form takes a zero and the low 24 bits, low byte first, so 0x012345 is
// sent as 00 45 23 01.
size_t InstrumentModel::AddressLengthOf(const std::vector<uint8_t>& m) const {
    if (m.empty())
        return 0;
    if (m[0] == options_.networkAddress)
        return 1;
    if (m.size() >= 4 && m[0] == 0 && m[1] == static_cast<uint8_t>(options_.serialNo) &&
        m[2] == static_cast<uint8_t>(options_.serialNo >> 8) &&
        m[3] == static_cast<uint8_t>(options_.serialNo >> 16))
        return 4;
    return 0;
}

std::vector<uint8_t> InstrumentModel::Answer(const std::vector<uint8_t>& m) {
    if (vanished_)
        return {};
    const size_t k = AddressLengthOf(m);
    // An address with no request after it gets no answer.
    if (k == 0 || m.size() <= k)
        return {};

    // Replies begin with the address exactly as the request gave it, in the one-byte or the serial
    // form.
    std::vector<uint8_t> reply(m.begin(), m.begin() + static_cast<long>(k));
    auto add = [&reply](std::initializer_list<uint8_t> bytes) {
        reply.insert(reply.end(), bytes.begin(), bytes.end());
    };
    auto addText = [&reply](const std::string& text) {
        reply.insert(reply.end(), text.begin(), text.end());
    };
    const uint8_t op = m[k];
    // A missing second byte reads as 0, which matches no command below.
    const uint8_t sub = m.size() > k + 1 ? m[k + 1] : 0;

    if (section_ == Section::Application) {
        if (op == 0xFD) {
            add({0xFD});
            addText(options_.applicationVersion);
            return reply;
        }
        if (op == 0x70) {
            if (options_.entryError) {
                add({protocol::kEnterBootloader, kEntryRefused});
                return reply;
            }
            // Without a bootloader the entry request is answered with the application's version,
            // and the section does not change.
            if (options_.missingBootloader) {
                add({0xFD});
                addText(options_.applicationVersion);
                return reply;
            }
            section_ = Section::Bootloader;  // no reply: the bootloader starts
        }
        return {};
    }

    if (op == 0xFD) {
        add({0x85, 0x00, 0x00});
        addText(options_.bootloaderVersion);
        return reply;
    }
    if (op == 0x70) {
        add({0x85, 0x70, 0x00});
        return reply;
    }
    if (op == 0x86 && sub == 0x54) {
        add({0x86, 0x54, 0x00});
        return reply;
    }
    if (op != 0x85)
        return {};
    switch (sub) {
        case 0x12:
            // The reply reports success either way; without an application the instrument simply
            // stays in the bootloader, which a later poll reveals.
            if (!options_.noApplication)
                section_ = Section::Application;
            add({0x85, 0x12, 0x00});
            return reply;
        case 0x34:
            add({0x85, 0x34, 0x00, options_.signature[0], options_.signature[1],
                 options_.signature[2]});
            return reply;
        case 0x35:
            add({0x85, 0x35, 0x00, options_.pageSize});
            return reply;
        case 0x31: {
            // A chunk with an incomplete header is neither answered nor counted as a write.
            if (m.size() < k + 5)
                return {};
            ++writeRequests_;
            lastWasWrite_ = true;
            const uint32_t count = m[k + 2];
            const uint32_t row = m[k + 3] + 256u * m[k + 4];
            lastWriteRow_ = row;
            // Holds for this row and all above it, and a negative setting turns it off. Once set,
            // the flag silences the model for good.
            if (options_.vanishAtRow >= 0 && row >= options_.vanishAtRow) {
                vanished_ = true;
                return {};
            }
            // Refused before the copy, so flash keeps its old contents.
            if (options_.refuseWrites.count(writeRequests_) != 0) {
                add({0x85, 0x31, options_.refuseStatus});
                return reply;
            }
            // The count in the header and the bytes actually carried may differ; the smaller one
            // is stored, so the copy never reads past the message.
            const size_t carried = m.size() - (k + 5);
            const size_t n = count < carried ? count : carried;
            // Rows are 16 bytes, so row 2 starts at byte 32. Bytes beyond the end of flash are
            // dropped, yet the chunk is still acknowledged.
            const size_t at = static_cast<size_t>(row) * 16;
            for (size_t i = 0; i < n && at + i < flash_.size(); ++i)
                flash_[at + i] = m[k + 5 + i];
            add({0x85, 0x31, 0x00});
            return reply;
        }
        default:
            return {};
    }
}

// Reads decimal numbers separated by single commas, without spaces: "3,17,3" adds 3 and 17, the
// set absorbing the repeat. Numbers taken before a bad item stay in `out`.
bool ParseNumberList(const std::string& text, std::set<uint32_t>& out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        // Refuses an empty item, and more than nine digits: 999999999 still fits in 32 bits, so
        // the conversion cannot overflow.
        if (j == i || j - i > 9)
            return false;
        out.insert(static_cast<uint32_t>(std::strtoul(text.substr(i, j - i).c_str(), nullptr, 10)));
        if (j == text.size())
            break;
        if (text[j] != ',')
            return false;
        i = j + 1;
        // A comma must be followed by another number, so "3," is refused.
        if (i == text.size())
            return false;
    }
    return !out.empty();
}

// Reads byte pairs with optional spaces between them, in either letter case: "FF 0a12" gives 255,
// 10 and 18. Earlier contents of `out` are discarded, and a text with no bytes at all is refused.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Two digits a byte: a lone digit before a space or the end is refused.
        if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0)
            return false;
        out.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
        i += 2;
    }
    return !out.empty();
}

}  // namespace brandwick::sim
