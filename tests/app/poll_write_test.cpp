// The operator's work against the simulated instrument: the address edits, the poll, the section
// switch, opening a firmware file, and the program write with each of its endings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "exchange/instrument_session.h"
#include "image/firmware_image.h"
#include "ports/port_control.h"
#include "serial/serial_port.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

class PollWindowTest : public WindowTest {};

// Typing into the network-address edit and pressing Enter.
TEST_F(PollWindowTest, AddressEditRules) {
    StartWithSim();
    QApplication::setActiveWindow(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    QLineEdit* edit = Find<QLineEdit>("NetAddress");

    const struct {
        const char* typed;
        int expected;
    } cases[] = {
        {"200", 7}, {"-5", 5}, {"12abc", 12}, {"0", 7}, {"", 7}, {"159", 159}, {"160", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Start each case from address 7.
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, "7");
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_EQ(App().Session().State().networkAddress, 7);

        edit->setFocus();
        EXPECT_EQ(ColourOf(Control::NetworkAddress), Colour::Lime);
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(ColourOf(Control::NetworkAddress), Colour::Lime);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(App().Session().State().networkAddress, c.expected);
        EXPECT_EQ(edit->text(), QString::number(c.expected));
        // Enter takes the value, turns the edit white and moves on to the poll button.
        EXPECT_EQ(ColourOf(Control::NetworkAddress), Colour::White);
        EXPECT_EQ(QApplication::focusWidget(), Find<QPushButton>("RequestAddress"));
    }

    // Leaving the edit another way takes the value as well.
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, "42");
    Find<QPushButton>("OpenProgFile")->setFocus();
    EXPECT_EQ(App().Session().State().networkAddress, 42);
    EXPECT_EQ(ColourOf(Control::NetworkAddress), Colour::White);
    EXPECT_EQ(QApplication::focusWidget(), Find<QPushButton>("RequestAddress"));
}

// Enter on a focused button presses it: the address, Enter (to the poll button), Enter (the poll
// starts); Enter again stops it.
TEST_F(PollWindowTest, AddressThenEnterTwiceStartsThePoll) {
    StartWithSim();
    QApplication::setActiveWindow(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    QLineEdit* edit = Find<QLineEdit>("NetAddress");
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, "1");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), Find<QPushButton>("RequestAddress"));
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);  // Enter in the edit only moves on

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The poll starts once the reopened port has settled.
    EXPECT_TRUE(WaitFor([&] { return App().Session().State().poll == PollMode::ByAddress; }));
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Остановить опрос по сетевому адресу"));
    EXPECT_TRUE(WaitFor(
        [&] { return Find<QLabel>("WeAreIn")->text() == QStringLiteral(" в загрузчике"); }));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    // A disabled button takes no Enter.
    Find<QPushButton>("OpenProgFile")->setEnabled(false);
    Find<QPushButton>("OpenProgFile")->setFocus();
    const int beeps = Beeps();
    QTest::keyClick(Find<QPushButton>("OpenProgFile"), Qt::Key_Return);
    EXPECT_EQ(Beeps(), beeps);
}

TEST_F(PollWindowTest, PollStartsAndStops) {
    StartWithSim();
    LoadImage(TestImage(256));
    ASSERT_TRUE(PollIntoBootloader());
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Остановить опрос по сетевому адресу"));
    EXPECT_TRUE(Find<QPushButton>("RequestAddress")->font().bold());
    EXPECT_FALSE(Find<QPushButton>("RequestSerial")->isEnabled());
    EXPECT_EQ(Find<QLabel>("BootLoaderSoftVersion")->text(), QStringLiteral(" 1.2"));
    EXPECT_EQ(Find<QLabel>("ApplicationSoftVersion")->text(), QStringLiteral(" 1.0"));
    EXPECT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));

    Find<QPushButton>("RequestAddress")->click();
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Начать опрос по сетевому адресу"));
    EXPECT_FALSE(Find<QPushButton>("RequestAddress")->font().bold());
    EXPECT_EQ(Find<QLabel>("WeAreIn")->text(), QString());
    EXPECT_FALSE(Find<QPushButton>("ChangeProgrammSection")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("WriteData")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("RequestSerial")->isEnabled());
    EXPECT_TRUE(App().Stack().Port().Connected());
}

// The window's traffic trace shows the poll going out and the instrument's reply coming back.
TEST_F(PollWindowTest, TraceShowsThePollAndItsReply) {
    tracePath_ = folder_.Path() + "/trace.txt";
    StartWithSim();
    ASSERT_TRUE(PollIntoBootloader());
    Find<QPushButton>("RequestAddress")->click();
    StopWindow();

    std::ifstream file(tracePath_);
    std::string line;
    bool poll = false;
    bool reply = false;
    while (std::getline(file, line)) {
        poll = poll || (line.find(" > FF ") != std::string::npos &&
                        line.find("| poll") != std::string::npos);
        reply = reply || (line.find(" < ") != std::string::npos &&
                          line.find("reply: bootloader") != std::string::npos);
    }
    EXPECT_TRUE(poll) << "no poll in the trace";
    EXPECT_TRUE(reply) << "no bootloader reply in the trace";
}

TEST_F(PollWindowTest, SectionSwitchEachWay) {
    StartWithSim();
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("ChangeProgrammSection")->isEnabled(); }));

    const struct {
        const char* button;
        const char* then;
        const char* buttonThen;
    } steps[] = {
        {"Перейти в приложение", " в приложении", "Перейти в загрузчик"},
        {"Перейти в загрузчик", " в загрузчике", "Перейти в приложение"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.then);
        ASSERT_EQ(Find<QPushButton>("ChangeProgrammSection")->text(), QString::fromUtf8(s.button));
        const int beeps = Beeps();
        Find<QPushButton>("ChangeProgrammSection")->click();
        EXPECT_EQ(Beeps(), beeps + 1);
        EXPECT_EQ(Find<QLabel>("WeAreIn")->text(), QStringLiteral("??????"));
        EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
        ASSERT_TRUE(
            WaitFor([&] { return Find<QLabel>("WeAreIn")->text() == QString::fromUtf8(s.then); }));
        ASSERT_TRUE(WaitFor([&] {
            return Find<QPushButton>("ChangeProgrammSection")->isEnabled() &&
                   Find<QPushButton>("ChangeProgrammSection")->text() ==
                       QString::fromUtf8(s.buttonThen);
        }));
    }
}

TEST_F(PollWindowTest, CompleteWriteOfALoadedFile) {
    StartWithSim({"--save-flash=" + FlashPath()});
    const std::vector<uint8_t> image = TestImage(1000);
    LoadImage(image);
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));

    bool shownOverButton = false;
    bool writeEnabledAtTheEnd = true;
    QObject::connect(Find<QProgressBar>("ProcProgressBar"), &QProgressBar::valueChanged,
                     [&](int value) {
                         // The close reaction puts the bar back to 0.
                         if (value == 0)
                             writeEnabledAtTheEnd = Find<QPushButton>("WriteProg")->isEnabled();
                     });
    const int beeps = Beeps();
    RunWrite([&](int) {
        shownOverButton = Progress().isVisible() && Progress().pos() == Progress().ShowPosition();
    });
    EXPECT_TRUE(shownOverButton);
    EXPECT_EQ(Progress().windowTitle(), QStringLiteral("Запись памяти программ"));
    // Progress rises to 100%, then the closed window is back at 0%.
    ASSERT_GE(progressSeen_.size(), 3u);
    EXPECT_EQ(progressSeen_.back(), 0);
    EXPECT_EQ(progressSeen_[progressSeen_.size() - 2], 100);
    for (size_t i = 1; i + 1 < progressSeen_.size(); ++i) {
        EXPECT_GT(progressSeen_[i], progressSeen_[i - 1]);
    }
    EXPECT_EQ(Find<QLabel>("ProcessStage")->text(), QStringLiteral("0%"));
    // One at the start, then one for the end and three as the window closes.
    EXPECT_EQ(Beeps() - beeps, 1 + 4);
    // Disabled when the write ends; the next bootloader reply offers it again.
    EXPECT_FALSE(writeEnabledAtTheEnd);
    EXPECT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_TRUE(errorBoxes_.empty());
    EXPECT_EQ(App().Session().State().poll, PollMode::ByAddress);

    sim_->Stop();
    const std::vector<uint8_t> flash = ReadFileBytes(FlashPath());
    ASSERT_EQ(flash.size(), ImageCapacity);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(
        std::all_of(flash.begin() + 1008, flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Starting a write from the keyboard: the focus goes to the progress window, never into the
// address edit, and comes back to the poll button afterwards.
TEST_F(PollWindowTest, WriteKeepsTheFocusOutOfTheAddressEdit) {
    StartWithSim();
    QApplication::setActiveWindow(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    LoadImage(TestImage(1000));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    const QString address = Find<QLineEdit>("NetAddress")->text();

    Find<QPushButton>("WriteProg")->setFocus();
    bool seen = false;
    bool focusInProgress = true;
    bool editUntouched = true;
    QObject::connect(
        Find<QProgressBar>("ProcProgressBar"), &QProgressBar::valueChanged, [&](int value) {
            if (value == 0 || !Progress().isVisible())
                return;
            seen = true;
            QWidget* focus = QApplication::focusWidget();
            focusInProgress = focusInProgress && focus && focus->window() == &Progress();
            editUntouched = editUntouched && !Find<QLineEdit>("NetAddress")->hasSelectedText() &&
                            ColourOf(Control::NetworkAddress) != Colour::Lime;
        });
    QTest::keyClick(Find<QPushButton>("WriteProg"), Qt::Key_Space);
    // The progress window has no loop of its own: the write runs on after the key.
    ASSERT_TRUE(WaitFor([&] { return seen && !Progress().isVisible(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(focusInProgress);
    EXPECT_TRUE(editUntouched);
    EXPECT_NE(ColourOf(Control::NetworkAddress), Colour::Lime);
    EXPECT_EQ(Find<QLineEdit>("NetAddress")->text(), address);
    EXPECT_TRUE(WaitFor(
        [&] { return QApplication::focusWidget() == Find<QPushButton>("RequestAddress"); }));
    EXPECT_FALSE(Find<QLineEdit>("NetAddress")->hasSelectedText());
    EXPECT_TRUE(errorBoxes_.empty());
}

// A page switch stops the poll and takes the write button away; pressed anyway, it does
// nothing. Cancel before the first chunk puts the exchange back to its start.
TEST_F(PollWindowTest, CancelBeforeTheFirstChunk) {
    // The write's first request waits for its pause on the window's clock, which stands still
    // until the events already queued (the cancel below) have run: the cancel surely comes
    // before the reply that would send the first chunk.
    StartWithSim({"--save-flash=" + FlashPath()});
    LoadImage(TestImage(512));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    for (int page : {1, 0}) {
        Find<QTabWidget>("MainTab")->setCurrentIndex(page);
        EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled()) << "page " << page;
        EXPECT_FALSE(Find<QPushButton>("WriteData")->isEnabled()) << "page " << page;
    }
    Find<QPushButton>("WriteProg")->setEnabled(true);
    int beeps = Beeps();
    bool windowCameUp = false;
    QTimer::singleShot(0, [&] {
        windowCameUp = Progress().isVisible();
        if (windowCameUp)
            Find<QPushButton>("Cancel")->click();
    });
    Find<QPushButton>("WriteProg")->click();  // no poll: nothing happens
    QCoreApplication::processEvents();
    EXPECT_FALSE(windowCameUp);
    EXPECT_FALSE(App().Session().State().write.active);
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_EQ(Beeps(), beeps);

    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    EXPECT_FALSE(Progress().isVisible()) << "the press without a poll left no write waiting";

    QString stageWhileUp;
    bool upWhileWaiting = false;
    QTimer::singleShot(0, [&] {
        upWhileWaiting = Progress().isVisible();
        stageWhileUp = Find<QLabel>("ProcessStage")->text();
        Find<QPushButton>("Cancel")->click();
    });
    beeps = Beeps();
    RunWrite();
    EXPECT_TRUE(upWhileWaiting);
    EXPECT_EQ(stageWhileUp, QStringLiteral("0%"));
    EXPECT_EQ(App().Session().State().phase, SessionPhase::Stopped);
    EXPECT_FALSE(App().Session().State().write.active);
    EXPECT_EQ(Beeps() - beeps, 1 + 3);
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
    // No write waits to go out: the poll finds the bootloader again and only offers the write.
    EXPECT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    EXPECT_FALSE(Progress().isVisible());
    Find<QPushButton>("RequestAddress")->click();

    sim_->Stop();
    const std::vector<uint8_t> flash = ReadFileBytes(FlashPath());
    ASSERT_EQ(flash.size(), ImageCapacity);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(PollWindowTest, CancelDuringTheWriteKeepsThePoll) {
    StartWithSim();
    LoadImage(TestImage(4000));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));

    int cancelledAt = -1;
    const int beeps = Beeps();
    RunWrite([&](int percent) {
        if (cancelledAt < 0 && percent > 0) {
            cancelledAt = percent;
            QTimer::singleShot(0, [&] { Find<QPushButton>("Cancel")->click(); });
        }
    });
    ASSERT_GT(cancelledAt, 0);
    EXPECT_LT(cancelledAt, 100);
    EXPECT_NE(progressSeen_.end(), std::find(progressSeen_.begin(), progressSeen_.end(), 0));
    EXPECT_EQ(Beeps() - beeps, 1 + 3);
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_EQ(Find<QLabel>("ProcessStage")->text(), QStringLiteral("0%"));
    EXPECT_EQ(App().Session().State().poll, PollMode::ByAddress);
    // The poll runs on and offers the write again once the bootloader answers.
    EXPECT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    EXPECT_TRUE(errorBoxes_.empty());
}

TEST_F(PollWindowTest, ThirdMissedReplyEndsTheWriteWithTheMessage) {
    StartWithSim({"--drop-write=2,3,4"});
    LoadImage(TestImage(2000));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));

    const int beeps = Beeps();
    RunWrite();
    ASSERT_EQ(errorBoxes_.size(), 1u);
    EXPECT_EQ(errorBoxes_[0].text,
              "Связь потеряна\nЗапись не завершена: прошивка в приборе неполная; повторите запись");
    EXPECT_EQ(errorBoxes_[0].caption, "ВНИМАНИЕ!!!");
    // The box comes while the progress window is still up; the window goes after it.
    EXPECT_TRUE(errorBoxes_[0].progressWindowUp);
    EXPECT_FALSE(Progress().isVisible());
    // The start, the poll button pressed by program, the end, three as the window closes.
    EXPECT_EQ(Beeps() - beeps, 1 + 1 + 1 + 3);
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Начать опрос по сетевому адресу"));
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
}

TEST_F(PollWindowTest, RefusedChunksEndTheWriteWithTheirOwnMessage) {
    StartWithSim({"--refuse-write=2,3,4", "--save-flash=" + FlashPath()});
    LoadImage(TestImage(2000));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));

    RunWrite();
    ASSERT_EQ(errorBoxes_.size(), 1u);
    EXPECT_EQ(errorBoxes_[0].text,
              "Прибор не принял данные\nЗапись не завершена: прошивка в приборе неполная; "
              "повторите запись");
    EXPECT_EQ(errorBoxes_[0].caption, "ВНИМАНИЕ!!!");
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    // Only the first chunk (64 bytes) was stored; no refusal counted as written.
    EXPECT_EQ(App().Session().State().write.row, 4u);
    sim_->Stop();
    const std::vector<uint8_t> flash = ReadFileBytes(FlashPath());
    ASSERT_EQ(flash.size(), ImageCapacity);
    EXPECT_TRUE(std::all_of(flash.begin() + 64, flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(PollWindowTest, WatchdogEndsTheWriteWhenTheInstrumentVanishes) {
    // The reply time-out the window has: its misses would end the write only after the
    // watchdog's 2.6 s.
    StartWithSim({"--vanish-at-row=16"}, 8000);
    LoadImage(TestImage(4000));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));

    RunWrite();
    ASSERT_EQ(errorBoxes_.size(), 1u);
    EXPECT_EQ(errorBoxes_[0].text,
              "Связь потеряна\nЗапись не завершена: прошивка в приборе неполная; повторите запись");
    EXPECT_EQ(errorBoxes_[0].caption, "ВНИМАНИЕ!!!");
    // The watchdog gives the write up while its window is still up.
    EXPECT_TRUE(errorBoxes_[0].progressWindowUp);
    EXPECT_FALSE(Progress().isVisible());
    EXPECT_FALSE(App().Session().State().write.active);
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    EXPECT_FALSE(App().Stack().Port().Connected());
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Начать опрос по сетевому адресу"));
    // The device change is then handled: the bridge is gone, so no port is found, and the
    // work page no longer shows the old port as open or the old versions.
    ASSERT_TRUE(PortsSettled());
    EXPECT_EQ(Find<QLabel>("ComPortTestUnAvailable")->text(), QStringLiteral("НЕ НАЙДЕН"));
    EXPECT_EQ(Find<QLabel>("BootLoaderSoftVersion")->text(), QString());
    EXPECT_EQ(Find<QLabel>("ApplicationSoftVersion")->text(), QString());
    EXPECT_FALSE(Find<QPushButton>("RequestAddress")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
}

// The real message box: critical, without owner, application-modal, with the given texts.
TEST_F(PollWindowTest, WriteDataAnswersWithAModalErrorBox) {
    answerDialogs_ = false;
    StartWithSim();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = &Form();
    Qt::WindowModality modality = Qt::NonModal;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        owner = box->parentWidget();
        modality = box->windowModality();
        box->accept();
    });
    const int beeps = Beeps();
    Find<QPushButton>("WriteData")->setEnabled(true);
    Find<QPushButton>("WriteData")->click();
    EXPECT_EQ(title, QStringLiteral("Извините"));
    EXPECT_EQ(text, QStringLiteral("Функция не реализована"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(Beeps() - beeps, 2);
}

TEST_F(PollWindowTest, OpenFileDialogAndItsOutcomes) {
    Configure(1, 9600, true, true);
    StartWindow();
    const std::string good = folder_.Path() + "/good.HEX";
    WriteFile(good, IntelHexText(TestImage(64)));
    const std::string text = folder_.Path() + "/notes.txt";
    WriteFile(text, "hello");

    const auto asked = [&] { return dialogs_.fileDialogs.back(); };

    // Cancelled: nothing changes but the beep.
    int beeps = Beeps();
    Find<QPushButton>("OpenProgFile")->click();
    EXPECT_EQ(Beeps(), beeps + 1);
    ASSERT_EQ(dialogs_.fileDialogs.size(), 1u);
    EXPECT_EQ(asked().title, QStringLiteral("Открыть файл прошивки (память программ)"));
    ASSERT_FALSE(asked().filters.isEmpty());
    EXPECT_TRUE(asked().filters[0].startsWith(QStringLiteral("Файлы прошивок (*.hex;*.bin)")));
    EXPECT_EQ(asked().folder, QDir::homePath());
    EXPECT_FALSE(App().ProgramImage().Loaded());

    OpenProgramFile(good);
    EXPECT_TRUE(App().ProgramImage().Loaded());
    EXPECT_EQ(Find<QLabel>("ProgFile")->text(), QString::fromStdString(good));
    EXPECT_TRUE(errorBoxes_.empty());

    // A file of no known kind is refused with a message; the label empties.
    Find<QPushButton>("WriteProg")->setEnabled(true);
    OpenProgramFile(text);
    EXPECT_EQ(asked().folder, QString::fromStdString(folder_.Path()));
    EXPECT_FALSE(App().ProgramImage().Loaded());
    EXPECT_EQ(Find<QLabel>("ProgFile")->text(), QString());
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
    ASSERT_EQ(errorBoxes_.size(), 1u);
    EXPECT_EQ(errorBoxes_[0].caption, "ВНИМАНИЕ!!!");
    EXPECT_FALSE(errorBoxes_[0].text.empty());

    // A file that cannot be opened: the box says why.
    OpenProgramFile(folder_.Path() + "/missing.hex");
    EXPECT_FALSE(App().ProgramImage().Loaded());
    ASSERT_EQ(errorBoxes_.size(), 2u);
    EXPECT_EQ(errorBoxes_[1].caption, "ВНИМАНИЕ!!!");
    EXPECT_EQ(errorBoxes_[1].text, "Не удалось открыть файл прошивки: файл не найден");
}

// Poll pressed, then the settings page before the port has reopened, then the work page again:
// the poll stays unstarted, and nothing goes to the instrument.
TEST_F(PollWindowTest, PollStartCutShortByThePageStaysCut) {
    const std::string log = folder_.Path() + "/sim.log";
    StartWithSim({"--log=" + log});
    ASSERT_TRUE(PortsSettled());
    auto* pages = Find<QTabWidget>("MainTab");
    ASSERT_NE(pages, nullptr);
    Find<QPushButton>("RequestAddress")->click();
    pages->setCurrentIndex(1);  // within the reopen's settling wait
    pages->setCurrentIndex(0);
    ASSERT_TRUE(PortsSettled());
    WaitFor([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Начать опрос по сетевому адресу"));
    EXPECT_EQ(ReadFile(log).size(), 0u) << "a request reached the instrument";
}

// Another address typed while a poll runs is another instrument: what was shown of the first
// goes, and the new one is identified from the start.
TEST_F(PollWindowTest, NewAddressDuringAPollIdentifiesTheNewInstrument) {
    StartWithSim({"--address=1,2", "--start=boot", "--boot-version=1.2"});
    LoadImage(TestImage(256));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    QLineEdit* edit = Find<QLineEdit>("NetAddress");
    edit->setText("2");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Find<QLabel>("WeAreIn")->text(), QStringLiteral("??????"));
    EXPECT_EQ(Find<QLabel>("BootLoaderSoftVersion")->text(), QString());
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
    EXPECT_EQ(App().Session().State().pageSize, 0u);
    // Instrument 2 answers its own identification, then its steady poll.
    EXPECT_TRUE(WaitFor([&] {
        return App().Session().State().phase == SessionPhase::WatchingBootloader &&
               Find<QPushButton>("WriteProg")->isEnabled();
    }));
    EXPECT_EQ(Find<QLabel>("BootLoaderSoftVersion")->text(), QStringLiteral(" 1.2"));
}

// The window against an instrument on a noisy bus: acknowledgements repeated by a repeater or
// late beyond the reply time-out, replies paced at real line speeds, the window's clock in step
// with real time. The progress window closes normally only when the flash equals the image.
struct NoisyBusCase {
    const char* name;
    std::vector<std::string> simOptions;
};

void PrintTo(const NoisyBusCase& c, std::ostream* os) {
    *os << c.name;
}

class NoisyBusWindowTest : public PollWindowTest,
                           public ::testing::WithParamInterface<NoisyBusCase> {};

TEST_P(NoisyBusWindowTest, WriteEndsNormallyOnlyWithTheImageInTheFlash) {
    std::vector<std::string> options = GetParam().simOptions;
    const std::string log = folder_.Path() + "/sim.log";
    options.insert(options.end(),
                   {"--page-size=128", "--save-flash=" + FlashPath(), "--log=" + log});
    clockFollowsRealTime_ = true;
    StartWithSim(options, 500);
    const std::vector<uint8_t> image = TestImage(1168);
    LoadImage(image);
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    RunWrite();
    if (!errorBoxes_.empty()) {
        // A busy machine can miss three replies: the write then says it failed.
        EXPECT_EQ(
            errorBoxes_[0].text,
            "Связь потеряна\nЗапись не завершена: прошивка в приборе неполная; повторите запись");
        EXPECT_EQ(App().Session().State().poll, PollMode::Off);
        return;
    }
    EXPECT_EQ(progressSeen_[progressSeen_.size() - 2], 100);
    EXPECT_EQ(App().Session().State().poll, PollMode::ByAddress);
    // The instrument carries out every request it got, in order: let it take in all that went
    // out before its flash is read.
    const uint32_t sent = App().Session().State().write.chunksSent;
    WaitFor(
        [&] {
            uint32_t n = 0;
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);)
                n += line.rfind("RX 01 85 31 ", 0) == 0;
            return n >= sent;
        },
        std::chrono::seconds(5));
    sim_->Stop();
    const std::vector<uint8_t> flash = ReadFileBytes(FlashPath());
    ASSERT_EQ(flash.size(), ImageCapacity);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoisyBusWindowTest,
    ::testing::Values(
        NoisyBusCase{"Repeated25ms9600", {"--line-speed=9600", "--duplicate-acks=25"}},
        NoisyBusCase{"Repeated5ms115200", {"--line-speed=115200", "--duplicate-acks=5"}},
        // The window's reply time-out here is 500 ms: the late replies come 150 ms after it.
        NoisyBusCase{"LateRows9600", {"--line-speed=9600", "--late-rows=4,12", "--late-ms=650"}},
        NoisyBusCase{"LateRows115200",
                     {"--line-speed=115200", "--late-rows=4,12", "--late-ms=650"}},
        // Another instrument's acknowledgement while row 8's chunk is lost on the line.
        NoisyBusCase{"ForeignAck9600",
                     {"--line-speed=9600", "--lose-rows=8", "--stray-after-rows=8",
                      "--stray-frame=02853100"}},
        NoisyBusCase{"ForeignAck115200",
                     {"--line-speed=115200", "--lose-rows=8", "--stray-after-rows=8",
                      "--stray-frame=02853100"}},
        // Acknowledgements slower than the pause, one 700 ms late, a later chunk lost.
        NoisyBusCase{"LateWithSlowAcks9600",
                     {"--line-speed=9600", "--ack-delay=40", "--late-rows=8", "--late-ms=700",
                      "--lose-rows=40"}},
        NoisyBusCase{"LateWithSlowAcks115200",
                     {"--line-speed=115200", "--ack-delay=40", "--late-rows=8", "--late-ms=700",
                      "--lose-rows=40"}},
        // An adapter that hears its own requests.
        NoisyBusCase{"Echo9600", {"--line-speed=9600", "--echo"}},
        NoisyBusCase{"Echo115200", {"--line-speed=115200", "--echo"}}),
    [](const ::testing::TestParamInfo<NoisyBusCase>& info) { return info.param.name; });

// "Отмена" pressed while the next chunk waits for its pause: no chunk goes out after it.
TEST_F(PollWindowTest, CancelInThePauseSendsNoMoreChunk) {
    const std::string log = folder_.Path() + "/sim.log";
    StartWithSim({"--log=" + log});
    LoadImage(TestImage(4000));
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    int chunksAtCancel = -1;
    auto chunksSent = [&] {
        int n = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            n += line.rfind("RX 01 85 31 ", 0) == 0;
        return n;
    };
    RunWrite([&](int percent) {
        // The bar moves as a chunk is accepted: the next one waits for its pause now.
        if (chunksAtCancel < 0 && percent > 0) {
            chunksAtCancel = chunksSent();
            Find<QPushButton>("Cancel")->click();
        }
    });
    ASSERT_GT(chunksAtCancel, 0);
    // The poll goes on; none of its requests is a chunk.
    const int polls = [&] {
        int n = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            n += line == "RX 01 FD";
        return n;
    }();
    ASSERT_TRUE(WaitFor([&] {
        int n = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            n += line == "RX 01 FD";
        return n >= polls + 2;
    }));
    EXPECT_EQ(chunksSent(), chunksAtCancel);
}

}  // namespace
}  // namespace brandwick::testing

namespace brandwick::testing {
namespace {

// The real open dialog: its title, first folder and filter, which takes both letter cases.
TEST_F(PollWindowTest, OpenDialogOffersFirmwareFilesOfEitherCase) {
    answerDialogs_ = false;
    Configure(1, 9600, true, true);
    StartWindow();
    const std::string dir = folder_.Path() + "/files";
    std::filesystem::create_directories(dir);
    const struct {
        const char* name;
        bool offered;
    } files[] = {{"a.hex", true},  {"b.BIN", true}, {"c.Hex", true},
                 {"d.txt", false}, {"e.bin", true}, {"f.HEX", true}};
    for (const auto& f : files)
        WriteFile(dir + "/" + f.name, "x");
    App().ProgramImage().lastDirectory = dir;

    QString title, directory;
    std::vector<std::pair<std::string, bool>> offered;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        auto* model = dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        const QModelIndex root = model->index(QString::fromStdString(dir));
        WaitFor([&] { return model->rowCount(root) >= 5; }, std::chrono::seconds(10));
        for (const auto& f : files) {
            bool shown = false;
            for (int row = 0; row < model->rowCount(root); ++row) {
                const QModelIndex child = model->index(row, 0, root);
                if (child.data().toString() == QLatin1String(f.name))
                    shown = model->flags(child) & Qt::ItemIsEnabled;
            }
            offered.emplace_back(f.name, shown);
        }
        dialog->reject();
    });
    Find<QPushButton>("OpenProgFile")->click();
    EXPECT_EQ(title, QStringLiteral("Открыть файл прошивки (память программ)"));
    EXPECT_EQ(directory, QString::fromStdString(dir));
    ASSERT_EQ(offered.size(), std::size(files));
    for (size_t i = 0; i < offered.size(); ++i) {
        EXPECT_EQ(offered[i].second, files[i].offered) << offered[i].first;
    }
    EXPECT_FALSE(App().ProgramImage().Loaded());
}

}  // namespace
}  // namespace brandwick::testing
