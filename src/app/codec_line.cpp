#include "app/codec_line.h"

namespace brandwick {

void CodecLine::Send(std::span<const uint8_t> message) {
    if (OnSend)
        OnSend(message);
    // The session never lays more than the request buffer; a longer message is not ours to cut.
    if (message.size() > 255)
        return;
    codec_.SendPacket(message.data(), static_cast<uint8_t>(message.size()));
}

void CodecLine::LetReceiverRun() {
    port_.SetReceiving(true);
}

}  // namespace brandwick
