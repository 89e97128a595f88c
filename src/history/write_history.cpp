#include "history/write_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "history/json_text.h"
#include "history/sha256.h"

namespace brandwick::history {

namespace {

// The smallest page a kernel copies a write in.
constexpr uint64_t kPage = 4096;
// Paths longer than this are cut to their ends in a line, which then stays within a page.
constexpr size_t kLongestPath = 1024;

class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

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

std::string Failure(const std::string& path, const char* what, int error) {
    return "Не удалось записать историю записей в " + path + ": " + what + ": " +
           std::strerror(error);
}

// Makes every missing folder of the path's parent, each with mode 0700.
int MakeFolders(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    const std::string folder = path.substr(0, slash);
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

std::string LineOf(const WriteRecord& r) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds >= 0 ? r.seconds : 0.0);
    Members m;
    m.Text("time", IsoUtc(r.time))
        .Text("program", r.program)
        .Text("version", r.version)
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
        .Number("chunks", r.chunks)
        .Number("resent", r.resent);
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

int ExitCodeFor(WriteResult result) {
    switch (result) {
        case WriteResult::Done:
            return 0;
        case WriteResult::Cancelled:
            return 130;
        case WriteResult::LinkLost:
            return 5;
        case WriteResult::Refused:
            return 6;
        case WriteResult::NoReply:
            return 4;
    }
    return 0;
}

std::string IsoUtc(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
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

std::string DefaultHistoryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/brandwick/writes.jsonl";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/brandwick/writes.jsonl";
    return "";
}

std::string AppendToHistory(const std::string& path, const std::string& line, bool createFolders) {
    if (path.empty())
        return "Не удалось записать историю записей: не задана папка (нет HOME)";
    if (createFolders) {
        if (const int error = MakeFolders(path); error != 0)
            return Failure(path, "папка не создана", error);
    }
    // Read too, for the last byte; a file that may only be written is appended to blind.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC;
    int opened = ::open(path.c_str(), O_RDWR | kFlags, 0600);
    if (opened < 0 && errno == EACCES)
        opened = ::open(path.c_str(), O_WRONLY | kFlags, 0600);
    const OwnedFd fd(opened);
    if (fd.Get() < 0)
        return Failure(path, "файл не открыт", errno);
    std::string text;
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A line cut short earlier (a full disk) must not swallow this one: start it on a line
        // of its own. The reader skips the cut line as damaged.
        char last = '\n';
        if (st.st_size > 0 && ::pread(fd.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
            text = "\n";
        // The kernel copies a write into the file page by page and gives up between pages when
        // the process is killed: a line that would straddle a page boundary starts on the next
        // page instead, after a line of blanks the reader skips.
        const uint64_t at = static_cast<uint64_t>(st.st_size) + text.size();
        const uint64_t room = kPage - at % kPage;
        if (line.size() < kPage && line.size() > room)
            text += std::string(room - 1, ' ') + "\n";
    }
    text += line;
    // One write() on an O_APPEND descriptor: it lands at the end, never between another
    // program's bytes.
    ssize_t written = -1;
    do {
        written = ::write(fd.Get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return Failure(path, "строка не записана", errno);
    if (static_cast<size_t>(written) != text.size())
        return "Не удалось записать историю записей в " + path + ": записано " +
               std::to_string(written) + " из " + std::to_string(text.size()) + " байт";
    return "";
}

}  // namespace brandwick::history
