#pragma once
// What goes out on the simulated line and when: the instruments' pieces (their own replies in
// order, other devices' frames at their own time), the adapter's echo and line noise, one
// piece at a time, never one inside another. It holds no clock: the caller says when bytes came
// in and asks what to send at a given moment, so a test replays it on a manual clock and
// instrument-sim drives it with the real one.
//
// Thread use: single-threaded.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "instrument_model.h"

namespace brandwick::sim {

struct LineOptions {
    uint32_t bitsPerSecond = 0;  // 10 bits a byte; 0: bytes take no time on the line
    uint32_t replyDelayMs = 0;   // before every reply of the instruments
    bool echo = false;           // every byte received goes straight back (an adapter that hears
                                 // its own transmission)
    uint32_t noiseEveryMs = 0;   // one junk byte (never 0xFF) this often, all the time; 0: none
    uint32_t seed = 1;           // of the junk bytes
};

class LineSchedule {
  public:
    enum class Kind : uint8_t { Reply, Foreign, Echo, Noise };
    struct Piece {
        Kind kind = Kind::Reply;
        std::vector<uint8_t> bytes;
    };

    // start: the moment the line comes up (the noise counts from it).
    explicit LineSchedule(LineOptions options, Time start = Time{});

    // Bytes read from the line at readAt (echoed at once when so set). Returns the moment
    // their last byte was on the line: the arrival of the request they end.
    Time Received(const uint8_t* data, size_t count, Time readAt);
    // An instrument's pieces for the request that arrived at arrival.
    void Add(std::vector<Outgoing> pieces, Time arrival);

    // The earliest moment a piece may start (the line being free by then); none when nothing
    // is queued and there is no noise.
    std::optional<Time> NextDue() const;
    // The piece to start at now, if one is due and the line is free; the line is then busy for
    // the piece's bytes.
    std::optional<Piece> Take(Time now);

    // How long count bytes take on the line.
    Time LineTime(size_t count) const;

  private:
    struct Ordered {
        Outgoing piece;
        Time base;  // the request's arrival and the reply delay
    };
    Time HeadDue() const;

    LineOptions options_;
    std::deque<Ordered> replies_;
    // Foreign frames and echo by due time; equal times keep their order.
    std::multimap<Time, Piece> others_;
    Time previousStart_{};  // of the last reply piece
    Time previousEnd_{};
    Time lineFree_{};
    Time nextNoise_{};
    SeededRandom random_;
};

}  // namespace brandwick::sim
