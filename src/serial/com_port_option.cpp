/*
 * Negotiates the Telnet options and the serial line settings of a remote port, working only on
 * bytes in memory. The caller sends what Opening returns, then passes the server's option commands
 * to OnOption and its sub-negotiations to OnSubnegotiation, and sends the answers. The server's DO
 * for COM-PORT-OPTION releases the line settings; its confirmations, codes 101 to 104, then make
 * Ready true, while a DONT sets refused_. The two directions of an option have separate states,
 * and trace lines gather in notes_ until TakeNotes.
 */
#include "serial/com_port_option.h"

namespace brandwick {

using namespace telnet;
using namespace rfc2217;

namespace {

std::string VerbName(uint8_t verb) {
    switch (verb) {
        case kWill:
            return "WILL";
        case kWont:
            return "WONT";
        case kDo:
            return "DO";
        case kDont:
            return "DONT";
        default:
            return "command " + std::to_string(verb);
    }
}

std::string OptionName(uint8_t option) {
    switch (option) {
        case kBinary:
            return "BINARY";
        case 1:
            return "ECHO";
        case kSuppressGoAhead:
            return "SUPPRESS-GO-AHEAD";
        case kComPort:
            return "COM-PORT-OPTION";
        default:
            return "option " + std::to_string(option);
    }
}

// A COM-PORT-OPTION command and its value as the trace shows it; the server's codes are named as
// the client's they answer.
std::string CommandText(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return "COM-PORT-OPTION (empty)";
    // 101 and 1 both become 1, so a request and its answer read alike in the trace.
    const uint8_t code = bytes[0] >= kServerOffset ? bytes[0] - kServerOffset : bytes[0];
    const std::span<const uint8_t> value = bytes.subspan(1);
    uint32_t number = 0;
    // Big-endian, at most four bytes so that the value fits 32 bits: 00 00 25 80 gives 9600, a
    // single byte 08 gives 8, and no value at all gives 0.
    for (const uint8_t b : value.first(std::min<size_t>(value.size(), 4)))
        number = (number << 8) | b;
    switch (code) {
        case kSetBaudRate:
            return "SET-BAUDRATE " + std::to_string(number);
        case kSetDataSize:
            return "SET-DATASIZE " + std::to_string(number);
        case kSetParity:
            return "SET-PARITY " + std::to_string(number);
        case kSetStopSize:
            return "SET-STOPSIZE " + std::to_string(number);
        case kSetControl:
            return "SET-CONTROL " + std::to_string(number);
        case kPurgeData:
            return "PURGE-DATA " + std::to_string(number);
        default:
            // The byte as received, not the reduced code: an unknown 107 shows as 107, not as 7.
            return "COM-PORT-OPTION command " + std::to_string(bytes[0]);
    }
}

}  // namespace

ComPortClient::ComPortClient(const LineSettings& line) : line_(line) {}

// Decides for both directions. COM-PORT-OPTION is wanted only on our side, so a server's DO for it
// is accepted but its WILL is answered with DONT.
bool ComPortClient::Wanted(bool ours, uint8_t option) {
    // The client sets the server's line, never the other way round.
    return option == kBinary || option == kSuppressGoAhead || (ours && option == kComPort);
}

void ComPortClient::Note(std::string text) {
    notes_.push_back(std::move(text));
}

void ComPortClient::Send(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
    Note("telnet > " + VerbName(verb) + " " + OptionName(option));
}

std::vector<uint8_t> ComPortClient::Opening() {
    std::vector<uint8_t> out;
    for (const uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
        // Marked as asked so that OnOption takes the server's DO for the answer to this WILL and
        // does not send another WILL.
        ours_[option].asked = true;
        Send(out, kWill, option);
    }
    // The server only sends; it never sets the client's line.
    for (const uint8_t option : {kBinary, kSuppressGoAhead}) {
        his_[option].asked = true;
        Send(out, kDo, option);
    }
    return out;
}

// Needs no negotiation state, hence static, and leaves no note: it goes out with every request and
// would flood the trace.
std::vector<uint8_t> ComPortClient::Purge() {
    std::vector<uint8_t> out;
    const uint8_t command[] = {kComPort, kPurgeData, kPurgeBoth};
    AppendSubnegotiation(out, command);
    return out;
}

void ComPortClient::SendLineSettings(std::vector<uint8_t>& out) {
    // A repeated DO for the option must not send the settings again.
    if (settingsSent_)
        return;
    settingsSent_ = true;
    const uint32_t bitsPerSecond = BaudRateValue(line_.speed);
    // The speed travels as four bytes, highest first: 115200 is 0x0001C200 and goes out as 00 01
    // C2 00.
    const uint8_t speed[] = {kComPort,
                             kSetBaudRate,
                             static_cast<uint8_t>(bitsPerSecond >> 24),
                             static_cast<uint8_t>(bitsPerSecond >> 16),
                             static_cast<uint8_t>(bitsPerSecond >> 8),
                             static_cast<uint8_t>(bitsPerSecond)};
    // RFC 2217 counts data bits as they are, parity from 1 (none) and stop bits 1, 2, then 1.5.
    const uint8_t dataSize[] = {kComPort, kSetDataSize,
                                static_cast<uint8_t>(static_cast<int>(line_.dataBits) + 5)};
    const uint8_t parity[] = {kComPort, kSetParity,
                              static_cast<uint8_t>(static_cast<int>(line_.parity) + 1)};
    static constexpr uint8_t kStopSizes[] = {1, 3, 2};  // one, one and a half, two
    const uint8_t stopSize[] = {kComPort, kSetStopSize,
                                kStopSizes[static_cast<size_t>(line_.stopBits) % 3]};
    // Not among the confirmations that Ready waits for; the server's answer to it is only noted.
    const uint8_t control[] = {kComPort, kSetControl, kNoFlowControl};
    for (const std::span<const uint8_t> command :
         {std::span<const uint8_t>(speed), std::span<const uint8_t>(dataSize),
          std::span<const uint8_t>(parity), std::span<const uint8_t>(stopSize),
          std::span<const uint8_t>(control)}) {
        AppendSubnegotiation(out, command);
        // CommandText expects the command code first, so the leading option byte is cut off.
        Note("telnet > " + CommandText(command.subspan(1)));
    }
}

// RFC 1143's rule without its queue: agree to what is wanted, refuse the rest, and answer an
// option only when its state changes, so that no two ends loop.
std::vector<uint8_t> ComPortClient::OnOption(uint8_t verb, uint8_t option) {
    std::vector<uint8_t> out;
    Note("telnet < " + VerbName(verb) + " " + OptionName(option));
    const bool positive = verb == kWill || verb == kDo;
    const bool ours = verb == kDo || verb == kDont;
    // DO and DONT speak about our side, WILL and WONT about the server's, so the same option
    // number can be on in one direction and off in the other.
    OptionState& state = ours ? ours_[option] : his_[option];
    const uint8_t agree = verb == kWill ? kDo : kWill;
    const uint8_t decline = ours ? kWont : kDont;
    // Any answer settles the request, so the flag is cleared whatever the verb. The old value
    // tells an answer, which needs no reply, from a proposal by the server, which does.
    const bool wasAsked = state.asked;
    state.asked = false;
    if (positive) {
        // An unwanted option is refused each time and its state never becomes enabled: WILL ECHO
        // gets DONT ECHO.
        if (!Wanted(ours, option)) {
            Send(out, decline, option);
            return out;
        }
        if (!state.enabled) {
            state.enabled = true;
            if (!wasAsked)
                Send(out, agree, option);
        }
        // Outside the test above on purpose: the settings follow the agreement whether or not a
        // WILL had to be sent back. They come after that WILL in the same output.
        if (verb == kDo && option == kComPort)
            SendLineSettings(out);
        return out;
    }
    if (verb == kDont && option == kComPort)
        refused_ = true;
    // A refusal of an option that was never on changes nothing and gets no reply; only switching
    // off an agreed one is acknowledged.
    if (state.enabled) {
        state.enabled = false;
        if (!wasAsked)
            Send(out, decline, option);
    }
    return out;
}

std::vector<uint8_t> ComPortClient::OnSubnegotiation(std::span<const uint8_t> bytes) {
    // The first byte is the option and the second the command code; anything shorter or for
    // another option is dropped without a note.
    if (bytes.size() < 2 || bytes[0] != kComPort)
        return {};
    const uint8_t code = bytes[1];
    if (code == kServerOffset + kPurgeData)
        return {};  // the answer to every request's purge: nothing to trace
    Note("telnet < " + CommandText(bytes.subspan(1)));
    // Codes 101 to 104 map to indexes 0 to 3; the range test keeps the index inside confirmed_.
    if (code >= kServerOffset + kSetBaudRate && code <= kServerOffset + kSetStopSize)
        confirmed_[code - kServerOffset - kSetBaudRate] = true;
    return {};
}

// Can turn false again: a later DONT clears the option's enabled flag even though the
// confirmations stay set.
bool ComPortClient::Ready() const {
    if (!ours_[kComPort].enabled)
        return false;
    for (const bool c : confirmed_)
        if (!c)
            return false;
    return true;
}

std::vector<std::string> ComPortClient::TakeNotes() {
    std::vector<std::string> out;
    // The swap leaves notes_ empty, so each line is handed out once.
    out.swap(notes_);
    return out;
}

}  // namespace brandwick
