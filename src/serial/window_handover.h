#pragma once
// The receive thread hands every delivery to the window thread through this interface and waits
// until it has run. The application passes a Qt one; tests may pass their own.
#include <functional>
#include <memory>

namespace brandwick {

// Thread use: Invoke is called on a receive thread, the call runs on the window thread.
class TWindowThreadHandover {
public:
    virtual ~TWindowThreadHandover() = default;
    // Runs `call` on the window thread and blocks until it has returned, or until `Cancel` was
    // called for this hand-over; returns false when the call did not run.
    virtual bool Invoke(std::function<void()> call) = 0;
};

}  // namespace brandwick
