#pragma once
// A small event loop of our own for programs without a window: timers on the steady clock and
// calls handed over from other threads (the port's receive thread, a signal watcher), waited
// for on a condition variable. Portable C++ only.
//
// Thread use: everything on the thread that runs the loop, except Post, Quit and the
// hand-over, which any thread may call.
#include <memory>

#include "exchange/scheduler.h"
#include "runtime/timer_table.h"
#include "serial/thread_handover.h"

namespace brandwick {

class EventLoop final : public Scheduler {
  public:
    EventLoop();
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    TaskId After(int delayMs, Task task) override;
    TaskId Every(int periodMs, Task task) override;
    void Cancel(TaskId id) override;
    int64_t NowMs() const override;

    // Runs tasks and handed-over calls until Quit; a Quit before Run ends the next Run at once.
    void Run();
    void Quit();
    // Queues `call` to run on the loop's thread; false once the loop is gone.
    bool Post(std::function<void()> call);
    // The port's hand-over onto this loop. It may outlive the loop: then it refuses calls.
    std::shared_ptr<ThreadHandover> Handover() const;

    struct Queue;

  private:
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<ThreadHandover> handover_;
    TimerTable timers_;
    TimerTable::Clock::time_point start_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brandwick
