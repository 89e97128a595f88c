#include "serial/serial_port.h"

#include <errno.h>
#include <stdlib.h>

#include <array>
#include <chrono>

#include "serial/com_device_map.h"
#include "serial/posix_tty.h"
#include "serial/read_thread.h"

namespace brandwick {

uint32_t BaudRateValue(BaudRate rate) {
    static constexpr std::array<uint32_t, 13> kSpeeds = {
        110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    const auto index = static_cast<size_t>(rate);
    return index < kSpeeds.size() ? kSpeeds[index] : 0;
}

PortOpenFailure PortOpenFailureFromErrno(int error, pid_t holder) {
    PortOpenFailure f;
    f.systemError = error;
    switch (error) {
        case 0:
            f.systemError = 0;
            break;
        case EACCES:
        case EPERM:
            f.error = PortOpenError::NoPermission;
            break;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            f.error = PortOpenError::Missing;
            break;
        case EBUSY:
            f.error = PortOpenError::Busy;
            f.holder = holder;
            break;
        case ENOLCK:
            f.error = PortOpenError::LockNotRegular;
            break;
        case ENOTTY:
            f.error = PortOpenError::NotTerminal;
            break;
        default:
            f.error = PortOpenError::Other;
            break;
    }
    return f;
}

SerialPort::SerialPort(std::shared_ptr<ThreadHandover> handover) : handover_(std::move(handover)) {}

SerialPort::~SerialPort() {
    Close();
}

void SerialPort::SetComNumber(int32_t n) {
    if (n == comNumber_) {
        return;
    }
    const bool wasConnected = Connected();
    if (wasConnected) {
        Close();
    }
    comNumber_ = n;
    if (wasConnected) {
        Open();
    }
}

bool SerialPort::Connected() const {
    return fd_.Valid();
}

void SerialPort::Open() {
    if (Connected()) {
        return;
    }
    const std::string path = ComDevicePath(comNumber_);
    lastOpenFailure_ = {};
    if (path.empty()) {
        lastOpenFailure_.error = PortOpenError::NoDevice;
        return;
    }
    // The node itself rather than a link in the port folder: it is what other programs lock and
    // what the operator is shown.
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string node = real != nullptr ? real : path;
    ::free(real);
    pid_t holder = 0;
    if (const int error = lock_.Take(lockFolder_, node, &holder); error != 0) {
        lastOpenFailure_ = PortOpenFailureFromErrno(error, holder);
        return;
    }
    int error = 0;
    fd_ = OpenTty(path, error);
    if (!fd_.Valid()) {
        lastOpenFailure_ = PortOpenFailureFromErrno(error);
        lock_.Release();
        return;
    }
    ApplyLineSettings(fd_.Get(), line_);
    lineErrors_ = {};
    TakeLineErrors(fd_.Get(), lineErrors_);
    devicePath_ = node;
    if (!readThread_) {
        readThread_ = std::make_shared<ReceiveThread>(*this, fd_.Get(), handover_);
        if (!readThread_->Running()) {
            readThread_.reset();
            CloseTty(fd_);
            lock_.Release();
            devicePath_.clear();
            lastOpenFailure_ = PortOpenFailureFromErrno(EMFILE);
        }
    }
}

void SerialPort::Close() {
    if (!Connected()) {
        return;
    }
    SetReceiving(false);
    if (readThread_) {
        readThread_->Stop();
        readThread_.reset();
    }
    CloseTty(fd_);
    lock_.Release();
    devicePath_.clear();
}

bool SerialPort::Write(const uint8_t* data, uint16_t count) {
    if (!Connected()) {
        return false;
    }
    PurgeTty(fd_.Get());
    // The same bound as the line's write time-outs: 4 ms a byte plus 20 ms.
    const auto limit = std::chrono::milliseconds(4 * static_cast<int>(count) + 20);
    return WriteAndDrain(fd_.Get(), data, count, limit);
}

bool SerialPort::ReadErrors(uint32_t& errors, uint32_t& queued) {
    if (!Connected()) {
        return false;
    }
    errors = TakeLineErrors(fd_.Get(), lineErrors_);
    const int n = QueuedInput(fd_.Get());
    queued = n > 0 ? static_cast<uint32_t>(n) : 0;
    return n >= 0;
}

void SerialPort::SetPutClearEvents(bool on) {
    // The restart comes first, so a wait that runs out in between cannot take the new flag for
    // its own. Only the window thread asks (the receive thread only clears), and only it changes
    // the thread pointer.
    if (on && readThread_) {
        readThread_->RestartWait();
    }
    putClearEvents_.store(on);
}

void SerialPort::SetReceiving(bool active) {
    if (readThread_) {
        readThread_->SetPaused(!active);
    }
}

bool SerialPort::Receiving() const {
    return readThread_ && !readThread_->Paused();
}

}  // namespace brandwick
