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
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "image/image_view.h"

namespace brandwick {

enum class PollMode : uint8_t { Off, ByAddress, BySerial };

// When a program write confirms each acknowledged chunk with a bootloader poll before the next.
enum class ChunkConfirmation : uint8_t {
    Never,       // the plain rhythm (for measuring what the confirmation buys)
    AfterStray,  // from the first frame on the line that was not the awaited reply
    Always,
};

// What a version label shows.
enum class VersionShown : uint8_t {
    Blank,    // ""
    Text,     // the version text as the instrument sent it (code page 1251 bytes)
    NoLink,   // no reply
    Missing,  // bootloader label: the application has no bootloader to enter
    Unknown,  // application label after a write: "??????" until the application answers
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
    LinkLost,        // the write ended on missed replies, the watchdog or a failed port
    DataRefused,     // the write ended on failures of which the last was a refusal
    NotImplemented,  // data-memory write
    FileRefused,     // the image reloaded before a write no longer loads (text: the reason)
};

// Why a frame or a silence was not taken as a reply.
enum class IgnoredWhy : uint8_t {
    NoRequest,     // nothing was on the wire: in the pause, or after its silence was declared
    Withdrawn,     // the answer to a request withdrawn since (a cancelled write, a new address)
    LateWriteAck,  // a write acknowledgement that came while the write made sure of the line
    OtherAddress,  // its address bytes are not the request's: another instrument's
    Echo,          // the request itself, heard back by an adapter that hears its own sending
    NotTheReply,   // not the kind of reply the request on the wire asks for (a repeat, a stray)
};

// What the exchange is doing, in the instrument's terms.
enum class SessionPhase : uint8_t {
    Stopped,              // no poll
    Identifying,          // asking which program runs
    EnteringBootloader,   // the application is asked to run its bootloader
    ReadingBootloader,    // the bootloader's version, signature and page size are read
    Watching,             // the steady poll
    WatchingBootloader,   // the steady poll of an instrument found in its bootloader
    Switching,            // one request that switches the program
    StartingApplication,  // the bootloader asked to start the application, then polled for it
    Writing,              // program write
};

struct WriteProgress {
    bool active = false;  // the progress window is up
    int percent = 0;      // 0..100
    uint32_t row = 0;     // next row to send
    uint32_t lastRow = 0;
    uint32_t chunksSent = 0;  // write requests sent, resends included
    uint32_t chunksResent = 0;
    uint32_t misses = 0;  // replies missed or refused during the write
    // Every acknowledged chunk is confirmed by a bootloader poll before the next one goes: asked
    // for, or switched to once the line showed a frame that was not the awaited reply.
    bool confirming = false;
    bool operator==(const WriteProgress&) const = default;
};

struct SessionState {
    PollMode poll = PollMode::Off;
    bool portOpen = false;      // the host reported the port open and not failed or closed since
    bool startingPoll = false;  // a poll start by address waits for the port to reopen
    uint8_t networkAddress = 1;
    uint32_t serialNumber = 1;
    SessionPhase phase = SessionPhase::Stopped;
    VersionLabel bootloader;
    VersionLabel application;
    // The application's version as it answers the steady poll now (after a write, the new one);
    // Blank until it has answered.
    VersionLabel runningApplication;
    std::vector<uint8_t> signature;  // the microcontroller's three signature bytes; empty: unread
    SectionShown section = SectionShown::Blank;
    SwitchOffer switchOffer = SwitchOffer::None;
    bool writeProgramOffered = false;  // the program write is offered
    bool writeDataOffered = false;     // the data write is offered
    uint32_t pageSize = 0;             // reported by the bootloader; 0: none
    uint32_t silencesInRow = 0;        // requests in a row left unanswered
    // The poll gave up: as many requests in a row as the silence limit went unanswered.
    bool instrumentSilent = false;
    // The bootloader refused to start the application (StartApplicationFromBootloader).
    bool applicationStartRefused = false;
    WriteProgress write;
    bool operator==(const SessionState&) const = default;
};

namespace effect {
// Wait this long, then call OnPauseEnd: the next request is laid then, from the state at that
// moment, so nothing the operator or the line did during the pause is overtaken.
struct Pause {
    int ms = 30;
    bool operator==(const Pause&) const = default;
};
// Send this message now (address bytes included, unframed), then let the receiver run.
struct Send {
    std::vector<uint8_t> message;
    // When above 0, OnReplyOverdue is called this long after the request unless its reply or
    // silence came first; 0: the port's reply time-out alone decides.
    int replyWaitMs = 0;
    bool operator==(const Send&) const = default;
};
struct Beep {
    bool operator==(const Beep&) const = default;
};
// Show the progress window ("Запись памяти программ"), focus on it.
struct OpenProgress {
    bool operator==(const OpenProgress&) const = default;
};
// The write ended; hide the progress window, focus back to the poll button. The window's close
// beeps are separate Beep effects.
struct CloseProgress {
    bool operator==(const CloseProgress&) const = default;
};
struct ShowError {
    ErrorKind kind;
    std::string detail;  // FileRefused: the open procedure's reason (UTF-8)
    bool operator==(const ShowError&) const = default;
};
// Close and open the chosen port; answer with OnPortOpened or OnPortFailed.
struct ReopenPort {
    bool operator==(const ReopenPort&) const = default;
};
// Close the port. No answer is needed: the state already says it is closed.
struct ClosePort {
    bool operator==(const ClosePort&) const = default;
};
// Handle the device change as outside a write (lists refreshed, the port reopened or shown as
// missing).
struct RefreshPorts {
    bool operator==(const RefreshPorts&) const = default;
};
// A frame or a silence that answered no request on the wire, dropped without effect (for
// traces).
struct Ignored {
    IgnoredWhy why;
    bool operator==(const Ignored&) const = default;
};
}  // namespace effect
using Effect = std::variant<effect::Send, effect::Beep, effect::OpenProgress, effect::CloseProgress,
                            effect::ShowError, effect::ReopenPort, effect::ClosePort,
                            effect::RefreshPorts, effect::Pause, effect::Ignored>;

class InstrumentSession {
  public:
    // Watchdog ticks (100 ms each) after a device change during a write before it is given up.
    static constexpr int32_t kWatchdogReload = 25;
    // Missed or refused replies one write tolerates by default; the third ends it.
    static constexpr uint32_t kWriteRetries = 2;
    static constexpr uint32_t kMaxWriteRetries = 1000;
    // Answers of the application to the request to enter the bootloader, in a row, before the
    // bootloader counts as missing: one alone may be its poll reply repeated on the line.
    static constexpr uint32_t kNoBootloaderAnswers = 2;
    static constexpr int kRequestPauseMs = 30;
    // The addresses an instrument can have.
    static constexpr uint32_t kMaxNetworkAddress = 159;
    static constexpr uint32_t kMaxSerialNumber = 16'777'215;

    // The images are read when a write is laid out and to decide what is offered; the images
    // viewed must outlive the session.
    InstrumentSession(ImageView programImage, ImageView dataImage);

    const SessionState& State() const { return state_; }
    // Effects produced since the last call, in order; the list is emptied.
    std::vector<Effect> TakeEffects();

    // Operator.
    void StartOrStopPollByAddress();  // the poll-by-address button
    void StartOrStopPollBySerial();   // the poll-by-serial-number button
    // A script's start of the poll of one instrument, as the button starts it: by address the
    // port is reopened first (ReopenPort), by serial number the poll runs on the port as it is.
    // Does nothing while a poll runs or starts; a number out of range leaves the last one.
    void PollInstrument(PollMode mode, uint32_t number);
    void SwitchSection();  // the section button
    // An instrument found in its bootloader (steady poll of its own) is asked to start its
    // application, then polled until the application answers; asked again, it starts over.
    // The window offers no such switch; the command line does.
    void StartApplicationFromBootloader();
    // WriteProg: does nothing unless the write is offered and the image has rows. The host
    // reloads a changed file first and calls RefuseProgramWrite instead when it no longer loads.
    void StartProgramWrite();
    void RefuseProgramWrite(std::string reason);
    void StartDataWrite();  // the data write button
    void CancelWrite();     // the progress window's "Отмена"
    // An image was opened or failed to open: offers whose image is no longer loaded are
    // withdrawn (a newly loaded one is offered by the next reply from the bootloader).
    void OnImagesChanged();
    // Address edits: the text typed; the state's address takes it when valid. Returns the text
    // the edit shows afterwards (the value in force).
    std::string ApplyNetworkAddressText(std::string_view text);
    std::string ApplySerialNumberText(std::string_view text);

    // Port (from the port connection control).
    void OnPortOpened();
    void OnPortFailed();  // could not be opened, or failed while open
    void OnPortClosed();  // closed by the host on its own account (page switch, device change)
    // A device change while a write runs: arms the reply watchdog. Outside a write it does
    // nothing; the host handles the change itself.
    void OnDeviceChangeDuringWrite();
    void ResetWorkPage();  // the port control's work-page reset: exchange state back to start

    // The pause asked for by a Pause effect has ended: the next request is laid and sent.
    void OnPauseEnd();
    // The wait a Send asked for has run out with its request still unanswered: taken as its
    // silence.
    void OnReplyOverdue();
    // How long the request that asks the application to enter its bootloader waits for an
    // answer before it is sent again (the application reboots without one); 0: the port's reply
    // time-out, as the window does.
    void SetEntryWaitMs(int ms) { entryWaitMs_ = ms; }
    // After this many polls in a row go unanswered (identification, the entry into the
    // bootloader, its version, the steady polls; not the bootloader's queries) the poll stops and
    // the state says the instrument is silent; 0: never (the window goes on showing "Нет
    // связи!!!").
    void SetSilenceLimit(uint32_t requests) { silenceLimit_ = requests; }
    // Missed or refused replies a program write tolerates (0..kMaxWriteRetries); one more ends
    // it. Applies from the next write.
    void SetWriteRetries(uint32_t misses);
    // Every program write confirms each acknowledged chunk with a bootloader poll before the
    // next: the acknowledgement names no row, so only then can a repeated one never be taken
    // for a lost chunk's.
    void SetConfirmChunks(bool on) {
        confirmation_ = on ? ChunkConfirmation::Always : ChunkConfirmation::AfterStray;
    }
    void SetChunkConfirmation(ChunkConfirmation c) { confirmation_ = c; }
    // True while a request is on the wire and its reply or silence is awaited.
    bool AwaitingReply() const { return wire_ == Wire::Awaiting; }
    // Line (from the frame codec): a good message, or the reply time-out. Either counts only
    // while a request is on the wire; anything else is dropped.
    void OnReply(std::span<const uint8_t> message);
    void OnSilence();

    // The 100 ms timer tick (reply watchdog).
    void OnTick();

  private:
    // The exchange's steps; StepStart is also "none" for the saved and the pending step.
    enum class ExchangeStep : uint8_t {
        StepStart,
        StepIdentify,
        StepEnterBootloader,
        StepReadBootloader,
        StepWatch,
        StepWatchBootloader,
        StepGoToBootloader,
        StepGoToApplication,
        StepStartApplication,  // the bootloader's start request, from its own steady poll
        StepAwaitApplication,  // polls until the started application answers
        StepWriteProgram,
        StepQueryT,
        StepQuery4,
        StepQueryPageSize,
    };
    // What the last reply said, as far as the next step depends on it.
    enum class ReplyKind : uint8_t {
        ReplyNone,
        ReplyBootloaderAnswered,
        ReplyApplicationAnswered,
        ReplyStayInBootloader,
        ReplyNoBootloader,
        ReplyInBootloader,
        ReplyInApplication,
    };
    static ExchangeStep NextStep(ExchangeStep step, ReplyKind last);
    static SessionPhase PhaseOf(ExchangeStep step);
    void SetStep(ExchangeStep step);

    template <class E, class... Args>
    void Emit(Args&&... args) {
        effects_.emplace_back(std::in_place_type<E>, std::forward<Args>(args)...);
    }
    void Beeps(int n);
    void ShowError(ErrorKind kind, std::string detail = {});
    void ResetExchange();
    void ClearOffers();
    void OfferWrites();
    void StopPoll();
    void StartPoll(PollMode mode);
    void SendNextRequest();  // asks for the pause before the next request
    void LayRequest();
    bool TakesPendingWrite() const;
    void RestartIdentification();
    void Ignore(IgnoredWhy why);
    // A frame that answers nothing on the wire: dropped, and the line counts as unsettled.
    void Stray(IgnoredWhy why);
    bool AnswersRequestOnWire(std::span<const uint8_t> d) const;
    void AppendStepRequest(std::vector<uint8_t>& m);
    void AppendWriteChunk(std::vector<uint8_t>& m);
    void HandleReply(std::span<const uint8_t> d);
    // HandleReply by step family.
    void IdentifyReply(std::span<const uint8_t> d);
    void WatchReply(std::span<const uint8_t> d);
    void SwitchReply(std::span<const uint8_t> d);
    void WriteReply(std::span<const uint8_t> d);
    void BootloaderQueryReply(std::span<const uint8_t> d);
    void HandleNoReply();
    bool TakesSilenceLimit() const;
    void RefuseApplicationStart();
    void EndOneOff();
    void ChunkAccepted();
    void ChunkFailed(bool refused);
    void WriteMissed(bool refused);
    void EndWrite();  // the progress window's close and its reaction
    void EndWriteOnPortLoss();

    SessionState state_;
    std::vector<Effect> effects_;
    ImageView programImage_;
    ImageView dataImage_;

    ExchangeStep step_ = ExchangeStep::StepStart;
    ReplyKind lastReply_ = ReplyKind::ReplyNone;
    ExchangeStep savedStep_ = ExchangeStep::StepStart;    // StepStart: none
    ExchangeStep pendingStep_ = ExchangeStep::StepStart;  // StepStart: none
    int addressLength_ = 1;
    uint8_t chunkBytes_ = 0;
    uint32_t retriesLeft_ = 0;
    uint32_t writeRetries_ = kWriteRetries;
    ChunkConfirmation confirmation_ = ChunkConfirmation::AfterStray;
    // The line showed, since the poll began, a frame that was not the awaited reply.
    bool lineUnsettled_ = false;
    // Confirming: the accepted chunk is followed by a bootloader poll before the next one.
    bool confirmDue_ = false;
    uint32_t applicationEntryAnswers_ = 0;
    // The request on the wire (address bytes first) and the length of its address.
    std::vector<uint8_t> onWire_;
    size_t onWireAddressLength_ = 1;
    bool watchdogArmed_ = false;
    int32_t watchdogTicks_ = kWatchdogReload;
    bool resendDue_ = false;
    uint32_t silenceLimit_ = 0;
    uint32_t pollSilences_ = 0;  // line time-outs in a row that count toward the limit
    bool overdue_ = false;       // the silence being handled is a shorter wait's

    // Where the request rhythm stands: nothing going on, the pause before a request, or a
    // request on the wire waiting for its reply or silence.
    enum class Wire : uint8_t { Idle, Pausing, Awaiting };
    Wire wire_ = Wire::Idle;
    // The request on the wire no longer counts: its answer is dropped and the rhythm goes on.
    bool withdrawn_ = false;
    // A write request went unanswered, so its acknowledgement may still come, late, and would
    // be taken for the next chunk's. Before the resend the instrument answers a poll: it
    // answers in order, so once the poll's reply is in, nothing of the earlier request is left.
    bool writeSyncDue_ = false;
    bool syncOnWire_ = false;  // the request on the wire is that poll (or a confirming one)
    // The close that comes with the reopen asked for a poll start; any other close forgets it.
    bool reopenAsked_ = false;
    int entryWaitMs_ = 0;
};

}  // namespace brandwick
