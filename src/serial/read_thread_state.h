#pragma once
// What the receive thread's two halves share: its control, written once (read_thread.cpp), and
// each system's wait and reads (read_thread_<system>.cpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "serial/read_thread.h"
#include "serial/receive_delivery.h"

namespace brandwick {

// Each system's hold on the device and its means of ending a wait early; each system's file
// also deletes it.
struct ReceiveWait;
struct ReceiveWaitDelete {
    void operator()(ReceiveWait* wait) const;
};
using ReceiveWaitPtr = std::unique_ptr<ReceiveWait, ReceiveWaitDelete>;

// The wait for `device`; null, with the system's error code in `error`, when its wake-up cannot
// be made.
ReceiveWaitPtr MakeReceiveWait(NativeDevice device, uint32_t& error);
// Ends the loop's current wait early. Any thread.
void WakeReceiveWait(ReceiveWait& wait);
// See ReceiveThread::TakeLineErrors.
uint32_t TakeWaitLineErrors(ReceiveWait& wait);

struct ReceiveThread::State : ReceiveDelivery {
    State(SerialPort& p, ReceiveWaitPtr w);

    // The loop uses the port and the device only while it holds ioMutex and has seen `stopped`
    // false; Stop sets `stopped` first and then takes ioMutex once, so afterwards neither is
    // touched.
    std::mutex ioMutex;
    const ReceiveWaitPtr wait;  // null when the thread did not start
    std::atomic<bool> paused{true};
    // Counts the restarts asked for by requests; a wait that saw it change counts for nothing.
    std::atomic<uint64_t> restarts{0};

    // Loop only.
    bool vanished = false;
};

// The loop's side of the thread: it holds ioMutex except while a delivery runs. Each of the
// Deliver… calls returns false when the loop is to end.
class ReceiveLoop {
  public:
    ReceiveLoop(std::shared_ptr<ReceiveThread::State> state,
                std::shared_ptr<ThreadHandover> handover);

    ReceiveWait& Wait() { return *state_->wait; }
    SerialPort& Port() { return *state_->port; }
    bool Stopped() const { return state_->stopped.load(); }
    bool Paused() const { return state_->paused.load(); }
    bool Vanished() const { return state_->vanished; }
    uint64_t Restarts() const { return state_->restarts.load(); }

    bool DeliverByte(uint8_t byte);
    // A wait begun at `restartsBefore` ran out with nothing come: a clear event when the port
    // asks for one and no request was written while the wait ran (its silence starts later).
    bool DeliverSilence(uint64_t restartsBefore);
    // The device has gone: the window thread is told once, at once, rather than left to wait
    // out reply time-outs.
    bool DeliverVanished();

  private:
    bool Deliver();

    std::shared_ptr<ReceiveThread::State> state_;
    std::shared_ptr<ThreadHandover> handover_;
    std::unique_lock<std::mutex> io_;
};

// Each system's loop; returns when the thread is to end.
void RunReceiveLoop(ReceiveLoop& loop);

}  // namespace brandwick
