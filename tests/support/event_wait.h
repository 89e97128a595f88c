#pragma once
// Runs the calling thread's Qt events until a condition holds, for tests and benchmarks.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace brandwick::testing {

// False when `limit` passed first: a hang guard, no measure of speed. Blocks for events instead
// of spinning; the timer makes it look at the condition at least every 20 ms, for conditions
// that change without an event of this thread (another process, a file).
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer wake;
    wake.start(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace brandwick::testing
