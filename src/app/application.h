#pragma once
// The program's composition root: it owns the settings, both images, the port lists, the
// scheduler, the session, the line stack (port, link, line, trace tap, host), the presenter, the
// port control, the history recorder, the device monitor, the main window and the progress
// window, and wires them once: the windows' signals to the presenter and the port control, the
// port control's news to the session.
//
// Life: the settings are loaded at construction (before Qt's application object exists) and
// saved when the application object goes; Start() builds the rest once Qt runs, Stop() drops it
// again before Qt's application object goes.
//
// Thread use: window thread only.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "ports/port_control.h"
#include "ports/port_list.h"
#include "ports/port_settings.h"
#include "settings/settings_file.h"

class QObject;

namespace brandwick {

class DeviceMonitor;
class InstrumentSession;
class LineStack;
class MainWindow;
class ProgressWindow;
class QtScheduler;
class QtThreadHandover;
class Scheduler;
class SessionPortBridge;
class SettingsFile;
class TraceFile;
class TrafficTrace;
class WorkPagePresenter;
class WriteRecorder;

class Application final : private PortListener {
  public:
    // The program's own settings file, loaded now.
    Application();
    // A caller's settings object (tests, benchmarks), which must outlive this one; with a
    // scheduler, time runs on it instead of Qt's timers (tests advance a manual clock); with a
    // bell, the window's beeps ring it instead of the system's.
    explicit Application(SettingsFile& settings, Scheduler* scheduler = nullptr,
                         std::function<void()> bell = {});
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Writes the traffic on the line to the file at `path` ("-": standard error) from Start() on
    // (the file is replaced). Call before Start().
    void TraceTo(std::string path) { tracePath_ = std::move(path); }
    // Appends the write history to the file at `path` instead of the default one. Call before
    // Start().
    void LogWritesTo(std::string path) { historyPath_ = std::move(path); }
    // Opens the firmware file at `path` (in the file system's encoding) once the main window has
    // been shown, as the open button opens a chosen one. Call before Start().
    void OpenProgramFileWhenShown(std::string path) { startFile_ = std::move(path); }
    // How long the port waits for a reply byte (8 s unless set). Call before Start().
    void SetReplyTimeoutMs(uint32_t ms) { replyTimeoutMs_ = ms; }

    // Builds the components and both windows, wires them and runs the start: the settings page's
    // boxes as configured, the port lists, the work page in front, the chosen port opening.
    // Throws, with the reason for the operator, when the trace cannot be written (its file does
    // not open or takes no line) or when the trace or the history would go into the firmware
    // file to open.
    MainWindow& Start();
    // Closes the window and the port and drops everything but the settings. Idempotent.
    void Stop();

    // What the window does not show (for tests and benchmarks): the exchange's state, the image
    // written, the port control and the line stack. Valid between Start() and Stop().
    InstrumentSession& Session() { return *session_; }
    FirmwareImage& ProgramImage() { return *programImage_; }
    PortControl& Ports() { return *ports_; }
    LineStack& Stack() { return *stack_; }

  private:
    void WireWindows();
    void WireTrace();
    // Refuses a trace or history that names the firmware file to open.
    void SpareStartFile() const;
    // After a firmware file was opened: a trace into it stops, its history line is not written
    // there; what the operator is told.
    std::vector<std::string> SpareOpenedFile();
    // PortListener.
    void PortChosen(const PortSettings& chosen) override;
    void PortOpened(int32_t comNumber, const std::string& devicePath) override;
    void PortClosed() override;
    int64_t TraceMs() const;

    std::optional<SettingsFile> ownSettings_;
    SettingsFile* settings_;
    // Large: on the heap, zero-filled as a fresh image is.
    std::unique_ptr<FirmwareImage> programImage_ = std::make_unique<FirmwareImage>();
    std::unique_ptr<FirmwareImage> dataImage_ = std::make_unique<FirmwareImage>();
    PortLists portLists_;
    PortSettings portSettings_;

    std::shared_ptr<QtThreadHandover> handover_;
    std::unique_ptr<QtScheduler> ownScheduler_;
    Scheduler* externalScheduler_ = nullptr;
    Scheduler* scheduler_ = nullptr;
    std::unique_ptr<InstrumentSession> session_;
    std::unique_ptr<LineStack> stack_;
    std::function<void()> bell_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ProgressWindow> progress_;
    // The context of every connection from the windows' signals: it goes first.
    std::unique_ptr<QObject> wiring_;
    std::unique_ptr<WorkPagePresenter> presenter_;
    std::unique_ptr<SessionPortBridge> bridge_;
    std::unique_ptr<PortControl> ports_;
    std::unique_ptr<WriteRecorder> writeRecorder_;  // between the host and the presenter
    std::unique_ptr<DeviceMonitor> deviceMonitor_;

    std::string tracePath_;
    std::string historyPath_;  // "" the default
    std::string startFile_;
    uint32_t replyTimeoutMs_ = 8000;
    std::unique_ptr<TraceFile> traceFile_;
    std::unique_ptr<TrafficTrace> trace_;
    std::chrono::steady_clock::time_point traceStart_;
};

}  // namespace brandwick
