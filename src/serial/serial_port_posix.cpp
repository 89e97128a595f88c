/*
 * Runs the device half of SerialPort on a POSIX terminal. OpenDevice takes the lock, opens the
 * terminal, applies the line settings and starts the receive thread; if the terminal or the thread
 * fails, it gives back what it had taken. A valid descriptor in system_ is what counts as
 * connected, and writes and error reads check it first.
 */
#include <errno.h>
#include <stdlib.h>

#include <chrono>

#include "serial/network_line.h"
#include "serial/posix_tty.h"
#include "serial/read_thread.h"
#include "serial/serial_port.h"
#include "serial/unique_fd.h"
#include "serial/uucp_lock.h"

namespace brandwick {

struct SerialPort::SystemPort {
    UucpLock lock;
    UniqueFd fd;
};

SerialPort::SerialPort(std::shared_ptr<ThreadHandover> handover)
    : handover_(std::move(handover)),
      lockFolder_(DefaultLockFolder()),
      system_(std::make_unique<SystemPort>()) {}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::DeviceConnected() const {
    return system_->fd.Valid();
}

void SerialPort::OpenDevice() {
    const std::string& path = device_;
    if (path.empty()) {
        lastOpenFailure_.error = PortOpenError::NoDevice;
        return;
    }
    // The node itself rather than a link to it: it is what other programs lock and what the
    // operator is shown.
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string node = real != nullptr ? real : path;
    ::free(real);
    pid_t holder = 0;
    // Locked before the terminal is opened, so a port that another program holds is refused
    // without its line being touched.
    if (const int error = system_->lock.Take(lockFolder_, node, &holder); error != 0) {
        lastOpenFailure_ = PortOpenFailureFromErrno(error, holder);
        return;
    }
    int error = 0;
    system_->fd = OpenTty(path, error);
    if (!system_->fd.Valid()) {
        lastOpenFailure_ = PortOpenFailureFromErrno(error);
        system_->lock.Release();
        return;
    }
    ApplyLineSettings(system_->fd.Get(), line_);
    lineErrors_ = {};
    // The flags of this first reading are dropped; otherwise the first ReadDeviceErrors would be
    // the one to return them.
    TakeLineErrors(system_->fd.Get(), lineErrors_);
    if (!StartReceiveThread(system_->fd.Get())) {
        ReleaseDevice();
        return;
    }
    devicePath_ = node;
}

void SerialPort::ReleaseDevice() {
    // Closed before the lock goes, so whoever takes the lock next does not find the terminal still
    // open here.
    CloseTty(system_->fd);
    system_->lock.Release();
}

PortOpenFailure SerialPort::SystemFailure(uint32_t code) {
    return PortOpenFailureFromErrno(static_cast<int>(code));
}

bool SerialPort::WriteDevice(const uint8_t* data, uint16_t count) {
    if (!DeviceConnected()) {
        return false;
    }
    PurgeTty(system_->fd.Get());
    // The same bound as the line's write time-outs: 4 ms a byte plus 20 ms.
    const auto limit = std::chrono::milliseconds(4 * static_cast<int>(count) + 20);
    // 10 bytes get 60 ms; the largest count, 65535, gives 262160 ms, which still fits an int.
    return WriteAndDrain(system_->fd.Get(), data, count, limit);
}

bool SerialPort::ReadDeviceErrors(uint32_t& errors, uint32_t& queued) {
    if (!DeviceConnected()) {
        return false;
    }
    errors = TakeLineErrors(system_->fd.Get(), lineErrors_);
    const int n = QueuedInput(system_->fd.Get());
    queued = n > 0 ? static_cast<uint32_t>(n) : 0;
    // A negative count means the queue could not be read: queued is then 0 and the result false,
    // though errors has already been filled.
    return n >= 0;
}

std::string PortHolderName(ProcessId holder) {
    return ProcessName(static_cast<pid_t>(holder));
}

}  // namespace brandwick
