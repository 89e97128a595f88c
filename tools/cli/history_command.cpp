// history: the write history as a table, or its JSON lines as they are in the file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "files/file_read.h"
#include "history/json_text.h"
#include "history/write_history.h"
#include "text/texts.h"
#include "text/visible_text.h"

namespace brandwick::cli {

namespace {

// The next line without its end ("\n", or "\r\n" from an editor on Windows); false at the end.
bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::getc(file)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line.push_back(static_cast<char>(c));  // a NUL too: such a line is damaged, not cut
    }
    return !line.empty() && !std::ferror(file);
}

// A line on standard error; what came from outside (a file name) shows no control character.
void Tell(const std::string& text) {
    std::fprintf(stderr, "%s\n", VisibleText(text, ControlShown::Escaped).c_str());
}

int Usage(const std::string& problem) {
    Tell("brandwick-cli history: " + problem + " (brandwick-cli --help)");
    return kExitUsage;
}

using history::JsonMember;
using history::JsonObject;

struct Entry {
    std::string line;  // as in the file, without its line end
    JsonObject fields;
};

bool Is(const JsonObject& o, const char* key, JsonMember::Kind kind) {
    const auto it = o.find(key);
    return it != o.end() && it->second.kind == kind;
}

// A line of the history: an object with the members the table shows. Anything else (a line cut
// short by a full disk, an edit by hand) counts as damaged.
std::optional<JsonObject> Parse(const std::string& line) {
    std::optional<JsonObject> o = history::ParseJsonObject(line);
    if (!o)
        return std::nullopt;
    for (const char* key : {"time", "port", "file", "result"})
        if (!Is(*o, key, JsonMember::Kind::String))
            return std::nullopt;
    for (const char* key : {"size", "seconds"})
        if (!Is(*o, key, JsonMember::Kind::Number))
            return std::nullopt;
    if (!Is(*o, "address", JsonMember::Kind::Number) && !Is(*o, "serial", JsonMember::Kind::Number))
        return std::nullopt;
    return o;
}

std::string Text(const JsonObject& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() ? it->second.text : std::string();
}

double Number(const JsonObject& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() ? it->second.number : 0;
}

long long Whole(const JsonObject& o, const char* key) {
    return static_cast<long long>(Number(o, key));
}

void PrintTable(const std::deque<Entry>& entries) {
    std::printf("%-20s %-7s %-10s %-8s %-10s %-9s %s\n", "time", "port", "address", "size",
                "result", "taken", "file");
    for (const Entry& e : entries) {
        const JsonObject& o = e.fields;
        const std::string who = o.count("serial") != 0 ? "sn " + std::to_string(Whole(o, "serial"))
                                                       : std::to_string(Whole(o, "address"));
        char taken[32];
        std::snprintf(taken, sizeof taken, "%.2f s", Number(o, "seconds"));
        // A file name is anyone's text: a newline in it must not split the row, nor an escape
        // sequence reach the terminal.
        auto shown = [&o](const char* key) {
            return VisibleText(Text(o, key), ControlShown::Escaped);
        };
        std::printf("%-20s %-7s %-10s %-8lld %-10s %-9s %s\n", shown("time").c_str(),
                    shown("port").c_str(), who.c_str(), Whole(o, "size"), shown("result").c_str(),
                    taken, shown("file").c_str());
    }
}

}  // namespace

int RunHistoryCommand(const Arguments& args) {
    bool json = false;
    size_t last = 0;  // 0: all
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
        return kExitFailed;
    }

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenStream(path, StreamMode::Read),
                                                               &std::fclose);
    if (!file) {
        if (errno == ENOENT) {
            std::fprintf(stderr, "%s\n", texts::kHistoryEmpty);
            return kExitOk;
        }
        Tell(texts::HistoryUnreadableText(path, std::strerror(errno)));
        return kExitFailed;
    }
    std::deque<Entry> entries;
    size_t damaged = 0;
    std::string line;
    errno = 0;
    while (ReadLine(file.get(), line)) {
        // Blank lines fill up a page before a line that would straddle it.
        if (line.find_first_not_of(' ') == std::string::npos)
            continue;
        if (std::optional<JsonObject> fields = Parse(line)) {
            entries.push_back({std::move(line), std::move(*fields)});
            if (last != 0 && entries.size() > last)
                entries.pop_front();
        } else {
            ++damaged;
        }
    }
    if (std::ferror(file.get())) {
        Tell(texts::HistoryUnreadableText(path, std::strerror(errno != 0 ? errno : EIO)));
        return kExitFailed;
    }
    if (damaged != 0)
        Tell(texts::HistoryDamagedLinesText(path, damaged));
    if (entries.empty()) {
        std::fprintf(stderr, "%s\n", texts::kHistoryEmpty);
        return kExitOk;
    }
    if (json) {
        for (const Entry& e : entries)
            std::printf("%s\n", e.line.c_str());
    } else {
        PrintTable(entries);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(
            stderr, "%s\n",
            texts::StandardOutputFailedText(std::strerror(errno != 0 ? errno : EIO)).c_str());
        return kExitInterrupted;
    }
    return kExitOk;
}

}  // namespace brandwick::cli
