#pragma once
// The scheduler on Qt's event loop. Each task is due at a point of the steady clock (the moment
// it was scheduled plus its delay) and runs from the loop once that point has passed, never
// before: a 30 ms pause lasts 30 ms, not the 30 to 31 ms of a whole-millisecond timer.
//
// Thread use: the thread that created it (the window thread, or the command line's main thread).
#include <QElapsedTimer>
#include <cstdint>
#include <memory>

#include "exchange/scheduler.h"
#include "runtime/timer_table.h"

namespace brandwick {

class WakeTimer;

class QtScheduler final : public Scheduler {
  public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    TaskId After(int delayMs, Task task) override;
    TaskId Every(int periodMs, Task task) override;
    void Cancel(TaskId id) override;
    int64_t NowMs() const override;

  private:
    void Arm();

    QElapsedTimer clock_;
    TimerTable timers_;
    std::unique_ptr<WakeTimer> wake_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brandwick
