// instrument-sim: plays one of the maker's instruments on a pseudo-terminal and registers the
// terminal in the port folder as COM<n>, so the loader (or a test) can open it by number.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "instrument_model.h"
#include "line_schedule.h"
#include "link/protocol.h"
#include "pty_port.h"

#include "text/cp1251.h"

namespace {

using brandwick::sim::InstrumentModel;
using brandwick::sim::InstrumentOptions;
using brandwick::sim::LineOptions;
using brandwick::sim::LineSchedule;
using brandwick::sim::Section;

// Printed as it stands by --help. An option is accepted only when one of the tables below holds
// it, so adding or renaming one means changing both the table and this text.
constexpr const char* kHelp = R"help(Usage: instrument-sim [OPTION]...
Plays one of the maker's instruments on a pseudo-terminal and registers the terminal as
COM<n> in the port folder ${XDG_CONFIG_HOME:-$HOME/.config}/brandwick/ports/ (a symbolic
link COM<n> and a one-line COM<n>.description), which it removes again on exit, SIGTERM or
SIGINT. At start it prints one line "COM<n> <device path>" on standard output.

It answers only frames with a good CRC that carry its own address: its network address, or
0x00 followed by the three low bytes of its serial number (least significant first); replies
carry the same address bytes.

Instrument:
  --address=LIST       network address, 1..159 (default 1); a comma-separated list
                       (e.g. 1,2,3) plays one instrument per address on the same line,
                       each with its own section and flash
  --serial=N           serial number, 1..16777215 (default 1); on a bus the instrument
                       at the k-th address of the list (k from 0) has serial number N+k
  --start=app|boot     section running at start: application or bootloader (default app)
  --app-version=TEXT   application version text (default "1.0"; sent in code page 1251)
  --boot-version=TEXT  bootloader version text (default "1.2"; sent in code page 1251)
  --page-size=N        page size reported to the query 85 35, 0..255 (default 128)
  --no-bootloader      missing bootloader: the application answers 0x70 as a poll
  --no-application     no valid application: the bootloader acknowledges 85 12 and stays
  --save-flash=FILE    write the 1,024,000-byte flash (0xFF where never written) to FILE
                       on exit; on a bus each instrument's flash goes to FILE.<address>
                       (e.g. flash.bin.2)

Port:
  --com=N              COM number to register, 1..255 (default 200)
  --description=TEXT   text of COM<n>.description
                       (default "VELTRIX USB to UART Bridge Controller")

Timing and faults (LIST is a comma-separated list of 1-based numbers, e.g. 3,5):
  --reply-delay=MS     wait MS milliseconds before every reply (default 0)
  --drop=LIST          drop the replies to these requests (counting every request that
                       carries the instrument's address); the request itself is carried out
  --drop-write=LIST    drop the replies to these program-write requests (85 31), counted
                       among the write requests only; the data is still stored
  --refuse-write=LIST  refuse these program-write requests (85 31), counted among the write
                       requests only: store nothing and answer 85 31 with a non-zero status
  --refuse-status=N    the status byte of a refusal, 1..255 (default 1)
  --corrupt-crc=LIST   send the replies to these requests with a wrong CRC
  --noise=N            send N random bytes (never 0xFF) of line noise before every reply
  --vanish-at-row=R    at the first write request for row R or later: store nothing, close
                       the port, remove the port-folder entries and exit (as if unplugged)
  --duplicate-acks=MS  send every write acknowledgement (85 31) twice, the second MS
                       milliseconds after the first began (a repeater on the bus)
  --late-rows=LIST     the first reply to a write request for each of these rows (row
                       numbers, as in the request) comes --late-ms late; the data is stored
                       at once, and requests received meanwhile are answered after it
  --late-ms=MS         how late those replies come (default 1000)
  --line-speed=BPS     the line's speed, 10 bits a byte (e.g. 9600 or 115200): a reply
                       starts only after the request's bytes would have arrived, and goes
                       out at that pace; default: as fast as the pseudo-terminal takes them

Faults of a noisy bus (ROWS is a list of row numbers as carried in write requests; a fault
for a row strikes only its first write request, a resend is handled normally; every delay
counts from when the request was on the line):
  --lose-rows=ROWS     the first write request for each of these rows is lost on the line:
                       not stored, not answered, not counted by --drop and the like
  --stray-after-rows=ROWS
                       --stray-ms after the first write request for each of these rows
                       (lost or not), another device sends --stray-frame on the line
  --stray-frame=HEX    that message, hex bytes spaced or not (e.g. "02 85 31 00"); framed
                       with a good CRC
  --stray-ms=MS        how long after the request the stray frame comes (default 5)
  --ack-delay=MS       every write acknowledgement (85 31) comes MS milliseconds after its
                       request, as after a flash erase (on top of --reply-delay)
  --repeat-replies=MIN-MAX
                       send every reply twice, the copy a random MIN..MAX milliseconds after
                       the original began; a later request's reply waits for the copy
  --repeat-ack-rows=ROWS
                       send the acknowledgement of the first write request for each of these
                       rows twice, the copy --repeat-ack-ms after the original began
  --repeat-ack-ms=MS   how long after the original the copy comes (default 100)
  --fragment-before=LIST
                       send FF 12 34 (a broken frame's start) just before the replies to these
                       requests (counted as for --drop)
  --busy-at-row=R      at the first write request for row R: store and answer nothing and
                       ignore every request for --busy-ms, then answer again
  --busy-ms=MS         how long the instrument stays busy (default 1000)
  --reset-at-row=R     at the first write request for row R: store and answer nothing and
                       restart into the application (0x70 enters the bootloader again)
  --entry-error        the application answers 0x70 with the error 70 01 and keeps running
  --noise-every=MS     one junk byte (never 0xFF) every MS milliseconds, all the time, never
                       inside a frame (an unterminated line)
  --echo               send every byte received straight back (an adapter that hears its own
                       transmission): each request comes back before its reply
  --seed=N             seed of --repeat-replies and --noise-every (default 1)

Diagnostics:
  --log=FILE           log every request received and what became of it, one line each:
                       "RX <hex>" for a request carrying the instrument's address, "RX* <hex>"
                       for one addressed to another instrument, then "TX <hex>" for the
                       reply, "DROP <hex>" for a dropped one, "BAD <hex>" for one sent with a
                       wrong CRC (messages without framing or CRC); a row fault marks the
                       request "RX <hex> (lost)", "(busy)" or "(reset)", one ignored while
                       busy "(ignored: busy)", and a stray frame it set off follows as
                       "STRAY <hex>"
  --help               show this text and exit

Replies. Application running: 0xFD -> FD + application version; 0x70 -> no reply, then the
bootloader runs. Bootloader running: 0xFD -> 85 00 00 + bootloader version; 0x70 -> 85 70 00;
85 12 -> 85 12 00, then the application runs; 85 31 n lo hi data -> the data stored at row
lo+256*hi (16-byte rows), then 85 31 00; 85 34 -> 85 34 00 + three signature bytes;
85 35 -> 85 35 00 + page size; 86 54 -> 86 54 00. Anything else: no reply.
)help";

// Handed to InstallStopSignals and read by LineRun before every turn and after every wait. The
// type is the one the language lets a signal handler write.
volatile sig_atomic_t gStop = 0;

// Upper-case pairs with a space before all but the first: 0x85, 0x31, 0x00 give "85 31 00", and no
// bytes give an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    // Exactly a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

bool SaveFlash(const std::string& path, const std::vector<uint8_t>& flash) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
    // Closing flushes the buffer, so a disk that fills up only now still shows in the test below.
    // A file that could not be opened ends there too, because writing to a failed stream does
    // nothing and leaves it failed.
    f.close();
    if (!f) {
        std::fprintf(stderr, "instrument-sim: cannot write the flash to %s\n", path.c_str());
        return false;
    }
    return true;
}

// The tag a request's log line ends with, for what a row fault or a busy instrument made of it.
const char* FateTag(brandwick::sim::Exchanged::Fate fate) {
    using Fate = brandwick::sim::Exchanged::Fate;
    // The tags start with a space because the log line puts them directly behind the hex bytes.
    // Heard requests get the empty string.
    switch (fate) {
        case Fate::Lost:
            return " (lost)";
        case Fate::IgnoredBusy:
            return " (ignored: busy)";
        case Fate::MadeBusy:
            return " (busy)";
        case Fate::MadeReset:
            return " (reset)";
        case Fate::Heard:
            break;
    }
    return "";
}

// Whether the line holds more than one instrument.
bool OnBus(const std::set<uint32_t>& addresses) {
    return addresses.size() > 1;
}

// What the command line chose.
struct SimSettings {
    InstrumentOptions opt;
    LineOptions lineOpt;
    // Serves to find repeated addresses and tells the log which addresses belong to the line. It
    // stays empty without --address, which OnBus then takes for a single instrument.
    std::set<uint32_t> addressSet;
    std::vector<uint8_t> addresses;  // in the order given; empty: the default one
    unsigned long comNumber = 200;
    std::string description = "VELTRIX USB to UART Bridge Controller";
    std::string saveFlash;
    std::string logPath;
    // ParseArguments copies this and lineSpeed into lineOpt after the last option, so a value
    // written straight to those two fields of lineOpt would be lost.
    unsigned long replyDelayMs = 0;
    unsigned long lineSpeed = 0;  // bit/s; 0: unpaced
};

// One option: its name, whether it takes a value, what a bad value is called in the message,
// and how it is taken (false: the value is bad).
struct SimOption {
    const char* name;
    bool takesValue;
    // Shown by Bad. It is empty for the options whose take function accepts every value.
    const char* what;
    std::function<bool(const char* value)> take;
};

// A whole number within lo..max into `out`.
template <class T>
std::function<bool(const char*)> NumberInto(T& out, unsigned long max, unsigned long lo = 0) {
    // The function keeps a reference to the target, so the settings must outlive it and stay in
    // place. The limits are copied.
    return [&out, max, lo](const char* value) {
        unsigned long v = 0;
        // On a bad value the target keeps what it had. The cast below is not checked, so max must
        // fit T, as 255 does for the one-byte page size.
        if (!brandwick::tools::ParseUnsigned(value, max, v) || v < lo)
            return false;
        out = static_cast<T>(v);
        return true;
    };
}

std::function<bool(const char*)> ListInto(std::set<uint32_t>& out) {
    return [&out](const char* value) { return brandwick::sim::ParseNumberList(value, out); };
}

std::function<bool(const char*)> Set(bool& out) {
    // The assignment itself yields true, which both sets the flag and reports success. The value,
    // null for an option that takes none, is not looked at.
    return [&out](const char*) { return out = true; };
}

// The network addresses, in the order given; every number once, each within 1..159.
bool TakeAddresses(SimSettings& s, const char* value) {
    s.addresses.clear();
    const std::string text = value;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        // For "1,2" the first turn takes one character from 0, the second everything from 2 on, as
        // no further comma is found.
        const std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        unsigned long v = 0;
        // The range is tested before the insertion, so only valid numbers enter the set, and
        // "1,2,1" fails at its third item because insert reports the 1 as present. Numbers taken
        // before a bad one stay in the settings, which is harmless only because ParseArguments
        // then ends the program.
        if (!brandwick::tools::ParseUnsigned(item.c_str(), brandwick::protocol::kMaxNetworkAddress,
                                             v) ||
            v < 1 || !s.addressSet.insert(static_cast<uint32_t>(v)).second)
            return false;
        s.addresses.push_back(static_cast<uint8_t>(v));
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

// The instrument, its port and the log.
std::vector<SimOption> InstrumentOptionTable(SimSettings& s) {
    // The name o ends with this function, but the closures refer to the object behind it, so they
    // work for as long as s exists. The same holds for the two tables below.
    InstrumentOptions& o = s.opt;
    return {
        {"address", true, "address", [&s](const char* v) { return TakeAddresses(s, v); }},
        {"serial", true, "serial",
         NumberInto(o.serialNo, brandwick::protocol::kMaxSerialNumber, 1)},
        {"start", true, "start section",
         [&o](const char* v) {
             // Only the exact words count; "application" is as bad as an empty value.
             if (std::strcmp(v, "app") == 0)
                 o.startSection = Section::Application;
             else if (std::strcmp(v, "boot") == 0)
                 o.startSection = Section::Bootloader;
             else
                 return false;
             return true;
         }},
        {"app-version", true, "",
         [&o](const char* v) { return (o.applicationVersion = brandwick::Utf8ToCp1251(v)), true; }},
        {"boot-version", true, "",
         [&o](const char* v) { return (o.bootloaderVersion = brandwick::Utf8ToCp1251(v)), true; }},
        {"page-size", true, "page size", NumberInto(o.pageSize, 255)},
        {"no-bootloader", false, "", Set(o.missingBootloader)},
        {"no-application", false, "", Set(o.noApplication)},
        {"save-flash", true, "", [&s](const char* v) { return (s.saveFlash = v), true; }},
        {"com", true, "COM number", NumberInto(s.comNumber, 255, 1)},
        {"description", true, "", [&s](const char* v) { return (s.description = v), true; }},
        {"log", true, "", [&s](const char* v) { return (s.logPath = v), true; }},
    };
}

// Timing and the faults of single requests.
std::vector<SimOption> FaultOptionTable(SimSettings& s) {
    // The row limit 65'535 is the largest number two bytes can carry (255 + 256 * 255). Rows and
    // delays that use a negative number for "off" are switched on by any value given here, 0
    // included.
    InstrumentOptions& o = s.opt;
    return {
        {"reply-delay", true, "delay", NumberInto(s.replyDelayMs, 600'000)},
        {"drop", true, "list", ListInto(o.dropReplies)},
        {"drop-write", true, "list", ListInto(o.dropWriteReplies)},
        {"corrupt-crc", true, "list", ListInto(o.corruptReplies)},
        {"refuse-write", true, "list", ListInto(o.refuseWrites)},
        {"refuse-status", true, "status", NumberInto(o.refuseStatus, 255, 1)},
        {"noise", true, "noise", NumberInto(o.noiseBytes, 100'000)},
        {"vanish-at-row", true, "row", NumberInto(o.vanishAtRow, 65'535)},
        {"duplicate-acks", true, "delay", NumberInto(o.duplicateAckDelayMs, 60'000)},
        {"late-rows", true, "list", ListInto(o.lateRows)},
        {"late-ms", true, "delay", NumberInto(o.lateMs, 600'000)},
        {"line-speed", true, "line speed", NumberInto(s.lineSpeed, 4'000'000, 50)},
    };
}

// The faults of a noisy bus.
std::vector<SimOption> NoisyBusOptionTable(SimSettings& s) {
    // The period of --noise-every starts at 1 because 0 in noiseEveryMs means no noise.
    InstrumentOptions& o = s.opt;
    return {
        {"lose-rows", true, "list", ListInto(o.loseRows)},
        {"stray-after-rows", true, "list", ListInto(o.strayAfterRows)},
        {"stray-frame", true, "stray frame",
         [&o](const char* v) {
             // A trial run: the framed bytes are thrown away and only the result counts. A message
             // that cannot be framed is thus reported at start instead of turning up when its row
             // is written.
             std::array<uint8_t, 256> frame{};
             return brandwick::sim::ParseHexBytes(v, o.strayMessage) &&
                    brandwick::EncodeFrame(o.strayMessage, frame) != 0;
         }},
        {"stray-ms", true, "delay", NumberInto(o.strayMs, 600'000)},
        {"ack-delay", true, "delay", NumberInto(o.ackDelayMs, 600'000)},
        {"noise-every", true, "noise period", NumberInto(s.lineOpt.noiseEveryMs, 600'000, 1)},
        {"echo", false, "", Set(s.lineOpt.echo)},
        {"entry-error", false, "", Set(o.entryError)},
        {"repeat-replies", true, "range",
         [&o](const char* v) {
             // The first dash splits the value, so "20-80" gives 20 and 80, while "20" is bad.
             // Equal ends are allowed and give a fixed delay. A reversed range must be refused,
             // because SeededRandom::Between takes a remainder by hi - lo + 1, which is 0 for
             // 51-50.
             const char* dash = std::strchr(v, '-');
             unsigned long lo = 0, hi = 0;
             if (!dash ||
                 !brandwick::tools::ParseUnsigned(
                     std::string(v, static_cast<size_t>(dash - v)).c_str(), 600'000, lo) ||
                 !brandwick::tools::ParseUnsigned(dash + 1, 600'000, hi) || lo > hi)
                 return false;
             // Reached only when both halves are good, so a bad range never switches the fault on.
             o.repeatReplies = true;
             o.repeatMinMs = static_cast<uint32_t>(lo);
             o.repeatMaxMs = static_cast<uint32_t>(hi);
             return true;
         }},
        {"seed", true, "seed",
         [&s](const char* v) {
             if (!NumberInto(s.opt.seed, 4'294'967'295ul)(v))
                 return false;
             // The line and the instruments have generators of their own. Without this copy the
             // noise would keep its default seed whatever --seed says.
             s.lineOpt.seed = s.opt.seed;
             return true;
         }},
        {"busy-at-row", true, "row", NumberInto(o.busyAtRow, 65'535)},
        {"busy-ms", true, "delay", NumberInto(o.busyMs, 600'000)},
        {"reset-at-row", true, "row", NumberInto(o.resetAtRow, 65'535)},
        {"fragment-before", true, "list", ListInto(o.fragmentBefore)},
        {"repeat-ack-rows", true, "list", ListInto(o.repeatAckRows)},
        {"repeat-ack-ms", true, "delay", NumberInto(o.repeatAckMs, 600'000)},
    };
}

// Returns 2, the exit code for a bad command line; failures after parsing give 1. A null value
// becomes an empty string because printing null with %s is undefined.
int Bad(const char* what, const char* value) {
    std::fprintf(stderr, "instrument-sim: bad %s: %s (see --help)\n", what, value ? value : "");
    return 2;
}

// The options into `s`; the exit code when the program ends here (help, a bad option).
std::optional<int> ParseArguments(int argc, char** argv, SimSettings& s) {
    // InstrumentOptions has 0 here, but the help promises 1000. It must be set before the options
    // are read, or it would overwrite --late-ms.
    s.opt.lateMs = 1000;
    std::vector<SimOption> table = InstrumentOptionTable(s);
    for (auto* more : {FaultOptionTable, NoisyBusOptionTable}) {
        std::vector<SimOption> part = more(s);
        std::move(part.begin(), part.end(), std::back_inserter(table));
    }
    // Each option's code is this number plus its place in the table, so the code leads straight
    // back to its entry: the third one returns 1002. Starting at 1000 keeps the codes clear of the
    // '?' that getopt_long returns for an unknown option or a missing value.
    constexpr int kFirst = 1000;
    std::vector<option> longOptions;
    for (size_t i = 0; i < table.size(); ++i)
        longOptions.push_back({table[i].name, table[i].takesValue ? required_argument : no_argument,
                               nullptr, kFirst + static_cast<int>(i)});
    // The first code after the table, which also marks the upper end of the valid ones. The table
    // must be complete before this and the list above are made.
    const int help = kFirst + static_cast<int>(table.size());
    longOptions.push_back({"help", no_argument, nullptr, help});
    // getopt_long finds the end of the list by this all-zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    int c;
    while ((c = getopt_long(argc, argv, "", longOptions.data(), nullptr)) != -1) {
        if (c == help) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // This is the '?' case. getopt_long has already printed its own message, so only the exit
        // code is left to give.
        if (c < kFirst || c >= help)
            return 2;
        const SimOption& o = table[static_cast<size_t>(c - kFirst)];
        if (!o.take(optarg))
            return Bad(o.what, optarg);
    }
    // getopt_long moves words that are not options behind the others, so the first of them is
    // found here wherever it stood.
    if (optind < argc)
        return Bad("argument", argv[optind]);
    // Tested after the loop because the two options may come in either order.
    if (!s.opt.strayAfterRows.empty() && s.opt.strayMessage.empty())
        return Bad("stray frame", "--stray-after-rows needs --stray-frame");
    // Fills only the list, not addressSet, so the rest of the program can count on at least one
    // address.
    if (s.addresses.empty())
        s.addresses.push_back(s.opt.networkAddress);
    // The options' limits, 4'000'000 and 600'000, keep both values well within 32 bits.
    s.lineOpt.bitsPerSecond = static_cast<uint32_t>(s.lineSpeed);
    s.lineOpt.replyDelayMs = static_cast<uint32_t>(s.replyDelayMs);
    return std::nullopt;
}

using Models = std::vector<std::unique_ptr<InstrumentModel>>;

// One model per address on the same line; each sees every byte and answers its own frames.
// Requests for none of the instruments are logged once, by the first.
Models MakeModels(const SimSettings& s, FILE* log) {
    Models models;
    for (size_t i = 0; i < s.addresses.size(); ++i) {
        // Every instrument gets a full copy of the fault options and counts for itself: --drop=3
        // drops the reply to the third request of each one, not the third on the line.
        InstrumentOptions one = s.opt;
        one.networkAddress = s.addresses[i];
        // With --address=5,9 and --serial=100, address 5 gets serial number 100 and address 9 gets
        // 101. The seeds go up in the same way, so the instruments do not all draw the same random
        // delays.
        one.serialNo = s.opt.serialNo + static_cast<uint32_t>(i);
        one.seed = s.opt.seed + static_cast<uint32_t>(i);
        models.push_back(std::make_unique<InstrumentModel>(one));
    }
    for (size_t i = 0; i < models.size() && log; ++i) {
        // The callback holds the log pointer and a reference into the settings, so both must stay
        // valid until the last request has been handled; main closes the log after the run.
        models[i]->onExchange = [log, first = i == 0,
                                 &addressSet = s.addressSet](const brandwick::sim::Exchanged& ex) {
            // With addresses 1 and 2, a frame for 2 is skipped by the first model, since the
            // second logs it as its own. A frame for 7 is in nobody's set, so the first model logs
            // it as "RX*" and the second stays silent. The test for an empty request must come
            // before its first byte is read.
            if (!ex.forUs && (!first || (!ex.request.empty() && OnBus(addressSet) &&
                                         addressSet.count(ex.request[0]) != 0)))
                return;
            std::fprintf(log, "%s %s%s\n", ex.forUs ? "RX" : "RX*", Hex(ex.request).c_str(),
                         FateTag(ex.outcome));
            if (!ex.reply.empty()) {
                // Dropped is tested first: a reply chosen for both faults never went out, so its
                // wrong CRC does not matter.
                const char* tag = ex.dropped ? "DROP" : ex.corrupted ? "BAD" : "TX";
                std::fprintf(log, "%s %s\n", tag, Hex(ex.reply).c_str());
            }
            if (!ex.stray.empty())
                std::fprintf(log, "STRAY %s\n", Hex(ex.stray).c_str());
            // Flushing after each request lets a test read the log while the program runs and
            // keeps the lines if it is killed.
            std::fflush(log);
        };
    }
    return models;
}

using Time = brandwick::sim::Time;

// The steady clock does not jump when the system time is set. Its origin is arbitrary, so the
// line's start, the arrivals and the send times must all come from here to be comparable.
Time Now() {
    return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now().time_since_epoch());
}

// The line between the terminal and the models, until a stop signal or a model vanishes.
class LineRun {
  public:
    // The port and the models are held by reference and must outlive the run. The line comes up at
    // construction, which is when the noise period starts to count.
    LineRun(brandwick::tools::PtyPort& port, int stopFd, Models& models, const LineOptions& opt)
        : port_(port),
          stopFd_(stopFd),
          models_(models),
          line_(opt, Now()),
          byteTime_(line_.LineTime(1)) {}

    void Run() {
        // SendDue is repeated until nothing more can start, and only then does the loop wait. A
        // stop or a vanished model ends it at once, and pieces still queued are never sent.
        while (!gStop && !Vanished()) {
            if (SendDue())
                continue;
            if (!WaitAndRead())
                break;
        }
    }

  private:
    // The instruments share one terminal, so one of them vanishing ends the run for all.
    bool Vanished() const {
        for (const auto& m : models_)
            if (m->Vanished())
                return true;
        return false;
    }

    // Sends what is due on the line; true when it took a new piece (look again at once). The
    // piece goes byte by byte once each byte's time has come, so the average rate holds however
    // coarse the waits are, and requests are read meanwhile.
    bool SendDue() {
        // One reading serves both the bytes already under way and Take, so sendStart_ and the
        // line's own busy time begin at the same moment.
        const Time t = Now();
        if (sent_ < sending_.size()) {
            // The first byte is due at the start itself, hence the 1 added. At 9600 bit/s a byte
            // takes 1'041'666 ns, so 5 ms after the start 4 + 1 = 5 bytes are due. An unpaced line
            // has a byte time of zero, which must not be divided by, and sends the whole piece at
            // once.
            size_t due = byteTime_ == Time{}
                             ? sending_.size()
                             : static_cast<size_t>((t - sendStart_) / byteTime_) + 1;
            // After a long wait the count can run past the end of the piece.
            due = std::min(due, sending_.size());
            if (due > sent_) {
                brandwick::tools::WriteAll(
                    port_.Master(),
                    std::vector<uint8_t>(sending_.begin() + static_cast<long>(sent_),
                                         sending_.begin() + static_cast<long>(due)));
                sent_ = due;
            }
        }
        // No new piece, noise included, starts while one is half sent, which keeps frames whole.
        // After the last byte is written, Take still refuses until that byte's own time has
        // passed.
        if (sent_ != sending_.size())
            return false;
        std::optional<LineSchedule::Piece> piece = line_.Take(t);
        if (!piece)
            return false;
        // A noise byte needs no pacing and bypasses sending_; Take has already reserved the line
        // for its time.
        if (piece->kind == LineSchedule::Kind::Noise) {
            // Noise nobody hears, or finds no room, is lost as on a line.
            if (!hungUp_) {
                [[maybe_unused]] const ssize_t written =
                    write(port_.Master(), piece->bytes.data(), piece->bytes.size());
            }
            return true;
        }
        // Nothing is written yet. Returning true brings Run straight back here, and the first byte
        // is then due at once.
        sending_ = std::move(piece->bytes);
        sent_ = 0;
        sendStart_ = t;
        return true;
    }

    // Waits for the next byte's time, a request or a stop; false when the run ends.
    bool WaitAndRead() {
        // In mid-piece the next wake is when byte number sent_ falls due: after 3 bytes that is 3
        // byte times from the start, just when SendDue counts 4. Otherwise the schedule decides,
        // and it may have nothing to wait for.
        const std::optional<Time> wake = sent_ < sending_.size()
                                             ? sendStart_ + byteTime_ * static_cast<int64_t>(sent_)
                                             : line_.NextDue();
        // No value means waiting without limit. A moment already past becomes zero, because ppoll
        // rejects a negative timeout.
        std::optional<Time> wait;
        if (wake)
            wait = std::max(Time{}, *wake - Now());
        // While no one holds the terminal open the master reports a hang-up at once: look
        // again every 10 ms instead of spinning.
        if (hungUp_ && (!wait || *wait > std::chrono::milliseconds(10)))
            wait = std::chrono::milliseconds(10);
        timespec ts{};
        if (wait) {
            // A wait of 1.25 s becomes 1 s and 250'000'000 ns; the second field must stay below
            // one thousand million.
            ts.tv_sec = static_cast<time_t>(*wait / std::chrono::seconds(1));
            ts.tv_nsec = static_cast<long>((*wait % std::chrono::seconds(1)).count());
        }
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {port_.Master(), POLLIN, 0}};
        // After a hang-up only the stop descriptor is watched, or the master would end the wait
        // immediately. ppoll is used for its nanosecond timeout: at 115200 bit/s a byte lasts
        // about 87 microseconds, far less than the millisecond steps of poll.
        const int n = ppoll(fds, hungUp_ ? 1 : 2, wait ? &ts : nullptr, nullptr);
        // An interrupted wait is no failure by itself; it ends the run only if the signal asked
        // for a stop.
        if ((n < 0 && errno != EINTR) || gStop)
            return false;
        // The flag lasts for one pause. The next turn polls the master again and sets it anew if
        // the terminal is still not open.
        if (hungUp_) {
            hungUp_ = false;
            return true;
        }
        // Timed out or interrupted: there are no events to look at, so Run goes on to see what is
        // due.
        if (n <= 0)
            return true;
        // Input is looked at before the hang-up, since both can be reported together and bytes
        // sent just before the other side closed are still to be read.
        if (fds[1].revents & POLLIN)
            return Read();
        if (fds[1].revents & (POLLHUP | POLLERR))
            hungUp_ = true;
        return true;
    }

    bool Read() {
        const ssize_t got = read(port_.Master(), buf_, sizeof buf_);
        if (got > 0) {
            // The request was on the line for its bytes' time: its replies count from then.
            const Time arrival = line_.Received(buf_, static_cast<size_t>(got), Now());
            // Each model gets the same bytes and the same arrival, and the pieces queue up in the
            // order of the models. Received has already queued the echo for the moment of reading.
            // On an unpaced line a reply without delay is due at that same moment, and Take's rule
            // for equal times still lets the echo go first.
            for (const auto& m : models_)
                line_.Add(m->ReceiveTimed(buf_, static_cast<size_t>(got), arrival), arrival);
            return true;
        }
        // These three do not end the run: Linux gives EIO on a master whose terminal nobody holds
        // open, and the other two only mean that the read should be tried again.
        if (got < 0 && errno != EIO && errno != EAGAIN && errno != EINTR)
            return false;
        if (got < 0 && errno == EIO)
            hungUp_ = true;
        return true;
    }

    brandwick::tools::PtyPort& port_;
    // Watched in every wait beside gStop, because a flag alone cannot end a ppoll that begins just
    // after the signal came.
    const int stopFd_;
    Models& models_;
    // Must be declared before byteTime_, whose initial value is computed by calling it.
    LineSchedule line_;
    const Time byteTime_;
    std::vector<uint8_t> sending_;  // the piece on the line
    // Equal to the size of sending_ when no piece is under way, which also holds at the start,
    // when both are empty.
    size_t sent_ = 0;
    Time sendStart_{};
    // While set, noise is thrown away and the master is not polled. A hang-up or EIO sets it, and
    // WaitAndRead clears it after a short pause.
    bool hungUp_ = false;
    // One read may end in the middle of a request or hold several. Each model feeds the bytes to a
    // decoder that it keeps between calls.
    uint8_t buf_[4096];
};

}  // namespace

int main(int argc, char** argv) {
    SimSettings s;
    // Help ends with 0 and a bad option with 2, before a file or the terminal has been opened.
    if (const std::optional<int> ended = ParseArguments(argc, argv, s))
        return *ended;

    FILE* log = nullptr;
    if (!s.logPath.empty()) {
        // Opened before the port, so a bad path ends the program without a COM entry ever being
        // registered.
        log = std::fopen(s.logPath.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "instrument-sim: cannot open the log %s: %s\n", s.logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    brandwick::tools::PtyPort port;
    if (!port.Open("instrument-sim", s.comNumber, s.description))
        return 1;
    const int stopFd = brandwick::tools::InstallStopSignals(gStop);
    if (stopFd < 0)
        return 1;

    std::printf("COM%lu %s\n", s.comNumber, port.Device().c_str());
    // Output to a pipe is buffered, so without the flush a test waiting for this line to learn the
    // device path would hang.
    std::fflush(stdout);

    Models models = MakeModels(s, log);
    // The temporary exists only for this statement, so nothing refers to the port any more when it
    // is closed.
    LineRun(port, stopFd, models, s.lineOpt).Run();

    // Vanishing: the port goes first, as when the cable is pulled.
    port.Close();
    // A file that cannot be written changes the exit code to 1 but does not keep the other
    // instruments' flash from being saved.
    int rc = 0;
    for (size_t i = 0; i < models.size() && !s.saveFlash.empty(); ++i) {
        const std::string file =
            models.size() == 1 ? s.saveFlash : s.saveFlash + "." + std::to_string(s.addresses[i]);
        if (!SaveFlash(file, models[i]->Flash()))
            rc = 1;
    }
    if (log)
        std::fclose(log);
    return rc;
}
