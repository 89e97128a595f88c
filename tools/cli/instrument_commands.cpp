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
#include "image/firmware_image.h"
#include "instrument_run.h"
#include "json_line.h"
#include "port_choice.h"
#include "runtime/event_loop.h"
#include "runtime/trace_file.h"
#include "runtime/traffic_trace.h"
#include "text/texts.h"
#include "text/visible_text.h"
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
    bool confirmChunks = false;  // write: a bootloader poll confirms every chunk
    uint32_t retries = InstrumentSession::kWriteRetries;  // write: misses tolerated
    std::string file;                                     // write
    std::string target;                                   // switch: app|boot
    std::string log;  // write: the history file; "" the default one
};

// What the terminal is shown of a text that may hold outside parts (a port or file name, an
// instrument's version, BRANDWICK_PORT): no control character goes out raw.
std::string Shown(const std::string& text) {
    return VisibleText(text, ControlShown::Escaped);
}

std::string UsageText(const std::string& command, const std::string& problem) {
    return "brandwick-cli " + command + ": " + problem + " (brandwick-cli " + command + " --help)";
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

// "1,3,7-9" -> 1 3 7 8 9, in the order given. "" when taken, otherwise why not: an address
// given twice would write that instrument twice.
std::string ParseAddressList(const std::string& text, std::vector<uint32_t>& out) {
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
                return texts::kAddressNeedsNumber;
            out.push_back(*n);
        } else {
            const auto a = Number(item.substr(0, dash), 1, InstrumentSession::kMaxNetworkAddress);
            const auto b = Number(item.substr(dash + 1), 1, InstrumentSession::kMaxNetworkAddress);
            if (!a || !b || *a > *b)
                return texts::kAddressNeedsNumber;
            for (uint32_t n = *a; n <= *b; ++n)
                out.push_back(n);
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    std::vector<bool> seen(InstrumentSession::kMaxNetworkAddress + 1, false);
    for (const uint32_t n : out) {
        if (seen[n])
            return texts::AddressGivenTwiceText(n);
        seen[n] = true;
    }
    return out.empty() ? texts::kAddressNeedsNumber : "";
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

// Parses the options; what is wrong with them, if anything.
std::optional<std::string> Parse(const Arguments& args, Options& o, bool takesFile,
                                 bool takesTarget) {
    bool haveAddress = false;
    // Options that choose what is reached: a second one would silently replace the first.
    std::vector<std::string> chosen;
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
        if (a == "--port" || a == "--address" || a == "--serial" || a == "--baud") {
            if (std::find(chosen.begin(), chosen.end(), a) != chosen.end())
                return texts::OptionGivenTwiceText(a);
            chosen.push_back(a);
        }
        std::string v;
        if (a == "--json" && flag()) {
            o.json = true;
        } else if (a == "--verbose" && flag()) {
            o.verbose = true;
        } else if (a == "--quiet" && flag()) {
            o.quiet = true;
        } else if (a == "--start-app" && takesFile && flag()) {
            o.startApplication = true;
        } else if (a == "--confirm-chunks" && takesFile && flag()) {
            o.confirmChunks = true;
        } else if (a == "--retries" && takesFile) {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 0, InstrumentSession::kMaxWriteRetries)))
                return std::string(texts::kRetriesNeedsNumber);
            o.retries = *n;
        } else if (a == "--port") {
            if (!value(o.port))
                return std::string(texts::kPortNeedsName);
            // An empty value (an unset variable in a script) must not fall back to automatic
            // detection: that may reach another instrument.
            if (std::string problem = SetPorts(o, o.port); !problem.empty())
                return problem;
        } else if (a == "--address") {
            if (!value(v))
                return std::string(texts::kAddressNeedsNumber);
            if (std::string problem = ParseAddressList(v, o.addresses); !problem.empty())
                return problem;
            haveAddress = true;
        } else if (a == "--serial") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, InstrumentSession::kMaxSerialNumber)))
                return std::string(texts::kSerialNeedsNumber);
            o.bySerial = true;
            o.addresses = {*n};
        } else if (a == "--baud") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, 10'000'000)) || !IsListedSpeed(*n))
                return texts::BaudNeedsSpeedText(ListedSpeedsText());
            o.baud = *n;
        } else if (a == "--timeout-ms") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, 600'000)))
                return std::string(texts::kTimeoutNeedsNumber);
            o.timeoutMs = static_cast<int>(*n);
        } else if (a == "--entry-wait-ms") {
            std::optional<uint32_t> n;
            if (!value(v) || !(n = Number(v, 1, 600'000)))
                return std::string(texts::kEntryWaitNeedsNumber);
            o.entryWaitMs = static_cast<int>(*n);
        } else if (a == "--log" && takesFile) {
            if (!value(o.log) || o.log.empty())
                return std::string(texts::kLogNeedsFile);
        } else if (a == "--trace") {
            if (!value(o.trace) || o.trace.empty())
                return std::string(texts::kTraceNeedsFile);
        } else if (a.size() > 1 && a[0] == '-') {
            return texts::UnknownOptionText(args[i]);
        } else if (takesFile && o.file.empty()) {
            o.file = a;
        } else if (takesTarget && o.target.empty()) {
            o.target = a;
        } else {
            return texts::ExtraArgumentText(a);
        }
    }
    if (haveAddress && o.bySerial)
        return std::string(texts::kAddressOrSerial);
    if (o.verbose && o.quiet)
        return std::string(texts::kVerboseOrQuiet);
    if (takesFile && o.file.empty())
        return std::string(texts::kFileMissing);
    if (takesTarget && o.target != "app" && o.target != "boot")
        return std::string(texts::kSwitchNeedsTarget);
    // The port of the workplace, for scripts that run on one line all day.
    if (!o.portGiven) {
        if (const char* env = std::getenv("BRANDWICK_PORT"); env != nullptr) {
            if (const std::string problem = SetPorts(o, env); !problem.empty())
                return "BRANDWICK_PORT: " + problem;
        }
    }
    if (o.ports.size() > 1 && !o.trace.empty())
        return std::string(texts::kTraceOnePortOnly);
    return std::nullopt;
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
    int Refuse(int exitCode, const std::string& why, bool usageHint = true) {
        Message(exitCode == kExitUsage && usageHint ? UsageText(o_.command, why) : why);
        if (o_.json) {
            JsonLine result;
            result.Add("type", "result").Add("command", o_.command).Add("exit_code", exitCode);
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
                device == name ? "" : Shown(device).c_str());
    if (o.command == "write" && r.write.completed) {
        std::printf("written: %u bytes, %u chunks, %u resent, %s, %.0f bytes/s\n", r.write.bytes,
                    r.write.chunks, r.write.resent, Seconds(r.write.seconds).c_str(),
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

void PrintTable(const Options& o, const std::vector<Done>& all) {
    std::printf("%-8s %-7s %-12s %-12s %s\n", o.bySerial ? "serial" : "address", "result",
                "bootloader", "application", "time");
    for (const Done& d : all) {
        const RunOutcome& r = d.outcome;
        const std::string result = r.exitCode == 0 ? "ok" : "exit " + std::to_string(r.exitCode);
        std::printf("%-8u %-7s %-12s %-12s %s\n", d.address, result.c_str(),
                    r.bootloaderVersion.empty() ? "-" : Shown(r.bootloaderVersion).c_str(),
                    r.applicationVersion.empty() ? "-" : Shown(r.applicationVersion).c_str(),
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
                        r.bootloaderVersion.empty() ? "-" : Shown(r.bootloaderVersion).c_str(),
                        r.applicationVersion.empty() ? "-" : Shown(r.applicationVersion).c_str(),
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
        if (!port)
            return report.Refuse(kExitPort, error);
        lane->port = std::move(*port);
        const std::string& device = lane->port.shown;
        for (const auto& other : lanes) {
            if (!device.empty() && other->port.shown == device)
                return report.Refuse(kExitUsage,
                                     texts::SamePortDeviceText(other->port.name, name, device));
        }
        if (job == Job::Write) {
            const ImageOpenOutcome opened = OpenImageFile(*lane->program, o.file);
            if (!opened.loaded)
                return report.Refuse(kExitFailed, !opened.errorText.empty()
                                                      ? opened.errorText
                                                      : texts::FirmwareFileCannotOpenText(o.file));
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
        s.confirmChunks = o.confirmChunks;
        s.retries = o.retries;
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
    if (auto bad = Parse(args, o, command == "write", command == "switch")) {
        // A usage error ends with its JSON result too, wherever --json stood.
        o.json = std::find(args.begin(), args.end(), "--json") != args.end();
        return Reporter(o).Refuse(kExitUsage, *bad);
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
            return report.Refuse(kExitFailed, !opened.errorText.empty()
                                                  ? opened.errorText
                                                  : texts::FirmwareFileCannotOpenText(o.file));
        }
        // Opening the trace would empty the very file that is to be written.
        if (!o.trace.empty() && TraceIsTheFile(o.trace, *programImage))
            return report.Refuse(kExitUsage, texts::TraceIsFirmwareText(o.trace, o.file));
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
            return report.Refuse(kExitPort, texts::NoBridgeFoundText(found));
        }
        port = ComPort(com);
    } else {
        std::string error;
        std::optional<NamedPort> named = PortFromArgument(o.port, error);
        if (!named)
            return report.Refuse(kExitPort, error);
        port = std::move(*named);
    }

    EventLoop loop;
    TraceFile traceOutput;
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
        // Exit 2 as for a wrong argument, but the reason is the file's, not the usage's.
        if (!failed.empty())
            return report.Refuse(kExitUsage, failed, false);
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
        s.confirmChunks = o.confirmChunks;
        s.retries = o.retries;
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
    } else if (!all.empty() && all[0].outcome.exitCode == kExitPort) {
        // The port never opened: nothing was learned, and standard output stays empty.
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
    Options o;
    o.command = "ports";
    for (const std::string& a : args) {
        if (a == "--json")
            o.json = true;
    }
    for (const std::string& a : args) {
        if (a != "--json")
            return Reporter(o).Refuse(kExitUsage, texts::UnknownArgumentText(a));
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
                    Shown(p.device).c_str(), p.recognisedBridge ? "yes" : "no",
                    p.autoChoice ? "*" : "", Shown(p.description).c_str());
        if (!p.problem.empty())
            std::printf("        %s\n", Shown(p.problem).c_str());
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
