#pragma once
// Receive thread of one open port: waits for input, reads the queued bytes one at a time and hands
// each to the window thread as a call of the port's receiver; turns silence into a clear event
// when the port's PutClearEvents asks for one.
//
// Thread use: construction, SetPaused, Paused, RestartWait and Stop on the window thread; the loop
// on its own thread; deliveries on the window thread through the hand-over.
#include <cstdint>
#include <memory>
#include <thread>

#include "serial/thread_handover.h"

namespace brandwick {

class SerialPort;

class ReceiveThread {
  public:
    // Starts paused. `fd` stays owned by the port, which closes it only after Stop.
    ReceiveThread(SerialPort& port, int fd, std::shared_ptr<ThreadHandover> handover);
    ~ReceiveThread();
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // False when the thread could not be started (no descriptor left for its wake-up).
    bool Running() const;

    void SetPaused(bool paused);
    bool Paused() const;
    // Ends the current wait for input early; the next one runs the whole receive time-out.
    void RestartWait();

    // Ends the thread. Once it returns the thread no longer uses the port or its descriptor and
    // starts no delivery; one already handed to the window thread may still run, harmlessly.
    // Safe to call from inside a delivery.
    void Stop();

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<ThreadHandover> handover_;
    std::thread thread_;
};

}  // namespace brandwick
