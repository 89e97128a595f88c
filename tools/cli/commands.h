#pragma once
// The commands of brandwick-cli. Each takes the arguments after its name and returns the exit
// code; usage errors are reported by the command itself.
#include <string>
#include <vector>

#include "text/exit_code.h"

namespace brandwick::cli {

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    ExitCode (*run)(const Arguments& args);
};

// Loads FILE into the program image as the window's open button does and prints what a write
// would send; --dump writes those rows to OUT.
ExitCode RunImageCommand(const Arguments& args);

// The instrument commands.
ExitCode RunPortsCommand(const Arguments& args);
ExitCode RunPollCommand(const Arguments& args);
ExitCode RunWriteCommand(const Arguments& args);
ExitCode RunSwitchCommand(const Arguments& args);

// Prints the write history (a table, or its JSON lines with --json; --last N the newest N).
ExitCode RunHistoryCommand(const Arguments& args);

}  // namespace brandwick::cli
