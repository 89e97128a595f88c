#pragma once
// Why a port could not be opened: the serial port's typed error, worded by the texts table.
// A network port adds the failures of its connection.
#include <cstdint>
#include <string>

namespace brandwick {

enum class PortOpenError : uint8_t {
    None,
    NoDevice,        // the COM number names no device
    Missing,         // the device node is gone
    NoPermission,    // the user may not open it
    Busy,            // another program holds it
    LockNotRegular,  // its lock file is no regular file: busy as well
    NotTerminal,     // a file, a FIFO or a disk, not a serial line
    BadUrl,          // a network port's URL that is malformed
    Refused,         // the server refused the connection
    UnknownHost,     // the host name resolves to no address (detail: the resolver's words)
    NoAnswer,        // no connection within the reply time-out
    NoNegotiation,   // connected, but the server did not set its line within the time-out
    NotComPort,      // the server refuses RFC 2217's COM-PORT-OPTION
    Closed,          // the server closed the connection while it was being set up
    Other,           // see systemError and detail
};

// A process's PID (pid_t on POSIX).
using ProcessId = int32_t;

struct PortOpenFailure {
    PortOpenError error = PortOpenError::None;
    // The failed call's own code, beside the typed reason: errno on POSIX, GetLastError()'s or
    // WSAGetLastError()'s on Windows.
    uint32_t systemError = 0;
    ProcessId holder = 0;  // Busy: the PID in the holder's lock file; 0 when unknown
    // The system's own words, where it has some (UnknownHost; a Windows code's text).
    std::string detail;
};

}  // namespace brandwick
