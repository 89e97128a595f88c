#include "history/write_history.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "history/append_layout.h"
#include "history/json_text.h"
#include "history/sha256.h"

namespace brandwick::history {

namespace {

// Paths longer than this are cut to their ends in a line, which then stays within a page.
constexpr size_t kLongestPath = 1024;

// Builds `"key":value,` pairs in order.
class Members {
  public:
    Members& Text(const char* key, const std::string& value) { return Raw(key, JsonQuote(value)); }
    Members& Optional(const char* key, const std::optional<std::string>& value) {
        return Raw(key, value ? JsonQuote(*value) : std::string("null"));
    }
    Members& Number(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
    Members& Raw(const char* key, const std::string& value) {
        body_ += (body_.empty() ? "\"" : ",\"") + std::string(key) + "\":" + value;
        return *this;
    }
    std::string Object() const { return "{" + body_ + "}"; }

  private:
    std::string body_;
};

std::string LineOf(const WriteRecord& r) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds >= 0 ? r.seconds : 0.0);
    char totalSeconds[32];
    std::snprintf(
        totalSeconds, sizeof totalSeconds, "%.3f",
        r.totalSeconds >= r.seconds ? r.totalSeconds : (r.seconds >= 0 ? r.seconds : 0.0));
    Members m;
    m.Text("time", IsoUtc(r.time))
        .Text("program", r.program)
        .Text("version", r.version)
        .Optional("station",
                  r.station.empty() ? std::nullopt : std::optional<std::string>(r.station))
        .Text("port", r.port)
        .Text("device", r.device)
        .Number(r.bySerial ? "serial" : "address", r.address)
        .Text("file", r.file)
        .Number("size", r.imageBytes)
        .Text("sha256", r.sha256)
        .Optional("bootloader_before", r.before.bootloader)
        .Optional("application_before", r.before.application)
        .Optional("bootloader_after", r.after.bootloader)
        .Optional("application_after", r.after.application)
        .Text("result", ResultText(r.result))
        .Number("exit_code", r.exitCode)
        .Raw("seconds", seconds)
        .Raw("total_seconds", totalSeconds)
        .Number("chunks", r.chunks)
        .Number("resent", r.resent)
        .Number("misses", r.misses);
    return m.Object() + "\n";
}

}  // namespace

const char* ResultText(WriteResult result) {
    switch (result) {
        case WriteResult::Done:
            return "done";
        case WriteResult::Cancelled:
            return "cancelled";
        case WriteResult::LinkLost:
            return "link lost";
        case WriteResult::Refused:
            return "refused";
        case WriteResult::NoReply:
            return "no reply";
    }
    return "";
}

ExitCode ExitCodeFor(WriteResult result) {
    switch (result) {
        case WriteResult::Done:
            return ExitCode::Done;
        case WriteResult::Cancelled:
            return ExitCode::Interrupted;
        case WriteResult::LinkLost:
            return ExitCode::LinkLost;
        case WriteResult::Refused:
            return ExitCode::DataRefused;
        case WriteResult::NoReply:
            return ExitCode::NoReply;
    }
    return ExitCode::Done;
}

std::string IsoUtc(std::chrono::system_clock::time_point time) {
    // The civil calendar of the C++ library: the same on every system, no time zone involved.
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::string> LocalTimeText(const std::string& isoUtc) {
    using namespace std::chrono;
    int y = 0;
    unsigned mo = 0, d = 0;
    int h = 0, mi = 0, se = 0;
    char zone = 0, end = 0;
    if (std::sscanf(isoUtc.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d%c%c", &y, &mo, &d, &h, &mi, &se, &zone,
                    &end) != 7 ||
        zone != 'Z')
        return std::nullopt;
    const year_month_day date{year{y}, month{mo}, day{d}};
    if (!date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60)
        return std::nullopt;
    const sys_seconds utc = sys_days(date) + hours(h) + minutes(mi) + seconds(se);
    const std::time_t t = system_clock::to_time_t(utc);
    std::tm local{};
    if (!LocalCalendar(t, local))
        return std::nullopt;
    // The offset is what the local calendar is ahead of UTC, read off both calendars.
    const year_month_day localDate{year{local.tm_year + 1900},
                                   month{static_cast<unsigned>(local.tm_mon + 1)},
                                   day{static_cast<unsigned>(local.tm_mday)}};
    const sys_seconds asIfUtc =
        sys_days(localDate) + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
    const long long offset = duration_cast<minutes>(asIfUtc - utc).count();
    if (offset < -26 * 60 || offset > 26 * 60)
        return std::nullopt;  // no time zone is that far off
    const int magnitude = static_cast<int>(offset < 0 ? -offset : offset);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(
        std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    if (error)
        return path;
    const std::u8string text = absolute.u8string();
    return std::string(text.begin(), text.end());
}

std::string AppendText(uint64_t fileSize, char lastByte, const std::string& line) {
    // A line cut short earlier (a full disk) must not swallow this one: start it on a line of
    // its own. The reader skips the cut line as damaged.
    std::string text = fileSize > 0 && lastByte != '\n' ? "\n" : "";
    // The kernel copies a write into the file page by page and gives up between pages when the
    // process is killed: a line that would straddle a page boundary starts on the next page
    // instead, after a line of blanks the reader skips.
    const uint64_t at = fileSize + text.size();
    const uint64_t room = kPage - at % kPage;
    if (line.size() < kPage && line.size() > room)
        text += std::string(room - 1, ' ') + "\n";
    return text + line;
}

std::string HistoryLine(const WriteRecord& record) {
    std::string line = LineOf(record);
    if (line.size() < kPage)
        return line;
    // Only paths can make a line this long: their ends say the most.
    WriteRecord shorter = record;
    for (std::string* path : {&shorter.file, &shorter.device}) {
        if (path->size() > kLongestPath)
            *path = "…" + path->substr(path->size() - kLongestPath);
    }
    return LineOf(shorter);
}

std::string DigestOf(std::span<const uint8_t> bytes) {
    return Sha256Hex(bytes);
}

}  // namespace brandwick::history
