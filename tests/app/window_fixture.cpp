/*
 * Runs the real application inside a test, with a temporary folder for its files, a child process
 * as the instrument and queued answers for its dialogs. A test sets the settings, paths and
 * timeout first, because StartWindow reads them while it builds the application; StartWithSim does
 * this for the usual case. Widgets are then found by name and clicked, and waits go through
 * WaitFor, which shares the fixture's clock with the application. The form and progress pointers
 * are valid only between StartWindow and StopWindow.
 */
#include "window_fixture.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "image/firmware_image.h"
#include "ports/port_control.h"
#include "serial/serial_port.h"
#include "support/clock_wait.h"
#include "support/widget_reading.h"

namespace brandwick::testing {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so it needs a writable string. The environment variables
// belong to the whole process and outlive the folder; the next TempFolder overwrites them.
TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "brandwick-app-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
    fs::create_directories(PortFolder());
    fs::create_directories(ExeFolder());
    ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (path_ + "/state").c_str(), 1);  // the write history
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

SimInstrument::SimInstrument(std::vector<std::string> options) : options_(std::move(options)) {}

SimInstrument::~SimInstrument() {
    Stop();
}

// Starts the simulator with its output on a pipe and waits for its first line. False means no
// process or no output within the time allowed.
bool SimInstrument::Start() {
    int out[2];
    if (::pipe(out) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // These pointers refer to exe and options_, which stay in place until execv replaces the
        // process.
        std::vector<char*> argv;
        std::string exe = BRANDWICK_SIM_PATH;
        argv.push_back(exe.data());
        for (std::string& option : options_)
            argv.push_back(option.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Stored before the wait, so Stop can end the child even when Start returns false.
    pid_ = pid;
    // The first line, "COM<n> <device>", comes once the port is registered.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        // A timeout of 100 ms or an interrupted poll only leads back to the check of the deadline.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[128];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        // Zero is end of file: the parent has closed its own writing end, so a child that dies
        // early ends the wait at once.
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    comLine_ = line.substr(0, line.find('\n'));
    return !comLine_.empty();
}

// Also collects the child once it has ended and forgets its pid, so that Stop cannot signal an
// unrelated process that was given the same number.
bool SimInstrument::Exited() {
    if (pid_ <= 0)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    return true;
}

void SimInstrument::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Only an interrupted wait is repeated; otherwise this blocks until the child has gone.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Writes data records of up to 16 bytes with addresses from zero, then the end record. The address
// field has four hex digits, so the image may hold at most 65536 bytes.
std::string IntelHexText(const std::vector<uint8_t>& bytes) {
    std::string text;
    char buffer[16];
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const size_t count = std::min<size_t>(16, bytes.size() - at);
        // The sum covers the count, both address bytes and the data; the record type is 0 and adds
        // nothing. For 16 bytes at 0x0120 it begins as 0x10 + 0x01 + 0x20 = 0x31.
        unsigned sum = count + (at >> 8) + (at & 0xFF);
        std::snprintf(buffer, sizeof buffer, ":%02X%04X00", static_cast<unsigned>(count),
                      static_cast<unsigned>(at));
        text += buffer;
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(buffer, sizeof buffer, "%02X", bytes[at + i]);
            text += buffer;
            sum += bytes[at + i];
        }
        // The checksum brings the record's bytes to zero modulo 256. The outer mask matters when
        // the low byte is already 0, where 0x100 must become 00.
        std::snprintf(buffer, sizeof buffer, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += buffer;
    }
    text += ":00000001FF\r\n";
    return text;
}

WindowTest::WindowTest() {
    settings_ = std::make_unique<SettingsFile>(folder_.ExeFolder() + "/brandwick");
    dialogs_.onBox = [this](const ErrorBox& box) { errorBoxes_.push_back(box); };
    // Asked before StartWindow or after StopWindow, there is no progress window, hence the null
    // check.
    dialogs_.progressUp = [this] { return progress_ != nullptr && progress_->isVisible(); };
}

WindowTest::~WindowTest() {
    StopWindow();
    settings_.reset();
}

namespace {

// A missing widget is recorded as a failure but does not end the test, so callers may receive
// null.
QWidget* WidgetOf(const MainWindow& form, Control c) {
    QWidget* w = form.findChild<QWidget*>(QString::fromLatin1(ControlName(c)));
    EXPECT_NE(w, nullptr) << ControlName(c);
    return w;
}

}  // namespace

std::string WindowTest::Caption(Control c) const {
    return ShownText(WidgetOf(*form_, c));
}

Colour WindowTest::ColourOf(Control c) const {
    return ShownColour(WidgetOf(*form_, c));
}

bool WindowTest::IsEnabled(Control c) const {
    const QWidget* w = WidgetOf(*form_, c);
    return w != nullptr && w->isEnabled();
}

void WindowTest::OpenProgramFile(const std::string& path) {
    // Queued before the click, because the click is what brings up the file dialog.
    dialogs_.filesToChoose.push_back(path);
    Find<QPushButton>("OpenProgFile")->click();
}

void WindowTest::Configure(int port, int speed, bool usbOnly, bool autoDetection) {
    settings_->comPortNumber = port;
    settings_->comPortBaudRate = speed;
    settings_->usbPortsOnly = usbOnly ? 1 : 0;
    settings_->usbPortAutoDetection = autoDetection ? 1 : 0;
}

void WindowTest::StartWindow(bool show) {
    app_ = std::make_unique<Application>(*settings_, &clock_, [this] { ++beeps_; });
    if (!tracePath_.empty())
        app_->TraceTo(tracePath_);
    if (!historyPath_.empty())
        app_->LogWritesTo(historyPath_);
    if (!startFile_.empty())
        app_->OpenProgramFileWhenShown(startFile_);
    // The simulator leaves some requests unanswered, and each silence takes this long in real
    // time.
    app_->SetReplyTimeoutMs(replyTimeoutMs_);
    // Installed before Start, so that boxes raised during the start are answered too.
    if (answerDialogs_)
        qApp->installEventFilter(&dialogs_);
    // The form belongs to the application; the fixture keeps only its address.
    form_ = &app_->Start();
    progress_ = form_->findChild<ProgressWindow*>(QStringLiteral("MemoryWriteForm"));
    QObject::connect(Find<QProgressBar>("ProcProgressBar"), &QProgressBar::valueChanged,
                     [this](int value) { progressSeen_.push_back(value); });
    if (show) {
        form_->show();
        EXPECT_TRUE(WaitFor([this] { return form_->isVisible(); })) << "the window never showed";
    }
    EXPECT_TRUE(PortsSettled()) << "the port's open never settled";
}

bool WindowTest::PortsSettled() {
    return WaitFor([this] { return !app_->Ports().OpenPending(); });
}

bool WindowTest::ReplyAwaited() const {
    if (!app_ || form_ == nullptr)
        return false;
    // The qualified name reaches the free function, not this method. An instrument that has ended
    // will not answer, so no reply counts as awaited then.
    return testing::ReplyAwaited(app_->Stack().Port()) && (!instrumentRuns_ || instrumentRuns_());
}

bool WindowTest::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    return WaitOnClock(
        clock_, [this] { return ReplyAwaited(); }, cond, limit, clockFollowsRealTime_);
}

// Destroying the application takes its windows with it, so both pointers are cleared. A second
// call does no harm, and the destructor relies on that.
void WindowTest::StopWindow() {
    qApp->removeEventFilter(&dialogs_);
    app_.reset();
    form_ = nullptr;
    progress_ = nullptr;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void WindowTest::StartWithSim(std::vector<std::string> options, uint32_t replyTimeoutMs) {
    replyTimeoutMs_ = replyTimeoutMs;
    sim_ = std::make_unique<SimInstrument>(std::move(options));
    ASSERT_TRUE(sim_->Start());
    // Looks at sim_ on each call, so a simulator that a test replaces or resets is noticed.
    instrumentRuns_ = [this] { return sim_ && !sim_->Exited(); };
    Configure(1, 9600, true, true);
    StartWindow();
    ASSERT_TRUE(App().Stack().Port().Connected());
}

bool WindowTest::PollIntoBootloader() {
    Find<QPushButton>("RequestAddress")->click();
    return WaitFor([this] { return Caption(Control::Section) == " в загрузчике"; });
}

void WindowTest::LoadImage(const std::vector<uint8_t>& bytes) {
    const std::string path = folder_.Path() + "/image.hex";
    WriteFile(path, IntelHexText(bytes));
    OpenProgramFile(path);
    ASSERT_TRUE(app_->ProgramImage().Loaded());
}

// Connects the callback before the click so that it misses no progress value, and disconnects it
// before returning.
void WindowTest::RunWrite(const std::function<void(int)>& duringWrite) {
    QMetaObject::Connection watch;
    if (duringWrite) {
        watch = QObject::connect(Find<QProgressBar>("ProcProgressBar"), &QProgressBar::valueChanged,
                                 [this, duringWrite](int value) {
                                     // Changes of the bar while its window is hidden are not
                                     // passed on.
                                     if (progress_->isVisible())
                                         duringWrite(value);
                                 });
    }
    Find<QPushButton>("WriteProg")->click();
    // The progress window shows without a loop of its own: wait until it has gone. A write that
    // never ends would hang the test: cancel it after a generous deadline.
    const bool ended =
        WaitFor([this] { return !progress_->isVisible(); }, std::chrono::milliseconds(60000));
    if (!ended)
        Find<QPushButton>("Cancel")->click();
    QObject::disconnect(watch);
    EXPECT_TRUE(ended) << "the write did not end by itself";
}

}  // namespace brandwick::testing
