/*
 * Splits a received Telnet stream into data, options and sub-negotiations, and escapes bytes for
 * sending. Take is a state machine fed one byte at a time; its state outlives the call, so a
 * command may be split between two reads. Results stay in the decoder's fields until later bytes
 * overwrite them, so the caller reads them before feeding more.
 */
#include "serial/telnet_codec.h"

namespace brandwick {

using namespace telnet;

TelnetDecoder::Got TelnetDecoder::Take(uint8_t byte) {
    switch (state_) {
        case State::Data:
            if (byte == kIac) {
                state_ = State::Iac;
                return Got::Nothing;
            }
            data_ = byte;
            return Got::Data;
        case State::Iac:
            if (byte == kIac) {
                state_ = State::Data;
                data_ = byte;
                return Got::Data;
            }
            // 0xFF was handled above, so this range holds just 0xFB to 0xFE.
            if (byte >= kWill) {  // WILL, WONT, DO, DONT
                verb_ = byte;
                state_ = State::OptionOf;
                return Got::Nothing;
            }
            if (byte == kSb) {
                sub_.clear();
                state_ = State::Sub;
                return Got::Nothing;
            }
            state_ = State::Data;  // a two-byte command (NOP, GA, BRK …)
            return Got::Nothing;
        case State::OptionOf:
            option_ = byte;
            state_ = State::Data;
            return Got::Option;
        case State::Sub:
            if (byte == kIac) {
                state_ = State::SubIac;
            } else if (sub_.size() < kMaxSub) {
                sub_.push_back(byte);
            }
            return Got::Nothing;
        // FF FA 2C 01 FF FF FF F0 leaves 2C 01 FF in sub_: the first FF pair adds one byte, and FF
        // F0 ends it.
        case State::SubIac:
            if (byte == kSe) {
                state_ = State::Data;
                return Got::Subnegotiation;
            }
            // IAC IAC stands for a 0xFF inside; anything else is taken as it comes.
            if (sub_.size() < kMaxSub)
                sub_.push_back(byte);
            state_ = State::Sub;
            return Got::Nothing;
    }
    return Got::Nothing;
}

void AppendTelnetData(std::vector<uint8_t>& out, std::span<const uint8_t> data) {
    for (const uint8_t b : data) {
        out.push_back(b);
        if (b == kIac)
            out.push_back(kIac);
    }
}

// Only the content is doubled, not the framing: 2C FF goes out as FF FA 2C FF FF FF F0.
void AppendSubnegotiation(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.push_back(kIac);
    out.push_back(kSb);
    AppendTelnetData(out, bytes);
    out.push_back(kIac);
    out.push_back(kSe);
}

}  // namespace brandwick
