#pragma once
// A wake-up of the Qt event loop at a point of the steady clock, to the microsecond. Qt's own
// timers wait whole milliseconds rounded up, so a 30 ms pause took 30 to 31 ms; this one ends
// when it is due.
//
// Thread use: the thread that created it; the callback runs there, from the event loop.
#include <chrono>
#include <functional>
#include <memory>

namespace brandwick {

class WakeTimer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit WakeTimer(std::function<void()> onWake);
    ~WakeTimer();
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;

    // The callback runs once at or after `at` (at once, from the loop, for a time gone by);
    // a later call replaces the earlier one.
    void WakeAt(Clock::time_point at);
    void Disarm();

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace brandwick
