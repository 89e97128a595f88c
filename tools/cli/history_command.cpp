// history: the write history as a table, or its JSON lines as they are in the file.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "history/write_history.h"

namespace brandwick::cli {

namespace {

int Usage(const std::string& problem) {
    std::fprintf(stderr, "brandwick-cli history: %s (brandwick-cli --help)\n", problem.c_str());
    return kExitUsage;
}

struct Entry {
    std::string line;  // as in the file, without its line end
    QJsonObject fields;
};

// A line of the history: an object with the members the table shows. Anything else (a line cut
// short by a full disk, an edit by hand) counts as damaged.
std::optional<QJsonObject> Parse(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    for (const char* key : {"time", "port", "file", "result"})
        if (!o.value(QLatin1String(key)).isString())
            return std::nullopt;
    for (const char* key : {"size", "seconds"})
        if (!o.value(QLatin1String(key)).isDouble())
            return std::nullopt;
    if (!o.value(QLatin1String("address")).isDouble() &&
        !o.value(QLatin1String("serial")).isDouble())
        return std::nullopt;
    return o;
}

std::string Text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

void PrintTable(const std::deque<Entry>& entries) {
    std::printf("%-20s %-7s %-10s %-8s %-10s %-9s %s\n", "time", "port", "address", "size",
                "result", "taken", "file");
    for (const Entry& e : entries) {
        const QJsonObject& o = e.fields;
        const std::string who =
            o.contains(QLatin1String("serial"))
                ? "sn " + std::to_string(o.value(QLatin1String("serial")).toInteger())
                : std::to_string(o.value(QLatin1String("address")).toInteger());
        char taken[32];
        std::snprintf(taken, sizeof taken, "%.2f s", o.value(QLatin1String("seconds")).toDouble());
        std::printf("%-20s %-7s %-10s %-8lld %-10s %-9s %s\n", Text(o, "time").c_str(),
                    Text(o, "port").c_str(), who.c_str(),
                    static_cast<long long>(o.value(QLatin1String("size")).toInteger()),
                    Text(o, "result").c_str(), taken, Text(o, "file").c_str());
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
                return Usage("--last требует число строк N (1..999999999)");
            last = std::stoul(n);
        } else if (a == "--log") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Usage("--log требует имя файла");
            path = args[++i];
        } else {
            return Usage("неизвестный аргумент " + a);
        }
    }
    if (path.empty())
        path = history::DefaultHistoryPath();
    if (path.empty()) {
        std::fprintf(stderr, "Файл истории записей не найден: не заданы HOME и XDG_STATE_HOME\n");
        return kExitFailed;
    }

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                               &std::fclose);
    if (!file) {
        if (errno == ENOENT) {
            std::fprintf(stderr, "История записей пуста\n");
            return kExitOk;
        }
        std::fprintf(stderr, "Не удалось прочитать историю записей %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    std::deque<Entry> entries;
    size_t damaged = 0;
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t got = 0;
    errno = 0;
    while ((got = ::getline(&buffer, &capacity, file.get())) >= 0) {
        std::string line(buffer, static_cast<size_t>(got));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Blank lines fill up a page before a line that would straddle it.
        if (line.find_first_not_of(' ') == std::string::npos)
            continue;
        if (std::optional<QJsonObject> fields = Parse(line)) {
            entries.push_back({std::move(line), std::move(*fields)});
            if (last != 0 && entries.size() > last)
                entries.pop_front();
        } else {
            ++damaged;
        }
    }
    std::free(buffer);
    if (std::ferror(file.get())) {
        std::fprintf(stderr, "Не удалось прочитать историю записей %s: %s\n", path.c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        return kExitFailed;
    }
    if (damaged != 0)
        std::fprintf(stderr, "В истории записей %s пропущено повреждённых строк: %zu\n",
                     path.c_str(), damaged);
    if (entries.empty()) {
        std::fprintf(stderr, "История записей пуста\n");
        return kExitOk;
    }
    if (json) {
        for (const Entry& e : entries)
            std::printf("%s\n", e.line.c_str());
    } else {
        PrintTable(entries);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Не удалось записать в стандартный вывод: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return kExitInterrupted;
    }
    return kExitOk;
}

}  // namespace brandwick::cli
