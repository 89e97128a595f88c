#include "runtime/stop_signal.h"

#include <atomic>

namespace brandwick {

namespace {

std::atomic<bool> gStopSignalled{false};
// A handler may touch only a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void NoteStopSignal() noexcept {
    gStopSignalled.store(true, std::memory_order_relaxed);
}

bool StopSignalled() noexcept {
    return gStopSignalled.load(std::memory_order_relaxed);
}

}  // namespace brandwick
