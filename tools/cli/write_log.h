#pragma once
// brandwick-cli's lines in the write history: one per write that started.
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

// Appends the write's line; "" when done, otherwise what failed (for standard error).
std::string RecordWrite(const WriteTarget& target, const FirmwareImage& image,
                        const RunOutcome& outcome);

}  // namespace brandwick::cli
