#pragma once
// The write history: one JSON line per firmware write, from the window and from brandwick-cli,
// appended to ${XDG_STATE_HOME:-$HOME/.local/state}/brandwick/writes.jsonl or to a file the
// operator names. Plain C++; the callers hand in plain values.
//
// A line is whole or absent in the file even when the program is killed mid-write: it is built
// in memory and goes out in one write() on an O_APPEND descriptor, within one page of the file,
// so two programs appending at once never interleave either. Readers skip lines of blanks.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "text/exit_code.h"

namespace brandwick::history {

enum class WriteResult : uint8_t { Done, Cancelled, LinkLost, Refused, NoReply };

// "done", "cancelled", "link lost", "refused", "no reply".
const char* ResultText(WriteResult result);
// What brandwick-cli exits with for such a write.
ExitCode ExitCodeFor(WriteResult result);

// Versions as far as they are known (UTF-8); none: not known.
struct Versions {
    std::optional<std::string> bootloader;
    std::optional<std::string> application;
};

struct WriteRecord {
    std::chrono::system_clock::time_point time;  // when the write started
    std::string program;                         // "brandwick" or "brandwick-cli"
    std::string version;                         // the program's
    std::string station;                         // the computer's name (StationName())
    std::string port;                            // "COM3"
    std::string device;                          // "/dev/ttyUSB0"
    bool bySerial = false;
    uint32_t address = 0;  // network address, or the serial number with bySerial
    std::string file;
    uint32_t imageBytes = 0;  // rows 0 through the last one, as the chunks carry them
    std::string sha256;       // of those bytes, lower-case hex
    Versions before;          // when the write started
    Versions after;           // when it ended
    WriteResult result = WriteResult::Done;
    int exitCode = 0;
    double seconds = 0;       // the write's own duration
    double totalSeconds = 0;  // the whole run: entering the bootloader, the write, the start
    uint32_t chunks = 0;      // write requests sent, resends included
    uint32_t resent = 0;
    uint32_t misses = 0;  // replies missed or refused during the write
};

// "2026-12-16T19:12:20Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The history's UTC time ("2026-12-16T19:12:20Z") in this computer's time zone with its offset
// then: "2026-12-16 22:12:20 +03:00"; nullopt when the text is no such time.
std::optional<std::string> LocalTimeText(const std::string& isoUtc);

// The file as the history keeps it: absolute, so that the line still names it when read from
// another folder (UTF-8 on every system); as given when the system cannot tell.
std::string AbsolutePath(const std::string& path);

// The name of this computer (the host name), so that histories of several stations can be
// told apart; "" when the system gives none.
std::string StationName();

// The record as one JSON object and its line end, under 4 KiB (overlong paths are cut to their
// ends).
std::string HistoryLine(const WriteRecord& record);

// SHA-256 of the bytes, lower-case hex.
std::string DigestOf(std::span<const uint8_t> bytes);

// ${XDG_STATE_HOME:-$HOME/.local/state}/brandwick/writes.jsonl (a relative XDG_STATE_HOME is
// ignored, as the base directory rules say); "" when neither variable gives a folder.
std::string DefaultHistoryPath();

// Appends the line (from HistoryLine) to the file, created with mode 0600; with
// createFolders the missing folders above it are made with mode 0700. Returns "" when the line
// is in the file, otherwise what failed (Russian, naming the file).
std::string AppendToHistory(const std::string& path, const std::string& line, bool createFolders);

}  // namespace brandwick::history
