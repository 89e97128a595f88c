#pragma once
// The commands of brandwick-cli. Each takes the arguments after its name and returns the exit
// code; usage errors are reported by the command itself.
#include <string>
#include <vector>

namespace brandwick::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the file was refused or could not be read or written
inline constexpr int kExitUsage = 2;   // wrong arguments

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;  // the arguments after the name
    int (*run)(const Arguments& args);
};

// Loads FILE into the program image as the window's open button does and prints what a write
// would send; --dump writes those rows to OUT.
int RunImageCommand(const Arguments& args);

}  // namespace brandwick::cli
