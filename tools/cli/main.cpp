// brandwick-cli: the loader's subsystems from the command line.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "brandwick/version.h"
#include "commands.h"
#include "console_process.h"
#include "text/texts.h"
#include "text/visible_text.h"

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

// One command's usage line, then the whole help (its options and the exit codes).
void PrintHelpOf(const Command& c) {
    std::printf("usage: brandwick-cli %s %s\n", c.name, c.usage);
    std::fputs(texts::kCommandLineHelp, stdout);
}

void PrintUsage(std::FILE* out) {
    std::fputs("usage:\n", out);
    for (const Command& c : kCommands)
        std::fprintf(out, "  brandwick-cli %s %s\n", c.name, c.usage);
    std::fputs("  brandwick-cli --version\n  brandwick-cli --help\n", out);
    std::fputs(texts::kCommandLineHelp, out);
}

}  // namespace
}  // namespace brandwick::cli

int main(int argc, char** argv) {
    using namespace brandwick::cli;
    using brandwick::ExitCode;
    PrepareProcess();
    const std::vector<std::string> all = CommandLineArguments(argc, argv);
    // Asked-for usage is a result: standard output, success.
    if (all.empty() || all[0] == "--help" || all[0] == "-h") {
        PrintUsage(stdout);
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
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                PrintHelpOf(c);
                return ToInt(ExitCode::Done);
            }
        }
        return ToInt(c.run(args));
    }
    std::fprintf(stderr, "%s\n",
                 brandwick::VisibleText(brandwick::texts::UnknownCommandText(all[0]),
                                        brandwick::ControlShown::Escaped)
                     .c_str());
    PrintUsage(stderr);
    return ToInt(ExitCode::Usage);
}
