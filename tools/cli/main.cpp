// brandwick-cli: the loader's subsystems from the command line.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "commands.h"

namespace brandwick::cli {
namespace {

// New commands go here.
constexpr Command kCommands[] = {
    {"image", "FILE [--dump OUT]", RunImageCommand},
};

void PrintUsage() {
    std::fputs("usage:\n", stderr);
    for (const Command& c : kCommands)
        std::fprintf(stderr, "  brandwick-cli %s %s\n", c.name, c.usage);
}

}  // namespace
}  // namespace brandwick::cli

int main(int argc, char** argv) {
    using namespace brandwick::cli;
    if (argc < 2) {
        PrintUsage();
        return kExitUsage;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0)
            return c.run(Arguments(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "brandwick-cli: unknown command '%s'\n", argv[1]);
    PrintUsage();
    return kExitUsage;
}
