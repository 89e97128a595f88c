/*
 * Keeps tasks in a map by id and finds the earliest by scanning it. NextDue tells the owner how
 * long it may wait, and RunDue then runs what is due, searching the map afresh after each task
 * because that task may have added or cancelled entries. The order numbers serve both to break
 * ties and to mark where a pass ends.
 */
#include "runtime/timer_table.h"

#include <algorithm>
#include <utility>

namespace brandwick {

Scheduler::TaskId TimerTable::Add(int ms, bool repeat, Scheduler::Task task) {
    const Scheduler::TaskId id = nextId_++;
    // A zero period marks a task that runs once, so a repeating task gets at least 1 ms. A
    // negative delay for a single run becomes 0, due at once.
    const auto delay = std::chrono::milliseconds(std::max(ms, repeat ? 1 : 0));
    tasks_.emplace(id, Entry{Clock::now() + delay, nextOrder_++,
                             repeat ? Clock::duration(delay) : Clock::duration::zero(), false,
                             std::move(task)});
    return id;
}

bool TimerTable::Cancel(Scheduler::TaskId id) {
    return tasks_.erase(id) != 0;
}

std::optional<TimerTable::Clock::time_point> TimerTable::NextDue() const {
    std::optional<Clock::time_point> first;
    for (const auto& [id, entry] : tasks_) {
        // A running task is left out, or a nested loop would wake for a task that it may not
        // start.
        if (!entry.running && (!first || entry.due < *first))
            first = entry.due;
    }
    return first;
}

bool TimerTable::RunDue(const std::shared_ptr<bool>& alive, const std::function<void()>& rearm) {
    // A task may schedule or cancel others, or run a nested loop that comes back here.
    const uint64_t passEnd = nextOrder_;
    for (;;) {
        const Clock::time_point now = Clock::now();
        auto next = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            const Entry& e = it->second;
            // With passEnd at 5, a task added during the pass gets order 5 or more and is skipped
            // even when already due, so tasks that keep scheduling others cannot hold the pass
            // open.
            if (e.running || e.order >= passEnd || e.due > now)
                continue;
            if (next == tasks_.end() || e.due < next->second.due ||
                (e.due == next->second.due && e.order < next->second.order))
                next = it;
        }
        if (next == tasks_.end())
            break;
        const Scheduler::TaskId id = next->first;
        Entry& entry = next->second;
        if (entry.period == Clock::duration::zero()) {
            const Scheduler::Task task = std::move(entry.task);
            // Erased before it runs, so a nested loop cannot run it a second time and cancelling
            // it from inside returns false.
            tasks_.erase(next);
            rearm();
            task();
            if (!*alive)
                return false;
            continue;
        }
        // The next run follows the one due, or the present when the loop was held up longer.
        entry.due += entry.period;
        // With a period of 50 and a run due at 100, a pass at 120 sets the next to 150. A pass at
        // 170 finds 150 already past and sets 220, so missed runs are not made up.
        if (entry.due < now)
            entry.due = now + entry.period;
        entry.order = nextOrder_++;
        entry.running = true;
        const Scheduler::Task task = entry.task;  // the task may cancel itself
        rearm();
        task();
        if (!*alive)
            return false;
        // Looked up again by id, because the task may have cancelled itself and left `entry`
        // dangling.
        if (auto it = tasks_.find(id); it != tasks_.end())
            it->second.running = false;
    }
    rearm();
    return true;
}

}  // namespace brandwick
