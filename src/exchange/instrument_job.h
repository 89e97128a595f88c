#pragma once
// A script's job on the session: identify an instrument by its network address or serial
// number, then, as the job asks, enter its bootloader, write the loaded program or start its
// application, and end in a typed outcome. It runs the session's verbs through the host and
// keeps time on the scheduler; it has no I/O of its own: the port effects and what is shown are
// its listener's. The window's buttons run the same session verbs one by one.
//
// Thread use: the scheduler's thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/instrument_session.h"
#include "exchange/scheduler.h"
#include "exchange/session_host.h"

namespace brandwick {

// How a job ended; each way but Done is one kind of failure.
enum class JobEnd : uint8_t {
    Done,
    FileRefused,     // the program file no longer loads
    NotImplemented,  // a data-memory write
    PortFailed,      // the port could not be opened
    NoReply,         // silent, no bootloader, no application start, the line lost outside a write
    LinkLost,        // the write ended on missed replies, the watchdog or a failed port
    DataRefused,     // the write ended on a refusal
    Interrupted,     // stopped from outside (Ctrl-C)
};

struct JobResult {
    JobEnd end = JobEnd::Done;
    std::string message;  // why, for the operator (UTF-8); "" when done
};

// What the job does once the instrument is identified.
enum class JobGoal : uint8_t {
    Identify,          // nothing more
    EnterBootloader,   // the instrument is left in its bootloader
    StartApplication,  // the instrument is left running its application
    WriteProgram,      // the loaded program is written (then started, with startApplication)
};

struct JobSettings {
    JobGoal goal = JobGoal::Identify;
    bool bySerial = false;
    uint32_t number = 1;            // network address, or the serial number with bySerial
    bool startApplication = false;  // WriteProgram: then start the application, wait for it
    int timeoutMs = 8000;           // the reply time-out
    int entryWaitMs = 1000;         // 0x70 is sent again after this long without a reply
    uint32_t retries = InstrumentSession::kWriteRetries;  // write: misses tolerated
    bool confirmChunks = false;  // write: a bootloader poll confirms every chunk
    std::string who;             // the instrument as messages name it
    uint64_t programBytes = 0;   // the program file's size, as progress counts it (0: its rows)
};

enum class JobMilestone : uint8_t { EnteringBootloader, Identified, ApplicationStarted };

class JobListener {
  public:
    virtual ~JobListener() = default;
    // Each effect of an update, in order, up to an error (which ends the job): the listener
    // carries out ReopenPort (answering with PortOpened or PortFailed) and ClosePort.
    virtual void OnJobEffect(const SessionState& state, const Effect& effect) = 0;
    // The state after the update's effects.
    virtual void OnJobState(const SessionState& state) = 0;
    virtual void OnJobMilestone(JobMilestone milestone) = 0;
    // Once, when the job has ended; nothing of the job runs after it.
    virtual void OnJobEnded(const JobResult& result) = 0;
};

class InstrumentJob final : public SessionClient {
  public:
    // Requests of the start sequence or the steady poll in a row that may go unanswered before
    // the instrument counts as silent (a write has the session's own rule).
    static constexpr uint32_t kSilencesGivenUp = 2;
    // Requests to start the application before an instrument that stays in its bootloader is
    // given up.
    static constexpr int kApplicationStarts = 2;

    // Sets the session up for a script (its silence limit, the entry wait, the write's rules).
    // The session, the host, the scheduler and the listener must outlive the job; the job must
    // be the host's client.
    InstrumentJob(InstrumentSession& session, SessionHost& host, Scheduler& scheduler,
                  JobSettings settings, JobListener& listener);
    ~InstrumentJob() override;
    InstrumentJob(const InstrumentJob&) = delete;
    InstrumentJob& operator=(const InstrumentJob&) = delete;

    // Before a write, the program file as it is now: nullopt when the image stands (`changed`
    // set when it was reloaded), otherwise why the write is refused.
    std::function<std::optional<std::string>(bool& changed)> checkProgram;

    // Starts the poll of the instrument. By address the session asks for the port first
    // (ReopenPort); by serial number it polls on the port as it is (opened before: PortOpened).
    void Start();
    // The listener's answers about the port.
    void PortOpened();
    void PortFailed(std::string why);  // ends the job: PortFailed
    // The device hung up: a write ends at once (the session says so), anything else too.
    void LineLost();
    // Stops the job: a write is cancelled; ends as Interrupted, saying where.
    void Interrupt();
    bool Ended() const { return ended_; }

    // SessionClient.
    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override;

  private:
    void End(JobEnd end, std::string message = {});
    void Later(std::function<void()> task);
    void EntryOverdue();
    // Whether the state ends the job before the goal is reached.
    bool EndsEarly(const SessionState& state);
    void Advance(const SessionState& state);
    void AdvanceWrite(const SessionState& state, bool inBootloader, bool inApplication);
    void ApplicationRuns();
    void StartApplication(const SessionState& state);
    void AskApplicationStart(bool fromBootloaderPoll);
    void AskSwitch(const SessionState& state);
    void StartWrite();

    InstrumentSession& session_;
    SessionHost& host_;
    Scheduler& scheduler_;
    JobSettings settings_;
    JobListener& listener_;
    bool ended_ = false;
    bool identified_ = false;
    bool switchAsked_ = false;
    bool writeAsked_ = false;
    bool written_ = false;
    bool entering_ = false;  // the bootloader was asked for
    // Starts of the application asked for, and the wait for its answer while it runs (0: none).
    int applicationStarts_ = 0;
    Scheduler::TaskId applicationWait_ = 0;
    Scheduler::TaskId entryGiveUp_ = 0;
    std::vector<Scheduler::TaskId> later_;
};

}  // namespace brandwick
