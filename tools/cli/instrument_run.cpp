#include "instrument_run.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "exchange/instrument_session.h"
#include "exchange/session_host.h"
#include "image/firmware_image.h"
#include "link/frame_link.h"
#include "port_choice.h"
#include "ports/port_control.h"
#include "runtime/codec_line.h"
#include "runtime/event_loop.h"
#include "runtime/trace_tap.h"
#include "runtime/traffic_trace.h"
#include "serial/serial_port.h"
#include "text/cp1251.h"
#include "text/texts.h"

namespace brandwick::cli {

namespace {

// Requests of the start sequence or the steady poll in a row that may go unanswered before the
// instrument counts as silent (a write has the session's own rule).
constexpr uint32_t kSilencesGivenUp = 2;
// Requests to start the application before an instrument that stays in its bootloader is
// given up.
constexpr int kApplicationStarts = 2;

std::string VersionText(const VersionLabel& label) {
    if (label.shown != VersionShown::Text)
        return "";
    std::string t = Cp1251ToUtf8(label.text);
    if (!t.empty() && t[0] == ' ')
        t.erase(0, 1);  // the label's leading blank
    return t;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const uint8_t b : bytes) {
        if (!out.empty())
            out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

struct InstrumentRun::Impl final : SessionClient {
    Impl(const RunSettings& s, FirmwareImage& program, FirmwareImage& data, EventLoop& eventLoop,
         TrafficTrace* trace)
        : settings(s),
          programImage(program),
          loop(eventLoop),
          trace(trace),
          port(eventLoop.Handover()),
          line(codec, port),
          session(program, data),
          host(session, eventLoop, line, *this) {}

    RunSettings settings;
    FirmwareImage& programImage;
    EventLoop& loop;
    TrafficTrace* trace;
    InstrumentRun* owner = nullptr;

    SerialPort port;
    FrameLink codec;
    CodecLine line;
    InstrumentSession session;
    SessionHost host;

    RunOutcome outcome;
    bool finished = false;
    bool identified = false;
    bool switchAsked = false;
    bool writeAsked = false;
    int64_t startMs = 0;
    int64_t entryStartMs = -1;  // when the bootloader was first asked for
    int64_t writeStartMs = 0;
    uint32_t lastRowShown = UINT32_MAX;
    std::optional<TraceTap> tap;  // after the port, link and line: it goes between them
    // Starts of the application asked for, and the wait for its answer while it runs (0: none).
    int applicationStarts = 0;
    Scheduler::TaskId applicationWait = 0;
    Scheduler::TaskId entryGiveUp = 0;
    bool confirmingNoted = false;

    void EntryOverdue() {
        if (finished || session.State().phase != SessionPhase::EnteringBootloader)
            return;
        const SessionState& s = session.State();
        const bool answered =
            s.application.shown == VersionShown::Text && s.bootloader.shown != VersionShown::NoLink;
        Finish(4,
               answered ? texts::NoBootloaderEntryText(Who()) : texts::InstrumentSilentText(Who()));
    }

    int64_t Now() const { return loop.NowMs(); }

    std::function<void()> whenDone;  // Start: called once the job has ended

    void Event(const std::string& name) {
        if (owner && owner->onEvent)
            owner->onEvent(name, outcome);
    }

    void Later(std::function<void()> f) { loop.After(0, std::move(f)); }

    void Finish(int exitCode, std::string message = {}) {
        if (finished)
            return;
        finished = true;
        loop.Cancel(applicationWait);
        loop.Cancel(entryGiveUp);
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
        loop.Quit();
    }

    void ClosePort() {
        if (!port.Connected())
            return;
        port.SetReceiving(false);
        port.Close();
        if (tap)
            tap->PortClosed();
    }

    bool OpenPort() {
        ClosePort();
        port.Open();
        if (!port.Connected())
            return false;
        if (tap)
            tap->PortOpened(settings.port.name, port.DevicePath());
        return true;
    }

    std::string Who() const {
        return texts::InstrumentWho(settings.bySerial, settings.address, settings.port.name);
    }

    void Setup() {
        port.SetDevice(settings.port.device);
        port.SetLine(InstrumentLine(BaudRateFor(static_cast<int32_t>(settings.baud))));
        port.SetTimeReceiveByte(static_cast<uint32_t>(settings.timeoutMs));
        // The application reboots into its bootloader without a word: ask again soon instead
        // of waiting out the whole reply time-out.
        session.SetEntryWaitMs(std::min(settings.entryWaitMs, settings.timeoutMs));
        session.SetSilenceLimit(kSilencesGivenUp);
        session.SetWriteRetries(settings.retries);
        session.SetConfirmChunks(settings.confirmChunks);
        codec.SetComPort(&port);
        line.DeliverTo(&host);
        // The device hung up: a write ends at once (the session says so), anything else too.
        line.SetLineLostHandler([this] {
            if (finished)
                return;
            host.Run([](InstrumentSession& s) { s.OnPortFailed(); });
            if (!finished)
                Finish(4, texts::kLinkLost);
        });
        if (trace) {
            tap.emplace(
                *trace, [this] { return Now(); }, port, codec, line,
                [this] { return settings.bySerial ? 4 : 1; },
                [this] { return settings.timeoutMs; });
            host.onIgnored = [this](IgnoredWhy why) { tap->ReplyIgnored(why); };
            host.onReplyTimeout = [this] { tap->ReplyTimedOut(); };
        }
    }

    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override {
        if (finished)
            return;
        if (state.phase == SessionPhase::EnteringBootloader && entryStartMs < 0) {
            entryStartMs = Now();
            Event("entering_bootloader");
            // Given up after as long as two silences of the whole reply time-out would take,
            // whether the instrument kept silent or kept answering as an application.
            entryGiveUp =
                loop.After(static_cast<int>(kSilencesGivenUp) * settings.timeoutMs, [this] {
                    entryGiveUp = 0;
                    EntryOverdue();
                });
        }
        for (const Effect& e : effects) {
            if (std::holds_alternative<effect::ReopenPort>(e)) {
                Later([this] { Reopen(); });
            } else if (std::holds_alternative<effect::ClosePort>(e)) {
                ClosePort();
            } else if (std::holds_alternative<effect::OpenProgress>(e)) {
                writeStartMs = Now();
                outcome.write.started = true;
                outcome.write.lastRow = state.write.lastRow;
                outcome.write.startedAt = std::chrono::system_clock::now();
                outcome.write.bootloaderBefore = outcome.bootloaderVersion;
                outcome.write.applicationBefore = outcome.applicationVersion;
                Event("write_started");
            } else if (std::holds_alternative<effect::CloseProgress>(e)) {
                WriteEnded(state);
            } else if (const auto* error = std::get_if<effect::ShowError>(&e)) {
                Failed(*error);
                return;
            }
        }
        Take(state);
        if (state.write.active)
            ShowProgress(state);
        if (state.instrumentSilent) {
            Finish(4, texts::InstrumentSilentText(Who()));
            return;
        }
        if (state.bootloader.shown == VersionShown::Missing) {
            outcome.section = "application";
            if (settings.job == Job::Poll)
                Finish(0);
            else
                Finish(4, texts::NoBootloaderText(Who()));
            return;
        }
        if (state.applicationStartRefused) {
            Finish(4, texts::NoApplicationStartText(Who()));
            return;
        }
        Advance(state);
    }

    void Reopen() {
        if (finished)
            return;
        if (OpenPort()) {
            Event("port_opened");
            host.Run([](InstrumentSession& s) { s.OnPortOpened(); });
        } else {
            const PortOpenFailure failure = port.LastOpenFailure();
            host.Run([](InstrumentSession& s) { s.OnPortFailed(); });
            Finish(3, PortOpenFailureReason(failure, settings.port));
        }
    }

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
            outcome.signature = HexBytes(state.signature);
        if (state.section == SectionShown::Bootloader)
            outcome.section = "bootloader";
        else if (state.section == SectionShown::Application)
            outcome.section = "application";
    }

    void ShowProgress(const SessionState& state, bool completed = false) {
        outcome.write.chunks = state.write.chunksSent;
        outcome.write.resent = state.write.chunksResent;
        outcome.write.misses = state.write.misses;
        outcome.write.row = state.write.row;
        const bool confirmingNow = state.write.confirming && !outcome.write.confirming;
        outcome.write.confirming = outcome.write.confirming || state.write.confirming;
        if (confirmingNow && tap && !confirmingNoted) {
            confirmingNoted = true;
            tap->WriteConfirming();
        }
        if (state.write.row == lastRowShown && !confirmingNow)
            return;
        lastRowShown = state.write.row;
        if (owner && owner->onProgress) {
            Progress p;
            p.total = uint64_t{state.write.lastRow + 1} * ImageRowSize;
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
        outcome.write.completed = state.write.row > state.write.lastRow;
        if (!outcome.write.completed)
            return;
        outcome.write.bytes = programImage.sizeBytes;
        lastRowShown = UINT32_MAX;
        ShowProgress(state, true);
        Event("write_done");
    }

    void Failed(const effect::ShowError& error) {
        switch (error.kind) {
            case ErrorKind::LinkLost:
                Finish(5, texts::kLinkLost);
                break;
            case ErrorKind::DataRefused:
                Finish(6, texts::kDataRefused);
                break;
            case ErrorKind::FileRefused:
                Finish(1, error.detail);
                break;
            case ErrorKind::NotImplemented:
                Finish(2, texts::kNotImplemented);
                break;
        }
    }

    // What the job does next, once the state has changed.
    void Advance(const SessionState& state) {
        if (finished)
            return;
        const bool watching = state.phase == SessionPhase::Watching ||
                              state.phase == SessionPhase::WatchingBootloader;
        const bool inBootloader = state.section == SectionShown::Bootloader;
        const bool inApplication = state.section == SectionShown::Application;
        if (!watching || !(inBootloader || inApplication) || state.write.active)
            return;
        if (!identified) {
            identified = true;
            Event("identified");
        }
        switch (settings.job) {
            case Job::Poll:
                Finish(0);
                return;
            case Job::SwitchToBootloader:
                if (inBootloader)
                    Finish(0);
                else
                    AskSwitch(state);
                return;
            case Job::SwitchToApplication:
                if (inApplication) {
                    outcome.applicationStarted = true;
                    Finish(0);
                } else {
                    StartApplication(state);
                }
                return;
            case Job::Write:
                if (outcome.write.completed) {
                    if (!settings.startApplication) {
                        Finish(0);
                    } else if (inApplication) {
                        outcome.applicationStarted = true;
                        Event("application_started");
                        Finish(0);
                    } else {
                        StartApplication(state);
                    }
                    return;
                }
                if (!writeAsked && inBootloader && state.writeProgramOffered)
                    StartWrite();
                else if (!writeAsked && inApplication)
                    AskSwitch(state);  // an application that came back: into the bootloader
                return;
        }
    }

    // The bootloader is asked to start the application; an application that never answers (none
    // valid in the flash) leaves the instrument in its bootloader, which then answers the poll.
    // The answer is awaited for the reply time-out, the start asked once more, then given up.
    void StartApplication(const SessionState& state) {
        if (applicationWait != 0)
            return;
        // Found in its bootloader, the instrument is offered no switch: the session starts the
        // application from the bootloader's own poll instead.
        AskApplicationStart(state.phase == SessionPhase::WatchingBootloader);
    }

    // One more start, awaited for the reply time-out; the run ends once the starts are used up.
    void AskApplicationStart(bool fromBootloaderPoll) {
        if (applicationStarts >= kApplicationStarts) {
            Finish(4, texts::kApplicationDidNotStart);
            return;
        }
        ++applicationStarts;
        Later([this, fromBootloaderPoll] {
            host.Run([fromBootloaderPoll](InstrumentSession& s) {
                if (fromBootloaderPoll)
                    s.StartApplicationFromBootloader();
                else
                    s.SwitchSection();
            });
        });
        applicationWait = loop.After(settings.timeoutMs, [this] {
            applicationWait = 0;
            if (finished)
                return;
            if (session.State().phase == SessionPhase::StartingApplication)
                AskApplicationStart(true);  // still no application
            else
                Advance(session.State());
        });
    }

    void AskSwitch(const SessionState& state) {
        if (state.phase == SessionPhase::WatchingBootloader) {
            StartApplication(state);
            return;
        }
        if (switchAsked && state.switchOffer == SwitchOffer::None)
            return;
        switchAsked = true;
        Later([this] { host.Run([](InstrumentSession& s) { s.SwitchSection(); }); });
    }

    void StartWrite() {
        writeAsked = true;
        Later([this] {
            if (finished)
                return;
            // The file written is the file as it is now.
            if (ImageFileChanged(programImage)) {
                const ImageOpenOutcome reloaded = ReloadImageFile(programImage);
                if (!reloaded.loaded) {
                    std::string why = reloaded.errorText;
                    host.Run([&why](InstrumentSession& s) { s.RefuseProgramWrite(why); });
                    if (!finished)
                        Finish(1, why);
                    return;
                }
                host.Run([](InstrumentSession& s) { s.OnImagesChanged(); });
            }
            host.Run([](InstrumentSession& s) { s.StartProgramWrite(); });
        });
    }

    void Interrupt() {
        if (finished)
            return;
        const SessionState& s = session.State();
        std::string message = texts::kInterrupted;
        if (s.write.active) {
            outcome.write.row = s.write.row;
            outcome.write.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
            message = texts::InterruptedWriteText(s.write.row, s.write.lastRow + 1);
            host.Run([](InstrumentSession& x) { x.CancelWrite(); });
        }
        Finish(130, message);
    }
};

InstrumentRun::InstrumentRun(const RunSettings& settings, FirmwareImage& program,
                             FirmwareImage& data, EventLoop& loop, TrafficTrace* trace)
    : impl_(std::make_unique<Impl>(settings, program, data, loop, trace)) {
    impl_->owner = this;
}

InstrumentRun::~InstrumentRun() {
    impl_->ClosePort();
}

void InstrumentRun::Start(std::function<void()> done) {
    Impl& r = *impl_;
    r.whenDone = std::move(done);
    r.startMs = r.Now();
    r.Setup();
    const std::string address = std::to_string(r.settings.address);
    if (r.settings.bySerial) {
        // A poll by serial number runs on the port as it is: open it first.
        if (!r.OpenPort()) {
            r.Finish(3, PortOpenFailureReason(r.port.LastOpenFailure(), r.settings.port));
            return;
        }
        r.Event("port_opened");
        r.host.Run([](InstrumentSession& s) { s.OnPortOpened(); });
        r.host.Run([&address](InstrumentSession& s) {
            s.ApplySerialNumberText(address);
            s.StartOrStopPollBySerial();
        });
    } else {
        r.host.Run([&address](InstrumentSession& s) {
            s.ApplyNetworkAddressText(address);
            s.StartOrStopPollByAddress();
        });
    }
}

RunOutcome InstrumentRun::Run() {
    Impl& r = *impl_;
    Start(nullptr);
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
