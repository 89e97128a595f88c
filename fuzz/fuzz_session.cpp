// libs: brandwick_exchange
// Arbitrary operator verbs, port events, ticks, replies (any bytes, or shaped like the
// instrument's), silences and the session's own shorter waits into the instrument session, in
// every phase it can reach. Checks after every verb: a bounded list of effects, at most one
// request, requests only on an open port with a poll running and addressed as the poll mode
// says, write chunks that carry exactly the image's bytes and go only to a reported bootloader
// (a write begins only from a steady poll), the progress window opened and closed in turn and
// in step with the state, the percentage within 0..100. Pauses end only when the input says
// so, so replies and silences also come in the pause: a row counts as written only on the first
// reply taken after its chunk went out, and the chunks sent cover the image from row 0 with no
// gap. Besides any bytes, an emulated bootloader answers the requests in order on a line that
// loses requests and replies, repeats replies (a repeat goes before any later reply), delivers
// them late (after the silence the input declared, or in the pause), echoes the request and
// carries another instrument's frames; on it, a chunk sent after a poll's reply was taken (the
// check poll after a miss, the confirming poll, the steady poll before the first chunk) is
// credited only with its own acknowledgement.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "exchange/instrument_session.h"
#include "image/firmware_image.h"
#include "link/frame_codec.h"
#include "link/protocol.h"

namespace {

using namespace brandwick;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Address bytes before the opcode: the serial number's mark and three bytes, or the address.
size_t AddressLength(PollMode poll) {
    return poll == PollMode::BySerial ? 4 : 1;
}

// The data bytes a chunk carries for the page size the bootloader reported, worked out here
// apart from the session: the low byte of the size in whole rows, 16 when none (or too small),
// 64 for 128 and at most 64 otherwise.
uint8_t ExpectedChunkBytes(uint32_t pageSize) {
    const uint32_t reported = pageSize & 0xFF;
    if (reported == 128)
        return 64;
    const uint32_t rows = reported / ImageRowSize;
    return static_cast<uint8_t>(std::clamp<uint32_t>(rows, 1, 4) * ImageRowSize);
}

struct Images {
    std::unique_ptr<FirmwareImage> program = std::make_unique<FirmwareImage>();
    std::unique_ptr<FirmwareImage> data = std::make_unique<FirmwareImage>();
    Images() {
        for (uint32_t i = 0; i < ImageCapacity; ++i)
            program->bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7);
        FillImage(*data, 0xFF);
    }
};

Images& TheImages() {
    static Images images;
    return images;
}

void SetLoaded(FirmwareImage& image, bool loaded) {
    if (loaded && !image.Loaded())
        image.fileHandle.Reset(::open("/dev/null", O_RDONLY));
    if (!loaded)
        image.fileHandle.Reset();
}

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return pos_ < size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> out;
        while (n-- > 0 && pos_ < size_)
            out.push_back(data_[pos_++]);
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

enum class Verb { Other, Reply, Silence };

// What an emulated frame answers: a poll, the write of one row, or something else.
struct Tag {
    enum Kind : uint8_t { Poll, Chunk, Other } kind = Other;
    uint32_t row = 0;
    uint32_t write = 0;    // the writes begun before its request went out
    uint32_t request = 0;  // the requests sent before it, its own included
};
struct Frame {
    std::vector<uint8_t> bytes;
    Tag tag;
};

// A bootloader that answers every request it gets, in order.
class EmulatedBootloader {
  public:
    void Receive(const std::vector<uint8_t>& m, uint32_t write, uint32_t request) {
        const size_t k = !m.empty() && m[0] == protocol::kSerialAddressMark ? 4 : 1;
        if (m.size() <= k)
            return;
        Frame f;
        f.bytes.assign(m.begin(), m.begin() + static_cast<long>(k));
        auto add = [&f](std::initializer_list<uint8_t> b) {
            f.bytes.insert(f.bytes.end(), b.begin(), b.end());
        };
        const uint8_t op = m[k];
        const uint8_t sub = m.size() > k + 1 ? m[k + 1] : 0;
        if (op == protocol::kPoll) {
            add({protocol::kBootloader, protocol::kBootloaderPoll, protocol::kStatusOk, '1'});
            f.tag.kind = Tag::Poll;
        } else if (op == protocol::kEnterBootloader) {
            add({protocol::kBootloader, protocol::kEnterBootloader, protocol::kStatusOk});
        } else if (op == protocol::kServiceQuery) {
            add({protocol::kServiceQuery, sub, protocol::kStatusOk});
        } else if (op == protocol::kBootloader && sub == protocol::kWriteChunk &&
                   m.size() >= k + 5) {
            add({protocol::kBootloader, protocol::kWriteChunk, protocol::kStatusOk});
            f.tag = {Tag::Chunk, m[k + 3] | uint32_t{m[k + 4]} << 8};
        } else if (op == protocol::kBootloader && sub == protocol::kReadPageSize) {
            add({protocol::kBootloader, sub, protocol::kStatusOk, 64});
        } else if (op == protocol::kBootloader) {
            add({protocol::kBootloader, sub, protocol::kStatusOk, 0x1E, 0x97, 0x02});
        } else {
            return;
        }
        f.tag.write = write;
        f.tag.request = request;
        queue.push_back(std::move(f));
    }
    std::deque<Frame> queue;
};

struct Checker {
    Checker(const InstrumentSession& session, const FirmwareImage& image)
        : s(session), program(image) {}

    const InstrumentSession& s;
    const FirmwareImage& program;
    bool progressUp = false;
    // The last request that went out, and whether a reply or silence has come since.
    std::vector<uint8_t> lastSent;
    bool answeredSinceSend = true;
    uint32_t rowBefore = 0;
    bool writeBefore = false;
    SessionPhase phaseBefore = SessionPhase::Stopped;
    uint64_t coveredEnd = 0;  // rows 0 .. coveredEnd-1 of this write went out
    // The emulated line: the frame just delivered (when it came from the emulated bootloader),
    // whether the last reply the session took answered a poll, and whether the chunk on the
    // wire went out right after such a reply.
    const Tag* delivered = nullptr;
    bool lastTakenWasPoll = false;
    bool chunkAfterPoll = false;
    uint32_t writes = 0;  // writes begun
    // Arbitrary bytes were taken as a reply during this write: the emulated bootloader's
    // replies may then answer other requests than the session thinks, so no claim is made.
    bool arbitraryTaken = false;
    bool arbitrary = false;  // the frame of this verb is arbitrary bytes
    uint32_t requestsSent = 0;
    // The write began with nothing on the line but answers to the request then on the wire:
    // older frames (a write cut short, a poll started again) could stand for anything.
    bool quietStart = false;
    const std::deque<Frame>* line = nullptr;

    void BeforeVerb() {
        rowBefore = s.State().write.row;
        writeBefore = s.State().write.active;
        phaseBefore = s.State().phase;
    }

    void AfterVerb(std::vector<Effect> effects, Verb verb = Verb::Other) {
        Check(effects.size() <= 16);
        const SessionState& st = s.State();
        const uint32_t k = static_cast<uint32_t>(AddressLength(st.poll));
        if (!writeBefore && st.write.active) {
            coveredEnd = 0;
            ++writes;
            arbitraryTaken = false;
            quietStart = std::all_of(line->begin(), line->end(), [this](const Frame& f) {
                return f.tag.request == requestsSent;
            });
        }
        // The write moved on: only on the first reply after a chunk for exactly that row.
        if (writeBefore && st.write.row != rowBefore) {
            Check(verb == Verb::Reply && !answeredSinceSend);
            Check(lastSent.size() >= k + 5 && lastSent[k + 1] == protocol::kWriteChunk);
            const uint32_t sentRow = lastSent[k + 3] | uint32_t{lastSent[k + 4]} << 8;
            Check(sentRow == (rowBefore & 0xFFFF));
            Check(st.write.row == rowBefore + lastSent[k + 2] / ImageRowSize);
            Check(st.write.row <= coveredEnd);
            // After a poll's reply nothing the instrument owed before it can come: an emulated
            // acknowledgement counted is the chunk's own (arbitrary bytes may pass for one).
            if (chunkAfterPoll && delivered != nullptr && quietStart && !arbitraryTaken)
                Check(delivered->kind == Tag::Chunk && delivered->row == sentRow);
        }
        // A frame the session dropped leaves its request waiting for the real reply.
        const bool taken = verb == Verb::Silence || (verb == Verb::Reply && !s.AwaitingReply());
        if (taken) {
            answeredSinceSend = true;
            if (verb == Verb::Reply && arbitrary)
                arbitraryTaken = true;
            // A poll's reply from before this write may be followed by anything of that time
            // (a write cut short, a poll stopped and started again): no claim then. Nor when
            // the reply taken was a late one of an earlier poll that timed out: poll replies
            // are alike, so the line cannot tell it from the last poll's, and what the
            // instrument owed between the two may still come.
            lastTakenWasPoll = verb == Verb::Reply && delivered != nullptr &&
                               delivered->kind == Tag::Poll && delivered->write == writes &&
                               delivered->request == requestsSent &&
                               st.write.active && lastSent.size() == k + 1 &&
                               lastSent[k] == protocol::kPoll;
        }
        int sends = 0;
        for (const Effect& e : effects) {
            if (std::holds_alternative<effect::OpenProgress>(e)) {
                Check(!progressUp);
                progressUp = true;
            } else if (std::holds_alternative<effect::CloseProgress>(e)) {
                Check(progressUp);
                progressUp = false;
            } else if (const auto* send = std::get_if<effect::Send>(&e)) {
                ++sends;
                CheckRequest(send->message);
                const bool chunk = send->message.size() > k + 1 &&
                                   send->message[k] == protocol::kBootloader &&
                                   send->message[k + 1] == protocol::kWriteChunk;
                chunkAfterPoll = chunk && lastTakenWasPoll;
                ++requestsSent;
                lastSent = send->message;
                answeredSinceSend = false;
            }
        }
        Check(sends <= 1);
        if (sends == 1)
            Check(st.poll != PollMode::Off && st.portOpen);
        Check(progressUp == st.write.active);
        Check(st.write.percent >= 0 && st.write.percent <= 100);
        if (st.writeProgramOffered)
            Check(st.poll != PollMode::Off && !st.write.active && program.Loaded());
        // A write begins only from a steady poll, and only while the write runs.
        if (st.phase == SessionPhase::Writing) {
            Check(st.write.active);
            if (phaseBefore != SessionPhase::Writing)
                Check(phaseBefore == SessionPhase::Watching ||
                      phaseBefore == SessionPhase::WatchingBootloader);
        }
        if (st.instrumentSilent)
            Check(st.poll == PollMode::Off);
        Check(st.signature.empty() || st.signature.size() == 3);
    }

    void CheckRequest(const std::vector<uint8_t>& m) {
        std::array<uint8_t, 256> frame;
        Check(m.size() <= 4 + 5 + 64);
        Check(EncodeFrame(m, frame) > 0);
        const SessionState& st = s.State();
        const size_t k = AddressLength(st.poll);
        Check(m.size() > k);
        if (st.poll == PollMode::BySerial) {
            Check(m[0] == protocol::kSerialAddressMark &&
                  m[1] == static_cast<uint8_t>(st.serialNumber) &&
                  m[2] == static_cast<uint8_t>(st.serialNumber >> 8) &&
                  m[3] == static_cast<uint8_t>(st.serialNumber >> 16));
        } else {
            Check(m[0] == st.networkAddress);
        }
        // Before a resend the write may make sure of the line with a poll.
        if (st.phase != SessionPhase::Writing || (m.size() == k + 1 && m[k] == protocol::kPoll)) {
            Check(!(m.size() > k + 1 && m[k] == protocol::kBootloader &&
                    m[k + 1] == protocol::kWriteChunk));
            return;
        }
        // A chunk: the write runs, and the bytes are the image's rows from the row named.
        Check(st.write.active);
        Check(m.size() >= k + 5);
        Check(m[k] == protocol::kBootloader && m[k + 1] == protocol::kWriteChunk);
        const uint8_t count = m[k + 2];
        Check(count == ExpectedChunkBytes(st.pageSize));
        const uint32_t row = st.write.row;
        Check(m[k + 3] == static_cast<uint8_t>(row) && m[k + 4] == static_cast<uint8_t>(row >> 8));
        const size_t dataBytes = count / ImageRowSize * ImageRowSize;
        // No gap: a chunk starts within what went out before.
        Check(row <= coveredEnd);
        coveredEnd = std::max<uint64_t>(coveredEnd, uint64_t{row} + count / ImageRowSize);
        Check(m.size() == k + 5 + dataBytes);
        for (size_t i = 0; i < dataBytes; ++i) {
            const uint64_t at = uint64_t{row} * ImageRowSize + i;
            Check(m[k + 5 + i] == (at < ImageCapacity ? program.bytes[at] : 0xFF));
        }
    }
};

// A reply shaped like the instrument's, so that the fuzzer reaches the later steps quickly.
std::vector<uint8_t> ShapedReply(const InstrumentSession& s, Input& in) {
    std::vector<uint8_t> m;
    if (s.State().poll == PollMode::BySerial) {
        const uint32_t serial = s.State().serialNumber;
        m = {protocol::kSerialAddressMark, static_cast<uint8_t>(serial),
             static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial >> 16)};
    } else {
        m = {s.State().networkAddress};
    }
    static constexpr std::array<std::array<uint8_t, 3>, 8> kBodies = {{
        {protocol::kBootloader, protocol::kBootloaderPoll, protocol::kStatusOk},
        {protocol::kPoll, '1', '0'},
        {protocol::kBootloader, protocol::kWriteChunk, protocol::kStatusOk},
        {protocol::kBootloader, protocol::kWriteChunk, 1},
        {protocol::kBootloader, protocol::kReadPageSize, protocol::kStatusOk},
        {protocol::kBootloader, protocol::kReadSignature, protocol::kStatusOk},
        {protocol::kServiceQuery, protocol::kServiceT, protocol::kStatusOk},
        {protocol::kBootloader, protocol::kStartApplication, protocol::kStatusOk},
    }};
    const uint8_t pick = in.Byte();
    const auto& body = kBodies[pick % kBodies.size()];
    m.insert(m.end(), body.begin(), body.end());
    const std::vector<uint8_t> tail = in.Bytes(pick >> 5);
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Images& images = TheImages();
    Input in(data, size);
    const uint8_t flags = in.Byte();
    const uint32_t lastRow =
        flags & 0x80 ? ImageRowCount - 1 - in.Byte() : (uint32_t{in.Byte()} << 8 | in.Byte()) % 300;
    images.program->lastRow = lastRow;
    images.program->rowCount = flags & 0x40 ? 0 : lastRow + 1;
    SetLoaded(*images.program, (flags & 1) != 0);
    SetLoaded(*images.data, (flags & 2) != 0);

    InstrumentSession s(*images.program, *images.data);
    s.SetSilenceLimit(flags >> 2 & 3);
    const uint8_t rhythm = in.Byte();
    s.SetConfirmChunks((rhythm & 1) != 0);
    s.SetWriteRetries(rhythm >> 1 & 7);
    Checker checker(s, *images.program);
    EmulatedBootloader bootloader;
    checker.line = &bootloader.queue;
    // Requests reach the emulated bootloader unless the input loses them on the line.
    auto carry = [&](std::vector<Effect> effects) {
        for (const Effect& e : effects)
            if (const auto* send = std::get_if<effect::Send>(&e); send && (in.Byte() & 7) != 0)
                bootloader.Receive(send->message, checker.writes, checker.requestsSent + 1);
        return effects;
    };
    int verbs = 0;
    while (in.More() && verbs++ < 4000) {
        const uint8_t op = in.Byte();
        Verb verb = Verb::Other;
        checker.BeforeVerb();
        Tag delivered;
        switch (op % 28) {
            case 0:
                s.StartOrStopPollByAddress();
                break;
            case 1:
                s.StartOrStopPollBySerial();
                break;
            case 2:
                s.SwitchSection();
                break;
            case 3:
                s.StartProgramWrite();
                break;
            case 4:
                s.StartDataWrite();
                break;
            case 5:
                s.CancelWrite();
                break;
            case 6:
                s.OnPortOpened();
                break;
            case 7:
                s.OnPortFailed();
                break;
            case 8:
                s.OnPortClosed();
                break;
            case 9:
                s.OnDeviceChangeDuringWrite();
                break;
            case 10:
                s.ResetWorkPage();
                break;
            case 11:
                s.OnSilence();
                verb = Verb::Silence;
                break;
            case 12:
                for (int i = op >> 5; i >= 0; --i) {
                    s.OnTick();
                    checker.AfterVerb(carry(s.TakeEffects()));
                    checker.BeforeVerb();
                }
                break;
            case 13:
            case 14: {
                const std::vector<uint8_t> m = in.Bytes(in.Byte());
                checker.arbitrary = true;
                s.OnReply(m);
                verb = Verb::Reply;
                break;
            }
            case 15:
            case 16:
            case 17:
                checker.arbitrary = true;
                s.OnReply(ShapedReply(s, in));
                verb = Verb::Reply;
                break;
            case 23:
            case 24: {
                // The emulated bootloader's next frame arrives (late ones included).
                if (bootloader.queue.empty())
                    break;
                Frame f = std::move(bootloader.queue.front());
                bootloader.queue.pop_front();
                delivered = f.tag;
                checker.delivered = &delivered;
                s.OnReply(f.bytes);
                verb = Verb::Reply;
                break;
            }
            case 25:
                // Lost on its way back, or repeated (the repeat before any later reply).
                if (!bootloader.queue.empty()) {
                    if (op & 0x20)
                        bootloader.queue.insert(bootloader.queue.begin() + 1,
                                                bootloader.queue.front());
                    else
                        bootloader.queue.pop_front();
                }
                break;
            case 26:
                // The adapter hears the request it sent.
                s.OnReply(checker.lastSent);
                verb = Verb::Reply;
                break;
            case 27:
                // Another instrument's frame, like one of ours but for another address.
                if (!bootloader.queue.empty()) {
                    std::vector<uint8_t> m = bootloader.queue.front().bytes;
                    m[0] = static_cast<uint8_t>(m[0] + 1 + (op >> 5));
                    s.OnReply(m);
                    verb = Verb::Reply;
                }
                break;
            case 18: {
                const std::vector<uint8_t> t = in.Bytes(in.Byte() % 16);
                const std::string text(t.begin(), t.end());
                if (op & 0x20)
                    s.ApplySerialNumberText(text);
                else
                    s.ApplyNetworkAddressText(text);
                break;
            }
            case 19:
                if (op & 0x20) {
                    s.RefuseProgramWrite("x");
                } else {
                    SetLoaded(*images.program, !images.program->Loaded());
                    s.OnImagesChanged();
                }
                break;
            case 20:
                s.OnPauseEnd();
                break;
            case 21:
                s.OnReplyOverdue();
                verb = Verb::Silence;
                break;
            case 22:
                s.StartApplicationFromBootloader();
                break;
        }
        checker.AfterVerb(carry(s.TakeEffects()), verb);
        checker.delivered = nullptr;
        checker.arbitrary = false;
    }
    return 0;
}
