/*
 * Drives one instrument session to a single goal: identify, enter the bootloader, start the
 * application or write a program. OnSessionUpdate passes effects and state to the listener, ends
 * the job on errors, and otherwise lets Advance choose the next request from the phase and the
 * section shown. Requests made from there go through Later, while scheduler waits cover
 * instruments that do not do as asked. Whichever end comes first reaches the listener through End,
 * and ended_ then silences the later ones.
 */
#include "exchange/instrument_job.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "text/texts.h"

namespace brandwick {

InstrumentJob::InstrumentJob(InstrumentSession& session, SessionHost& host, Scheduler& scheduler,
                             JobSettings settings, JobListener& listener)
    : session_(session),
      host_(host),
      scheduler_(scheduler),
      settings_(std::move(settings)),
      listener_(listener) {
    // The application reboots into its bootloader without a word: ask again soon instead of
    // waiting out the whole reply time-out.
    session_.SetEntryWaitMs(std::min(settings_.entryWaitMs, settings_.timeoutMs));
    session_.SetSilenceLimit(kSilencesGivenUp);
    session_.SetWriteRetries(settings_.retries);
    session_.SetConfirmChunks(settings_.confirmChunks);
}

// The scheduled tasks capture this object, so none may be left to run after it is gone.
InstrumentJob::~InstrumentJob() {
    scheduler_.Cancel(applicationWait_);
    scheduler_.Cancel(entryGiveUp_);
    for (const Scheduler::TaskId id : later_)
        scheduler_.Cancel(id);
}

void InstrumentJob::Start() {
    const PollMode mode = settings_.bySerial ? PollMode::BySerial : PollMode::ByAddress;
    host_.Run([this, mode](InstrumentSession& s) { s.PollInstrument(mode, settings_.number); });
}

void InstrumentJob::PortOpened() {
    host_.Run([](InstrumentSession& s) { s.OnPortOpened(); });
}

void InstrumentJob::PortFailed(std::string why) {
    host_.Run([](InstrumentSession& s) { s.OnPortFailed(); });
    End(JobEnd::PortFailed, std::move(why));
}

void InstrumentJob::LineLost() {
    if (ended_)
        return;
    host_.Run([](InstrumentSession& s) { s.OnPortFailed(); });
    if (!ended_)
        End(JobEnd::NoReply, texts::kLinkLost);
}

void InstrumentJob::Interrupt() {
    if (ended_)
        return;
    const SessionState& s = session_.State();
    std::string message = texts::kInterrupted;
    if (s.write.active) {
        const uint64_t rows = uint64_t{s.write.lastRow} + 1;
        const uint64_t total =
            settings_.programBytes != 0 ? settings_.programBytes : rows * ImageRowSize;
        // Read before CancelWrite runs. With no programBytes the total is whole rows: lastRow 99
        // gives 1600 bytes, and row 40 reports 640 of them. The cap matters when the last chunk
        // reaches past the program's end.
        message = texts::InterruptedWriteText(
            std::min<uint64_t>(uint64_t{s.write.row} * ImageRowSize, total), total);
        host_.Run([](InstrumentSession& x) { x.CancelWrite(); });
    }
    End(JobEnd::Interrupted, std::move(message));
}

// Only the first end counts. ended_ is set before the listener is told, so a call back into the
// job from there finds it already over.
void InstrumentJob::End(JobEnd end, std::string message) {
    if (ended_)
        return;
    ended_ = true;
    scheduler_.Cancel(applicationWait_);
    scheduler_.Cancel(entryGiveUp_);
    applicationWait_ = entryGiveUp_ = 0;
    listener_.OnJobEnded({end, std::move(message)});
}

// Leaves the task to the scheduler instead of running it in place, since callers may be inside
// OnSessionUpdate and would otherwise enter the session again through host_.Run before that update
// is finished. The id is kept so the destructor can cancel it.
void InstrumentJob::Later(std::function<void()> task) {
    later_.push_back(scheduler_.After(0, std::move(task)));
}

// The timer is not cancelled when the entry succeeds, so a phase other than EnteringBootloader
// means there is nothing left to give up.
void InstrumentJob::EntryOverdue() {
    if (ended_ || session_.State().phase != SessionPhase::EnteringBootloader)
        return;
    const SessionState& s = session_.State();
    const bool answered =
        s.application.shown == VersionShown::Text && s.bootloader.shown != VersionShown::NoLink;
    End(JobEnd::NoReply, answered ? texts::NoBootloaderEntryText(settings_.who)
                                  : texts::InstrumentSilentText(settings_.who));
}

void InstrumentJob::OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) {
    if (ended_)
        return;
    if (state.phase == SessionPhase::EnteringBootloader && !entering_) {
        entering_ = true;
        listener_.OnJobMilestone(JobMilestone::EnteringBootloader);
        // Given up after as long as two silences of the whole reply time-out would take,
        // whether the instrument kept silent or kept answering as an application.
        entryGiveUp_ =
            scheduler_.After(static_cast<int>(kSilencesGivenUp) * settings_.timeoutMs, [this] {
                entryGiveUp_ = 0;
                EntryOverdue();
            });
    }
    // Effects go before the state, and an error ends the job at once: effects after it and the
    // state itself are not passed on.
    for (const Effect& e : effects) {
        if (const auto* error = std::get_if<effect::ShowError>(&e)) {
            switch (error->kind) {
                case ErrorKind::LinkLost:
                    End(JobEnd::LinkLost, texts::kLinkLost);
                    break;
                case ErrorKind::DataRefused:
                    End(JobEnd::DataRefused, texts::kDataRefused);
                    break;
                case ErrorKind::FileRefused:
                    End(JobEnd::FileRefused, error->detail);
                    break;
                case ErrorKind::NotImplemented:
                    End(JobEnd::NotImplemented, texts::kNotImplemented);
                    break;
            }
            return;
        }
        // A row past lastRow marks a finished write: with lastRow 99, a close at row 100 counts as
        // written and one at row 60 does not. Advance relies on this later in the same update.
        if (std::holds_alternative<effect::CloseProgress>(e))
            written_ = state.write.row > state.write.lastRow;
        listener_.OnJobEffect(state, e);
        if (ended_)
            return;
    }
    listener_.OnJobState(state);
    if (!EndsEarly(state))
        Advance(state);
}

// Ends the job for states in which waiting longer would not reach the goal, and tells the caller
// whether it is over; that includes an end made by the listener during OnJobState.
bool InstrumentJob::EndsEarly(const SessionState& state) {
    if (ended_)
        return true;
    if (state.instrumentSilent) {
        End(JobEnd::NoReply, texts::InstrumentSilentText(settings_.who));
    } else if (state.bootloader.shown == VersionShown::Missing) {
        // An instrument without a bootloader is identified, and can do nothing else.
        if (settings_.goal == JobGoal::Identify)
            End(JobEnd::Done);
        else
            End(JobEnd::NoReply, texts::NoBootloaderText(settings_.who));
    } else if (state.applicationStartRefused) {
        End(JobEnd::NoReply, texts::NoApplicationStartText(settings_.who));
    }
    return ended_;
}

// What the job does next, once the state has changed.
void InstrumentJob::Advance(const SessionState& state) {
    if (ended_)
        return;
    // Nothing is decided until the steady poll shows which section runs and no write is in
    // progress; until then each update simply returns below.
    const bool watching =
        state.phase == SessionPhase::Watching || state.phase == SessionPhase::WatchingBootloader;
    const bool inBootloader = state.section == SectionShown::Bootloader;
    const bool inApplication = state.section == SectionShown::Application;
    if (!watching || !(inBootloader || inApplication) || state.write.active)
        return;
    if (!identified_) {
        identified_ = true;
        listener_.OnJobMilestone(JobMilestone::Identified);
        if (ended_)
            return;
    }
    switch (settings_.goal) {
        case JobGoal::Identify:
            End(JobEnd::Done);
            return;
        case JobGoal::EnterBootloader:
            if (inBootloader)
                End(JobEnd::Done);
            else
                AskSwitch(state);
            return;
        case JobGoal::StartApplication:
            if (inApplication)
                ApplicationRuns();
            else
                StartApplication(state);
            return;
        case JobGoal::WriteProgram:
            AdvanceWrite(state, inBootloader, inApplication);
            return;
    }
}

void InstrumentJob::AdvanceWrite(const SessionState& state, bool inBootloader, bool inApplication) {
    if (written_) {
        if (!settings_.startApplication)
            End(JobEnd::Done);
        else if (inApplication)
            ApplicationRuns();
        else
            StartApplication(state);
        return;
    }
    // writeAsked_ stays set once a write was asked for, so one that closes unfinished is not
    // started a second time.
    if (!writeAsked_ && inBootloader && state.writeProgramOffered)
        StartWrite();
    else if (!writeAsked_ && inApplication)
        AskSwitch(state);  // an application that came back: into the bootloader
}

void InstrumentJob::ApplicationRuns() {
    listener_.OnJobMilestone(JobMilestone::ApplicationStarted);
    End(JobEnd::Done);
}

// The bootloader is asked to start the application; an application that never answers (none
// valid in the flash) leaves the instrument in its bootloader, which then answers the poll.
// The answer is awaited for the reply time-out, the start asked once more, then given up.
void InstrumentJob::StartApplication(const SessionState& state) {
    // Updates keep arriving while the start is awaited; a wait in progress means the request has
    // already been made.
    if (applicationWait_ != 0)
        return;
    // Found in its bootloader, the instrument is offered no switch: the session starts the
    // application from the bootloader's own poll instead.
    AskApplicationStart(state.phase == SessionPhase::WatchingBootloader);
}

// One more start, awaited for the reply time-out; the job ends once the starts are used up.
void InstrumentJob::AskApplicationStart(bool fromBootloaderPoll) {
    if (applicationStarts_ >= kApplicationStarts) {
        End(JobEnd::NoReply, texts::kApplicationDidNotStart);
        return;
    }
    ++applicationStarts_;
    Later([this, fromBootloaderPoll] {
        host_.Run([fromBootloaderPoll](InstrumentSession& s) {
            if (fromBootloaderPoll)
                s.StartApplicationFromBootloader();
            else
                s.SwitchSection();
        });
    });
    // The wait is set at once although the request itself goes out through Later, so no update in
    // between can ask twice.
    applicationWait_ = scheduler_.After(settings_.timeoutMs, [this] {
        // Cleared first, because StartApplication takes a nonzero id as a start still awaited, and
        // Advance could then not ask again.
        applicationWait_ = 0;
        if (ended_)
            return;
        if (session_.State().phase == SessionPhase::StartingApplication)
            AskApplicationStart(true);  // still no application
        else
            Advance(session_.State());
    });
}

void InstrumentJob::AskSwitch(const SessionState& state) {
    // In this phase no switch is offered, so the application is started first; the switch can
    // follow once it answers.
    if (state.phase == SessionPhase::WatchingBootloader) {
        StartApplication(state);
        return;
    }
    if (switchAsked_ && state.switchOffer == SwitchOffer::None)
        return;
    switchAsked_ = true;
    Later([this] { host_.Run([](InstrumentSession& s) { s.SwitchSection(); }); });
}

void InstrumentJob::StartWrite() {
    // Set before the task is queued, so updates arriving before it runs cannot queue a second
    // write.
    writeAsked_ = true;
    Later([this] {
        if (ended_)
            return;
        // The file written is the file as it is now.
        bool changed = false;
        if (checkProgram) {
            // A returned text is the reason to refuse; the session is told first, and End is
            // skipped if its update has already ended the job.
            if (std::optional<std::string> why = checkProgram(changed)) {
                host_.Run([&why](InstrumentSession& s) { s.RefuseProgramWrite(*why); });
                if (!ended_)
                    End(JobEnd::FileRefused, *why);
                return;
            }
        }
        // Reported ahead of StartProgramWrite, so the session knows of the changed image before
        // the write begins.
        if (changed)
            host_.Run([](InstrumentSession& s) { s.OnImagesChanged(); });
        host_.Run([](InstrumentSession& s) { s.StartProgramWrite(); });
    });
}

}  // namespace brandwick
