// brandwick-cli: the loader's subsystems from the command line.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "brandwick/version.h"
#include "commands.h"

namespace brandwick::cli {
namespace {

// New commands go here.
constexpr Command kCommands[] = {
    {"ports", "[--json]", RunPortsCommand},
    {"poll", "[OPTIONS]", RunPollCommand},
    {"write", "FILE [--start-app] [OPTIONS]", RunWriteCommand},
    {"switch", "app|boot [OPTIONS]", RunSwitchCommand},
    {"image", "FILE [--dump OUT] [--json]", RunImageCommand},
    {"history", "[--json] [--last N] [--log FILE]", RunHistoryCommand},
};

constexpr const char* kHelp = R"(
  ports   every serial port found: COM number, device, description, whether it is a
          recognised bridge, the one automatic detection picks, and why a port cannot
          be opened where that is known
  poll    runs the start sequence once and prints section, bootloader and application
          versions, page size and device signature. Identifying the instrument stops a
          running application: the start sequence enters the bootloader
  write   loads FILE (Intel HEX .hex or raw .bin) as the window opens it, polls until
          the bootloader runs, writes, and prints a summary: bytes, chunks, resent
          chunks, time, bytes/s. --start-app then starts the application and waits for
          its version reply, the proof that the new application runs
  switch  moves the instrument into its application (app) or its bootloader (boot)
  image   loads FILE and prints what a write would send (--json: as one JSON object)
  history the write history, one row per write (time, port, address, size, result,
          time taken, file): --json prints its lines as stored, --last N the newest N.
          Every write (of brandwick-cli and of the window) adds a line to
          ${XDG_STATE_HOME:-~/.local/state}/brandwick/writes.jsonl; --log FILE reads
          (history) or writes (write) FILE instead

OPTIONS of poll, write and switch (--opt=value works as well as --opt value):
  -p, --port COM<n>|/dev/PATH
                           the port (default: $BRANDWICK_PORT, else the one automatic
                           detection picks)
  -a, --address N          network address 1..159 (default 1); a list such as
                           1,3,7-9 goes through the instruments one after another and
                           ends with a table (write: the same file to each)
  -s, --serial N           serial number 1..16777215 instead of an address
  -b, --baud N             2400, 4800, 9600, 19200, 38400, 57600 or 115200 (default 9600)
  -t, --timeout-ms N       reply time-out in ms (default 8000); an instrument that
                           leaves two requests in a row unanswered counts as silent
  --entry-wait-ms N        an application asked to enter its bootloader reboots without
                           a reply: the bootloader is asked again after N ms (default
                           1000, at most the reply time-out) instead of the time-out
  -v, --verbose            also what the instrument answered at each step (standard
                           error)
  -q, --quiet              only the result and errors
  --json                   one JSON object per line on standard output: events, then
                           the result
  --trace FILE|-           the traffic trace, one line per event (- : standard error):
                           ms since start, > sent / < received / * port, the frame
                           bytes as on the wire, the message, what it means

Results go to standard output, messages to standard error. Ctrl-C, SIGTERM, SIGHUP and
a closed standard output (a reader that went away) stop cleanly: a write is cancelled,
the port closed and its lock removed.

Exit codes:
  0    done
  1    the firmware file was refused (or could not be read)
  2    wrong arguments
  3    the port cannot be opened (the reason is given)
  4    no reply from the instrument (or no bootloader to enter)
  5    the link was lost during a write
  6    the instrument refused data
  129  the terminal hung up (SIGHUP)
  130  interrupted (Ctrl-C, SIGTERM) or standard output closed
)";

// One command's usage line, then the whole help (its options and the exit codes).
void PrintHelpOf(const Command& c) {
    std::printf("usage: brandwick-cli %s %s\n", c.name, c.usage);
    std::fputs(kHelp, stdout);
}

void PrintUsage(std::FILE* out) {
    std::fputs("usage:\n", out);
    for (const Command& c : kCommands)
        std::fprintf(out, "  brandwick-cli %s %s\n", c.name, c.usage);
    std::fputs("  brandwick-cli --version\n  brandwick-cli --help\n", out);
    std::fputs(kHelp, out);
}

}  // namespace
}  // namespace brandwick::cli

int main(int argc, char** argv) {
    using namespace brandwick::cli;
    // A reader that goes away is a failed write, handled where the output is written, not a
    // death in mid-write with the port's lock left behind.
    std::signal(SIGPIPE, SIG_IGN);
    // Asked-for usage is a result: standard output, success.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("brandwick-cli %s\n", BRANDWICK_VERSION);
        return kExitOk;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0)
            continue;
        const Arguments args(argv + 2, argv + argc);
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                PrintHelpOf(c);
                return kExitOk;
            }
        }
        return c.run(args);
    }
    std::fprintf(stderr, "brandwick-cli: неизвестная команда «%s»\n", argv[1]);
    PrintUsage(stderr);
    return kExitUsage;
}
