#include "serial/qt_handover.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "serial/com_port.h"
#include "serial_test_support.h"

namespace brandwick {
namespace {

using namespace testing;

// Processes the GUI thread's events until `done` or the limit.
bool ProcessUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST(QtHandover, InvokeRunsTheCallOnTheGuiThreadAndWaitsForIt) {
    auto handover = std::make_shared<QtWindowThreadHandover>();
    QThread* gui = QThread::currentThread();
    std::atomic<bool> ranOnGui{false};
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread caller([&] {
        result = handover->Invoke([&] { ranOnGui = QThread::currentThread() == gui; });
        returned = true;
    });
    EXPECT_TRUE(ProcessUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(ranOnGui);

    // On the GUI thread itself the call runs at once.
    bool ran = false;
    EXPECT_TRUE(handover->Invoke([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(QtHandover, CallsLeftQueuedAtDestructionNeverRun) {
    auto handover = std::make_unique<QtWindowThreadHandover>();
    auto token = std::make_shared<int>(0);
    bool ran = false;
    ASSERT_TRUE(handover->Post([token, &ran] { ran = true; }));
    EXPECT_EQ(token.use_count(), 2);
    handover.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);  // the dropped call was released
}

TEST(QtHandover, PortDeliversOnTheGuiThreadAndClosesFromInsideADelivery) {
    TempConfigHome home;
    PtyPeer peer(home, 12);
    auto handover = std::make_shared<QtWindowThreadHandover>();
    auto port = std::make_unique<TComPort>(handover);
    port->SetComNumber(12);
    port->Open();
    ASSERT_TRUE(port->Connected());
    QThread* gui = QThread::currentThread();
    Bytes seen;
    bool allOnGui = true;
    port->OnReadPacket = [&](std::span<const uint8_t> buffer, int32_t size, uint32_t) {
        allOnGui = allOnGui && QThread::currentThread() == gui;
        seen.push_back(size == 1 ? buffer[0] : 0xEE);
        if (seen.size() == 3) {
            port.reset();  // closes from inside the delivery
        }
    };
    port->SetReceiving(true);
    peer.Send(Hex("0A 0B 0C 0D 0E"));
    ASSERT_TRUE(ProcessUntil([&] { return seen.size() >= 3; }));
    ProcessUntil([] { return false; }, 100);
    EXPECT_EQ(seen, Hex("0A 0B 0C"));
    EXPECT_TRUE(allOnGui);
}

}  // namespace
}  // namespace brandwick
