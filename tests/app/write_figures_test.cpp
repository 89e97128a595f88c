// What the operator sees of a write beside the bar: its figures in the progress window's lower
// part while it runs, and the work page's note once it has completed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "exchange/instrument_session.h"
#include "text/texts.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// Worked out by hand: 4096 bytes in 1.905 s are 2.0997 KiB/s, and the 28672 bytes left take
// 13.335 s at that rate.
TEST(WriteFigureTexts, BytesRateTimeLeftAndResends) {
    const struct {
        uint32_t bytes, total;
        int64_t elapsedMs;
        uint32_t resent;
        const char* amount;
        const char* remaining;
    } cases[] = {
        {4096, 32768, 1905, 0, "Записано 4096 из 32768 байт · 2,1 КБ/с",
         "Осталось 14 с · повторов: 0"},
        {0, 32768, 500, 0, "Записано 0 из 32768 байт", "Повторов: 0"},
        {16, 32768, 0, 2, "Записано 16 из 32768 байт", "Повторов: 2"},
        {3000, 4000, 1000, 0, "Записано 3000 из 4000 байт · 2,9 КБ/с",
         "Осталось 1 с · повторов: 0"},
        {1024, 262144, 1000, 1, "Записано 1024 из 262144 байт · 1,0 КБ/с",
         "Осталось 255 с · повторов: 1"},
        {4000, 4000, 2000, 3, "Записано 4000 из 4000 байт · 2,0 КБ/с",
         "Осталось 0 с · повторов: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const texts::WriteFigureLines lines =
            texts::WriteFigures(c.bytes, c.total, c.elapsedMs, c.resent);
        EXPECT_EQ(lines.amount, c.amount);
        EXPECT_EQ(lines.remaining, c.remaining);
    }
    const struct {
        uint32_t bytes;
        int64_t elapsedMs;
        const char* text;
    } done[] = {
        {32768, 17350, "Записано 32768 байт за 17,4 с"},
        {4000, 0, "Записано 4000 байт за 0,0 с"},
        {16, 49, "Записано 16 байт за 0,0 с"},
        {16, 50, "Записано 16 байт за 0,1 с"},
    };
    for (const auto& d : done)
        EXPECT_EQ(texts::WriteDoneText(d.bytes, d.elapsedMs), d.text);
}

std::vector<uint8_t> FigureImage(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 5 + i / 256);
    return bytes;
}

// Saved only when BRANDWICK_SHOT_DIR names a folder: pictures for a person, not for the test.
void SaveShot(QWidget& widget, const char* name) {
    const char* dir = std::getenv("BRANDWICK_SHOT_DIR");
    if (dir == nullptr || *dir == '\0')
        return;
    std::filesystem::create_directories(dir);
    const QString path = QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name);
    EXPECT_TRUE(widget.grab().save(path, "PNG")) << path.toStdString();
}

class WriteFiguresTest : public WindowTest {
  protected:
    void ReadyToWrite(size_t imageSize) {
        LoadImage(FigureImage(imageSize));
        ASSERT_TRUE(PollIntoBootloader());
        ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    }
    QString Note() { return Find<QLabel>("WriteDone")->text(); }
};

// 4000 bytes go in chunks of 64: the last chunk reaches past the image, and the bytes counted
// stop at the image's size.
TEST_F(WriteFiguresTest, FiguresFollowTheWriteAndTheNoteTellsItsEnd) {
    StartWithSim({"--drop-write=3"});
    ReadyToWrite(4000);
    QLabel* amount = Find<QLabel>("WriteAmount");
    QLabel* remaining = Find<QLabel>("WriteRemaining");
    ASSERT_NE(amount, nullptr);
    ASSERT_NE(remaining, nullptr);
    EXPECT_EQ(amount->window(), &Progress());
    EXPECT_GE(amount->y(), 150) << "below the cancel button";
    EXPECT_GE(remaining->y(), amount->y() + amount->height());
    EXPECT_LE(remaining->y() + remaining->height(), 200);

    struct Seen {
        QString amount, remaining;
        uint32_t row, resent;
        int64_t elapsedMs;
    };
    std::vector<Seen> seen;
    int64_t endMs = -1;
    const QMetaObject::Connection atEnd = QObject::connect(
        Find<QProgressBar>("ProcProgressBar"), &QProgressBar::valueChanged, [&](int value) {
            if (value == 100)
                endMs = Clock().NowMs();
        });
    const int64_t startMs = Clock().NowMs();  // the click below starts the write at once
    bool shotTaken = false;
    const QMetaObject::Connection during = QObject::connect(
        Find<QProgressBar>("ProcProgressBar"), &QProgressBar::valueChanged, [&](int percent) {
            if (!Progress().isVisible() || percent == 0 || percent == 100)
                return;
            const WriteProgress& w = App().Session().State().write;
            seen.push_back({amount->text(), remaining->text(), w.row, w.chunksResent,
                            Clock().NowMs() - startMs});
            if (!shotTaken && percent >= 40) {
                shotTaken = true;
                SaveShot(Progress(), "progress-window-during-write.png");
            }
        });
    Find<QPushButton>("WriteProg")->click();
    // Shown from the start, before any chunk has gone.
    ASSERT_TRUE(App().Session().State().write.active);
    EXPECT_EQ(amount->text(), QStringLiteral("Записано 0 из 4000 байт"));
    EXPECT_EQ(remaining->text(), QStringLiteral("Повторов: 0"));
    const bool ended =
        WaitFor([&] { return !Progress().isVisible(); }, std::chrono::milliseconds(60000));
    if (!ended)
        Find<QPushButton>("Cancel")->click();
    QObject::disconnect(atEnd);
    QObject::disconnect(during);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(errorBoxes_.empty());
    ASSERT_GE(seen.size(), 3u);
    const QRegularExpression amountShape(
        QStringLiteral("^Записано (\\d+) из 4000 байт · (\\d+),(\\d) КБ/с$"));
    const QRegularExpression remainingShape(
        QStringLiteral("^Осталось (\\d+) с · повторов: (\\d+)$"));
    bool resendSeen = false;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.amount.toStdString() + " / " + s.remaining.toStdString());
        const QRegularExpressionMatch a = amountShape.match(s.amount);
        const QRegularExpressionMatch r = remainingShape.match(s.remaining);
        ASSERT_TRUE(a.hasMatch());
        ASSERT_TRUE(r.hasMatch());
        const uint32_t bytes = std::min<uint32_t>(s.row * 16, 4000);
        EXPECT_EQ(a.captured(1).toUInt(), bytes);
        EXPECT_EQ(r.captured(2).toUInt(), s.resent);
        resendSeen = resendSeen || s.resent > 0;
        // The rate is the bytes over the write's time on the window's clock.
        ASSERT_GT(s.elapsedMs, 0);
        const uint64_t tenths = (uint64_t{bytes} * 10000 + 512 * uint64_t(s.elapsedMs)) /
                                (1024 * uint64_t(s.elapsedMs));
        EXPECT_EQ(a.captured(2).toUInt() * 10 + a.captured(3).toUInt(), tenths);
    }
    EXPECT_TRUE(resendSeen) << "the dropped reply's chunk went again";

    // Completed: the note gives the image's bytes and the time from the click to the end.
    ASSERT_GT(endMs, startMs);
    const int64_t ms = endMs - startMs;
    const std::string time =
        std::to_string((ms + 50) / 1000) + "," + std::to_string(((ms + 50) / 100) % 10);
    EXPECT_EQ(Note().toStdString(), "Записано 4000 байт за " + time + " с");
    EXPECT_TRUE(Find<QLabel>("WriteDone")->isVisible());
    SaveShot(Form(), "work-page-after-write.png");

    // It stands while the poll goes on, and goes when the poll starts again.
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    EXPECT_FALSE(Note().isEmpty());
    Find<QPushButton>("RequestAddress")->click();  // stop
    EXPECT_FALSE(Note().isEmpty()) << "a stop is no new poll";
    ASSERT_TRUE(PollIntoBootloader());
    EXPECT_EQ(Note(), QString());
}

// The note goes with a new file, and a write that did not complete leaves none.
TEST_F(WriteFiguresTest, NoteGoesWithANewFileAndAnEndedWriteLeavesNone) {
    StartWithSim();
    ReadyToWrite(256);
    RunWrite();
    ASSERT_TRUE(Note().startsWith(QStringLiteral("Записано 256 байт за ")));
    LoadImage(FigureImage(4000));
    EXPECT_EQ(Note(), QString()) << "a new file";

    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    RunWrite();
    ASSERT_TRUE(Note().startsWith(QStringLiteral("Записано 4000 байт за ")));
    // The next write is cancelled after its first chunk: no note of it, nor of the one before.
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    const int beeps = Beeps();
    bool cancelled = false;
    RunWrite([&](int percent) {
        if (percent > 0 && !cancelled) {
            cancelled = true;
            QTimer::singleShot(0, [&] { Find<QPushButton>("Cancel")->click(); });
        }
    });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(Beeps() - beeps, 1 + 3) << "the beeps of a cancelled write, as before";
    EXPECT_EQ(Note(), QString());
    EXPECT_TRUE(errorBoxes_.empty());
}

}  // namespace
}  // namespace brandwick::testing
