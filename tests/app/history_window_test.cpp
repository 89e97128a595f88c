// The window's writes in the write history: each ending of a write from the button adds its line,
// in the default file under XDG_STATE_HOME or in the file given with --log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brandwick/version.h"
#include "history/sha256.h"
#include "serial/serial_port.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// Gives one entry per line of the file. A missing file gives an empty vector, which the callers'
// size checks catch; a line that is not valid JSON fails the test but still counts, as an empty
// object.
std::vector<QJsonObject> HistoryOf(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<QJsonObject> out;
    for (std::string line; std::getline(f, line);) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        out.push_back(doc.object());
    }
    return out;
}

// A missing key and a value that is not a string both give "".
std::string Str(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

// The fallback is -1 so that a missing exit code cannot pass for 0, the code of a finished write.
int Int(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toInt(-1);
}

// One ending of a write and what its history line must say. `name` becomes part of the test's
// name, where GoogleTest takes only letters, digits and underscores, hence "link_lost" beside the
// result "link lost".
struct Case {
    const char* name;
    std::vector<std::string> simOptions;
    bool cancel;  // the operator's "Отмена" once the write has begun
    const char* result;
    int exitCode;
};

// Also used through the alias HistoryWindowLogTest by TEST_F tests, which have no parameter, so
// the fixture's own members must not call GetParam().
class HistoryWindowTest : public WindowTest, public ::testing::WithParamInterface<Case> {
  protected:
    std::string DefaultHistory() const { return folder_.Path() + "/state/brandwick/writes.jsonl"; }

    // Loads the image and polls until the write is offered.
    void ReadyToWrite(const std::vector<uint8_t>& image) {
        // The image is loaded before polling starts. A failed ASSERT in here leaves only this
        // helper, not the calling test.
        LoadImage(image);
        ASSERT_TRUE(PollIntoBootloader());
        ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    }
};

TEST_P(HistoryWindowTest, AWriteFromTheButtonAddsItsLine) {
    const Case& c = GetParam();
    StartWithSim(c.simOptions);
    const std::vector<uint8_t> image = TestImage(1000);  // 1008 bytes in whole rows
    ReadyToWrite(image);
    // With no file beforehand, the single line found later can only come from this write.
    ASSERT_FALSE(std::filesystem::exists(DefaultHistory()));
    bool cancelled = false;
    RunWrite([&](int percent) {
        // Waits for progress above 0, so that a cancelled write also has chunks to record, and
        // clicks only once however often progress is reported.
        if (c.cancel && !cancelled && percent > 0) {
            cancelled = true;
            // Posted to the event loop, so the click runs after this callback has returned and not
            // inside it.
            QTimer::singleShot(0, [&] { Find<QPushButton>("Cancel")->click(); });
        }
    });
    // Fails if the write ended before any progress at which it could be cancelled.
    EXPECT_EQ(cancelled, c.cancel);

    const std::vector<QJsonObject> lines = HistoryOf(DefaultHistory());
    ASSERT_EQ(lines.size(), 1u);
    const QJsonObject& o = lines[0];
    EXPECT_EQ(Str(o, "program"), "brandwick");
    EXPECT_EQ(Str(o, "version"), BRANDWICK_VERSION);
    EXPECT_EQ(Str(o, "port"), "COM" + std::to_string(App().Ports().ActivePortNumber()));
    EXPECT_EQ(Str(o, "device"), App().Stack().Port().DevicePath());
    EXPECT_EQ(Int(o, "address"), 1);
    EXPECT_EQ(Str(o, "file"), folder_.Path() + "/image.hex");
    EXPECT_EQ(Int(o, "size"), 1008);
    // Size and hash cover the padded image: the 1000 bytes loaded plus eight of 0xFF.
    std::vector<uint8_t> rows = image;
    rows.resize(1008, 0xFF);
    EXPECT_EQ(Str(o, "sha256"), history::Sha256Hex(rows));
    EXPECT_EQ(Str(o, "bootloader_before"), "1.2");
    EXPECT_EQ(Str(o, "result"), c.result);
    EXPECT_EQ(Int(o, "exit_code"), c.exitCode);
    EXPECT_GT(Int(o, "chunks"), 0);
    // The window does not wait for the new application: its version is not known.
    EXPECT_EQ(o.value(QLatin1String("application_after")), QJsonValue(QJsonValue::Null));

    // The history is private to its owner, folder and file alike; the mask drops the file type
    // bits from st_mode.
    struct stat st {};
    ASSERT_EQ(::stat((folder_.Path() + "/state/brandwick").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(DefaultHistory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only "cancelled" is brought about by the operator; the refusal and the lost link come from the
// simulator's options. Each ending has to leave at least one chunk counted, as the test asks for
// more than 0.
INSTANTIATE_TEST_SUITE_P(
    Endings, HistoryWindowTest,
    ::testing::Values(Case{"done", {}, false, "done", 0},
                      Case{"cancelled", {}, true, "cancelled", 130},
                      Case{"refused", {"--refuse-write=2,3,4"}, false, "refused", 6},
                      Case{"link_lost", {"--drop-write=2,3,4"}, false, "link lost", 5}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

using HistoryWindowLogTest = HistoryWindowTest;

// --log FILE: the lines go there, and the default file is not made.
TEST_F(HistoryWindowLogTest, TheLogOptionTakesTheLines) {
    historyPath_ = folder_.Path() + "/line-3.jsonl";
    StartWithSim({});
    ReadyToWrite(TestImage(512));
    RunWrite();
    // The second write can start only when the button is enabled again.
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    RunWrite();
    const std::vector<QJsonObject> lines = HistoryOf(historyPath_);
    // Two lines show that the second write was added after the first and did not replace it.
    ASSERT_EQ(lines.size(), 2u);
    for (const QJsonObject& o : lines) {
        EXPECT_EQ(Str(o, "result"), "done");
        // 512 is recorded without padding, unlike the 1000 bytes above that became 1008.
        EXPECT_EQ(Int(o, "size"), 512);
    }
    EXPECT_FALSE(std::filesystem::exists(DefaultHistory()));
}

// The window closed during a write: the write still gets its line, as cancelled.
TEST_F(HistoryWindowLogTest, ClosingTheWindowDuringAWriteRecordsIt) {
    StartWithSim({});
    ReadyToWrite(TestImage(4000));
    // Clicked directly, because the test has to act while the write is still running.
    Find<QPushButton>("WriteProg")->click();
    // Visible progress above 0 means the write has really begun, which the check on chunks below
    // relies on.
    ASSERT_TRUE(WaitFor([&] {
        return Progress().isVisible() && Find<QProgressBar>("ProcProgressBar")->value() > 0;
    }));
    // The file is read only after this returns, so the line must be written by the time the window
    // is gone.
    StopWindow();
    const std::vector<QJsonObject> lines = HistoryOf(DefaultHistory());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Str(lines[0], "result"), "cancelled");
    EXPECT_EQ(Int(lines[0], "exit_code"), 130);
    EXPECT_GT(Int(lines[0], "chunks"), 0);
}

}  // namespace
}  // namespace brandwick::testing
