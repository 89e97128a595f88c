// The receive thread, seen through the port: deliveries, clear events, pausing and stopping.
#include <gtest/gtest.h>

#include <memory>

#include "serial/serial_port.h"
#include "serial_test_support.h"

namespace brandwick {
namespace {

using namespace testing;

enum class Kind { Byte, Silence, LineGone };
struct Delivery {
    Kind kind;
    uint8_t byte;  // Kind::Byte
    uint32_t queuedAtDelivery;
};

class ReadThreadTest : public ::testing::Test {
  protected:
    TempConfigHome home;
    std::shared_ptr<TestWindowThread> window = std::make_shared<TestWindowThread>();
    PtyPeer peer{home, 9};
    std::unique_ptr<SerialPort> port = std::make_unique<SerialPort>(window);
    std::vector<Delivery> deliveries;

    void SetUp() override {
        port->SetDevice(peer.LinkPath());
        port->SetLine(InstrumentLine(BaudRate::Bps115200));
        port->Open();
        ASSERT_TRUE(port->Connected()) << static_cast<int>(port->LastOpenFailure().error);
    }

    void Record() {
        const auto record = [this](Kind kind, uint8_t byte) {
            uint32_t errors = 0, queued = 0;
            port->ReadErrors(errors, queued);
            deliveries.push_back({kind, byte, queued});
        };
        port->SetReceiver({[record](uint8_t byte) { record(Kind::Byte, byte); },
                           [record] { record(Kind::Silence, 0); },
                           [record] { record(Kind::LineGone, 0); },
                           {}});
    }
    bool WaitDeliveries(size_t n) {
        return window->RunUntil([&] { return deliveries.size() >= n; });
    }
    uint32_t Queued() {
        uint32_t errors = 0, queued = 0;
        port->ReadErrors(errors, queued);
        return queued;
    }
};

TEST_F(ReadThreadTest, EachByteIsDeliveredAloneAndInOrderAfterThePreviousReturned) {
    Record();
    const Bytes sent = Hex("00 FF 01 7F 80 FE 10 20 30 40");
    peer.Send(sent);
    // Everything waits in the queue of the paused port, so one pass reads all ten.
    ASSERT_TRUE(window->RunUntil([&] { return Queued() == sent.size(); }));
    port->SetReceiving(true);
    ASSERT_TRUE(WaitDeliveries(sent.size()));
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deliveries[i].kind, Kind::Byte);
        EXPECT_EQ(deliveries[i].byte, sent[i]);
        // The next byte is read only after this delivery returns.
        EXPECT_EQ(deliveries[i].queuedAtDelivery, sent.size() - 1 - i);
    }
}

TEST_F(ReadThreadTest, PausedThreadDeliversNothingUntilResumed) {
    Record();
    EXPECT_FALSE(port->Receiving());
    peer.Send({0x31});
    window->RunFor(150ms);
    EXPECT_TRUE(deliveries.empty());
    port->SetReceiving(true);
    EXPECT_TRUE(port->Receiving());
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(deliveries[0].byte, 0x31);

    port->SetReceiving(false);
    EXPECT_FALSE(port->Receiving());
    peer.Send({0x32});
    window->RunFor(150ms);
    EXPECT_EQ(deliveries.size(), 1u);
    port->SetReceiving(true);
    ASSERT_TRUE(WaitDeliveries(2));
    EXPECT_EQ(deliveries[1].byte, 0x32);
}

TEST_F(ReadThreadTest, SilenceGivesOneClearEventOnlyWhenAskedFor) {
    struct Case {
        bool ask;
        size_t clearEvents;
    };
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.ask);
        deliveries.clear();
        Record();
        port->SetTimeReceiveByte(40);
        port->SetReceiving(true);
        peer.Send({0x5A});
        ASSERT_TRUE(WaitDeliveries(1));
        port->SetPutClearEvents(c.ask);
        if (c.clearEvents > 0) {
            ASSERT_TRUE(WaitDeliveries(2));
        }
        // Many more silent waits pass without another clear event.
        window->RunFor(300ms);
        ASSERT_EQ(deliveries.size(), 1 + c.clearEvents);
        EXPECT_FALSE(port->PutClearEvents());
        if (c.clearEvents == 1) {
            EXPECT_EQ(deliveries[1].kind, Kind::Silence);
        }
        port->SetReceiving(false);
    }
}

TEST_F(ReadThreadTest, SilenceIsCountedFromTheRequestNotFromAWaitBegunBefore) {
    // The thread has waited most of its time-out on an idle line when the request goes out; a
    // reply that comes well within the time-out after the request must not be beaten by a
    // clear event.
    Record();
    port->SetTimeReceiveByte(400);
    port->SetReceiving(true);
    window->RunFor(300ms);
    port->SetPutClearEvents(true);  // as the codec does right after writing a request
    window->RunFor(200ms);
    peer.Send({0x31});
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(deliveries[0].kind, Kind::Byte) << "a clear event came 100 ms after the request";
    EXPECT_EQ(deliveries[0].byte, 0x31);
}

TEST_F(ReadThreadTest, RequestWhilePausedGetsItsClearEventAfterTheResume) {
    Record();
    port->SetTimeReceiveByte(40);
    port->SetPutClearEvents(true);
    window->RunFor(150ms);
    EXPECT_TRUE(deliveries.empty());
    port->SetReceiving(true);
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(deliveries[0].kind, Kind::Silence);
}

TEST_F(ReadThreadTest, BytesWithoutAReceiverAreDroppedAndTheNextComesAlone) {
    Bytes sent(300);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i);
    }
    port->SetReceiving(true);
    peer.Send(sent);
    // Each byte still crosses to the window thread, where nothing takes it.
    ASSERT_TRUE(window->RunUntil([&] { return window->CallsRun() == sent.size(); }));

    Record();
    peer.Send({0xEE, 0xEF});
    ASSERT_TRUE(WaitDeliveries(2));
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].byte, 0xEE);
    EXPECT_EQ(deliveries[1].byte, 0xEF);
}

TEST_F(ReadThreadTest, CloseWhileTheThreadWaitsReturnsAndNothingIsDeliveredAfter) {
    Record();
    port->SetTimeReceiveByte(3'600'000);  // the wait would last an hour
    port->SetPutClearEvents(true);
    port->SetReceiving(true);
    window->RunFor(50ms);
    port->Close();
    EXPECT_FALSE(port->Connected());
    peer.Send({0x01});
    window->RunFor(150ms);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(ReadThreadTest, CloseWhileADeliveryWaitsForTheWindowThread) {
    Record();
    port->SetReceiving(true);
    peer.Send({0x01});
    // The thread has handed the byte over; the window thread has not taken it yet.
    ASSERT_TRUE(window->WaitPending(1));
    port->Close();
    port.reset();  // the component may go right after Close
    window->RunFor(100ms);
    EXPECT_TRUE(deliveries.empty());
}

// Close from inside a delivery, with a hand-over that can post and with one that can only
// block; the handler also destroys the component.
TEST(ReadThreadClose, CloseInsideADeliveryNeverDeadlocks) {
    for (const bool postable : {true, false}) {
        SCOPED_TRACE(postable);
        TempConfigHome home;
        auto window = std::make_shared<TestWindowThread>();
        std::shared_ptr<ThreadHandover> handover = window;
        if (!postable) {
            handover = std::make_shared<InvokeOnlyHandover>(window);
        }
        PtyPeer peer(home, 11);
        auto port = std::make_unique<SerialPort>(handover);
        port->SetDevice(peer.LinkPath());
        port->Open();
        ASSERT_TRUE(port->Connected());
        Bytes seen;
        port->SetReceiver({[&](uint8_t byte) {
                               seen.push_back(byte);
                               port->Close();
                               EXPECT_FALSE(port->Connected());
                               port.reset();
                           },
                           {},
                           {},
                           {}});
        port->SetReceiving(true);
        peer.Send(Hex("01 02 03"));
        ASSERT_TRUE(window->RunUntil([&] { return !seen.empty(); }));
        window->RunFor(100ms);
        EXPECT_EQ(seen, Hex("01"));
        EXPECT_EQ(port, nullptr);
    }
}

TEST_F(ReadThreadTest, VanishedDeviceKeepsTheRhythmOfASilentLine) {
    Record();
    port->SetTimeReceiveByte(30);
    port->SetReceiving(true);
    peer.Send({0x77});
    ASSERT_TRUE(WaitDeliveries(1));
    peer.CloseMaster();
    // The hang-up is told once, at once, without waiting for a request's silence.
    ASSERT_TRUE(WaitDeliveries(2));
    EXPECT_EQ(deliveries.back().kind, Kind::LineGone);
    // Each request left unanswered is still reported, one clear event each.
    for (size_t round = 1; round <= 3; ++round) {
        port->SetPutClearEvents(true);
        ASSERT_TRUE(WaitDeliveries(2 + round)) << round;
        EXPECT_EQ(deliveries.back().kind, Kind::Silence);
        EXPECT_TRUE(port->Connected());
    }
    window->RunFor(150ms);
    EXPECT_EQ(deliveries.size(), 5u);
    const uint8_t byte = 0x01;
    EXPECT_FALSE(port->Write(&byte, 1));
    EXPECT_TRUE(port->Connected());
    port->Close();
    EXPECT_FALSE(port->Connected());
}

}  // namespace
}  // namespace brandwick
