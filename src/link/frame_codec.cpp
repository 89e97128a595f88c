#include "link/frame_codec.h"

#include <algorithm>

namespace brandwick {

uint8_t Crc8(const uint8_t* a, uint8_t start, uint8_t count) {
    uint8_t reg = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t byte = a[start + i];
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

size_t EncodeFrame(const uint8_t* msg, size_t len, std::array<uint8_t, 256>& out) {
    // Start byte, two end bytes, the CRC (one or two bytes), each message byte (one or two).
    size_t need = 4;
    for (size_t i = 0; i < len; ++i) {
        need += msg[i] == kFrameStart ? 2 : 1;
    }
    // The CRC is computed over the message plus one zero byte; a message longer than the frame
    // limit never gets here, so the length fits the uint8_t count below.
    if (need > kMaxFrameBytes) {
        return 0;
    }
    std::array<uint8_t, 256> crcInput{};
    std::copy(msg, msg + len, crcInput.begin());
    const uint8_t crc = Crc8(crcInput.data(), 0, static_cast<uint8_t>(len + 1));
    if (crc == kFrameStart) {
        ++need;
    }
    if (need > kMaxFrameBytes) {
        return 0;
    }

    size_t n = 0;
    out[n++] = kFrameStart;
    for (size_t i = 0; i < len; ++i) {
        out[n++] = msg[i];
        if (msg[i] == kFrameStart) {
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
    if (Crc8(packet_.data(), 1, static_cast<uint8_t>(body)) != 0) {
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
