/*
 * Exercises SerialPort against a pseudo-terminal: opening and refusing devices, laying line
 * settings, writing, and moving from one device to another. The far end is played by PtyPeer,
 * whose slave is reached through a COM link in a temporary port folder. The test's own thread
 * stands in for the window thread, so received bytes reach a handler only while the test is inside
 * RunUntil or RunFor. A port opens paused, which lets tests leave bytes queued in the terminal and
 * look at them before SetReceiving(true) starts deliveries. Two tests need no device and check the
 * rate table and the termios flags directly.
 */
#include "serial/serial_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <fstream>
#include <iterator>

#include "serial/posix_tty.h"
#include "serial/unique_fd.h"
#include "serial/uucp_lock.h"
#include "serial_test_support.h"
#include "tty_speed_reader.h"

namespace brandwick {
namespace {

using namespace testing;

// Member order matters. The peer makes its link inside the folder that home creates, and the port
// takes the window. Destruction runs backwards, so the port goes first, while its terminal, the
// window thread and the folder still exist.
class ComPortTest : public ::testing::Test {
  protected:
    TempConfigHome home;
    std::shared_ptr<TestWindowThread> window = std::make_shared<TestWindowThread>();
    PtyPeer peer{home, 7};
    SerialPort port{window};

    // Only names the device. Each test calls Open itself, so it can set the line or a receiver
    // beforehand.
    void SetUp() override { port.SetDevice(peer.LinkPath()); }
};

TEST(ComPortTables, BaudRateValues) {
    // The position in this array is the numeric value of the enumerator, so the order of BaudRate
    // is tested as well: value 7 must give 14400. The loop ends at Bps115200, which has to be
    // value 12; a rate inserted before it needs an entry here, or the loop reads past the array.
    const uint32_t expected[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                 14400, 19200, 38400, 56000, 57600, 115200};
    for (int i = 0; i <= static_cast<int>(BaudRate::Bps115200); ++i) {
        EXPECT_EQ(BaudRateValue(static_cast<BaudRate>(i)), expected[i]) << i;
    }
}

TEST_F(ComPortTest, FreshComponentHoldsItsInitialValues) {
    SerialPort fresh(window);
    EXPECT_EQ(fresh.Device(), "");
    EXPECT_FALSE(fresh.PutClearEvents());
    // In milliseconds.
    EXPECT_EQ(fresh.TimeReceiveByte(), 30u);
    EXPECT_EQ(fresh.Line().speed, BaudRate::Bps110);
    EXPECT_EQ(fresh.Line().dataBits, DataBits::Five);
    EXPECT_EQ(fresh.Line().parity, Parity::None);
    EXPECT_EQ(fresh.Line().stopBits, StopBits::One);
    EXPECT_FALSE(fresh.Connected());
    EXPECT_FALSE(fresh.Receiving());
}

TEST_F(ComPortTest, OpensTheLinkedDevicePausedAndClosesIdempotently) {
    port.Open();
    ASSERT_TRUE(port.Connected()) << static_cast<int>(port.LastOpenFailure().error);
    EXPECT_EQ(port.LastOpenFailure().error, PortOpenError::None);
    // The port was given the COM link but reports the node behind it, the slave name that openpty
    // returned.
    EXPECT_EQ(port.DevicePath(), peer.SlavePath());
    EXPECT_FALSE(port.Receiving());
    port.SetReceiving(true);
    EXPECT_TRUE(port.Receiving());
    port.Open();  // already open: nothing changes
    EXPECT_TRUE(port.Receiving());
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.Receiving());
    EXPECT_EQ(port.DevicePath(), "");
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortTest, DevicesThatAreNotThereLeaveThePortClosed) {
    // None at all, a link to a missing node, a node that is not there.
    std::filesystem::create_symlink(home.Root() + "/missing", home.PortFolder() + "/COM250");
    const std::pair<std::string, PortOpenError> cases[] = {
        {"", PortOpenError::NoDevice},
        {home.PortFolder() + "/COM250", PortOpenError::Missing},
        {home.Root() + "/ttyNone0", PortOpenError::Missing},
    };
    for (const auto& [device, error] : cases) {
        SCOPED_TRACE(device);
        // A new port for each case, so that an error left by the case before cannot satisfy the
        // check.
        SerialPort other(window);
        other.SetDevice(device);
        other.Open();
        EXPECT_FALSE(other.Connected());
        EXPECT_FALSE(other.Receiving());
        EXPECT_EQ(other.LastOpenFailure().error, error);
        other.SetReceiving(true);  // no thread: nothing happens
        EXPECT_FALSE(other.Receiving());
        uint8_t byte = 1;
        EXPECT_FALSE(other.Write(&byte, 1));
    }
}

TEST_F(ComPortTest, SecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses) {
    port.Open();
    ASSERT_TRUE(port.Connected());
    SerialPort second(window);
    second.SetDevice(peer.LinkPath());
    second.Open();
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(second.LastOpenFailure().error, PortOpenError::Busy);
    port.Close();
    // The refused port keeps its device name, so a plain second Open is enough once the first
    // holder has let go.
    second.Open();
    EXPECT_TRUE(second.Connected());
}

// A port-folder link (or --port) may name anything: a file, a FIFO, a device that is no
// terminal. None of them is opened as a port, and nothing is written into it.
TEST_F(ComPortTest, WhatIsNoTerminalIsRefusedAndKeepsItsBytes) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(home.Root()) / "some.txt";
    const std::string text = "the operator's notes\n";
    { std::ofstream(file, std::ios::binary) << text; }
    const fs::path fifo = fs::path(home.Root()) / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader on the FIFO, so that anything written into it would stay there to be seen.
    const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // O_NONBLOCK lets the open above succeed although the FIFO has no writer yet; a blocking open
    // for reading would wait for one.
    ASSERT_TRUE(reader.Valid());
    struct Case {
        const char* what;
        fs::path target;
        int com;
    };
    const Case cases[] = {
        {"regular file", file, 20},
        {"FIFO", fifo, 21},
        {"character device that is no terminal", "/dev/null", 22},
    };
    const Bytes frame = Hex("FF 01 FD F7 FF FF");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_symlink(c.target, home.PortFolder() + "/COM" + std::to_string(c.com));
        SerialPort other(window);
        // Puts the locks in the temporary folder, the same one that is searched below for a lock
        // left behind.
        other.SetLockFolder(home.Root());
        other.SetDevice(home.PortFolder() + "/COM" + std::to_string(c.com));
        other.Open();
        EXPECT_FALSE(other.Connected());
        EXPECT_EQ(other.LastOpenFailure().error, PortOpenError::NotTerminal);
        EXPECT_EQ(other.DevicePath(), "");
        EXPECT_FALSE(other.Write(frame.data(), static_cast<uint16_t>(frame.size())));
        // The lock is looked for under the name of the link's target, not under the COM name.
        EXPECT_FALSE(fs::exists(fs::path(home.Root()) / LockFileName(c.target.string())))
            << "no lock left behind";
    }
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    // The result 0 also shows that no write end is still open: with a writer present, a
    // non-blocking read of an empty FIFO returns -1 with EAGAIN.
    uint8_t byte = 0;
    // No writer left and nothing in it: end of file.
    EXPECT_EQ(::read(reader.Get(), &byte, 1), 0) << "a byte reached the FIFO";
}

TEST(LineSettings, LaidFromTheLineProperties) {
    struct Case {
        LineSettings prop;
        tcflag_t size;
        tcflag_t parityBits;  // of PARENB | PARODD | CMSPAR
        bool twoStopBits;
    };
    // Mark and space parity both need CMSPAR; PARODD then tells them apart, set for mark and clear
    // for space.
    const Case cases[] = {
        {{BaudRate::Bps9600, DataBits::Eight, Parity::None, StopBits::One}, CS8, 0, false},
        {{BaudRate::Bps14400, DataBits::Seven, Parity::Odd, StopBits::Two},
         CS7,
         PARENB | PARODD,
         true},
        {{BaudRate::Bps56000, DataBits::Six, Parity::Even, StopBits::OneAndHalf},
         CS6,
         PARENB,
         true},  // 1.5 becomes 2
        {{BaudRate::Bps115200, DataBits::Five, Parity::Mark, StopBits::One},
         CS5,
         PARENB | PARODD | CMSPAR,
         false},
        {{BaudRate::Bps110, DataBits::Eight, Parity::Space, StopBits::One},
         CS8,
         PARENB | CMSPAR,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BaudRateValue(c.prop.speed));
        // Start from a cooked terminal with every flag set that must go.
        termios t{};
        t.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        // On Linux CS8 sets every bit of CSIZE and CS5 is zero. The five-bit case therefore passes
        // only if the size field is cleared before the new size goes in; OR-ing alone would leave
        // CS8.
        t.c_cflag = CRTSCTS | CS8 | PARENB | PARODD | CMSPAR | CSTOPB;
        LayLineSettings(t, c.prop);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP | PARMRK), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // With ICANON off, VMIN 1 makes a blocking read wait for at least one byte. The structure
        // started zeroed, so the 1 comes from LayLineSettings.
        EXPECT_EQ(t.c_cc[VMIN], 1);
    }
}

// A pseudo-terminal keeps the speed and stop bits it is given (it forces 8 data bits and no
// parity itself), which shows that the settings reach the device.
TEST_F(ComPortTest, LineSettingsReachTheDeviceAtOpen) {
    struct Case {
        BaudRate rate;
        StopBits stop;
        uint32_t speed;
        bool twoStopBits;
    };
    // 14400 and 56000 have no B constant in Linux termios, so the speed is compared as a plain
    // number from ReadOutputSpeed.
    const Case cases[] = {
        {BaudRate::Bps9600, StopBits::One, 9600, false},
        {BaudRate::Bps14400, StopBits::Two, 14400, true},
        {BaudRate::Bps56000, StopBits::OneAndHalf, 56000, true},
        {BaudRate::Bps115200, StopBits::One, 115200, false},
        {BaudRate::Bps110, StopBits::One, 110, false},
        {BaudRate::Bps57600, StopBits::Two, 57600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        port.SetLine({c.rate, DataBits::Eight, Parity::None, c.stop});
        port.Open();
        ASSERT_TRUE(port.Connected());
        termios t{};
        // The peer's slave descriptor is a second one on the same terminal. Attributes belong to
        // the terminal, not to a descriptor, so it shows what the port has set.
        ASSERT_EQ(::tcgetattr(peer.SlaveFd(), &t), 0);
        EXPECT_EQ(ReadOutputSpeed(peer.SlaveFd()), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        // Needed in each round: Open on an open port changes nothing, so the next case would still
        // find this speed.
        port.Close();
    }
}

TEST_F(ComPortTest, SettingsChangedWhileOpenWaitForTheNextOpen) {
    port.SetLine({BaudRate::Bps9600, DataBits::Eight, Parity::None, StopBits::One});
    port.Open();
    port.SetLine(InstrumentLine(BaudRate::Bps2400));
    EXPECT_EQ(ReadOutputSpeed(peer.SlaveFd()), 9600u);
    port.Close();
    port.Open();
    EXPECT_EQ(ReadOutputSpeed(peer.SlaveFd()), 2400u);
}

TEST_F(ComPortTest, WriteSendsAllBytes) {
    port.Open();
    const Bytes frame = Hex("FF 01 FD F7 FF FF");
    EXPECT_TRUE(port.Write(frame.data(), static_cast<uint16_t>(frame.size())));
    EXPECT_EQ(peer.Receive(frame.size()), frame);
}

TEST_F(ComPortTest, WriteDiscardsInputNotYetRead) {
    port.Open();  // paused: nothing is read
    peer.Send(Hex("11 22 33"));
    uint32_t errors = 0, queued = 0;
    // ReadErrors must run before the comparison, since it fills in queued. The count rises without
    // any hand-over call, which RunUntil allows for by checking again every few milliseconds.
    ASSERT_TRUE(window->RunUntil([&] { return port.ReadErrors(errors, queued) && queued == 3; }));
    const Bytes request = Hex("AA BB");
    // Write drops the three waiting bytes before the request goes out, so old input cannot be
    // taken for its answer.
    EXPECT_TRUE(port.Write(request.data(), 2));
    ASSERT_TRUE(port.ReadErrors(errors, queued));
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(peer.Receive(2), request);

    int deliveries = 0;
    port.SetReceiver({[&](uint8_t) { ++deliveries; }, {}, {}, {}});
    port.SetReceiving(true);
    peer.Send(Hex("44"));
    ASSERT_TRUE(window->RunUntil([&] { return deliveries == 1; }));
    // RunUntil stops at the first delivery. Running on gives any leftover of 11 22 33 time to
    // arrive and push the count past 1.
    window->RunFor(100ms);
    EXPECT_EQ(deliveries, 1);
}

TEST_F(ComPortTest, DeviceChangesReopenPausedOnTheNewDevice) {
    // Needs a number other than the fixture's 7, because creating a link that already exists
    // throws. This peer is destroyed before the port, which has left its device by then.
    PtyPeer other(home, 8);
    port.Open();
    port.SetReceiving(true);

    port.SetDevice(peer.LinkPath());  // the same device: the port stays as it is
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.Receiving());

    port.SetDevice(other.LinkPath());
    EXPECT_EQ(port.Device(), other.LinkPath());
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.DevicePath(), other.SlavePath());
    EXPECT_FALSE(port.Receiving());

    int deliveries = 0;
    port.SetReceiver({[&](uint8_t) { ++deliveries; }, {}, {}, {}});
    // Sent while paused, the byte stays queued in the terminal; it is this same byte that makes
    // the count 1 after the resume below.
    other.Send({0x01});
    window->RunFor(100ms);
    EXPECT_EQ(deliveries, 0);
    port.SetReceiving(true);
    ASSERT_TRUE(window->RunUntil([&] { return deliveries == 1; }));

    port.Close();
    port.SetDevice(peer.LinkPath());  // closed: only stored
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Device(), peer.LinkPath());
}

}  // namespace
}  // namespace brandwick
