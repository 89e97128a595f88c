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

InstrumentModel::InstrumentModel(InstrumentOptions options)
    : options_(std::move(options)),
      section_(options_.StartSection),
      flash_(kFlashBytes, 0xFF),
      random_(options_.Seed) {
    decoder_.OnFrame = [this](const Packet& packet, int lengthWithCrc) {
        OnFrame(packet, lengthWithCrc);
    };
}

std::vector<Outgoing> InstrumentModel::ReceiveTimed(const uint8_t* data, size_t count,
                                                    Time arrival) {
    out_.clear();
    arrival_ = arrival;
    for (size_t i = 0; i < count && !vanished_; ++i)
        decoder_.Feed(data[i]);
    return std::move(out_);
}

std::vector<uint8_t> InstrumentModel::Receive(const uint8_t* data, size_t count) {
    std::vector<uint8_t> bytes;
    for (const Outgoing& piece : ReceiveTimed(data, count))
        bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
    return bytes;
}

void InstrumentModel::OnFrame(const Packet& packet, int lengthWithCrc) {
    // Like the instrument, wait for a fresh start byte after every frame.
    decoder_.Reset();
    if (lengthWithCrc < 1)
        return;
    Exchanged ex;
    ex.Request.assign(packet.begin(), packet.begin() + (lengthWithCrc - 1));
    ex.ForUs = !vanished_ && AddressLengthOf(ex.Request) != 0;
    bool firstForRow = false;
    uint32_t row = 0;
    if (ex.ForUs && arrival_ < busyUntil_) {
        ex.Outcome = Exchanged::Fate::IgnoredBusy;
    } else if (const int64_t r = ex.ForUs ? WriteRowOf(ex.Request) : -1; r >= 0) {
        row = static_cast<uint32_t>(r);
        firstForRow = rowsSeen_.insert(row).second;
    }
    if (ex.Outcome == Exchanged::Fate::Heard && !(firstForRow && RowFaults(row, ex))) {
        lastWasWrite_ = false;
        ex.Reply = Answer(ex.Request);
        if (ex.ForUs) {
            ++requestsForUs_;
            const bool drop =
                options_.DropReplies.count(requestsForUs_) != 0 ||
                (lastWasWrite_ && options_.DropWriteReplies.count(writeRequests_) != 0);
            ex.Dropped = drop && !ex.Reply.empty();
            ex.Corrupted = options_.CorruptReplies.count(requestsForUs_) != 0 && !ex.Reply.empty();
        }
        if (!ex.Reply.empty() && !ex.Dropped)
            AddReply(ex, firstForRow, row);
    }
    if (OnExchange)
        OnExchange(ex);
}

bool InstrumentModel::RowFaults(uint32_t row, Exchanged& ex) {
    if (options_.StrayAfterRows.count(row) != 0 && !options_.StrayMessage.empty()) {
        std::array<uint8_t, 256> frame{};
        const size_t n =
            EncodeFrame(options_.StrayMessage.data(), options_.StrayMessage.size(), frame);
        if (n != 0) {  // 0: too long for a frame, nothing goes out
            out_.push_back(
                Outgoing{options_.StrayMs,
                         std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(n)),
                         From::Request, true});
            ex.Stray = options_.StrayMessage;
        }
    }
    if (options_.LoseRows.count(row) != 0) {
        ex.Outcome = Exchanged::Fate::Lost;
        return true;
    }
    const bool busy = options_.BusyAtRow == row;
    if (!busy && options_.ResetAtRow != row)
        return false;
    // Heard, and a write request, but cut short: nothing stored, nothing answered.
    ++requestsForUs_;
    ++writeRequests_;
    if (busy) {
        busyUntil_ = arrival_ + std::chrono::milliseconds(options_.BusyMs);
        ex.Outcome = Exchanged::Fate::MadeBusy;
    } else {
        section_ = Section::Application;
        ex.Outcome = Exchanged::Fate::MadeReset;
    }
    return true;
}

void InstrumentModel::AddReply(const Exchanged& ex, bool firstForRow, uint32_t row) {
    std::array<uint8_t, 256> frame{};
    const size_t n = EncodeFrame(ex.Reply.data(), ex.Reply.size(), frame);
    if (n >= 4 && ex.Corrupted) {
        // The CRC sits just before FF FF (a stuffed CRC FF FE becomes FE FE: still wrong).
        frame[n - 3] ^= 0x01;
    }
    const std::vector<uint8_t> framed(frame.begin(), frame.begin() + static_cast<long>(n));
    Outgoing piece;
    if (lastWasWrite_ && options_.LateRows.count(lastWriteRow_) != 0 &&
        lateDone_.insert(lastWriteRow_).second)
        piece.delayMs = options_.LateMs;
    if (lastWasWrite_ && options_.AckDelayMs != 0) {
        piece.from = From::Request;
        piece.delayMs += options_.AckDelayMs;
    }
    for (uint32_t i = 0; i < options_.NoiseBytes; ++i) {
        noiseState_ = noiseState_ * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(noiseState_ >> 16);
        piece.bytes.push_back(b == 0xFF ? 0x00 : b);
    }
    if (options_.FragmentBefore.count(requestsForUs_) != 0)
        piece.bytes.insert(piece.bytes.end(), {0xFF, 0x12, 0x34});
    piece.bytes.insert(piece.bytes.end(), framed.begin(), framed.end());
    out_.push_back(std::move(piece));

    // Copies of the frame, each this long after the original began; laid in time order, each
    // counted from the one before.
    std::vector<uint32_t> copies;
    if (lastWasWrite_ && options_.DuplicateAckDelayMs >= 0)
        copies.push_back(static_cast<uint32_t>(options_.DuplicateAckDelayMs));
    if (lastWasWrite_ && firstForRow && options_.RepeatAckRows.count(row) != 0)
        copies.push_back(options_.RepeatAckMs);
    if (options_.RepeatReplies)
        copies.push_back(random_.Between(options_.RepeatMinMs, options_.RepeatMaxMs));
    std::sort(copies.begin(), copies.end());
    uint32_t previous = 0;
    for (const uint32_t at : copies) {
        out_.push_back(Outgoing{at - previous, framed, From::PreviousStart});
        previous = at;
    }
}

int64_t InstrumentModel::WriteRowOf(const std::vector<uint8_t>& m) const {
    const size_t k = AddressLengthOf(m);
    if (section_ != Section::Bootloader || k == 0 || m.size() < k + 5 ||
        m[k] != protocol::kBootloader || m[k + 1] != protocol::kWriteChunk)
        return -1;
    return m[k + 3] + 256 * m[k + 4];
}

size_t InstrumentModel::AddressLengthOf(const std::vector<uint8_t>& m) const {
    if (m.empty())
        return 0;
    if (m[0] == options_.NetworkAddress)
        return 1;
    if (m.size() >= 4 && m[0] == 0 && m[1] == static_cast<uint8_t>(options_.SerialNo) &&
        m[2] == static_cast<uint8_t>(options_.SerialNo >> 8) &&
        m[3] == static_cast<uint8_t>(options_.SerialNo >> 16))
        return 4;
    return 0;
}

std::vector<uint8_t> InstrumentModel::Answer(const std::vector<uint8_t>& m) {
    if (vanished_)
        return {};
    const size_t k = AddressLengthOf(m);
    if (k == 0 || m.size() <= k)
        return {};

    std::vector<uint8_t> reply(m.begin(), m.begin() + static_cast<long>(k));
    auto add = [&reply](std::initializer_list<uint8_t> bytes) {
        reply.insert(reply.end(), bytes.begin(), bytes.end());
    };
    auto addText = [&reply](const std::string& text) {
        reply.insert(reply.end(), text.begin(), text.end());
    };
    const uint8_t op = m[k];
    const uint8_t sub = m.size() > k + 1 ? m[k + 1] : 0;

    if (section_ == Section::Application) {
        if (op == 0xFD) {
            add({0xFD});
            addText(options_.ApplicationVersion);
            return reply;
        }
        if (op == 0x70) {
            if (options_.EntryError) {
                add({protocol::kEnterBootloader, kEntryRefused});
                return reply;
            }
            if (options_.MissingBootloader) {
                add({0xFD});
                addText(options_.ApplicationVersion);
                return reply;
            }
            section_ = Section::Bootloader;  // no reply: the bootloader starts
        }
        return {};
    }

    if (op == 0xFD) {
        add({0x85, 0x00, 0x00});
        addText(options_.BootloaderVersion);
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
            if (!options_.NoApplication)
                section_ = Section::Application;
            add({0x85, 0x12, 0x00});
            return reply;
        case 0x34:
            add({0x85, 0x34, 0x00, options_.Signature[0], options_.Signature[1],
                 options_.Signature[2]});
            return reply;
        case 0x35:
            add({0x85, 0x35, 0x00, options_.PageSize});
            return reply;
        case 0x31: {
            if (m.size() < k + 5)
                return {};
            ++writeRequests_;
            lastWasWrite_ = true;
            const uint32_t count = m[k + 2];
            const uint32_t row = m[k + 3] + 256u * m[k + 4];
            lastWriteRow_ = row;
            if (options_.VanishAtRow >= 0 && row >= options_.VanishAtRow) {
                vanished_ = true;
                return {};
            }
            if (options_.RefuseWrites.count(writeRequests_) != 0) {
                add({0x85, 0x31, options_.RefuseStatus});
                return reply;
            }
            const size_t carried = m.size() - (k + 5);
            const size_t n = count < carried ? count : carried;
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

bool ParseNumberList(const std::string& text, std::set<uint32_t>& out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j == i || j - i > 9)
            return false;
        out.insert(static_cast<uint32_t>(std::strtoul(text.substr(i, j - i).c_str(), nullptr, 10)));
        if (j == text.size())
            break;
        if (text[j] != ',')
            return false;
        i = j + 1;
        if (i == text.size())
            return false;
    }
    return !out.empty();
}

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
