/*
 * Drives a frame codec over a serial port opened on a pseudo-terminal peer, in both directions.
 * Outgoing messages go through the codec to the port, and the peer reads the raw frame. Incoming
 * bytes reach the codec in two ways: Deliver calls the port's receiver hooks directly, while bytes
 * sent by the peer come through the port's receive thread and the window's loop. The recorder
 * stores messages and silences in one ordered list and counts lost lines apart. A port has to be
 * open and receiving before the list can fill.
 */
#include "link/frame_link.h"

#include <gtest/gtest.h>

#include "serial_test_support.h"

namespace brandwick {
namespace {

using namespace testing;

struct Event {
    Bytes message;  // a good frame's message; empty for a silence
    bool good;      // a frame (true) or a silence (false)
};

class ComVeltrixTest : public ::testing::Test {
  protected:
    TempConfigHome home;
    std::shared_ptr<TestWindowThread> window = std::make_shared<TestWindowThread>();
    PtyPeer peer{home, 20};
    SerialPort port{window};
    // Declared after the port, so it is destroyed first and can still reach the port to unhook
    // itself.
    FrameLink codec;
    std::vector<Event> events;
    // Runs after the event is stored, so a handler can tell from the list's size which event it is
    // reacting to.
    std::function<void()> onEvent;
    int linesLost = 0;

    struct Recorder final : LinkListener {
        ComVeltrixTest& t;
        explicit Recorder(ComVeltrixTest& test) : t(test) {}
        void OnMessage(std::span<const uint8_t> m) override {
            t.Record({Bytes(m.begin(), m.end()), true});
        }
        void OnSilence() override { t.Record({{}, false}); }
        void OnLineLost() override { ++t.linesLost; }
    } recorder{*this};

    void Record(Event e) {
        events.push_back(std::move(e));
        if (onEvent) {
            onEvent();
        }
    }

    void SetUp() override {
        port.SetDevice(peer.LinkPath());
        port.SetTimeReceiveByte(3'600'000);  // no clear event unless a test shortens it
        codec.SetComPort(&port);
        codec.SetListener(&recorder);
    }
    void OpenReceiving() {
        // A failed ASSERT here leaves this helper but not the calling test, which then goes on
        // without receiving.
        port.Open();
        ASSERT_TRUE(port.Connected());
        port.SetReceiving(true);
    }
    // As the receive thread's deliveries do: one call of the port's receiver per byte.
    void Deliver(const Bytes& bytes) {
        for (uint8_t b : bytes) {
            port.Receiver().byte(b);
        }
    }
    // Plays the silence by hand, so the tests that use it need not wait for the receive time to
    // run out.
    void DeliverClearEvent() { port.Receiver().silence(); }
    void Send(const Bytes& message) { codec.SendMessage(message); }
};

TEST_F(ComVeltrixTest, SetComPortHooksThePort) {
    EXPECT_EQ(codec.ComPort(), &port);
    EXPECT_TRUE(static_cast<bool>(port.Receiver().byte));
    EXPECT_TRUE(static_cast<bool>(port.Receiver().silence));
    EXPECT_TRUE(static_cast<bool>(port.Receiver().lineGone));
    codec.SetComPort(nullptr);
    EXPECT_EQ(codec.ComPort(), nullptr);
    EXPECT_TRUE(static_cast<bool>(port.Receiver().byte));  // a port set before keeps its hook
}

TEST_F(ComVeltrixTest, SendPacketWritesOneFrameAndArmsTheClearEvent) {
    OpenReceiving();
    Deliver(Hex("FF 01"));  // a reply begun
    EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::Collect);
    Send(Hex("01 FD"));
    // Six bytes: the start FF, the two message bytes, the check byte F7 and the closing FF FF.
    EXPECT_EQ(peer.Receive(6), Hex("FF 01 FD F7 FF FF"));
    EXPECT_TRUE(port.PutClearEvents());
    // Sending dropped the half-received reply, so its bytes cannot run into the answer to this
    // request.
    EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::WaitStart);
    EXPECT_EQ(codec.FrameLength(), 0);
}

TEST_F(ComVeltrixTest, NothingIsSentWithoutAConnectedPortOrForAnOverlongFrame) {
    struct Case {
        const char* name;
        bool open;
        bool removePort;
        Bytes message;
    };
    // The last case relies on FF bytes taking extra room in a frame: 200 plain bytes with four
    // framing bytes would come to just 204.
    const Case cases[] = {
        {"port closed", false, false, Hex("01 FD")},
        {"port removed", true, true, Hex("01 FD")},
        {"frame over 255 bytes", true, false, Bytes(200, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in each round, because the case with the removed port detaches it from the
        // codec.
        codec.SetComPort(&port);
        port.SetPutClearEvents(false);
        if (c.open) {
            OpenReceiving();
        }
        if (c.removePort) {
            codec.NotifyPortRemoved(&port);
        }
        Deliver(Hex("FF 01"));  // only reaches the decoder while a port is set
        // Taken after the partial frame, since a refused send has to leave the decoder as it
        // stood.
        const auto state = codec.RxState();
        Send(c.message);
        EXPECT_FALSE(port.PutClearEvents());
        EXPECT_EQ(codec.RxState(), state);
        EXPECT_TRUE(peer.Receive(1, 100ms).empty());
        port.Close();
    }
    window->RunFor(50ms);
    EXPECT_TRUE(events.empty());
}

TEST_F(ComVeltrixTest, EventsReachTheHandlerOnlyWhileThePortReceives) {
    for (const bool receiving : {true, false}) {
        SCOPED_TRACE(receiving);
        events.clear();
        port.Open();
        port.SetReceiving(receiving);
        // Nothing has been sent here, so the flag is set by hand to show that the good frame takes
        // it back.
        port.SetPutClearEvents(true);
        Deliver(Hex("FF 01 FD F7 FF FF"));
        EXPECT_FALSE(port.PutClearEvents());  // a good frame clears it either way
        DeliverClearEvent();
        if (receiving) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].message, Hex("01 FD"));  // without its check sum
            EXPECT_TRUE(events[0].good);
            EXPECT_FALSE(events[1].good);
            EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::WaitStart);
        } else {
            EXPECT_TRUE(events.empty());
            // The silence was not passed on, so it did not restart the decoder either.
            EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::Collect);
        }
        port.Close();
    }
}

TEST_F(ComVeltrixTest, HandlerSendingFromInsideTheEventRestartsTheDecoder) {
    OpenReceiving();
    onEvent = [this] {
        // Answers the first reply alone; the second one, delivered below, must not send again.
        if (events.size() == 1) {
            Send(Hex("01 85 35"));
        }
    };
    Deliver(Hex("FF 01 FD F7 FF FF"));
    // The send inside the handler restarted the decoder, and the return from the handler must not
    // undo that.
    EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::WaitStart);
    std::array<uint8_t, 256> expected{};
    const Bytes request = Hex("01 85 35");
    const size_t n = EncodeFrame(request, expected);
    EXPECT_EQ(peer.Receive(n), Bytes(expected.begin(), expected.begin() + static_cast<long>(n)));
    // A stray byte before the next reply is skipped in WaitStart.
    Deliver(Hex("33 FF 01 FD F7 FF FF"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].message, Hex("01 FD"));
}

TEST_F(ComVeltrixTest, RepliesAndSilenceArriveThroughTheReceiveThread) {
    OpenReceiving();
    port.SetTimeReceiveByte(40);
    Send(Hex("01 FD"));
    // Waits until the whole request is out, so the reply cannot arrive before the send has
    // restarted the decoder.
    ASSERT_EQ(peer.Receive(6).size(), 6u);
    peer.Send(Hex("FF 01 FD 31 2E 30 46 FF FF"));
    ASSERT_TRUE(window->RunUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0].message, Hex("01 FD 31 2E 30"));
    EXPECT_TRUE(events[0].good);

    Send(Hex("01 FD"));  // left unanswered
    ASSERT_TRUE(window->RunUntil([&] { return events.size() == 2; }));
    EXPECT_FALSE(events[1].good);
    // Five times the 40 ms receive time: one unanswered request gives one silence, not a series.
    window->RunFor(200ms);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ComVeltrixTest, DestroyedCodecIsUnhookedFromThePort) {
    OpenReceiving();
    auto second = std::make_unique<FrameLink>();
    // The second codec takes over the hooks of the fixture's codec, and its end clears them
    // without giving them back, so the peer's frame below reaches nobody.
    second->SetComPort(&port);
    second.reset();
    EXPECT_FALSE(static_cast<bool>(port.Receiver().byte));
    peer.Send(Hex("FF 01 FD F7 FF FF"));
    window->RunFor(100ms);
    EXPECT_TRUE(events.empty());
}

TEST_F(ComVeltrixTest, AHungUpDeviceIsToldOnceAndTheLinkHearsNothingAfter) {
    OpenReceiving();
    peer.CloseMaster();
    ASSERT_TRUE(window->RunUntil([&] { return linesLost == 1; }));
    window->RunFor(100ms);
    EXPECT_EQ(linesLost, 1);
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace brandwick
