// brandwick-cli: the loader's subsystems from the command line.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "brandwick/version.h"
#include "commands.h"

namespace brandwick::cli {
namespace {

// New commands go here.
constexpr Command kCommands[] = {
    {"image", "FILE [--dump OUT]", RunImageCommand},
};

void PrintUsage(std::FILE* out) {
    std::fputs("usage:\n", out);
    for (const Command& c : kCommands)
        std::fprintf(out, "  brandwick-cli %s %s\n", c.name, c.usage);
    std::fputs("  brandwick-cli --version\n  brandwick-cli --help\n", out);
    std::fputs(
        "exit codes: 0 done, 1 the file was refused or could not be read or written,\n"
        "2 wrong arguments\n",
        out);
}

}  // namespace
}  // namespace brandwick::cli

int main(int argc, char** argv) {
    using namespace brandwick::cli;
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
        if (std::strcmp(argv[1], c.name) == 0)
            return c.run(Arguments(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "brandwick-cli: unknown command '%s'\n", argv[1]);
    PrintUsage(stderr);
    return kExitUsage;
}
