// The simulated instrument's replies, checked against hand-written frames, in-process and
// through the executable on its pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "instrument_model.h"
#include "link/frame_codec.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

using sim::InstrumentModel;
using sim::InstrumentOptions;
using sim::Section;
using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string b;
    while (in >> b)
        out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

struct Exchange1 {
    const char* request;  // frame on the wire
    const char* reply;    // frame expected back ("" for silence)
};

void Play(InstrumentModel& model, const std::vector<Exchange1>& script) {
    for (size_t i = 0; i < script.size(); ++i) {
        const Bytes req = Hex(script[i].request);
        EXPECT_EQ(ToHex(model.Receive(req.data(), req.size())), script[i].reply)
            << "request " << i << ": " << script[i].request;
    }
}

TEST(SimReplies, ApplicationIsMovedToItsBootloaderAndBack) {
    InstrumentOptions opt;
    opt.PageSize = 0x40;
    InstrumentModel model(opt);
    Play(model, {
                    {"FF 01 FD F7 FF FF", "FF 01 FD 31 2E 30 46 FF FF"},
                    {"FF 01 70 15 FF FF", ""},
                    {"FF 01 FD F7 FF FF", "FF 01 85 00 00 31 2E 32 C2 FF FF"},
                    {"FF 01 70 15 FF FF", "FF 01 85 70 00 A6 FF FF"},
                    {"FF 01 85 34 68 FF FF", "FF 01 85 34 00 1E 97 02 06 FF FF"},
                    {"FF 01 85 35 01 FF FF", "FF 01 85 35 00 40 ED FF FF"},
                    {"FF 01 86 54 F4 FF FF", "FF 01 86 54 00 6E FF FF"},
                    {"FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F C2 "
                     "FF FF",
                     "FF 01 85 31 00 65 FF FF"},
                    {"FF 01 85 12 00 FF FF", "FF 01 85 12 00 00 FF FF"},
                    {"FF 01 FD F7 FF FF", "FF 01 FD 31 2E 30 46 FF FF"},
                });
    EXPECT_EQ(model.CurrentSection(), Section::Application);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(model.Flash()[32 + i], i);
    EXPECT_EQ(model.Flash()[31], 0xFF);
    EXPECT_EQ(model.Flash()[48], 0xFF);
}

TEST(SimReplies, AnswersOnlyGoodFramesWithItsOwnAddress) {
    InstrumentOptions opt;
    opt.NetworkAddress = 7;
    opt.SerialNo = 12345;  // 00 30 39
    opt.StartSection = Section::Bootloader;
    InstrumentModel model(opt);
    Play(model, {
                    {"FF 01 FD F7 FF FF", ""},  // another address
                    {"FF 07 FD FC FF FF", ""},  // bad CRC
                    {"12 FF FF FF 07 FD FD FF FF", "FF 07 85 00 00 31 2E 32 67 FF FF"},
                    {"FF 00 39 30 00 FD 48 FF FF", "FF 00 39 30 00 85 00 00 31 2E 32 91 FF FF"},
                });
}

TEST(SimReplies, MissingBootloaderAnswersTheSwitchAsAPoll) {
    InstrumentOptions opt;
    opt.MissingBootloader = true;
    opt.ApplicationVersion = "A";
    InstrumentModel model(opt);
    Play(model, {{"FF 01 70 15 FF FF", "FF 01 FD 41 52 FF FF"}});
    EXPECT_EQ(model.CurrentSection(), Section::Application);
}

TEST(SimReplies, Faults) {
    InstrumentOptions opt;
    opt.StartSection = Section::Bootloader;
    opt.DropReplies = {2};
    opt.CorruptReplies = {3};
    opt.DropWriteReplies = {2};
    opt.VanishAtRow = 5;
    InstrumentModel model(opt);
    const char* write0 =
        "FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F C2 FF FF";
    Play(model, {
                    {"FF 01 FD F7 FF FF", "FF 01 85 00 00 31 2E 32 C2 FF FF"},
                    {"FF 01 FD F7 FF FF", ""},                                  // dropped
                    {"FF 01 FD F7 FF FF", "FF 01 85 00 00 31 2E 32 C3 FF FF"},  // bad CRC
                    {write0, "FF 01 85 31 00 65 FF FF"},
                    {write0, ""},  // second write request: reply dropped, data kept
                    {write0, "FF 01 85 31 00 65 FF FF"},
                });
    EXPECT_EQ(model.Flash()[33], 1);
    EXPECT_FALSE(model.Vanished());
    // A write request for row 5 or later: the instrument is gone and stores nothing.
    Bytes req = {0x01, 0x85, 0x31, 0x10, 0x05, 0x00};
    for (int i = 0; i < 16; ++i)
        req.push_back(0x11);
    const Bytes frame =
        Hex("FF 01 85 31 10 05 00 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 00 FF FF");
    Bytes framed = frame;
    // Put in the right CRC so that only the vanishing keeps it silent.
    Bytes withZero = req;
    withZero.push_back(0);
    framed[framed.size() - 3] = Crc8(withZero.data(), 0, static_cast<uint8_t>(withZero.size()));
    EXPECT_TRUE(model.Receive(framed.data(), framed.size()).empty());
    EXPECT_TRUE(model.Vanished());
    EXPECT_EQ(model.Flash()[5 * 16], 0xFF);
    const Bytes poll = Hex("FF 01 FD F7 FF FF");
    EXPECT_TRUE(model.Receive(poll.data(), poll.size()).empty());
}

TEST(SimReplies, RefusedWritesStoreNothingAndAnswerWithTheirStatus) {
    InstrumentOptions opt;
    opt.StartSection = Section::Bootloader;
    opt.RefuseWrites = {2, 3};
    opt.RefuseStatus = 0x07;
    InstrumentModel model(opt);
    auto write = [](uint8_t row, uint8_t fill) {
        Bytes req = {0x01, 0x85, 0x31, 0x10, row, 0x00};
        req.insert(req.end(), 16, fill);
        return req;
    };
    const struct {
        uint8_t Row, Fill;
        Bytes Reply;
        uint8_t Stored;  // first byte of the row afterwards
    } cases[] = {
        {0, 0x11, {0x01, 0x85, 0x31, 0x00}, 0x11},
        {1, 0x22, {0x01, 0x85, 0x31, 0x07}, 0xFF},  // second write request: refused
        {1, 0x22, {0x01, 0x85, 0x31, 0x07}, 0xFF},  // third: refused again
        {1, 0x22, {0x01, 0x85, 0x31, 0x00}, 0x22},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(model.Answer(write(c.Row, c.Fill))), ToHex(c.Reply));
        EXPECT_EQ(model.Flash()[c.Row * 16u], c.Stored);
    }
    EXPECT_EQ(model.WriteRequests(), 4u);
}

TEST(SimReplies, LineNoiseNeverHoldsAStartByte) {
    InstrumentOptions opt;
    opt.NoiseBytes = 40;
    InstrumentModel model(opt);
    const Bytes poll = Hex("FF 01 FD F7 FF FF");
    const Bytes out = model.Receive(poll.data(), poll.size());
    ASSERT_EQ(out.size(), 40u + 9u);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_NE(out[i], 0xFF) << i;
    EXPECT_EQ(ToHex(Bytes(out.begin() + 40, out.end())), "FF 01 FD 31 2E 30 46 FF FF");
}

TEST(SimNumberList, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        std::set<uint32_t> values;
    };
    const std::vector<Case> cases = {{"3", true, {3}},  {"3,5,7", true, {3, 5, 7}},
                                     {"", false, {}},   {"3,", false, {}},
                                     {",3", false, {}}, {"3;5", false, {}},
                                     {"-1", false, {}}, {"1234567890", false, {}}};
    for (const auto& c : cases) {
        std::set<uint32_t> out;
        EXPECT_EQ(sim::ParseNumberList(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.values) << c.text;
        }
    }
}

// ---- the executable ------------------------------------------------------------------------

class SimExecutable : public ::testing::Test {
  protected:
    // Reads the reply to one request from the terminal; gives up after a long silence.
    Bytes Ask(int fd, const Bytes& frame, size_t expected, int waitMs = 10000) {
        EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        Bytes got;
        while (got.size() < expected) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0)
                break;
            uint8_t buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    int OpenRaw(const std::string& path) {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0)
            return fd;
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        return fd;
    }

    TempDir dir;
    SimProcess sim;
};

TEST_F(SimExecutable, RegistersItsPortAnswersAndCleansUpOnSigterm) {
    const std::string flash = dir / "flash.bin";
    ASSERT_TRUE(
        sim.Start(INSTRUMENT_SIM_EXE,
                  {"--com=17", "--start=boot", "--boot-version=Загр 3", "--description=Test bridge",
                   "--save-flash=" + flash, "--log=" + (dir / "sim.log")},
                  dir.Path().string()))
        << sim.firstLine;
    EXPECT_EQ(sim.comNumber, 17);
    const auto folder = dir.Path() / "brandwick" / "ports";
    ASSERT_TRUE(std::filesystem::is_symlink(folder / "COM17"));
    EXPECT_EQ(std::filesystem::read_symlink(folder / "COM17").string(), sim.devicePath);
    std::ifstream desc(folder / "COM17.description");
    std::string line;
    std::getline(desc, line);
    EXPECT_EQ(line, "Test bridge");

    const int fd = OpenRaw((folder / "COM17").string());
    ASSERT_GE(fd, 0);
    // Version text in code page 1251: "Загр" is C7 E0 E3 F0.
    const Bytes reply = Ask(fd, Hex("FF 01 FD F7 FF FF"), 14);
    ASSERT_EQ(reply.size(), 14u);
    EXPECT_EQ(ToHex(Bytes(reply.begin(), reply.begin() + 11)), "FF 01 85 00 00 C7 E0 E3 F0 20 33");
    const Bytes written = Ask(fd,
                              Hex("FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B "
                                  "0C 0D 0E 0F C2 FF FF"),
                              8);
    EXPECT_EQ(ToHex(written), "FF 01 85 31 00 65 FF FF");
    close(fd);

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "COM17"));
    EXPECT_FALSE(std::filesystem::exists(folder / "COM17.description"));
    ASSERT_EQ(std::filesystem::file_size(flash), 1'024'000u);
    std::ifstream f(flash, std::ios::binary);
    std::vector<char> bytes(1'024'000);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(static_cast<uint8_t>(bytes[31]), 0xFF);
    EXPECT_EQ(bytes[33], 1);
    EXPECT_EQ(bytes[47], 15);

    std::ifstream log(dir / "sim.log");
    std::stringstream all;
    all << log.rdbuf();
    EXPECT_NE(all.str().find("RX 01 FD\nTX 01 85 00 00 C7 E0 E3 F0 20 33\n"), std::string::npos)
        << all.str();
}

TEST_F(SimExecutable, VanishesAtTheGivenRow) {
    ASSERT_TRUE(
        sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--vanish-at-row=0"}, dir.Path().string()));
    EXPECT_EQ(sim.comNumber, 200);
    const auto link = dir.Path() / "brandwick" / "ports" / "COM200";
    const int fd = OpenRaw(link.string());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Ask(fd,
                    Hex("FF 01 85 31 10 02 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E "
                        "0F C2 FF FF"),
                    1)
                    .empty());
    EXPECT_EQ(sim.Wait(), 0);  // it exits by itself
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    close(fd);
}

// A bus: every instrument sees every frame and answers only its own; each keeps its own section
// and flash, saved to a file per address.
TEST_F(SimExecutable, PlaysSeveralInstrumentsOnOneLine) {
    const std::string flash = dir / "bus.bin";
    ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE,
                          {"--address=2,3", "--save-flash=" + flash, "--app-version=A"},
                          dir.Path().string()));
    const int fd = OpenRaw((dir.Path() / "brandwick" / "ports" / "COM200").string());
    ASSERT_GE(fd, 0);
    auto frame = [](const Bytes& message) {
        std::array<uint8_t, 256> out{};
        const size_t n = EncodeFrame(message.data(), message.size(), out);
        return Bytes(out.begin(), out.begin() + static_cast<long>(n));
    };
    // Instrument 3 goes into its bootloader; instrument 2 stays in its application.
    EXPECT_EQ(ToHex(Ask(fd, frame({0x03, 0x70}), 1, 300)), "");
    EXPECT_EQ(ToHex(Ask(fd, frame({0x02, 0xFD}), 7)), ToHex(frame({0x02, 0xFD, 'A'})));
    EXPECT_EQ(ToHex(Ask(fd, frame({0x03, 0xFD}), 11)),
              ToHex(frame({0x03, 0x85, 0x00, 0x00, '1', '.', '2'})));
    EXPECT_EQ(ToHex(Ask(fd, frame({0x01, 0xFD}), 1, 300)), "");  // nobody at 1
    Bytes write = {0x03, 0x85, 0x31, 0x10, 0x01, 0x00};
    write.insert(write.end(), 16, 0x5A);
    EXPECT_EQ(ToHex(Ask(fd, frame(write), 8)), ToHex(frame({0x03, 0x85, 0x31, 0x00})));
    close(fd);
    EXPECT_EQ(sim.Stop(), 0);
    std::ifstream two(flash + ".2", std::ios::binary), three(flash + ".3", std::ios::binary);
    std::vector<char> a(1'024'000), b(1'024'000);
    ASSERT_TRUE(two.read(a.data(), static_cast<std::streamsize>(a.size())));
    ASSERT_TRUE(three.read(b.data(), static_cast<std::streamsize>(b.size())));
    EXPECT_EQ(static_cast<uint8_t>(a[16]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(b[16]), 0x5A);
    EXPECT_EQ(static_cast<uint8_t>(b[15]), 0xFF);
    EXPECT_FALSE(std::filesystem::exists(flash));
}

TEST(SimOptions, RepeatedOrOutOfRangeAddressesAreRefused) {
    for (const char* list : {"1,1", "0", "160", "1,,2", "1,"}) {
        const std::string cmd =
            std::string(INSTRUMENT_SIM_EXE) + " --address=" + list + " > /dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << list;
    }
}

TEST(SimHelp, ExplainsEveryOption) {
    TempDir dir;
    const std::string out = dir / "help.txt";
    const std::string cmd = std::string(INSTRUMENT_SIM_EXE) + " --help > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::stringstream all;
    all << f.rdbuf();
    for (const char* option :
         {"--address", "--serial", "--start", "--app-version", "--boot-version", "--page-size",
          "--no-bootloader", "--save-flash", "--com", "--description", "--reply-delay",
          "--drop=", "--drop-write", "--refuse-write", "--refuse-status", "--corrupt-crc",
          "--noise", "--vanish-at-row", "--log"})
        EXPECT_NE(all.str().find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace brandwick::testing
