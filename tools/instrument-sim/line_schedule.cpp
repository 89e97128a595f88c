/*
 * Releases everything that goes out on one simulated line, one piece at a time, in order of due
 * time. The caller first passes request bytes to Received, which queues any echo and returns the
 * arrival time that Add then needs. Replies wait in a queue where each one's due time depends on
 * the piece before it, while foreign frames and echo are sorted by their own time. Take compares
 * both heads with the next noise slot, and lineFree_ keeps whatever it picks from starting inside
 * another piece.
 */
#include "line_schedule.h"

#include <algorithm>
#include <utility>

namespace brandwick::sim {

namespace {

Time Ms(uint32_t ms) {
    return std::chrono::milliseconds(ms);
}

}  // namespace

LineSchedule::LineSchedule(LineOptions options, Time start)
    : options_(options),
      lineFree_(start),
      nextNoise_(start + Ms(options.noiseEveryMs)),
      random_(options.seed) {}

Time LineSchedule::LineTime(size_t count) const {
    if (options_.bitsPerSecond == 0)
        return Time{};
    // Ten bits a byte times a billion nanoseconds a second: 8 bytes at 9600 bit/s take 8'333'333
    // ns, the fraction cut off.
    return Time(static_cast<int64_t>(count) * 10'000'000'000LL / options_.bitsPerSecond);
}

Time LineSchedule::Received(const uint8_t* data, size_t count, Time readAt) {
    if (options_.echo && count != 0)
        others_.emplace(readAt, Piece{Kind::Echo, std::vector<uint8_t>(data, data + count)});
    return readAt + LineTime(count);
}

void LineSchedule::Add(std::vector<Outgoing> pieces, Time arrival) {
    for (Outgoing& piece : pieces) {
        if (piece.foreign) {
            others_.emplace(arrival + Ms(piece.delayMs),
                            Piece{Kind::Foreign, std::move(piece.bytes)});
        } else {
            replies_.push_back(Ordered{std::move(piece), arrival + Ms(options_.replyDelayMs)});
        }
    }
}

Time LineSchedule::HeadDue() const {
    const Ordered& head = replies_.front();
    const Time delay = Ms(head.piece.delayMs);
    switch (head.piece.from) {
        case From::PreviousStart:
            // A copy keeps its distance from the original's start but cannot cut into it: with a
            // delay of 100 ms and an original lasting 133 ms, it starts at 133.
            return std::max({head.base, previousStart_ + delay, previousEnd_});
        case From::Request:
            return std::max(head.base + delay, previousEnd_);
        case From::PreviousEnd:
            break;
    }
    // The delay comes after the later of the two: base 50 ms, previous end 80 ms and delay 10 ms
    // give 90.
    return std::max(head.base, previousEnd_) + delay;
}

std::optional<Time> LineSchedule::NextDue() const {
    std::optional<Time> due;
    auto consider = [&due](Time t) {
        if (!due || t < *due)
            due = t;
    };
    if (!replies_.empty())
        consider(HeadDue());
    if (!others_.empty())
        consider(others_.begin()->first);
    if (options_.noiseEveryMs != 0)
        consider(nextNoise_);
    // Take refuses anything before lineFree_, so an earlier answer would only wake the caller for
    // nothing.
    if (due)
        due = std::max(*due, lineFree_);
    return due;
}

std::optional<LineSchedule::Piece> LineSchedule::Take(Time now) {
    if (now < lineFree_)
        return std::nullopt;
    // The earliest due goes first; at equal times another device's frame or the echo, then
    // the reply, then noise.
    constexpr Time kNever = Time::max();
    const Time other = others_.empty() ? kNever : others_.begin()->first;
    const Time reply = replies_.empty() ? kNever : HeadDue();
    const Time noise = options_.noiseEveryMs != 0 ? nextNoise_ : kNever;
    const Time first = std::min({other, reply, noise});
    if (first > now)
        return std::nullopt;
    Piece piece;
    if (other == first) {
        piece = std::move(others_.begin()->second);
        others_.erase(others_.begin());
    } else if (reply == first) {
        piece.bytes = std::move(replies_.front().piece.bytes);
        replies_.pop_front();
        // Both count from the real start, so a caller that comes late pushes back the replies that
        // follow.
        previousStart_ = now;
        previousEnd_ = now + LineTime(piece.bytes.size());
    } else {
        const uint8_t b = static_cast<uint8_t>(random_.Next() >> 8);
        piece = Piece{Kind::Noise, {b == 0xFF ? uint8_t{0x00} : b}};
        // Slots missed while the line was busy are not made up.
        while (nextNoise_ <= now)
            nextNoise_ += Ms(options_.noiseEveryMs);
    }
    lineFree_ = now + LineTime(piece.bytes.size());
    return piece;
}

}  // namespace brandwick::sim
