#pragma once
// Receive thread of one open Windows port: overlapped reads of what is queued, or of the next
// byte within the receive time-out; hands every byte to the window thread as a call of the
// port's receiver and turns a read that got nothing into a clear event when the port's
// PutClearEvents asks for one.
//
// Thread use as on POSIX (read_thread.h): construction, SetPaused, Paused, RestartWait and Stop
// on the window thread; the loop on its own thread; deliveries through the hand-over.
#include <cstdint>
#include <memory>
#include <thread>

#include "serial/thread_handover.h"

namespace brandwick {

class SerialPort;

class ReceiveThread {
  public:
    // Starts paused. `handle` (opened for overlapped use) stays owned by the port, which closes it
    // only after Stop.
    ReceiveThread(SerialPort& port, void* handle, std::shared_ptr<ThreadHandover> handover);
    ~ReceiveThread();
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // False when the thread could not be started (no event objects for its waits).
    bool Running() const;

    void SetPaused(bool paused);
    bool Paused() const;
    // Ends the current read early; the next one runs the whole receive time-out.
    void RestartWait();
    void Stop();
    // The driver's error flags the thread's own queue checks took, since the last call.
    uint32_t TakeLineErrors();

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<ThreadHandover> handover_;
    std::thread thread_;
};

}  // namespace brandwick
