#pragma once
// What the receive threads share (both systems' serial ports and the network port): one delivery
// at a time to the window thread (a byte, a silence, the line gone, a note of the line's own
// talk) and the receive thread's wait until it has run.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "serial/thread_handover.h"

namespace brandwick {

class SerialPort;

struct ReceiveDelivery {
    explicit ReceiveDelivery(SerialPort& p) : port(&p) {}

    // The loop uses the port only while it has seen `stopped` false (see each system's loop).
    SerialPort* const port;
    std::atomic<bool> stopped{false};

    // Hand-over wait: set by the delivery on the window thread, or given up on stop.
    std::mutex waitMutex;
    std::condition_variable waitCv;
    bool delivered = false;

    // Written by the loop, read by the delivery while the loop waits for it.
    enum class Kind : uint8_t { Byte, Silence, LineGone, Note };
    Kind kind = Kind::Byte;
    uint8_t byte = 0;
    std::string note;

    // Window thread: calls the port's receiver for it, unless the thread is stopping.
    void RunDelivery();
};

// Hands the delivery to the window thread and waits until it has run, been dropped by the
// hand-over, or given up because the thread is stopping. Called without the loop's I/O lock.
void Deliver(const std::shared_ptr<ReceiveDelivery>& st, ThreadHandover& handover);

}  // namespace brandwick
