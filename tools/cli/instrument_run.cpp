#include "instrument_run.h"

#include <QEventLoop>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/codec_line.h"
#include "app/qt_scheduler.h"
#include "app/trace_tap.h"
#include "app/traffic_trace.h"
#include "exchange/instrument_session.h"
#include "exchange/session_host.h"
#include "image/firmware_image.h"
#include "link/frame_link.h"
#include "link/protocol.h"
#include "port_choice.h"
#include "ports/port_control.h"
#include "serial/serial_port.h"
#include "text/cp1251.h"

namespace brandwick::cli {

namespace {

// Requests in a row that may go unanswered before the instrument counts as silent (outside a
// write, where the session's own rule holds).
constexpr int kSilencesGivenUp = 2;
// Answers of an application to the bootloader request before it counts as having none.
constexpr int kNoBootloaderAnswers = 2;
// Requests to start the application before an instrument that stays in its bootloader is
// given up.
constexpr int kApplicationStarts = 2;
constexpr const char* kApplicationDidNotStart =
    "Приложение не запустилось: прибор остался в загрузчике";

std::string VersionText(const VersionLabel& label) {
    if (label.shown != VersionShown::Text)
        return "";
    std::string t = Cp1251ToUtf8(label.text);
    if (!t.empty() && t[0] == ' ')
        t.erase(0, 1);  // the label's leading blank
    return t;
}

bool Repeats(ExchangeStep step) {
    using S = ExchangeStep;
    return step == S::StepIdentify || step == S::StepEnterBootloader ||
           step == S::StepReadBootloader || step == S::StepWatch || step == S::StepWatchBootloader;
}

}  // namespace

struct InstrumentRun::Impl final : SessionClient {
    Impl(const RunSettings& s, FirmwareImage& program, FirmwareImage& data, QtScheduler& sched,
         std::shared_ptr<ThreadHandover> handover, TrafficTrace* trace)
        : settings(s),
          programImage(program),
          scheduler(sched),
          trace(trace),
          port(std::move(handover)),
          line(codec, port),
          session(program, data),
          host(session, sched, line, *this) {}

    RunSettings settings;
    FirmwareImage& programImage;
    QtScheduler& scheduler;
    TrafficTrace* trace;
    InstrumentRun* owner = nullptr;

    SerialPort port;
    FrameLink codec;
    CodecLine line;
    InstrumentSession session;
    SessionHost host;
    QEventLoop loop;

    RunOutcome outcome;
    bool finished = false;
    bool identified = false;
    bool switchAsked = false;
    bool writeAsked = false;
    int silences = 0;
    int noBootloaderAnswers = 0;
    int64_t startMs = 0;
    int64_t entryStartMs = -1;  // when the bootloader was first asked for
    int64_t writeStartMs = 0;
    uint32_t lastRowShown = UINT32_MAX;
    std::optional<TraceTap> tap;  // after the port, link and line: it goes before them
    // An instrument found in its bootloader is offered no switch by the session; the command
    // line then stops the poll and asks for the application itself: 1 the start request is
    // out, 2 the poll that proves the application runs.
    int directStep = 0;
    std::string watchedVersion;  // the application's version from the steady poll
    // Starts of the application asked for, and whether the wait for its answer still runs.
    int applicationStarts = 0;
    bool awaitingApplication = false;
    int64_t applicationDeadlineMs = 0;

    int64_t Now() const { return scheduler.NowMs(); }

    std::function<void()> whenDone;  // Start: called once the job has ended

    void Event(const std::string& name) {
        if (owner && owner->onEvent)
            owner->onEvent(name, outcome);
    }

    void Later(std::function<void()> f) { scheduler.After(0, std::move(f)); }

    void Finish(int exitCode, std::string message = {}) {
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
            scheduler.After(0, whenDone);
            return;
        }
        loop.quit();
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
            tap->PortOpened(settings.comNumber, port.DevicePath());
        return true;
    }

    void Setup() {
        port.SetComNumber(settings.comNumber);
        port.Line.speed = BaudRateFor(static_cast<int32_t>(settings.baud));
        port.Line.dataBits = DataBits::eight;
        port.Line.parity = Parity::none;
        port.Line.stopBits = StopBits::one;
        port.SetTimeReceiveByte(static_cast<uint32_t>(settings.timeoutMs));
        // The application reboots into its bootloader without a word: ask again soon instead
        // of waiting out the whole reply time-out.
        session.SetEntryWaitMs(std::min(settings.entryWaitMs, settings.timeoutMs));
        codec.SetComPort(&port);
        codec.OnPacket = [this](const Packet& value, uint8_t colByte, bool found) {
            OnLineEvent(value, colByte, found);
        };
        // The device hung up: a write ends at once (the session says so), anything else too.
        codec.OnLineLost = [this] {
            if (finished)
                return;
            host.Run([](InstrumentSession& s) { s.OnPortFailed(); });
            if (!finished)
                Finish(4, "Связь потеряна");
        };
        if (trace) {
            tap.emplace(
                *trace, [this] { return Now(); }, port, codec, line,
                [this] { return settings.bySerial ? 4 : 1; },
                [this] { return settings.timeoutMs; });
            host.OnIgnored = [this](IgnoredWhy why) { tap->ReplyIgnored(why); };
        }
    }

    void OnLineEvent(const Packet& value, uint8_t colByte, bool found) {
        const size_t length = colByte > 0 ? static_cast<size_t>(colByte - 1) : 0;
        const std::span<const uint8_t> message(value.data(), std::min(length, value.size()));
        if (directStep != 0) {
            OnDirectReply(message, found);
            return;
        }
        const ExchangeStep step = session.State().step;
        const size_t k = settings.bySerial ? 4 : 1;
        if (!session.ReplyAwaited()) {
            host.OnPacket(value, colByte, found);  // answers nothing: the session drops it
            return;
        }
        if (found) {
            silences = 0;
            namespace p = protocol;
            if (step == ExchangeStep::StepQuery4 && message.size() >= k + 6 &&
                message[k] == p::kBootloader && message[k + 1] == p::kReadSignature &&
                message[k + 2] == p::kStatusOk)
                outcome.signature = TrafficTrace::Hex(message.subspan(k + 3, 3));
            if (step == ExchangeStep::StepWatch && message.size() > k && message[k] == p::kPoll) {
                // The steady poll does not show the application's version; take it here.
                std::string text;
                for (size_t i = k + 1; i < message.size() && message[i] != 0; ++i)
                    text.push_back(static_cast<char>(message[i]));
                watchedVersion = Cp1251ToUtf8(text);
            }
        } else if (Repeats(step) && ++silences >= kSilencesGivenUp) {
            host.OnPacket(value, colByte, found);
            if (!finished)
                Finish(4, "Нет связи!!! Прибор " + Who() + " не отвечает");
            return;
        }
        host.OnPacket(value, colByte, found);
        // The session asks an application without a bootloader again and again, each answer
        // the same as the last (so no update comes): count them here.
        if (!finished && found && session.State().lastReply == ReplyKind::ReplyNoBootloader &&
            ++noBootloaderAnswers >= kNoBootloaderAnswers) {
            outcome.section = "application";
            outcome.bootloaderMissing = true;
            if (settings.job == Job::Poll)
                Finish(0);
            else
                Finish(4, "Прибор " + Who() + ": загрузчик отсутствует");
        }
    }

    std::string Who() const {
        return (settings.bySerial ? "с серийным номером " : "с адресом ") +
               std::to_string(settings.address) + " на COM" + std::to_string(settings.comNumber);
    }

    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override {
        if (finished)
            return;
        if (state.step == ExchangeStep::StepEnterBootloader) {
            if (entryStartMs < 0) {
                entryStartMs = Now();
                Event("entering_bootloader");
            } else if (state.silencesInRow > 0 &&
                       Now() - entryStartMs >= int64_t{kSilencesGivenUp} * settings.timeoutMs) {
                // As long as two silences of the whole reply time-out would have taken.
                Finish(4, "Нет связи!!! Прибор " + Who() + " не отвечает");
                return;
            }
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
        Advance(state);
    }

    void Reopen() {
        if (finished)
            return;
        if (OpenPort()) {
            Event("port_opened");
            host.Run([](InstrumentSession& s) { s.OnPortOpened(); });
        } else {
            const int error = port.LastOpenError();
            const pid_t holder = port.LastOpenHolder();
            host.Run([](InstrumentSession& s) { s.OnPortFailed(); });
            Finish(3, PortOpenFailureReason(error, settings.comNumber, holder));
        }
    }

    void Take(const SessionState& state) {
        if (state.bootloader.shown == VersionShown::Text)
            outcome.bootloaderVersion = VersionText(state.bootloader);
        // The application that answers the steady poll now (after a write, the new one) wins
        // over the version read at the start.
        if (!watchedVersion.empty())
            outcome.applicationVersion = watchedVersion;
        else if (state.application.shown == VersionShown::Text)
            outcome.applicationVersion = VersionText(state.application);
        outcome.bootloaderMissing = state.bootloader.shown == VersionShown::Missing;
        if (state.pageSize != 0)
            outcome.pageSize = state.pageSize;
        if (state.section == SectionShown::Bootloader)
            outcome.section = "bootloader";
        else if (state.section == SectionShown::Application)
            outcome.section = "application";
    }

    void ShowProgress(const SessionState& state, bool completed = false) {
        outcome.write.chunks = state.write.chunksSent;
        outcome.write.resent = state.write.chunksResent;
        outcome.write.row = state.write.row;
        if (state.write.row == lastRowShown)
            return;
        lastRowShown = state.write.row;
        if (owner && owner->onProgress) {
            Progress p;
            p.total = uint64_t{state.write.lastRow + 1} * ImageRowSize;
            p.bytes = std::min<uint64_t>(uint64_t{state.write.row} * ImageRowSize, p.total);
            p.percent = completed ? 100 : state.write.percent;
            p.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
            owner->onProgress(p);
        }
    }

    void WriteEnded(const SessionState& state) {
        outcome.write.chunks = state.write.chunksSent;
        outcome.write.resent = state.write.chunksResent;
        outcome.write.row = state.write.row;
        outcome.write.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
        outcome.write.completed = state.write.row > state.write.lastRow;
        if (!outcome.write.completed)
            return;
        outcome.write.bytes = programImage.SizeBytes;
        lastRowShown = UINT32_MAX;
        ShowProgress(state, true);
        Event("write_done");
    }

    void Failed(const effect::ShowError& error) {
        switch (error.kind) {
            case ErrorKind::LinkLost:
                Finish(5, "Связь потеряна");
                break;
            case ErrorKind::DataRefused:
                Finish(6, "Прибор не принял данные");
                break;
            case ErrorKind::FileRefused:
                Finish(1, error.detail);
                break;
            case ErrorKind::NotImplemented:
                Finish(2, "Функция не реализована");
                break;
        }
    }

    // What the job does next, once the state has changed.
    void Advance(const SessionState& state) {
        if (finished)
            return;
        const bool watching = state.step == ExchangeStep::StepWatch ||
                              state.step == ExchangeStep::StepWatchBootloader;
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

    std::vector<uint8_t> Address() const {
        if (!settings.bySerial)
            return {static_cast<uint8_t>(settings.address)};
        return {protocol::kSerialAddressMark, static_cast<uint8_t>(settings.address),
                static_cast<uint8_t>(settings.address >> 8),
                static_cast<uint8_t>(settings.address >> 16)};
    }

    void SendDirect(std::vector<uint8_t> request) {
        scheduler.After(InstrumentSession::kRequestPauseMs, [this, request] {
            if (finished)
                return;
            line.Send(request);
            line.LetReceiverRun();
        });
    }

    // One more start of the application, awaited for the reply time-out; false (and the run
    // ended) when the starts are used up.
    bool CountApplicationStart() {
        if (applicationStarts >= kApplicationStarts) {
            awaitingApplication = false;
            Finish(4, kApplicationDidNotStart);
            return false;
        }
        ++applicationStarts;
        awaitingApplication = true;
        applicationDeadlineMs = Now() + settings.timeoutMs;
        return true;
    }

    // The bootloader is asked to start the application; an application that never answers (none
    // valid in the flash) leaves the instrument in its bootloader, which then answers the poll.
    // The answer is awaited for the reply time-out, the start asked once more, then given up.
    void StartApplication(const SessionState& state) {
        if (awaitingApplication || !CountApplicationStart())
            return;
        if (state.step == ExchangeStep::StepWatchBootloader || directStep != 0) {
            StartApplicationDirectly();
            return;
        }
        Later([this] { host.Run([](InstrumentSession& s) { s.SwitchSection(); }); });
        scheduler.After(settings.timeoutMs, [this] {
            awaitingApplication = false;
            if (!finished)
                Advance(session.State());
        });
    }

    void StartApplicationDirectly() {
        if (directStep == 1)
            return;
        const bool pollRunning = directStep == 0;
        directStep = 1;
        if (!pollRunning) {
            SendDirect(StartRequest());
            return;
        }
        Later([this] {
            // Stopping the poll drops its next request, still in its pause.
            host.Run([this](InstrumentSession& s) {
                if (settings.bySerial)
                    s.StartOrStopPollBySerial();
                else
                    s.StartOrStopPollByAddress();
            });
            SendDirect(StartRequest());
        });
    }

    std::vector<uint8_t> StartRequest() const {
        std::vector<uint8_t> request = Address();
        request.insert(request.end(), {protocol::kBootloader, protocol::kStartApplication});
        return request;
    }

    std::vector<uint8_t> PollRequest() const {
        std::vector<uint8_t> request = Address();
        request.push_back(protocol::kPoll);
        return request;
    }

    void OnDirectReply(std::span<const uint8_t> m, bool found) {
        namespace p = protocol;
        const size_t k = settings.bySerial ? 4 : 1;
        if (directStep == 1) {
            if (found && m.size() >= k + 3 && m[k] == p::kBootloader &&
                m[k + 1] == p::kStartApplication && m[k + 2] == p::kStatusOk) {
                directStep = 2;
                SendDirect(PollRequest());
                return;
            }
            Finish(4, "Прибор " + Who() + " не перешёл в приложение");
            return;
        }
        if (!(found && m.size() > k && m[k] == p::kPoll)) {
            // Not the application (yet): ask again until its time is up, then start it once
            // more or give up.
            if (Now() < applicationDeadlineMs) {
                SendDirect(PollRequest());
                return;
            }
            if (CountApplicationStart())
                StartApplicationDirectly();
            return;
        }
        if (found && m.size() > k && m[k] == p::kPoll) {
            std::string text;
            for (size_t i = k + 1; i < m.size() && m[i] != 0; ++i)
                text.push_back(static_cast<char>(m[i]));
            outcome.applicationVersion = Cp1251ToUtf8(text);
            outcome.section = "application";
            outcome.applicationStarted = true;
            if (settings.job == Job::Write)
                Event("application_started");
            Finish(0);
        }
    }

    void AskSwitch(const SessionState& state) {
        if (state.step == ExchangeStep::StepWatchBootloader) {
            StartApplicationDirectly();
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
                if (!reloaded.Loaded) {
                    std::string why = reloaded.ErrorText;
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
        std::string message = "Прервано";
        if (s.write.active) {
            outcome.write.row = s.write.row;
            outcome.write.seconds = static_cast<double>(Now() - writeStartMs) / 1000.0;
            message += ": запись остановлена на строке " + std::to_string(s.write.row) + " из " +
                       std::to_string(s.write.lastRow + 1);
            host.Run([](InstrumentSession& x) { x.CancelWrite(); });
        }
        Finish(130, message);
    }
};

InstrumentRun::InstrumentRun(const RunSettings& settings, FirmwareImage& program,
                             FirmwareImage& data, QtScheduler& scheduler,
                             std::shared_ptr<ThreadHandover> handover, TrafficTrace* trace)
    : impl_(
          std::make_unique<Impl>(settings, program, data, scheduler, std::move(handover), trace)) {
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
            r.Finish(3, PortOpenFailureReason(r.port.LastOpenError(), r.settings.comNumber,
                                              r.port.LastOpenHolder()));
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
        r.loop.exec();
    return r.outcome;
}

const RunOutcome& InstrumentRun::Outcome() const {
    return impl_->outcome;
}

void InstrumentRun::Interrupt() {
    impl_->Interrupt();
}

}  // namespace brandwick::cli
