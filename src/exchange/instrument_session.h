#pragma once
// The exchange with one instrument: start sequence, steady poll, section switch and program
// write. Plain C++ and pure: it takes the operator's and the line's verbs and answers with a
// state value (what the work page shows, in the instrument's terms) and an ordered list of
// effects for its host to carry out. No widgets, no captions, no clock, no I/O of its own.
//
// Thread use: one thread (the window thread in the program).
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "exchange/exchange_state.h"  // ExchangeStep, ReplyKind
#include "image/firmware_image.h"

namespace brandwick {

enum class PollMode : uint8_t { Off, ByAddress, BySerial };

// What a version label shows.
enum class VersionShown : uint8_t {
    Blank,      // ""
    Text,       // the version text as the instrument sent it (code page 1251 bytes)
    NoLink,     // no reply
    Missing,    // bootloader label: the application has no bootloader to enter
    Unknown,    // application label after a write: "??????" until the application answers
};
struct VersionLabel {
    VersionShown shown = VersionShown::Blank;
    std::string text;  // 1251 bytes with the leading blank; meaningful for Text
    bool operator==(const VersionLabel&) const = default;
};

// What the section label (which program runs) shows.
enum class SectionShown : uint8_t { Blank, Asking, Bootloader, Application, NoLink };

// What the section button offers.
enum class SwitchOffer : uint8_t { None, ToApplication, ToBootloader };

enum class ErrorKind : uint8_t {
    LinkLost,        // the write ended on missed replies or the watchdog
    DataRefused,     // the write ended on failures of which the last was a refusal
    NotImplemented,  // data-memory write
    FileRefused,     // the image reloaded before a write no longer loads (text: the reason)
};

struct WriteProgress {
    bool active = false;  // the progress window is up
    int percent = 0;      // 0..100
    uint32_t row = 0;         // next row to send
    uint32_t lastRow = 0;
    uint32_t chunksSent = 0;  // write requests sent, resends included
    uint32_t chunksResent = 0;
    bool operator==(const WriteProgress&) const = default;
};

struct SessionState {
    PollMode poll = PollMode::Off;
    bool portOpen = false;    // the host reported the port open and not failed since
    bool startingPoll = false;  // a poll start waits for the port to reopen
    uint8_t networkAddress = 1;
    uint32_t serialNumber = 1;
    ExchangeStep step = ExchangeStep::StepStart;
    ReplyKind lastReply = ReplyKind::ReplyNone;
    VersionLabel bootloader;
    VersionLabel application;
    SectionShown section = SectionShown::Blank;
    SwitchOffer switchOffer = SwitchOffer::None;
    bool writeProgramOffered = false;  // WriteProg enabled
    bool writeDataOffered = false;     // WriteData enabled
    uint32_t pageSize = 0;             // reported by the bootloader; 0: none
    WriteProgress write;
    bool operator==(const SessionState&) const = default;
};

namespace effect {
// Send this message (address bytes included, unframed) after the request pause.
struct Send {
    std::vector<uint8_t> message;
    int pauseMs = 30;
};
struct Beep {};
struct OpenProgress {};   // show the progress window ("Запись памяти программ"), focus on it
struct CloseProgress {};  // the write ended; focus back to the poll button
struct ShowError {
    ErrorKind kind;
    std::string detail;  // FileRefused: the open procedure's reason (UTF-8)
};
struct ReopenPort {};  // close and open the chosen port; answer with OnPortOpened/OnPortFailed
struct ClosePort {};
struct RefreshPorts {};  // handle the device change as outside a write (after a watchdog end)
}  // namespace effect
using Effect = std::variant<effect::Send, effect::Beep, effect::OpenProgress, effect::CloseProgress,
                            effect::ShowError, effect::ReopenPort, effect::ClosePort,
                            effect::RefreshPorts>;

class InstrumentSession {
  public:
    // The images are read when a write is laid out and to decide what is offered.
    InstrumentSession(const FirmwareImage& programImage, const FirmwareImage& dataImage);

    const SessionState& State() const { return state_; }
    // Effects produced since the last call, in order; the list is emptied.
    std::vector<Effect> TakeEffects();

    // Operator.
    void StartOrStopPollByAddress();  // RequestAddress
    void StartOrStopPollBySerial();   // RequestSerial
    void SwitchSection();             // ChangeProgrammSection
    void StartProgramWrite();         // WriteProg (the host reloads a changed file first)
    void StartDataWrite();            // WriteData
    void CancelWrite();               // the progress window's "Отмена"
    // Address edits: the text typed; the state's address takes it when valid. Returns the text
    // the edit shows afterwards (the value in force).
    std::string ApplyNetworkAddressText(std::string_view text);
    std::string ApplySerialNumberText(std::string_view text);

    // Port (from the port connection control).
    void OnPortOpened();
    void OnPortFailed();   // could not be opened, or failed while open
    void OnPortClosed();   // closed by the host (page switch, device change)
    void OnDeviceChangeDuringWrite();  // arms the reply watchdog
    void ResetWorkPage();  // the port control's work-page reset: exchange state back to start

    // Line (from the frame codec): a good message, or the reply time-out.
    void OnReply(std::span<const uint8_t> message);
    void OnSilence();

    // The 100 ms timer tick (reply watchdog).
    void OnTick();

  private:
    SessionState state_;
    std::vector<Effect> effects_;
    const FirmwareImage& programImage_;
    const FirmwareImage& dataImage_;
    // exchange internals: saved / pending step, address length, retries, watchdog, ...
};

}  // namespace brandwick
