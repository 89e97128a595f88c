#pragma once
// Receive thread of one open device port: waits for input, reads what is queued and hands every
// byte to the window thread as a call of the port's receiver; turns silence into a clear event
// when the port's PutClearEvents asks for one. Starting, pausing and stopping the thread are the
// same on every system (read_thread.cpp); the wait and the reads are each system's
// (read_thread_<system>.cpp).
//
// Thread use: construction, SetPaused, Paused, RestartWait, TakeLineErrors and Stop on the window
// thread; the loop on its own thread; deliveries on the window thread through the hand-over.
#include <cstdint>
#include <memory>
#include <thread>

#include "serial/thread_handover.h"

namespace brandwick {

class SerialPort;

// The open device as the system knows it: a descriptor on POSIX, a HANDLE opened for overlapped
// use on Windows.
using NativeDevice = std::intptr_t;

class ReceiveThread {
  public:
    // Starts paused. `device` stays owned by the port, which closes it only after Stop.
    ReceiveThread(SerialPort& port, NativeDevice device, std::shared_ptr<ThreadHandover> handover);
    ~ReceiveThread();
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // False when the thread could not be started (nothing left for its wake-up); StartError is
    // then the system's own code for why (errno, or GetLastError()'s).
    bool Running() const;
    uint32_t StartError() const { return startError_; }

    void SetPaused(bool paused);
    bool Paused() const;
    // Ends the current wait for input early; the next one runs the whole receive time-out.
    void RestartWait();

    // Ends the thread. Once it returns the thread no longer uses the port or its device and
    // starts no delivery; one already handed to the window thread may still run, harmlessly.
    // Safe to call from inside a delivery.
    void Stop();

    // The line error flags the thread's own queue checks cleared since the last call (the
    // Windows driver clears them when asked for the queue); 0 where the port counts them itself.
    uint32_t TakeLineErrors();

    struct State;

  private:
    uint32_t startError_ = 0;
    std::shared_ptr<State> state_;
    std::shared_ptr<ThreadHandover> handover_;
    std::thread thread_;
};

}  // namespace brandwick
