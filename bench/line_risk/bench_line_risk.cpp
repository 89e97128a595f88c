// The risk a faulty line leaves, by simulation: the instrument session on the manual clock,
// driven by its host as in the programs, against a modelled line and bootloader at 115200
// bit/s (no real time, seeded). For each line model and each rhythm of the write (plain,
// switching to confirmation after a stray frame, confirming every chunk) it runs many writes
// of a 32 KiB image and counts the writes that ended in success with a flash other than the
// image, the writes that ended in a failure, and the mean time of a write.
//
// The bootloader answers in order: a repeated or late reply holds back its replies to later
// requests until it has gone out.
//
//   bench_line_risk [WRITES]   (default 10000 per model and rhythm)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "exchange/instrument_session.h"
#include "exchange/manual_scheduler.h"
#include "exchange/session_host.h"
#include "image/firmware_image.h"
#include "link/protocol.h"

namespace {

using namespace brandwick;

constexpr uint32_t kImageBytes = 32 * 1024;
constexpr int kTimeoutMs = 500;
constexpr double kByteMs = 10.0 / 115200 * 1000;  // 8N1
constexpr double kAckMs = 5;                      // flash page write
constexpr double kAnswerMs = 1;                   // any other request

struct LineModel {
    const char* name;
    double lostRequests = 0;     // share of requests lost on the way to the instrument
    double repeatedReplies = 0;  // share of replies sent again 5-400 ms later
    double lateReplies = 0;      // share of replies late by one to two time-outs
    bool echo = false;           // the adapter hears its own requests
};

// A bootloader on a modelled line; frames cross it as whole messages at the line's speed.
class ModelLine final : public MessageLine {
  public:
    ModelLine(ManualScheduler& clock, const LineModel& model, uint64_t seed)
        : clock_(clock), model_(model), random_(seed), flash_(kImageBytes, 0xFF) {}

    void Attach(SessionHost* host) { host_ = host; }
    const std::vector<uint8_t>& Flash() const { return flash_; }

    void Send(std::span<const uint8_t> message) override {
        const std::vector<uint8_t> m(message.begin(), message.end());
        const double now = static_cast<double>(clock_.NowMs());
        const double arrives = now + Wire(m.size());
        if (model_.echo)
            Deliver(arrives, m);
        if (Chance(model_.lostRequests))
            return;
        std::vector<uint8_t> reply = Answer(m);
        if (reply.empty())
            return;
        const bool write =
            m.size() > 2 && m[1] == protocol::kBootloader && m[2] == protocol::kWriteChunk;
        double ready = arrives + (write ? kAckMs : kAnswerMs);
        if (Chance(model_.lateReplies))
            ready += kTimeoutMs * (1.0 + Uniform());
        // In order: this reply waits for the line, which a late reply or a repeat may hold.
        const double start = std::max(ready, lineFree_);
        lineFree_ = start + Wire(reply.size());
        Deliver(lineFree_, reply);
        if (Chance(model_.repeatedReplies)) {
            const double again = std::max(lineFree_, start + 5 + 395 * Uniform());
            lineFree_ = again + Wire(reply.size());
            Deliver(lineFree_, reply);
        }
    }
    void LetReceiverRun() override {}
    int ReplyTimeoutMs() const override { return kTimeoutMs; }

  private:
    static double Wire(size_t bytes) { return (bytes + 5) * kByteMs; }
    double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
    bool Chance(double p) { return p > 0 && Uniform() < p; }

    void Deliver(double atMs, std::vector<uint8_t> m) {
        const int delay =
            std::max(0, static_cast<int>(atMs + 0.999) - static_cast<int>(clock_.NowMs()));
        clock_.After(delay, [this, m = std::move(m)] {
            if (host_ != nullptr)
                host_->OnMessage(m);
        });
    }

    std::vector<uint8_t> Answer(const std::vector<uint8_t>& m) {
        namespace p = protocol;
        if (m.size() < 2)
            return {};
        std::vector<uint8_t> r = {m[0]};
        const uint8_t op = m[1];
        const uint8_t sub = m.size() > 2 ? m[2] : 0;
        if (op == p::kPoll) {
            r.insert(r.end(), {p::kBootloader, p::kBootloaderPoll, p::kStatusOk, '1', '.', '2'});
        } else if (op == p::kServiceQuery) {
            r.insert(r.end(), {p::kServiceQuery, sub, p::kStatusOk});
        } else if (op == p::kBootloader && sub == p::kReadPageSize) {
            r.insert(r.end(), {p::kBootloader, sub, p::kStatusOk, 64});
        } else if (op == p::kBootloader && sub == p::kReadSignature) {
            r.insert(r.end(), {p::kBootloader, sub, p::kStatusOk, 0x1E, 0x97, 0x02});
        } else if (op == p::kBootloader && sub == p::kWriteChunk && m.size() >= 6) {
            const size_t at = (m[4] | size_t{m[5]} << 8) * ImageRowSize;
            for (size_t i = 0; i < m[3] && 6 + i < m.size(); ++i)
                if (at + i < flash_.size())
                    flash_[at + i] = m[6 + i];
            r.insert(r.end(), {p::kBootloader, sub, p::kStatusOk});
        } else {
            return {};
        }
        return r;
    }

    ManualScheduler& clock_;
    const LineModel& model_;
    std::mt19937_64 random_;
    std::vector<uint8_t> flash_;
    SessionHost* host_ = nullptr;
    double lineFree_ = 0;
};

struct Ending : SessionClient {
    void OnSessionUpdate(const SessionState&, std::span<const Effect> effects) override {
        for (const Effect& e : effects) {
            if (std::holds_alternative<effect::ReopenPort>(e))
                reopen = true;
            if (std::holds_alternative<effect::ShowError>(e))
                failed = true;
        }
    }
    bool reopen = false;
    bool failed = false;
};

struct Tally {
    uint64_t wrongSuccess = 0;
    uint64_t failed = 0;
    double writeMs = 0;
};

// One write from the start of the poll; true when it ended (always, within its time-outs).
void RunWrite(const FirmwareImage& image, const FirmwareImage& data, const LineModel& model,
              ChunkConfirmation rhythm, uint64_t seed, Tally& tally) {
    InstrumentSession session(image, data);
    session.SetChunkConfirmation(rhythm);
    // As many misses as a write may take: every write that can end in success does, so that
    // a success with a wrong flash has every chance to show.
    session.SetWriteRetries(InstrumentSession::kMaxWriteRetries);
    ManualScheduler clock;
    ModelLine line(clock, model, seed);
    Ending client;
    SessionHost host(session, clock, line, client);
    line.Attach(&host);
    host.Run([](InstrumentSession& s) { s.StartOrStopPollByAddress(); });
    host.Run([](InstrumentSession& s) { s.OnPortOpened(); });
    int64_t writeStart = -1;
    bool started = false;
    while (clock.NowMs() < 3'600'000) {
        const int64_t next = clock.NextDueInMs();
        if (next < 0)
            break;
        clock.Advance(next);
        const SessionState& st = session.State();
        if (!started && st.writeProgramOffered && st.phase == SessionPhase::WatchingBootloader) {
            host.Run([](InstrumentSession& s) { s.StartProgramWrite(); });
            started = true;
            writeStart = clock.NowMs();
        } else if (started && !session.State().write.active) {
            break;
        } else if (!started && session.State().poll == PollMode::Off) {
            break;
        }
    }
    const bool success = started && !client.failed && !session.State().write.active &&
                         session.State().write.row > image.lastRow;
    if (!success) {
        ++tally.failed;
    } else {
        // The bootloader stores a chunk as it receives it: its flash is final here.
        if (!std::equal(line.Flash().begin(), line.Flash().end(), image.bytes.begin()))
            ++tally.wrongSuccess;
    }
    tally.writeMs += static_cast<double>(clock.NowMs() - std::max<int64_t>(writeStart, 0));
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t writes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000;
    auto image = std::make_unique<FirmwareImage>();
    auto data = std::make_unique<FirmwareImage>();
    FillImage(*image, 0xFF);
    FillImage(*data, 0xFF);
    std::mt19937 bytes(7);
    for (uint32_t i = 0; i < kImageBytes; ++i)
        image->bytes[i] = static_cast<uint8_t>(bytes());
    image->fileHandle.Reset(::open("/dev/null", O_RDONLY));
    image->rowCount = kImageBytes / ImageRowSize;
    image->lastRow = image->rowCount - 1;
    image->sizeBytes = kImageBytes;

    const LineModel models[] = {
        {"clean"},
        {"1% requests lost", 0.01},
        {"1% replies repeated 5-400 ms later", 0, 0.01},
        {"repeated and lost (1% each)", 0.01, 0.01},
        {"1% replies late by 1-2 time-outs", 0, 0, 0.01},
        {"echo", 0, 0, 0, true},
    };
    const std::pair<const char*, ChunkConfirmation> rhythms[] = {
        {"plain", ChunkConfirmation::Never},
        {"switching", ChunkConfirmation::AfterStray},
        {"confirming", ChunkConfirmation::Always},
    };
    std::printf(
        "%llu writes of %u bytes (64-byte chunks) per line model and rhythm, 115200 bit/s, "
        "time-out %d ms, --retries %u, seeded\n",
        static_cast<unsigned long long>(writes), kImageBytes, kTimeoutMs,
        InstrumentSession::kMaxWriteRetries);
    std::printf("%-36s %-11s %12s %10s %12s %14s\n", "line", "rhythm", "wrong_ok", "failed",
                "mean_write_s", "bound_wrong_ok");
    for (const LineModel& model : models) {
        for (const auto& [name, rhythm] : rhythms) {
            Tally tally;
            for (uint64_t w = 0; w < writes; ++w)
                RunWrite(*image, *data, model, rhythm, 1000 + w, tally);
            // With no wrong success in N writes, the rate is below 3/N at 95 % confidence.
            const std::string bound =
                tally.wrongSuccess == 0
                    ? "< " + std::to_string(3.0 / static_cast<double>(writes)).substr(0, 8)
                    : "";
            std::printf("%-36s %-11s %12llu %10llu %12.2f %14s\n", model.name, name,
                        static_cast<unsigned long long>(tally.wrongSuccess),
                        static_cast<unsigned long long>(tally.failed),
                        tally.writeMs / static_cast<double>(writes) / 1000.0, bound.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
