#pragma once
// The work page's presenter: draws the instrument session's state on the widgets (captions,
// colours, bold fonts, enabled states), carries out its effects (beeps, boxes, the progress
// window), draws what the port control reports (the port's labels, the work page's reset, the
// settings page's port box and detection switches), opens the firmware files the operator
// chooses and turns the operator's presses into the session's verbs, run through its host.
//
// Thread use: window thread only.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/progress_view.h"
#include "app/window_view.h"
#include "exchange/instrument_session.h"
#include "exchange/scheduler.h"
#include "exchange/session_host.h"
#include "image/firmware_image.h"
#include "ports/port_control.h"

namespace brandwick {

class WorkPagePresenter final : public SessionClient, public PortObserver {
  public:
    using AddressEdit = brandwick::AddressEdit;

    // program: the program image, reloaded before a write when its file changed on disk; data:
    // the data image.
    WorkPagePresenter(WindowView& view, ProgressView& progress, FirmwareImage& program,
                      FirmwareImage& data);

    // Wired once by the owner after the host exists. The clock times the writes (their rate and
    // duration); without it they are shown without times.
    void Attach(SessionHost& host, const Scheduler* clock = nullptr);
    // While the window goes: nothing is drawn and no box is shown any more.
    void Detach();
    // Run after a program file has loaded; each text it gives is shown in a box of its own (the
    // owner's files the new one would be written into).
    void SetProgramFileCheck(std::function<std::vector<std::string>()> check) {
        programFileCheck_ = std::move(check);
    }

    // The operator.
    void PollByAddressPressed();
    void PollBySerialPressed();
    void ChangeSectionPressed();
    // Another program may have rewritten the file since it was opened: it is loaded again
    // first, and the write does not start when it no longer loads.
    void WriteProgramPressed();
    void WriteDataPressed();
    void CancelPressed();
    // The open buttons: the file dialog, then the chosen file is loaded.
    void OpenProgramPressed();
    void OpenDataPressed();
    // A firmware file dropped on the window or named on the command line: loaded as a chosen
    // one is.
    void OpenProgramFile(const std::string& path);
    void ImagesChanged();
    // Address edits: focus in and out, a key pressed, a key released.
    void EditEntered(AddressEdit edit);
    void EditLeft(AddressEdit edit);
    void EditKeyPressed(AddressEdit edit, EditKey key);
    void EditKeyReleased(AddressEdit edit);

    // SessionClient.
    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override;

    // PortObserver.
    void OnPortUpdate(const PortReport& report, std::span<const PortEvent> events) override;

  private:
    template <class Verb>
    void Run(Verb&& verb) {
        if (host_)
            host_->Run(std::forward<Verb>(verb));
    }
    void Draw(const SessionState& s);
    void Carry(const Effect& e);
    void ChooseAndOpen(bool program);
    void OpenFile(bool program, const std::string& path);
    void ApplyEditText(AddressEdit edit);
    void DrawPort(const PortReport& r, PortEvent e);
    // The port state label shows the port open; the number's hint names its device.
    void ShowPortOpen(const std::string& devicePath);
    // No section, no versions, no switch offered.
    void BlankInstrument();
    // The progress window's figures of the running write.
    void ShowWriteFigures(const WriteProgress& w);
    // Bytes of the image a write has sent, and milliseconds since it started.
    uint32_t BytesWritten(const WriteProgress& w) const;
    int64_t WriteElapsedMs() const;
    // The address values in force, as the edits show them.
    std::string NetworkAddressText() const;
    std::string SerialNumberText() const;

    WindowView& view_;
    ProgressView& progress_;
    FirmwareImage& program_;
    FirmwareImage& data_;
    std::function<std::vector<std::string>()> programFileCheck_;
    SessionHost* host_ = nullptr;
    const Scheduler* clock_ = nullptr;
    int64_t writeStartMs_ = 0;
    SessionState shown_;
    bool enterKeyHandled_ = false;
};

}  // namespace brandwick
