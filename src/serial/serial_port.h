#pragma once
// Serial port component: opens a device with its line settings, writes synchronously, and owns
// the receive thread that hands every received byte to the window thread. The device may be a
// network port's URL (rfc2217://HOST:PORT, tcp://HOST:PORT): the same component then talks over
// the connection, and nothing above it tells the two apart. Which device a COM number stands for
// is the port discovery's business (ports/com_device_map.h), not the port's.
//
// Thread use: every member is called on the window thread. The receive thread reads the port
// descriptor, TimeReceiveByte, PutClearEvents and the receiver, and clears PutClearEvents; the
// receiver runs on the window thread through the hand-over.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "serial/line_errors.h"
#include "serial/thread_handover.h"
#include "text/port_open_error.h"

namespace brandwick {

enum class BaudRate : uint8_t {
    Bps110,
    Bps300,
    Bps600,
    Bps1200,
    Bps2400,
    Bps4800,
    Bps9600,
    Bps14400,
    Bps19200,
    Bps38400,
    Bps56000,
    Bps57600,
    Bps115200
};
enum class DataBits : uint8_t { Five, Six, Seven, Eight };
enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndHalf, Two };

// The failure an errno of open(), of taking the lock or of the terminal checks stands for.
PortOpenFailure PortOpenFailureFromErrno(int error, ProcessId holder = 0);

// The name of the process that holds a busy port (PortOpenFailure::holder); "" when unknown.
std::string PortHolderName(ProcessId holder);

// Line speed in bit/s for each BaudRate, in enumeration order.
uint32_t BaudRateValue(BaudRate rate);

struct LineSettings {
    BaudRate speed = BaudRate::Bps110;
    DataBits dataBits = DataBits::Five;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
};

// The instruments' line: eight data bits, no parity, one stop bit, at `speed`.
inline LineSettings InstrumentLine(BaudRate speed) {
    return {speed, DataBits::Eight, Parity::None, StopBits::One};
}

// What the receive thread hands over, one call at a time on the port's owning thread.
struct PortReceiver {
    std::function<void(uint8_t byte)> byte;
    // The reply time-out ran out after a request (the port was asked for a clear event).
    std::function<void()> silence;
    // The device hung up or failed (a network port: the connection ended); told once, nothing
    // more comes from it.
    std::function<void()> lineGone;
    // What the line says of itself besides the data: a network port's Telnet negotiation, one
    // line at a time, for the trace.
    std::function<void(const std::string& line)> note;
};

class NetworkLine;
class ReceiveThread;

class SerialPort {
  public:
    explicit SerialPort(std::shared_ptr<ThreadHandover> handover);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // What Open opens: a device path (POSIX), COM<n> or \\.\COM<n> (Windows), or a network
    // port's URL. A different device while connected closes the port and opens the new one.
    const std::string& Device() const { return device_; }
    void SetDevice(std::string device);

    // Applied at the next Open.
    const LineSettings& Line() const { return line_; }
    void SetLine(const LineSettings& line) { line_ = line; }

    // Folder of the UUCP lock files shared with other serial programs (the system's lock folder
    // unless set; none on Windows); empty: no locking. Applied at the next Open.
    const std::string& LockFolder() const { return lockFolder_; }
    void SetLockFolder(std::string folder) { lockFolder_ = std::move(folder); }

    bool PutClearEvents() const { return putClearEvents_.load(); }
    // Asking for a clear event (a request was just written) restarts the receive thread's wait,
    // so the silence is counted from the request, not from a wait begun before it.
    void SetPutClearEvents(bool on);

    // Also bounds a network port's connection and negotiation at Open.
    uint32_t TimeReceiveByte() const { return timeReceiveByte_.load(); }
    void SetTimeReceiveByte(uint32_t ms) { timeReceiveByte_.store(ms); }

    const PortReceiver& Receiver() const { return receiver_; }
    void SetReceiver(PortReceiver receiver) { receiver_ = std::move(receiver); }

    bool Connected() const;
    void Open();
    void Close();
    bool Write(const uint8_t* data, uint16_t count);
    bool ReadErrors(uint32_t& errors, uint32_t& queued);
    void SetReceiving(bool active);
    bool Receiving() const;

    // Device node of the open port, links resolved, or its URL ("" when closed), and why the
    // last Open failed (None after a good one).
    const std::string& DevicePath() const { return devicePath_; }
    const PortOpenFailure& LastOpenFailure() const { return lastOpenFailure_; }

  private:
    // The device's part, one serial_port_<system>.cpp each.
    bool DeviceConnected() const;
    void OpenDevice();
    // Lets go of the device once its receive thread has stopped.
    void ReleaseDevice();
    bool WriteDevice(const uint8_t* data, uint16_t count);
    bool ReadDeviceErrors(uint32_t& errors, uint32_t& queued);
    // The failure a system error code of the open stands for (errno, or GetLastError()'s).
    static PortOpenFailure SystemFailure(uint32_t code);

    // Written once for every system (serial_port.cpp). `device`: the descriptor or the HANDLE.
    // False, with the failure noted, when the thread cannot be started.
    bool StartReceiveThread(std::intptr_t device);
    void CloseDevice();
    // A URL's part (network_line.cpp holds the connection).
    void OpenNetwork();

    std::shared_ptr<ThreadHandover> handover_;
    std::string device_;
    LineSettings line_;
    std::string lockFolder_;
    PortReceiver receiver_;
    std::atomic<bool> putClearEvents_{false};
    std::atomic<uint32_t> timeReceiveByte_{30};
    std::string devicePath_;
    PortOpenFailure lastOpenFailure_;
    // The system's hold on the open port: descriptor and lock file, or handle (one
    // serial_port_<system>.cpp each).
    struct SystemPort;
    std::unique_ptr<SystemPort> system_;
    LineErrorCounters lineErrors_;
    std::shared_ptr<ReceiveThread> readThread_;
    std::unique_ptr<NetworkLine> network_;  // while a network port is open
};

}  // namespace brandwick
