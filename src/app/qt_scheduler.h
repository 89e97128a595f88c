#pragma once
// The scheduler on Qt's event loop: every task is a QTimer owned here.
//
// Thread use: the thread that created it (the window thread, or the command line's main thread).
#include <QElapsedTimer>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "exchange/scheduler.h"

class QTimer;

namespace brandwick {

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
    TaskId Start(int ms, bool repeat, Task task);

    QElapsedTimer clock_;
    TaskId nextId_ = 1;
    std::unordered_map<TaskId, std::unique_ptr<QTimer>> timers_;
};

}  // namespace brandwick
