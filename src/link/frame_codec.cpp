#include "link/frame_codec.h"

#include <algorithm>

namespace brandwick {

uint8_t Crc8(std::span<const uint8_t> bytes) {
    uint8_t reg = 0;
    for (const uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (reg & 0x80) != 0;
            reg = static_cast<uint8_t>((reg << 1) | ((byte >> bit) & 1));
            if (top) {
                reg ^= 0x69;
            }
        }
    }
    return reg;
}

size_t EncodeFrame(std::span<const uint8_t> message, std::array<uint8_t, 256>& out) {
    // Start byte, two end bytes, the CRC (one or two bytes), each message byte (one or two).
    size_t need = 4;
    for (const uint8_t byte : message) {
        need += byte == kFrameStart ? 2 : 1;
    }
    // The CRC is computed over the message plus one zero byte; a message longer than the frame
    // limit never gets here, so it fits the buffer below.
    if (need > kMaxFrameBytes) {
        return 0;
    }
    std::array<uint8_t, 256> crcInput{};
    std::copy(message.begin(), message.end(), crcInput.begin());
    const uint8_t crc = Crc8(std::span(crcInput).first(message.size() + 1));
    if (crc == kFrameStart) {
        ++need;
    }
    if (need > kMaxFrameBytes) {
        return 0;
    }

    size_t n = 0;
    out[n++] = kFrameStart;
    for (const uint8_t byte : message) {
        out[n++] = byte;
        if (byte == kFrameStart) {
            out[n++] = kFrameStuff;
        }
    }
    out[n++] = crc;
    if (crc == kFrameStart) {
        out[n++] = kFrameStuff;
    }
    out[n++] = kFrameStart;
    out[n++] = kFrameStart;
    return n;
}

void FrameDecoder::Reset() {
    state_ = RxState::WaitStart;
    frameLength_ = 0;
}

void FrameDecoder::Feed(uint8_t byte) {
    switch (state_) {
        case RxState::WaitStart:
            if (byte == kFrameStart) {
                frameLength_ = 1;
                rx_[1] = byte;
                state_ = RxState::AfterStart;
            } else {
                frameLength_ = 0;
            }
            return;
        case RxState::AfterStart:
            // Runs of 0xFF after the start byte are line idle, not data.
            if (byte != kFrameStart) {
                rx_[++frameLength_] = byte;
                state_ = RxState::Collect;
            }
            return;
        case RxState::Collect:
            break;
    }

    // Inside a frame an FF is followed only by FE (stuffing) or FF (the end): any other byte
    // after it means the FF began a new frame and what came before was a broken one.
    if (rx_[frameLength_] == kFrameStart && frameLength_ >= 2 && byte != kFrameStuff &&
        byte != kFrameStart) {
        frameLength_ = 2;
        rx_[2] = byte;
        return;
    }

    // The raw frame holds at most kMaxFrameBytes; the byte that would be one more drops the
    // whole frame before it is stored.
    if (frameLength_ >= static_cast<int>(kMaxFrameBytes)) {
        Reset();
        return;
    }
    rx_[++frameLength_] = byte;
    if (frameLength_ < 2 || rx_[frameLength_] != kFrameStart ||
        rx_[frameLength_ - 1] != kFrameStart) {
        return;
    }
    if (frameLength_ == 2) {
        frameLength_ = 1;  // the first 0xFF is the start byte
        return;
    }
    DecodeComplete();
}

void FrameDecoder::DecodeComplete() {
    const int n = frameLength_;
    // Unstuff into packet_: the start byte, message, CRC and the two end bytes remain. The first
    // two raw bytes are always kept, so a message may begin with 0xFE.
    int m = 0;
    for (int j = 1; j <= n; ++j) {
        if (j >= 3 && rx_[j] == kFrameStuff && rx_[j - 1] == kFrameStart) {
            continue;
        }
        packet_[m++] = rx_[j];
    }
    const int body = m - 3;  // message bytes plus the CRC byte
    if (Crc8(std::span(packet_).subspan(1, static_cast<size_t>(body))) != 0) {
        frameLength_ = 0;
        return;
    }
    std::copy(packet_.begin() + 1, packet_.begin() + 1 + body, packet_.begin());
    std::fill(packet_.begin() + body, packet_.end(), 0);
    if (onFrame) {
        onFrame(packet_, body);
    }
    // The handler may have reset the decoder (a request sent from inside the event); the state
    // stays as it is either way.
    frameLength_ = 0;
}

}  // namespace brandwick
