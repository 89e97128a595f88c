// The schedulers the programs run their pauses and waits on — the window's on Qt's event loop,
// the command line's own — pass one table: a task never runs before its delay has passed, due
// tasks run in time order, cancelled ones never, a task that keeps scheduling itself does not
// hold up the loop, and calls handed over from another thread run on the loop's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_scheduler.h"
#include "runtime/event_loop.h"
#include "support/event_wait.h"

namespace brandwick {
namespace {

using Clock = std::chrono::steady_clock;

// The window's scheduler, driven by Qt's loop.
struct QtLoop {
    QtScheduler scheduler;
    bool RunUntil(const std::function<bool()>& done) { return testing::WaitFor(done); }
    void RunFor(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Another thread hands a call to the loop's thread.
    void PostFromThread(std::function<void()> call) {
        std::thread([call = std::move(call)] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::QueuedConnection);
        }).join();
    }
};

// The command line's own loop.
struct OwnLoop {
    EventLoop scheduler;
    bool RunUntil(const std::function<bool()>& done) {
        const Scheduler::TaskId check = scheduler.Every(1, [&] {
            if (done())
                scheduler.Quit();
        });
        const Scheduler::TaskId limit = scheduler.After(10000, [&] { scheduler.Quit(); });
        scheduler.Run();
        scheduler.Cancel(check);
        scheduler.Cancel(limit);
        return done();
    }
    void RunFor(int ms) {
        scheduler.After(ms, [this] { scheduler.Quit(); });
        scheduler.Run();
    }
    void PostFromThread(std::function<void()> call) {
        std::shared_ptr<ThreadHandover> handover = scheduler.Handover();
        std::thread([handover, call = std::move(call)] { handover->Post(call); }).join();
    }
};

template <class Loop>
class SchedulerTable : public ::testing::Test {
  protected:
    Loop loop;
    Scheduler& scheduler = loop.scheduler;
};

using Loops = ::testing::Types<QtLoop, OwnLoop>;
TYPED_TEST_SUITE(SchedulerTable, Loops);

TYPED_TEST(SchedulerTable, NoTaskRunsBeforeItsDelayHasPassed) {
    Scheduler& scheduler = this->scheduler;
    for (const int delayMs : {1, 2, 20, 30, 50}) {
        SCOPED_TRACE(delayMs);
        // Several pauses in a row, each scheduled from the one before, as requests follow
        // replies.
        std::vector<Clock::duration> waited;
        Clock::time_point scheduledAt;
        std::function<void()> step = [&] {
            waited.push_back(Clock::now() - scheduledAt);
            if (waited.size() < 5) {
                scheduledAt = Clock::now();
                scheduler.After(delayMs, step);
            }
        };
        scheduledAt = Clock::now();
        scheduler.After(delayMs, step);
        ASSERT_TRUE(this->loop.RunUntil([&] { return waited.size() == 5; }));
        for (const Clock::duration w : waited)
            EXPECT_GE(w, std::chrono::milliseconds(delayMs));
    }
}

TYPED_TEST(SchedulerTable, DueTasksRunInTimeOrderThenInTheOrderScheduled) {
    Scheduler& scheduler = this->scheduler;
    std::string ran;
    scheduler.After(30, [&] { ran += 'c'; });
    scheduler.After(10, [&] { ran += 'a'; });
    scheduler.After(10, [&] { ran += 'b'; });
    scheduler.After(0, [&] { ran += '0'; });
    ASSERT_TRUE(this->loop.RunUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, "0abc");
}

TYPED_TEST(SchedulerTable, CancelledTasksNeverRun) {
    Scheduler& scheduler = this->scheduler;
    std::string ran;
    const auto cancelledEarly = scheduler.After(5, [&] { ran += 'x'; });
    scheduler.Cancel(cancelledEarly);
    // Both fall due together: the first cancels the second before it runs.
    Scheduler::TaskId second = 0;
    scheduler.After(10, [&] {
        ran += 'a';
        scheduler.Cancel(second);
    });
    second = scheduler.After(10, [&] { ran += 'y'; });
    scheduler.After(40, [&] { ran += 'b'; });
    scheduler.Cancel(12345);  // unknown ids are ignored
    ASSERT_TRUE(this->loop.RunUntil([&] { return ran.find('b') != std::string::npos; }));
    EXPECT_EQ(ran, "ab");
}

TYPED_TEST(SchedulerTable, ATaskSchedulingItselfAgainLetsHandedOverCallsRun) {
    Scheduler& scheduler = this->scheduler;
    std::atomic<bool> posted{false};
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        if (!posted && runs < 100000)
            scheduler.After(0, again);
    };
    scheduler.After(0, again);
    this->loop.PostFromThread([&] { posted = true; });
    ASSERT_TRUE(this->loop.RunUntil([&] { return posted.load(); }));
    EXPECT_LT(runs, 100000);
}

TYPED_TEST(SchedulerTable, RepeatingTaskRunsUntilItCancelsItself) {
    Scheduler& scheduler = this->scheduler;
    int runs = 0;
    Scheduler::TaskId id = 0;
    id = scheduler.Every(5, [&] {
        if (++runs == 3)
            scheduler.Cancel(id);
    });
    ASSERT_TRUE(this->loop.RunUntil([&] { return runs == 3; }));
    // Three more periods: it stays cancelled.
    this->loop.RunFor(30);
    EXPECT_EQ(runs, 3);
}

TYPED_TEST(SchedulerTable, ARepeatingTaskIsNotRunAgainInsideItself) {
    Scheduler& scheduler = this->scheduler;
    int depth = 0;
    int deepest = 0;
    int runs = 0;
    std::string other;
    Scheduler::TaskId id = 0;
    id = scheduler.Every(5, [&] {
        ++runs;
        ++depth;
        deepest = std::max(deepest, depth);
        if (runs == 1) {
            // A modal box's loop: other tasks go on, this one waits until it returns.
            scheduler.After(10, [&] { other += 'o'; });
            this->loop.RunFor(40);
        } else if (runs == 3) {
            scheduler.Cancel(id);
        }
        --depth;
    });
    ASSERT_TRUE(this->loop.RunUntil([&] { return runs == 3; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(other, "o");
}

TEST(QtScheduler, PendingTasksGoWithTheScheduler) {
    bool ran = false;
    {
        QtScheduler scheduler;
        scheduler.After(1, [&] { ran = true; });
        scheduler.Every(1, [&] { ran = true; });
    }
    QtLoop().RunFor(20);
    EXPECT_FALSE(ran);
}

TEST(QtScheduler, ATaskMayEndTheSchedulerItself) {
    // The program closing from a scheduled continuation: the other due task goes with it.
    auto scheduler = std::make_unique<QtScheduler>();
    bool ended = false;
    bool other = false;
    scheduler->After(5, [&] {
        scheduler.reset();
        ended = true;
    });
    scheduler->After(5, [&] { other = true; });
    ASSERT_TRUE(testing::WaitFor([&] { return ended; }));
    QtLoop().RunFor(20);
    EXPECT_FALSE(other);
}

TEST(EventLoop, ATaskMayEndTheLoopItself) {
    auto loop = std::make_unique<EventLoop>();
    bool other = false;
    EventLoop* running = loop.get();
    loop->After(5, [&] { loop.reset(); });
    loop->After(5, [&] { other = true; });
    running->Run();  // returns once the loop is gone
    EXPECT_FALSE(loop);
    EXPECT_FALSE(other);
}

TEST(EventLoop, AHandOverOutlivingItsLoopRefusesCalls) {
    std::shared_ptr<ThreadHandover> handover;
    bool ran = false;
    {
        EventLoop loop;
        handover = loop.Handover();
        ASSERT_TRUE(handover->CanPost());
        EXPECT_TRUE(handover->Post([&] { ran = true; }));  // queued, never run: the loop goes
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handover->Post([&] { ran = true; }));
    bool invoked = false;
    EXPECT_FALSE(handover->Invoke([&] { invoked = true; }));
    EXPECT_FALSE(invoked);
}

TEST(EventLoop, InvokeFromAnotherThreadRunsOnTheLoopAndWaitsForIt) {
    EventLoop loop;
    const std::thread::id loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    bool returned = false;
    std::thread other([&] {
        returned = loop.Handover()->Invoke([&] { ranOn = std::this_thread::get_id(); });
        loop.Post([&] { loop.Quit(); });
    });
    loop.Run();
    other.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(ranOn, loopThread);
}

}  // namespace
}  // namespace brandwick
