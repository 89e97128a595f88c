#pragma once
// The help of brandwick-cli: per command its synopsis, options and an example, on each system
// in its own words. The option lists are also what each command's parser accepts: an option
// missing here is refused as unknown, so the help cannot leave one out.
#include <span>
#include <string>
#include <string_view>

namespace brandwick::cli {

enum class HelpSystem { Posix, Windows };

#ifdef _WIN32
inline constexpr HelpSystem kThisSystem = HelpSystem::Windows;
#else
inline constexpr HelpSystem kThisSystem = HelpSystem::Posix;
#endif

struct OptionHelp {
    const char* shortForm;  // "-p", or nullptr
    const char* name;       // "--port"
    const char* value;      // "N", or nullptr for a flag
    const char* text;
    // Where Windows differs (nullptr: the same).
    const char* windowsValue = nullptr;
    const char* windowsText = nullptr;
};

struct CommandHelp {
    const char* name;
    const char* synopsis;  // the arguments after the name
    const char* about;
    std::span<const OptionHelp> options;
    const char* example;
    const char* windowsExample = nullptr;
};

std::span<const CommandHelp> CommandHelps();

// The command's entry; nullptr for an unknown command.
const CommandHelp* FindCommandHelp(std::string_view command);

// Whether `command` takes `option` (its long form, without "=value").
bool CommandTakes(std::string_view command, std::string_view option);

// `brandwick-cli COMMAND --help`.
std::string CommandHelpText(const CommandHelp& command, HelpSystem system);

// `brandwick-cli --help`: every command's usage and what it does, the global options, the exit
// codes.
std::string ProgramHelpText(HelpSystem system);

// The usage lines of every command.
std::string UsageLines(HelpSystem system);

}  // namespace brandwick::cli
