#pragma once
// What brandwick-cli exits with, named once: the commands, the write history and the Windows
// README's list all read these. Plain C++ in the lowest library, so every layer may name them.
#include <cstdint>

namespace brandwick {

enum class ExitCode : uint8_t {
    Done = 0,
    FileRefused = 1,    // the firmware file was refused (or unreadable)
    Usage = 2,          // wrong arguments
    Port = 3,           // the port cannot be opened
    NoReply = 4,        // no reply from the instrument
    LinkLost = 5,       // the link was lost during a write
    DataRefused = 6,    // the instrument refused data
    HangUp = 129,       // SIGHUP: the terminal went away
    Interrupted = 130,  // Ctrl-C, SIGTERM, or standard output closed
};

// The process's exit status, and the number JSON results and the history carry.
constexpr int ToInt(ExitCode code) {
    return static_cast<int>(code);
}

}  // namespace brandwick
