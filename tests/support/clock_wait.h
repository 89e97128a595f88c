#pragma once
// Waits for tests that run the session (with or without its window) on a manual clock against a
// real port: Qt's events are run as they come, which delivers the receive thread's bytes, and
// the clock jumps from task to task whenever no reply is awaited.
//
// Thread use: the thread that runs Qt's event loop and owns the clock.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>

#include "exchange/manual_scheduler.h"
#include "serial/serial_port.h"

namespace brandwick::testing {

// A request is out on the port and its reply or its silence is still to come: the port asks for
// a clear event from the moment a request is written until its reply's frame is decoded or the
// silence is delivered.
inline bool ReplyAwaited(const SerialPort& port) {
    return port.Connected() && port.Receiving() && port.PutClearEvents();
}

// Runs Qt's events and `clock` until `cond` holds. While `replyAwaited` says a reply or a
// silence is to come (the receive thread measures the silence in real time), the clock stands
// still and the wait blocks for events; otherwise the clock jumps to the next task due. Tasks
// due now run even while a reply is awaited: no time passes for them. False when `limit` of
// real time passed first: a hang guard, no measure of speed.
// The same, but the clock only follows real time: the request pause lasts its 30 ms of the
// line's time, as in the program, so a frame the instrument sends during it arrives during it.
inline bool WaitOnClockInRealTime(ManualScheduler& clock, const std::function<bool()>& cond,
                                  std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    QTimer wake;
    auto last = Clock::now();
    // The clock lags real time between its steps; a task scheduled meanwhile still waits its
    // whole delay in real time (a request pause never ends early).
    clock.CountDelaysFrom([&clock, &last] {
        return clock.NowMs() +
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
    });
    struct Forget {
        ManualScheduler& clock;
        ~Forget() { clock.CountDelaysFrom(nullptr); }
    } forget{clock};
    while (!cond()) {
        const auto now = Clock::now();
        if (now > deadline)
            return false;
        const int64_t passed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (passed > 0) {
            last += std::chrono::milliseconds(passed);
            clock.Advance(passed);
        }
        if (events->processEvents(QEventLoop::AllEvents))
            continue;
        wake.start(1);
        events->processEvents(QEventLoop::WaitForMoreEvents);
        wake.stop();
    }
    return true;
}

inline bool WaitOnClock(ManualScheduler& clock, const std::function<bool()>& replyAwaited,
                        const std::function<bool()>& cond,
                        std::chrono::milliseconds limit = std::chrono::seconds(20),
                        bool realTime = false) {
    if (realTime)
        return WaitOnClockInRealTime(clock, cond, limit);
    // Steps of the clock in a row with no event of this thread before the wait lets a
    // millisecond pass: waiting for another process or the file system, the clock would
    // otherwise spin through the session's ticks at full speed.
    constexpr int kStepsBeforeNap = 16;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    // Wakes a blocking wait, for conditions that change without an event of this thread (a
    // process ending, a file growing, a flag of the receive thread).
    QTimer wake;
    int quietSteps = 0;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (events->processEvents(QEventLoop::AllEvents)) {
            quietSteps = 0;
            continue;
        }
        const int64_t due = clock.NextDueInMs();
        const bool awaited = due != 0 && replyAwaited();
        if (awaited || due < 0 || quietSteps >= kStepsBeforeNap) {
            wake.start(awaited || due < 0 ? 20 : 1);
            events->processEvents(QEventLoop::WaitForMoreEvents);
            wake.stop();
            quietSteps = 0;
            continue;
        }
        clock.Advance(due);
        ++quietSteps;
    }
    return true;
}

}  // namespace brandwick::testing
