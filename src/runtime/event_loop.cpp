/*
 * Runs timed tasks and queued calls one after another on the thread that is in Run. Each round
 * first runs the timers that are due, then waits for a call, a quit request or the next due time,
 * and takes at most one call. The queue is shared with the handover, so another thread can still
 * reach it after the loop is destroyed; it then refuses new calls.
 */
#include "runtime/event_loop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace brandwick {

namespace {

// A timed wait on Windows ends up to 2 ms late (it is rounded up to whole milliseconds, then to
// the scheduler's tick), which would stretch every 30 ms pause before a request. There the wait
// ends this much early and the rest is yielded away.
#ifdef _WIN32
constexpr std::chrono::milliseconds kTimedWaitSlack{2};
#else
constexpr std::chrono::milliseconds kTimedWaitSlack{0};
#endif

}  // namespace

struct EventLoop::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;
    bool quit = false;
    bool closed = false;  // the loop is gone

    bool Push(std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A call taken after the close would never run, and a thread in Invoke would wait for
            // it without end.
            if (closed)
                return false;
            calls.push_back(std::move(call));
        }
        wake.notify_one();
        return true;
    }
};

namespace {

class LoopHandover final : public ThreadHandover {
  public:
    explicit LoopHandover(std::shared_ptr<EventLoop::Queue> queue) : queue_(std::move(queue)) {}

    // Blocks until the loop has run the call or dropped it. Not for use on the loop's own thread,
    // which would wait for a call that only it can run.
    bool Invoke(std::function<void()> call) override {
        auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto ran = std::make_shared<int>(0);  // 0 waiting, 1 ran, 2 dropped
        struct Signal {
            Signal(std::shared_ptr<std::pair<std::mutex, std::condition_variable>> d,
                   std::shared_ptr<int> r)
                : done(std::move(d)), ran(std::move(r)) {}
            Signal(const Signal&) = delete;
            Signal& operator=(const Signal&) = delete;
            std::shared_ptr<std::pair<std::mutex, std::condition_variable>> done;
            std::shared_ptr<int> ran;
            // Runs when the last copy of the queued call is destroyed, whether it ran or not. The
            // waiting thread is notified only here.
            ~Signal() {
                // Dropped unrun (the loop went away) counts as done too.
                std::lock_guard<std::mutex> lock(done->first);
                if (*ran == 0)
                    *ran = 2;
                done->second.notify_all();
            }
        };
        auto signal = std::make_shared<Signal>(done, ran);
        const bool queued = queue_->Push([call = std::move(call), signal] {
            call();
            std::lock_guard<std::mutex> lock(signal->done->first);
            *signal->ran = 1;
        });
        // Gives up this thread's share: otherwise Signal would live on through the wait below and
        // its destructor could not end it.
        signal.reset();
        if (!queued)
            return false;
        std::unique_lock<std::mutex> lock(done->first);
        done->second.wait(lock, [&] { return *ran != 0; });
        return *ran == 1;
    }

    bool CanPost() const override { return true; }
    bool Post(std::function<void()> call) override { return queue_->Push(std::move(call)); }

  private:
    std::shared_ptr<EventLoop::Queue> queue_;
};

}  // namespace

EventLoop::EventLoop()
    : queue_(std::make_shared<Queue>()),
      handover_(std::make_shared<LoopHandover>(queue_)),
      start_(TimerTable::Clock::now()) {}

EventLoop::~EventLoop() {
    *alive_ = false;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->closed = true;
        dropped.swap(queue_->calls);
    }
    // Destroyed outside the lock: a dropped call may release what a waiting thread waits on.
    dropped.clear();
}

Scheduler::TaskId EventLoop::After(int delayMs, Task task) {
    return timers_.Add(delayMs, false, std::move(task));
}

Scheduler::TaskId EventLoop::Every(int periodMs, Task task) {
    return timers_.Add(periodMs, true, std::move(task));
}

void EventLoop::Cancel(TaskId id) {
    timers_.Cancel(id);
}

int64_t EventLoop::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TimerTable::Clock::now() - start_)
        .count();
}

bool EventLoop::Post(std::function<void()> call) {
    return queue_->Push(std::move(call));
}

std::shared_ptr<ThreadHandover> EventLoop::Handover() const {
    return handover_;
}

void EventLoop::Quit() {
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->quit = true;
    }
    queue_->wake.notify_one();
}

void EventLoop::Run() {
    const std::shared_ptr<bool> alive = alive_;
    const std::function<void()> rearm = [] {};
    for (;;) {
        if (!timers_.RunDue(alive, rearm))
            return;
        // Local to the round, so that it is destroyed before the next wait: that destruction is
        // what wakes a thread in Invoke.
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(queue_->mutex);
            if (queue_->calls.empty() && !queue_->quit) {
                const auto due = timers_.NextDue();
                const auto ready = [&] { return !queue_->calls.empty() || queue_->quit; };
                if (due && std::chrono::steady_clock::now() < *due - kTimedWaitSlack) {
                    queue_->wake.wait_until(lock, *due - kTimedWaitSlack, ready);
                } else if (due) {
                    // No more than the slack remains: other threads may queue calls while this one
                    // yields, and the next round looks at the timers again.
                    lock.unlock();
                    std::this_thread::yield();
                    lock.lock();
                } else {
                    queue_->wake.wait(lock, ready);
                }
            }
            if (queue_->quit) {
                // Cleared so that Run can be called again; calls still queued stay for that run.
                queue_->quit = false;
                return;
            }
            if (!queue_->calls.empty()) {
                call = std::move(queue_->calls.front());
                queue_->calls.pop_front();
            }
        }
        if (call) {
            // Run without the lock, since the call may itself post or quit, which locks the same
            // mutex.
            call();
            // The call may have destroyed the loop: only the local alive may be read then, no
            // member.
            if (!*alive)
                return;
        }
    }
}

}  // namespace brandwick
