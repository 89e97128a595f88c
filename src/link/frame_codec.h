#pragma once
// The instruments' frame format, with no I/O: FF, the message with every FF sent as FF FE,
// the CRC-8 (poly 0x69; FF sent as FF FE), FF FF.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace brandwick {

inline constexpr uint8_t kFrameStart = 0xFF;
inline constexpr uint8_t kFrameStuff = 0xFE;
inline constexpr size_t kMaxFrameBytes = 255;
inline constexpr size_t kPacketBytes = 255;

using Packet = std::array<uint8_t, kPacketBytes>;

// Augmented shift-register CRC over `bytes`, the register as it ends; 0 for no bytes.
uint8_t Crc8(std::span<const uint8_t> bytes);

// Lays the frame for `message` into out and returns its length, or 0 when the frame would
// exceed kMaxFrameBytes (nothing is laid then).
size_t EncodeFrame(std::span<const uint8_t> message, std::array<uint8_t, 256>& out);

// Receive side: one byte at a time, states and quirks as the instruments expect.
// Thread use: single-threaded; the callback may call Reset() (re-entrantly) before returning.
class FrameDecoder {
  public:
    enum class RxState : uint8_t { WaitStart = 0, AfterStart = 1, Collect = 2 };

    // Called for each frame whose CRC checks: packet = message, CRC, zeros; lengthWithCrc = message
    // bytes + 1.
    std::function<void(const Packet& packet, int lengthWithCrc)> onFrame;

    void Feed(uint8_t byte);
    void Reset();  // WaitStart, empty buffer

    RxState State() const { return state_; }
    int FrameLength() const { return frameLength_; }
    // The packet area as the last decode left it (also after a frame that failed its CRC).
    const Packet& LastPacket() const { return packet_; }

  private:
    void DecodeComplete();

    RxState state_ = RxState::WaitStart;
    int frameLength_ = 0;
    std::array<uint8_t, 256> rx_{};  // positions 1..255 used
    Packet packet_{};
};

}  // namespace brandwick
