// libs: brandwick_link
// Line bytes into the frame decoder. Every frame it reports must hold a checked message with
// zeros after it; every message that encodes must come back whole through a fresh decoder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/frame_codec.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using brandwick::FrameDecoder;
    using brandwick::Packet;

    // The first byte picks whether the handler "sends a request" (resets) after each frame.
    const bool resetInHandler = size > 0 && (data[0] & 1) != 0;
    FrameDecoder decoder;
    decoder.onFrame = [&](const Packet& packet, int lengthWithCrc) {
        Check(lengthWithCrc >= 0 && lengthWithCrc <= 252);
        Check(brandwick::Crc8(std::span(packet).first(static_cast<size_t>(lengthWithCrc))) == 0);
        for (size_t i = static_cast<size_t>(lengthWithCrc); i < packet.size(); ++i) {
            Check(packet[i] == 0);
        }
        if (resetInHandler) {
            decoder.Reset();
        }
    };
    for (size_t i = 0; i < size; ++i) {
        decoder.Feed(data[i]);
        Check(decoder.FrameLength() >= 0 &&
              decoder.FrameLength() <= static_cast<int>(brandwick::kMaxFrameBytes));
    }

    // The input as a message: laid into a frame, it must decode to itself (unless it begins
    // with 0xFF, which the receiver cannot take as a first message byte).
    std::array<uint8_t, 256> frame;
    frame.fill(0xA5);
    const size_t n = brandwick::EncodeFrame({data, size}, frame);
    Check(n <= brandwick::kMaxFrameBytes);
    if (n == 0) {
        return 0;
    }
    // A leading 0xFF is lost on the way (the receiver drops it as line idle); what arrives then
    // is another message, which the CRC mostly rejects.
    if (size > 0 && data[0] == 0xFF) {
        return 0;
    }
    int frames = 0;
    FrameDecoder fresh;
    fresh.onFrame = [&](const Packet& packet, int lengthWithCrc) {
        ++frames;
        Check(static_cast<size_t>(lengthWithCrc) == size + 1);
        for (size_t i = 0; i < size; ++i) {
            Check(packet[i] == data[i]);
        }
    };
    for (size_t i = 0; i < n; ++i) {
        fresh.Feed(frame[i]);
    }
    Check(frames == 1);
    return 0;
}
