#pragma once
// The commands of brandwick-cli. Each takes the arguments after its name and returns the exit
// code; usage errors are reported by the command itself.
#include <string>
#include <vector>

namespace brandwick::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // the firmware file was refused (or unreadable)
inline constexpr int kExitUsage = 2;          // wrong arguments
inline constexpr int kExitPort = 3;           // the port cannot be opened
inline constexpr int kExitNoReply = 4;        // no reply from the instrument
inline constexpr int kExitLinkLost = 5;       // the link was lost during a write
inline constexpr int kExitRefused = 6;        // the instrument refused data
inline constexpr int kExitHangUp = 129;       // SIGHUP: the terminal went away
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, SIGTERM, or standard output closed

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    int (*run)(const Arguments& args);
};

// Loads FILE into the program image as the window's open button does and prints what a write
// would send; --dump writes those rows to OUT.
int RunImageCommand(const Arguments& args);

// The instrument commands.
int RunPortsCommand(const Arguments& args);
int RunPollCommand(const Arguments& args);
int RunWriteCommand(const Arguments& args);
int RunSwitchCommand(const Arguments& args);

// Prints the write history (a table, or its JSON lines with --json; --last N the newest N).
int RunHistoryCommand(const Arguments& args);

}  // namespace brandwick::cli
