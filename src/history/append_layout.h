#pragma once
// How a line goes onto the end of the history file, whichever system's calls append it.
#include <cstdint>
#include <ctime>
#include <string>

namespace brandwick::history {

// The smallest page a kernel copies a write in.
inline constexpr uint64_t kPage = 4096;

// What to append to a regular file of fileSize bytes whose last byte is lastByte (ignored when
// the file is empty) so that `line` is whole on a line of its own: the line, after a newline
// and a line of blanks where needed.
std::string AppendText(uint64_t fileSize, char lastByte, const std::string& line);

// The local calendar time of `time` (each system's thread-safe localtime); false when the
// system cannot tell it.
bool LocalCalendar(std::time_t time, std::tm& local);

}  // namespace brandwick::history
