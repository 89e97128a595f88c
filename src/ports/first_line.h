#pragma once
// The first line of a small text file the port folder or sysfs holds.
#include <optional>
#include <string>

namespace brandwick {

// At most 256 bytes, without its line end and trailing blanks (a UTF-8 character cut at the
// limit is dropped whole); nullopt when the file cannot be read. Only a regular file is read: a
// description linked to /dev/zero would never end and a FIFO would never answer.
std::optional<std::string> ReadFirstLine(const std::string& path);

}  // namespace brandwick
