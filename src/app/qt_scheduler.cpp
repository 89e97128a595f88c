#include "app/qt_scheduler.h"

#include <QTimer>
#include <algorithm>
#include <utility>

namespace brandwick {

QtScheduler::QtScheduler() {
    clock_.start();
}

QtScheduler::~QtScheduler() = default;

Scheduler::TaskId QtScheduler::After(int delayMs, Task task) {
    return Start(delayMs, false, std::move(task));
}

Scheduler::TaskId QtScheduler::Every(int periodMs, Task task) {
    return Start(periodMs, true, std::move(task));
}

Scheduler::TaskId QtScheduler::Start(int ms, bool repeat, Task task) {
    const TaskId id = nextId_++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::max(ms, 0));
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                     [this, id, repeat, task = std::move(task)] {
                         if (!repeat) {
                             // The task may schedule or cancel others: take the timer out of the
                             // map first, and delete it once control is back in the loop.
                             auto it = timers_.find(id);
                             if (it == timers_.end())
                                 return;
                             it->second.release()->deleteLater();
                             timers_.erase(it);
                             task();
                             return;
                         }
                         const Task copy = task;  // the task may cancel its own timer
                         copy();
                     });
    timer->start();
    timers_.emplace(id, std::move(timer));
    return id;
}

void QtScheduler::Cancel(TaskId id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    it->second->stop();
    // A repeating task may cancel itself from inside its own timeout.
    it->second.release()->deleteLater();
    timers_.erase(it);
}

int64_t QtScheduler::NowMs() const {
    return clock_.elapsed();
}

}  // namespace brandwick
