/*
 * Runs one instrument job on an event loop and gathers its result into a RunOutcome. Start sets up
 * the port and starts the job, which then calls back through the JobListener methods: effects open
 * and close the port, state changes are copied into the outcome, and milestones go out through
 * onEvent. When the job ends, Finish closes the port and either schedules the caller's callback or
 * quits the loop that Run is waiting in. The callbacks share the outcome and the finished flag,
 * which keeps late calls from reopening the port or changing the result.
 */
#include "instrument_run.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "exchange/instrument_job.h"
#include "exchange/instrument_session.h"
#include "image/firmware_image.h"
#include "port_choice.h"
#include "ports/port_control.h"
#include "runtime/event_loop.h"
#include "runtime/line_stack.h"
#include "runtime/traffic_trace.h"
#include "serial/serial_port.h"
#include "text/cp1251.h"
#include "text/texts.h"

namespace brandwick::cli {

namespace {

// Gives "" unless the label holds text. One leading blank goes, so " 1.2" becomes "1.2"; a second
// blank would stay.
std::string VersionText(const VersionLabel& label) {
    if (label.shown != VersionShown::Text)
        return "";
    std::string t = Cp1251ToUtf8(label.text);
    if (!t.empty() && t[0] == ' ')
        t.erase(0, 1);  // the label's leading blank
    return t;
}

// The command line's exit code for how the job ended.
ExitCode ExitCodeOf(JobEnd end) {
    switch (end) {
        case JobEnd::Done:
            return ExitCode::Done;
        case JobEnd::FileRefused:
            return ExitCode::FileRefused;
        case JobEnd::NotImplemented:
            return ExitCode::Usage;
        case JobEnd::PortFailed:
            return ExitCode::Port;
        case JobEnd::NoReply:
            return ExitCode::NoReply;
        case JobEnd::LinkLost:
            return ExitCode::LinkLost;
        case JobEnd::DataRefused:
            return ExitCode::DataRefused;
        case JobEnd::Interrupted:
            return ExitCode::Interrupted;
    }
    // Covers a value outside the listed cases. With no default in the switch, a compiler can still
    // warn about a JobEnd left without a case.
    return ExitCode::NoReply;
}

// Runs inside Impl's initializer list, before the job exists, so it works from its parameters
// alone and touches no member.
JobSettings JobSettingsFor(const RunSettings& s, const FirmwareImage& program) {
    JobSettings j;
    switch (s.job) {
        case Job::Poll:
            j.goal = JobGoal::Identify;
            break;
        case Job::Write:
            j.goal = JobGoal::WriteProgram;
            break;
        case Job::SwitchToApplication:
            j.goal = JobGoal::StartApplication;
            break;
        case Job::SwitchToBootloader:
            j.goal = JobGoal::EnterBootloader;
            break;
    }
    j.bySerial = s.bySerial;
    j.number = s.address;
    j.startApplication = s.startApplication;
    j.timeoutMs = s.timeoutMs;
    j.entryWaitMs = s.entryWaitMs;
    j.retries = s.retries;
    j.confirmChunks = s.confirmChunks;
    j.who = texts::InstrumentWho(s.bySerial, s.address, s.port.name);
    j.programBytes = program.sizeBytes;
    return j;
}

}  // namespace

// The job on the line stack: the port effects carried out, what the job learns gathered into
// the outcome, the milestones and the progress handed on.
struct InstrumentRun::Impl final : JobListener {
    // The job gets *this while Impl is still being built: outcome and the other fields declared
    // after job do not exist yet, so no listener method may run from the job's constructor.
    Impl(const RunSettings& s, FirmwareImage& program, FirmwareImage& data, EventLoop& eventLoop,
         TrafficTrace* trace)
        : settings(s),
          programImage(program),
          loop(eventLoop),
          trace(trace),
          session(program, data),
          stack(eventLoop.Handover(), session, eventLoop),
          port(stack.Port()),
          job(session, stack.Host(), eventLoop, JobSettingsFor(s, program), *this) {
        // The stack is built before the job, which needs its Host, so the link back to the job can
        // only be made here.
        stack.SetClient(&job);
    }

    // The pending reopen captures this and must not fire later. The client is cleared because
    // members are destroyed in reverse order: the job goes before the stack that points to it.
    ~Impl() override {
        loop.Cancel(reopen);
        stack.SetClient(nullptr);
    }

    // A copy, so the caller's settings may change or go away; the images and the loop are held by
    // reference and must outlive the run.
    RunSettings settings;
    FirmwareImage& programImage;
    EventLoop& loop;
    TrafficTrace* trace;
    // Set by InstrumentRun's constructor once Impl is complete; null until then, which is why
    // Event and ShowProgress test it.
    InstrumentRun* owner = nullptr;

    // Members are built in the order declared here, whatever the initializer list says: the stack
    // takes the session, the port comes from the stack, and the job uses both session and stack.
    // Keep this order.
    InstrumentSession session;
    LineStack stack;
    SerialPort& port;
    InstrumentJob job;

    RunOutcome outcome;
    bool finished = false;
    int64_t startMs = 0;
    int64_t writeStartMs = 0;
    // UINT32_MAX stands for no row shown yet, so that row 0 is reported too.
    uint32_t lastRowShown = UINT32_MAX;
    Scheduler::TaskId reopen = 0;
    std::function<void()> whenDone;  // Start: called once the job has ended

    int64_t Now() const { return loop.NowMs(); }

    void Event(const std::string& name) {
        if (owner && owner->onEvent)
            owner->onEvent(name, outcome);
    }

    // The first call decides the outcome; later ones change nothing. The figures are complete and
    // the port is closed before the caller hears of the end.
    void Finish(ExitCode exitCode, std::string message) {
        if (finished)
            return;
        finished = true;
        outcome.exitCode = exitCode;
        outcome.message = std::move(message);
        outcome.seconds = static_cast<double>(Now() - startMs) / 1000.0;
        // A write ended by an error reported before its close took no time of its own yet.
        if (outcome.write.started && outcome.write.seconds == 0)
            outcome.write.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
        ClosePort();
        if (whenDone) {
            // Not from inside this run's own call: the callee may destroy it.
            loop.After(0, whenDone);
            return;
        }
        // Run passes no callback; leaving the loop is what lets it return.
        loop.Quit();
    }

    // Does nothing on a closed port, so Finish, OpenPort, the job's effect and the destructor can
    // each call it without knowing who came first.
    void ClosePort() {
        if (!port.Connected())
            return;
        port.SetReceiving(false);
        port.Close();
        stack.PortClosed();
    }

    // An open port is closed first, so the stack hears PortClosed before the next PortOpened. On
    // failure the stack is told nothing, and the reason is left for OpenFailed to read from the
    // port.
    bool OpenPort() {
        ClosePort();
        port.Open();
        if (!port.Connected())
            return false;
        stack.PortOpened(settings.port.name);
        return true;
    }

    void Setup() {
        port.SetDevice(settings.port.device);
        port.SetLine(InstrumentLine(BaudRateFor(static_cast<int32_t>(settings.baud))));
        port.SetTimeReceiveByte(static_cast<uint32_t>(settings.timeoutMs));
        stack.Line().SetLineLostHandler([this] { job.LineLost(); });
        if (trace)
            stack.TraceTo(
                *trace, [this] { return Now(); }, [this] { return settings.timeoutMs; });
        // Returns an error text only when a changed file could not be loaded again; `changed`
        // stays true in that case. The reload goes into the same image object the caller passed
        // in.
        job.checkProgram = [this](bool& changed) -> std::optional<std::string> {
            changed = ImageFileChanged(programImage);
            if (!changed)
                return std::nullopt;
            const ImageOpenOutcome reloaded = ReloadImageFile(programImage);
            if (!reloaded.loaded)
                return reloaded.errorText;
            return std::nullopt;
        };
    }

    // Opens the port the session asked for and tells the job how that went.
    void Reopen() {
        // This task has now run, so the destructor has nothing left to cancel.
        reopen = 0;
        // The job may have ended between scheduling and this call; opening now would leave the
        // port open after the end.
        if (finished)
            return;
        if (OpenPort()) {
            Event("port_opened");
            job.PortOpened();
        } else {
            OpenFailed();
        }
    }

    void OpenFailed() {
        const PortOpenFailure& f = port.LastOpenFailure();
        // Set before the job is told, so that it is already in the outcome if the job ends inside
        // PortFailed.
        outcome.portBusy =
            f.error == PortOpenError::Busy || f.error == PortOpenError::LockNotRegular;
        job.PortFailed(PortOpenFailureReason(f, settings.port));
    }

    // JobListener.
    void OnJobEffect(const SessionState& state, const Effect& e) override {
        if (std::holds_alternative<effect::ReopenPort>(e)) {
            // Put off to the next turn of the loop: Reopen calls back into the job, which is still
            // busy reporting this effect.
            reopen = loop.After(0, [this] { Reopen(); });
        } else if (std::holds_alternative<effect::ClosePort>(e)) {
            ClosePort();
        } else if (std::holds_alternative<effect::OpenProgress>(e)) {
            writeStartMs = Now();
            outcome.write.started = true;
            outcome.write.lastRow = state.write.lastRow;
            outcome.write.startedAt = std::chrono::system_clock::now();
            // Copied now because Take replaces the application version once the new one answers.
            outcome.write.bootloaderBefore = outcome.bootloaderVersion;
            outcome.write.applicationBefore = outcome.applicationVersion;
            Event("write_started");
        } else if (std::holds_alternative<effect::CloseProgress>(e)) {
            WriteEnded(state);
        }
    }

    void OnJobState(const SessionState& state) override {
        // Goes first, as the missing bootloader below overrides the section it copies.
        Take(state);
        if (state.write.active)
            ShowProgress(state);
        // An instrument without a bootloader runs its application.
        if (state.bootloader.shown == VersionShown::Missing)
            outcome.section = "application";
    }

    void OnJobMilestone(JobMilestone milestone) override {
        switch (milestone) {
            case JobMilestone::EnteringBootloader:
                Event("entering_bootloader");
                break;
            case JobMilestone::Identified:
                Event("identified");
                break;
            case JobMilestone::ApplicationStarted:
                // Recorded for every job, though only a write announces it, and set before the
                // event so that the handler sees it.
                outcome.applicationStarted = true;
                if (settings.job == Job::Write)
                    Event("application_started");
                break;
        }
    }

    void OnJobEnded(const JobResult& result) override {
        Finish(ExitCodeOf(result.end), result.message);
    }

    // Versions, page size, signature and section are replaced only when the state holds a value,
    // so what was read once survives a later state without it. bootloaderMissing follows the state
    // each time.
    void Take(const SessionState& state) {
        if (state.bootloader.shown == VersionShown::Text)
            outcome.bootloaderVersion = VersionText(state.bootloader);
        // The application that answers the steady poll now (after a write, the new one) wins
        // over the version read at the start.
        if (state.runningApplication.shown == VersionShown::Text)
            outcome.applicationVersion = VersionText(state.runningApplication);
        else if (state.application.shown == VersionShown::Text)
            outcome.applicationVersion = VersionText(state.application);
        outcome.bootloaderMissing = state.bootloader.shown == VersionShown::Missing;
        if (state.pageSize != 0)
            outcome.pageSize = state.pageSize;
        if (!state.signature.empty())
            outcome.signature = TrafficTrace::Hex(state.signature);
        if (state.section == SectionShown::Bootloader)
            outcome.section = "bootloader";
        else if (state.section == SectionShown::Application)
            outcome.section = "application";
    }

    // Copies the figures on every call but reports only when the row has moved or confirming has
    // just begun.
    void ShowProgress(const SessionState& state, bool completed = false) {
        outcome.write.chunks = state.write.chunksSent;
        outcome.write.resent = state.write.chunksResent;
        outcome.write.misses = state.write.misses;
        outcome.write.row = state.write.row;
        // Must be worked out before the next line merges the flag, or it would always be false.
        const bool confirmingNow = state.write.confirming && !outcome.write.confirming;
        outcome.write.confirming = outcome.write.confirming || state.write.confirming;
        if (state.write.row == lastRowShown && !confirmingNow)
            return;
        lastRowShown = state.write.row;
        if (owner && owner->onProgress) {
            Progress p;
            p.total = uint64_t{state.write.lastRow + 1} * ImageRowSize;
            // Rows count from 0: with lastRow 99 the total is 100 rows, and row 25 means 25 rows'
            // bytes. The cap holds the figure at the total if row runs past 100.
            p.bytes = std::min<uint64_t>(uint64_t{state.write.row} * ImageRowSize, p.total);
            p.percent = completed ? 100 : state.write.percent;
            p.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
            p.confirming = state.write.confirming;
            owner->onProgress(p);
        }
    }

    void WriteEnded(const SessionState& state) {
        outcome.write.chunks = state.write.chunksSent;
        outcome.write.resent = state.write.chunksResent;
        outcome.write.misses = state.write.misses;
        outcome.write.confirming = outcome.write.confirming || state.write.confirming;
        outcome.write.row = state.write.row;
        outcome.write.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
        // The row is the next one to send: with lastRow 99 a write is complete at 100, while one
        // stopped at 99 still lacks its last row.
        outcome.write.completed = state.write.row > state.write.lastRow;
        if (!outcome.write.completed)
            return;
        outcome.write.bytes = programImage.sizeBytes;
        // Forgets the row shown, or the final 100 percent report would be dropped as a repeat when
        // that row was already reported.
        lastRowShown = UINT32_MAX;
        ShowProgress(state, true);
        Event("write_done");
    }

    void Interrupt() {
        if (finished)
            return;
        const SessionState& s = session.State();
        // The position is taken from the session before the job is stopped.
        if (s.write.active) {
            outcome.write.row = s.write.row;
            outcome.write.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
        }
        job.Interrupt();
    }
};

InstrumentRun::InstrumentRun(const RunSettings& settings, FirmwareImage& program,
                             FirmwareImage& data, EventLoop& loop, TrafficTrace* trace)
    : impl_(std::make_unique<Impl>(settings, program, data, loop, trace)) {
    impl_->owner = this;
}

// Closes the port of a run destroyed before its job ended, while the members are all still alive.
InstrumentRun::~InstrumentRun() {
    impl_->ClosePort();
}

void InstrumentRun::Start(std::function<void()> done) {
    Impl& r = *impl_;
    r.whenDone = std::move(done);
    r.startMs = r.Now();
    r.Setup();
    // Otherwise the port is opened when the job asks for it with a ReopenPort effect.
    if (r.settings.bySerial) {
        // A poll by serial number runs on the port as it is: open it first.
        if (!r.OpenPort()) {
            r.OpenFailed();
            return;
        }
        r.Event("port_opened");
        r.job.PortOpened();
    }
    r.job.Start();
}

RunOutcome InstrumentRun::Run() {
    Impl& r = *impl_;
    Start(nullptr);
    // The job may already have ended inside Start, for instance on a port that would not open; its
    // Quit is then past, and the loop is not entered.
    if (!r.finished)
        r.loop.Run();
    return r.outcome;
}

const RunOutcome& InstrumentRun::Outcome() const {
    return impl_->outcome;
}

void InstrumentRun::Interrupt() {
    impl_->Interrupt();
}

}  // namespace brandwick::cli
