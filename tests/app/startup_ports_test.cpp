// The start with and without automatic detection, page switches, the settings page's handlers,
// device changes on either page, and the settings saved at the end of the run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>

#include "exchange/instrument_session.h"
#include "exchange/session_host.h"
#include "ports/port_control.h"
#include "serial/serial_port.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// Runs the window with a simulated instrument present, absent, leaving or returning, and compares
// what it shows with the port, the session and the settings. The start is a table: a row sets up
// the simulator and the settings, the window starts, and the captions, colours and enabled
// controls must match the row. The other tests switch pages and operate the settings controls on
// the same fixture. Settings have to be configured before StartWindow, and a port that may still
// be opening has to settle before its state is read.
struct StartCase {
    const char* name;
    bool simPresent;
    bool autoDetection;
    // Under automatic detection this number is not the one shown: the first row configures 7 and
    // expects 200, the port of the simulator. With detection off it is shown even when the port is
    // absent, as 150 is.
    int configuredPort;
    const char* portText;
    const char* portState;
    Colour portColour;
    Colour stateColour;
    bool open;
    // Only the fixed port that is absent costs a beep; a failed automatic search is silent.
    int beeps;
};

// GoogleTest finds this by the argument's namespace and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupTest : public WindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartupTest, PortLabelsControlsAndNoCheckBoxReaction) {
    const StartCase& c = GetParam();
    // A local of the test body, so the instrument is stopped before the fixture's destructor
    // closes the window.
    SimInstrument sim;
    if (c.simPresent) {
        ASSERT_TRUE(sim.Start());
    }
    // USB-only is on in all rows, so its check box is expected ticked whatever the row says about
    // detection.
    Configure(c.configuredPort, 9600, true, c.autoDetection);
    StartWindow();

    EXPECT_EQ(Caption(Control::PortNumber), c.portText);
    EXPECT_EQ(Caption(Control::PortState), c.portState);
    EXPECT_EQ(ColourOf(Control::PortNumber), c.portColour);
    EXPECT_EQ(ColourOf(Control::PortState), c.stateColour);
    EXPECT_EQ(App().Stack().Port().Connected(), c.open);
    EXPECT_EQ(App().Session().State().portOpen, c.open);
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->isEnabled(), c.open);
    EXPECT_EQ(Find<QLineEdit>("NetAddress")->isEnabled(), c.open);
    // The address edit is filled only together with an open port; otherwise it stays empty as well
    // as disabled.
    EXPECT_EQ(Find<QLineEdit>("NetAddress")->text(), c.open ? QStringLiteral("1") : QString());
    EXPECT_EQ(Beeps(), c.beeps);

    // The check boxes show the settings, and the start ran neither box's click reaction.
    EXPECT_EQ(Find<QCheckBox>("NastrUSBPortsAutoDetectionCheckBox")->isChecked(), c.autoDetection);
    EXPECT_TRUE(Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->isChecked());
    // Ticking the boxes from the settings must not count as a change by the operator, or a mere
    // start would mark the settings as changed.
    EXPECT_EQ(settings_->changed, 0);
    EXPECT_EQ(Find<QLabel>("AutoDetectionLabel")->isHidden(), !c.autoDetection);
    // Detection picks the port itself, so the controls for a manual choice are enabled exactly
    // when it is off.
    EXPECT_EQ(Find<QComboBox>("ComPortNumberBox")->isEnabled(), !c.autoDetection);
    EXPECT_EQ(Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->isEnabled(), !c.autoDetection);

    // The rest of the start state.
    EXPECT_EQ(Find<QTabWidget>("MainTab")->currentIndex(), 0);
    EXPECT_FALSE(Find<QPushButton>("RequestSerial")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>("SerialNumber")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("WriteProg")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("WriteData")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("OpenProgFile")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("OpenDataFile")->isEnabled());
    // The 100 ms watchdog tick is the session host's (session_host_test).
    EXPECT_EQ(SessionHost::kTickMs, 100);
    // The speed list is filled with its first entry selected.
    EXPECT_EQ(Find<QComboBox>("ComPortBaudRateBox")->count(), 7);
    EXPECT_EQ(Find<QComboBox>("ComPortBaudRateBox")->currentIndex(), 0);
}

// The last argument turns each row's name into part of the test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupTest,
    ::testing::Values(StartCase{"AutoFindsTheBridge", true, true, 7, "200", "открыт", Colour::White,
                                Colour::ButtonFace, true, 0},
                      StartCase{"AutoWithoutBridge", false, true, 7, "", "НЕ НАЙДЕН", Colour::Red,
                                Colour::Red, false, 0},
                      StartCase{"FixedPortPresent", true, false, 200, "200", "открыт",
                                Colour::White, Colour::ButtonFace, true, 0},
                      StartCase{"FixedPortAbsent", false, false, 150, "150", "недоступен!!!",
                                Colour::White, Colour::Red, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class PortsWindowTest : public WindowTest {
  protected:
    // StartWindow hands this value to the application, so it has to be set before any test body
    // starts the window. A short timeout keeps unanswered requests from slowing these tests.
    PortsWindowTest() { replyTimeoutMs_ = kQuickReplyTimeoutMs; }
};

// StartWindow(false) builds the window without showing it. No simulator runs, so the start has
// already reported the port as not found, and the device change must leave that caption and the
// beep count alone.
TEST_F(PortsWindowTest, DeviceChangeBeforeTheFirstShowChangesNothing) {
    Configure(1, 9600, true, true);
    StartWindow(false);
    const int beeps = Beeps();
    App().Ports().OnDeviceChange();
    EXPECT_EQ(Beeps(), beeps);
    EXPECT_EQ(Caption(Control::PortState), "НЕ НАЙДЕН");
}

// Leaving the work page stops the poll and closes the port; coming back opens the port again but
// leaves the poll off, so the request button must return to its idle caption and plain font.
TEST_F(PortsWindowTest, PageSwitchesCloseAndReopenThePort) {
    SimInstrument sim;
    ASSERT_TRUE(sim.Start());
    Configure(1, 9600, true, true);
    StartWindow();
    ASSERT_TRUE(PollIntoBootloader());
    EXPECT_TRUE(Find<QPushButton>("RequestAddress")->font().bold());

    // The beep count runs on from the start of the window, so each step takes a fresh base and
    // checks only its own beep.
    int beeps = Beeps();
    Find<QTabWidget>("MainTab")->setCurrentIndex(1);
    EXPECT_EQ(Caption(Control::Pages), "Настройка");
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    EXPECT_FALSE(App().Stack().Port().Connected());
    EXPECT_EQ(Find<QTabWidget>("MainTab")->toolTip(), QStringLiteral("Настройка параметров"));
    EXPECT_EQ(Beeps(), beeps + 1);
    // The settings page shows the configured speed and the bridge in the port list.
    EXPECT_EQ(Find<QComboBox>("ComPortBaudRateBox")->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(Find<QComboBox>("ComPortNumberBox")->itemText(0), QStringLiteral("COM200"));

    beeps = Beeps();
    Find<QTabWidget>("MainTab")->setCurrentIndex(0);
    // The port may still be opening when the page switch returns; reading Connected before this
    // wait could see it closed.
    ASSERT_TRUE(PortsSettled());
    EXPECT_TRUE(App().Stack().Port().Connected());
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    EXPECT_EQ(Find<QTabWidget>("MainTab")->toolTip(), QStringLiteral("Работа с прибором"));
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Начать опрос по сетевому адресу"));
    EXPECT_FALSE(Find<QPushButton>("RequestAddress")->font().bold());
    EXPECT_FALSE(Find<QPushButton>("RequestSerial")->font().bold());
    EXPECT_EQ(Caption(Control::PortState), "открыт");
    EXPECT_EQ(Beeps(), beeps + 1);
}

// The configured port is 7 while the simulator's is 200, so finding 200 in the settings later
// proves that the choice from the list was stored.
TEST_F(PortsWindowTest, SettingsPageHandlersChangeTheSettings) {
    SimInstrument sim;
    ASSERT_TRUE(sim.Start());
    Configure(7, 9600, true, true);
    StartWindow();
    Find<QTabWidget>("MainTab")->setCurrentIndex(1);

    // Automatic detection off: the port list and the USB-only box come alive.
    Find<QCheckBox>("NastrUSBPortsAutoDetectionCheckBox")->click();
    EXPECT_EQ(settings_->usbPortAutoDetection, 0);
    // The count is zero after a start, so this single click accounts for the one change.
    EXPECT_EQ(settings_->changed, 1);
    EXPECT_TRUE(Find<QLabel>("AutoDetectionLabel")->isHidden());
    EXPECT_TRUE(Find<QComboBox>("ComPortNumberBox")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->isEnabled());

    // A speed chosen from the list.
    const int speedIndex =
        Find<QComboBox>("ComPortBaudRateBox")->findText(QStringLiteral("115200"));
    ASSERT_GE(speedIndex, 0);
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user. The signal is therefore emitted by hand to reach the handler; the port list below
    // needs the same.
    Find<QComboBox>("ComPortBaudRateBox")->setCurrentIndex(speedIndex);
    emit Find<QComboBox>("ComPortBaudRateBox")->activated(speedIndex);
    EXPECT_EQ(settings_->comPortBaudRate, 115200);

    // A port chosen from the (USB-only) list.
    ASSERT_EQ(Find<QComboBox>("ComPortNumberBox")->itemText(0), QStringLiteral("COM200"));
    Find<QComboBox>("ComPortNumberBox")->setCurrentIndex(0);
    emit Find<QComboBox>("ComPortNumberBox")->activated(0);
    EXPECT_EQ(settings_->comPortNumber, 200);
    EXPECT_EQ(App().Ports().ActivePortNumber(), 200);

    // Typed text that is no entry is ignored.
    Find<QComboBox>("ComPortNumberBox")->lineEdit()->setText(QStringLiteral("COM12"));
    // In the same way setText emits textChanged but not textEdited, so typing has to be imitated
    // by the explicit signal.
    emit Find<QComboBox>("ComPortNumberBox")->lineEdit()->textEdited(QStringLiteral("COM12"));
    EXPECT_EQ(settings_->comPortNumber, 200);

    // Each click on a box is the operator's: it beeps and is stored.
    const int beeps = Beeps();
    Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->click();
    EXPECT_EQ(settings_->usbPortsOnly, 0);
    EXPECT_EQ(Beeps(), beeps + 1);
    Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->click();
    EXPECT_EQ(settings_->usbPortsOnly, 1);  // ticked again by the second click
    EXPECT_EQ(Beeps(), beeps + 2);

    // Back on the work page the chosen port is taken and opened at once.
    Find<QTabWidget>("MainTab")->setCurrentIndex(0);
    // The wait comes before the port is read, since opening is not finished when the page switch
    // returns.
    ASSERT_TRUE(PortsSettled());
    EXPECT_EQ(Caption(Control::PortNumber), "200");
    EXPECT_TRUE(App().Stack().Port().Connected());
}

// The simulator is held by pointer so that a second process can take the place of the first, as an
// instrument plugged in again would.
TEST_F(PortsWindowTest, InstrumentLeavingAndComingBackOnTheWorkPage) {
    auto sim = std::make_unique<SimInstrument>();
    ASSERT_TRUE(sim->Start());
    Configure(1, 9600, true, true);
    StartWindow();
    ASSERT_TRUE(PollIntoBootloader());

    // Stop returns only after the process has ended; the window notices the missing port in its
    // own time, hence the wait that follows.
    sim->Stop();  // unplugged: its port leaves the port folder
    ASSERT_TRUE(WaitFor([&] { return Caption(Control::PortState) == "НЕ НАЙДЕН"; }));
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);
    EXPECT_EQ(ColourOf(Control::PortNumber), Colour::Red);
    EXPECT_FALSE(Find<QPushButton>("RequestAddress")->isEnabled());
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(),
              QStringLiteral("Начать опрос по сетевому адресу"));

    sim = std::make_unique<SimInstrument>();
    ASSERT_TRUE(sim->Start());
    // All three must hold in the same look: the caption, the connection and no opening under way.
    // The checks after it then read a settled port.
    ASSERT_TRUE(WaitFor([&] {
        return Caption(Control::PortState) == "открыт" && App().Stack().Port().Connected() &&
               !App().Ports().OpenPending();
    }));
    EXPECT_EQ(Caption(Control::PortNumber), "200");
    EXPECT_EQ(App().Session().State().poll, PollMode::Off);  // the operator starts it again
    EXPECT_TRUE(Find<QPushButton>("RequestAddress")->isEnabled());
    EXPECT_TRUE(PollIntoBootloader());
}

// With no port to list, the box holds a single placeholder text on red, and the first entry
// changes between that text and COM200 as the simulator comes and goes.
TEST_F(PortsWindowTest, InstrumentComingAndGoingOnTheSettingsPage) {
    Configure(1, 9600, true, true);
    StartWindow();
    Find<QTabWidget>("MainTab")->setCurrentIndex(1);
    EXPECT_EQ(Find<QComboBox>("ComPortNumberBox")->itemText(0), QStringLiteral("НЕТ ПОРТОВ"));
    EXPECT_EQ(ColourOf(Control::PortBox), Colour::Red);

    auto sim = std::make_unique<SimInstrument>();
    ASSERT_TRUE(sim->Start());
    ASSERT_TRUE(WaitFor([&] {
        return Find<QComboBox>("ComPortNumberBox")->itemText(0) == QStringLiteral("COM200");
    }));
    EXPECT_EQ(ColourOf(Control::PortBox), Colour::White);
    EXPECT_FALSE(App().Stack().Port().Connected());  // the settings page never opens the port

    sim->Stop();
    ASSERT_TRUE(WaitFor([&] {
        return Find<QComboBox>("ComPortNumberBox")->itemText(0) == QStringLiteral("НЕТ ПОРТОВ");
    }));
    EXPECT_FALSE(App().Stack().Port().Connected());
}

// Changes one number and one switch on the settings page, then reads them back from the saved file
// as text.
TEST_F(PortsWindowTest, ChangedSettingsAreSavedWhenTheRunEnds) {
    Configure(1, 9600, true, true);
    StartWindow();
    Find<QTabWidget>("MainTab")->setCurrentIndex(1);
    const int speedIndex = Find<QComboBox>("ComPortBaudRateBox")->findText(QStringLiteral("57600"));
    Find<QComboBox>("ComPortBaudRateBox")->setCurrentIndex(speedIndex);
    emit Find<QComboBox>("ComPortBaudRateBox")->activated(speedIndex);
    Find<QCheckBox>("NastrUSBPortsAutoDetectionCheckBox")->click();
    // The window was started on these settings, so it goes first and the settings after it, the
    // order the fixture's destructor keeps too. The file is read once both are gone.
    StopWindow();
    settings_.reset();  // the end of the run

    const std::vector<uint8_t> file = ReadFileBytes(folder_.ExeFolder() + "/Brandwick_1_4.cfg");
    ASSERT_EQ(file.size(), 1024u);
    // Numbers are stored as text padded with spaces: bytes 224 to 238 are 15 characters, the five
    // digits of 57600 and ten spaces.
    EXPECT_EQ(std::string(file.begin() + 224, file.begin() + 239), "57600          ");
    // Detection was on and one click turned it off, so the text is 0, here followed by ten spaces.
    EXPECT_EQ(std::string(file.begin() + 431, file.begin() + 442), "0          ");
}

}  // namespace
}  // namespace brandwick::testing
