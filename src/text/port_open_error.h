#pragma once
// Why a port could not be opened: the serial port's typed error, worded by the texts table.
#include <sys/types.h>

#include <cstdint>

namespace brandwick {

enum class PortOpenError : uint8_t {
    None,
    NoDevice,        // the COM number names no device
    Missing,         // the device node is gone
    NoPermission,    // the user may not open it
    Busy,            // another program holds it
    LockNotRegular,  // its lock file is no regular file: busy as well
    NotTerminal,     // a file, a FIFO or a disk, not a serial line
    Other,           // see systemError
};

struct PortOpenFailure {
    PortOpenError error = PortOpenError::None;
    int systemError = 0;  // errno of the failed call, for Other
    pid_t holder = 0;     // Busy: the PID in the holder's lock file; 0 when unknown
};

}  // namespace brandwick
