// The main window on its own, without the application object or any component behind it: what
// the operator does comes out as its signals, with the values they carry, and what code sets on
// it comes out as none.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "support/recording_view.h"

namespace brandwick::testing {
namespace {

// The three named keys return from inside the switch; a character key breaks out of it and falls
// to the last line, which makes a one-letter string of the key's own character, so the 5 key gives
// "5".
std::string KeyText(EditKey key) {
    switch (key.name) {
        case EditKey::Name::Enter:
            return "Enter";
        case EditKey::Name::Backspace:
            return "Backspace";
        case EditKey::Name::Escape:
            return "Escape";
        case EditKey::Name::Character:
            break;
    }
    return std::string(1, key.character);
}

// Every signal of the window, noted as one line in order.
class SignalLog {
  public:
    // The helpers are locals of this constructor, so the slots below capture them by value; a
    // reference would dangle once it returns. The copied `note` still holds this log's address, so
    // the log has to stay where it was built while the window emits.
    explicit SignalLog(MainWindow& w) {
        const auto note = [this](std::string line) { lines.push_back(std::move(line)); };
        const auto edit = [](AddressEdit e) {
            return std::string(e == AddressEdit::NetworkAddress ? "net" : "serial");
        };
        // A page that is neither the work nor the settings page is noted as "other".
        const auto page = [](PageShown p) {
            return std::string(p == PageShown::Work       ? "work"
                               : p == PageShown::Settings ? "settings"
                                                          : "other");
        };
        // Connected without a receiver object, a lambda runs inside the emitting call. The lines
        // therefore stand in the order the signals were emitted, and a test can read them right
        // after the action, with no event loop turn between.
        QObject::connect(&w, &MainWindow::shown, [=] { note("shown"); });
        QObject::connect(&w, &MainWindow::pageInFront,
                         [=](PageShown p) { note("page " + page(p)); });
        // Index and text are both noted, so entry 1 with the text COM7 reads "work page 1 COM7".
        QObject::connect(&w, &MainWindow::workPageChosen, [=](int i, const std::string& text) {
            note("work page " + std::to_string(i) + " " + text);
        });
        QObject::connect(&w, &MainWindow::settingsPageChosen, [=] { note("settings page"); });
        QObject::connect(&w, &MainWindow::pollByAddressPressed, [=] { note("poll address"); });
        QObject::connect(&w, &MainWindow::pollBySerialPressed, [=] { note("poll serial"); });
        QObject::connect(&w, &MainWindow::changeSectionPressed, [=] { note("switch section"); });
        QObject::connect(&w, &MainWindow::openProgramPressed, [=] { note("open program"); });
        QObject::connect(&w, &MainWindow::openDataPressed, [=] { note("open data"); });
        QObject::connect(&w, &MainWindow::writeProgramPressed, [=] { note("write program"); });
        QObject::connect(&w, &MainWindow::writeDataPressed, [=] { note("write data"); });
        QObject::connect(&w, &MainWindow::programFileDropped,
                         [=](const std::string& path) { note("dropped " + path); });
        QObject::connect(&w, &MainWindow::editEntered,
                         [=](AddressEdit e) { note("in " + edit(e)); });
        QObject::connect(&w, &MainWindow::editLeft, [=](AddressEdit e) { note("out " + edit(e)); });
        QObject::connect(&w, &MainWindow::editKeyPressed, [=](AddressEdit e, EditKey key) {
            note("key " + edit(e) + " " + KeyText(key));
        });
        QObject::connect(&w, &MainWindow::editKeyReleased,
                         [=](AddressEdit e) { note("release " + edit(e)); });
        QObject::connect(&w, &MainWindow::usbPortsOnlyToggled,
                         [=](bool on) { note(std::string("usb only ") + (on ? "on" : "off")); });
        QObject::connect(&w, &MainWindow::autoDetectionToggled,
                         [=](bool on) { note(std::string("detection ") + (on ? "on" : "off")); });
        // The space before the text is written even when the text is empty: index -1 with no text
        // gives "port -1 ", trailing space included, and the expected lists have to match that.
        QObject::connect(&w, &MainWindow::portNumberChosen, [=](int i, const std::string& text) {
            note("port " + std::to_string(i) + " " + text);
        });
        QObject::connect(&w, &MainWindow::speedChosen, [=](int i, const std::string& text) {
            note("speed " + std::to_string(i) + " " + text);
        });
    }
    // Hands over the lines so far and leaves the list empty, so a check sees just what came since
    // the previous call. Tests also call it to throw away the lines of a preparing step.
    std::vector<std::string> Take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;
};

// The order of the members matters, as they are initialised from top to bottom: the counter exists
// before the window whose beep function raises it, and the log comes last because it connects to
// the finished window. What the window might emit while being built is thus not in the log.
class WindowSignalsTest : public ::testing::Test {
  protected:
    template <class W>
    W* Find(const char* name) {
        // Matches the type as well as the name. A miss marks the test as failed without stopping
        // it, and the null pointer goes back to the caller.
        W* found = window.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    int beeps = 0;
    MainWindow window{[this] { ++beeps; }};
    SignalLog log{window};
};

TEST_F(WindowSignalsTest, EachButtonPressIsItsSignal) {
    const struct {
        Control control;
        const char* name;
        const char* told;
    } cases[] = {
        {Control::PollByAddressButton, "RequestAddress", "poll address"},
        {Control::PollBySerialButton, "RequestSerial", "poll serial"},
        {Control::SwitchSectionButton, "ChangeProgrammSection", "switch section"},
        {Control::OpenProgramFileButton, "OpenProgFile", "open program"},
        {Control::OpenDataFileButton, "OpenDataFile", "open data"},
        {Control::WriteProgramButton, "WriteProg", "write program"},
        {Control::WriteDataButton, "WriteData", "write data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Qt's click() does nothing on a disabled button, so this first half proves that the
        // signal depends on the enabled state. The second half compares the whole list, so a
        // second signal from the same press would fail too.
        window.SetEnabled(c.control, false);
        Find<QPushButton>(c.name)->click();
        EXPECT_TRUE(log.Take().empty()) << "a disabled button tells nothing";
        window.SetEnabled(c.control, true);
        Find<QPushButton>(c.name)->click();
        EXPECT_EQ(log.Take(), std::vector<std::string>{c.told});
    }
    EXPECT_EQ(beeps, 0) << "the window does not beep for the presses it passes on";
}

TEST_F(WindowSignalsTest, SettingsPageBoxesTellTheOperatorsChoicesOnly) {
    // Set by code (the start): no click reaction.
    window.SetChecked(Control::UsbPortsOnlyBox, true);
    window.SetChecked(Control::UsbAutoDetectionBox, true);
    // Shows that the calls above took effect; otherwise the empty log below could simply mean that
    // nothing had changed.
    EXPECT_TRUE(Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("NastrUSBPortsAutoDetectionCheckBox")->isChecked());
    window.SetItems(Control::PortBox, {"COM3", "COM7"});
    window.SetSelectedIndex(Control::PortBox, 1);
    window.SetItems(Control::SpeedBox, {"9600", "19200"});
    window.SetSelectedIndex(Control::SpeedBox, 0);
    EXPECT_TRUE(log.Take().empty());

    // Both boxes were checked by code above, so a click turns them off, hence "usb only off" and
    // "detection off".
    Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->click();
    Find<QCheckBox>("NastrUSBPortsAutoDetectionCheckBox")->click();
    auto* ports = Find<QComboBox>("ComPortNumberBox");
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the test plays
    // the choice in two steps: it moves the index first, then emits the signal with that same
    // index.
    ports->setCurrentIndex(0);
    emit ports->activated(0);
    // Typed text: an entry's text chooses it, any other text is no entry.
    ports->lineEdit()->setText(QStringLiteral("COM7"));
    // A line edit's setText does not emit textEdited, which Qt keeps for typing, so the test emits
    // it. COM7 is entry 1 and gives "port 1 COM7"; COM12 is not in the list and gives index -1
    // with an empty text.
    emit ports->lineEdit()->textEdited(QStringLiteral("COM7"));
    ports->lineEdit()->setText(QStringLiteral("COM12"));
    emit ports->lineEdit()->textEdited(QStringLiteral("COM12"));
    auto* speeds = Find<QComboBox>("ComPortBaudRateBox");
    speeds->setCurrentIndex(1);
    emit speeds->activated(1);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"usb only off", "detection off", "port 0 COM3",
                                                    "port 1 COM7", "port -1 ", "speed 1 19200"}));
}

TEST_F(WindowSignalsTest, PageSwitchesByTheOperatorAndByCode) {
    // Gives the work page a selected port to report: entry 1, COM7, comes back in the "work page 1
    // COM7" line below.
    window.SetItems(Control::PortBox, {"COM3", "COM7"});
    window.SetSelectedIndex(Control::PortBox, 1);
    auto* pages = Find<QTabWidget>("MainTab");
    // A tab widget reports a change of its current page whether a click or code caused it, so
    // setCurrentIndex can stand for the operator here. Such a switch leaves two lines, the page
    // now in front and then the page chosen, and one beep.
    pages->setCurrentIndex(1);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"page settings", "settings page"}));
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled()) << "nothing to write to";
    pages->setCurrentIndex(0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"page work", "work page 1 COM7"}));
    EXPECT_EQ(beeps, 2);

    // The start brings the work page to the front without the switch's reaction.
    pages->setCurrentIndex(1);
    // Drops the two lines of the switch to the settings page, so the next check sees ShowWorkPage
    // alone.
    log.Take();
    window.ShowWorkPage();
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"page work"});
    // The third beep belongs to the switch to the settings page just before; ShowWorkPage added
    // none, as it also left out the "work page" line.
    EXPECT_EQ(beeps, 3);
}

TEST_F(WindowSignalsTest, AddressEditKeysAndFocus) {
    window.show();
    // Focus changes reach the widgets only in a window that is up, so the test stops here if it
    // never appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // A disabled widget takes no focus, and the steps below need the edit to receive it.
    window.SetEnabled(Control::NetworkAddress, true);
    auto* edit = Find<QLineEdit>("NetAddress");
    // Puts the focus elsewhere first, so that the later setFocus on the edit is a real entry and
    // emits its signal.
    Find<QPushButton>("RequestAddress")->setFocus(Qt::TabFocusReason);
    const std::vector<std::string> before = log.Take();
    // Only "shown" is counted, as showing and activating the window may move the focus and leave
    // other lines as well.
    EXPECT_EQ(std::count(before.begin(), before.end(), "shown"), 1);
    edit->setFocus(Qt::TabFocusReason);
    // keyClick sends a press and a release, so one key leaves two lines. The list below is
    // complete: Enter in the edit shows up as a key and does not also produce a "poll address"
    // line.
    QTest::keyClick(edit, Qt::Key_5);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Return);
    Find<QPushButton>("RequestAddress")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(log.Take(),
              (std::vector<std::string>{"in net", "key net 5", "release net", "key net Backspace",
                                        "release net", "key net Enter", "release net", "out net"}));
}

// The code's names for the controls reach the widgets that carry the design's object names, which
// tests and automation find them by: each control, and no other, takes what is set through it.
TEST_F(WindowSignalsTest, EachControlDrawsOnItsNamedWidget) {
    const struct {
        Control control;
        const char* objectName;
    } kControls[] = {
        {Control::PortNumber, "ComPortTest"},
        {Control::PortState, "ComPortTestUnAvailable"},
        {Control::AutoDetectionLabel, "AutoDetectionLabel"},
        {Control::NetworkAddress, "NetAddress"},
        {Control::SerialNumber, "SerialNumber"},
        {Control::PollByAddressButton, "RequestAddress"},
        {Control::PollBySerialButton, "RequestSerial"},
        {Control::BootloaderVersion, "BootLoaderSoftVersion"},
        {Control::ApplicationVersion, "ApplicationSoftVersion"},
        {Control::SwitchSectionButton, "ChangeProgrammSection"},
        {Control::Section, "WeAreIn"},
        {Control::OpenProgramFileButton, "OpenProgFile"},
        {Control::ProgramFile, "ProgFile"},
        {Control::OpenDataFileButton, "OpenDataFile"},
        {Control::DataFile, "DataFile"},
        {Control::WriteProgramButton, "WriteProg"},
        {Control::WriteDataButton, "WriteData"},
        {Control::LastWriteNote, "WriteDone"},
        {Control::PortBox, "ComPortNumberBox"},
        {Control::SpeedBox, "ComPortBaudRateBox"},
        {Control::UsbPortsOnlyBox, "NastrUsbPortsOnlyCheckBox"},
        {Control::UsbAutoDetectionBox, "NastrUSBPortsAutoDetectionCheckBox"},
        {Control::Pages, "MainTab"},
    };
    const auto tip = [](const char* name) { return std::string("tip of ") + name; };
    // All the tips are set before the first is checked. If two controls reached the same widget,
    // the later tip would overwrite the earlier one and the second loop would find the wrong text;
    // checking right after setting would miss that.
    for (const auto& c : kControls)
        window.SetToolTip(c.control, tip(c.objectName));
    for (const auto& c : kControls) {
        EXPECT_STREQ(ControlName(c.control), c.objectName) << "the recording view's name";
        // Looked up as a plain QWidget, so one call serves labels, buttons, boxes and the tab
        // widget alike.
        const QWidget* widget = Find<QWidget>(c.objectName);
        // Find has already recorded the failure; going on lets the remaining controls be checked
        // in the same run.
        if (widget == nullptr)
            continue;
        EXPECT_EQ(widget->toolTip().toStdString(), tip(c.objectName));
    }
}

}  // namespace
}  // namespace brandwick::testing
