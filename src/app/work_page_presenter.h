#pragma once
// The work page's presenter: draws the instrument session's state on the widgets (captions,
// colours, bold fonts, enabled states), carries out its effects (beeps, boxes, the progress
// window, the port) and turns the operator's presses and the port control's news into the
// session's verbs, run through its host.
//
// Thread use: window thread only.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "exchange/instrument_session.h"
#include "exchange/session_host.h"
#include "exchange/window_view.h"
#include "ports/port_control.h"

namespace brandwick {

// The progress window as the presenter drives it; shown without a nested event loop.
class ProgressView {
  public:
    virtual ~ProgressView() = default;
    virtual void OpenProgress(const std::string& caption) = 0;
    virtual void CloseProgress() = 0;
    virtual void ShowProgress(int percent) = 0;
};

class WorkPagePresenter final : public SessionClient, public PortSessionLink {
  public:
    enum class AddressEdit { NetworkAddress, SerialNumber };

    WorkPagePresenter(WindowView& view, ProgressView& progress);

    // Wired once by the owner after the host and the port control exist.
    void Attach(SessionHost& host, PortControl& ports);
    // While the window goes: nothing is drawn and no box is shown any more.
    void Detach();

    // The operator.
    void RequestAddressPressed();
    void RequestSerialPressed();
    void ChangeSectionPressed();
    // reloadChanged: reloads the program file when it changed since it was opened and answers
    // the refusal's reason (empty: it loads, or it did not change).
    void WriteProgramPressed(const std::function<std::string()>& reloadChanged);
    void WriteDataPressed();
    void CancelPressed();
    void ImagesChanged();
    // Address edits: focus in and out, a key pressed (13 Enter, 8, 27, or the character), a key
    // released.
    void EditEntered(AddressEdit edit);
    void EditLeft(AddressEdit edit);
    void EditKeyPressed(AddressEdit edit, char key);
    void EditKeyReleased(AddressEdit edit);

    // SessionClient.
    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override;

    // PortSessionLink.
    void PortOpened() override;
    void PortFailed() override;
    void PortClosed() override;
    void WorkPageReset() override;
    bool PollRunning() const override;
    bool WriteRunning() const override;
    void DeviceChangeDuringWrite() override;
    void StopPoll() override;
    std::string NetworkAddressText() const override;
    std::string SerialNumberText() const override;

  private:
    template <class Verb>
    void Run(Verb&& verb) {
        if (host_)
            host_->Run(std::forward<Verb>(verb));
    }
    void Draw(const SessionState& s);
    void Carry(const Effect& e);
    void ApplyEditText(AddressEdit edit);

    WindowView& view_;
    ProgressView& progress_;
    SessionHost* host_ = nullptr;
    PortControl* ports_ = nullptr;
    SessionState shown_;
    bool enterKeyHandled_ = false;
};

}  // namespace brandwick
