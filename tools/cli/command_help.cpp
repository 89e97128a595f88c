/*
 * Turns constant tables of options, commands and exit codes into the help texts of brandwick-cli,
 * in a Windows and a non-Windows wording. A command's row points to its option table, and the text
 * functions append headings, wrapped paragraphs and examples to one growing string. Lookups by
 * command and option name read the same rows, so an option listed for a command is both printed in
 * its help and reported as taken by it. Nothing here keeps state between calls: the output depends
 * only on the tables and the system asked for.
 */
#include "command_help.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "text/exit_code.h"

namespace brandwick::cli {
namespace {

// The fields are short form, long name, value, text, then the Windows value and Windows text.
// Options used by several commands are defined once and copied into each command's table, so a
// changed wording reaches all of them.
constexpr OptionHelp kPort{
    "-p",
    "--port",
    "COM<n>|/dev/PATH|URL",
    "the port (default: $BRANDWICK_PORT, else the one automatic detection picks); a network port "
    "is rfc2217://HOST:PORT (the server sets its line: --baud, 8N1) or tcp://HOST:PORT (raw, the "
    "server's line as it is); a list a,b,c runs every port at once",
    "COM<n>|URL",
    "the port, COM1..COM255 (default: %BRANDWICK_PORT%, else the one automatic detection picks); "
    "a network port is rfc2217://HOST:PORT (the server sets its line: --baud, 8N1) or "
    "tcp://HOST:PORT (raw, the server's line as it is); a list a,b,c runs every port at once"};
constexpr OptionHelp kAddress{
    "-a", "--address", "N",
    "network address 1..159 (default 1); a list such as 1,3,7-9 goes through the instruments one "
    "after another and ends with a table"};
constexpr OptionHelp kSerial{"-s", "--serial", "N",
                             "serial number 1..16777215 instead of an address"};
constexpr OptionHelp kBaud{"-b", "--baud", "N",
                           "2400, 4800, 9600, 19200, 38400, 57600 or 115200 (default 9600)"};
constexpr OptionHelp kTimeout{"-t", "--timeout-ms", "N",
                              "reply time-out in ms (default 8000); an instrument that leaves two "
                              "requests in a row unanswered counts as silent"};
constexpr OptionHelp kEntryWait{
    nullptr, "--entry-wait-ms", "N",
    "an application asked to enter its bootloader reboots without a reply: the bootloader is "
    "asked again after N ms (default 1000, at most the reply time-out) instead of the time-out"};
// A null value marks a flag without an argument: AppendOption then prints nothing after the name.
constexpr OptionHelp kVerbose{"-v", "--verbose", nullptr,
                              "also what the instrument answered at each step (standard error)"};
constexpr OptionHelp kQuiet{"-q", "--quiet", nullptr, "only the result and errors"};
constexpr OptionHelp kInstrumentJson{
    nullptr, "--json", nullptr,
    "one JSON object per line on standard output: events, then the result (every ending has one, "
    "with its exit code and reason)"};
// The null before the last text is the Windows value: AppendOption falls back to FILE|- on Windows
// too, while the explanation is replaced.
constexpr OptionHelp kTrace{
    nullptr,
    "--trace",
    "FILE|-",
    "the traffic trace, one line per event (- : standard error): ms since start, > sent / < "
    "received / * port, the frame bytes as on the wire, the message, what it means; a FIFO "
    "nobody reads is refused",
    nullptr,
    "the traffic trace, one line per event (- : standard error): ms since start, > sent / < "
    "received / * port, the frame bytes as on the wire, the message, what it means; send this "
    "file to support with the question"};
constexpr OptionHelp kStartApp{
    nullptr, "--start-app", nullptr,
    "after the write, start the application and wait for its version reply, the proof that the "
    "new application runs; without it the instrument stays in its bootloader"};
constexpr OptionHelp kRetries{
    nullptr, "--retries", "N",
    "missed or refused replies a write tolerates (0..1000, default 2); one more ends it"};
constexpr OptionHelp kConfirmChunks{
    nullptr, "--confirm-chunks", nullptr,
    "a bootloader poll confirms every chunk before the next, so a repeated acknowledgement can "
    "never stand for a lost chunk (slower). Without it a write switches to this by itself once "
    "the line shows a frame that answers no request"};
constexpr OptionHelp kWriteLog{
    nullptr,
    "--log",
    "FILE",
    "add the write's history line to FILE instead of the history file "
    "(~/.local/state/brandwick/writes.jsonl, under $XDG_STATE_HOME when set)",
    nullptr,
    "add the write's history line to FILE instead of the history file "
    "(%APPDATA%\\brandwick\\writes.jsonl)"};

constexpr OptionHelp kPortsOptions[] = {
    {nullptr, "--json", nullptr, "one JSON object per port, then the result"},
};
// The order of the entries is the order in which the help prints them, and CommandTakes searches
// the same table.
constexpr OptionHelp kPollOptions[] = {kPort,      kAddress, kSerial, kBaud,           kTimeout,
                                       kEntryWait, kVerbose, kQuiet,  kInstrumentJson, kTrace};
constexpr OptionHelp kWriteOptions[] = {
    kStartApp, kPort,          kAddress, kSerial, kBaud,           kTimeout, kEntryWait,
    kRetries,  kConfirmChunks, kVerbose, kQuiet,  kInstrumentJson, kTrace,   kWriteLog};
constexpr OptionHelp kSwitchOptions[] = {
    {nullptr, "--force", nullptr,
     "switch app: start the application even though the instrument's last write did not end "
     "(its application is then half-written; write again instead)"},
    kPort,
    kAddress,
    kSerial,
    kBaud,
    kTimeout,
    kEntryWait,
    kVerbose,
    kQuiet,
    kInstrumentJson,
    kTrace};
constexpr OptionHelp kImageOptions[] = {
    {nullptr, "--dump", "OUT", "write the rows a write would send to OUT (never over FILE)"},
    {nullptr, "--json", nullptr, "print the result as one JSON object"},
};
constexpr OptionHelp kHistoryOptions[] = {
    {nullptr, "--json", nullptr, "print the lines as stored"},
    {nullptr, "--last", "N", "only the newest N writes"},
    {nullptr, "--log", "FILE",
     "read FILE instead of the history file (~/.local/state/brandwick/writes.jsonl, under "
     "$XDG_STATE_HOME when set)",
     nullptr, "read FILE instead of the history file (%APPDATA%\\brandwick\\writes.jsonl)"},
};

// The order of `brandwick-cli --help`; new commands go here and into main.cpp's table.
constexpr CommandHelp kCommands[] = {
    {"ports", "[--json]",
     "Every serial port found: COM number, device, description, whether it is a recognised "
     "bridge, the one automatic detection picks, and why a port cannot be opened where that is "
     "known.",
     kPortsOptions, "brandwick-cli ports"},
    {"poll", "[OPTIONS]",
     "Runs the start sequence once and prints section, bootloader and application versions, page "
     "size and device signature. Identifying the instrument stops a running application: the "
     "start sequence enters the bootloader.",
     kPollOptions, "brandwick-cli poll --port /dev/ttyUSB0 --address 5",
     "brandwick-cli poll --port COM3 --address 5"},
    {"write", "FILE [--start-app] [OPTIONS]",
     "Loads FILE (Intel HEX .hex or raw .bin) as the window opens it, polls until the bootloader "
     "runs, writes, and prints a summary: bytes, chunks, resent chunks, time, bytes/s. Every "
     "write adds a line to the write history (brandwick-cli history).",
     kWriteOptions, "brandwick-cli write firmware.hex --port /dev/ttyUSB0 --address 5 --start-app",
     "brandwick-cli write firmware.hex --port COM3 --address 5 --start-app"},
    {"switch", "app|boot [OPTIONS]",
     "Moves the instrument into its application (app) or its bootloader (boot).", kSwitchOptions,
     "brandwick-cli switch app --port /dev/ttyUSB0 --address 5",
     "brandwick-cli switch app --port COM3 --address 5"},
    {"image", "FILE [--dump OUT] [--json]",
     "Loads FILE as a write would, without an instrument, and prints what a write would send.",
     kImageOptions, "brandwick-cli image firmware.hex"},
    {"history", "[--json] [--last N] [--log FILE]",
     "The write history, one row per write of brandwick-cli and of the window: local time "
     "with its UTC offset, port, address, size, result, time taken, file. It is kept in "
     "${XDG_STATE_HOME:-~/.local/state}/brandwick/writes.jsonl.",
     kHistoryOptions, "brandwick-cli history --last 10"},
};

struct ExitCodeHelp {
    int code;
    const char* text;
};

// AppendExitCodes walks this table, so its order is the printed order, whatever order a caller
// lists the codes in. A code without a row here is left out of the help without any message.
constexpr ExitCodeHelp kExitCodes[] = {
    {ToInt(ExitCode::Done), "done"},
    {ToInt(ExitCode::FileRefused),
     "the firmware file was refused (or could not be read); history: the history unreadable"},
    {ToInt(ExitCode::Usage), "wrong arguments (also a malformed URL)"},
    {ToInt(ExitCode::Port),
     "the port cannot be opened (the reason is given; also a network port refused, its host "
     "unknown, or no connection or negotiation within the reply time-out)"},
    {ToInt(ExitCode::NoReply), "no reply from the instrument (or no bootloader to enter)"},
    {ToInt(ExitCode::LinkLost), "the link was lost during a write"},
    {ToInt(ExitCode::DataRefused), "the instrument refused data"},
    {ToInt(ExitCode::HangUp), "the terminal hung up (SIGHUP)"},
    {ToInt(ExitCode::Interrupted), "interrupted (Ctrl-C, SIGTERM) or standard output closed"},
};

constexpr const char* kWindowsInterrupted =
    "interrupted (Ctrl-C, Ctrl-Break, the console window closed) or standard output closed";

// Decides which commands get the --opt=value remark, the paragraph on repeated options, the one on
// stopping, and the full exit code list. The names must match those in kCommands; a new command
// not named here falls to the short exit code list in CommandHelpText.
bool IsInstrumentCommand(std::string_view name) {
    return name == "poll" || name == "write" || name == "switch";
}

bool Windows(HelpSystem system) {
    return system == HelpSystem::Windows;
}

// `text` wrapped to 80 columns, every line after `indent` spaces; the first line starts at
// column `at` of a line the caller began.
void AppendWrapped(std::string& out, std::string_view text, size_t indent, size_t at) {
    // A line may fill all 80 columns, as the test below is strictly greater. Widths are counted in
    // bytes, which equal columns as long as the texts are ASCII.
    constexpr size_t kWidth = 80;
    size_t column = at;
    // A head that already reaches the text column keeps its line and the text starts on the next.
    // With indent 27, "  -p, --port COM<n>|/dev/PATH|URL" is 33 columns and breaks, while the
    // Windows form with COM<n>|URL is 23 and does not. The test for column > 0 keeps a paragraph
    // with indent 0 from starting with an empty line.
    if (column > 0 && column >= indent) {
        out += '\n';
        column = 0;
    }
    bool lineStarted = false;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // After the last word find gives npos, and the empty view set here ends the loop;
        // substr(space + 1) would otherwise wrap round to 0 and repeat the word for ever.
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 is the space before the word: at column 75 a word of 4 gives 80 and stays, one of
        // 5 gives 81 and wraps. The first word of a line is not tested, so a word wider than the
        // room left by the indent runs over the edge instead of being split.
        if (lineStarted && column + 1 + word.size() > kWidth) {
            out += '\n';
            column = 0;
            lineStarted = false;
        }
        if (!lineStarted) {
            // Pads only what is missing up to the indent: 4 spaces after a head of 23 columns with
            // indent 27, all 27 after a wrap. The min keeps the unsigned subtraction from going
            // below zero.
            out.append(indent - std::min(indent, column), ' ');
            column = std::max(column, indent);
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStarted = true;
    }
    // The text always ends its line, even when it is empty, so a caller adds one more newline only
    // where it wants a blank line.
    out += '\n';
}

void AppendOption(std::string& out, const OptionHelp& o, HelpSystem system) {
    // AppendGlobalOptions pads its two fixed lines by hand to this same column; change them
    // together.
    constexpr size_t kTextColumn = 27;
    std::string head = "  ";
    if (o.shortForm != nullptr)
        head += std::string(o.shortForm) + ", ";
    head += o.name;
    // Value and text fall back separately, so an option may differ on Windows in one, in both or
    // in neither.
    const char* value = Windows(system) && o.windowsValue != nullptr ? o.windowsValue : o.value;
    if (value != nullptr)
        head += std::string(" ") + value;
    out += head;
    const char* text = Windows(system) && o.windowsText != nullptr ? o.windowsText : o.text;
    AppendWrapped(out, text, kTextColumn, head.size());
}

void AppendExitCodes(std::string& out, std::initializer_list<ExitCode> codes, HelpSystem system) {
    out += "\nExit codes:\n";
    for (const ExitCodeHelp& e : kExitCodes) {
        // Keeps only the rows the caller asked for; the list serves as a set, so a code given
        // twice is still printed once.
        if (std::none_of(codes.begin(), codes.end(),
                         [&](ExitCode c) { return ToInt(c) == e.code; }))
            continue;
        if (Windows(system) && e.code == ToInt(ExitCode::HangUp))
            continue;  // no hang-up signal there
        std::string head = "  " + std::to_string(e.code);
        out += head;
        const char* text = Windows(system) && e.code == ToInt(ExitCode::Interrupted)
                               ? kWindowsInterrupted
                               : e.text;
        // "  0" takes 3 columns, so 4 spaces follow; a two-digit code would get 3 and its text
        // would still line up.
        AppendWrapped(out, text, 7, head.size());
    }
}

void AppendStopping(std::string& out, HelpSystem system) {
    out += '\n';
    if (Windows(system)) {
        AppendWrapped(out,
                      "Ctrl-C, Ctrl-Break, closing the console window and a closed standard "
                      "output (a reader that went away) stop cleanly: a write is cancelled and "
                      "the port closed.",
                      0, 0);
    } else {
        AppendWrapped(out,
                      "Ctrl-C, SIGTERM, SIGHUP and a closed standard output (a reader that went "
                      "away) stop cleanly: a write is cancelled, the port closed and its lock "
                      "removed, also when output waits on a pipe or FIFO nobody reads.",
                      0, 0);
    }
}

void AppendGlobalOptions(std::string& out) {
    out += "\nGlobal options:\n";
    out += "  -h, --help               this help (after a command: that command's own)\n";
    out += "  --version                the program's version\n";
}

// What the command does; the history's file is where the system keeps it.
std::string About(const CommandHelp& c, HelpSystem system) {
    std::string about = c.about;
    const size_t path = about.find("${XDG_STATE_HOME");
    // Everything from the marker to the end of the text is replaced, including the final full
    // stop, which the new text brings along. The path must therefore stay the last thing in a
    // command's description: a sentence after it would vanish on Windows.
    if (Windows(system) && path != std::string::npos)
        about.replace(path, std::string::npos, "%APPDATA%\\brandwick\\writes.jsonl.");
    return about;
}

std::string Synopsis(const CommandHelp& c) {
    return std::string("brandwick-cli ") + c.name + " " + c.synopsis;
}

}  // namespace

// The span views a constant table that lives as long as the program, so callers may keep it and
// the pointers in it.
std::span<const CommandHelp> CommandHelps() {
    return kCommands;
}

// The match is exact and case-sensitive. An unknown name gives nullptr, which the caller must
// check; otherwise the pointer stays valid for the whole run.
const CommandHelp* FindCommandHelp(std::string_view command) {
    for (const CommandHelp& c : kCommands)
        if (command == c.name)
            return &c;
    return nullptr;
}

// Only the long name with its dashes is compared: "--port" is found for poll, "-p" is not. An
// unknown command takes nothing, and --help and --version, being in no table, give false as well.
bool CommandTakes(std::string_view command, std::string_view option) {
    const CommandHelp* c = FindCommandHelp(command);
    if (c == nullptr)
        return false;
    return std::any_of(c->options.begin(), c->options.end(),
                       [&](const OptionHelp& o) { return option == o.name; });
}

std::string CommandHelpText(const CommandHelp& c, HelpSystem system) {
    std::string out = "usage: " + Synopsis(c) + "\n\n";
    AppendWrapped(out, About(c, system), 0, 0);
    out += "\nOptions";
    if (IsInstrumentCommand(c.name))
        out += " (--opt=value works as well as --opt value)";
    out += ":\n";
    for (const OptionHelp& o : c.options)
        AppendOption(out, o, system);
    if (IsInstrumentCommand(c.name)) {
        out += '\n';
        AppendWrapped(out,
                      "--port, --address, --serial and --baud are given once; an address twice in "
                      "a list is refused too. Results go to standard output, messages to standard "
                      "error.",
                      0, 0);
    }
    out += "\nExample:\n  ";
    // Commands without a Windows example, such as ports, show the same one on both systems.
    out += Windows(system) && c.windowsExample != nullptr ? c.windowsExample : c.example;
    out += '\n';
    AppendGlobalOptions(out);
    if (IsInstrumentCommand(c.name)) {
        AppendStopping(out, system);
        // The full list is passed for both systems; AppendExitCodes itself drops HangUp on
        // Windows.
        AppendExitCodes(out,
                        {ExitCode::Done, ExitCode::FileRefused, ExitCode::Usage, ExitCode::Port,
                         ExitCode::NoReply, ExitCode::LinkLost, ExitCode::DataRefused,
                         ExitCode::HangUp, ExitCode::Interrupted},
                        system);
    } else if (std::strcmp(c.name, "ports") == 0) {
        // No FileRefused here: ports has no file argument, unlike image and history, which share
        // the last branch.
        AppendExitCodes(out, {ExitCode::Done, ExitCode::Usage}, system);
    } else {
        AppendExitCodes(out, {ExitCode::Done, ExitCode::FileRefused, ExitCode::Usage}, system);
    }
    return out;
}

// The parameter has no name because these lines are the same on both systems; ProgramHelpText
// passes its own through.
std::string UsageLines(HelpSystem) {
    std::string out = "usage:\n";
    for (const CommandHelp& c : kCommands)
        out += "  " + Synopsis(c) + "\n";
    out += "  brandwick-cli --version\n  brandwick-cli --help\n";
    return out;
}

std::string ProgramHelpText(HelpSystem system) {
    std::string out = UsageLines(system);
    out += "\nCommands:\n";
    for (const CommandHelp& c : kCommands) {
        std::string head = std::string("  ") + c.name;
        out += head;
        // Descriptions start at column 10: "  ports" is 7 columns and gets 3 spaces, "  history"
        // is 9 and gets 1. A command name of eight letters or more would push its description to
        // the next line.
        AppendWrapped(out, About(c, system), 10, head.size());
    }
    out += "\nbrandwick-cli COMMAND --help: the command's options and an example.\n";
    AppendGlobalOptions(out);
    AppendStopping(out, system);
    AppendExitCodes(
        out,
        {ExitCode::Done, ExitCode::FileRefused, ExitCode::Usage, ExitCode::Port, ExitCode::NoReply,
         ExitCode::LinkLost, ExitCode::DataRefused, ExitCode::HangUp, ExitCode::Interrupted},
        system);
    return out;
}

}  // namespace brandwick::cli
