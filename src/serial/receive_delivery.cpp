/*
 * Passes one receive event at a time from a receive thread to the port's receiver. Deliver queues
 * RunDelivery through the hand-over, then sleeps on waitCv until the call has run or the thread is
 * stopping, so the loop does not overwrite kind, byte or note while a handler is still being
 * picked.
 */
#include "serial/receive_delivery.h"

#include "serial/serial_port.h"

namespace brandwick {

void ReceiveDelivery::RunDelivery() {
    // A queued call can come up after the stop, when the port may already be destroyed, so this
    // test precedes any use of port.
    if (stopped.load()) {
        return;
    }
    // A copy: the handler may close and destroy the port, and with it its receiver.
    switch (kind) {
        case Kind::Byte:
            if (auto handler = port->Receiver().byte) {
                handler(byte);
            }
            break;
        case Kind::Silence:
            if (auto handler = port->Receiver().silence) {
                handler();
            }
            break;
        case Kind::LineGone:
            if (auto handler = port->Receiver().lineGone) {
                handler();
            }
            break;
        case Kind::Note:
            if (auto handler = port->Receiver().note) {
                handler(note);
            }
            break;
    }
}

void Deliver(const std::shared_ptr<ReceiveDelivery>& st, ThreadHandover& handover) {
    if (!handover.CanPost()) {
        handover.Invoke([st] { st->RunDelivery(); });
        return;
    }
    {
        // Reset before posting: the call may finish before Post returns, and a later reset would
        // wipe out its true and leave the loop waiting.
        std::lock_guard<std::mutex> lock(st->waitMutex);
        st->delivered = false;
    }
    const bool posted = handover.Post([st] {
        st->RunDelivery();
        {
            std::lock_guard<std::mutex> lock(st->waitMutex);
            st->delivered = true;
        }
        st->waitCv.notify_all();
    });
    // A refused call will never set delivered, so there is nothing to wait for.
    if (posted) {
        std::unique_lock<std::mutex> lock(st->waitMutex);
        st->waitCv.wait(lock, [&] { return st->delivered || st->stopped.load(); });
    }
}

}  // namespace brandwick
