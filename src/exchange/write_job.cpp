// The program-write job: its start, the progress display, the reply watchdog, cancel and the
// progress window's close reaction. The chunks themselves ride on the running poll.
#include <algorithm>

#include "exchange/exchange.h"

namespace brandwick {

void Exchange::PrepareProgramWrite() {
    State.PendingStep = ExchangeStep::StepWriteProgram;
    State.WriteRow = 0;
    State.WriteRetriesLeft = 3;
    State.SavedStep = ExchangeStep::StepStart;
    WatchdogArmed = false;
    WatchdogTicks = 25;
    WriteActive = true;
}

void Exchange::WriteProgClick() {
    // Another program may have rewritten the file since it was opened: write it as it is now.
    if (ImageFileChanged(programImage_)) {
        const ImageOpenOutcome reloaded = ReloadImageFile(programImage_);
        view_.SetCaption(Control::ProgFile, reloaded.LabelText);
        if (!reloaded.Loaded) {
            view_.SetEnabled(Control::WriteProg, false);
            view_.ShowErrorBox(reloaded.ErrorText, "ВНИМАНИЕ!!!");
            return;
        }
    }
    // An image without rows has nothing to write, and LastRow would mean nothing.
    if (programImage_.RowCount == 0)
        return;
    if (!WriteMayStart())
        return;
    view_.Beep();
    PrepareProgramWrite();
    view_.SetEnabled(Control::WriteProg, false);
    view_.SetEnabled(Control::WriteData, false);
    view_.RunProgressWindow("Запись памяти программ");
}

void Exchange::WriteDataClick() {
    view_.Beep();
    view_.Beep();
    view_.ShowErrorBox("Функция не реализована", "Извините");
}

void Exchange::ShowWriteProgress(int percent) {
    view_.SetWriteProgress(std::clamp(percent, 0, 100));
}

bool Exchange::MainTimerTimer() {
    if (!WriteActive || !WatchdogArmed)
        return false;
    if (WatchdogTicks != 0) {
        --WatchdogTicks;
        return false;
    }
    // Given up once; the close reaction that clears WriteActive is still pending.
    WatchdogArmed = false;
    EndOneOff();
    view_.CloseProgressWindow();
    // The third missed reply may have stopped the poll already (its box is still up and the
    // close reaction pending); a press then would start a new poll instead of stopping it, and
    // the write's end has been reported.
    const bool endsTheWrite = State.PollMode != PollKind::PollOff;
    if (endsTheWrite)
        view_.ClickRequestAddress();
    if (portActions_)
        portActions_->ClosePort();
    if (endsTheWrite) {
        view_.Beep();
        view_.ShowErrorBox("Связь потеряна", "ВНИМАНИЕ!!!");
    }
    return true;
}

void Exchange::CancelClick() {
    EndOneOff();
    view_.CloseProgressWindow();
}

void Exchange::ProgressFormClose() {
    WatchdogArmed = false;
    WatchdogTicks = 25;
    WriteActive = false;
    ShowWriteProgress(0);
    view_.Beep();
    view_.Beep();
    view_.Beep();
}

}  // namespace brandwick
