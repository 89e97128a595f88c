// history: the write history as a table, or its JSON lines as they are in the file (as valid
// UTF-8), read a piece at a time.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "command_help.h"
#include "commands.h"
#include "history/history_reader.h"
#include "history/write_history.h"
#include "text/texts.h"
#include "text/visible_text.h"

namespace brandwick::cli {

namespace {

// A line on standard error; what came from outside (a file name) shows no control character.
void Tell(const std::string& text) {
    std::fprintf(stderr, "%s\n", VisibleText(text, ControlShown::Escaped).c_str());
}

ExitCode Usage(const std::string& problem) {
    Tell("brandwick-cli history: " + problem + " (brandwick-cli history --help)");
    return ExitCode::Usage;
}

using history::HistoryEntry;
using history::JsonObject;

std::string Text(const JsonObject& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() ? it->second.text : std::string();
}

double Number(const JsonObject& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() ? it->second.number : 0;
}

// Sizes and addresses are whole numbers from 0 to 4294967295 in an entry.
long long Whole(const JsonObject& o, const char* key) {
    return static_cast<long long>(Number(o, key));
}

// Both times, named: the write alone, and the whole run (entering the bootloader, the write,
// starting the application) where the line has it.
void PrintHeader() {
    std::printf("%-26s %-7s %-10s %-8s %-10s %s%s%s\n", "time", "port", "address", "size", "result",
                ColumnText(texts::kWriteSecondsHeading, 10).c_str(),
                ColumnText(texts::kTotalSecondsHeading, 10).c_str(), "file");
}

void PrintRow(const HistoryEntry& e) {
    const JsonObject& o = e.fields;
    const std::string who = o.count("serial") != 0 ? "sn " + std::to_string(Whole(o, "serial"))
                                                   : std::to_string(Whole(o, "address"));
    const std::string write = texts::SecondsText(Number(o, "seconds"));
    const std::string total =
        o.count("total_seconds") != 0 ? texts::SecondsText(Number(o, "total_seconds")) : "-";
    // A file name is anyone's text: a newline in it must not split the row, nor an escape
    // sequence reach the terminal; a NUL shows as its escape, the name stays whole.
    auto shown = [&o](const char* key) { return VisibleText(Text(o, key), ControlShown::Escaped); };
    // The operator reads the station's clock; the file keeps UTC.
    const std::optional<std::string> local = history::LocalTimeText(Text(o, "time"));
    std::printf("%-26s %-7s %-10s %-8lld %-10s %s%s%s\n",
                local ? local->c_str() : shown("time").c_str(), shown("port").c_str(), who.c_str(),
                Whole(o, "size"), shown("result").c_str(), ColumnText(write, 10).c_str(),
                ColumnText(total, 10).c_str(), shown("file").c_str());
}

std::string Why(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

}  // namespace

ExitCode RunHistoryCommand(const Arguments& args) {
    bool json = false;
    size_t last = 0;  // 0: all
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!CommandTakes("history", a))
            return Usage(texts::UnknownArgumentText(a));
        if (a == "--json") {
            json = true;
        } else if (a == "--last") {
            const std::string n = i + 1 < args.size() ? args[++i] : "";
            if (n.empty() || n.size() > 9 ||
                n.find_first_not_of("0123456789") != std::string::npos || std::stoul(n) == 0)
                return Usage(texts::kHistoryLastNeedsCount);
            last = std::stoul(n);
        } else if (a == "--log") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Usage(texts::kHistoryLogNeedsFile);
            path = args[++i];
        } else {
            return Usage(texts::UnknownArgumentText(a));
        }
    }
    if (path.empty())
        path = history::DefaultHistoryPath();
    if (path.empty()) {
        std::fprintf(stderr, "%s\n", texts::kHistoryNoFolder);
        return ExitCode::FileRefused;
    }

    history::HistoryOpen opened = history::HistoryOpen::Failed;
    int error = 0;
    const std::unique_ptr<history::HistorySource> file =
        history::OpenHistoryFile(path, opened, error);
    if (opened == history::HistoryOpen::Missing) {
        std::fprintf(stderr, "%s\n", texts::kHistoryEmpty);
        return ExitCode::Done;
    }
    if (opened == history::HistoryOpen::NotRegular) {
        Tell(texts::HistoryUnreadableText(path, texts::kHistoryNotRegular));
        return ExitCode::FileRefused;
    }
    if (!file) {
        Tell(texts::HistoryUnreadableText(path, Why(error)));
        return ExitCode::FileRefused;
    }
    // The newest N are found from the end; then the lines from there on are read in order, as
    // all of them are without --last. Each entry goes out as it is read.
    uint64_t from = 0;
    if (last != 0 && !history::StartOfLastEntries(*file, last, from, error)) {
        Tell(texts::HistoryUnreadableText(path, Why(error)));
        return ExitCode::FileRefused;
    }
    history::HistoryCounts counts;
    bool headed = false;
    errno = 0;
    const bool read = history::ReadHistory(
        *file, from,
        [json, &headed](const HistoryEntry& e) {
            if (json) {
                std::fwrite(e.json.data(), 1, e.json.size(), stdout);
                std::fputc('\n', stdout);
            } else {
                if (!headed)
                    PrintHeader();
                headed = true;
                PrintRow(e);
            }
            // Output that nobody takes any more ends the reading.
            return !std::ferror(stdout);
        },
        counts, error);
    if (!read) {
        std::fflush(stdout);
        Tell(texts::HistoryUnreadableText(path, Why(error)));
        return ExitCode::FileRefused;
    }
    if (counts.damaged != 0)
        Tell(texts::HistoryDamagedLinesText(path, counts.damaged));
    if (counts.entries == 0) {
        std::fprintf(stderr, "%s\n", texts::kHistoryEmpty);
        return ExitCode::Done;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(
            stderr, "%s\n",
            texts::StandardOutputFailedText(std::strerror(errno != 0 ? errno : EIO)).c_str());
        return ExitCode::Interrupted;
    }
    return ExitCode::Done;
}

}  // namespace brandwick::cli
