#include <windows.h>

#include <string>

#include "serial/network_line.h"
#include "serial/read_thread.h"
#include "serial/serial_port.h"
#include "serial/system_text_win32.h"
#include "serial/unique_handle.h"
#include "text/utf16.h"

namespace brandwick {

namespace {

// What CreateFile's failure on a COM port stands for; the code itself is kept beside the reason.
// Share mode 0 makes a port another program holds fail with access denied.
PortOpenFailure FailureOf(DWORD error) {
    PortOpenFailure f;
    f.systemError = error;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            f.error = PortOpenError::NoDevice;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            f.error = PortOpenError::Busy;
            break;
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_GEN_FAILURE:
            f.error = PortOpenError::Missing;
            break;
        default:
            f.error = PortOpenError::Other;
            f.detail = SystemText(error);
            break;
    }
    return f;
}

BYTE ByteSizeOf(DataBits bits) {
    switch (bits) {
        case DataBits::Five:
            return 5;
        case DataBits::Six:
            return 6;
        case DataBits::Seven:
            return 7;
        case DataBits::Eight:
            return 8;
    }
    return 8;
}

BYTE ParityOf(Parity parity) {
    switch (parity) {
        case Parity::None:
            return NOPARITY;
        case Parity::Odd:
            return ODDPARITY;
        case Parity::Even:
            return EVENPARITY;
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
    }
    return NOPARITY;
}

BYTE StopBitsOf(StopBits bits) {
    switch (bits) {
        case StopBits::One:
            return ONESTOPBIT;
        case StopBits::OneAndHalf:
            return ONE5STOPBITS;
        case StopBits::Two:
            return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

// Binary mode, no flow control, DTR and RTS off, the line settings of `line`. A driver that
// refuses a setting keeps what it had, as on POSIX.
void ApplyLineSettings(HANDLE handle, const LineSettings& line) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        return;
    }
    dcb.BaudRate = BaudRateValue(line.speed);
    dcb.ByteSize = ByteSizeOf(line.dataBits);
    dcb.Parity = ParityOf(line.parity);
    dcb.StopBits = StopBitsOf(line.stopBits);
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != Parity::None;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    ::SetCommState(handle, &dcb);
}

}  // namespace

struct SerialPort::SystemPort {
    UniqueHandle handle;
    UniqueHandle claim;  // this program's claim on the port's name
};

// Windows keeps other programs off an open port itself (share mode 0): no lock files.
SerialPort::SerialPort(std::shared_ptr<ThreadHandover> handover)
    : handover_(std::move(handover)), system_(std::make_unique<SystemPort>()) {}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::DeviceConnected() const {
    return system_->handle.Valid();
}

void SerialPort::OpenDevice() {
    const std::string& path = device_;
    if (path.empty()) {
        lastOpenFailure_.error = PortOpenError::NoDevice;
        return;
    }
    // The device namespace's form also reaches COM10 and above.
    const std::string kDevicePrefix = "\\\\.\\";
    const std::string name = path.rfind(kDevicePrefix, 0) == 0 ? path : kDevicePrefix + path;
    const std::u16string wide = Utf16FromUtf8(name);
    system_->handle.Reset(::CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()),
                                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
    if (!system_->handle.Valid()) {
        lastOpenFailure_ = FailureOf(::GetLastError());
        return;
    }
    // Windows opens a COM port for one program at a time (share mode 0: another is refused
    // with access denied). Wine enforces no share mode on a Unix terminal, so there a second
    // program would share the line; a name per port claimed while it is open keeps two loaders
    // apart as Windows does.
    std::u16string claimName = u"Local\\brandwick-port-";
    for (char16_t c : Utf16FromUtf8(name.substr(kDevicePrefix.size()))) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        claimName += c == u'\\' ? u'/' : c;
    }
    system_->claim.Reset(
        ::CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(claimName.c_str())));
    if (system_->claim.Valid() && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        system_->claim.Reset();
        system_->handle.Reset();
        lastOpenFailure_ = FailureOf(ERROR_ACCESS_DENIED);
        return;
    }
    const HANDLE handle = system_->handle.Get();
    // Anything but a serial port (a file, a printer) has no line state.
    DCB probe{};
    probe.DCBlength = sizeof probe;
    if (!::GetCommState(handle, &probe)) {
        lastOpenFailure_.error = PortOpenError::NotTerminal;
        lastOpenFailure_.systemError = ::GetLastError();
        system_->handle.Reset();
        system_->claim.Reset();
        return;
    }
    ApplyLineSettings(handle, line_);
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    DWORD errors = 0;
    ::ClearCommError(handle, &errors, nullptr);
    lineErrors_ = {};
    if (!StartReceiveThread(reinterpret_cast<std::intptr_t>(handle))) {
        ReleaseDevice();
        return;
    }
    devicePath_ = path;
}

void SerialPort::ReleaseDevice() {
    system_->handle.Reset();
    system_->claim.Reset();
}

PortOpenFailure SerialPort::SystemFailure(uint32_t code) {
    return FailureOf(code);
}

bool SerialPort::WriteDevice(const uint8_t* data, uint16_t count) {
    if (!DeviceConnected()) {
        return false;
    }
    const HANDLE handle = system_->handle.Get();
    // No answer to an earlier request may be taken for the answer to this one.
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // The handle is overlapped: the write gets its own event and is waited for here. The
    // port's write time-outs (4 ms a byte plus 20 ms) bound it.
    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.Valid()) {
        return false;
    }
    OVERLAPPED ov{};
    ov.hEvent = done.Get();
    DWORD written = 0;
    if (!::WriteFile(handle, data, count, &written, &ov)) {
        if (::GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (!::GetOverlappedResult(handle, &ov, &written, TRUE)) {
            // Running out of time still counts as done, as on POSIX.
            return ::GetLastError() == ERROR_TIMEOUT;
        }
    }
    return true;
}

bool SerialPort::ReadDeviceErrors(uint32_t& errors, uint32_t& queued) {
    if (!DeviceConnected()) {
        return false;
    }
    DWORD flags = 0;
    COMSTAT status{};
    if (!::ClearCommError(system_->handle.Get(), &flags, &status)) {
        return false;
    }
    if (readThread_) {
        flags |= readThread_->TakeLineErrors();
    }
    // The driver's CE_ flags are the flags this interface reports.
    errors = flags & (kCeRxOver | kCeOverrun | kCeRxParity | kCeFrame | kCeBreak);
    queued = status.cbInQue;
    return true;
}

// A COM port held by another program tells nobody who holds it.
std::string PortHolderName(ProcessId) {
    return "";
}

}  // namespace brandwick
