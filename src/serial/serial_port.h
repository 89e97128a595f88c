#pragma once
// Serial port component: opens a COM port by number with its line settings, writes synchronously,
// and owns the receive thread that hands every received byte to the window thread.
//
// Thread use: every member is called on the window thread. The receive thread reads the port
// descriptor, InBufSize, TimeReceiveByte, PutClearEvents and OnReceive, and clears
// PutClearEvents; OnReceive runs on the window thread through the hand-over.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "serial/line_errors.h"
#include "serial/thread_handover.h"
#include "serial/unique_fd.h"
#include "serial/uucp_lock.h"

namespace brandwick {

enum class BaudRate : uint8_t {
    b110,
    b300,
    b600,
    b1200,
    b2400,
    b4800,
    b9600,
    b14400,
    b19200,
    b38400,
    b56000,
    b57600,
    b115200
};
enum class DataBits : uint8_t { five, six, seven, eight };
enum class Parity : uint8_t { none, odd, even, mark, space };
enum class StopBits : uint8_t { one, oneAndHalf, two };

// Line speed in bit/s for each BaudRate, in enumeration order.
uint32_t BaudRateValue(BaudRate rate);

struct LineSettings {
    BaudRate speed = BaudRate::b110;
    DataBits dataBits = DataBits::five;
    Parity parity = Parity::none;
    StopBits stopBits = StopBits::one;
};

// Buffer: the receive thread's whole buffer (InBufSize bytes); Size: valid bytes at its start
// (1 per received byte, 0 for a clear event); ErrCode: line-error flags.
using ReceiveHandler =
    std::function<void(std::span<const uint8_t> Buffer, int32_t Size, uint32_t ErrCode)>;

class ReceiveThread;

class SerialPort {
  public:
    explicit SerialPort(std::shared_ptr<ThreadHandover> handover);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    int32_t ComNumber() const { return comNumber_; }
    void SetComNumber(int32_t n);

    LineSettings Line;  // applied at the next Open

    // Folder of the UUCP lock files shared with other serial programs; empty: no locking.
    // Applied at the next Open.
    std::string LockFolder = DefaultLockFolder();

    uint32_t InBufSize() const { return inBufSize_; }
    void SetInBufSize(uint32_t size);  // ignored while connected or when 0

    bool PutClearEvents() const { return putClearEvents_.load(); }
    // Asking for a clear event (a request was just written) restarts the receive thread's wait,
    // so the silence is counted from the request, not from a wait begun before it.
    void SetPutClearEvents(bool on);

    uint32_t TimeReceiveByte() const { return timeReceiveByte_.load(); }
    void SetTimeReceiveByte(uint32_t ms) { timeReceiveByte_.store(ms); }

    ReceiveHandler OnReceive;

    bool Connected() const;
    void Open();
    void Close();
    bool Write(const uint8_t* data, uint16_t count);
    bool ReadErrors(uint32_t& errors, uint32_t& queued);
    void SetReceiving(bool active);
    bool Receiving() const;

    // Device node of the open port ("" when closed) and errno of the last failed Open (0 if none):
    // EBUSY another program holds it, ENOLCK its lock file is no regular file (busy as well),
    // ENOTTY it is no terminal (a file, a FIFO, a disk).
    const std::string& DevicePath() const { return devicePath_; }
    int LastOpenError() const { return lastOpenError_; }
    // With EBUSY: the PID in the holder's lock file; 0 when unknown or with any other error.
    pid_t LastOpenHolder() const { return lastOpenHolder_; }

  private:
    // (implementation state; see serial_port.cpp)
    std::shared_ptr<ThreadHandover> handover_;
    int32_t comNumber_ = 1;
    uint32_t inBufSize_ = 255;
    std::atomic<bool> putClearEvents_{false};
    std::atomic<uint32_t> timeReceiveByte_{30};
    std::string devicePath_;
    int lastOpenError_ = 0;
    pid_t lastOpenHolder_ = 0;
    UucpLock lock_;
    UniqueFd fd_;
    LineErrorCounters lineErrors_;
    std::shared_ptr<ReceiveThread> readThread_;
};

}  // namespace brandwick
