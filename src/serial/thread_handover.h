#pragma once
// The receive thread hands every delivery to the window thread through this interface and waits
// until it has run. The application passes a Qt one; tests may pass their own.
#include <functional>
#include <memory>

namespace brandwick {

// Thread use: Invoke and Post are called on a receive thread, the call runs on the window thread.
class ThreadHandover {
  public:
    virtual ~ThreadHandover() = default;
    // Runs `call` on the window thread and blocks until it has returned; returns false when the
    // call did not run (the hand-over was shut down meanwhile).
    virtual bool Invoke(std::function<void()> call) = 0;

    // True when Post is available. The receive thread then queues each delivery with Post and
    // waits on its own, so that closing the port can cancel that wait (Close may run inside a
    // delivery, or while the window thread is not taking calls). Without Post the thread uses
    // Invoke, and a closed port leaves its thread to end on its own after its last hand-over.
    virtual bool CanPost() const { return false; }
    // Queues `call` to run once on the window thread and returns at once; false when the call
    // cannot be queued (it will not run then).
    virtual bool Post(std::function<void()> call) {
        (void)call;
        return false;
    }
};

}  // namespace brandwick
