// The exchange against the simulated instrument over a pseudo-terminal: the real port, receive
// thread, Qt hand-over and frame codec; what reached the instrument is read from its log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/event_wait.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

using P = SessionPhase;

// Sets XDG_CONFIG_HOME before anything reads the port folder.
struct ConfigHome {
    explicit ConfigHome(const TempDir& dir) { setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1); }
};

class ExchangeWithSim : public ::testing::Test {
  protected:
    ExchangeWithSim() : home(dir) {}

    // The session's time runs on a manual clock that WaitFor drives. The simulator answers at
    // once: the reply time-out still leaves a busy machine room, and the silences it plays (a
    // dropped reply, another instrument's address) are waited out in real time.
    void StartSim(std::vector<std::string> args) {
        logPath = dir / "sim.log";
        flashPath = dir / "flash.bin";
        args.push_back("--log=" + logPath);
        args.push_back("--save-flash=" + flashPath);
        ASSERT_TRUE(sim.Start(INSTRUMENT_SIM_EXE, args, dir.Path().string())) << sim.firstLine;
        on = std::make_unique<SessionOnPort>(sim.comNumber, 19200, 300, &clock);
    }

    bool WaitFor(const std::function<bool()>& cond,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return on ? on->WaitFor(cond, limit) : testing::WaitFor(cond, limit);
    }

    std::vector<std::string> LogLines() const {
        std::ifstream f(logPath);
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);)
            lines.push_back(l);
        return lines;
    }
    int CountLines(const std::string& line) const {
        int n = 0;
        for (const auto& l : LogLines())
            n += l == line;
        return n;
    }
    // Write requests seen by the instrument: "RX 01 85 31 <count> <lo> <hi> ...".
    struct WriteSeen {
        int count;
        int row;
    };
    std::vector<WriteSeen> Writes() const {
        std::vector<WriteSeen> out;
        for (const auto& l : LogLines()) {
            if (l.rfind("RX 01 85 31 ", 0) != 0)
                continue;
            const int count = std::stoi(l.substr(12, 2), nullptr, 16);
            const int lo = std::stoi(l.substr(15, 2), nullptr, 16);
            const int hi = std::stoi(l.substr(18, 2), nullptr, 16);
            out.push_back({count, lo + 256 * hi});
        }
        return out;
    }
    std::vector<uint8_t> SavedFlash() {
        sim.Stop();
        std::ifstream f(flashPath, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    void ReachPhase(P phase) {
        on->presenter.PollByAddressPressed();
        // The poll starts once the reopened port has settled.
        ASSERT_TRUE(WaitFor([&] { return on->State().poll == PollMode::ByAddress; }));
        ASSERT_TRUE(WaitFor([&] { return on->State().phase == phase; }))
            << "stuck in phase " << static_cast<int>(on->State().phase);
        // One full poll in the steady phase, so its reply has been shown.
        const int seen = CountLines("RX 01 FD");
        ASSERT_TRUE(WaitFor([&] { return CountLines("RX 01 FD") >= seen + 2; }));
    }

    // A raw image file of `size` random bytes, opened as the program image.
    std::vector<uint8_t> LoadImage(size_t size) {
        std::vector<uint8_t> bytes(size);
        std::mt19937 rng(static_cast<unsigned>(size));
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        const std::string path = dir / "image.bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const ImageOpenOutcome outcome = OpenImageFile(*on->program, path);
        EXPECT_TRUE(outcome.loaded) << outcome.errorText;
        on->presenter.ImagesChanged();
        return bytes;
    }

    TempDir dir;
    ConfigHome home;
    SimProcess sim;
    std::string logPath;
    std::string flashPath;
    ManualScheduler clock;
    std::unique_ptr<SessionOnPort> on;
};

TEST_F(ExchangeWithSim, InstrumentInItsApplicationEndsInItsBootloaderWithTheSwitchOffered) {
    StartSim({"--start=app", "--page-size=48", "--app-version=2.5", "--boot-version=1.7"});
    ReachPhase(P::Watching);
    EXPECT_EQ(on->view.CaptionOf(Control::Section), " в загрузчике");
    EXPECT_EQ(on->view.ColourOf(Control::Section), Colour::White);
    EXPECT_EQ(on->view.CaptionOf(Control::SwitchSectionButton), "Перейти в приложение");
    EXPECT_TRUE(on->view.Enabled(Control::SwitchSectionButton));
    EXPECT_EQ(on->view.CaptionOf(Control::ApplicationVersion), " 2.5");
    EXPECT_EQ(on->view.CaptionOf(Control::BootloaderVersion), " 1.7");
    EXPECT_EQ(on->State().pageSize, 48u);
    for (const char* query : {"RX 01 85 34", "RX 01 85 35", "RX 01 86 54"})
        EXPECT_EQ(CountLines(query), 1) << query;
    EXPECT_GE(CountLines("RX 01 70"), 1);
}

TEST_F(ExchangeWithSim, InstrumentInItsBootloaderStaysOnItsOwnPoll) {
    StartSim({"--start=boot"});
    on->view.SetEnabled(Control::SwitchSectionButton, false);
    ReachPhase(P::WatchingBootloader);
    EXPECT_EQ(on->view.CaptionOf(Control::Section), " в загрузчике");
    EXPECT_EQ(on->State().section, SectionShown::Bootloader);
    EXPECT_EQ(on->State().switchOffer, SwitchOffer::None);
    EXPECT_FALSE(on->view.Enabled(Control::SwitchSectionButton));
    EXPECT_EQ(CountLines("RX 01 70"), 0);
    EXPECT_EQ(on->State().pageSize, 128u);
}

TEST_F(ExchangeWithSim, NoAnswerRepeatsTheFirstPoll) {
    StartSim({"--address=5"});
    on->presenter.PollByAddressPressed();
    ASSERT_TRUE(WaitFor([&] { return CountLines("RX* 01 FD") >= 3; }));
    EXPECT_EQ(on->State().phase, P::Identifying);
    for (Control c : {Control::BootloaderVersion, Control::ApplicationVersion, Control::Section}) {
        EXPECT_EQ(on->view.CaptionOf(c), " Нет связи!!!") << ControlName(c);
        EXPECT_EQ(on->view.ColourOf(c), Colour::Red) << ControlName(c);
    }
    for (const auto& l : LogLines())
        EXPECT_EQ(l, "RX* 01 FD");
}

TEST_F(ExchangeWithSim, MissingBootloaderIsShown) {
    StartSim({"--no-bootloader"});
    on->presenter.PollByAddressPressed();
    // Its second answer in a row says it: the first alone may be a repeated poll reply.
    ASSERT_TRUE(WaitFor([&] { return CountLines("RX 01 70") >= 3; }));
    EXPECT_EQ(on->view.CaptionOf(Control::BootloaderVersion), " Загрузчик отсутствует");
    EXPECT_EQ(on->view.ColourOf(Control::BootloaderVersion), Colour::Red);
    EXPECT_EQ(on->State().phase, P::EnteringBootloader);
}

TEST_F(ExchangeWithSim, PollBySerialNumberPutsItsAddressBytesOnTheWire) {
    StartSim({"--serial=1193215", "--start=boot"});
    on->ports.OpenChosenPort();
    ASSERT_TRUE(WaitFor([&] { return on->State().portOpen; }));
    on->host.Run([](InstrumentSession& x) { x.ApplySerialNumberText("1193215"); });
    on->presenter.PollBySerialPressed();
    ASSERT_TRUE(WaitFor([&] { return on->State().phase == P::WatchingBootloader; }));
    EXPECT_GE(CountLines("RX 00 FF 34 12 FD"), 1);
    EXPECT_EQ(CountLines("RX 00 FF 34 12 85 35"), 1);
    EXPECT_EQ(CountLines("TX 00 FF 34 12 85 35 00 80"), 1);
    EXPECT_EQ(on->State().pageSize, 128u);
}

TEST_F(ExchangeWithSim, ReplyWithABadCrcOnANoisyLineCountsAsNoReply) {
    // Requests: 1 poll, 2 query 4, 3 page size (its reply corrupted), 4 query T, then polls.
    StartSim({"--start=boot", "--noise=30", "--corrupt-crc=3", "--page-size=64"});
    ReachPhase(P::WatchingBootloader);
    EXPECT_EQ(CountLines("RX 01 85 35"), 1);  // not asked again
    EXPECT_EQ(CountLines("BAD 01 85 35 00 40"), 1);
    EXPECT_EQ(on->State().pageSize, 0u);
    EXPECT_EQ(on->view.CaptionOf(Control::Section), " в загрузчике");
}

// Writes of a 1,000-byte raw image and of an 8-row image: every row up to LastRow goes out.
struct WriteCase {
    const char* name;
    int pageSize;
    size_t imageBytes;
    int chunkBytes;
    std::vector<int> percents;  // empty: only checked to end at 100
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteWithSim : public ExchangeWithSim, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteWithSim, WholeImageReachesTheFlash) {
    const WriteCase& c = GetParam();
    StartSim({"--page-size=" + std::to_string(c.pageSize)});
    const std::vector<uint8_t> image = LoadImage(c.imageBytes);
    ReachPhase(P::Watching);
    ASSERT_TRUE(on->view.Enabled(Control::WriteProgramButton));
    on->presenter.WriteProgramPressed();
    ASSERT_TRUE(WaitFor([&] { return !on->State().write.active; }));
    EXPECT_TRUE(on->view.errorBoxes.empty());
    EXPECT_EQ(on->State().phase, P::Watching);

    const int rows = static_cast<int>(on->program->lastRow + 1);
    const int rowsPerChunk = c.chunkBytes / 16;
    const int chunks = (rows + rowsPerChunk - 1) / rowsPerChunk;
    const std::vector<WriteSeen> writes = Writes();
    std::string seen;
    for (const auto& w : writes)
        seen += std::to_string(w.row) + " ";
    ASSERT_EQ(static_cast<int>(writes.size()), chunks) << seen;
    for (int i = 0; i < chunks; ++i) {
        EXPECT_EQ(writes[i].row, i * rowsPerChunk) << i;
        EXPECT_EQ(writes[i].count, c.chunkBytes) << i;
    }
    ASSERT_FALSE(on->view.progressValues.empty());
    std::vector<int> shown(on->view.progressValues.begin(), on->view.progressValues.end() - 1);
    EXPECT_EQ(on->view.progressValues.back(), 0);  // the close reaction
    if (!c.percents.empty()) {
        EXPECT_EQ(shown, c.percents);
    }
    EXPECT_EQ(shown.back(), 100);

    const std::vector<uint8_t> flash = SavedFlash();
    ASSERT_EQ(flash.size(), 1'024'000u);
    const size_t written = static_cast<size_t>(chunks * c.chunkBytes);
    for (size_t i = 0; i < flash.size(); ++i) {
        // The chunks cover the image bytes (0xFF past the file) up to their end.
        const uint8_t expected = i < written && i < image.size() ? image[i] : 0xFF;
        if (flash[i] != expected) {
            ADD_FAILURE() << "flash byte " << i << " is " << int(flash[i]) << ", expected "
                          << int(expected);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, WriteWithSim,
                         ::testing::Values(WriteCase{"PageSize0", 0, 1000, 16, {}},
                                           WriteCase{"PageSize64", 64, 1000, 64, {}},
                                           WriteCase{"PageSize128", 128, 1000, 64, {}},
                                           WriteCase{"EightRows", 64, 128, 64, {57, 100}}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return info.param.name;
                         });

// Missed replies during a write: the chunk is sent again; the third miss of the write ends it.
struct MissCase {
    const char* name;
    const char* dropWrite;
    bool completes;
};

void PrintTo(const MissCase& c, std::ostream* os) {
    *os << c.name;
}

class MissedRepliesWithSim : public ExchangeWithSim,
                             public ::testing::WithParamInterface<MissCase> {};

TEST_P(MissedRepliesWithSim, ChunkIsResentUntilTheThirdMiss) {
    const MissCase& c = GetParam();
    StartSim({"--page-size=64", std::string("--drop-write=") + c.dropWrite});
    LoadImage(1000);
    ReachPhase(P::Watching);
    on->presenter.WriteProgramPressed();
    ASSERT_TRUE(WaitFor([&] { return !on->State().write.active; }));

    const std::vector<WriteSeen> writes = Writes();
    ASSERT_GE(writes.size(), 3u);
    // The second request's reply was dropped: the same chunk went out again.
    EXPECT_EQ(writes[1].row, 4);
    EXPECT_EQ(writes[2].row, 4);
    if (c.completes) {
        EXPECT_TRUE(on->view.errorBoxes.empty());
        EXPECT_EQ(on->State().poll, PollMode::ByAddress);
        EXPECT_EQ(writes.back().row, 60);
    } else {
        ASSERT_EQ(on->view.errorBoxes.size(), 1u);
        EXPECT_EQ(
            on->view.errorBoxes[0].text,
            "Связь потеряна\nЗапись не завершена: прошивка в приборе неполная; повторите запись");
        EXPECT_EQ(on->view.errorBoxes[0].caption, "ВНИМАНИЕ!!!");
        EXPECT_EQ(on->State().poll, PollMode::Off);
        EXPECT_EQ(on->view.CaptionOf(Control::PollByAddressButton),
                  "Начать опрос по сетевому адресу");
        EXPECT_EQ(writes.size(), 8u);  // 5 accepted and 3 missed
        // Nothing more goes out once the poll stopped.
        const size_t lines = LogLines().size();
        WaitFor([] { return false; }, std::chrono::seconds(1));
        EXPECT_EQ(LogLines().size(), lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Misses, MissedRepliesWithSim,
                         ::testing::Values(MissCase{"TwoMisses", "2,5", true},
                                           MissCase{"ThreeMisses", "2,5,8", false}),
                         [](const ::testing::TestParamInfo<MissCase>& info) {
                             return info.param.name;
                         });

// An instrument on a noisy bus: acknowledgements repeated by a repeater, or late beyond the
// reply time-out, with replies paced at real line speeds, and the session's clock in step with
// real time so that the request pause lasts its 30 ms. The write either puts exactly the image
// into the flash and ends as a success, or ends with a failure that says so.
struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// The reply time-out of these tests; a late reply comes 150 ms after it.
constexpr int kFaultTimeoutMs = 500;

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    for (const char* speed : {"9600", "115200"}) {
        const std::string bps = speed;
        const std::string late = std::to_string(kFaultTimeoutMs + 150);
        cases.push_back({nullptr, {"--line-speed=" + bps, "--duplicate-acks=5"}});
        cases.push_back({nullptr, {"--line-speed=" + bps, "--duplicate-acks=25"}});
        cases.push_back(
            {nullptr, {"--line-speed=" + bps, "--late-rows=4,12", "--late-ms=" + late}});
    }
    static const char* const kNames[] = {"Repeated5ms9600",    "Repeated25ms9600",
                                         "LateRows9600",       "Repeated5ms115200",
                                         "Repeated25ms115200", "LateRows115200"};
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].name = kNames[i];
    return cases;
}

class FaultyLineWithSim : public ExchangeWithSim,
                          public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyLineWithSim, FlashEqualsTheImageOrTheWriteSaysItFailed) {
    std::vector<std::string> args = GetParam().simArgs;
    args.push_back("--page-size=128");
    StartSim(args);
    on->clockFollowsRealTime = true;
    on->ports.Rebuild(kFaultTimeoutMs);
    const std::vector<uint8_t> image = LoadImage(1168);
    ReachPhase(P::Watching);
    on->presenter.WriteProgramPressed();
    ASSERT_TRUE(WaitFor([&] { return !on->State().write.active; }));

    // The instrument carries out every request it got, in order: let it take in all that went
    // out before its flash is read.
    const uint32_t sent = on->State().write.chunksSent;
    WaitFor([&] { return Writes().size() >= sent; }, std::chrono::seconds(5));
    // The rows went out in order, each chunk starting where the last accepted one ended.
    const std::vector<WriteSeen> writes = Writes();
    std::string seen;
    for (const auto& w : writes)
        seen += std::to_string(w.row) + " ";
    // A chunk is as long as its request says: a busy machine that missed the page size's reply
    // writes a row a chunk.
    int start = 0;
    int next = 0;
    for (const auto& w : writes) {
        EXPECT_TRUE(w.row == next || w.row == start) << seen;
        start = w.row;
        next = w.row + w.count / 16;
    }
    const std::vector<uint8_t> flash = SavedFlash();
    ASSERT_EQ(flash.size(), 1'024'000u);
    if (!on->view.errorBoxes.empty()) {
        // A busy machine can miss three replies: the write then says it failed.
        EXPECT_EQ(
            on->view.errorBoxes[0].text,
            "Связь потеряна\nЗапись не завершена: прошивка в приборе неполная; повторите запись")
            << seen;
        EXPECT_EQ(on->State().poll, PollMode::Off);
        return;
    }
    EXPECT_EQ(writes.back().row, 72) << seen;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << seen;
    EXPECT_EQ(on->State().poll, PollMode::ByAddress);
}

INSTANTIATE_TEST_SUITE_P(NoisyBus, FaultyLineWithSim, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace brandwick::testing
