#pragma once
// Time for the window thread without sleeping: run a task after a delay, or repeatedly.
// The programs implement it on Qt's event loop (a timerfd wake-up); tests on a manual clock they
// advance.
//
// Thread use: the thread that owns the scheduler (the window thread) only.
#include <cstdint>
#include <functional>

namespace brandwick {

class Scheduler {
  public:
    using Task = std::function<void()>;
    using TaskId = uint64_t;  // 0 is never a task

    virtual ~Scheduler() = default;

    // Runs task once, delayMs from now (0: on the next pass of the loop, after what is queued).
    virtual TaskId After(int delayMs, Task task) = 0;
    // Runs task every periodMs from now until cancelled.
    virtual TaskId Every(int periodMs, Task task) = 0;
    // Forgets a task that has not run yet (or a repeating one); unknown ids are ignored.
    virtual void Cancel(TaskId id) = 0;
    // Milliseconds since an arbitrary fixed start; never goes back.
    virtual int64_t NowMs() const = 0;
};

}  // namespace brandwick
