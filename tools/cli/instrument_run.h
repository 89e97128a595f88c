#pragma once
// One instrument's job on the shared session core: open the port, run the start sequence, then
// poll, write or switch, and end with an exit code. The window runs the same session; here the
// session's effects become port actions, progress and an outcome.
//
// Thread use: the main thread, inside the event loop it runs itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port_choice.h"
#include "text/exit_code.h"

namespace brandwick {
class EventLoop;
class TrafficTrace;
struct FirmwareImage;
}  // namespace brandwick

namespace brandwick::cli {

enum class Job : uint8_t { Poll, Write, SwitchToApplication, SwitchToBootloader };

struct RunSettings {
    NamedPort port;
    uint32_t baud = 9600;
    int timeoutMs = 8000;
    int entryWaitMs = 1000;  // 0x70 is sent again after this long without a reply
    bool bySerial = false;
    uint32_t address = 1;  // network address, or the serial number with bySerial
    Job job = Job::Poll;
    bool startApplication = false;  // write: then switch to the application and wait for it
    bool confirmChunks = false;     // write: a bootloader poll confirms every chunk
    uint32_t retries = 2;           // write: missed or refused replies tolerated
};

struct WriteFigures {
    bool started = false;
    bool completed = false;
    uint32_t bytes = 0;   // of the image
    uint32_t chunks = 0;  // write requests sent, resends included
    uint32_t resent = 0;
    uint32_t misses = 0;      // replies missed or refused
    bool confirming = false;  // every chunk was (or, from some point, came to be) confirmed
    uint32_t row = 0;         // next row to send when the write ended
    uint32_t lastRow = 0;
    double seconds = 0;
    // For the write history: when it started, and the versions known then ("" not read).
    std::chrono::system_clock::time_point startedAt;
    std::string bootloaderBefore;
    std::string applicationBefore;
};

struct RunOutcome {
    ExitCode exitCode = ExitCode::Done;
    std::string message;            // what failed, for standard error (Russian); "" when done
    bool portBusy = false;          // ExitCode::Port: another program holds the port
    std::string section;            // "bootloader", "application" or "" (unknown)
    std::string bootloaderVersion;  // UTF-8; "" when not read
    std::string applicationVersion;
    bool bootloaderMissing = false;
    uint32_t pageSize = 0;
    std::string signature;  // "1E 97 02"; "" when not read
    WriteFigures write;
    bool applicationStarted = false;  // --start-app: the application answered after the switch
    double seconds = 0;               // the whole job
};

struct Progress {
    int percent = 0;
    uint64_t bytes = 0;
    uint64_t total = 0;
    double seconds = 0;
    bool confirming = false;  // each chunk confirmed by a poll
};

class InstrumentRun {
  public:
    // The loop runs the port's deliveries and the session's time; it must outlive the run.
    InstrumentRun(const RunSettings& settings, FirmwareImage& program, FirmwareImage& data,
                  EventLoop& loop, TrafficTrace* trace);
    ~InstrumentRun();
    InstrumentRun(const InstrumentRun&) = delete;
    InstrumentRun& operator=(const InstrumentRun&) = delete;

    // Called on every change of the write's position.
    std::function<void(const Progress&)> onProgress;
    // Called for the milestones: "port_opened", "identified", "write_started", "write_done",
    // "application_started".
    std::function<void(const std::string& event, const RunOutcome& sofar)> onEvent;

    // Runs until the job ends or Interrupt is called.
    RunOutcome Run();
    // Starts the job and returns: `done` is called from the event loop once it has ended (the
    // run may be destroyed there). Runs on several ports go side by side this way.
    void Start(std::function<void()> done);
    const RunOutcome& Outcome() const;
    // Stops the job (Ctrl-C): a write is cancelled, the port closed; the outcome says where.
    void Interrupt();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brandwick::cli
