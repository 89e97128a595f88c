// ports, poll, write, switch: options, the run over one or several addresses, and what is
// printed (human text or JSON lines).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brandwick/version.h"
#include "commands.h"
#include "console_process.h"
#include "exchange/instrument_session.h"
#include "files/file_read.h"
#include "image/firmware_image.h"
#include "instrument_run.h"
#include "json_line.h"
#include "port_choice.h"
#include "runtime/event_loop.h"
#include "runtime/traffic_trace.h"
#include "text/texts.h"
#include "write_log.h"

namespace brandwick::cli {

namespace {

struct Options {
    std::string command;
    std::string port;  // as given (the first of a list)
    std::vector<std::string>
        ports;               // --port COM3,COM5,/dev/ttyUSB2: one run per port, side by side
    bool portGiven = false;  // otherwise automatic detection picks the port
    std::vector<uint32_t> addresses{1};
    bool bySerial = false;
    uint32_t baud = 9600;
    int timeoutMs = 8000;
    int entryWaitMs = 1000;  // the bootloader is asked again this soon after 0x70
    bool json = false;
    bool verbose = false;  // what the instrument answered at each step, on standard error
    bool quiet = false;    // only the result and errors
    std::string trace;     // "" none, "-" standard error
    bool startApplication = false;
    std::string file;    // write
    std::string target;  // switch: app|boot
    std::string log;     // write: the history file; "" the default one
};

int Usage(const std::string& command, const std::string& problem) {
    std::fprintf(stderr, "brandwick-cli %s: %s (brandwick-cli %s --help)\n", command.c_str(),
                 problem.c_str(), command.c_str());
    return kExitUsage;
}

std::optional<uint32_t> Number(const std::string& text, uint32_t lo, uint32_t hi) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v < lo || v > hi)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// "1,3,7-9" -> 1 3 7 8 9, in the order given.
bool ParseAddressList(const std::string& text, std::vector<uint32_t>& out) {
    out.clear();
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            const auto n = Number(item, 1, InstrumentSession::kMaxNetworkAddress);
            if (!n)
                return false;
            out.push_back(*n);
        } else {
            const auto a = Number(item.substr(0, dash), 1, InstrumentSession::kMaxNetworkAddress);
            const auto b = Number(item.substr(dash + 1), 1, InstrumentSession::kMaxNetworkAddress);
            if (!a || !b || *a > *b)
                return false;
            for (uint32_t n = *a; n <= *b; ++n)
                out.push_back(n);
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return !out.empty();
}

// "COM3,COM5,/dev/ttyUSB2": every name checked, each port once; "" when taken, else why not.
std::string SetPorts(Options& o, const std::string& text) {
    std::vector<std::string> ports;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        std::string name =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (const std::string problem = PortNameProblem(name); !problem.empty())
            return problem;
        if (std::find(ports.begin(), ports.end(), name) != ports.end())
            return texts::PortGivenTwiceText(name);
        ports.push_back(std::move(name));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    o.ports = std::move(ports);
    o.port = o.ports.front();
    o.portGiven = true;
    return "";
}

// The short forms flashing tools use, and the long options they stand for.
std::string LongForm(const std::string& a) {
    static const std::pair<const char*, const char*> kShort[] = {
        {"-p", "--port"},       {"-a", "--address"}, {"-s", "--serial"}, {"-b", "--baud"},
        {"-t", "--timeout-ms"}, {"-v", "--verbose"}, {"-q", "--quiet"},
    };
    for (const auto& [shortForm, longForm] : kShort)
        if (a == shortForm)
            return longForm;
    return a;
}

// Parses the options; returns an exit code when the arguments are wrong.
std::optional<int> Parse(const Arguments& args, Options& o, bool takesFile, bool takesTarget) {
    bool haveAddress = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // "--opt=value" as well as "--opt value".
        std::string a = LongForm(args[i]);
        std::optional<std::string> inlineValue;
        if (a.rfind("--", 0) == 0) {
            if (const size_t eq = a.find('='); eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                a.erase(eq);
            }
        }
        auto value = [&](std::string& out) -> bool {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        auto flag = [&] { return !inlineValue; };
        std::string v;
        if (a == "--json" && flag()) {
            o.json = true;
        } else if (a == "--verbose" && flag()) {
            o.verbose = true;
        } else if (a == "--quiet" && flag()) {
            o.quiet = true;
        } else if (a == "--start-app" && takesFile && flag()) {
            o.startApplication = true;
        } else if (a == "--port") {
            if (!value(o.port))
                return Usage(o.command, texts::kPortNeedsName);
            // An empty value (an unset variable in a script) must not fall back to automatic
            // detection: that may reach another instrument.
            if (const std::string problem = SetPorts(o, o.port); !problem.empty())
                return Usage(o.command, problem);
        } else if (a == "--address") {
            if (!value(v) || !ParseAddressList(v, o.addresses))
                return Usage(o.command, texts::kAddressNeedsNumber);
            haveAddress = true;
        } else if (a == "--serial") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, InstrumentSession::kMaxSerialNumber)))
                return Usage(o.command, texts::kSerialNeedsNumber);
            o.bySerial = true;
            o.addresses = {*n};
        } else if (a == "--baud") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, 10'000'000)) || !IsListedSpeed(*n))
                return Usage(o.command, texts::BaudNeedsSpeedText(ListedSpeedsText()));
            o.baud = *n;
        } else if (a == "--timeout-ms") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, 600'000)))
                return Usage(o.command, texts::kTimeoutNeedsNumber);
            o.timeoutMs = static_cast<int>(*n);
        } else if (a == "--entry-wait-ms") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, 600'000)))
                return Usage(o.command, texts::kEntryWaitNeedsNumber);
            o.entryWaitMs = static_cast<int>(*n);
        } else if (a == "--log" && takesFile) {
            if (!value(o.log) || o.log.empty())
                return Usage(o.command, texts::kLogNeedsFile);
        } else if (a == "--trace") {
            if (!value(o.trace) || o.trace.empty())
                return Usage(o.command, texts::kTraceNeedsFile);
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(o.command, texts::UnknownOptionText(args[i]));
        } else if (takesFile && o.file.empty()) {
            o.file = a;
        } else if (takesTarget && o.target.empty()) {
            o.target = a;
        } else {
            return Usage(o.command, texts::ExtraArgumentText(a));
        }
    }
    if (haveAddress && o.bySerial)
        return Usage(o.command, texts::kAddressOrSerial);
    if (o.verbose && o.quiet)
        return Usage(o.command, texts::kVerboseOrQuiet);
    if (takesFile && o.file.empty())
        return Usage(o.command, texts::kFileMissing);
    if (takesTarget && o.target != "app" && o.target != "boot")
        return Usage(o.command, texts::kSwitchNeedsTarget);
    // The port of the workplace, for scripts that run on one line all day.
    if (!o.portGiven) {
        if (const char* env = std::getenv("BRANDWICK_PORT"); env != nullptr) {
            if (const std::string problem = SetPorts(o, env); !problem.empty())
                return Usage(o.command, "BRANDWICK_PORT: " + problem);
        }
    }
    if (o.ports.size() > 1 && !o.trace.empty())
        return Usage(o.command, texts::kTraceOnePortOnly);
    return std::nullopt;
}

// The trace's file ("-": standard error). The first line is written and flushed at the open, so
// a file that takes no line (a full disk, /dev/full) is known before anything is sent. A line
// that fails later cuts the trace there: the failure is kept for the end, no further line is
// tried, and the run goes on.
class TraceOutput {
  public:
    // Opens the file; "" when done, otherwise what failed.
    std::string Open(const std::string& path) {
        path_ = path;
        if (path == "-") {
            file_ = stderr;
            return "";
        }
        own_.reset(OpenStream(path, StreamMode::Write));
        if (!own_)
            return texts::TraceCannotOpenText(path, std::strerror(errno));
        file_ = own_.get();
        return "";
    }

    void Write(const std::string& line) {
        if (file_ == nullptr || failure_ != 0)
            return;
        errno = 0;
        if (std::fprintf(file_, "%s\n", line.c_str()) < 0 || std::fflush(file_) != 0)
            failure_ = errno != 0 ? errno : EIO;
    }

    bool Failed() const { return failure_ != 0; }
    std::string FailureText() const {
        return texts::TraceWriteFailedText(path_ == "-" ? texts::kStandardError : path_,
                                           std::strerror(failure_));
    }

  private:
    std::string path_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> own_{nullptr, &std::fclose};
    std::FILE* file_ = nullptr;
    int failure_ = 0;  // errno of the first line that failed
};

// Whether the trace would go into the firmware file itself (by any name: a link, a hard link).
bool TraceIsTheFile(const std::string& trace, const FirmwareImage& image) {
    return trace != "-" && IsImageFile(trace, image);
}

std::string Seconds(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f s", s);
    return b;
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
        std::fprintf(stderr, "\r\033[K%s", what.c_str());
        liveLine_ = true;
    }

    void Progress(uint32_t address, const cli::Progress& p) {
        if (o_.quiet)
            return;
        const double rate = Rate(p.bytes, p.seconds);
        const double left = rate > 0 ? static_cast<double>(p.total - p.bytes) / rate : 0.0;
        if (!o_.json && tty_) {
            std::fprintf(
                stderr, "\r\033[K%s",
                texts::WriteProgressText(p.percent, p.bytes, p.total, rate, left, true).c_str());
            liveLine_ = true;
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
                stderr, "%s\n",
                texts::WriteProgressText(p.percent, p.bytes, p.total, rate, left, false).c_str());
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
        std::fprintf(stderr, "%s\n", text.c_str());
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

JsonLine InstrumentJson(const Options& o, const Done& d, const NamedPort& port) {
    const RunOutcome& r = d.outcome;
    JsonLine j;
    j.Add(o.bySerial ? "serial" : "address", d.address)
        .Add("port", port.name)
        .Add("exit_code", r.exitCode)
        .Add("result", r.exitCode == 0 ? "ok" : "failed");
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
            .Add("bytes_per_s", Rate(w.bytes, w.seconds));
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
                device == name ? "" : device.c_str());
    if (o.command == "write" && r.write.completed) {
        std::printf("written: %u bytes, %u chunks, %u resent, %s, %.0f bytes/s\n", r.write.bytes,
                    r.write.chunks, r.write.resent, Seconds(r.write.seconds).c_str(),
                    Rate(r.write.bytes, r.write.seconds));
    }
    std::printf("section: %s\n", r.section.empty() ? "unknown" : r.section.c_str());
    std::printf("bootloader: %s\n", r.bootloaderMissing ? "missing" : r.bootloaderVersion.c_str());
    std::printf("application: %s%s\n", r.applicationVersion.c_str(),
                r.applicationStarted ? " (running)" : "");
    if (r.pageSize != 0)
        std::printf("page_size: %u\n", r.pageSize);
    if (!r.signature.empty())
        std::printf("signature: %s\n", r.signature.c_str());
}

void PrintTable(const Options& o, const std::vector<Done>& all) {
    std::printf("%-8s %-7s %-12s %-12s %s\n", o.bySerial ? "serial" : "address", "result",
                "bootloader", "application", "time");
    for (const Done& d : all) {
        const RunOutcome& r = d.outcome;
        const std::string result = r.exitCode == 0 ? "ok" : "exit " + std::to_string(r.exitCode);
        std::printf("%-8u %-7s %-12s %-12s %s\n", d.address, result.c_str(),
                    r.bootloaderVersion.empty() ? "-" : r.bootloaderVersion.c_str(),
                    r.applicationVersion.empty() ? "-" : r.applicationVersion.c_str(),
                    Seconds(r.seconds).c_str());
    }
}

// A word as a POSIX shell reads it back: quoted when it holds anything but safe characters.
std::string ShellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789/._-+:,=@") == std::string::npos)
        return word;
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A poll, and a write not told to start the application, leave the instrument in its bootloader,
// where it runs no application until switched: one line on standard error says how. A write
// that did not complete gets none: its application is not whole.
void TellLeftInBootloader(Reporter& report, const Options& o, Job job, const NamedPort& port,
                          const std::vector<Done>& all) {
    if (o.quiet || (job != Job::Poll && (job != Job::Write || o.startApplication)))
        return;
    std::string left;
    size_t count = 0;
    for (const Done& d : all) {
        const bool done =
            job == Job::Poll ? d.outcome.exitCode == kExitOk : d.outcome.write.completed;
        if (done && d.outcome.section == "bootloader") {
            left += (left.empty() ? "" : ",") + std::to_string(d.address);
            ++count;
        }
    }
    if (count == 0)
        return;
    std::string how = "brandwick-cli switch app --port " + ShellWord(port.name) +
                      (o.bySerial ? " --serial " : " --address ") + left;
    if (o.baud != Options{}.baud)
        how += " --baud " + std::to_string(o.baud);
    report.Message(texts::LeftInBootloaderText(count, how));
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

void PrintLaneTable(const Options& o, const std::vector<std::unique_ptr<Lane>>& lanes) {
    std::printf("%-8s %-8s %-7s %-12s %-12s %s\n", "port", o.bySerial ? "serial" : "address",
                "result", "bootloader", "application", "time");
    for (const auto& lane : lanes) {
        for (const Done& d : lane->done) {
            const RunOutcome& r = d.outcome;
            const std::string result =
                r.exitCode == 0 ? "ok" : "exit " + std::to_string(r.exitCode);
            std::printf("%-8s %-8u %-7s %-12s %-12s %s\n", lane->port.name.c_str(), d.address,
                        result.c_str(),
                        r.bootloaderVersion.empty() ? "-" : r.bootloaderVersion.c_str(),
                        r.applicationVersion.empty() ? "-" : r.applicationVersion.c_str(),
                        Seconds(r.seconds).c_str());
        }
    }
}

// --port with several ports: each port runs its own session, all at once on one event loop;
// on each port the addresses go in order. Ends with one table (or one JSON result); the exit
// code is the first failure's, in the order of the ports and addresses given.
int RunOnSeveralPorts(const Options& o, const std::string& command, Job job, Reporter& report) {
    std::vector<std::unique_ptr<Lane>> lanes;
    for (const std::string& name : o.ports) {
        auto lane = std::make_unique<Lane>();
        std::string error;
        std::optional<NamedPort> port = PortFromArgument(name, error);
        if (!port) {
            report.Message(error);
            return kExitPort;
        }
        lane->port = std::move(*port);
        const std::string& device = lane->port.shown;
        for (const auto& other : lanes) {
            if (!device.empty() && other->port.shown == device)
                return Usage(command, texts::SamePortDeviceText(other->port.name, name, device));
        }
        if (job == Job::Write) {
            const ImageOpenOutcome opened = OpenImageFile(*lane->program, o.file);
            if (!opened.Loaded) {
                report.Message(!opened.ErrorText.empty()
                                   ? opened.ErrorText
                                   : texts::FirmwareFileCannotOpenText(o.file));
                return kExitFailed;
            }
        }
        lanes.push_back(std::move(lane));
    }

    EventLoop loop;
    size_t running = lanes.size();
    bool stopping = false;
    auto stopAll = [&] {
        stopping = true;
        for (const auto& lane : lanes)
            if (lane->run)
                lane->run->Interrupt();
    };
    SignalWatch signalWatch(loop, stopAll);
    report.onOutputClosed = [&loop, &stopAll] { loop.Post(stopAll); };
    std::function<void(Lane&)> startNext = [&](Lane& lane) {
        if (stopping || lane.next >= o.addresses.size()) {
            if (--running == 0)
                loop.Quit();
            return;
        }
        lane.address = o.addresses[lane.next++];
        RunSettings s;
        s.port = lane.port;
        s.baud = o.baud;
        s.timeoutMs = o.timeoutMs;
        s.entryWaitMs = o.entryWaitMs;
        s.bySerial = o.bySerial;
        s.address = lane.address;
        s.job = job;
        s.startApplication = o.startApplication;
        lane.run = std::make_unique<InstrumentRun>(s, *lane.program, *lane.data, loop, nullptr);
        lane.lastShown = -10;
        lane.run->onProgress = [&report, &lane](const Progress& p) {
            report.LaneProgress(lane.port.name, lane.address, p, lane.lastShown);
        };
        lane.run->onEvent = [&report, &lane, &o](const std::string& event,
                                                 const RunOutcome& sofar) {
            JsonLine j;
            j.Add("event", event)
                .Add("port", lane.port.name)
                .Add(o.bySerial ? "serial" : "address", lane.address);
            if (event == "port_opened")
                j.Add("device", lane.port.shown);
            AddEventFigures(j, event, sofar);
            report.Event(j);
        };
        lane.run->Start([&, lanePtr = &lane] {
            Lane& l = *lanePtr;
            Done d{l.address, l.run->Outcome()};
            l.run.reset();
            if (d.outcome.exitCode == kExitInterrupted && signalWatch.hangUp)
                d.outcome.exitCode = kExitHangUp;
            if (d.outcome.write.started) {
                const std::string failed =
                    RecordWrite({o.log, l.port.name, l.port.shown, o.bySerial, d.address},
                                *l.program, d.outcome);
                if (!failed.empty())
                    report.Message(failed);
            }
            if (d.outcome.exitCode != kExitOk)
                report.Message(texts::PortInstrumentText(l.port.name, o.bySerial, d.address) +
                               ": " + d.outcome.message);
            // A port that cannot be opened has nothing more to do.
            if (d.outcome.exitCode == kExitPort)
                l.next = o.addresses.size();
            l.done.push_back(std::move(d));
            startNext(l);
        });
    };
    for (const auto& lane : lanes)
        startNext(*lane);
    if (running > 0)
        loop.Run();

    int exitCode = kExitOk;
    for (const auto& lane : lanes)
        for (const Done& d : lane->done)
            if (exitCode == kExitOk && d.outcome.exitCode != kExitOk)
                exitCode = d.outcome.exitCode;
    if (signalWatch.interrupted)
        exitCode = signalWatch.hangUp ? kExitHangUp : kExitInterrupted;
    if (o.json) {
        std::vector<JsonLine> items;
        for (const auto& lane : lanes)
            for (const Done& d : lane->done)
                items.push_back(InstrumentJson(o, d, lane->port).Add("device", lane->port.shown));
        JsonLine result;
        result.Add("type", "result").Add("command", command).Add("exit_code", exitCode);
        if (job == Job::Write)
            result.Add("file", o.file);
        result.AddArray("instruments", items);
        report.Out(result.Text() + "\n");
    } else {
        PrintLaneTable(o, lanes);
    }
    report.FlushOut();
    for (const auto& lane : lanes)
        TellLeftInBootloader(report, o, job, lane->port, lane->done);
    if (report.OutputClosed() && exitCode != kExitHangUp)
        exitCode = kExitInterrupted;
    return exitCode;
}

int RunInstrumentCommand(const std::string& command, const Arguments& args) {
    Options o;
    o.command = command;
    if (auto bad = Parse(args, o, command == "write", command == "switch"))
        return *bad;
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
        if (!opened.Loaded) {
            const std::string why = !opened.ErrorText.empty()
                                        ? opened.ErrorText
                                        : texts::FirmwareFileCannotOpenText(o.file);
            report.Message(why);
            if (o.json)
                std::printf("%s\n", JsonLine()
                                        .Add("type", "result")
                                        .Add("command", command)
                                        .Add("exit_code", kExitFailed)
                                        .Add("file", o.file)
                                        .Add("message", why)
                                        .Text()
                                        .c_str());
            return kExitFailed;
        }
        // Opening the trace would empty the very file that is to be written.
        if (!o.trace.empty() && TraceIsTheFile(o.trace, *programImage))
            return Usage(command, texts::TraceIsFirmwareText(o.trace, o.file));
    }

    if (o.ports.size() > 1)
        return RunOnSeveralPorts(o, command, job, report);

    NamedPort port;
    if (!o.portGiven) {
        const int32_t com = AutoDetectedPort();
        if (com == 0) {
            std::string found;
            for (const PortFacts& p : ListPorts())
                found += (found.empty() ? "" : ", ") + ("COM" + std::to_string(p.comNumber));
            report.Message(texts::NoBridgeFoundText(found));
            return kExitPort;
        }
        port = ComPort(com);
    } else {
        std::string error;
        std::optional<NamedPort> named = PortFromArgument(o.port, error);
        if (!named) {
            report.Message(error);
            return kExitPort;
        }
        port = std::move(*named);
    }

    EventLoop loop;
    TraceOutput traceOutput;
    std::unique_ptr<TrafficTrace> trace;
    if (!o.trace.empty()) {
        std::string failed = traceOutput.Open(o.trace);
        if (failed.empty()) {
            trace = std::make_unique<TrafficTrace>(
                [&traceOutput](const std::string& line) { traceOutput.Write(line); });
            trace->Note(loop.NowMs(),
                        "trace started: brandwick-cli " BRANDWICK_VERSION " " + command);
            if (traceOutput.Failed())
                failed = traceOutput.FailureText();
        }
        if (!failed.empty()) {
            report.Message(failed);
            return kExitUsage;
        }
    }
    // -v: what the instrument answered, as the trace tells it, on standard error.
    if (o.verbose) {
        auto toFile =
            trace ? std::function<void(const std::string&)>(
                        [&traceOutput](const std::string& line) { traceOutput.Write(line); })
                  : std::function<void(const std::string&)>();
        trace = std::make_unique<TrafficTrace>([&report, toFile](const std::string& line) {
            if (toFile)
                toFile(line);
            if (line.size() > 8 && (line[8] == '<' || line[8] == '*'))
                report.Message(line);
        });
    }

    InstrumentRun* current = nullptr;
    SignalWatch signalWatch(loop, [&current] {
        if (current)
            current->Interrupt();
    });
    // Output nobody reads ends the run as Ctrl-C does; the stop waits for the event loop, since
    // the failed line was written from inside the run's own update.
    report.onOutputClosed = [&loop, &current] {
        loop.Post([&current] {
            if (current)
                current->Interrupt();
        });
    };

    std::vector<Done> all;
    int exitCode = kExitOk;
    for (const uint32_t address : o.addresses) {
        RunSettings s;
        s.port = port;
        s.baud = o.baud;
        s.timeoutMs = o.timeoutMs;
        s.entryWaitMs = o.entryWaitMs;
        s.bySerial = o.bySerial;
        s.address = address;
        s.job = job;
        s.startApplication = o.startApplication;
        InstrumentRun run(s, *programImage, *dataImage, loop, trace.get());
        run.onProgress = [&](const Progress& p) { report.Progress(address, p); };
        run.onEvent = [&](const std::string& event, const RunOutcome& sofar) {
            JsonLine j;
            j.Add("event", event).Add(o.bySerial ? "serial" : "address", address);
            if (event == "port_opened")
                j.Add("port", port.name).Add("device", port.shown);
            if (event == "entering_bootloader")
                report.Waiting(texts::kEnteringBootloader);
            AddEventFigures(j, event, sofar);
            report.Event(j);
        };
        current = &run;
        Done d{address, run.Run()};
        current = nullptr;
        report.EndLiveLine();
        if (d.outcome.exitCode == kExitInterrupted && signalWatch.hangUp)
            d.outcome.exitCode = kExitHangUp;
        if (d.outcome.write.started) {
            const std::string failed = RecordWrite(
                {o.log, port.name, port.shown, o.bySerial, address}, *programImage, d.outcome);
            if (!failed.empty())
                report.Message(failed);
        }
        if (d.outcome.exitCode != kExitOk) {
            report.Message(o.addresses.size() > 1 ? texts::AtAddressText(address, d.outcome.message)
                                                  : d.outcome.message);
            if (exitCode == kExitOk)
                exitCode = d.outcome.exitCode;
        }
        all.push_back(std::move(d));
        if (signalWatch.interrupted || report.OutputClosed() ||
            all.back().outcome.exitCode == kExitPort) {
            exitCode = all.back().outcome.exitCode;
            break;
        }
    }

    if (o.json) {
        std::vector<JsonLine> items;
        for (const Done& d : all)
            items.push_back(InstrumentJson(o, d, port));
        JsonLine result;
        result.Add("type", "result").Add("command", command).Add("exit_code", exitCode);
        if (job == Job::Write)
            result.Add("file", o.file);
        if (traceOutput.Failed())
            result.Add("trace_error", traceOutput.FailureText());
        result.Add("port", port.name).Add("device", port.shown).AddArray("instruments", items);
        report.Out(result.Text() + "\n");
    } else if (o.addresses.size() > 1) {
        PrintTable(o, all);
    } else if (!all.empty() && (all[0].outcome.exitCode == kExitOk || command == "poll" ||
                                all[0].outcome.write.completed)) {
        // A write that completed is told even when what followed it failed.
        PrintOne(o, all[0], port);
    }
    report.FlushOut();
    TellLeftInBootloader(report, o, job, port, all);
    // The trace was cut during the run; the run's own result stands.
    if (traceOutput.Failed())
        report.Message(texts::TraceCutText(traceOutput.FailureText()));
    // Output that went nowhere is an interrupted run, whatever the instrument did; a hang-up
    // (whose terminal also takes no more output) keeps its own code.
    if (report.OutputClosed() && exitCode != kExitHangUp)
        exitCode = kExitInterrupted;
    return exitCode;
}

}  // namespace

int RunPortsCommand(const Arguments& args) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else
            return Usage("ports", "unknown argument " + a);
    }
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
            .Add("exit_code", 0)
            .Add("ports", static_cast<int>(ports.size()));
        if (chosen != 0)
            r.Add("auto_choice", "COM" + std::to_string(chosen));
        else
            r.AddNull("auto_choice");
        std::printf("%s\n", r.Text().c_str());
        return kExitOk;
    }
    if (ports.empty()) {
        std::fprintf(stderr, "%s\n", texts::kPortsNotFound);
        return kExitOk;
    }
    std::printf("%-7s %-20s %-6s %-5s %s\n", "port", "device", "bridge", "auto", "description");
    for (const PortFacts& p : ports) {
        std::printf("%-7s %-20s %-6s %-5s %s\n", ("COM" + std::to_string(p.comNumber)).c_str(),
                    p.device.c_str(), p.recognisedBridge ? "yes" : "no", p.autoChoice ? "*" : "",
                    p.description.c_str());
        if (!p.problem.empty())
            std::printf("        %s\n", p.problem.c_str());
    }
    return kExitOk;
}

int RunPollCommand(const Arguments& args) {
    return RunInstrumentCommand("poll", args);
}

int RunWriteCommand(const Arguments& args) {
    return RunInstrumentCommand("write", args);
}

int RunSwitchCommand(const Arguments& args) {
    return RunInstrumentCommand("switch", args);
}

}  // namespace brandwick::cli
