#pragma once
// brandwick-cli's lines in the write history: one per write that started.
#include <cstddef>
#include <cstdint>
#include <string>

#include "instrument_run.h"

namespace brandwick {
struct FirmwareImage;
}

namespace brandwick::cli {

struct WriteTarget {
    std::string logPath;  // --log FILE; "" the default history file
    std::string port;     // as the operator named it
    std::string device;
    bool bySerial = false;
    uint32_t address = 0;
};

// The bytes a write sends (rows 0 through the last) and their SHA-256, as the history records
// them: `image` shows the digest before a write, the history after it.
size_t WrittenBytes(const FirmwareImage& image);
std::string WrittenDigest(const FirmwareImage& image);

// Appends the write's line; "" when done, otherwise what failed (for standard error).
std::string RecordWrite(const WriteTarget& target, const FirmwareImage& image,
                        const RunOutcome& outcome);

}  // namespace brandwick::cli
