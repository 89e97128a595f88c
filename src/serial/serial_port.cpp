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

void SerialPort::SetInBufSize(uint32_t size) {
    if (Connected() || size == 0) {
        return;
    }
    inBufSize_ = size;
}

bool SerialPort::Connected() const {
    return fd_.Valid();
}

void SerialPort::Open() {
    if (Connected()) {
        return;
    }
    const std::string path = ComDevicePath(comNumber_);
    lastOpenHolder_ = 0;
    if (path.empty()) {
        lastOpenError_ = ENOENT;  // the number names no device
        return;
    }
    // The node itself rather than a link in the port folder: it is what other programs lock and
    // what the operator is shown.
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string node = real != nullptr ? real : path;
    ::free(real);
    lastOpenError_ = lock_.Take(LockFolder, node, &lastOpenHolder_);
    if (lastOpenError_ != 0) {
        return;
    }
    int error = 0;
    fd_ = OpenTty(path, error);
    lastOpenError_ = error;
    if (!fd_.Valid()) {
        lock_.Release();
        return;
    }
    ApplyLineSettings(fd_.Get(), Line);
    lineErrors_ = {};
    TakeLineErrors(fd_.Get(), lineErrors_);
    devicePath_ = node;
    if (!readThread_) {
        readThread_ = std::make_shared<ReceiveThread>(*this, fd_.Get(), inBufSize_, handover_);
        if (!readThread_->Running()) {
            readThread_.reset();
            CloseTty(fd_);
            lock_.Release();
            devicePath_.clear();
            lastOpenError_ = EMFILE;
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
