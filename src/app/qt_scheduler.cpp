/*
 * Runs the tasks in timers_ from a single wake-up, which Arm sets for the earliest due time after
 * a task is added or cancelled and, as RunDue's callback, after a wake-up.
 */
#include "app/qt_scheduler.h"

#include <utility>

#include "app/wake_timer.h"

namespace brandwick {

QtScheduler::QtScheduler()
    : wake_(std::make_unique<WakeTimer>([this] {
          // A task may end the scheduler itself (the program closing).
          const std::shared_ptr<bool> alive = alive_;
          timers_.RunDue(alive, [this] { Arm(); });
      })) {
    clock_.start();
}

// The wake-up's lambda holds its own share of the flag, so it can still be read once this object
// is gone.
QtScheduler::~QtScheduler() {
    *alive_ = false;
}

Scheduler::TaskId QtScheduler::After(int delayMs, Task task) {
    const TaskId id = timers_.Add(delayMs, false, std::move(task));
    Arm();
    return id;
}

Scheduler::TaskId QtScheduler::Every(int periodMs, Task task) {
    const TaskId id = timers_.Add(periodMs, true, std::move(task));
    Arm();
    return id;
}

void QtScheduler::Cancel(TaskId id) {
    if (timers_.Cancel(id))
        Arm();
}

int64_t QtScheduler::NowMs() const {
    return clock_.elapsed();
}

void QtScheduler::Arm() {
    if (const auto due = timers_.NextDue())
        wake_->WakeAt(*due);
    else
        wake_->Disarm();
}

}  // namespace brandwick
