// The reply handler: interprets the one event that ends every request for the step whose
// request was outstanding, and shows the outcome on the work page.
#include "exchange/exchange.h"
#include "exchange/exchange_rules.h"
#include "text/cp1251.h"

namespace brandwick {

namespace {

// Each finished request, answered or not, enters through ComVeltrix1NewPacketRead, which sends the
// next request once the outcome is dealt with. HandleReply and HandleNoReply both switch on
// State.Step, so Step must still name the request that was outstanding. They record the outcome in
// State and on the work page, where LastReply tells the section button which way it may switch.
// One-off steps finish through EndOneOff, which returns to the step saved before them. Write
// replies go to ChunkAccepted or ChunkFailed, which advance the image row or use up a retry.
constexpr const char* kNoLink = " Нет связи!!!";
constexpr const char* kNoBootloader = " Загрузчик отсутствует";
constexpr const char* kInBootloader = " в загрузчике";
constexpr const char* kInApplication = " в приложении";
constexpr const char* kGoToApplication = "Перейти в приложение";
constexpr const char* kGoToBootloader = "Перейти в загрузчик";
constexpr const char* kOtherSection = "Перейти в другую секцию программы";

}  // namespace

void Exchange::ComVeltrix1NewPacketRead(const Packet& Value, uint8_t ColByte, bool FindMail) {
    // A reply that arrives after the poll was stopped is ignored.
    if (State.PollMode == PollKind::PollOff)
        return;
    if (!FindMail) {
        HandleNoReply();
    } else {
        // Any answer, even one the step cannot use, disarms the watchdog and refills its count;
        // silence leaves both as they are.
        WatchdogArmed = false;
        WatchdogTicks = 25;
        // N is one less than the received count and serves as an exclusive end index: ColByte 12
        // gives N = 11, so D[10] is the last byte a version text may use. ColByte 0 gives -1, and
        // then no text is copied.
        HandleReply(Value, static_cast<int>(ColByte) - 1);
    }
    // Comes last because the handlers may have changed Step, PendingStep or WriteRow for the next
    // request.
    SendNextRequest();
}

// Copies version characters from D[from] up to a zero byte, N, the packet's end or the length
// limit, whichever comes first. The text keeps its raw bytes and only the caption is converted to
// UTF-8. If N is not above from, the text is a single space.
void Exchange::ShowVersion(Control label, std::string& text, const Packet& D, int from, int N) {
    text = " ";
    for (int i = from; i < N && i < static_cast<int>(D.size()); ++i) {
        if (D[static_cast<size_t>(i)] == 0)
            break;
        // The leading space counts towards the limit, so at most kMaxVersionChars - 1 characters
        // come from the packet.
        if (static_cast<int>(text.size()) >= kMaxVersionChars)
            break;
        text.push_back(static_cast<char>(D[static_cast<size_t>(i)]));
    }
    view_.SetCaption(label, Cp1251ToUtf8(text));
    view_.SetColour(label, Colour::White);
}

// Call it once per one-off step: it clears SavedStep after using it, so a second call would put
// Step at StepStart. Clearing PendingStep also lets StepWatch replies update the section caption
// again.
void Exchange::EndOneOff() {
    State.Step = State.SavedStep;
    State.PendingStep = ExchangeStep::StepStart;
    State.SavedStep = ExchangeStep::StepStart;
}

void Exchange::HandleReply(const Packet& D, int N) {
    using S = ExchangeStep;
    using R = ReplyKind;
    // k is 1 or 4, so every position read below lies well inside the 255-byte packet.
    const size_t k = State.AddressLength == 4 ? 4 : 1;
    // By network address the code is D[1], by serial number D[4]; the fields after it are counted
    // from k in the same way.
    const uint8_t code = D[k];
    const int kk = static_cast<int>(k);

    switch (State.Step) {
        case S::StepIdentify:
            // Code 0x85 comes from the bootloader and 0xFD from the application. Their version
            // texts start at different offsets: with k = 1, at D[4] and D[2].
            if (code == 0x85) {
                State.LastReply = R::ReplyBootloaderAnswered;
                ShowVersion(Control::BootLoaderSoftVersion, State.BootloaderVersionText, D, kk + 3,
                            N);
            } else if (code == 0xFD) {
                State.LastReply = R::ReplyApplicationAnswered;
                ShowVersion(Control::ApplicationSoftVersion, State.ApplicationVersionText, D,
                            kk + 1, N);
            } else {
                // An unknown code is shown like a lost link, but LastReply keeps its earlier
                // value.
                for (Control c :
                     {Control::BootLoaderSoftVersion, Control::ApplicationSoftVersion}) {
                    view_.SetCaption(c, kNoLink);
                    view_.SetColour(c, Colour::Red);
                }
            }
            break;

        case S::StepEnterBootloader:
            // An application that still answers here means the bootloader was not entered; any
            // other code counts as being in it.
            if (code == 0xFD) {
                State.LastReply = R::ReplyNoBootloader;
                view_.SetCaption(Control::BootLoaderSoftVersion, kNoBootloader);
                view_.SetColour(Control::BootLoaderSoftVersion, Colour::Red);
            } else {
                State.LastReply = R::ReplyInBootloader;
            }
            break;

        case S::StepReadBootloader:
            if (code == 0x85) {
                State.LastReply = R::ReplyInBootloader;
                ShowVersion(Control::BootLoaderSoftVersion, State.BootloaderVersionText, D, kk + 3,
                            N);
            }
            break;

        case S::StepWatch:
            if (code == 0x85) {
                State.LastReply = R::ReplyInBootloader;
                view_.SetEnabled(Control::ChangeProgrammSection, true);
                view_.SetCaption(Control::ChangeProgrammSection, kGoToApplication);
                // StepStart in PendingStep means that nothing is waiting. While a section switch
                // waits, the question marks stay and writing is not enabled.
                if (State.PendingStep == S::StepStart) {
                    view_.SetCaption(Control::WeAreIn, kInBootloader);
                    view_.SetColour(Control::WeAreIn, Colour::White);
                    if (programImage_.Loaded())
                        view_.SetEnabled(Control::WriteProg, true);
                    if (dataImage_.Loaded())
                        view_.SetEnabled(Control::WriteData, true);
                }
            } else if (code == 0xFD) {
                State.LastReply = R::ReplyInApplication;
                view_.SetEnabled(Control::ChangeProgrammSection, true);
                view_.SetCaption(Control::ChangeProgrammSection, kGoToBootloader);
                view_.SetEnabled(Control::WriteProg, false);
                view_.SetEnabled(Control::WriteData, false);
                if (State.PendingStep == S::StepStart) {
                    view_.SetCaption(Control::WeAreIn, kInApplication);
                    view_.SetColour(Control::WeAreIn, Colour::White);
                }
            }
            break;

        case S::StepWatchBootloader:
            if (code == 0x85) {
                // This value differs from ReplyInBootloader, so the section button does not act on
                // it.
                State.LastReply = R::ReplyStayInBootloader;
                view_.SetCaption(Control::WeAreIn, kInBootloader);
                view_.SetColour(Control::WeAreIn, Colour::White);
                if (programImage_.Loaded())
                    view_.SetEnabled(Control::WriteProg, true);
                if (dataImage_.Loaded())
                    view_.SetEnabled(Control::WriteData, true);
            }
            break;

        case S::StepGoToBootloader:
        case S::StepGoToApplication:
            // Any reply ends the switch, whatever its code; the section actually reached shows in
            // later watch replies.
            EndOneOff();
            break;

        case S::StepWriteProgram:
            // Only the bootloader's own acknowledgement with status 0 means the chunk is stored;
            // anything else (a refusal, an application's reply, an empty frame) is a failure.
            if (N >= kk + 3 && code == 0x85 && D[k + 1] == 0x31 && D[k + 2] == 0)
                ChunkAccepted();
            else
                ChunkFailed(true);
            break;

        case S::StepQuery4:
        case S::StepQueryT:
            State.PendingStep = S::StepStart;
            break;

        case S::StepQueryPageSize:
            // Zeroed first, so a refusal leaves 0 and not the size from an earlier query.
            State.DevicePageSize = 0;
            if (code == 0x85 && D[k + 1] == 0x35 && D[k + 2] == 0)
                State.DevicePageSize = D[k + 3];
            State.PendingStep = S::StepStart;
            break;

        case S::StepStart:
            break;
    }
}

void Exchange::ChunkAccepted() {
    // LastRow is the last row to write, so the image is done only once WriteRow has passed it.
    // With chunks of 4 rows and LastRow 10, WriteRow goes 4, 8, 12, and the third acknowledgement
    // finishes the write.
    State.WriteRow += State.WriteChunkBytes / ImageRowSize;
    ShowWriteProgress(WritePercent(State.WriteRow, programImage_.LastRow));
    if (State.WriteRow > programImage_.LastRow) {
        EndOneOff();
        view_.CloseProgressWindow();
        view_.Beep();
        if (!view_.Enabled(Control::ChangeProgrammSection)) {
            // An instrument found in its bootloader is now offered its new application.
            view_.SetEnabled(Control::ChangeProgrammSection, true);
            view_.SetCaption(Control::ChangeProgrammSection, kGoToApplication);
            view_.SetCaption(Control::ApplicationSoftVersion, "??????");
            // Must follow EndOneOff, which has just set Step from SavedStep; here the poll goes on
            // to StepWatch instead.
            State.Step = ExchangeStep::StepWatch;
            State.LastReply = ReplyKind::ReplyInBootloader;
        }
    }
}

void Exchange::HandleNoReply() {
    using S = ExchangeStep;
    switch (State.Step) {
        case S::StepIdentify:
            view_.SetEnabled(Control::ChangeProgrammSection, false);
            view_.SetCaption(Control::ChangeProgrammSection, kOtherSection);
            view_.SetCaption(Control::WeAreIn, "");
            view_.SetColour(Control::WeAreIn, Colour::White);
            // A single space is also what ShowVersion leaves for an empty version.
            State.BootloaderVersionText = " ";
            State.ApplicationVersionText = " ";
            for (Control c : {Control::BootLoaderSoftVersion, Control::ApplicationSoftVersion,
                              Control::WeAreIn}) {
                view_.SetCaption(c, kNoLink);
                view_.SetColour(c, Colour::Red);
            }
            // Forgets the last section, so the section button has no direction to switch in.
            State.LastReply = ReplyKind::ReplyNone;
            break;

        case S::StepEnterBootloader:
        case S::StepReadBootloader:
            view_.SetCaption(Control::BootLoaderSoftVersion, kNoLink);
            view_.SetColour(Control::BootLoaderSoftVersion, Colour::Red);
            break;

        case S::StepWatch:
            view_.SetCaption(Control::WeAreIn, kNoLink);
            view_.SetColour(Control::WeAreIn, Colour::Red);
            view_.SetEnabled(Control::ChangeProgrammSection, false);
            view_.SetCaption(Control::ChangeProgrammSection, kOtherSection);
            if (programImage_.Loaded())
                view_.SetEnabled(Control::WriteProg, false);
            if (dataImage_.Loaded())
                view_.SetEnabled(Control::WriteData, false);
            break;

        case S::StepWatchBootloader:
            view_.SetCaption(Control::WeAreIn, kNoLink);
            view_.SetColour(Control::WeAreIn, Colour::Red);
            if (programImage_.Loaded())
                view_.SetEnabled(Control::WriteProg, false);
            if (dataImage_.Loaded())
                view_.SetEnabled(Control::WriteData, false);
            break;

        case S::StepGoToBootloader:
        case S::StepGoToApplication:
            // Silence ends the switch just as a reply does, so it is not repeated on its own.
            EndOneOff();
            break;

        case S::StepWriteProgram:
            ChunkFailed(false);
            break;

        // The query steps land here and keep their PendingStep, which only a reply clears.
        default:
            break;
    }
}

void Exchange::ChunkFailed(bool refused) {
    // The count includes the first attempt: starting from 3, two failures return for a repeat and
    // the third gives up. The test for zero keeps the count from going below it.
    if (State.WriteRetriesLeft > 0)
        --State.WriteRetriesLeft;
    if (State.WriteRetriesLeft > 0)
        return;  // the next request repeats the chunk
    // The step is restored and the progress window closed before the error box appears, so the box
    // comes after the write has been wound up.
    EndOneOff();
    view_.CloseProgressWindow();
    view_.ClickRequestAddress();  // stops the poll
    view_.Beep();
    // The operator must know whether the line or the instrument failed.
    view_.ShowErrorBox(refused ? "Прибор не принял данные" : "Связь потеряна", "ВНИМАНИЕ!!!");
}

}  // namespace brandwick
