// A firmware file rewritten by another program after it was opened: the write sends the file as
// it is at the press of the program write button, or does not start and says why. Against the
// simulated instrument over a pseudo-terminal; the flash it saves shows what reached it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/event_wait.h"
#include "support/image_files.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

// Runs a session against a simulator process in a temporary directory and judges it by two files
// the simulator leaves there, its log and its saved flash. Both suites take the same path: write a
// file, call OpenAndPoll, change the file on disk, press the button. One then expects the new
// bytes in flash, the other an error box, an unloaded image and a poll that goes on. SavedFlash
// stops the simulator, so it comes after every wait that needs a live instrument.
struct ConfigHome {
    explicit ConfigHome(const TempDir& dir) { setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1); }
};

// The same seed gives the same bytes on every run, and the tests use different seeds for the old
// and new contents, so one cannot pass for the other.
std::string Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Truncation leaves no tail of a longer old file, and the temporary stream closes at the end of
// the statement, so the bytes are in the file before the next step.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ChangedFileWrite : public ::testing::Test {
  protected:
    ChangedFileWrite() : home(dir) {}

    // Opens path as the program image, then polls the instrument until it waits in its
    // bootloader with the program write button enabled.
    void OpenAndPoll(const std::string& path) {
        ASSERT_TRUE(sim.Start(
            INSTRUMENT_SIM_EXE,
            {"--page-size=64", "--log=" + (dir / "sim.log"), "--save-flash=" + (dir / "flash.bin")},
            dir.Path().string()))
            << sim.firstLine;
        // The session needs the port number of a simulator that has already started, which is why
        // it is created here and not in the constructor.
        on = std::make_unique<SessionOnPort>(sim.comNumber, 19200, 300, &clock);
        const ImageOpenOutcome opened = OpenImageFile(*on->program, path);
        ASSERT_TRUE(opened.loaded) << opened.errorText;
        view().SetCaption(Control::ProgramFile, opened.labelText);
        on->presenter.ImagesChanged();
        on->presenter.PollByAddressPressed();
        ASSERT_TRUE(on->WaitFor([&] { return on->State().phase == SessionPhase::Watching; },
                                std::chrono::seconds(60)));
        ASSERT_TRUE(
            on->WaitFor([&] { return CountLines("RX 01 FD") >= 2; }, std::chrono::seconds(60)));
        // The steady poll's phase is set as its request goes out; the offer comes with its reply.
        ASSERT_TRUE(
            on->WaitFor([&] { return on->State().writeProgramOffered; }, std::chrono::seconds(60)));
        ASSERT_TRUE(view().Enabled(Control::WriteProgramButton));
    }

    RecordingView& view() { return on->view; }

    // Counts log lines that begin with prefix, reading the file afresh on each call because the
    // simulator is still adding to it. A log that cannot be opened counts as 0.
    int CountLines(const std::string& prefix) const {
        std::ifstream f(dir / "sim.log");
        int n = 0;
        for (std::string l; std::getline(f, l);)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<uint8_t> SavedFlash() {
        sim.Stop();
        std::ifstream f(dir / "flash.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    // Members are destroyed in reverse order: the session goes first, while its clock and the
    // simulator still exist, and the directory holding their files goes last.
    TempDir dir;
    ConfigHome home;
    SimProcess sim;
    ManualScheduler clock;
    std::unique_ptr<SessionOnPort> on;
};

struct Rewrite {
    const char* name;
    size_t oldSize;
    size_t newSize;
    bool byRename;  // a new file moved over the old name, as editors and build tools do
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Rewrite;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Rewrite& r, std::ostream* os) {
    *os << r.name;
}

class ChangedFileIsWrittenAsItIsNow : public ChangedFileWrite,
                                      public ::testing::WithParamInterface<Rewrite> {};

TEST_P(ChangedFileIsWrittenAsItIsNow, TheFlashHoldsTheNewFile) {
    const Rewrite& c = GetParam();
    const std::string path = dir / "firmware.bin";
    WriteFile(path, Random(c.oldSize, 1));
    OpenAndPoll(path);

    const std::string now = Random(c.newSize, 2);
    if (c.byRename) {
        // The new file is made in the same directory because rename cannot move a file across file
        // systems. In this case the size stays 512 as well, so neither name nor size shows the
        // change.
        const std::string other = dir / "firmware.new";
        WriteFile(other, now);
        ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    } else {
        AgeBySecond(path);
        WriteFile(path, now);
    }

    on->presenter.WriteProgramPressed();
    ASSERT_TRUE(on->WaitFor([&] { return !on->State().write.active; }, std::chrono::seconds(60)));
    EXPECT_TRUE(view().errorBoxes.empty());
    EXPECT_EQ(view().CaptionOf(Control::ProgramFile), path);
    // A part row counts as a whole one: 600 bytes make (600 + 15) / 16 = 38 rows.
    const uint32_t rows = static_cast<uint32_t>((c.newSize + 15) / 16);
    EXPECT_EQ(on->program->rowCount, rows);
    EXPECT_EQ(on->program->lastRow, rows - 1);
    // Rows go out in chunks of one 64-byte page, one logged request each: 38 rows are 608 bytes,
    // hence 10 requests, where the old 1000 bytes would have taken 16.
    EXPECT_EQ(CountLines("RX 01 85 31 "), static_cast<int>((rows * 16 + 63) / 64));

    // Everything past the new file must read 0xFF, so a remainder of a longer old file would show
    // up here.
    std::vector<uint8_t> expected(ImageCapacity, 0xFF);
    std::copy(now.begin(), now.end(), expected.begin());
    const std::vector<uint8_t> flash = SavedFlash();
    ASSERT_EQ(flash.size(), expected.size());
    EXPECT_TRUE(flash == expected);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ChangedFileIsWrittenAsItIsNow,
                         ::testing::Values(Rewrite{"Shorter", 1000, 600, false},
                                           Rewrite{"Longer", 300, 900, false},
                                           Rewrite{"SameSizeReplaced", 512, 512, true}),
                         [](const ::testing::TestParamInfo<Rewrite>& info) {
                             return info.param.name;
                         });

struct Spoiled {
    const char* name;
    // Damages the file at the given path; it runs after the image was loaded and before the button
    // is pressed.
    std::function<void(const std::string&)> spoil;
    std::string box;
};

void PrintTo(const Spoiled& s, std::ostream* os) {
    *os << s.name;
}

class ChangedFileThatNoLongerLoads : public ChangedFileWrite,
                                     public ::testing::WithParamInterface<Spoiled> {};

TEST_P(ChangedFileThatNoLongerLoads, StartsNoWriteAndSaysWhy) {
    const std::string path = dir / "firmware.hex";
    // A minimal Intel HEX file: one data byte 0x11 at address 0, then the end record. The checksum
    // makes the record sum to zero: 01 + 11 + EE = 0x100.
    WriteFile(path, ":0100000011EE\r\n:00000001FF\r\n");
    OpenAndPoll(path);
    GetParam().spoil(path);

    on->presenter.WriteProgramPressed();
    // Checked with no wait in between: the refusal must be complete when the button handler
    // returns.
    EXPECT_FALSE(on->State().write.active);
    EXPECT_TRUE(view().progressCaptions.empty());
    ASSERT_EQ(view().errorBoxes.size(), 1u);
    EXPECT_EQ(view().errorBoxes[0].text, GetParam().box);
    EXPECT_EQ(view().errorBoxes[0].caption, "ВНИМАНИЕ!!!");
    EXPECT_EQ(view().CaptionOf(Control::ProgramFile), "");
    EXPECT_FALSE(view().Enabled(Control::WriteProgramButton));
    // The image loaded earlier is dropped too, so the old contents cannot be written by a second
    // press.
    EXPECT_FALSE(on->program->Loaded());

    // The poll goes on, and nothing was written.
    const int polls = CountLines("RX 01 FD");
    // Further polls give the session the chance to offer the write again, so the button is checked
    // once more after them.
    ASSERT_TRUE(
        on->WaitFor([&] { return CountLines("RX 01 FD") >= polls + 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(view().Enabled(Control::WriteProgramButton));
    EXPECT_EQ(CountLines("RX 01 85 31 "), 0);
    const std::vector<uint8_t> flash = SavedFlash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(
    Spoils, ChangedFileThatNoLongerLoads,
    ::testing::Values(Spoiled{"BadChecksum",
                              [](const std::string& p) {
                                  AgeBySecond(p);
                                  WriteFile(p, ":0100000011EE\r\n:0100010022DD\r\n:00000001FF\r\n");
                              },
                              "Ошибка в строке 2 файла прошивки: неверная контрольная сумма"},
                      Spoiled{"Removed", [](const std::string& p) { unlink(p.c_str()); },
                              "Не удалось открыть файл прошивки: файл не найден"}),
    [](const ::testing::TestParamInfo<Spoiled>& info) { return info.param.name; });

}  // namespace
}  // namespace brandwick::testing
