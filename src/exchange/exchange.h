#pragma once
// The exchange with one instrument: request builder, reply handler, the operator's poll and
// section controls and the program-write job. Plain C++: drives the window through WindowView.
//
// Thread use: window thread only. Replies arrive through TComVeltrix::OnNewPacketRead, which the
// receive thread reaches through its blocking hand-over.
#include <cstdint>

#include "exchange/exchange_state.h"
#include "exchange/window_view.h"
#include "image/firmware_image.h"
#include "link/com_veltrix.h"
#include "serial/com_port.h"

namespace brandwick {

// What the poll button needs from the port connection control.
class PortActions {
  public:
    virtual ~PortActions() = default;
    virtual void ClosePort() = 0;
    virtual void OpenChosenPort() = 0;
    virtual void ResetWorkPage() = 0;
};

class Exchange {
  public:
    // Binds the codec's OnNewPacketRead to ComVeltrix1NewPacketRead; the destructor unbinds it.
    Exchange(TComVeltrix& codec, TComPort& port, FirmwareImage& programImage,
             FirmwareImage& dataImage, WindowView& view);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void SetPortActions(PortActions* actions) { portActions_ = actions; }

    ExchangeState State;

    // Write job.
    bool WriteActive = false;
    bool WatchdogArmed = false;
    int32_t WatchdogTicks = 25;

    // Request builder.
    void SendNextRequest();
    void AppendAddress();
    void ResetExchange();

    // Reply handler: bound to the codec's OnNewPacketRead.
    void ComVeltrix1NewPacketRead(const Packet& Value, uint8_t ColByte, bool FindMail);
    void HandleReply(const Packet& D, int N);
    void HandleNoReply();

    // Poll and section controls.
    void RequestAddressClick();
    void RequestSerialClick();
    void ChangeProgrammSectionClick();
    enum class AddressKind { NetworkAddress, SerialNumber };
    void ApplyAddressText(AddressKind kind);
    // Edit events (kind selects NetAddress or SerialNumber).
    void AddressEditEnter(AddressKind kind);
    void AddressEditExit(AddressKind kind);
    void AddressEditKeyPress(AddressKind kind, char key);
    void AddressEditKeyUp(AddressKind kind);
    bool EnterKeyHandled = false;

    // Write job.
    void WriteProgClick();
    void WriteDataClick();
    void PrepareProgramWrite();
    void ShowWriteProgress(int percent);
    // One watchdog tick; true when it has just given the write up (the caller then handles the
    // device change that armed it as one outside a write).
    bool MainTimerTimer();
    void CancelClick();
    void ProgressFormClose();  // the progress window's close reaction

    // Pause before every request (30 ms); tests may not change it.
    static constexpr int kRequestPauseMs = 30;

  private:
    void AppendStepRequest();
    void AppendWriteChunk();
    void ShowVersion(Control label, std::string& text, const Packet& D, int from, int N);
    void ChunkAccepted();
    void ChunkFailed(bool refused);  // refused: a good reply that was no acknowledgement
    bool WriteMayStart() const;
    void StopPollDisplay();
    void EndOneOff();

    TComVeltrix& codec_;
    TComPort& port_;
    FirmwareImage& programImage_;
    FirmwareImage& dataImage_;
    WindowView& view_;
    PortActions* portActions_ = nullptr;
};

}  // namespace brandwick
