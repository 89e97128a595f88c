// The port control inside the real window: what the presenter draws from its reports on the real
// widgets, and the port's lines in the window's traffic trace. Time runs on a manual clock; the
// ports are pseudo-terminals named in a private port folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "app/progress_window.h"
#include "brandwick/version.h"
#include "exchange/manual_scheduler.h"
#include "fake_tree.h"
#include "ports/port_control.h"
#include "runtime/line_stack.h"
#include "serial/serial_port.h"
#include "settings/settings_file.h"
#include "support/widget_reading.h"

namespace brandwick {
namespace {

using testing::FakeTree;
using testing::Pty;

constexpr const char* kMaker = "VELTRIX USB to UART Bridge Controller";
constexpr int32_t kBridge = 200;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

class PortWindowTest : public ::testing::Test {
  protected:
    PortWindowTest() {
        if (const char* old = ::getenv("XDG_CONFIG_HOME"))
            oldConfigHome_ = old;
        ::setenv("XDG_CONFIG_HOME", tree.ConfigHome().c_str(), 1);
    }
    ~PortWindowTest() override {
        app.reset();
        if (oldConfigHome_)
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    void AddBridge() { tree.AddFolderPort(kBridge, bridge.SlavePath(), kMaker); }
    // The start routine, then every wait of the open run out.
    void Start(bool autoDetection, int32_t port = 1) {
        settings.usbPortAutoDetection = autoDetection ? 1 : 0;
        settings.usbPortsOnly = 1;
        settings.comPortNumber = port;
        app = std::make_unique<Application>(settings, &clock, [this] { ++beeps_; });
        if (!tracePath.empty())
            app->TraceTo(tracePath);
        window = &app->Start();
        Settle();
    }
    void Settle() { clock.Advance(1000); }
    void ShowPage(int index) { Find<QTabWidget>("MainTab")->setCurrentIndex(index); }

    template <class W>
    W* Find(const char* name) const {
        W* found = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString Text(const char* label) const { return Find<QLabel>(label)->text(); }
    QString Tip(const char* widget) const { return Find<QWidget>(widget)->toolTip(); }
    Colour ColourOf(const char* widget) const {
        return testing::ShownColour(Find<QWidget>(widget));
    }

    FakeTree tree;
    Pty bridge;
    ManualScheduler clock;
    SettingsFile settings{(tree.Root() / "exe/brandwick").string(), ""};
    std::string tracePath;
    std::unique_ptr<Application> app;
    MainWindow* window = nullptr;
    int beeps_ = 0;  // the window's beeps

  private:
    std::optional<std::string> oldConfigHome_;
};

// Each outcome of the start's open, as the work page shows it: labels, colours, tool tips and the
// poll controls.
TEST_F(PortWindowTest, OpenOutcomeOnTheWorkPage) {
    struct Case {
        const char* name;
        bool bridge;
        bool autoDetection;
        int32_t port;
        QString number;
        Colour numberColour;
        QString state;
        Colour stateColour;
        QString stateTip;  // contained in the state label's tool tip
        bool open;
    };
    const std::vector<Case> cases = {
        {"bridge detected", true, true, 1, "200", Colour::White, "открыт", Colour::ButtonFace, "",
         true},
        {"none detected", false, true, 1, "", Colour::Red, "НЕ НАЙДЕН", Colour::Red, "", false},
        {"fixed port gone", false, false, 150, "150", Colour::White, "недоступен!!!", Colour::Red,
         "COM150 не связан ни с одним устройством", false},
        {"fixed port 0", false, false, 0, "0", Colour::White, "НЕ НАЙДЕН", Colour::Red, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        testing::fs::remove(tree.PortFolder() / "COM200");
        if (c.bridge)
            AddBridge();
        Start(c.autoDetection, c.port);
        EXPECT_EQ(app->Stack().Port().Connected(), c.open);
        EXPECT_EQ(Text("ComPortTest"), c.number);
        EXPECT_EQ(ColourOf("ComPortTest"), c.numberColour);
        EXPECT_EQ(Text("ComPortTestUnAvailable"), c.state);
        EXPECT_EQ(ColourOf("ComPortTestUnAvailable"), c.stateColour);
        if (c.stateTip.isEmpty())
            EXPECT_EQ(Tip("ComPortTestUnAvailable"), QString());
        else
            EXPECT_TRUE(Tip("ComPortTestUnAvailable").contains(c.stateTip))
                << Tip("ComPortTestUnAvailable").toStdString();
        EXPECT_EQ(Tip("ComPortTest"), c.open ? Q("Номер COM порта: " + bridge.SlavePath())
                                             : QString("Номер COM порта"));
        EXPECT_EQ(Find<QPushButton>("RequestAddress")->isEnabled(), c.open);
        EXPECT_FALSE(Find<QPushButton>("RequestSerial")->isEnabled());
        EXPECT_EQ(Find<QLineEdit>("NetAddress")->isEnabled(), c.open);
        EXPECT_EQ(Find<QLineEdit>("NetAddress")->text(), c.open ? "1" : "");
        EXPECT_FALSE(Find<QLineEdit>("SerialNumber")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>("ChangeProgrammSection")->isEnabled());
        EXPECT_EQ(Text("WeAreIn"), QString());
        EXPECT_EQ(Text("BootLoaderSoftVersion"), QString());
        EXPECT_EQ(Text("ApplicationSoftVersion"), QString());
    }
}

// Back on the work page the port is reopened: the page is reset to "открыт" at once, the number
// goes white with the state while the closed device settles and the port opens, and the state
// is "открыт" on the button face again once the opened port has settled.
TEST_F(PortWindowTest, ReopenShowsEachStepOnTheWorkPage) {
    AddBridge();
    Start(true);
    ShowPage(1);
    ASSERT_FALSE(app->Stack().Port().Connected());
    ShowPage(0);
    EXPECT_EQ(Text("ComPortTestUnAvailable"), "открыт");
    EXPECT_EQ(ColourOf("ComPortTestUnAvailable"), Colour::ButtonFace);
    EXPECT_EQ(Tip("ComPortTest"), "Номер COM порта") << "closed: no device named";
    EXPECT_EQ(Find<QPushButton>("RequestAddress")->text(), "Начать опрос по сетевому адресу");
    clock.Advance(50);
    EXPECT_TRUE(app->Stack().Port().Connected());
    EXPECT_EQ(Text("ComPortTest"), "200");
    EXPECT_EQ(ColourOf("ComPortTest"), Colour::White);
    EXPECT_EQ(ColourOf("ComPortTestUnAvailable"), Colour::White) << "opening";
    clock.Advance(50);
    EXPECT_EQ(ColourOf("ComPortTestUnAvailable"), Colour::ButtonFace);
    EXPECT_EQ(Tip("ComPortTest"), Q("Номер COM порта: " + bridge.SlavePath()));
    EXPECT_TRUE(Find<QPushButton>("RequestAddress")->isEnabled());
}

// The settings page: the port box as reported, and the detection switch's enabled states.
TEST_F(PortWindowTest, SettingsPageShowsThePortBoxAndTheDetectionSwitch) {
    Start(true);
    ShowPage(1);
    auto* box = Find<QComboBox>("ComPortNumberBox");
    EXPECT_EQ(box->count(), 1);
    EXPECT_EQ(box->currentText(), "НЕТ ПОРТОВ");
    EXPECT_EQ(ColourOf("ComPortNumberBox"), Colour::Red);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->isEnabled());
    EXPECT_FALSE(Find<QLabel>("AutoDetectionLabel")->isHidden());

    AddBridge();
    const int beeps = beeps_;
    Find<QCheckBox>("NastrUSBPortsAutoDetectionCheckBox")->click();
    EXPECT_EQ(beeps_, beeps + 1);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("NastrUsbPortsOnlyCheckBox")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("AutoDetectionLabel")->isHidden());
    EXPECT_EQ(box->count(), 1);
    EXPECT_EQ(box->currentText(), "COM200") << "no text left over from the last list";
    EXPECT_EQ(ColourOf("ComPortNumberBox"), Colour::White);
    EXPECT_EQ(settings.usbPortAutoDetection, 0);
}

std::vector<std::string> TraceLinesWithoutTimes(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line.size() > 8 ? line.substr(8) : line);  // "%7lld " is the time
    return lines;
}

// The window's trace notes the port as the command line's does: each real open with its COM
// number and device, each close.
TEST_F(PortWindowTest, TraceNotesThePortOpeningAndClosing) {
    tracePath = (tree.Root() / "trace.txt").string();
    AddBridge();
    Start(true);
    ShowPage(1);
    ShowPage(0);
    Settle();
    app->Stop();
    const std::string opened = "* | | port opened COM200 " + bridge.SlavePath();
    // The first line, written at start-up, shows the trace can be written at all.
    EXPECT_EQ(TraceLinesWithoutTimes(tracePath),
              (std::vector<std::string>{"* | | trace started: brandwick " BRANDWICK_VERSION, opened,
                                        "* | | port closed", opened, "* | | port closed"}));
}

// An open that fails writes no line: the trace tells only what the port really did.
TEST_F(PortWindowTest, TraceHasNoPortLinesWhenNothingOpened) {
    tracePath = (tree.Root() / "trace.txt").string();
    Start(false, 150);
    app->Stop();
    EXPECT_EQ(TraceLinesWithoutTimes(tracePath),
              std::vector<std::string>{"* | | trace started: brandwick " BRANDWICK_VERSION});
}

}  // namespace
}  // namespace brandwick
