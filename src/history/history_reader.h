#pragma once
// Reading the write history back: line by line, in pieces, so that memory stays the same small
// amount whatever the file holds (a history of years, a file of zeros, no line end at all). A
// line longer than kLongestLine is damaged and skipped unread; the newest lines are found from
// the end of the file without reading what lies before them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history/json_text.h"

namespace brandwick::history {

// A writer's line stays under a page; this leaves room for a line edited by hand.
inline constexpr size_t kLongestLine = 64 * 1024;

// Where the reader takes its bytes from: the history file, or memory in tests.
class HistorySource {
  public:
    virtual ~HistorySource() = default;
    // The size when the source was opened: lines appended later are not read.
    virtual uint64_t Size() const = 0;
    // Up to count bytes at offset: the count read (short only at the end), or -1 with the
    // system's error number in `error`.
    virtual long long ReadAt(char* buffer, size_t count, uint64_t offset, int& error) = 0;
};

enum class HistoryOpen : uint8_t {
    Opened,
    Missing,     // no file there: an empty history
    NotRegular,  // a FIFO, a device, a folder: never read, nor waited for
    Failed,      // any other error (its number in `error`)
};

// Opens the history file at path for reading, without waiting (each system's file). Only a
// regular file is taken.
std::unique_ptr<HistorySource> OpenHistoryFile(const std::string& path, HistoryOpen& result,
                                               int& error);

// One write as a line of the history tells it.
struct HistoryEntry {
    std::string json;   // the line, as valid UTF-8 (every byte that was not: \ufffd)
    JsonObject fields;  // its members; strings as valid UTF-8
};

// The entry of one line (without its line end), or nullopt when the line is damaged: no JSON
// object, a member the table shows missing or of the wrong kind, or a number out of its range
// (a size or an address that is no whole number from 0 to 4294967295, a time taken that is
// negative or beyond 10^9 s).
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line);

struct HistoryCounts {
    size_t entries = 0;
    size_t damaged = 0;  // lines that are no entry (blank lines are not counted)
};

// Reads the lines from offset `from` to the source's size, in order, and hands each entry to
// onEntry, which answers whether to go on. False on a read error (its number in `error`).
bool ReadHistory(HistorySource& source, uint64_t from,
                 const std::function<bool(const HistoryEntry&)>& onEntry, HistoryCounts& counts,
                 int& error);

// Where the last `count` entries begin: the offset of the line of the count-th entry from the
// end, 0 when there are fewer. Reads from the end, only as far back as that line. False on a
// read error (its number in `error`).
bool StartOfLastEntries(HistorySource& source, size_t count, uint64_t& start, int& error);

}  // namespace brandwick::history
