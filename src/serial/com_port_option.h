#pragma once
// The client side of RFC 2217 (Telnet COM-PORT-OPTION) as the loader uses it: binary mode both
// ways, the port's line settings (the instruments' 8N1 at the chosen speed) and no flow control
// asked for once the server agrees to the option, and the purge of both queues before each
// request. Commands in, bytes to send and notes for the trace out; no I/O.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "serial/telnet_codec.h"

namespace brandwick {

namespace rfc2217 {
// Client to server; the server answers with the same code plus 100.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kNoFlowControl = 1;
inline constexpr uint8_t kPurgeBoth = 3;
}  // namespace rfc2217

class ComPortClient {
  public:
    explicit ComPortClient(const LineSettings& line);

    // What the client says first: the options it wants.
    std::vector<uint8_t> Opening();
    // The purge of the server's receive and transmit queues.
    static std::vector<uint8_t> Purge();

    // The server's option command or sub-negotiation; returns what to send in answer (may be
    // empty).
    std::vector<uint8_t> OnOption(uint8_t verb, uint8_t option);
    std::vector<uint8_t> OnSubnegotiation(std::span<const uint8_t> bytes);

    // The server agreed to the option and confirmed the speed, data size, parity and stop size.
    bool Ready() const;
    // The server refused the option: it cannot set the line.
    bool Refused() const { return refused_; }

    // What was asked and what the server answered since the last call, one line each.
    std::vector<std::string> TakeNotes();

  private:
    struct OptionState {
        bool asked = false;    // we sent WILL (ours) or DO (his) and await the answer
        bool enabled = false;  // agreed
    };
    static bool Wanted(bool ours, uint8_t option);
    void Send(std::vector<uint8_t>& out, uint8_t verb, uint8_t option);
    void SendLineSettings(std::vector<uint8_t>& out);
    void Note(std::string text);

    LineSettings line_;
    OptionState ours_[256];  // WILL/WONT we send, DO/DONT the server sends
    OptionState his_[256];   // DO/DONT we send, WILL/WONT the server sends
    bool settingsSent_ = false;
    bool refused_ = false;
    // Server confirmations of SET-BAUDRATE … SET-STOPSIZE.
    bool confirmed_[4] = {};
    std::vector<std::string> notes_;
};

}  // namespace brandwick
