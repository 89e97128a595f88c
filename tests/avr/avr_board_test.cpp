// The reference bootloader and application on the emulated ATmega2560, driven over the board's
// pseudo-terminal by the loader's own serial port and frame codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/firmware_image.h"
#include "instrument_model.h"
#include "link/frame_link.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"
#include "support/files.h"
#include "support/image_files.h"
#include "support/sim_process.h"

namespace brandwick {
namespace {

using namespace testing;

const std::string kFirmware = AVR_FIRMWARE_DIR;
constexpr uint32_t kBootStart = 0x3E000;  // the application section ends here
constexpr uint8_t kAddress = 1;

// The bootloader's answers as the simulated instrument gives them.
sim::InstrumentOptions BootloaderModel() {
    sim::InstrumentOptions o;
    o.networkAddress = kAddress;
    o.serialNo = 1;
    o.startSection = sim::Section::Bootloader;
    o.bootloaderVersion = "1.2";
    o.pageSize = 64;
    o.signature = {0x1E, 0x98, 0x01};  // ATmega2560
    return o;
}

// A write request as the loader lays it: address, 85 31, count, row (low, high), data.
Bytes WriteRequest(uint32_t row, const uint8_t* data, uint8_t count, uint8_t carried) {
    Bytes m(6 + carried);
    m[0] = kAddress;
    m[1] = 0x85;
    m[2] = 0x31;
    m[3] = count;
    m[4] = static_cast<uint8_t>(row);
    m[5] = static_cast<uint8_t>(row >> 8);
    std::copy(data, data + carried, m.begin() + 6);
    return m;
}

class AvrBoardTest : public ::testing::Test {
  protected:
    TempConfigHome home;
    std::string flashFile = home.Root() + "/flash.bin";
    SimProcess board;
    std::shared_ptr<TestWindowThread> window = std::make_shared<TestWindowThread>();
    SerialPort port{window};
    FrameLink codec;
    std::optional<std::pair<Bytes, bool>> event;  // message, good frame
    struct Listener final : LinkListener {
        std::optional<std::pair<Bytes, bool>>& event;
        explicit Listener(std::optional<std::pair<Bytes, bool>>& e) : event(e) {}
        void OnMessage(std::span<const uint8_t> m) override {
            event.emplace(Bytes(m.begin(), m.end()), true);
        }
        void OnSilence() override { event.emplace(Bytes{}, false); }
        void OnLineLost() override {}
    } listener{event};

    void TearDown() override { Disconnect(); }

    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), "--boot=" + kFirmware + "/bootloader.hex");
        args.push_back("--save-flash=" + flashFile);
        ASSERT_TRUE(board.Start(AVR_BOARD_EXE, args, home.Root())) << board.firstLine;
        port.SetDevice(board.devicePath);
        port.SetLine(InstrumentLine(BaudRate::Bps115200));
        port.SetTimeReceiveByte(400);  // a reply takes a few ms; silence is no reply
        codec.SetComPort(&port);
        codec.SetListener(&listener);
        port.Open();
        ASSERT_TRUE(port.Connected()) << board.devicePath;
        port.SetReceiving(true);
    }
    void Disconnect() {
        if (port.Connected()) {
            port.SetReceiving(false);
            port.Close();
        }
    }
    // Stops the board; its flash file holds the application section then.
    Bytes StopAndReadFlash() {
        Disconnect();
        EXPECT_EQ(board.Stop(), 0);
        return ReadFileBytes(flashFile);
    }

    // One request, one outcome: the reply message, or nothing when the line stayed silent.
    std::optional<Bytes> Ask(const Bytes& message) {
        event.reset();
        codec.SendMessage(message);
        if (!window->RunUntil([&] { return event.has_value(); }, std::chrono::seconds(10)))
            return Bytes{0xEE};  // neither reply nor time-out: the port itself failed
        if (!event->second)
            return std::nullopt;
        return event->first;
    }

    // Writes the image as the loader does: 64-byte chunks from row 0 up to its last row.
    void WriteImage(const FirmwareImage& image) {
        for (uint32_t row = 0; row <= image.lastRow; row += 4) {
            const auto reply = Ask(WriteRequest(row, &image.bytes[row * 16], 64, 64));
            ASSERT_EQ(reply, Hex("01 85 31 00")) << "row " << row;
        }
    }
};

// Every request of the protocol, as the loader and the simulated instrument know it.
TEST_F(AvrBoardTest, BootloaderAnswersAsTheSimulatedInstrument) {
    Start({});
    sim::InstrumentModel model(BootloaderModel());
    const char* requests[] = {
        "01 FD",           // poll
        "00 01 00 00 FD",  // poll by serial number 1
        "01 85 34",        // signature
        "01 85 35",        // page size
        "01 86 54",        // 'T' query
        "01 70",           // enter the bootloader: already there
        "02 FD",           // another instrument's address
        "00 02 00 00 FD",  // another serial number
        "01 85 99",        // unknown sub-code
        "01 42",           // unknown opcode
        "01 85 31 40 00",  // write without its row's high byte
        "01 86 55",        // unknown 'T' sub-code
    };
    for (const char* text : requests) {
        const Bytes request = Hex(text);
        const Bytes expected = model.Answer(request);
        const auto reply = Ask(request);
        if (expected.empty()) {
            EXPECT_EQ(reply, std::nullopt) << text;
        } else {
            EXPECT_EQ(reply, expected) << text;
        }
    }
}

// Chunks that start inside a page, cross into the next, come back to a programmed page, carry
// fewer bytes than counted, or end in the middle of the last page: the flash ends up as the
// simulated instrument's, byte for byte, and the bootloader never writes over itself.
TEST_F(AvrBoardTest, ChunksReachTheFlashAsTheSimulatedInstrumentStoresThem) {
    Start({});
    sim::InstrumentModel model(BootloaderModel());
    std::array<uint8_t, 64> data{};
    uint32_t seed = 1;
    auto fresh = [&] {
        for (auto& b : data) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        data[7] = 0xFF;  // stuffed on the line
    };
    struct Chunk {
        uint32_t row;
        uint8_t count;
        uint8_t carried;
    };
    const Chunk chunks[] = {
        {2, 64, 64},                     // starts 32 bytes into page 0
        {14, 64, 64},                    // 224..287: leaves page 0 for page 1
        {5, 64, 64},                     // back into page 0, programmed already
        {64, 20, 20},                    // a short chunk at 1024
        {80, 64, 10},                    // counts 64, carries 10
        {kBootStart / 16 - 2, 64, 64},   // 32 bytes below the boot section, 32 into it
        {kBootStart / 16 - 12, 48, 48},  // ends mid-page: the last partial page
    };
    for (const Chunk& c : chunks) {
        fresh();
        const Bytes request = WriteRequest(c.row, data.data(), c.count, c.carried);
        const Bytes expected = model.Answer(request);
        EXPECT_EQ(Ask(request), expected) << "row " << c.row;
    }
    // The poll after the write: still the bootloader, and the page in RAM reaches the flash.
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 85 00 00 31 2E 32"));

    const Bytes flash = StopAndReadFlash();
    ASSERT_EQ(flash.size(), kBootStart);
    const auto& expected = model.Flash();
    for (uint32_t i = 0; i < kBootStart; ++i)
        ASSERT_EQ(flash[i], expected[i]) << "flash byte 0x" << std::hex << i;
}

TEST_F(AvrBoardTest, TheBootSectionStaysIntact) {
    Start({"--save-all"});
    const std::array<uint8_t, 64> zeros{};
    ASSERT_EQ(Ask(WriteRequest(kBootStart / 16, zeros.data(), 64, 64)), Hex("01 85 31 00"));
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 85 00 00 31 2E 32"));
    const Bytes flash = StopAndReadFlash();
    ASSERT_EQ(flash.size(), 256u * 1024);
    auto boot = LoadImageFile(kFirmware + "/bootloader.hex");
    for (uint32_t i = kBootStart; i < flash.size(); ++i)
        ASSERT_EQ(flash[i], boot->bytes[i]) << "flash byte 0x" << std::hex << i;
}

// The whole path: the application is written, started, answers with its version, takes the
// instrument back into the bootloader, and a second application replaces it.
TEST_F(AvrBoardTest, WrittenApplicationRunsAndIsReplaced) {
    Start({});
    auto first = LoadImageFile(kFirmware + "/app_7.7.hex");
    auto second = LoadImageFile(kFirmware + "/app_7.8.hex");

    ASSERT_EQ(Ask(Hex("01 FD")), Hex("01 85 00 00 31 2E 32"));
    ASSERT_EQ(Ask(Hex("01 85 35")), Hex("01 85 35 00 40"));
    WriteImage(*first);
    ASSERT_EQ(Ask(Hex("01 85 12")), Hex("01 85 12 00"));
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 FD 37 2E 37"));

    // The application knows only its poll and the way back; the bootloader then stays.
    EXPECT_EQ(Ask(Hex("01 85 35")), std::nullopt);
    EXPECT_EQ(Ask(Hex("01 70")), std::nullopt);
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 85 00 00 31 2E 32"));
    WriteImage(*second);
    ASSERT_EQ(Ask(Hex("01 85 12")), Hex("01 85 12 00"));
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 FD 37 2E 38"));

    const Bytes flash = StopAndReadFlash();
    ASSERT_EQ(flash.size(), kBootStart);
    for (uint32_t i = 0; i < kBootStart; ++i) {
        const uint8_t want = i < second->sizeBytes ? second->bytes[i] : 0xFF;
        ASSERT_EQ(flash[i], want) << "flash byte 0x" << std::hex << i;
    }
}

TEST_F(AvrBoardTest, SavedFlashEqualsTheWrittenImage) {
    Start({});
    auto image = LoadImageFile(kFirmware + "/app_7.7.hex");
    WriteImage(*image);
    // The loader polls on after its write; the page still collected in RAM is programmed then.
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 85 00 00 31 2E 32"));
    const Bytes flash = StopAndReadFlash();
    ASSERT_EQ(flash.size(), kBootStart);
    for (uint32_t i = 0; i < kBootStart; ++i) {
        const uint8_t want = i < image->sizeBytes ? image->bytes[i] : 0xFF;
        ASSERT_EQ(flash[i], want) << "flash byte 0x" << std::hex << i;
    }
}

// At reset with an application present, the bootloader waits a second for a request and then
// starts the application; a request within that second keeps it in the bootloader.
TEST_F(AvrBoardTest, ResetStartsAPresentApplicationAfterTheWait) {
    Start({"--app=" + kFirmware + "/app_7.7.hex"});
    // Asking sooner would keep the bootloader. The emulated chip loses the time a busy host
    // holds it back (1.8 s of 2.5 s was seen under a sanitizer build beside other builds), so
    // the wait leaves it far more than its second.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 FD 37 2E 37"));
}

TEST_F(AvrBoardTest, RequestAtResetKeepsTheBootloader) {
    Start({"--app=" + kFirmware + "/app_7.7.hex"});
    ASSERT_EQ(Ask(Hex("01 FD")), Hex("01 85 00 00 31 2E 32"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 85 00 00 31 2E 32"));
    EXPECT_EQ(Ask(Hex("01 85 12")), Hex("01 85 12 00"));
    EXPECT_EQ(Ask(Hex("01 FD")), Hex("01 FD 37 2E 37"));
}

// The board's port-folder entries: the link to its terminal and the bridge's description,
// both gone once it stops.
TEST_F(AvrBoardTest, RegistersItsPortAndRemovesItOnExit) {
    Start({"--com=77"});
    const std::string link = home.PortFolder() + "/COM77";
    EXPECT_EQ(board.comNumber, 77);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), board.devicePath);
    std::ifstream d(link + ".description");
    std::string description;
    std::getline(d, description);
    EXPECT_EQ(description, "VELTRIX USB to UART Bridge Controller");
    StopAndReadFlash();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_FALSE(std::filesystem::exists(link + ".description"));
}

}  // namespace
}  // namespace brandwick
