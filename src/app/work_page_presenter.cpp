/*
 * Translates between the instrument session and the widgets in both directions. Presses become
 * verbs passed through Run to the session host; the resulting state comes back in OnSessionUpdate,
 * where Draw paints the differences from the last drawn state, shown_, and Carry then performs the
 * effects in order. Port reports take a separate path through DrawPort, which paints some of the
 * same widgets without touching shown_. Attach must come before any of this has an effect on the
 * session, and after Detach both update paths return at once.
 */
#include "app/work_page_presenter.h"

#include "image/firmware_image.h"

#include <algorithm>
#include <utility>

#include "text/cp1251.h"
#include "text/texts.h"

namespace brandwick {

namespace {

// A caption with its colour, kept together so that a label leaving a red state gets its white back
// along with the new text. The text is not owned.
struct Shown {
    const char* text;
    Colour colour;
};

Shown SectionText(SectionShown s) {
    switch (s) {
        case SectionShown::Asking:
            return {texts::kAsking, Colour::White};
        case SectionShown::Bootloader:
            return {texts::kInBootloader, Colour::White};
        case SectionShown::Application:
            return {texts::kInApplication, Colour::White};
        case SectionShown::NoLink:
            return {texts::kNoLink, Colour::Red};
        // Blank shares the final return with any value outside the enumerators, so the function
        // always gives a valid text.
        case SectionShown::Blank:
            break;
    }
    return {"", Colour::White};
}

void DrawVersion(WindowView& view, Control label, const VersionLabel& v) {
    switch (v.shown) {
        case VersionShown::Blank:
            view.SetCaption(label, "");
            view.SetColour(label, Colour::White);
            return;
        case VersionShown::Text:
            // The version text arrives in code page 1251, while the view takes UTF-8; without the
            // conversion, letters beyond ASCII would be garbled.
            view.SetCaption(label, Cp1251ToUtf8(v.text));
            view.SetColour(label, Colour::White);
            return;
        case VersionShown::NoLink:
            view.SetCaption(label, texts::kNoLink);
            view.SetColour(label, Colour::Red);
            return;
        case VersionShown::Missing:
            view.SetCaption(label, texts::kNoBootloader);
            view.SetColour(label, Colour::Red);
            return;
        case VersionShown::Unknown:
            view.SetCaption(label, texts::kAsking);
            return;
    }
}

// Any value other than NetworkAddress counts as the serial number, here and in PollButtonOf, so a
// third edit would need both functions changed.
Control EditControl(WorkPagePresenter::AddressEdit edit) {
    return edit == WorkPagePresenter::AddressEdit::NetworkAddress ? Control::NetworkAddress
                                                                  : Control::SerialNumber;
}

Control PollButtonOf(WorkPagePresenter::AddressEdit edit) {
    return edit == WorkPagePresenter::AddressEdit::NetworkAddress ? Control::PollByAddressButton
                                                                  : Control::PollBySerialButton;
}

}  // namespace

// Keeps references to all four objects, which must therefore outlive the presenter.
WorkPagePresenter::WorkPagePresenter(WindowView& view, ProgressView& progress,
                                     FirmwareImage& program, FirmwareImage& data)
    : view_(view), progress_(progress), program_(program), data_(data) {}

void WorkPagePresenter::Attach(SessionHost& host, const Scheduler* clock) {
    host_ = &host;
    clock_ = clock;
    // Takes the state as already drawn without painting anything: the first update then touches
    // just what differs from this moment.
    shown_ = host.State();
}

void WorkPagePresenter::Detach() {
    // Clearing the pointer is the whole switch-off: Run does nothing without a host, and the
    // update handlers test it first.
    host_ = nullptr;
}

// ---- operator -------------------------------------------------------------------------------

void WorkPagePresenter::PollByAddressPressed() {
    // Whether this starts or stops the poll is the session's decision; the button's new caption
    // comes from Draw once the poll mode changes.
    Run([](InstrumentSession& s) { s.StartOrStopPollByAddress(); });
}

void WorkPagePresenter::PollBySerialPressed() {
    Run([](InstrumentSession& s) { s.StartOrStopPollBySerial(); });
}

void WorkPagePresenter::ChangeSectionPressed() {
    Run([](InstrumentSession& s) { s.SwitchSection(); });
}

void WorkPagePresenter::WriteProgramPressed() {
    // Tested before the file is looked at, so that a press while no write is offered neither
    // reloads the image nor changes its label.
    if (!host_ || !host_->State().writeProgramOffered)
        return;
    if (ImageFileChanged(program_)) {
        const ImageOpenOutcome reloaded = ReloadImageFile(program_);
        view_.SetCaption(Control::ProgramFile, reloaded.labelText);
        if (!reloaded.loaded) {
            std::string reason = reloaded.errorText;
            // The verb captures the local reason by reference, so it has to be carried out before
            // Run returns.
            Run([&](InstrumentSession& s) {
                s.RefuseProgramWrite(std::move(reason));
                s.OnImagesChanged();
            });
            // Leaves before StartProgramWrite, so a file that no longer loads is not written from
            // an older image.
            return;
        }
    }
    Run([](InstrumentSession& s) { s.StartProgramWrite(); });
}

void WorkPagePresenter::WriteDataPressed() {
    Run([](InstrumentSession& s) { s.StartDataWrite(); });
}

void WorkPagePresenter::CancelPressed() {
    Run([](InstrumentSession& s) { s.CancelWrite(); });
}

void WorkPagePresenter::OpenProgramPressed() {
    ChooseAndOpen(true);
}

void WorkPagePresenter::OpenDataPressed() {
    ChooseAndOpen(false);
}

// Beeps and loads just as the open button does, without the dialog in between.
void WorkPagePresenter::OpenProgramFile(const std::string& path) {
    view_.Beep();
    OpenFile(true, path);
}

void WorkPagePresenter::ChooseAndOpen(bool program) {
    view_.Beep();
    const char* title = program ? texts::kProgFileDialogTitle : texts::kDataFileDialogTitle;
    const char* filter = program ? texts::kProgFileDialogFilter : texts::kDataFileDialogFilter;
    // The dialog opens in the folder remembered by the image being chosen, so program and data
    // files each keep their own.
    const std::string path =
        view_.ChooseFile(title, filter, (program ? program_ : data_).lastDirectory);
    // A cancelled dialog leaves the image, its label and the buttons as they were.
    if (path.empty())
        return;
    OpenFile(program, path);
}

// Updates the widgets and the session first and shows boxes last. ShowErrorBox returns when the
// operator dismisses it, so anything placed after a box would wait for that.
void WorkPagePresenter::OpenFile(bool program, const std::string& path) {
    const ImageOpenOutcome outcome = OpenImageFile(program ? program_ : data_, path);
    view_.SetCaption(program ? Control::ProgramFile : Control::DataFile, outcome.labelText);
    // The outcome can just switch the button off here; switching it on is left to Draw, when the
    // session offers the write.
    if (outcome.disableWriteButton)
        view_.SetEnabled(program ? Control::WriteProgramButton : Control::WriteDataButton, false);
    ImagesChanged();
    if (!outcome.errorText.empty())
        view_.ShowErrorBox(outcome.errorText, texts::kAttention);
    // The check is optional, and calling an empty std::function would throw, hence the test for
    // it. It does not run for data files or after a failed load.
    if (program && outcome.loaded && programFileCheck_) {
        for (const std::string& told : programFileCheck_())
            view_.ShowErrorBox(told, texts::kAttention);
    }
}

void WorkPagePresenter::ImagesChanged() {
    // The note of the last write belongs to the file written then.
    if (host_)
        view_.SetCaption(Control::LastWriteNote, "");
    Run([](InstrumentSession& s) { s.OnImagesChanged(); });
}

void WorkPagePresenter::ApplyEditText(AddressEdit edit) {
    const Control c = EditControl(edit);
    const std::string typed = view_.Caption(c);
    std::string shown;
    // Takes the edit's text to the session and brings back the text to display, which may differ
    // from what was typed. The result is written through a reference, so it is ready when Run
    // returns.
    Run([&](InstrumentSession& s) {
        shown = edit == AddressEdit::NetworkAddress ? s.ApplyNetworkAddressText(typed)
                                                    : s.ApplySerialNumberText(typed);
    });
    view_.SetCaption(c, shown);
}

void WorkPagePresenter::EditEntered(AddressEdit edit) {
    view_.SetColour(EditControl(edit), Colour::Lime);
}

// Also runs nested inside EditKeyPressed when Enter moves the focus; the text is then applied a
// second time, starting from what the first pass put into the edit.
void WorkPagePresenter::EditLeft(AddressEdit edit) {
    view_.SetColour(EditControl(edit), Colour::White);
    ApplyEditText(edit);
    view_.SetFocus(PollButtonOf(edit));
}

void WorkPagePresenter::EditKeyPressed(AddressEdit edit, EditKey key) {
    if (key.name == EditKey::Name::Enter) {
        view_.SetColour(EditControl(edit), Colour::White);
        // Set before the focus moves, because the release of this same Enter still follows and
        // would otherwise paint the finished edit lime again.
        enterKeyHandled_ = true;
        ApplyEditText(edit);
        view_.SetFocus(PollButtonOf(edit));  // the window runs the exit reaction on the move
    } else {
        // Any other key means editing goes on, so a mark left by an earlier Enter is dropped and
        // the next release paints lime.
        enterKeyHandled_ = false;
        view_.SetColour(EditControl(edit), Colour::Lime);
    }
}

void WorkPagePresenter::EditKeyReleased(AddressEdit edit) {
    // The mark covers a single release: Enter pressed and released leaves the edit white, and the
    // release of the next key turns it lime.
    if (enterKeyHandled_) {
        enterKeyHandled_ = false;
    } else {
        view_.SetColour(EditControl(edit), Colour::Lime);
    }
}

// ---- session --------------------------------------------------------------------------------

void WorkPagePresenter::OnSessionUpdate(const SessionState& state,
                                        std::span<const Effect> effects) {
    if (!host_)
        return;
    // Drawing comes first because Carry reads shown_, for example to tell a completed write from
    // one that was broken off.
    Draw(state);
    // An effect may run further verbs (a box's nested loop); their updates draw the newer state.
    const std::vector<Effect> own(effects.begin(), effects.end());
    // Walks the copy, since the caller's span may no longer be valid once a box has let other
    // events run.
    for (const Effect& e : own) {
        // Tested again for each effect: the window may have been detached while the previous
        // effect's box was open.
        if (!host_)
            return;
        Carry(e);
    }
}

// Only what changed since the last drawing is touched: the port control's reports draw the
// port's side of the same widgets, and that drawing stands until the session changes that part.
void WorkPagePresenter::Draw(const SessionState& s) {
    // The new state is stored before any widget is touched, and the old one is kept for the
    // comparisons below.
    const SessionState was = std::exchange(shown_, s);

    // The note of the last completed write stands until a poll starts or a write does.
    const bool writeStarted = s.write.active && !was.write.active;
    if ((s.poll != PollMode::Off && was.poll == PollMode::Off) || writeStarted)
        view_.SetCaption(Control::LastWriteNote, "");
    // Must precede the figures further down, which subtract this start from the current time.
    if (writeStarted)
        writeStartMs_ = clock_ ? clock_->NowMs() : 0;

    // First undoes the look of the old mode, then applies the new one, so a direct change from one
    // poll to the other comes out right as well as a start or a stop.
    if (s.poll != was.poll) {
        if (was.poll == PollMode::ByAddress) {
            view_.SetCaption(Control::PollByAddressButton, texts::kStartByAddress);
        } else if (was.poll == PollMode::BySerial) {
            view_.SetCaption(Control::PollBySerialButton, texts::kStartBySerial);
            view_.SetEnabled(Control::PollByAddressButton, true);
        }
        // Bold is taken off both buttons and put back on the one whose poll is running, so the two
        // are never bold together.
        view_.SetBold(Control::PollBySerialButton, false);
        view_.SetBold(Control::PollByAddressButton, false);
        if (s.poll == PollMode::ByAddress) {
            view_.SetCaption(Control::PollByAddressButton, texts::kStopByAddress);
            view_.SetBold(Control::PollByAddressButton, true);
            view_.SetEnabled(Control::PollBySerialButton, false);
        } else if (s.poll == PollMode::BySerial) {
            view_.SetCaption(Control::PollBySerialButton, texts::kStopBySerial);
            view_.SetEnabled(Control::PollByAddressButton, false);
            view_.SetBold(Control::PollBySerialButton, true);
        }
    }
    // A poll change repaints the section even when its value is the same, because port events may
    // have blanked the label without shown_ knowing.
    if (s.section != was.section || s.poll != was.poll) {
        const Shown shown = SectionText(s.section);
        view_.SetCaption(Control::Section, shown.text);
        view_.SetColour(Control::Section, shown.colour);
    }
    if (s.bootloader != was.bootloader)
        DrawVersion(view_, Control::BootloaderVersion, s.bootloader);
    if (s.application != was.application)
        DrawVersion(view_, Control::ApplicationVersion, s.application);
    // Caption and enabled state change together, so the button cannot name a section while the
    // session offers no switch.
    if (s.switchOffer != was.switchOffer) {
        switch (s.switchOffer) {
            case SwitchOffer::None:
                view_.SetEnabled(Control::SwitchSectionButton, false);
                view_.SetCaption(Control::SwitchSectionButton, texts::kOtherSection);
                break;
            case SwitchOffer::ToApplication:
                view_.SetEnabled(Control::SwitchSectionButton, true);
                view_.SetCaption(Control::SwitchSectionButton, texts::kGoToApplication);
                break;
            case SwitchOffer::ToBootloader:
                view_.SetEnabled(Control::SwitchSectionButton, true);
                view_.SetCaption(Control::SwitchSectionButton, texts::kGoToBootloader);
                break;
        }
    }
    // Follows changes of the offer alone: a button that OpenFile has switched off stays off until
    // the offer next changes.
    if (s.writeProgramOffered != was.writeProgramOffered)
        view_.SetEnabled(Control::WriteProgramButton, s.writeProgramOffered);
    if (s.writeDataOffered != was.writeDataOffered)
        view_.SetEnabled(Control::WriteDataButton, s.writeDataOffered);
    // The figures first, so that they stand when the bar moves.
    if (s.write.active && (writeStarted || s.write.row != was.write.row ||
                           s.write.chunksResent != was.write.chunksResent))
        ShowWriteFigures(s.write);
    // The progress window's close puts the bar back to 0 itself.
    if (s.write.active && s.write.percent != was.write.percent)
        progress_.ShowProgress(s.write.percent);
}

// The last row may be only partly filled, so the product is capped at the image's size. If rows
// held 16 bytes and the image 100, 7 rows would give 112, shown as 100. Multiplying in 64 bits
// keeps a large row count from wrapping before the cap.
uint32_t WorkPagePresenter::BytesWritten(const WriteProgress& w) const {
    return static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{w.row} * ImageRowSize, program_.sizeBytes));
}

// A write started at 5000 and asked about at 12500 gives 7500. Without a clock the answer is 0,
// matching the 0 stored as the start.
int64_t WorkPagePresenter::WriteElapsedMs() const {
    return clock_ ? clock_->NowMs() - writeStartMs_ : 0;
}

void WorkPagePresenter::ShowWriteFigures(const WriteProgress& w) {
    const texts::WriteFigureLines lines =
        texts::WriteFigures(BytesWritten(w), program_.sizeBytes, WriteElapsedMs(), w.chunksResent);
    progress_.ShowWriteFigures(lines.amount, lines.remaining);
}

// Tries the effect types one after another; an effect matching none of them is passed over without
// a sign.
void WorkPagePresenter::Carry(const Effect& e) {
    if (std::holds_alternative<effect::Beep>(e)) {
        view_.Beep();
    } else if (std::holds_alternative<effect::OpenProgress>(e)) {
        progress_.OpenProgress(texts::kProgramWriteCaption);
    } else if (std::holds_alternative<effect::CloseProgress>(e)) {
        // A write that sent every row shows its 100% before the window goes.
        const bool completed = shown_.write.row > shown_.write.lastRow;
        // The row has to pass lastRow: with lastRow 99, row 100 counts as completed, while a write
        // ended at row 60 closes with neither 100% nor a note.
        if (completed)
            progress_.ShowProgress(100);
        progress_.CloseProgress();
        // Reset after the closing, so the operator does not see a full bar drop to 0, and the next
        // write starts from an empty one.
        progress_.ShowProgress(0);
        if (completed) {
            view_.SetCaption(Control::LastWriteNote,
                             texts::WriteDoneText(BytesWritten(shown_.write), WriteElapsedMs()));
        }
    } else if (const auto* error = std::get_if<effect::ShowError>(&e)) {
        // The error belongs to the copy made in OnSessionUpdate, so it stays valid while its box
        // is open, even if further updates arrive meanwhile.
        switch (error->kind) {
            // Both end a write before its last row: the application in the instrument is
            // half-written, and only writing again mends it.
            case ErrorKind::LinkLost:
                view_.ShowErrorBox(std::string(texts::kLinkLost) + "\n" + texts::kIncompleteWrite,
                                   texts::kAttention);
                break;
            case ErrorKind::DataRefused:
                view_.ShowErrorBox(
                    std::string(texts::kDataRefused) + "\n" + texts::kIncompleteWrite,
                    texts::kAttention);
                break;
            case ErrorKind::NotImplemented:
                view_.ShowErrorBox(texts::kNotImplemented, texts::kSorry);
                break;
            case ErrorKind::FileRefused:
                // The one kind whose text comes with the error itself; the others use fixed texts
                // and ignore the detail.
                view_.ShowErrorBox(error->detail, texts::kAttention);
                break;
        }
    }
}

// ---- port control ---------------------------------------------------------------------------

void WorkPagePresenter::OnPortUpdate(const PortReport& report, std::span<const PortEvent> events) {
    if (!host_)
        return;
    // Events are drawn in the order given, all against the same report, so a later one may paint
    // over an earlier one's widgets.
    for (const PortEvent e : events)
        DrawPort(report, e);
}

void WorkPagePresenter::ShowPortOpen(const std::string& devicePath) {
    const std::string hint = texts::kComPortTestHint;
    view_.SetCaption(Control::PortState, texts::kPortOpen);
    view_.SetColour(Control::PortState, Colour::ButtonFace);
    view_.SetToolTip(Control::PortState, "");
    view_.SetColour(Control::PortNumber, Colour::White);
    // With a device path the hint reads as the general text, a colon and the path; an empty path
    // leaves the general text alone, without a trailing colon.
    view_.SetToolTip(Control::PortNumber, devicePath.empty() ? hint : hint + ": " + devicePath);
}

// Paints the widgets without changing shown_. The session's values return to them when Draw next
// sees a difference. The poll buttons and address edits are left to the caller.
void WorkPagePresenter::BlankInstrument() {
    view_.SetEnabled(Control::SwitchSectionButton, false);
    view_.SetCaption(Control::SwitchSectionButton, texts::kOtherSection);
    for (Control c : {Control::Section, Control::BootloaderVersion, Control::ApplicationVersion}) {
        view_.SetCaption(c, "");
        view_.SetColour(c, Colour::White);
    }
}

void WorkPagePresenter::DrawPort(const PortReport& r, PortEvent e) {
    const std::string hint = texts::kComPortTestHint;
    switch (e) {
        case PortEvent::Beep:
            view_.Beep();
            return;
        case PortEvent::Opening:
            if (!r.portFound) {
                view_.SetCaption(Control::PortNumber, "");
                view_.SetColour(Control::PortNumber, Colour::Red);
                view_.SetCaption(Control::PortState, texts::kPortNotFound);
                view_.SetColour(Control::PortState, Colour::Red);
            } else {
                // The state label keeps its old caption here and merely loses its colour; Opened
                // or Unavailable then supplies the text.
                view_.SetCaption(Control::PortNumber, std::to_string(r.activePort));
                view_.SetColour(Control::PortNumber, Colour::White);
                view_.SetColour(Control::PortState, Colour::White);
            }
            return;
        case PortEvent::Opened:
            ShowPortOpen(r.devicePath);

            // Fills the edits from the session's current values, which also restores them after
            // Unavailable has emptied them.
            view_.SetCaption(Control::NetworkAddress, NetworkAddressText());
            view_.SetEnabled(Control::NetworkAddress, true);
            view_.SetCaption(Control::SerialNumber, SerialNumberText());
            view_.SetEnabled(Control::PollByAddressButton, true);
            view_.SetEnabled(Control::SwitchSectionButton, false);
            view_.SetCaption(Control::SwitchSectionButton, texts::kOtherSection);
            view_.SetCaption(Control::Section, "");
            view_.SetColour(Control::Section, Colour::White);
            view_.SetCaption(Control::BootloaderVersion, "");
            view_.SetCaption(Control::ApplicationVersion, "");
            return;
        case PortEvent::Unavailable:
            // One event covers two cases: a port that could not be opened, whose error goes into
            // the hint, and a port that is not there, where the hint is cleared so that an older
            // error does not linger.
            if (r.link == PortLink::Unavailable) {
                view_.SetCaption(Control::PortState, texts::kPortUnavailable);
                view_.SetToolTip(Control::PortState, r.openError);
            } else {
                view_.SetCaption(Control::PortState, texts::kPortNotFound);
                view_.SetToolTip(Control::PortState, "");
            }
            view_.SetColour(Control::PortState, Colour::Red);
            view_.SetToolTip(Control::PortNumber, hint);

            view_.SetEnabled(Control::PollByAddressButton, false);
            view_.SetEnabled(Control::PollBySerialButton, false);
            // Empties the display alone; the address values held by the session are not changed.
            view_.SetCaption(Control::NetworkAddress, "");
            view_.SetEnabled(Control::NetworkAddress, false);
            view_.SetCaption(Control::SerialNumber, "");
            view_.SetEnabled(Control::SerialNumber, false);
            BlankInstrument();
            return;
        case PortEvent::WorkPageReset:
            ShowPortOpen(r.devicePath);

            // Puts the start captions back without going through Draw. Unlike Opened, this case
            // leaves the address edits as they are.
            view_.SetCaption(Control::PollByAddressButton, texts::kStartByAddress);
            view_.SetEnabled(Control::PollByAddressButton, true);
            view_.SetCaption(Control::PollBySerialButton, texts::kStartBySerial);
            BlankInstrument();
            return;
        case PortEvent::PortBoxFilled:
            // Filling the box selects nothing, so the selection has to be set after the items; in
            // the other order it would be lost.
            view_.SetItems(Control::PortBox, r.portBox.items);
            view_.SetColour(Control::PortBox, r.portBox.noPorts ? Colour::Red : Colour::White);
            view_.SetSelectedIndex(Control::PortBox, r.portBox.selected);
            return;
        case PortEvent::AutoDetectionShown:
            // While detection runs automatically, the manual port choices are locked and the label
            // announcing it is visible; switching it off reverses all three.
            view_.SetEnabled(Control::UsbPortsOnlyBox, !r.autoDetection);
            view_.SetEnabled(Control::PortBox, !r.autoDetection);
            view_.SetVisible(Control::AutoDetectionLabel, r.autoDetection);
            return;
    }
}

// Without a host there is no session to ask, and the edit shows "1"; SerialNumberText falls back
// in the same way.
std::string WorkPagePresenter::NetworkAddressText() const {
    return host_ ? std::to_string(host_->State().networkAddress) : std::string("1");
}

std::string WorkPagePresenter::SerialNumberText() const {
    return host_ ? std::to_string(host_->State().serialNumber) : std::string("1");
}

}  // namespace brandwick
