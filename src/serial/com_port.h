#pragma once
// Serial port component: opens a COM port by number with its line settings, writes synchronously,
// and owns the receive thread that hands every received byte to the window thread.
//
// Thread use: every member is called on the window thread. The receive thread reads the port
// descriptor, InBufSize, TimeReceiveByte, PutClearEvents and OnReadPacket, and clears
// PutClearEvents; OnReadPacket runs on the window thread through the hand-over.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "serial/line_errors.h"
#include "serial/unique_fd.h"
#include "serial/uucp_lock.h"
#include "serial/window_handover.h"

namespace brandwick {

enum TBaudRate : uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TByteSize : uint8_t { bs5, bs6, bs7, bs8 };
enum TParity : uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TStopbits : uint8_t { sb1BITS, sb1HALFBITS, sb2BITS };

// Line speed in bit/s for each TBaudRate, in enumeration order.
uint32_t BaudRateValue(TBaudRate rate);

struct TComProp {
    TBaudRate BaudRate = br110;
    TByteSize ByteSize = bs5;
    TParity Parity = ptNONE;
    TStopbits Stopbits = sb1BITS;
};

// Buffer: the receive thread's whole buffer (InBufSize bytes); Size: valid bytes at its start
// (1 per received byte, 0 for a clear event); ErrCode: line-error flags.
using TReadPacketEvent =
    std::function<void(std::span<const uint8_t> Buffer, int32_t Size, uint32_t ErrCode)>;

class TReadThread;

class TComPort {
  public:
    explicit TComPort(std::shared_ptr<TWindowThreadHandover> handover);
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    int32_t ComNumber() const { return comNumber_; }
    void SetComNumber(int32_t n);

    TComProp ComProp;  // applied at the next Open

    // Folder of the UUCP lock files shared with other serial programs; empty: no locking.
    // Applied at the next Open.
    std::string LockFolder = DefaultLockFolder();

    uint32_t InBufSize() const { return inBufSize_; }
    void SetInBufSize(uint32_t size);  // ignored while connected or when 0

    bool PutClearEvents() const { return putClearEvents_.load(); }
    void SetPutClearEvents(bool on) { putClearEvents_.store(on); }

    uint32_t TimeReceiveByte() const { return timeReceiveByte_.load(); }
    void SetTimeReceiveByte(uint32_t ms) { timeReceiveByte_.store(ms); }

    TReadPacketEvent OnReadPacket;

    bool Connected() const;
    void Open();
    void Close();
    bool Write(const uint8_t* data, uint16_t count);
    bool ReadErrors(uint32_t& errors, uint32_t& queued);
    void SetReceiving(bool active);
    bool Receiving() const;

    // Device node of the open port ("" when closed) and errno of the last failed Open (0 if none).
    const std::string& DevicePath() const { return devicePath_; }
    int LastOpenError() const { return lastOpenError_; }

  private:
    // (implementation state; see com_port.cpp)
    std::shared_ptr<TWindowThreadHandover> handover_;
    int32_t comNumber_ = 1;
    uint32_t inBufSize_ = 255;
    std::atomic<bool> putClearEvents_{false};
    std::atomic<uint32_t> timeReceiveByte_{30};
    std::string devicePath_;
    int lastOpenError_ = 0;
    UucpLock lock_;
    UniqueFd fd_;
    LineErrorCounters lineErrors_;
    std::shared_ptr<TReadThread> readThread_;
};

}  // namespace brandwick
