// Cost of one byte's hand-over from a receive thread to the Qt GUI thread (queue the delivery,
// wait until it has run), against a bare condition-variable round trip between two threads.
// Prints both, per round trip, and their ratio.
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/qt_handover.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoundTrips = 20000;
constexpr int kRuns = 7;

double NsPer(Clock::duration d, int n) {
    return std::chrono::duration<double, std::nano>(d).count() / n;
}

// Two threads hand a token back and forth through one mutex and two condition variables.
double CondvarRoundTrip() {
    std::mutex m;
    std::condition_variable toPeer, toCaller;
    bool request = false, reply = false, stop = false;
    std::thread peer([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            toPeer.wait(lock, [&] { return request || stop; });
            if (stop) {
                return;
            }
            request = false;
            reply = true;
            toCaller.notify_one();
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        std::unique_lock<std::mutex> lock(m);
        request = true;
        toPeer.notify_one();
        toCaller.wait(lock, [&] { return reply; });
        reply = false;
    }
    const auto elapsed = Clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    toPeer.notify_one();
    peer.join();
    return NsPer(elapsed, kRoundTrips);
}

// The receive thread's way: post the delivery, wait on a condition variable until it has run.
double QtHandover(brandwick::QtThreadHandover& handover, bool useInvoke) {
    double result = 0;
    std::thread receiver([&] {
        std::mutex m;
        std::condition_variable cv;
        bool delivered = false;
        int bytesSeen = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            if (useInvoke) {
                handover.Invoke([&] { ++bytesSeen; });
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m);
                delivered = false;
            }
            handover.Post([&] {
                ++bytesSeen;
                {
                    std::lock_guard<std::mutex> lock(m);
                    delivered = true;
                }
                cv.notify_all();
            });
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return delivered; });
        }
        result = NsPer(Clock::now() - start, kRoundTrips);
        handover.Post([] { QCoreApplication::quit(); });
    });
    QCoreApplication::exec();
    receiver.join();
    return result;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    brandwick::QtThreadHandover handover;
    std::vector<double> bare, posted, invoked;
    // Interleaved runs, so that load from elsewhere on the machine touches all three alike.
    for (int run = 0; run < kRuns; ++run) {
        bare.push_back(CondvarRoundTrip());
        posted.push_back(QtHandover(handover, false));
        invoked.push_back(QtHandover(handover, true));
    }
    const double b = Median(bare), p = Median(posted), i = Median(invoked);
    std::printf("round trips per run: %d, runs: %d (medians)\n", kRoundTrips, kRuns);
    std::printf("bare condition-variable round trip:      %8.0f ns\n", b);
    std::printf("hand-over to the Qt GUI thread (byte):   %8.0f ns   ratio %.2f (goal <= 1.5)\n", p,
                p / b);
    std::printf("hand-over through blocking Invoke:       %8.0f ns   ratio %.2f\n", i, i / b);
    return 0;
}
