#include "options.h"

#include "command_help.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "port_choice.h"
#include "text/texts.h"

namespace brandwick::cli {

namespace {

std::optional<uint32_t> Number(const std::string& text, uint32_t lo, uint32_t hi) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v < lo || v > hi)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace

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

namespace {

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

// What one parse has seen so far, beside the options themselves.
struct ParseState {
    Options& o;
    bool takesFile;
    bool takesTarget;
    bool haveAddress = false;
    // Options that choose what is reached: a second one would silently replace the first.
    std::vector<std::string> chosen;
};

// An option with a number in [lo, hi]; `problem` when its value is missing or out of range.
std::optional<std::string> TakeNumber(const std::optional<std::string>& value, uint32_t lo,
                                      uint32_t hi, uint32_t& out, std::string problem) {
    std::optional<uint32_t> n;
    if (!value || !(n = Number(*value, lo, hi)))
        return problem;
    out = *n;
    return std::nullopt;
}

// The options that take a value: the value of "--opt=value", or the argument after the option,
// which `next` takes. False when `a` is none of them; otherwise `problem` says what is wrong
// with its value, if anything.
using NextValue = std::function<std::optional<std::string>()>;
bool TakeValued(ParseState& p, const std::string& a, const NextValue& next,
                std::optional<std::string>& problem) {
    Options& o = p.o;
    uint32_t n = 0;
    if (a == "--retries" && p.takesFile) {
        problem = TakeNumber(next(), 0, InstrumentSession::kMaxWriteRetries, n,
                             texts::kRetriesNeedsNumber);
        if (!problem)
            o.retries = n;
    } else if (a == "--port") {
        const std::optional<std::string> v = next();
        // An empty value (an unset variable in a script) must not fall back to automatic
        // detection: that may reach another instrument.
        if (!v)
            problem = texts::kPortNeedsName;
        else if (std::string why = SetPorts(o, *v); !why.empty())
            problem = why;
    } else if (a == "--address") {
        const std::optional<std::string> v = next();
        if (!v)
            problem = texts::kAddressNeedsNumber;
        else if (std::string why = ParseAddressList(*v, o.addresses); !why.empty())
            problem = why;
        p.haveAddress = true;
    } else if (a == "--serial") {
        problem = TakeNumber(next(), 1, InstrumentSession::kMaxSerialNumber, n,
                             texts::kSerialNeedsNumber);
        if (!problem) {
            o.bySerial = true;
            o.addresses = {n};
        }
    } else if (a == "--baud") {
        const std::optional<std::string> v = next();
        std::optional<uint32_t> speed;
        if (!v || !(speed = Number(*v, 1, 10'000'000)) || !IsListedSpeed(*speed))
            problem = texts::BaudNeedsSpeedText(ListedSpeedsText());
        else
            o.baud = *speed;
    } else if (a == "--timeout-ms" || a == "--entry-wait-ms") {
        const bool timeout = a == "--timeout-ms";
        problem = TakeNumber(next(), 1, 600'000, n,
                             timeout ? texts::kTimeoutNeedsNumber : texts::kEntryWaitNeedsNumber);
        if (!problem)
            (timeout ? o.timeoutMs : o.entryWaitMs) = static_cast<int>(n);
    } else if (a == "--log" && p.takesFile) {
        const std::optional<std::string> v = next();
        if (!v || v->empty())
            problem = texts::kLogNeedsFile;
        else
            o.log = *v;
    } else if (a == "--trace") {
        const std::optional<std::string> v = next();
        if (!v || v->empty())
            problem = texts::kTraceNeedsFile;
        else
            o.trace = *v;
    } else {
        return false;
    }
    return true;
}

// The flags, which take no value ("--json=1" is no flag); false when `a` is none of them.
bool TakeFlag(ParseState& p, const std::string& a) {
    Options& o = p.o;
    if (a == "--json")
        o.json = true;
    else if (a == "--verbose")
        o.verbose = true;
    else if (a == "--quiet")
        o.quiet = true;
    else if (a == "--start-app" && p.takesFile)
        o.startApplication = true;
    else if (a == "--confirm-chunks" && p.takesFile)
        o.confirmChunks = true;
    else if (a == "--force" && p.takesTarget)
        o.force = true;
    else
        return false;
    return true;
}

// One argument at args[i], with its value when it takes one (i then moves past the value).
std::optional<std::string> TakeArgument(ParseState& p, const Arguments& args, size_t& i) {
    // "--opt=value" as well as "--opt value".
    std::string a = LongForm(args[i]);
    std::optional<std::string> inlineValue;
    if (a.rfind("--", 0) == 0) {
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a.erase(eq);
        }
    }
    // Only what the command's help lists, so that the help names every option taken.
    if (a.size() > 1 && a[0] == '-' && !CommandTakes(p.o.command, a))
        return texts::UnknownOptionText(args[i]);
    if (a == "--port" || a == "--address" || a == "--serial" || a == "--baud") {
        if (std::find(p.chosen.begin(), p.chosen.end(), a) != p.chosen.end())
            return texts::OptionGivenTwiceText(a);
        p.chosen.push_back(a);
    }
    if (!inlineValue && TakeFlag(p, a))
        return std::nullopt;
    const auto next = [&]() -> std::optional<std::string> {
        if (inlineValue)
            return inlineValue;
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    };
    if (std::optional<std::string> problem; TakeValued(p, a, next, problem))
        return problem;
    Options& o = p.o;
    if (a.size() > 1 && a[0] == '-')
        return texts::UnknownOptionText(args[i]);
    if (p.takesFile && o.file.empty())
        o.file = a;
    else if (p.takesTarget && o.target.empty())
        o.target = a;
    else
        return texts::ExtraArgumentText(a);
    return std::nullopt;
}

// What the options say together, once all are read.
std::optional<std::string> CheckTogether(const ParseState& p, const char* environmentPort) {
    Options& o = p.o;
    if (p.haveAddress && o.bySerial)
        return std::string(texts::kAddressOrSerial);
    if (o.verbose && o.quiet)
        return std::string(texts::kVerboseOrQuiet);
    if (p.takesFile && o.file.empty())
        return std::string(texts::kFileMissing);
    if (p.takesTarget && o.target != "app" && o.target != "boot")
        return std::string(texts::kSwitchNeedsTarget);
    // The port of the workplace, for scripts that run on one line all day.
    if (!o.portGiven && environmentPort != nullptr) {
        if (const std::string problem = SetPorts(o, environmentPort); !problem.empty())
            return "BRANDWICK_PORT: " + problem;
    }
    if (o.ports.size() > 1 && !o.trace.empty())
        return std::string(texts::kTraceOnePortOnly);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ParseOptions(const std::string& command, const Arguments& args,
                                        const char* environmentPort, Options& o) {
    o.command = command;
    ParseState p{o, command == "write", command == "switch", false, {}};
    for (size_t i = 0; i < args.size(); ++i) {
        if (std::optional<std::string> problem = TakeArgument(p, args, i))
            return problem;
    }
    return CheckTogether(p, environmentPort);
}

}  // namespace brandwick::cli
