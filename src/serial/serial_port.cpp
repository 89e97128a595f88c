/*
 * Puts a network connection and a local device behind one port. Open chooses by the form of
 * device_: a URL becomes a NetworkLine, anything else goes to OpenDevice. From then on network_
 * decides the path, as Close, Write and ReadErrors test it first and otherwise fall through to the
 * device functions. Failures to open are left in lastOpenFailure_ rather than returned.
 */
#include "serial/serial_port.h"

#include <errno.h>

#include <array>

#include "serial/network_line.h"
#include "serial/port_url.h"
#include "serial/read_thread.h"

namespace brandwick {

void SerialPort::SetPutClearEvents(bool on) {
    // The restart comes first, so a wait that runs out in between cannot take the new flag for
    // its own. Only the window thread asks (the receive thread only clears), and only it changes
    // the thread pointers.
    if (on && readThread_) {
        readThread_->RestartWait();
    }
    if (on && network_) {
        network_->RestartWait();
    }
    putClearEvents_.store(on);
}

void SerialPort::SetReceiving(bool active) {
    if (readThread_) {
        readThread_->SetPaused(!active);
    }
    if (network_) {
        network_->SetPaused(!active);
    }
}

bool SerialPort::Receiving() const {
    return (readThread_ && !readThread_->Paused()) || (network_ && !network_->Paused());
}

bool SerialPort::Connected() const {
    return network_ != nullptr || DeviceConnected();
}

void SerialPort::Open() {
    if (Connected()) {
        return;
    }
    // Cleared on each real attempt, so a failure left from an earlier one is not taken for this
    // one's.
    lastOpenFailure_ = {};
    // A URL is a network port, never a path: nothing of it reaches a file or a device.
    if (LooksLikeUrl(device_)) {
        OpenNetwork();
    } else {
        OpenDevice();
    }
}

void SerialPort::OpenNetwork() {
    PortUrlProblem problem = PortUrlProblem::None;
    const std::optional<PortUrl> url = ParsePortUrl(device_, &problem);
    if (!url) {
        lastOpenFailure_.error = PortOpenError::BadUrl;
        return;
    }
    auto line = std::make_unique<NetworkLine>(*this, handover_);
    // On the window thread, inside Open: the negotiation is told as it goes.
    const auto note = [this](const std::string& text) {
        if (const auto handler = receiver_.note) {
            handler(text);
        }
    };
    // On failure the local line is destroyed on return and network_ stays null, so Connected does
    // not count a half-opened connection.
    if (!line->Open(*url, line_, TimeReceiveByte(), note, lastOpenFailure_)) {
        return;
    }
    network_ = std::move(line);
    devicePath_ = device_;
}

// True also when a thread is already there, which is then kept. A new one starts paused and reads
// nothing until SetReceiving(true).
bool SerialPort::StartReceiveThread(std::intptr_t device) {
    if (readThread_) {
        return true;
    }
    readThread_ = std::make_shared<ReceiveThread>(*this, device, handover_);
    if (readThread_->Running()) {
        return true;
    }
    // The error code is read before the reset, which destroys the object holding it.
    lastOpenFailure_ = SystemFailure(readThread_->StartError());
    readThread_.reset();
    return false;
}

void SerialPort::CloseDevice() {
    if (!DeviceConnected()) {
        return;
    }
    // The order matters: the loop may be polling or reading the device until Stop returns, so the
    // device is released only after that.
    SetReceiving(false);
    if (readThread_) {
        readThread_->Stop();
        readThread_.reset();
    }
    ReleaseDevice();
    devicePath_.clear();
}

void SerialPort::Close() {
    if (network_) {
        SetReceiving(false);
        network_->Stop();
        network_.reset();
        devicePath_.clear();
        return;
    }
    CloseDevice();
}

bool SerialPort::Write(const uint8_t* data, uint16_t count) {
    if (network_) {
        return network_->Write(std::span<const uint8_t>(data, count));
    }
    return WriteDevice(data, count);
}

bool SerialPort::ReadErrors(uint32_t& errors, uint32_t& queued) {
    if (network_) {
        errors = 0;  // no line errors travel over the connection
        queued = network_->Queued();
        return true;
    }
    return ReadDeviceErrors(errors, queued);
}

// The enumerator's position is the index into the table: position 6 gives 9600 and 12 gives
// 115200, while 13 or more gives 0. The order of BaudRate and of this table must therefore stay
// the same.
uint32_t BaudRateValue(BaudRate rate) {
    static constexpr std::array<uint32_t, 13> kSpeeds = {
        110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    const auto index = static_cast<size_t>(rate);
    return index < kSpeeds.size() ? kSpeeds[index] : 0;
}

// Keeps the raw code in systemError beside the sorted reason. The holder is passed on only for
// EBUSY; for any other code it is dropped. With 0, error keeps its default.
PortOpenFailure PortOpenFailureFromErrno(int error, ProcessId holder) {
    PortOpenFailure f;
    f.systemError = static_cast<uint32_t>(error);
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

// The same name returns early, so a live connection is not dropped for nothing. Otherwise an open
// port is closed under its old name before device_ changes, then opened under the new one; if that
// fails it stays closed, with the reason in lastOpenFailure_. A closed port only takes the name.
void SerialPort::SetDevice(std::string device) {
    if (device == device_) {
        return;
    }
    const bool wasConnected = Connected();
    if (wasConnected) {
        Close();
    }
    device_ = std::move(device);
    if (wasConnected) {
        Open();
    }
}

}  // namespace brandwick
