// brandwick-cli: the loader's subsystems from the command line.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "brandwick/version.h"
#include "command_help.h"
#include "commands.h"
#include "console_process.h"
#include "text/texts.h"
#include "text/visible_text.h"

namespace brandwick::cli {
namespace {

// New commands go here and into command_help.cpp, whose option lists the parsers hold to.
constexpr Command kCommands[] = {
    {"ports", RunPortsCommand},   {"poll", RunPollCommand},   {"write", RunWriteCommand},
    {"switch", RunSwitchCommand}, {"image", RunImageCommand}, {"history", RunHistoryCommand},
};

}  // namespace
}  // namespace brandwick::cli

// Matches the first argument exactly against kCommands and passes the rest to that command's
// function, whose ExitCode becomes the exit status.
int main(int argc, char** argv) {
    using namespace brandwick::cli;
    using brandwick::ExitCode;
    PrepareProcess();
    const std::vector<std::string> all = CommandLineArguments(argc, argv);
    // Asked-for usage is a result: standard output, success.
    if (all.empty() || all[0] == "--help" || all[0] == "-h") {
        std::fputs(ProgramHelpText(kThisSystem).c_str(), stdout);
        return ToInt(ExitCode::Done);
    }
    if (all[0] == "--version") {
        std::printf("brandwick-cli %s\n", BRANDWICK_VERSION);
        return ToInt(ExitCode::Done);
    }
    for (const Command& c : kCommands) {
        if (all[0] != c.name)
            continue;
        const Arguments args(all.begin() + 1, all.end());
        // Help is looked for among all the arguments before the command runs, so "write --port
        // COM3 --help" prints the help and opens no port.
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                // The lookup result is dereferenced directly: a name in kCommands must have its
                // entry in the command help.
                std::fputs(CommandHelpText(*FindCommandHelp(c.name), kThisSystem).c_str(), stdout);
                return ToInt(ExitCode::Done);
            }
        }
        return ToInt(c.run(args));
    }
    // The name is echoed as typed, so control characters in it are escaped before they reach the
    // terminal. This and the usage go to standard error, leaving standard output empty for a
    // script that reads it.
    std::fprintf(stderr, "%s\n",
                 brandwick::VisibleText(brandwick::texts::UnknownCommandText(all[0]),
                                        brandwick::ControlShown::Escaped)
                     .c_str());
    std::fputs(UsageLines(kThisSystem).c_str(), stderr);
    std::fputs("\nbrandwick-cli COMMAND --help: the command's options and an example.\n", stderr);
    return ToInt(ExitCode::Usage);
}
