#include "history/history_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace brandwick::history {

namespace {

// The piece read at a time.
constexpr size_t kPiece = 64 * 1024;

bool Is(const JsonObject& o, const char* key, JsonMember::Kind kind) {
    const auto it = o.find(key);
    return it != o.end() && it->second.kind == kind;
}

// A whole number from 0 to 4294967295, as the writer stores sizes and addresses.
bool IsCount(const JsonObject& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->second.kind != JsonMember::Kind::Number)
        return false;
    const double v = it->second.number;
    return v >= 0 && v <= 4294967295.0 && std::floor(v) == v;
}

bool IsDuration(const JsonObject& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->second.kind != JsonMember::Kind::Number)
        return false;
    const double v = it->second.number;
    return v >= 0 && v <= 1e9;
}

bool Blank(std::string_view line) {
    return line.find_first_not_of(' ') == std::string_view::npos;
}

// One line (without its "\n") of the reader: blank, an entry, or damaged. False when onEntry
// ends the reading.
bool TakeLine(std::string_view line, const std::function<bool(const HistoryEntry&)>& onEntry,
              HistoryCounts& counts) {
    // An editor on Windows ends its lines with "\r\n".
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Blank lines fill up a page before a line that would straddle it.
    if (Blank(line))
        return true;
    if (std::optional<HistoryEntry> entry = ParseHistoryLine(line)) {
        ++counts.entries;
        return onEntry(*entry);
    }
    ++counts.damaged;
    return true;
}

// The bytes before an offset, a piece at a time from the end: one piece kept, so that lines
// found one after another cost one read per piece.
class BackwardReader {
  public:
    explicit BackwardReader(HistorySource& source) : source_(source) {}

    // The offset just after the last "\n" before `end`, 0 when there is none.
    bool LineStart(uint64_t end, uint64_t& start, int& error) {
        uint64_t at = end;
        while (at > 0) {
            if (!(at > pieceStart_ && at <= PieceEnd()) && !Load(at, error))
                return false;
            const std::string_view before(piece_.data(), at - pieceStart_);
            const size_t newline = before.rfind('\n');
            if (newline != std::string_view::npos) {
                start = pieceStart_ + newline + 1;
                return true;
            }
            at = pieceStart_;
        }
        start = 0;
        return true;
    }

    // The bytes from `from` to `to`, which are no more than kLongestLine.
    bool Bytes(uint64_t from, uint64_t to, std::string& out, int& error) {
        if (from >= pieceStart_ && to <= PieceEnd()) {
            out.assign(piece_.data() + (from - pieceStart_), to - from);
            return true;
        }
        out.resize(to - from);
        const long long got = source_.ReadAt(out.data(), out.size(), from, error);
        if (got < 0)
            return false;
        if (static_cast<uint64_t>(got) != to - from)
            return Shrunk(error);
        return true;
    }

  private:
    uint64_t PieceEnd() const { return pieceStart_ + piece_.size(); }

    bool Load(uint64_t end, int& error) {
        pieceStart_ = end > kPiece ? end - kPiece : 0;
        piece_.resize(end - pieceStart_);
        const long long got = source_.ReadAt(piece_.data(), piece_.size(), pieceStart_, error);
        if (got < 0) {
            piece_.clear();
            return false;
        }
        if (static_cast<uint64_t>(got) != piece_.size()) {
            piece_.clear();
            return Shrunk(error);
        }
        return true;
    }

    // The file got shorter while it was read: what was found before may be gone.
    static bool Shrunk(int& error) {
        error = EIO;
        return false;
    }

    HistorySource& source_;
    uint64_t pieceStart_ = 0;
    std::vector<char> piece_;
};

}  // namespace

std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
    std::optional<JsonObject> o = ParseJsonObject(line);
    if (!o)
        return std::nullopt;
    for (const char* key : {"time", "port", "file", "result"})
        if (!Is(*o, key, JsonMember::Kind::String))
            return std::nullopt;
    if (!IsCount(*o, "size") || !IsDuration(*o, "seconds"))
        return std::nullopt;
    // The instrument by its address or by its serial number, whichever the line has.
    const bool address = o->count("address") != 0, serial = o->count("serial") != 0;
    if ((!address && !serial) || (address && !IsCount(*o, "address")) ||
        (serial && !IsCount(*o, "serial")))
        return std::nullopt;
    return HistoryEntry{JsonWithValidUtf8(line), std::move(*o)};
}

bool ReadHistory(HistorySource& source, uint64_t from,
                 const std::function<bool(const HistoryEntry&)>& onEntry, HistoryCounts& counts,
                 int& error) {
    const uint64_t end = source.Size();
    std::vector<char> piece(kPiece);
    std::string line;
    bool tooLong = false;  // the line so far is longer than kLongestLine: damaged, not kept
    for (uint64_t at = from; at < end;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, end - at));
        const long long got = source.ReadAt(piece.data(), want, at, error);
        if (got < 0)
            return false;
        if (got == 0)
            break;  // shorter than it was: what is there has been read
        at += static_cast<uint64_t>(got);
        std::string_view rest(piece.data(), static_cast<size_t>(got));
        while (!rest.empty()) {
            const size_t newline = rest.find('\n');
            const std::string_view part = rest.substr(0, newline);
            if (!tooLong && line.size() + part.size() > kLongestLine) {
                tooLong = true;
                line.clear();
                line.shrink_to_fit();
            }
            if (!tooLong)
                line.append(part);
            if (newline == std::string_view::npos)
                break;
            rest.remove_prefix(newline + 1);
            if (tooLong)
                ++counts.damaged;
            else if (!TakeLine(line, onEntry, counts))
                return true;
            line.clear();
            tooLong = false;
        }
    }
    // The last line may lack its "\n" (a disk that filled up).
    if (tooLong)
        ++counts.damaged;
    else if (!line.empty())
        TakeLine(line, onEntry, counts);
    return true;
}

bool StartOfLastEntries(HistorySource& source, size_t count, uint64_t& start, int& error) {
    start = 0;
    const uint64_t size = source.Size();
    if (count == 0 || size == 0) {
        start = size;
        return true;
    }
    BackwardReader reader(source);
    std::string line;
    if (!reader.Bytes(size - 1, size, line, error))
        return false;
    // The end of the last line: before its "\n", or the end of the file without one.
    uint64_t lineEnd = line == "\n" ? size - 1 : size;
    size_t found = 0;
    const auto counted = [&found](const HistoryEntry&) {
        ++found;
        return true;
    };
    for (;;) {
        uint64_t lineStart = 0;
        if (!reader.LineStart(lineEnd, lineStart, error))
            return false;
        if (lineEnd - lineStart <= kLongestLine) {
            if (!reader.Bytes(lineStart, lineEnd, line, error))
                return false;
            HistoryCounts ignored;
            TakeLine(line, counted, ignored);
            if (found == count) {
                start = lineStart;
                return true;
            }
        }
        if (lineStart == 0)
            return true;
        lineEnd = lineStart - 1;
    }
}

}  // namespace brandwick::history
