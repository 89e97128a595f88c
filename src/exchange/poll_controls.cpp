// The operator's poll, address and section controls of the work page.
#include <string>

#include "exchange/exchange.h"
#include "exchange/exchange_rules.h"

namespace brandwick {

namespace {

// Turns the operator's clicks and key presses into changes of State that the request cycle works
// from. The two poll buttons toggle State.PollMode, set the address length and send the first
// request; from then on the reply handler sends the next one after each event. The section button
// sends nothing itself and only leaves its wish in State.PendingStep. The edit handlers share
// EnterKeyHandled and pass the typed text through ApplyAddressText, which stores a number only
// when it is in range.
constexpr const char* kStartByAddress = "Начать опрос по сетевому адресу";
constexpr const char* kStopByAddress = "Остановить опрос по сетевому адресу";
constexpr const char* kStartBySerial = "Начать опрос по серийному номеру";
constexpr const char* kStopBySerial = "Остановить опрос по серийному номеру";
constexpr const char* kOtherSection = "Перейти в другую секцию программы";

constexpr uint32_t kMaxNetworkAddress = 159;
constexpr uint32_t kMaxSerialNo = 16'777'215;

Control EditOf(Exchange::AddressKind kind) {
    return kind == Exchange::AddressKind::NetworkAddress ? Control::NetAddress
                                                         : Control::SerialNumber;
}

Control PollButtonOf(Exchange::AddressKind kind) {
    return kind == Exchange::AddressKind::NetworkAddress ? Control::RequestAddress
                                                         : Control::RequestSerial;
}

}  // namespace

// What both stop branches show once PollMode is off.
void Exchange::StopPollDisplay() {
    // Both buttons lose their bold here, so either stop branch can call this; each caller restores
    // its own button's caption.
    view_.SetBold(Control::RequestSerial, false);
    view_.SetBold(Control::RequestAddress, false);
    view_.SetEnabled(Control::ChangeProgrammSection, false);
    view_.SetCaption(Control::ChangeProgrammSection, kOtherSection);
    view_.SetCaption(Control::WeAreIn, "");
    view_.SetColour(Control::WeAreIn, Colour::White);
    view_.SetEnabled(Control::WriteProg, false);
    view_.SetEnabled(Control::WriteData, false);
}

void Exchange::RequestAddressClick() {
    view_.Beep();
    if (State.PollMode == PollKind::PollOff) {
        // Even a reopen that fails leaves nothing identified to write to.
        view_.SetEnabled(Control::WriteProg, false);
        view_.SetEnabled(Control::WriteData, false);
        if (portActions_) {
            portActions_->ClosePort();
            portActions_->OpenChosenPort();
        }
        // A failed open ends the click with PollMode still off and the caption unchanged, so the
        // next click tries to start again.
        if (State.PortFailed)
            return;  // the port control has shown why
        if (portActions_)
            portActions_->ResetWorkPage();
        view_.SetCaption(Control::RequestAddress, kStopByAddress);
        view_.SetBold(Control::RequestAddress, true);
        view_.SetEnabled(Control::RequestSerial, false);
        // Set before the request goes out: the reply handler finds the code byte by AddressLength
        // and drops every event while PollMode is PollOff.
        State.AddressLength = 1;
        State.PollMode = PollKind::PollByAddress;
        view_.SetCaption(Control::WeAreIn, "??????");
        view_.SetColour(Control::WeAreIn, Colour::White);
        SendNextRequest();
    } else {
        State.PollMode = PollKind::PollOff;
        view_.SetCaption(Control::RequestAddress, kStartByAddress);
        StopPollDisplay();
    }
}

void Exchange::RequestSerialClick() {
    view_.Beep();
    if (State.PollMode == PollKind::PollOff) {
        if (portActions_)
            portActions_->ResetWorkPage();
        view_.SetCaption(Control::RequestSerial, kStopBySerial);
        view_.SetEnabled(Control::RequestAddress, false);
        view_.SetBold(Control::RequestSerial, true);
        // With length 4 the reply handler reads the code byte at D[4] instead of D[1].
        State.AddressLength = 4;
        State.PollMode = PollKind::PollBySerial;
        SendNextRequest();
    } else {
        State.PollMode = PollKind::PollOff;
        view_.SetCaption(Control::RequestSerial, kStartBySerial);
        view_.SetEnabled(Control::RequestAddress, true);
        StopPollDisplay();
    }
}

void Exchange::ChangeProgrammSectionClick() {
    if (State.Step != ExchangeStep::StepWatch)
        return;
    // The target is the opposite of the section that answered last; with any other LastReply there
    // is no known section to leave.
    if (State.LastReply == ReplyKind::ReplyInBootloader) {
        view_.Beep();
        State.PendingStep = ExchangeStep::StepGoToApplication;
    } else if (State.LastReply == ReplyKind::ReplyInApplication) {
        view_.Beep();
        State.PendingStep = ExchangeStep::StepGoToBootloader;
    } else {
        return;
    }
    // The question marks last until the switch ends: while PendingStep is set, StepWatch replies
    // neither rewrite this caption nor enable the write buttons.
    view_.SetCaption(Control::WeAreIn, "??????");
    view_.SetColour(Control::WeAreIn, Colour::White);
    view_.SetEnabled(Control::WriteProg, false);
    view_.SetEnabled(Control::WriteData, false);
}

void Exchange::ApplyAddressText(AddressKind kind) {
    const Control edit = EditOf(kind);
    const uint32_t v = LeadingNumberAbs(view_.Caption(edit));
    if (kind == AddressKind::NetworkAddress) {
        // With NetworkAddress at 5, typing 200 fails the test against 159, so State keeps 5 and
        // the edit shows 5 again. Zero is refused too, and the limit keeps the cast to uint8_t
        // lossless.
        if (v >= 1 && v <= kMaxNetworkAddress)
            State.NetworkAddress = static_cast<uint8_t>(v);
        view_.SetCaption(edit, std::to_string(State.NetworkAddress));
    } else {
        if (v >= 1 && v <= kMaxSerialNo)
            State.SerialNo = v;
        view_.SetCaption(edit, std::to_string(State.SerialNo));
    }
}

void Exchange::AddressEditEnter(AddressKind kind) {
    view_.SetColour(EditOf(kind), Colour::Lime);
}

void Exchange::AddressEditExit(AddressKind kind) {
    view_.SetColour(EditOf(kind), Colour::White);
    ApplyAddressText(kind);
    view_.SetFocus(PollButtonOf(kind));
}

void Exchange::AddressEditKeyPress(AddressKind kind, char key) {
    if (key == '\r') {
        view_.SetColour(EditOf(kind), Colour::White);
        // Tells AddressEditKeyUp that the coming release belongs to Enter. Without it the release
        // would paint the edit Lime again after its value was taken.
        EnterKeyHandled = true;
        ApplyAddressText(kind);
        view_.SetFocus(PollButtonOf(kind));  // the window runs the exit reaction on the move
    } else {
        EnterKeyHandled = false;
        view_.SetColour(EditOf(kind), Colour::Lime);
    }
}

void Exchange::AddressEditKeyUp(AddressKind kind) {
    // The flag serves one release only, so the next key marks the edit as being changed again.
    if (EnterKeyHandled) {
        EnterKeyHandled = false;
    } else {
        view_.SetColour(EditOf(kind), Colour::Lime);
    }
}

}  // namespace brandwick
