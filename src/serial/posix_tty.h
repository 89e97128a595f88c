#pragma once
// The serial device calls the port component and its receive thread need, on POSIX terminals.
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "serial/line_errors.h"
#include "serial/serial_port.h"
#include "serial/unique_fd.h"

namespace brandwick {

// Opens the device for exclusive, non-blocking use; on failure returns an invalid fd and sets
// `error` to the errno, ENOTTY for anything that is not a terminal (a file, a FIFO, a disk).
UniqueFd OpenTty(const std::string& path, int& error);

// Raw binary mode, no flow control, the line settings of `prop`, DTR and RTS off. Failures are
// ignored: a device that refuses a setting keeps what it had.
void ApplyLineSettings(int fd, const LineSettings& prop);

// Lays raw binary mode, no flow control and the data bits, parity and stop bits of `prop` into
// `t`; the speed is left alone.
void LayLineSettings(termios& t, const LineSettings& prop);

// Gives up exclusive use and closes the device.
void CloseTty(UniqueFd& fd);

// Empties the input and output queues.
void PurgeTty(int fd);

// Writes all bytes and waits until they have left the output queue, but never past `limit`.
// False on a device error; running out of time still counts as done.
bool WriteAndDrain(int fd, const uint8_t* data, size_t count, std::chrono::milliseconds limit);

// Bytes waiting in the input queue, or -1 when the device cannot say.
int QueuedInput(int fd);

// Line-error flags (overrun, parity, framing, break) seen since the previous call on the same
// counters; 0 where the driver keeps no counters.
uint32_t TakeLineErrors(int fd, LineErrorCounters& counters);

}  // namespace brandwick
