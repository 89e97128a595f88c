// ports, poll, write, switch: options, the run over one or several addresses, and what is
// printed (human text or JSON lines).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brandwick/version.h"
#include "command_help.h"
#include "commands.h"
#include "console_process.h"
#include "exchange/instrument_session.h"
#include "history/last_write.h"
#include "history/write_history.h"
#include "image/firmware_image.h"
#include "instrument_run.h"
#include "json_line.h"
#include "options.h"
#include "port_choice.h"
#include "runtime/event_loop.h"
#include "runtime/trace_file.h"
#include "runtime/traffic_trace.h"
#include "text/texts.h"
#include "text/visible_text.h"
#include "verdict.h"
#include "write_log.h"

namespace brandwick::cli {

namespace {

// What the terminal is shown of a text that may hold outside parts (a port or file name, an
// instrument's version, BRANDWICK_PORT): no control character goes out raw.
std::string Shown(const std::string& text) {
    return VisibleText(text, ControlShown::Escaped);
}

std::string UsageText(const std::string& command, const std::string& problem) {
    return "brandwick-cli " + command + ": " + problem + " (brandwick-cli " + command + " --help)";
}

// Whether the trace would go into the firmware file itself (by any name: a link, a hard link).
bool TraceIsTheFile(const std::string& trace, const FirmwareImage& image) {
    return trace != "-" && IsImageFile(trace, image);
}

std::string Seconds(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f s", s);
    return b;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Rate(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
}

// Prints events and results in the chosen form.
class Reporter {
  public:
    explicit Reporter(const Options& o) : o_(o), tty_(IsProgressTerminal(stderr)) {}

    // Called once when a line cannot be written to standard output (the reader went away).
    std::function<void()> onOutputClosed;

    void Event(JsonLine line) {
        if (!o_.json)
            return;
        Out(Merge(JsonLine().Add("type", "event"), line) + "\n");
    }

    // Writes to standard output at once; a failure ends the output for good.
    void Out(const std::string& text) {
        if (outputClosed_)
            return;
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            CloseOutput(errno);
    }

    // Standard output written with printf is checked here, at its end.
    void FlushOut() {
        if (!outputClosed_ && (std::fflush(stdout) != 0 || std::ferror(stdout)))
            CloseOutput(errno);
    }

    bool OutputClosed() const { return outputClosed_; }

    // On a terminal: what the run waits for now, on a line the next output replaces.
    void Waiting(const std::string& what) {
        if (o_.json || o_.quiet || !tty_)
            return;
        LiveLine(what);
    }

    void Progress(uint32_t address, const cli::Progress& p) {
        if (o_.quiet)
            return;
        const double rate = Rate(p.bytes, p.seconds);
        const double left = rate > 0 ? static_cast<double>(p.total - p.bytes) / rate : 0.0;
        if (!o_.json && tty_) {
            LiveLine(texts::WriteProgressText(p.percent, p.bytes, p.total, rate, left, true) +
                     (p.confirming ? texts::kConfirmingChunks : ""));
            return;
        }
        // Plain events at most every 5 %.
        if (p.percent < lastPercent_ + 5 && p.percent != 100)
            return;
        if (p.percent == lastPercent_)
            return;
        lastPercent_ = p.percent;
        if (o_.json) {
            Event(JsonLine()
                      .Add("event", "progress")
                      .Add(o_.bySerial ? "serial" : "address", address)
                      .Add("percent", p.percent)
                      .Add("bytes", static_cast<int64_t>(p.bytes))
                      .Add("total", static_cast<int64_t>(p.total))
                      .Add("bytes_per_s", rate)
                      .Add("seconds_left", left));
        } else {
            std::fprintf(
                stderr, "%s%s\n",
                texts::WriteProgressText(p.percent, p.bytes, p.total, rate, left, false).c_str(),
                p.confirming ? texts::kConfirmingChunks : "");
        }
    }

    // Several ports at once: plain lines naming the port and the address, at most every 10 %.
    void LaneProgress(const std::string& port, uint32_t address, const cli::Progress& p,
                      int& lastShown) {
        if (o_.quiet || (p.percent < lastShown + 10 && p.percent != 100) || p.percent == lastShown)
            return;
        lastShown = p.percent;
        const double rate = Rate(p.bytes, p.seconds);
        if (o_.json) {
            Event(JsonLine()
                      .Add("event", "progress")
                      .Add("port", port)
                      .Add(o_.bySerial ? "serial" : "address", address)
                      .Add("percent", p.percent)
                      .Add("bytes", static_cast<int64_t>(p.bytes))
                      .Add("total", static_cast<int64_t>(p.total))
                      .Add("bytes_per_s", rate));
            return;
        }
        std::fprintf(stderr, "%s\n",
                     texts::PortWriteProgressText(port, o_.bySerial, address, p.percent, p.bytes,
                                                  p.total, rate)
                         .c_str());
    }

    void EndLiveLine() {
        if (liveLine_)
            std::fputc('\n', stderr);
        liveLine_ = false;
        lastPercent_ = -5;
    }

    void Message(const std::string& text) {
        EndLiveLine();
        std::fprintf(stderr, "%s\n", Shown(text).c_str());
    }

    // A run that ends before an instrument's result: why on standard error (a usage error framed
    // by the command's usage hint) and, with --json, the result object every ending has.
    ExitCode Refuse(ExitCode exitCode, const std::string& why, bool usageHint = true) {
        Message(exitCode == ExitCode::Usage && usageHint ? UsageText(o_.command, why) : why);
        if (o_.json) {
            JsonLine result;
            result.Add("type", "result")
                .Add("command", o_.command)
                .Add("exit_code", ToInt(exitCode));
            if (o_.command == "write" && !o_.file.empty())
                result.Add("file", o_.file);
            Out(result.Add("message", why).Text() + "\n");
        }
        return exitCode;
    }

    static std::string Merge(JsonLine head, const JsonLine& tail) {
        std::string h = head.Text();
        const std::string t = tail.Text();
        if (t.size() <= 2)
            return h;
        h.pop_back();
        return h + "," + t.substr(1);
    }

  private:
    // The line the next one replaces. Cut to the terminal's width (taken each time: it may be
    // resized): a longer one would wrap, and "\r" would rewrite only its last row.
    void LiveLine(const std::string& text) {
        const int columns = TerminalColumns(stderr);
        std::string line = text;
        if (columns > 1) {
            // The last column is left free: some terminals wrap on reaching it.
            const size_t fits = static_cast<size_t>(columns - 1);
            size_t shown = 0;
            for (size_t at = 0; at < line.size(); ++at) {
                // A character starts at every byte that is no UTF-8 continuation byte.
                if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80 && shown++ == fits) {
                    line.erase(at);
                    break;
                }
            }
        }
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        liveLine_ = true;
    }

    void CloseOutput(int error) {
        outputClosed_ = true;
        Message(texts::StandardOutputLostText(std::strerror(error != 0 ? error : EIO)));
        if (onOutputClosed)
            onOutputClosed();
    }

    const Options& o_;
    bool tty_;
    bool outputClosed_ = false;
    bool liveLine_ = false;
    int lastPercent_ = -5;
};

struct Done {
    uint32_t address;
    RunOutcome outcome;
};

JsonLine InstrumentJson(const Options& o, const Done& d, const NamedPort& port,
                        const std::string& digest) {
    const RunOutcome& r = d.outcome;
    JsonLine j;
    j.Add(o.bySerial ? "serial" : "address", d.address)
        .Add("port", port.name)
        .Add("exit_code", ToInt(r.exitCode))
        .Add("result", r.exitCode == ExitCode::Done ? "ok" : "failed");
    if (!r.message.empty())
        j.Add("message", r.message);
    if (!r.section.empty())
        j.Add("section", r.section);
    else
        j.AddNull("section");
    j.Add("bootloader_version", r.bootloaderVersion)
        .Add("application_version", r.applicationVersion)
        .Add("bootloader_missing", r.bootloaderMissing)
        .Add("page_size", r.pageSize)
        .Add("signature", r.signature)
        .Add("seconds", r.seconds);
    if (o.command == "write") {
        const WriteFigures& w = r.write;
        j.Add("write_completed", w.completed)
            .Add("bytes", w.bytes)
            .Add("chunks", w.chunks)
            .Add("resent", w.resent)
            .Add("write_seconds", w.seconds)
            .Add("bytes_per_s", Rate(w.bytes, w.seconds))
            .Add("sha256", digest);
        if (!w.completed && w.started)
            j.Add("stopped_at_row", w.row);
        if (o.startApplication)
            j.Add("application_started", r.applicationStarted);
    }
    return j;
}

void PrintOne(const Options& o, const Done& d, const NamedPort& port) {
    const RunOutcome& r = d.outcome;
    std::printf("%s: %u\n", o.bySerial ? "serial" : "address", d.address);
    // A port named by its device (and a Windows port, whose device is its COM name): once.
    const std::string& name = port.name;
    const std::string& device = port.shown;
    std::printf("port: %s%s%s\n", name.c_str(), device == name ? "" : " ",
                device == name ? "" : Shown(device).c_str());
    if (o.command == "write" && r.write.completed) {
        // Bytes, as the progress counted them; the chunks stay in --json and the trace.
        std::printf("written: %u bytes, %u resent, %s, %.0f bytes/s\n", r.write.bytes,
                    r.write.resent, Seconds(r.write.seconds).c_str(),
                    Rate(r.write.bytes, r.write.seconds));
    }
    std::printf("section: %s\n", r.section.empty() ? "unknown" : r.section.c_str());
    std::printf("bootloader: %s\n",
                r.bootloaderMissing ? "missing" : Shown(r.bootloaderVersion).c_str());
    std::printf("application: %s%s\n", Shown(r.applicationVersion).c_str(),
                r.applicationStarted ? " (running)" : "");
    if (r.pageSize != 0)
        std::printf("page_size: %u\n", r.pageSize);
    if (!r.signature.empty())
        std::printf("signature: %s\n", r.signature.c_str());
}

// The instrument's last write as the history tells it, when it did not end: its application
// is half-written.
std::optional<history::LastWrite> UnfinishedWriteTo(const Options& o, const NamedPort& port,
                                                    uint32_t address) {
    const std::string path = o.log.empty() ? history::DefaultHistoryPath() : o.log;
    std::optional<history::LastWrite> last =
        history::LastWriteTo(path, {port.name, port.shown, o.bySerial, address});
    if (last && last->Complete())
        return std::nullopt;
    return last;
}

// What to do next, on standard error. A write that did not end is to be written again: its
// application is not whole, so nothing advises starting it, nor after a later poll. A poll, and
// a write not told to start the application, leave the instrument in its bootloader, where it
// runs no application until switched: one line says how.
void TellWhatNext(Reporter& report, const Options& o, Job job, const NamedPort& port,
                  const std::vector<Done>& all) {
    std::string unfinished;
    for (const Done& d : all)
        if (job == Job::Write && d.outcome.write.started && !d.outcome.write.completed)
            unfinished += (unfinished.empty() ? "" : ",") + std::to_string(d.address);
    if (!unfinished.empty())
        report.Message(
            texts::IncompleteWriteText(RepeatWriteCommand(o, o.file, port.name, unfinished)));
    if (o.quiet || (job != Job::Poll && (job != Job::Write || o.startApplication)))
        return;
    std::string left;
    size_t count = 0;
    for (const Done& d : all) {
        const bool done =
            job == Job::Poll ? d.outcome.exitCode == ExitCode::Done : d.outcome.write.completed;
        if (!done || d.outcome.section != "bootloader")
            continue;
        if (job == Job::Poll) {
            if (const auto last = UnfinishedWriteTo(o, port, d.address)) {
                report.Message(texts::LastWriteIncompleteText(
                    last->time,
                    RepeatWriteCommand(o, last->file, port.name, std::to_string(d.address))));
                continue;
            }
        }
        left += (left.empty() ? "" : ",") + std::to_string(d.address);
        ++count;
    }
    if (count == 0)
        return;
    std::string how = "brandwick-cli switch app --port " + ShellWord(port.name) +
                      (o.bySerial ? " --serial " : " --address ") + left;
    if (o.baud != Options{}.baud)
        how += " --baud " + std::to_string(o.baud);
    report.Message(texts::LeftInBootloaderText(count, how));
}

// `switch app` on an instrument whose last write did not end starts a half-written
// application: only with --force. The refusal's text, or "" to go on.
std::string SwitchRefusal(const Options& o, Job job, const NamedPort& port) {
    if (job != Job::SwitchToApplication || o.force)
        return "";
    for (const uint32_t address : o.addresses)
        if (const auto last = UnfinishedWriteTo(o, port, address))
            return texts::SwitchAppNeedsForceText(last->time);
    return "";
}

// What an event line tells of the run so far.
void AddEventFigures(JsonLine& j, const std::string& event, const RunOutcome& sofar) {
    if (event == "write_done")
        j.Add("bytes", sofar.write.bytes)
            .Add("chunks", sofar.write.chunks)
            .Add("resent", sofar.write.resent)
            .Add("seconds", sofar.write.seconds);
    if (event == "identified")
        j.Add("section", sofar.section)
            .Add("bootloader_version", sofar.bootloaderVersion)
            .Add("application_version", sofar.applicationVersion);
}

// One port of a run on several ports: its instruments one after another, beside the others.
struct Lane {
    NamedPort port;
    // Each port writes its own copy of the file: a reload on one never reaches another's write.
    std::unique_ptr<FirmwareImage> program = std::make_unique<FirmwareImage>();
    std::unique_ptr<FirmwareImage> data = std::make_unique<FirmwareImage>();
    size_t next = 0;  // the next of the addresses
    uint32_t address = 0;
    int lastShown = -10;
    std::unique_ptr<InstrumentRun> run;
    std::vector<Done> done;
};

// What every instrument run gets from the options.
RunSettings SettingsFor(const Options& o, Job job, const NamedPort& port, uint32_t address) {
    RunSettings s;
    s.port = port;
    s.baud = o.baud;
    s.timeoutMs = o.timeoutMs;
    s.entryWaitMs = o.entryWaitMs;
    s.bySerial = o.bySerial;
    s.address = address;
    s.job = job;
    s.startApplication = o.startApplication;
    s.confirmChunks = o.confirmChunks;
    s.retries = o.retries;
    return s;
}

// A failure's code as the run ended it, a hang-up told apart from an interrupt.
void TakeHangUp(RunOutcome& outcome, const SignalWatch& signalWatch) {
    if (outcome.exitCode == ExitCode::Interrupted && signalWatch.hangUp)
        outcome.exitCode = ExitCode::HangUp;
}

// One line of the write history for a write that started; a history that cannot be written is
// told, and changes nothing else.
void RecordWriteOf(const Options& o, Reporter& report, const NamedPort& port, const Done& d,
                   const FirmwareImage& image) {
    if (!d.outcome.write.started)
        return;
    const std::string failed =
        RecordWrite({o.log, port.name, port.shown, o.bySerial, d.address}, image, d.outcome);
    if (!failed.empty())
        report.Message(failed);
}

// The ports of a run on several ports, each with its own copy of the file; the code of a
// refusal when one cannot be.
std::optional<ExitCode> PrepareLanes(const Options& o, Job job, Reporter& report,
                                     std::vector<std::unique_ptr<Lane>>& lanes) {
    for (const std::string& name : o.ports) {
        auto lane = std::make_unique<Lane>();
        std::string error;
        std::optional<NamedPort> port = PortFromArgument(name, error);
        if (!port)
            return report.Refuse(ExitCode::Port, error);
        lane->port = std::move(*port);
        const std::string& device = lane->port.shown;
        for (const auto& other : lanes) {
            if (!device.empty() && other->port.shown == device)
                return report.Refuse(ExitCode::Usage,
                                     texts::SamePortDeviceText(other->port.name, name, device));
        }
        if (job == Job::Write) {
            const ImageOpenOutcome opened = OpenImageFile(*lane->program, o.file);
            if (!opened.loaded)
                return report.Refuse(ExitCode::FileRefused,
                                     texts::FirmwareFileRefusedText(o.file, opened.errorText));
        }
        lanes.push_back(std::move(lane));
    }
    return std::nullopt;
}

// All lanes side by side on one event loop, each port's addresses in order, until every lane
// has run out or a signal or closed output stopped them.
class LaneRun {
  public:
    LaneRun(const Options& o, Job job, Reporter& report, std::vector<std::unique_ptr<Lane>>& lanes)
        : o_(o),
          job_(job),
          report_(report),
          lanes_(lanes),
          running_(lanes.size()),
          signalWatch_(loop_, [this] { StopAll(); }) {
        report_.onOutputClosed = [this] { loop_.Post([this] { StopAll(); }); };
    }

    // Whether a signal stopped the run, and whether it was a hang-up.
    const SignalWatch& Run() {
        for (const auto& lane : lanes_)
            StartNext(*lane);
        if (running_ > 0)
            loop_.Run();
        return signalWatch_;
    }

  private:
    void StopAll() {
        stopping_ = true;
        for (const auto& lane : lanes_)
            if (lane->run)
                lane->run->Interrupt();
    }

    void StartNext(Lane& lane) {
        if (stopping_ || lane.next >= o_.addresses.size()) {
            if (--running_ == 0)
                loop_.Quit();
            return;
        }
        lane.address = o_.addresses[lane.next++];
        lane.run = std::make_unique<InstrumentRun>(SettingsFor(o_, job_, lane.port, lane.address),
                                                   *lane.program, *lane.data, loop_, nullptr);
        lane.lastShown = -10;
        lane.run->onProgress = [this, &lane](const Progress& p) {
            report_.LaneProgress(lane.port.name, lane.address, p, lane.lastShown);
        };
        lane.run->onEvent = [this, &lane](const std::string& event, const RunOutcome& sofar) {
            JsonLine j;
            j.Add("event", event)
                .Add("port", lane.port.name)
                .Add(o_.bySerial ? "serial" : "address", lane.address);
            if (event == "port_opened")
                j.Add("device", lane.port.shown);
            AddEventFigures(j, event, sofar);
            report_.Event(j);
        };
        lane.run->Start([this, &lane] { Ended(lane); });
    }

    void Ended(Lane& l) {
        Done d{l.address, l.run->Outcome()};
        l.run.reset();
        TakeHangUp(d.outcome, signalWatch_);
        RecordWriteOf(o_, report_, l.port, d, *l.program);
        // Each instrument's word as soon as it has one: a slow port shows while the others run.
        if (!o_.quiet || d.outcome.exitCode != ExitCode::Done)
            report_.Message(VerdictLine(job_, {l.port.name, d.address, d.outcome}, o_.bySerial));
        // A port that cannot be opened has nothing more to do.
        if (d.outcome.exitCode == ExitCode::Port)
            l.next = o_.addresses.size();
        l.done.push_back(std::move(d));
        StartNext(l);
    }

    const Options& o_;
    const Job job_;
    Reporter& report_;
    std::vector<std::unique_ptr<Lane>>& lanes_;
    EventLoop loop_;
    size_t running_;
    bool stopping_ = false;
    SignalWatch signalWatch_;
};

// --port with several ports: each port runs its own session, all at once on one event loop;
// on each port the addresses go in order. Ends with one table (or one JSON result); the exit
// code is the first failure's, in the order of the ports and addresses given.
ExitCode RunOnSeveralPorts(const Options& o, const std::string& command, Job job,
                           Reporter& report) {
    std::vector<std::unique_ptr<Lane>> lanes;
    if (const std::optional<ExitCode> refused = PrepareLanes(o, job, report, lanes))
        return *refused;
    for (const auto& lane : lanes)
        if (const std::string refusal = SwitchRefusal(o, job, lane->port); !refusal.empty())
            return report.Refuse(ExitCode::Usage, refusal, false);
    const auto started = std::chrono::steady_clock::now();
    const std::string digest = job == Job::Write ? WrittenDigest(*lanes[0]->program) : "";
    LaneRun run(o, job, report, lanes);
    const SignalWatch& signalWatch = run.Run();

    ExitCode exitCode = ExitCode::Done;
    for (const auto& lane : lanes)
        for (const Done& d : lane->done)
            if (exitCode == ExitCode::Done && d.outcome.exitCode != ExitCode::Done)
                exitCode = d.outcome.exitCode;
    if (signalWatch.interrupted)
        exitCode = signalWatch.hangUp ? ExitCode::HangUp : ExitCode::Interrupted;
    if (o.json) {
        std::vector<JsonLine> items;
        for (const auto& lane : lanes)
            for (const Done& d : lane->done)
                items.push_back(
                    InstrumentJson(o, d, lane->port, digest).Add("device", lane->port.shown));
        JsonLine result;
        result.Add("type", "result").Add("command", command).Add("exit_code", ToInt(exitCode));
        if (job == Job::Write)
            result.Add("file", o.file);
        result.AddArray("instruments", items);
        report.Out(result.Text() + "\n");
    } else {
        std::vector<InstrumentEnd> ends;
        for (const auto& lane : lanes)
            for (const Done& d : lane->done)
                ends.push_back({lane->port.name, d.address, d.outcome});
        report.Out(VerdictTable(o, job, ends, lanes[0]->program->sizeBytes, digest,
                                SecondsSince(started)));
    }
    report.FlushOut();
    for (const auto& lane : lanes)
        TellWhatNext(report, o, job, lane->port, lane->done);
    if (report.OutputClosed() && exitCode != ExitCode::HangUp)
        exitCode = ExitCode::Interrupted;
    return exitCode;
}

// The port of a run on one port: the one named, or the one automatic detection picks; nullopt
// with `error` set when there is none.
std::optional<NamedPort> ChosenPort(const Options& o, std::string& error) {
    if (o.portGiven)
        return PortFromArgument(o.port, error);
    const int32_t com = AutoDetectedPort();
    if (com != 0)
        return ComPort(com);
    std::string found;
    for (const PortFacts& p : ListPorts())
        found += (found.empty() ? "" : ", ") + ("COM" + std::to_string(p.comNumber));
    error = texts::NoBridgeFoundText(found);
    return std::nullopt;
}

// One port, its addresses one after another, with the trace (--trace, -v) of the line.
class OnePortRun {
  public:
    OnePortRun(const Options& o, const std::string& command, Job job, Reporter& report,
               NamedPort port, FirmwareImage& program, FirmwareImage& data)
        : o_(o),
          command_(command),
          job_(job),
          report_(report),
          port_(std::move(port)),
          program_(program),
          data_(data) {}

    ExitCode Run() {
        if (const std::string refusal = SwitchRefusal(o_, job_, port_); !refusal.empty())
            return report_.Refuse(ExitCode::Usage, refusal, false);
        // Exit 2 as for a wrong argument, but the reason is the file's, not the usage's.
        if (const std::string failed = OpenTrace(); !failed.empty())
            return report_.Refuse(ExitCode::Usage, failed, false);
        SignalWatch signalWatch(loop_, [this] { InterruptCurrent(); });
        // Output nobody reads ends the run as Ctrl-C does; the stop waits for the event loop,
        // since the failed line was written from inside the run's own update.
        report_.onOutputClosed = [this] { loop_.Post([this] { InterruptCurrent(); }); };
        ExitCode exitCode = ExitCode::Done;
        for (const uint32_t address : o_.addresses) {
            all_.push_back(RunOne(address, signalWatch));
            const RunOutcome& r = all_.back().outcome;
            if (o_.addresses.size() > 1 && (!o_.quiet || r.exitCode != ExitCode::Done))
                report_.Message(VerdictLine(job_, {port_.name, address, r}, o_.bySerial));
            else if (r.exitCode != ExitCode::Done)
                report_.Message(r.message);
            if (r.exitCode != ExitCode::Done && exitCode == ExitCode::Done)
                exitCode = r.exitCode;
            if (signalWatch.interrupted || report_.OutputClosed() || r.exitCode == ExitCode::Port) {
                exitCode = r.exitCode;
                break;
            }
        }
        return Report(exitCode);
    }

  private:
    // The SHA-256 of what a write sends: every write's JSON result carries it.
    std::string Digest() const { return job_ == Job::Write ? WrittenDigest(program_) : ""; }

    void InterruptCurrent() {
        if (current_)
            current_->Interrupt();
    }

    // --trace and -v: "" when set up, otherwise why not.
    std::string OpenTrace() {
        if (!o_.trace.empty()) {
            std::string failed = traceOutput_.Open(o_.trace);
            if (!failed.empty())
                return failed;
            trace_ = std::make_unique<TrafficTrace>(
                [this](const std::string& line) { traceOutput_.Write(line); });
            trace_->Note(loop_.NowMs(),
                         "trace started: brandwick-cli " BRANDWICK_VERSION " " + command_);
            if (traceOutput_.Failed())
                return traceOutput_.FailureText();
        }
        // -v: what the instrument answered, as the trace tells it, on standard error.
        if (o_.verbose) {
            const bool toFile = trace_ != nullptr;
            trace_ = std::make_unique<TrafficTrace>([this, toFile](const std::string& line) {
                if (toFile)
                    traceOutput_.Write(line);
                if (line.size() > 8 && (line[8] == '<' || line[8] == '*'))
                    report_.Message(line);
            });
        }
        return "";
    }

    Done RunOne(uint32_t address, const SignalWatch& signalWatch) {
        InstrumentRun run(SettingsFor(o_, job_, port_, address), program_, data_, loop_,
                          trace_.get());
        run.onProgress = [this, address](const Progress& p) { report_.Progress(address, p); };
        run.onEvent = [this, address](const std::string& event, const RunOutcome& sofar) {
            JsonLine j;
            j.Add("event", event).Add(o_.bySerial ? "serial" : "address", address);
            if (event == "port_opened")
                j.Add("port", port_.name).Add("device", port_.shown);
            // On a terminal the wait for the first reply is shown, not sat out in silence.
            if (event == "port_opened")
                report_.Waiting(texts::WaitingForReplyText(o_.bySerial, address, o_.baud));
            if (event == "entering_bootloader")
                report_.Waiting(texts::kEnteringBootloader);
            AddEventFigures(j, event, sofar);
            report_.Event(j);
        };
        current_ = &run;
        Done d{address, run.Run()};
        current_ = nullptr;
        report_.EndLiveLine();
        TakeHangUp(d.outcome, signalWatch);
        RecordWriteOf(o_, report_, port_, d, program_);
        return d;
    }

    ExitCode Report(ExitCode exitCode) {
        if (o_.json) {
            std::vector<JsonLine> items;
            for (const Done& d : all_)
                items.push_back(InstrumentJson(o_, d, port_, Digest()));
            JsonLine result;
            result.Add("type", "result").Add("command", command_).Add("exit_code", ToInt(exitCode));
            if (job_ == Job::Write)
                result.Add("file", o_.file);
            if (traceOutput_.Failed())
                result.Add("trace_error", traceOutput_.FailureText());
            result.Add("port", port_.name)
                .Add("device", port_.shown)
                .AddArray("instruments", items);
            report_.Out(result.Text() + "\n");
        } else if (!all_.empty() && all_[0].outcome.exitCode == ExitCode::Port) {
            // The port never opened: nothing was learned, and standard output stays empty.
        } else if (o_.addresses.size() > 1) {
            std::vector<InstrumentEnd> ends;
            for (const Done& d : all_)
                ends.push_back({port_.name, d.address, d.outcome});
            report_.Out(
                VerdictTable(o_, job_, ends, program_.sizeBytes, Digest(), SecondsSince(started_)));
        } else if (!all_.empty() && (all_[0].outcome.exitCode == ExitCode::Done ||
                                     command_ == "poll" || all_[0].outcome.write.completed)) {
            // A write that completed is told even when what followed it failed.
            PrintOne(o_, all_[0], port_);
        }
        report_.FlushOut();
        TellWhatNext(report_, o_, job_, port_, all_);
        // The trace was cut during the run; the run's own result stands.
        if (traceOutput_.Failed())
            report_.Message(texts::TraceCutText(traceOutput_.FailureText()));
        // Output that went nowhere is an interrupted run, whatever the instrument did; a hang-up
        // (whose terminal also takes no more output) keeps its own code.
        if (report_.OutputClosed() && exitCode != ExitCode::HangUp)
            exitCode = ExitCode::Interrupted;
        return exitCode;
    }

    const Options& o_;
    const std::string& command_;
    const Job job_;
    Reporter& report_;
    const NamedPort port_;
    FirmwareImage& program_;
    FirmwareImage& data_;
    EventLoop loop_;
    TraceFile traceOutput_;
    std::unique_ptr<TrafficTrace> trace_;
    InstrumentRun* current_ = nullptr;
    std::vector<Done> all_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

ExitCode RunInstrumentCommand(const std::string& command, const Arguments& args) {
    Options o;
    if (auto bad = ParseOptions(command, args, std::getenv("BRANDWICK_PORT"), o)) {
        // A usage error ends with its JSON result too, wherever --json stood.
        o.json = std::find(args.begin(), args.end(), "--json") != args.end();
        return Reporter(o).Refuse(ExitCode::Usage, *bad);
    }
    Job job = Job::Poll;
    if (command == "write")
        job = Job::Write;
    else if (command == "switch")
        job = o.target == "app" ? Job::SwitchToApplication : Job::SwitchToBootloader;

    Reporter report(o);

    // Large: on the heap. Only a write loads the program image; the data image stays empty.
    const auto programImage = std::make_unique<FirmwareImage>();
    const auto dataImage = std::make_unique<FirmwareImage>();

    // The file first: a refused file never opens the port.
    if (job == Job::Write) {
        const ImageOpenOutcome opened = OpenImageFile(*programImage, o.file);
        if (!opened.loaded) {
            return report.Refuse(ExitCode::FileRefused,
                                 texts::FirmwareFileRefusedText(o.file, opened.errorText));
        }
        // Opening the trace would empty the very file that is to be written.
        if (!o.trace.empty() && TraceIsTheFile(o.trace, *programImage))
            return report.Refuse(ExitCode::Usage, texts::TraceIsFirmwareText(o.trace, o.file));
    }

    if (o.ports.size() > 1)
        return RunOnSeveralPorts(o, command, job, report);

    std::string error;
    std::optional<NamedPort> port = ChosenPort(o, error);
    if (!port)
        return report.Refuse(ExitCode::Port, error);
    return OnePortRun(o, command, job, report, std::move(*port), *programImage, *dataImage).Run();
}

}  // namespace

ExitCode RunPortsCommand(const Arguments& args) {
    Options o;
    o.command = "ports";
    for (const std::string& a : args) {
        if (a == "--json")
            o.json = true;
    }
    for (const std::string& a : args) {
        if (!CommandTakes("ports", a))
            return Reporter(o).Refuse(ExitCode::Usage, texts::UnknownArgumentText(a));
    }
    const bool json = o.json;
    const std::vector<PortFacts> ports = ListPorts();
    if (json) {
        for (const PortFacts& p : ports) {
            JsonLine j;
            j.Add("type", "port")
                .Add("com", p.comNumber)
                .Add("name", "COM" + std::to_string(p.comNumber))
                .Add("device", p.device)
                .Add("description", p.description)
                .Add("recognised_bridge", p.recognisedBridge)
                .Add("auto_choice", p.autoChoice);
            if (p.problem.empty())
                j.AddNull("problem");
            else
                j.Add("problem", p.problem);
            std::printf("%s\n", j.Text().c_str());
        }
        int32_t chosen = 0;
        for (const PortFacts& p : ports)
            if (p.autoChoice)
                chosen = p.comNumber;
        JsonLine r;
        r.Add("type", "result")
            .Add("command", "ports")
            .Add("exit_code", ToInt(ExitCode::Done))
            .Add("ports", static_cast<int>(ports.size()));
        if (chosen != 0)
            r.Add("auto_choice", "COM" + std::to_string(chosen));
        else
            r.AddNull("auto_choice");
        std::printf("%s\n", r.Text().c_str());
        return ExitCode::Done;
    }
    if (ports.empty()) {
        std::fprintf(stderr, "%s\n", texts::kPortsNotFound);
        return ExitCode::Done;
    }
    std::printf("%-7s %-20s %-6s %-5s %s\n", "port", "device", "bridge", "auto", "description");
    for (const PortFacts& p : ports) {
        std::printf("%-7s %-20s %-6s %-5s %s\n", ("COM" + std::to_string(p.comNumber)).c_str(),
                    Shown(p.device).c_str(), p.recognisedBridge ? "yes" : "no",
                    p.autoChoice ? "*" : "", Shown(p.description).c_str());
        if (!p.problem.empty())
            std::printf("        %s\n", Shown(p.problem).c_str());
    }
    return ExitCode::Done;
}

ExitCode RunPollCommand(const Arguments& args) {
    return RunInstrumentCommand("poll", args);
}

ExitCode RunWriteCommand(const Arguments& args) {
    return RunInstrumentCommand("write", args);
}

ExitCode RunSwitchCommand(const Arguments& args) {
    return RunInstrumentCommand("switch", args);
}

}  // namespace brandwick::cli
