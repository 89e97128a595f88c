#include "app/qt_scheduler.h"

#include <algorithm>
#include <utility>

#include "app/wake_timer.h"

namespace brandwick {

QtScheduler::QtScheduler() : wake_(std::make_unique<WakeTimer>([this] { RunDue(); })) {
    clock_.start();
}

QtScheduler::~QtScheduler() {
    *alive_ = false;
}

Scheduler::TaskId QtScheduler::After(int delayMs, Task task) {
    return Add(delayMs, false, std::move(task));
}

Scheduler::TaskId QtScheduler::Every(int periodMs, Task task) {
    return Add(periodMs, true, std::move(task));
}

Scheduler::TaskId QtScheduler::Add(int ms, bool repeat, Task task) {
    const TaskId id = nextId_++;
    const auto delay = std::chrono::milliseconds(std::max(ms, repeat ? 1 : 0));
    tasks_.emplace(id, Entry{Clock::now() + delay, nextOrder_++,
                             repeat ? Clock::duration(delay) : Clock::duration::zero(), false,
                             std::move(task)});
    Arm();
    return id;
}

void QtScheduler::Cancel(TaskId id) {
    if (tasks_.erase(id) != 0)
        Arm();
}

int64_t QtScheduler::NowMs() const {
    return clock_.elapsed();
}

void QtScheduler::Arm() {
    const Entry* first = nullptr;
    for (const auto& [id, entry] : tasks_) {
        if (!entry.running && (!first || entry.due < first->due))
            first = &entry;
    }
    if (first)
        wake_->WakeAt(first->due);
    else
        wake_->Disarm();
}

void QtScheduler::RunDue() {
    // One task at a time, earliest first: a task may schedule or cancel others, or run a nested
    // event loop that comes back here. What is scheduled meanwhile (a repeating task's next run
    // too) waits for the next pass of the loop.
    const uint64_t passEnd = nextOrder_;
    // A task may end the scheduler itself (the program closing): nothing of it is touched then.
    const std::shared_ptr<bool> alive = alive_;
    for (;;) {
        const Clock::time_point now = Clock::now();
        auto next = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            const Entry& e = it->second;
            if (e.running || e.order >= passEnd || e.due > now)
                continue;
            if (next == tasks_.end() || e.due < next->second.due ||
                (e.due == next->second.due && e.order < next->second.order))
                next = it;
        }
        if (next == tasks_.end())
            break;
        const TaskId id = next->first;
        Entry& entry = next->second;
        if (entry.period == Clock::duration::zero()) {
            const Task task = std::move(entry.task);
            tasks_.erase(next);
            Arm();
            task();
            if (!*alive)
                return;
            continue;
        }
        // The next run follows the one due, or the present when the loop was held up longer.
        entry.due += entry.period;
        if (entry.due < now)
            entry.due = now + entry.period;
        entry.order = nextOrder_++;
        entry.running = true;
        const Task task = entry.task;  // the task may cancel itself
        Arm();
        task();
        if (!*alive)
            return;
        if (auto it = tasks_.find(id); it != tasks_.end())
            it->second.running = false;
    }
    Arm();
}

}  // namespace brandwick
