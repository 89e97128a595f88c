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

volatile sig_atomic_t gStop = 0;

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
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

}  // namespace

int main(int argc, char** argv) {
    InstrumentOptions opt;
    std::set<uint32_t> addressSet;
    std::vector<uint8_t> addresses;
    unsigned long comNumber = 200;
    std::string description = "VELTRIX USB to UART Bridge Controller";
    std::string saveFlash;
    std::string logPath;
    unsigned long replyDelayMs = 0;
    unsigned long lineSpeed = 0;  // bit/s; 0: unpaced
    opt.lateMs = 1000;
    LineOptions lineOpt;

    enum {
        kAddress = 1000,
        kSerial,
        kStart,
        kAppVersion,
        kBootVersion,
        kPageSize,
        kNoBootloader,
        kSaveFlash,
        kCom,
        kDescription,
        kReplyDelay,
        kDrop,
        kDropWrite,
        kCorrupt,
        kRefuseWrite,
        kRefuseStatus,
        kNoise,
        kVanish,
        kLog,
        kDuplicateAcks,
        kNoApplication,
        kLateRows,
        kLateMs,
        kLineSpeed,
        kLoseRows,
        kStrayAfterRows,
        kStrayFrame,
        kStrayMs,
        kAckDelay,
        kNoiseEvery,
        kEcho,
        kEntryError,
        kRepeatReplies,
        kSeed,
        kBusyAtRow,
        kBusyMs,
        kResetAtRow,
        kFragmentBefore,
        kRepeatAckRows,
        kRepeatAckMs,
        kHelpOpt
    };
    static const option longOptions[] = {
        {"address", required_argument, nullptr, kAddress},
        {"serial", required_argument, nullptr, kSerial},
        {"start", required_argument, nullptr, kStart},
        {"app-version", required_argument, nullptr, kAppVersion},
        {"boot-version", required_argument, nullptr, kBootVersion},
        {"page-size", required_argument, nullptr, kPageSize},
        {"no-bootloader", no_argument, nullptr, kNoBootloader},
        {"save-flash", required_argument, nullptr, kSaveFlash},
        {"com", required_argument, nullptr, kCom},
        {"description", required_argument, nullptr, kDescription},
        {"reply-delay", required_argument, nullptr, kReplyDelay},
        {"drop", required_argument, nullptr, kDrop},
        {"drop-write", required_argument, nullptr, kDropWrite},
        {"corrupt-crc", required_argument, nullptr, kCorrupt},
        {"refuse-write", required_argument, nullptr, kRefuseWrite},
        {"refuse-status", required_argument, nullptr, kRefuseStatus},
        {"noise", required_argument, nullptr, kNoise},
        {"vanish-at-row", required_argument, nullptr, kVanish},
        {"log", required_argument, nullptr, kLog},
        {"duplicate-acks", required_argument, nullptr, kDuplicateAcks},
        {"no-application", no_argument, nullptr, kNoApplication},
        {"late-rows", required_argument, nullptr, kLateRows},
        {"late-ms", required_argument, nullptr, kLateMs},
        {"line-speed", required_argument, nullptr, kLineSpeed},
        {"lose-rows", required_argument, nullptr, kLoseRows},
        {"stray-after-rows", required_argument, nullptr, kStrayAfterRows},
        {"stray-frame", required_argument, nullptr, kStrayFrame},
        {"stray-ms", required_argument, nullptr, kStrayMs},
        {"ack-delay", required_argument, nullptr, kAckDelay},
        {"noise-every", required_argument, nullptr, kNoiseEvery},
        {"echo", no_argument, nullptr, kEcho},
        {"entry-error", no_argument, nullptr, kEntryError},
        {"repeat-replies", required_argument, nullptr, kRepeatReplies},
        {"seed", required_argument, nullptr, kSeed},
        {"busy-at-row", required_argument, nullptr, kBusyAtRow},
        {"busy-ms", required_argument, nullptr, kBusyMs},
        {"reset-at-row", required_argument, nullptr, kResetAtRow},
        {"fragment-before", required_argument, nullptr, kFragmentBefore},
        {"repeat-ack-rows", required_argument, nullptr, kRepeatAckRows},
        {"repeat-ack-ms", required_argument, nullptr, kRepeatAckMs},
        {"help", no_argument, nullptr, kHelpOpt},
        {nullptr, 0, nullptr, 0},
    };

    auto bad = [](const char* what, const char* value) {
        std::fprintf(stderr, "instrument-sim: bad %s: %s (see --help)\n", what, value ? value : "");
        return 2;
    };
    int c;
    unsigned long v = 0;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
            case kAddress: {
                // In the order given; every number once, each within 1..159.
                addresses.clear();
                std::string text = optarg;
                size_t at = 0;
                while (true) {
                    const size_t comma = text.find(',', at);
                    const std::string item = text.substr(
                        at, comma == std::string::npos ? std::string::npos : comma - at);
                    if (!brandwick::tools::ParseUnsigned(
                            item.c_str(), brandwick::protocol::kMaxNetworkAddress, v) ||
                        v < 1 || !addressSet.insert(static_cast<uint32_t>(v)).second)
                        return bad("address", optarg);
                    addresses.push_back(static_cast<uint8_t>(v));
                    if (comma == std::string::npos)
                        break;
                    at = comma + 1;
                }
                break;
            }
            case kSerial:
                if (!brandwick::tools::ParseUnsigned(optarg, brandwick::protocol::kMaxSerialNumber,
                                                     v) ||
                    v < 1)
                    return bad("serial", optarg);
                opt.serialNo = static_cast<uint32_t>(v);
                break;
            case kStart:
                if (std::strcmp(optarg, "app") == 0) {
                    opt.startSection = Section::Application;
                } else if (std::strcmp(optarg, "boot") == 0) {
                    opt.startSection = Section::Bootloader;
                } else {
                    return bad("start section", optarg);
                }
                break;
            case kAppVersion:
                opt.applicationVersion = brandwick::Utf8ToCp1251(optarg);
                break;
            case kBootVersion:
                opt.bootloaderVersion = brandwick::Utf8ToCp1251(optarg);
                break;
            case kPageSize:
                if (!brandwick::tools::ParseUnsigned(optarg, 255, v))
                    return bad("page size", optarg);
                opt.pageSize = static_cast<uint8_t>(v);
                break;
            case kNoBootloader:
                opt.missingBootloader = true;
                break;
            case kSaveFlash:
                saveFlash = optarg;
                break;
            case kCom:
                if (!brandwick::tools::ParseUnsigned(optarg, 255, comNumber) || comNumber < 1)
                    return bad("COM number", optarg);
                break;
            case kDescription:
                description = optarg;
                break;
            case kReplyDelay:
                if (!brandwick::tools::ParseUnsigned(optarg, 600'000, replyDelayMs))
                    return bad("delay", optarg);
                break;
            case kDrop:
                if (!brandwick::sim::ParseNumberList(optarg, opt.dropReplies))
                    return bad("list", optarg);
                break;
            case kDropWrite:
                if (!brandwick::sim::ParseNumberList(optarg, opt.dropWriteReplies))
                    return bad("list", optarg);
                break;
            case kCorrupt:
                if (!brandwick::sim::ParseNumberList(optarg, opt.corruptReplies))
                    return bad("list", optarg);
                break;
            case kRefuseWrite:
                if (!brandwick::sim::ParseNumberList(optarg, opt.refuseWrites))
                    return bad("list", optarg);
                break;
            case kRefuseStatus:
                if (!brandwick::tools::ParseUnsigned(optarg, 255, v) || v < 1)
                    return bad("status", optarg);
                opt.refuseStatus = static_cast<uint8_t>(v);
                break;
            case kNoise:
                if (!brandwick::tools::ParseUnsigned(optarg, 100'000, v))
                    return bad("noise", optarg);
                opt.noiseBytes = static_cast<uint32_t>(v);
                break;
            case kVanish:
                if (!brandwick::tools::ParseUnsigned(optarg, 65'535, v))
                    return bad("row", optarg);
                opt.vanishAtRow = static_cast<int64_t>(v);
                break;
            case kLog:
                logPath = optarg;
                break;
            case kDuplicateAcks:
                if (!brandwick::tools::ParseUnsigned(optarg, 60'000, v))
                    return bad("delay", optarg);
                opt.duplicateAckDelayMs = static_cast<int32_t>(v);
                break;
            case kNoApplication:
                opt.noApplication = true;
                break;
            case kLateRows:
                if (!brandwick::sim::ParseNumberList(optarg, opt.lateRows))
                    return bad("list", optarg);
                break;
            case kLateMs:
                if (!brandwick::tools::ParseUnsigned(optarg, 600'000, v))
                    return bad("delay", optarg);
                opt.lateMs = static_cast<uint32_t>(v);
                break;
            case kLineSpeed:
                if (!brandwick::tools::ParseUnsigned(optarg, 4'000'000, lineSpeed) ||
                    lineSpeed < 50)
                    return bad("line speed", optarg);
                break;
            case kLoseRows:
                if (!brandwick::sim::ParseNumberList(optarg, opt.loseRows))
                    return bad("list", optarg);
                break;
            case kStrayAfterRows:
                if (!brandwick::sim::ParseNumberList(optarg, opt.strayAfterRows))
                    return bad("list", optarg);
                break;
            case kStrayFrame: {
                std::array<uint8_t, 256> frame{};
                if (!brandwick::sim::ParseHexBytes(optarg, opt.strayMessage) ||
                    brandwick::EncodeFrame(opt.strayMessage, frame) == 0)
                    return bad("stray frame", optarg);
                break;
            }
            case kStrayMs:
                if (!brandwick::tools::ParseUnsigned(optarg, 600'000, v))
                    return bad("delay", optarg);
                opt.strayMs = static_cast<uint32_t>(v);
                break;
            case kAckDelay:
                if (!brandwick::tools::ParseUnsigned(optarg, 600'000, v))
                    return bad("delay", optarg);
                opt.ackDelayMs = static_cast<uint32_t>(v);
                break;
            case kNoiseEvery:
                if (!brandwick::tools::ParseUnsigned(optarg, 600'000, v) || v < 1)
                    return bad("noise period", optarg);
                lineOpt.noiseEveryMs = static_cast<uint32_t>(v);
                break;
            case kEcho:
                lineOpt.echo = true;
                break;
            case kEntryError:
                opt.entryError = true;
                break;
            case kRepeatReplies: {
                const char* dash = std::strchr(optarg, '-');
                unsigned long lo = 0, hi = 0;
                if (!dash ||
                    !brandwick::tools::ParseUnsigned(
                        std::string(optarg, static_cast<size_t>(dash - optarg)).c_str(), 600'000,
                        lo) ||
                    !brandwick::tools::ParseUnsigned(dash + 1, 600'000, hi) || lo > hi)
                    return bad("range", optarg);
                opt.repeatReplies = true;
                opt.repeatMinMs = static_cast<uint32_t>(lo);
                opt.repeatMaxMs = static_cast<uint32_t>(hi);
                break;
            }
            case kSeed:
                if (!brandwick::tools::ParseUnsigned(optarg, 4'294'967'295ul, v))
                    return bad("seed", optarg);
                opt.seed = static_cast<uint32_t>(v);
                lineOpt.seed = opt.seed;
                break;
            case kBusyAtRow:
                if (!brandwick::tools::ParseUnsigned(optarg, 65'535, v))
                    return bad("row", optarg);
                opt.busyAtRow = static_cast<int64_t>(v);
                break;
            case kBusyMs:
                if (!brandwick::tools::ParseUnsigned(optarg, 600'000, v))
                    return bad("delay", optarg);
                opt.busyMs = static_cast<uint32_t>(v);
                break;
            case kResetAtRow:
                if (!brandwick::tools::ParseUnsigned(optarg, 65'535, v))
                    return bad("row", optarg);
                opt.resetAtRow = static_cast<int64_t>(v);
                break;
            case kFragmentBefore:
                if (!brandwick::sim::ParseNumberList(optarg, opt.fragmentBefore))
                    return bad("list", optarg);
                break;
            case kRepeatAckRows:
                if (!brandwick::sim::ParseNumberList(optarg, opt.repeatAckRows))
                    return bad("list", optarg);
                break;
            case kRepeatAckMs:
                if (!brandwick::tools::ParseUnsigned(optarg, 600'000, v))
                    return bad("delay", optarg);
                opt.repeatAckMs = static_cast<uint32_t>(v);
                break;
            case kHelpOpt:
                std::fputs(kHelp, stdout);
                return 0;
            default:
                return 2;
        }
    }
    if (optind < argc)
        return bad("argument", argv[optind]);
    if (!opt.strayAfterRows.empty() && opt.strayMessage.empty())
        return bad("stray frame", "--stray-after-rows needs --stray-frame");

    FILE* log = nullptr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "instrument-sim: cannot open the log %s: %s\n", logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    brandwick::tools::PtyPort port;
    if (!port.Open("instrument-sim", comNumber, description))
        return 1;
    const int stopFd = brandwick::tools::InstallStopSignals(gStop);
    if (stopFd < 0)
        return 1;

    std::printf("COM%lu %s\n", comNumber, port.Device().c_str());
    std::fflush(stdout);

    if (addresses.empty())
        addresses.push_back(opt.networkAddress);
    // One model per address on the same line; each sees every byte and answers its own frames.
    std::vector<std::unique_ptr<InstrumentModel>> models;
    for (size_t i = 0; i < addresses.size(); ++i) {
        InstrumentOptions one = opt;
        one.networkAddress = addresses[i];
        one.serialNo = opt.serialNo + static_cast<uint32_t>(i);
        one.seed = opt.seed + static_cast<uint32_t>(i);
        models.push_back(std::make_unique<InstrumentModel>(one));
    }
    // Requests for none of the instruments are logged once, by the first.
    for (size_t i = 0; i < models.size() && log; ++i) {
        models[i]->onExchange = [log, first = i == 0,
                                 &addressSet](const brandwick::sim::Exchanged& ex) {
            if (!ex.forUs && (!first || (!ex.request.empty() && OnBus(addressSet) &&
                                         addressSet.count(ex.request[0]) != 0)))
                return;
            std::fprintf(log, "%s %s%s\n", ex.forUs ? "RX" : "RX*", Hex(ex.request).c_str(),
                         FateTag(ex.outcome));
            if (!ex.reply.empty()) {
                const char* tag = ex.dropped ? "DROP" : ex.corrupted ? "BAD" : "TX";
                std::fprintf(log, "%s %s\n", tag, Hex(ex.reply).c_str());
            }
            if (!ex.stray.empty())
                std::fprintf(log, "STRAY %s\n", Hex(ex.stray).c_str());
            std::fflush(log);
        };
    }
    auto vanished = [&models] {
        for (const auto& m : models)
            if (m->Vanished())
                return true;
        return false;
    };

    using Time = brandwick::sim::Time;
    const auto now = [] {
        return std::chrono::duration_cast<Time>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    lineOpt.bitsPerSecond = static_cast<uint32_t>(lineSpeed);
    lineOpt.replyDelayMs = static_cast<uint32_t>(replyDelayMs);
    LineSchedule line(lineOpt, now());
    const Time byteTime = line.LineTime(1);
    // The piece on the line: each byte goes once its time has come, so the average rate holds
    // however coarse the waits are, and requests are read meanwhile.
    std::vector<uint8_t> sending;
    size_t sent = 0;
    Time sendStart{};

    bool hungUp = false;
    uint8_t buf[4096];
    while (!gStop && !vanished()) {
        const Time t = now();
        if (sent < sending.size()) {
            size_t due = byteTime == Time{} ? sending.size()
                                            : static_cast<size_t>((t - sendStart) / byteTime) + 1;
            due = std::min(due, sending.size());
            if (due > sent) {
                brandwick::tools::WriteAll(
                    port.Master(), std::vector<uint8_t>(sending.begin() + static_cast<long>(sent),
                                                        sending.begin() + static_cast<long>(due)));
                sent = due;
            }
        }
        if (sent == sending.size()) {
            if (std::optional<LineSchedule::Piece> piece = line.Take(t)) {
                if (piece->kind == LineSchedule::Kind::Noise) {
                    // Noise nobody hears, or finds no room, is lost as on a line.
                    if (!hungUp) {
                        [[maybe_unused]] const ssize_t written =
                            write(port.Master(), piece->bytes.data(), piece->bytes.size());
                    }
                    continue;
                }
                sending = std::move(piece->bytes);
                sent = 0;
                sendStart = t;
                continue;
            }
        }

        const std::optional<Time> wake = sent < sending.size()
                                             ? sendStart + byteTime * static_cast<int64_t>(sent)
                                             : line.NextDue();
        std::optional<Time> wait;
        if (wake)
            wait = std::max(Time{}, *wake - now());
        // While no one holds the terminal open the master reports a hang-up at once: look
        // again every 10 ms instead of spinning.
        if (hungUp && (!wait || *wait > std::chrono::milliseconds(10)))
            wait = std::chrono::milliseconds(10);
        timespec ts{};
        if (wait) {
            ts.tv_sec = static_cast<time_t>(*wait / std::chrono::seconds(1));
            ts.tv_nsec = static_cast<long>((*wait % std::chrono::seconds(1)).count());
        }
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {port.Master(), POLLIN, 0}};
        const int n = ppoll(fds, hungUp ? 1 : 2, wait ? &ts : nullptr, nullptr);
        if (n < 0 && errno != EINTR)
            break;
        if (gStop)
            break;
        if (hungUp) {
            hungUp = false;
            continue;
        }
        if (n <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            const ssize_t got = read(port.Master(), buf, sizeof buf);
            if (got > 0) {
                // The request was on the line for its bytes' time: its replies count from then.
                const Time arrival = line.Received(buf, static_cast<size_t>(got), now());
                for (const auto& m : models)
                    line.Add(m->ReceiveTimed(buf, static_cast<size_t>(got), arrival), arrival);
                continue;
            }
            if (got < 0 && errno != EIO && errno != EAGAIN && errno != EINTR)
                break;
            if (got < 0 && errno == EIO)
                hungUp = true;
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            hungUp = true;
        }
    }

    // Vanishing: the port goes first, as when the cable is pulled.
    port.Close();
    int rc = 0;
    for (size_t i = 0; i < models.size() && !saveFlash.empty(); ++i) {
        const std::string file =
            models.size() == 1 ? saveFlash : saveFlash + "." + std::to_string(addresses[i]);
        if (!SaveFlash(file, models[i]->Flash()))
            rc = 1;
    }
    if (log)
        std::fclose(log);
    return rc;
}
