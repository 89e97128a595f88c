#include "link/frame_link.h"

#include <gtest/gtest.h>

#include "serial_test_support.h"

namespace brandwick {
namespace {

using namespace testing;

struct Event {
    Bytes value;
    int colByte;
    bool findMail;
};

class ComVeltrixTest : public ::testing::Test {
  protected:
    TempConfigHome home;
    std::shared_ptr<TestWindowThread> window = std::make_shared<TestWindowThread>();
    PtyPeer peer{home, 20};
    SerialPort port{window};
    FrameLink codec;
    std::vector<Event> events;
    std::function<void()> onEvent;

    void SetUp() override {
        port.SetComNumber(20);
        port.SetTimeReceiveByte(3'600'000);  // no clear event unless a test shortens it
        codec.SetComPort(&port);
        codec.OnPacket = [this](const Packet& value, uint8_t colByte, bool findMail) {
            events.push_back({Bytes(value.begin(), value.end()), colByte, findMail});
            if (onEvent) {
                onEvent();
            }
        };
    }
    void OpenReceiving() {
        port.Open();
        ASSERT_TRUE(port.Connected());
        port.SetReceiving(true);
    }
    // As the receive thread's deliveries do: one call per byte.
    void Deliver(const Bytes& bytes) {
        Bytes buffer(255, 0);
        for (uint8_t b : bytes) {
            buffer[0] = b;
            codec.OnPortBytes(buffer, 1, 0);
        }
    }
    void DeliverClearEvent() {
        Bytes buffer(255, 0);
        codec.OnPortBytes(buffer, 0, 0);
    }
    void Send(const Bytes& message) {
        codec.SendPacket(message.data(), static_cast<uint8_t>(message.size()));
    }
};

Bytes Padded(const std::string& hex) {
    Bytes b = Hex(hex);
    b.resize(kPacketBytes, 0);
    return b;
}

TEST_F(ComVeltrixTest, SetComPortHooksThePort) {
    EXPECT_EQ(codec.ComPort(), &port);
    EXPECT_TRUE(static_cast<bool>(port.OnReceive));
    codec.SetComPort(nullptr);
    EXPECT_EQ(codec.ComPort(), nullptr);
    EXPECT_TRUE(static_cast<bool>(port.OnReceive));  // a port set before keeps its hook
}

TEST_F(ComVeltrixTest, SendPacketWritesOneFrameAndArmsTheClearEvent) {
    OpenReceiving();
    Deliver(Hex("FF 01"));  // a reply begun
    EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::Collect);
    Send(Hex("01 FD"));
    EXPECT_EQ(peer.Receive(6), Hex("FF 01 FD F7 FF FF"));
    EXPECT_TRUE(port.PutClearEvents());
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
    const Case cases[] = {
        {"port closed", false, false, Hex("01 FD")},
        {"port removed", true, true, Hex("01 FD")},
        {"frame over 255 bytes", true, false, Bytes(200, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec.SetComPort(&port);
        port.SetPutClearEvents(false);
        if (c.open) {
            OpenReceiving();
        }
        if (c.removePort) {
            codec.NotifyPortRemoved(&port);
        }
        Deliver(Hex("FF 01"));  // only reaches the decoder while a port is set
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
        port.SetPutClearEvents(true);
        Deliver(Hex("FF 01 FD F7 FF FF"));
        EXPECT_FALSE(port.PutClearEvents());  // a good frame clears it either way
        DeliverClearEvent();
        if (receiving) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].value, Padded("01 FD F7"));
            EXPECT_EQ(events[0].colByte, 3);
            EXPECT_TRUE(events[0].findMail);
            // The time-out event carries the packet area as it stands.
            EXPECT_EQ(events[1].value, Padded("01 FD F7"));
            EXPECT_EQ(events[1].colByte, 0);
            EXPECT_FALSE(events[1].findMail);
            EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::WaitStart);
        } else {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::Collect);
        }
        port.Close();
    }
}

TEST_F(ComVeltrixTest, HandlerSendingFromInsideTheEventRestartsTheDecoder) {
    OpenReceiving();
    onEvent = [this] {
        if (events.size() == 1) {
            Send(Hex("01 85 35"));
        }
    };
    Deliver(Hex("FF 01 FD F7 FF FF"));
    EXPECT_EQ(codec.RxState(), FrameDecoder::RxState::WaitStart);
    std::array<uint8_t, 256> expected{};
    const Bytes request = Hex("01 85 35");
    const size_t n = EncodeFrame(request.data(), request.size(), expected);
    EXPECT_EQ(peer.Receive(n), Bytes(expected.begin(), expected.begin() + static_cast<long>(n)));
    // A stray byte before the next reply is skipped in WaitStart.
    Deliver(Hex("33 FF 01 FD F7 FF FF"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].colByte, 3);
}

TEST_F(ComVeltrixTest, RepliesAndSilenceArriveThroughTheReceiveThread) {
    OpenReceiving();
    port.SetTimeReceiveByte(40);
    Send(Hex("01 FD"));
    ASSERT_EQ(peer.Receive(6).size(), 6u);
    peer.Send(Hex("FF 01 FD 31 2E 30 46 FF FF"));
    ASSERT_TRUE(window->RunUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0].value, Padded("01 FD 31 2E 30 46"));
    EXPECT_EQ(events[0].colByte, 6);
    EXPECT_TRUE(events[0].findMail);

    Send(Hex("01 FD"));  // left unanswered
    ASSERT_TRUE(window->RunUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1].colByte, 0);
    EXPECT_FALSE(events[1].findMail);
    window->RunFor(200ms);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ComVeltrixTest, DestroyedCodecIsUnhookedFromThePort) {
    OpenReceiving();
    auto second = std::make_unique<FrameLink>();
    second->SetComPort(&port);
    second.reset();
    EXPECT_FALSE(static_cast<bool>(port.OnReceive));
    peer.Send(Hex("FF 01 FD F7 FF FF"));
    window->RunFor(100ms);
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace brandwick
