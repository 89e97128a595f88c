// Writes a 32 KiB program image through the real main window, its port, receive thread, frame
// codec and exchange to the simulated instrument (page size 64, no reply delay), as the operator
// does it: open the file, start the poll, press "Записать программу". Prints the time from the
// click until the progress window closes, against the protocol's own floor: one 30 ms pause
// before every request.
#include <QApplication>
#include <QEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "app/progress_window.h"
#include "exchange/instrument_session.h"
#include "image/firmware_image.h"
#include "runtime/line_stack.h"
#include "serial/serial_port.h"
#include "settings/settings_file.h"
#include "support/dialog_answerer.h"
#include "support/event_wait.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick;
using brandwick::testing::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kImageBytes = 32 * 1024;
constexpr uint32_t kPageSize = 64;

// Notes the moment the progress window is hidden, i.e. when it has closed.
class HideWatch : public QObject {
  public:
    Clock::time_point hiddenAt{};
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            hiddenAt = Clock::now();
        return QObject::eventFilter(watched, event);
    }
};

// Program-write requests (85 31) the simulator logged for its own address, and whether the log
// shows anything but requests to it and the replies it sent.
struct LogCount {
    int writes = 0;
    bool clean = true;
};

LogCount CountLog(const std::string& path) {
    LogCount c;
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("RX ", 0) == 0) {
            if (line.size() >= 12 && line.compare(6, 6, "85 31 ") == 0)
                ++c.writes;
        } else if (line.rfind("TX ", 0) != 0) {
            c.clean = false;
        }
    }
    return c;
}

int Fail(const char* what) {
    std::fprintf(stderr, "bench_window_write: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::TempDir dir;
    const std::string configHome = dir / "config";
    std::filesystem::create_directories(configHome + "/brandwick/ports");
    std::filesystem::create_directories(dir / "exe");
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);  // its write history, not the user's
    // Qt wants a private runtime folder; the temporary folder is one (mode 0700).
    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 0);
    QApplication app(argc, argv);

    const std::string flashPath = dir / "flash.bin";
    const std::string logPath = dir / "sim.log";
    testing::SimProcess sim;
    if (!sim.Start(INSTRUMENT_SIM_EXE,
                   {"--start=boot", "--page-size=" + std::to_string(kPageSize),
                    "--save-flash=" + flashPath, "--log=" + logPath},
                   configHome))
        return Fail("the simulated instrument did not start");

    // A raw image file of 32 KiB.
    std::vector<uint8_t> image(kImageBytes);
    for (uint32_t i = 0; i < kImageBytes; ++i)
        image[i] = static_cast<uint8_t>(i * 31 + i / 251);
    const std::string imagePath = dir / "image.bin";
    {
        std::ofstream file(imagePath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }

    auto settings = std::make_unique<SettingsFile>(dir / "exe/brandwick");
    settings->comPortNumber = sim.comNumber;
    settings->comPortBaudRate = 115200;
    settings->usbPortsOnly = 1;
    settings->usbPortAutoDetection = 1;

    std::vector<std::string> errorBoxes;  // outlives the window that fills it
    testing::DialogAnswerer dialogs;
    dialogs.onBox = [&](const testing::ErrorBox& box) { errorBoxes.push_back(box.text); };
    app.installEventFilter(&dialogs);
    auto program = std::make_unique<Application>(*settings);
    MainWindow* window = &program->Start();
    auto* progress = window->findChild<ProgressWindow*>(QStringLiteral("MemoryWriteForm"));
    window->show();
    if (!WaitFor([&] { return window->isVisible(); }, std::chrono::seconds(20)))
        return Fail("the main window did not show");
    // The open settles on scheduled waits after the window is up.
    if (!WaitFor([&] { return !program->Ports().OpenPending(); }, std::chrono::seconds(20)) ||
        !program->Stack().Port().Connected())
        return Fail("the window did not open the simulator's port");

    dialogs.filesToChoose.push_back(imagePath);
    window->findChild<QPushButton*>("OpenProgFile")->click();
    if (!program->ProgramImage().Loaded() || !errorBoxes.empty())
        return Fail("the image file did not load");

    window->findChild<QPushButton*>("RequestAddress")->click();
    if (!WaitFor(
            [&] {
                return program->Session().State().phase == SessionPhase::WatchingBootloader &&
                       window->findChild<QPushButton*>("WriteProg")->isEnabled();
            },
            std::chrono::seconds(60)))
        return Fail("the instrument never reached its steady poll with the write offered");
    if (program->Session().State().pageSize != kPageSize)
        return Fail("the instrument reported another page size");

    Clock::time_point fullAt{};
    int topPercent = 0;
    HideWatch hideWatch;  // goes before the values it fills, and takes its connection along
    progress->installEventFilter(&hideWatch);
    QObject::connect(progress->findChild<QProgressBar*>("ProcProgressBar"),
                     &QProgressBar::valueChanged, &hideWatch, [&](int value) {
                         if (value == 100 && fullAt == Clock::time_point{})
                             fullAt = Clock::now();
                         topPercent = std::max(topPercent, value);
                     });
    const Clock::time_point start = Clock::now();
    window->findChild<QPushButton*>("WriteProg")
        ->click();  // the progress window shows without a loop of its own
    // A write that never ends would hang the benchmark: cancel it after a generous deadline.
    const bool hung = !WaitFor([&] { return hideWatch.hiddenAt != Clock::time_point{}; },
                               std::chrono::seconds(600));
    if (hung)
        progress->findChild<QPushButton*>("Cancel")->click();
    if (hung || topPercent != 100 || !errorBoxes.empty() || fullAt == Clock::time_point{} ||
        hideWatch.hiddenAt == Clock::time_point{})
        return Fail("the write did not complete");

    window->findChild<QPushButton*>("RequestAddress")->click();  // stop the poll
    program.reset();
    settings.reset();
    sim.Stop();

    const LogCount log = CountLog(logPath);
    std::ifstream flashFile(flashPath, std::ios::binary);
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(flashFile),
                                     std::istreambuf_iterator<char>()};
    if (flash.size() < kImageBytes || !std::equal(image.begin(), image.end(), flash.begin()))
        return Fail("the simulator's flash differs from the image");

    const uint32_t writes = kImageBytes / kPageSize;
    if (log.writes != static_cast<int>(writes) || !log.clean)
        return Fail("the simulator saw repeated or unanswered write requests");

    auto ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    const double pause = InstrumentSession::kRequestPauseMs;
    const double toClosed = ms(start, hideWatch.hiddenAt);
    const double toFull = ms(start, fullAt);
    // The reply to the last chunk closes the window at once.
    const uint32_t closedRequests = writes;
    std::printf("write of %u bytes in %u-byte chunks through the main window: %u write requests\n",
                kImageBytes, kPageSize, writes);
    std::printf("measured from the WriteProg click until the progress window was hidden\n");
    std::printf("time        %.1f ms (%u write requests)\n", toClosed, closedRequests);
    std::printf("floor       %.1f ms (requests x %d ms)\n", closedRequests * pause,
                InstrumentSession::kRequestPauseMs);
    std::printf("ratio       %.4f (goal <= 1.05)\n", toClosed / (closedRequests * pause));
    std::printf("to 100%%     %.1f ms, floor %.1f ms (%u writes), ratio %.4f\n", toFull,
                writes * pause, writes, toFull / (writes * pause));
    return 0;
}
