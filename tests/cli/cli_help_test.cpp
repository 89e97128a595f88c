// Each command's help is held to what the command takes: every option it lists is taken, every
// option another command takes and it does not is refused as unknown, and the README and the
// manual page name each option. The Windows help speaks of Windows only.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "command_help.h"
#include "support/temp_dir.h"
#include "text/texts.h"

namespace brandwick::testing {
namespace {

using cli::CommandHelp;
using cli::HelpSystem;
using cli::OptionHelp;

std::string ProjectFile(const std::string& relative) {
    return ReadText(std::string(BRANDWICK_CLI_SOURCES) + "/../../" + relative);
}

// The options a help text lists: the long and short forms that start its option lines.
std::set<std::string> ListedOptions(const std::string& help) {
    std::set<std::string> out;
    bool inOptions = false;
    const std::regex line(R"(^  (-[a-z]), (--[a-z-]+)|^  (--[a-z-]+))");
    for (const std::string& l : Lines(help)) {
        if (l.rfind("Options", 0) == 0) {
            inOptions = true;
            continue;
        }
        if (inOptions && l.empty())
            break;
        std::smatch m;
        if (inOptions && std::regex_search(l, m, line)) {
            for (size_t i = 1; i < m.size(); ++i)
                if (m[i].matched)
                    out.insert(m[i]);
        }
    }
    return out;
}

std::set<std::string> TableOptions(const CommandHelp& c) {
    std::set<std::string> out;
    for (const OptionHelp& o : c.options) {
        out.insert(o.name);
        if (o.shortForm != nullptr)
            out.insert(o.shortForm);
    }
    return out;
}

// Whether the command refused `option` as unknown. A value is given where the option takes
// one, and an unknown option after it ends every parse before anything is opened.
bool RefusedAsUnknown(const std::string& home, const std::string& command,
                      const std::string& option, bool takesValue) {
    std::vector<std::string> args = {command, option};
    if (takesValue)
        args.push_back("1");
    args.push_back("--zz-end");
    const CliResult r = RunCli(home, args);
    EXPECT_EQ(r.exitCode, 2) << command << " " << option << ": " << r.err;
    return Has(r.err, texts::UnknownOptionText(option) + "\n") ||
           Has(r.err, texts::UnknownArgumentText(option) + "\n") ||
           Has(r.err, texts::UnknownOptionText(option) + " ") ||
           Has(r.err, texts::UnknownArgumentText(option) + " ");
}

TEST(CliHelp, EachCommandListsExactlyTheOptionsItTakes) {
    TempDir dir;
    const std::string home = dir.Path().string();
    // Every option any command takes, with whether it takes a value.
    std::vector<std::pair<std::string, bool>> everyOption;
    for (const CommandHelp& c : cli::CommandHelps()) {
        for (const OptionHelp& o : c.options) {
            everyOption.emplace_back(o.name, o.value != nullptr);
            if (o.shortForm != nullptr)
                everyOption.emplace_back(o.shortForm, o.value != nullptr);
        }
    }
    for (const CommandHelp& c : cli::CommandHelps()) {
        SCOPED_TRACE(c.name);
        const CliResult help = RunCli(home, {c.name, "--help"});
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_TRUE(Has(help.out, std::string("usage: brandwick-cli ") + c.name + " ")) << help.out;
        EXPECT_TRUE(Has(help.out, std::string("Example:\n  brandwick-cli ") + c.name)) << help.out;
        EXPECT_TRUE(Has(help.out, "  --version ")) << help.out;
        const std::set<std::string> listed = ListedOptions(help.out);
        EXPECT_EQ(listed, TableOptions(c)) << help.out;
        std::set<std::string> tried;
        for (const auto& [option, takesValue] : everyOption) {
            if (!tried.insert(option).second)
                continue;
            SCOPED_TRACE(option);
            EXPECT_EQ(RefusedAsUnknown(home, c.name, option, takesValue), !listed.contains(option));
        }
    }
}

// The help of one command is about that command: not the others' options, not their text.
TEST(CliHelp, OneCommandsHelpLeavesTheOthersOut) {
    TempDir dir;
    const CliResult image = RunCli(dir.Path().string(), {"image", "--help"});
    EXPECT_FALSE(Has(image.out, "--port")) << image.out;
    EXPECT_FALSE(Has(image.out, "SIGHUP")) << image.out;
    const CliResult write = RunCli(dir.Path().string(), {"write", "--help"});
    for (const char* part : {"--start-app", "--json", "--trace", "--log", "--retries", "130"})
        EXPECT_TRUE(Has(write.out, part)) << part << "\n" << write.out;
    EXPECT_FALSE(Has(write.out, "--dump")) << write.out;
    EXPECT_FALSE(Has(write.out, "--last")) << write.out;
}

TEST(CliHelp, WindowsHelpDescribesWindows) {
    std::vector<std::string> texts = {cli::ProgramHelpText(HelpSystem::Windows)};
    for (const CommandHelp& c : cli::CommandHelps())
        texts.push_back(cli::CommandHelpText(c, HelpSystem::Windows));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, text.find('\n')));
        for (const char* absent : {"/dev", "XDG_STATE_HOME", "SIGHUP", "SIGTERM", "129", "FIFO",
                                   "$BRANDWICK_PORT", "~/"})
            EXPECT_FALSE(Has(text, absent)) << absent << "\n" << text;
        // The same options as on Linux.
        const std::set<std::string> listed = ListedOptions(text);
        for (const CommandHelp& c : cli::CommandHelps()) {
            if (text.rfind(std::string("usage: brandwick-cli ") + c.name + " ", 0) == 0) {
                EXPECT_EQ(listed, TableOptions(c));
            }
        }
    }
    const std::string write =
        cli::CommandHelpText(*cli::FindCommandHelp("write"), HelpSystem::Windows);
    for (const char* part :
         {"--port COM<n>|URL", "rfc2217://", "tcp://", "%APPDATA%\\brandwick\\writes.jsonl",
          "Ctrl-C", "closing the console window",
          "brandwick-cli write firmware.hex "
          "--port COM3"})
        EXPECT_TRUE(Has(write, part)) << part << "\n" << write;
    const std::string history =
        cli::CommandHelpText(*cli::FindCommandHelp("history"), HelpSystem::Windows);
    EXPECT_TRUE(Has(history, "%APPDATA%\\brandwick\\writes.jsonl")) << history;
    // And the Linux help keeps its own.
    const std::string linux =
        cli::CommandHelpText(*cli::FindCommandHelp("write"), HelpSystem::Posix);
    for (const char* part : {"/dev/PATH", "XDG_STATE_HOME", "SIGHUP", "129"})
        EXPECT_TRUE(Has(linux, part)) << part << "\n" << linux;
}

// Every line of the help fits an 80-column console.
TEST(CliHelp, LinesFitEightyColumns) {
    for (const HelpSystem system : {HelpSystem::Posix, HelpSystem::Windows}) {
        std::vector<std::string> texts = {cli::ProgramHelpText(system)};
        for (const CommandHelp& c : cli::CommandHelps())
            texts.push_back(cli::CommandHelpText(c, system));
        for (const std::string& text : texts)
            for (const std::string& line : Lines(text))
                EXPECT_LE(line.size(), 80u) << line;
    }
}

// The README's table of options per command holds each command's options, no more; the manual
// page names every option of every command.
TEST(CliHelp, ReadmeAndManualSayWhatTheHelpSays) {
    const std::string readme = ProjectFile("README.md");
    const std::string manual = ProjectFile("packaging/brandwick-cli.1");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    auto roff = [](std::string option) {
        for (size_t at = 0; (at = option.find('-', at)) != std::string::npos; at += 2)
            option.insert(at, "\\");
        return option;
    };
    const std::regex option(R"(-[a-z]\b|--[a-z][a-z-]*)");
    for (const CommandHelp& c : cli::CommandHelps()) {
        SCOPED_TRACE(c.name);
        std::string row;
        for (const std::string& line : Lines(readme)) {
            const std::string first = line.substr(0, line.find(" | "));
            if (line.rfind("| `", 0) == 0 && (Has(first, std::string("`") + c.name + " ") ||
                                              Has(first, std::string("`") + c.name + "`")))
                row = line.substr(first.size());
        }
        std::set<std::string> inRow;
        for (auto m = std::sregex_iterator(row.begin(), row.end(), option);
             m != std::sregex_iterator(); ++m)
            inRow.insert(m->str());
        EXPECT_EQ(inRow, TableOptions(c)) << row;
        EXPECT_TRUE(Has(manual, std::string("brandwick\\-cli ") + c.name)) << c.name;
        for (const std::string& o : TableOptions(c))
            EXPECT_TRUE(Has(manual, roff(o))) << o;
    }
}

}  // namespace
}  // namespace brandwick::testing
