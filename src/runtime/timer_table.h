#pragma once
// The tasks of a scheduler and when each is due, on the steady clock. The Qt scheduler and our
// own event loop keep their tasks here and differ only in how they wait for the next one.
//
// Thread use: the owning scheduler's thread only.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "exchange/scheduler.h"

namespace brandwick {

class TimerTable {
  public:
    using Clock = std::chrono::steady_clock;

    Scheduler::TaskId Add(int ms, bool repeat, Scheduler::Task task);
    // True when a task was forgotten.
    bool Cancel(Scheduler::TaskId id);
    // When the earliest task that may run is due; none when there is none.
    std::optional<Clock::time_point> NextDue() const;
    // Runs the tasks due now, one at a time, earliest first; what is scheduled meanwhile (a
    // repeating task's next run too) waits for the next pass. `rearm` is called whenever the
    // earliest due time may have changed. Returns false when a task ended the owner (`alive`
    // false): nothing of the table is touched then.
    bool RunDue(const std::shared_ptr<bool>& alive, const std::function<void()>& rearm);

  private:
    struct Entry {
        Clock::time_point due;
        uint64_t order;          // ties run in the order they were scheduled
        Clock::duration period;  // zero: runs once
        bool running = false;    // a repeating task does not run again inside itself
        Scheduler::Task task;
    };

    Scheduler::TaskId nextId_ = 1;
    uint64_t nextOrder_ = 0;
    std::map<Scheduler::TaskId, Entry> tasks_;
};

}  // namespace brandwick
