#pragma once
// A scheduler on a clock that only moves when told: tests and fuzz targets advance it and the
// due tasks run at once, in time order, without any real waiting.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "exchange/scheduler.h"

namespace brandwick {

class ManualScheduler : public Scheduler {
  public:
    TaskId After(int delayMs, Task task) override { return Add(delayMs, 0, std::move(task)); }
    TaskId Every(int periodMs, Task task) override {
        return Add(periodMs, periodMs < 1 ? 1 : periodMs, std::move(task));
    }
    void Cancel(TaskId id) override {
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            if (it->second.id == id) {
                tasks_.erase(it);
                return;
            }
        }
    }
    int64_t NowMs() const override { return now_; }

    // Moves the clock ms forward, running every task that falls due on the way, in order of
    // due time (then of scheduling); tasks scheduled meanwhile run too when they fall due.
    void Advance(int64_t ms) {
        const int64_t until = now_ + (ms < 0 ? 0 : ms);
        while (!tasks_.empty() && tasks_.begin()->first.first <= until) {
            auto node = tasks_.extract(tasks_.begin());
            now_ = node.key().first;
            Entry entry = std::move(node.mapped());
            if (entry.period > 0) {
                // Rescheduled before it runs so that it may cancel itself.
                Task copy = entry.task;
                tasks_.emplace(Key{now_ + entry.period, seq_++}, std::move(entry));
                copy();
            } else {
                entry.task();
            }
        }
        now_ = until;
    }
    // Runs what is due now (the tasks scheduled with no delay).
    void RunDue() { Advance(0); }

    size_t PendingCount() const { return tasks_.size(); }

    // While set, a task's delay counts from this time (the real time the clock is made to
    // follow, which it may lag) instead of the clock's own: a task never falls due before its
    // delay has passed in real time.
    void CountDelaysFrom(std::function<int64_t()> nowMs) { delayBase_ = std::move(nowMs); }
    // Milliseconds until the next task falls due; -1 when none is scheduled.
    int64_t NextDueInMs() const { return tasks_.empty() ? -1 : tasks_.begin()->first.first - now_; }

  private:
    using Key = std::pair<int64_t, uint64_t>;  // due time, order of scheduling
    struct Entry {
        TaskId id;
        int64_t period;
        Task task;
    };
    TaskId Add(int delayMs, int64_t period, Task task) {
        const TaskId id = nextId_++;
        const int64_t base = delayBase_ ? std::max(now_, delayBase_()) : now_;
        tasks_.emplace(Key{base + (delayMs < 0 ? 0 : delayMs), seq_++},
                       Entry{id, period, std::move(task)});
        return id;
    }

    std::map<Key, Entry> tasks_;
    int64_t now_ = 0;
    uint64_t seq_ = 0;
    TaskId nextId_ = 1;
    std::function<int64_t()> delayBase_;
};

}  // namespace brandwick
