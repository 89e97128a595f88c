// The scheduler the program runs its pauses and waits on, on a real Qt event loop: a task never
// runs before its delay has passed, due tasks run in time order, cancelled ones never, and a
// task that keeps scheduling itself does not hold up the loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/qt_scheduler.h"
#include "support/event_wait.h"

namespace brandwick {
namespace {

using Clock = std::chrono::steady_clock;
using brandwick::testing::WaitFor;

TEST(QtScheduler, NoTaskRunsBeforeItsDelayHasPassed) {
    QtScheduler scheduler;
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
        ASSERT_TRUE(WaitFor([&] { return waited.size() == 5; }));
        for (const Clock::duration w : waited)
            EXPECT_GE(w, std::chrono::milliseconds(delayMs));
    }
}

TEST(QtScheduler, DueTasksRunInTimeOrderThenInTheOrderScheduled) {
    QtScheduler scheduler;
    std::string ran;
    scheduler.After(30, [&] { ran += 'c'; });
    scheduler.After(10, [&] { ran += 'a'; });
    scheduler.After(10, [&] { ran += 'b'; });
    scheduler.After(0, [&] { ran += '0'; });
    ASSERT_TRUE(WaitFor([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, "0abc");
}

TEST(QtScheduler, CancelledTasksNeverRun) {
    QtScheduler scheduler;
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
    ASSERT_TRUE(WaitFor([&] { return ran.find('b') != std::string::npos; }));
    EXPECT_EQ(ran, "ab");
}

TEST(QtScheduler, ATaskSchedulingItselfAgainLetsTheLoopRun) {
    QtScheduler scheduler;
    bool posted = false;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        if (!posted && runs < 100000)
            scheduler.After(0, again);
    };
    scheduler.After(0, again);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { posted = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return posted; }));
    EXPECT_LT(runs, 100000);
}

TEST(QtScheduler, RepeatingTaskRunsUntilItCancelsItself) {
    QtScheduler scheduler;
    int runs = 0;
    Scheduler::TaskId id = 0;
    id = scheduler.Every(5, [&] {
        if (++runs == 3)
            scheduler.Cancel(id);
    });
    ASSERT_TRUE(WaitFor([&] { return runs == 3; }));
    // Three more periods: it stays cancelled.
    QEventLoop loop;
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(runs, 3);
}

TEST(QtScheduler, ARepeatingTaskIsNotRunAgainInsideItself) {
    QtScheduler scheduler;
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
            QEventLoop loop;
            QTimer::singleShot(40, &loop, &QEventLoop::quit);
            loop.exec();
        } else if (runs == 3) {
            scheduler.Cancel(id);
        }
        --depth;
    });
    ASSERT_TRUE(WaitFor([&] { return runs == 3; }));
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
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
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
    ASSERT_TRUE(WaitFor([&] { return ended; }));
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(other);
}

}  // namespace
}  // namespace brandwick

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
