#include "serial/qt_handover.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_port.h"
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
    auto handover = std::make_shared<QtThreadHandover>();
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

// A call queued while a pass runs (from the receive thread, or from a call of the pass) waits for
// the next pass of the event loop; what was posted to the event loop in between runs first.
TEST(QtHandover, CallsQueuedDuringAPassWaitForTheNextPass) {
    auto handover = std::make_shared<QtThreadHandover>();
    QObject context;
    std::vector<std::string> order;
    ASSERT_TRUE(handover->Post([&] {
        order.push_back("first");
        QMetaObject::invokeMethod(
            &context, [&] { order.push_back("event"); }, Qt::QueuedConnection);
        std::thread receiver([&] { handover->Post([&] { order.push_back("from thread"); }); });
        receiver.join();
        handover->Post([&] { order.push_back("from pass"); });
    }));
    ASSERT_TRUE(handover->Post([&] { order.push_back("second"); }));
    ASSERT_TRUE(ProcessUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order,
              (std::vector<std::string>{"first", "second", "event", "from thread", "from pass"}));
}

// A call that processes events takes the calls queued meanwhile in that nested pass; the order
// stays the order queued.
TEST(QtHandover, NestedPassKeepsTheQueuedOrder) {
    auto handover = std::make_shared<QtThreadHandover>();
    std::vector<int> order;
    ASSERT_TRUE(handover->Post([&] {
        order.push_back(1);
        std::thread receiver([&] { handover->Post([&] { order.push_back(3); }); });
        receiver.join();
        ProcessUntil([&] { return order.size() == 3; }, 2000);
        handover->Post([&] { order.push_back(4); });
    }));
    ASSERT_TRUE(handover->Post([&] { order.push_back(2); }));
    ASSERT_TRUE(ProcessUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QtHandover, CallsLeftQueuedAtDestructionNeverRun) {
    auto handover = std::make_unique<QtThreadHandover>();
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
    auto handover = std::make_shared<QtThreadHandover>();
    auto port = std::make_unique<SerialPort>(handover);
    port->SetDevice(peer.LinkPath());
    port->Open();
    ASSERT_TRUE(port->Connected());
    QThread* gui = QThread::currentThread();
    Bytes seen;
    bool allOnGui = true;
    port->SetReceiver({[&](uint8_t byte) {
                           allOnGui = allOnGui && QThread::currentThread() == gui;
                           seen.push_back(byte);
                           if (seen.size() == 3) {
                               port.reset();  // closes from inside the delivery
                           }
                       },
                       {},
                       {},
                       {}});
    port->SetReceiving(true);
    peer.Send(Hex("0A 0B 0C 0D 0E"));
    ASSERT_TRUE(ProcessUntil([&] { return seen.size() >= 3; }));
    ProcessUntil([] { return false; }, 100);
    EXPECT_EQ(seen, Hex("0A 0B 0C"));
    EXPECT_TRUE(allOnGui);
}

}  // namespace
}  // namespace brandwick
