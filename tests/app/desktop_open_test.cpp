// A firmware file reaching the window from the desktop: dropped on it from a file manager, or
// named on the command line (the desktop entry's %f). Either goes through the open button's
// procedure, with its texts, refusals, label and enabled states.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

std::vector<uint8_t> DesktopImage(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 3);
    return bytes;
}

QMimeData* UrlData(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

QUrl FileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

TEST(DroppedFirmwareFile, OneLocalHexOrBinFileInEitherCase) {
    const struct {
        const char* what;
        QList<QUrl> urls;
        const char* file;  // "" when the drop opens nothing
    } cases[] = {
        {"hex", {FileUrl("/data/a.hex")}, "/data/a.hex"},
        {"HEX", {FileUrl("/data/b.HEX")}, "/data/b.HEX"},
        {"Bin", {FileUrl("/data/c.Bin")}, "/data/c.Bin"},
        {"name with blanks", {FileUrl("/data/прошивка 1.bin")}, "/data/прошивка 1.bin"},
        {"text file", {FileUrl("/data/notes.txt")}, ""},
        {"no suffix", {FileUrl("/data/hex")}, ""},
        {"two files", {FileUrl("/data/a.hex"), FileUrl("/data/b.hex")}, ""},
        {"remote file", {QUrl(QStringLiteral("https://example.org/a.hex"))}, ""},
        {"no file", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QMimeData> data(UrlData(c.urls));
        EXPECT_EQ(MainWindow::DroppedFirmwareFile(data.get()), QString::fromUtf8(c.file));
    }
    QMimeData text;
    text.setText(QStringLiteral("/data/a.hex"));
    EXPECT_EQ(MainWindow::DroppedFirmwareFile(&text), QString()) << "a path as text is no file";
    EXPECT_EQ(MainWindow::DroppedFirmwareFile(nullptr), QString());
}

TEST(StartupArguments, TraceAndTheFileToOpen) {
    const struct {
        const char* what;
        std::vector<const char*> args;
        std::string trace;
        std::vector<std::string> files;
    } cases[] = {
        {"nothing", {}, "", {}},
        {"a file", {"/home/op/a.hex"}, "", {"/home/op/a.hex"}},
        {"a relative file", {"a.HEX"}, "", {"a.HEX"}},
        {"trace and file", {"--trace", "t.txt", "a.bin"}, "t.txt", {"a.bin"}},
        {"file and trace=", {"a.bin", "--trace=t.txt"}, "t.txt", {"a.bin"}},
        {"a file URL", {"file:///home/op/my%20fw.hex"}, "", {"/home/op/my fw.hex"}},
        {"unknown option", {"--verbose", "a.hex"}, "", {"a.hex"}},
        {"after --", {"--", "--trace"}, "", {"--trace"}},
        {"two files", {"a.hex", "b.hex"}, "", {"a.hex", "b.hex"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> argv = {"brandwick"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const StartupArguments parsed =
            ParseStartupArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(parsed.tracePath, c.trace);
        EXPECT_EQ(parsed.files, c.files);
    }
}

// What the operator sees after a file was opened one way or the other.
struct Outcome {
    bool loaded = false;
    std::string label;
    bool writeEnabled = false;
    int beeps = 0;
    std::vector<std::string> boxes;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "loaded " << o.loaded << ", label \"" << o.label << "\", write "
        << (o.writeEnabled ? "on" : "off") << ", beeps " << o.beeps << ", boxes";
    for (const std::string& b : o.boxes)
        *os << " [" << b << "]";
}

class DesktopOpenTest : public WindowTest {
  protected:
    void SetUp() override {
        Configure(1, 9600, true, true);
        good = folder_.Path() + "/good.HEX";
        WriteFile(good, IntelHexText(DesktopImage(64)));
    }
    // Opens `path` by `open` from a known start: the write button enabled, no box yet.
    Outcome OpenBy(const std::function<void(const std::string&)>& open, const std::string& path) {
        Find<QPushButton>("WriteProg")->setEnabled(true);
        errorBoxes_.clear();
        const int beeps = Beeps();
        open(path);
        Outcome o;
        o.loaded = App().ProgramImage().Loaded();
        o.label = Find<QLabel>("ProgFile")->text().toStdString();
        o.writeEnabled = Find<QPushButton>("WriteProg")->isEnabled();
        o.beeps = Beeps() - beeps;
        for (const ErrorBox& box : errorBoxes_)
            o.boxes.push_back(box.caption + ": " + box.text);
        return o;
    }
    void ByButton(const std::string& path) { OpenProgramFile(path); }
    // A drag from a file manager: it enters, and is dropped when the window took it.
    bool Drop(const std::string& path) {
        std::unique_ptr<QMimeData> data(UrlData({FileUrl(path)}));
        const QPoint at = Find<QPushButton>("OpenProgFile")->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&Form(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(&Form(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        // The file opens once the drop's handling is over.
        WaitFor([&] { return !errorBoxes_.empty() || App().ProgramImage().Loaded(); },
                std::chrono::seconds(5));
        return true;
    }
    std::string good;
};

// Each file opened by the button, then by a drop: the same outcome, box texts and all.
TEST_F(DesktopOpenTest, DropOpensAsTheButtonDoes) {
    StartWindow();
    const std::string badHex = folder_.Path() + "/bad.hex";
    WriteFile(badHex, ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n");
    const std::string empty = folder_.Path() + "/empty.Bin";
    WriteFile(empty, "");
    const std::string raw = folder_.Path() + "/raw.bin";
    WriteFile(raw, std::string(300, '\x5A'));
    const std::string gone = folder_.Path() + "/gone.hex";
    for (const std::string& path : {good, badHex, empty, raw, gone}) {
        SCOPED_TRACE(path);
        const Outcome byButton = OpenBy([&](const std::string& p) { ByButton(p); }, path);
        // From a clean slate again: nothing loaded, the label empty.
        OpenBy([&](const std::string& p) { ByButton(p); }, folder_.Path() + "/none.hex");
        const Outcome byDrop = OpenBy([&](const std::string& p) { EXPECT_TRUE(Drop(p)); }, path);
        EXPECT_EQ(byDrop, byButton);
    }
}

// Where the button could not be pressed, a drop is not taken either.
TEST_F(DesktopOpenTest, DropIsRefusedOnTheSettingsPageAndDuringAWrite) {
    StartWindow();
    const int beeps = Beeps();
    std::unique_ptr<QMimeData> text(UrlData({FileUrl(folder_.Path() + "/notes.txt")}));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, text.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&Form(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << "no firmware file";

    Progress().OpenProgress("Запись памяти программ");
    ASSERT_TRUE(WaitFor([&] { return Progress().isVisible(); }));
    EXPECT_FALSE(Drop(good)) << "a write runs";
    Progress().CloseProgress();

    auto* pages = Find<QTabWidget>("MainTab");
    pages->setCurrentIndex(1);
    EXPECT_FALSE(Drop(good)) << "settings page";
    pages->setCurrentIndex(0);
    ASSERT_TRUE(PortsSettled());
    EXPECT_FALSE(App().ProgramImage().Loaded());
    EXPECT_TRUE(errorBoxes_.empty());
    EXPECT_EQ(Beeps() - beeps, 2) << "the two page switches only";

    EXPECT_TRUE(Drop(good));
    EXPECT_TRUE(App().ProgramImage().Loaded());
}

// The file named on the command line opens once the window is up, as the button opens it.
TEST_F(DesktopOpenTest, FileFromTheCommandLineOpensAtTheStart) {
    const std::string missing = folder_.Path() + "/missing.hex";
    const struct {
        std::string path;
        bool loaded;
        std::vector<std::string> boxes;
    } cases[] = {
        {good, true, {}},
        {missing, false, {"Не удалось открыть файл прошивки: файл не найден"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        startFile_ = c.path;
        StartWindow();
        EXPECT_TRUE(WaitFor([&] { return App().ProgramImage().Loaded() || !errorBoxes_.empty(); }));
        EXPECT_EQ(App().ProgramImage().Loaded(), c.loaded);
        EXPECT_EQ(Find<QLabel>("ProgFile")->text().toStdString(), c.loaded ? c.path : "");
        std::vector<std::string> boxes;
        for (const ErrorBox& box : errorBoxes_)
            boxes.push_back(box.text);
        EXPECT_EQ(boxes, c.boxes);
        StopWindow();
        errorBoxes_.clear();
    }
}

// Whether the process holds `path` open: a loaded image keeps its file open.
bool HoldsOpen(pid_t pid, const std::string& path) {
    std::error_code ignored;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(folder, ignored)) {
        if (std::filesystem::read_symlink(fd.path(), ignored) == path)
            return true;
    }
    return false;
}

// The real program, started as a file manager starts it through the desktop entry (and as one
// types it): the file opens without a click.
TEST(ProgramFileArgument, TheFileNamedOnTheCommandLineIsOpened) {
    TempFolder folder;
    const std::string file = folder.Path() + "/fw one.HEX";
    WriteFile(file, IntelHexText(DesktopImage(48)));
    const struct {
        const char* what;
        std::string argument;
    } cases[] = {
        {"absolute path", file},
        {"path relative to the working folder", "fw one.HEX"},
        {"file URL", "file://" + folder.Path() + "/fw%20one.HEX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (::chdir(folder.Path().c_str()) != 0)
                ::_exit(126);
            ::execl(BRANDWICK_EXE_PATH, "brandwick", c.argument.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A hang guard, not a timing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!HoldsOpen(pid, file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(HoldsOpen(pid, file));
        ::kill(pid, SIGTERM);
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
    }
}

}  // namespace
}  // namespace brandwick::testing
