#pragma once
// Telnet's framing of a byte stream (RFC 854, 855): data, with 0xFF doubled, between option
// commands (IAC WILL/WONT/DO/DONT option) and sub-negotiations (IAC SB option … IAC SE). Bytes
// in, one result per byte out; no I/O, no clock, no thread of its own.
#include <cstdint>
#include <span>
#include <vector>

namespace brandwick {

namespace telnet {
inline constexpr uint8_t kIac = 0xFF;
inline constexpr uint8_t kDont = 0xFE;
inline constexpr uint8_t kDo = 0xFD;
inline constexpr uint8_t kWont = 0xFC;
inline constexpr uint8_t kWill = 0xFB;
inline constexpr uint8_t kSb = 0xFA;
inline constexpr uint8_t kSe = 0xF0;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;  // RFC 2217
}  // namespace telnet

class TelnetDecoder {
  public:
    enum class Got : uint8_t {
        Nothing,         // part of a command, or a command without meaning here (NOP, GA …)
        Data,            // Data() is a byte of the stream
        Option,          // Verb() and Option(): WILL, WONT, DO or DONT
        Subnegotiation,  // Subnegotiation(): the option and its bytes, IAC IAC undoubled
    };

    Got Take(uint8_t byte);

    uint8_t Data() const { return data_; }
    uint8_t Verb() const { return verb_; }
    uint8_t Option() const { return option_; }
    std::span<const uint8_t> Subnegotiation() const { return sub_; }

  private:
    enum class State : uint8_t { Data, Iac, OptionOf, Sub, SubIac };

    // A sub-negotiation longer than any this client reads is cut here, but still read to its end.
    static constexpr size_t kMaxSub = 64;

    State state_ = State::Data;
    uint8_t data_ = 0;
    uint8_t verb_ = 0;
    uint8_t option_ = 0;
    std::vector<uint8_t> sub_;
};

// Appends `data` as Telnet sends it: every 0xFF doubled.
void AppendTelnetData(std::vector<uint8_t>& out, std::span<const uint8_t> data);

// Appends IAC SB `bytes` IAC SE, with 0xFF in the bytes doubled.
void AppendSubnegotiation(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);

}  // namespace brandwick
