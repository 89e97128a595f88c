#pragma once
// What the window tests share: a private folder (port folder and executable folder inside it),
// the simulated instrument as a child process, and the real main and progress windows, whose
// time (request pauses, watchdog tick, the port's settling waits) runs on a manual clock that
// the waits below drive. The tests reach the windows through their widgets, by object name; the
// modal boxes and file dialogs the window opens are answered as they come up.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "app/progress_window.h"
#include "exchange/manual_scheduler.h"
#include "runtime/line_stack.h"
#include "settings/settings_file.h"
#include "support/dialog_answerer.h"
#include "support/files.h"
#include "support/recording_view.h"

namespace brandwick::testing {

// A fresh folder under the system's temporary folder, removed at the end; XDG_CONFIG_HOME points
// into it, so the port folder is private to the test.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string PortFolder() const { return path_ + "/config/brandwick/ports"; }
    std::string ExeFolder() const { return path_ + "/exe"; }

  private:
    std::string path_;
};

// The simulated instrument, started with the given options; its port is registered once Start
// returns.
class SimInstrument {
  public:
    explicit SimInstrument(std::vector<std::string> options = {});
    ~SimInstrument();
    bool Start();
    // SIGTERM, then wait: the simulator removes its port and saves its flash if asked to.
    void Stop();
    bool Running() const { return pid_ > 0; }
    // True once the process has ended, by itself (as when it plays an unplugged instrument) or
    // by Stop.
    bool Exited();
    const std::string& ComLine() const { return comLine_; }

  private:
    std::vector<std::string> options_;
    pid_t pid_ = -1;
    std::string comLine_;
};

// Intel HEX text of the bytes, 16 a record, from address 0, with an end record.
std::string IntelHexText(const std::vector<uint8_t>& bytes);

// Bytes of a test image: a pattern that is not the erased 0xFF.
inline std::vector<uint8_t> TestImage(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return bytes;
}

class WindowTest : public ::testing::Test {
  protected:
    WindowTest();
    ~WindowTest() override;

    // Settings as the start will read them.
    void Configure(int port, int speed, bool usbOnly, bool autoDetection);
    // Builds the main and progress windows (the start routine runs); shows the main window.
    void StartWindow(bool show = true);
    void StopWindow();
    // Waits until the port control's open (with its settling waits) has told the session.
    bool PortsSettled();

    // Runs Qt's events and the window's clock until `cond` holds. Bytes from the receive thread
    // are delivered as they come; while a request waits for its reply or its silence (which the
    // receive thread measures in real time) the clock stands still; otherwise it jumps to the
    // next task due. False when `limit` of real time passed first: a hang guard, no measure of
    // speed.
    bool WaitFor(const std::function<bool()>& cond,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    // A request is out and its reply or silence can still come.
    bool ReplyAwaited() const;

    // The simulated instrument with these options on the port the window opens (quick reply
    // time-out unless given), then the window.
    void StartWithSim(std::vector<std::string> options = {},
                      uint32_t replyTimeoutMs = kQuickReplyTimeoutMs);
    std::string FlashPath() const { return folder_.Path() + "/flash.bin"; }

    // Starts a poll by address and waits until the instrument is seen in its bootloader.
    bool PollIntoBootloader();
    // Loads a program image from a HEX file of the bytes.
    void LoadImage(const std::vector<uint8_t>& bytes);
    // Starts the write from the button and returns once its window has closed. `duringWrite`
    // runs on each change of the progress bar while the window is up.
    void RunWrite(const std::function<void(int percent)>& duringWrite = {});

    MainWindow& Form() { return *form_; }
    Application& App() { return *app_; }
    // What the operator sees on a control of the work or settings page.
    std::string Caption(Control c) const;
    Colour ColourOf(Control c) const;
    bool IsEnabled(Control c) const;
    // The beeps the window gave so far.
    int Beeps() const { return beeps_; }
    // Opens the firmware file through the open button and its file dialog.
    void OpenProgramFile(const std::string& path);
    ManualScheduler& Clock() { return clock_; }
    // A widget of the main or the progress window by its control name.
    template <class W>
    W* Find(const char* name) const {
        W* found = form_->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    ProgressWindow& Progress() { return *progress_; }

    TempFolder folder_;
    std::unique_ptr<SettingsFile> settings_;
    std::string tracePath_;    // the window writes its traffic trace here when set
    std::string historyPath_;  // the window appends its write history here when set
    std::string startFile_;    // the firmware file named on the command line, when set
    // Given to the port before every open (set before StartWindow). Long enough by default that
    // a busy machine never fakes a silence; tests against the simulator, which answers at once
    // unless told to wait, shorten it, as each silence it plays (the poll's first step towards
    // the bootloader, a dropped reply) is waited out in real time.
    static constexpr uint32_t kQuickReplyTimeoutMs = 300;
    uint32_t replyTimeoutMs_ = 1000;
    // Whether the instrument on the line still runs; unset: it does. A request to one that has
    // gone waits for nothing, so the clock runs on (the watchdog's ticks).
    std::function<bool()> instrumentRuns_;
    // The clock runs in step with real time (the request pause lasts 30 ms of real time).
    bool clockFollowsRealTime_ = false;
    std::unique_ptr<SimInstrument> sim_;
    ManualScheduler clock_;  // outlives the application object, which runs on it
    std::unique_ptr<Application> app_;
    MainWindow* form_ = nullptr;          // owned by the application object
    ProgressWindow* progress_ = nullptr;  // owned by the application object
    // Answers the boxes and file dialogs; a test that answers a box itself turns it off.
    DialogAnswerer dialogs_;
    bool answerDialogs_ = true;
    int beeps_ = 0;
    std::vector<ErrorBox> errorBoxes_;
    std::vector<int> progressSeen_;
};

}  // namespace brandwick::testing
