/*
 * Stands in for both the main window and the progress window: a setter call from the logic ends up
 * in plain containers, which the test then reads directly or through the reader methods. Latest
 * values sit in maps keyed by control, while logs keep the order of calls, so a test can check an
 * end state or a sequence. Control flows back to the logic through Caption, through the path
 * ChooseFile returns and through onErrorBox. The picked files and that callback must therefore be
 * set before the step that needs them. ClearLogs separates one phase of a test from the next
 * without losing the maps.
 */
#pragma once
// A WindowView for tests: records everything the logic shows the operator (captions, colours,
// enabled/visible/bold states, tool tips, focus, combo-box items, beeps, error boxes, file
// dialogs, the progress window) and lets a test decide what the window's reactions do.
//
// Header-only so any test target can use it: add ${PROJECT_SOURCE_DIR}/tests to the include
// path and #include "support/recording_view.h".
//
// Thread use: window thread only, like the real window.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/progress_view.h"
#include "app/window_view.h"

namespace brandwick::testing {

// The text is not the enumerator's own spelling: Control::PortNumber gives "ComPortTest" and
// Control::Section gives "WeAreIn".
inline const char* ControlName(Control c) {
    switch (c) {
        case Control::PortNumber:
            return "ComPortTest";
        case Control::PortState:
            return "ComPortTestUnAvailable";
        case Control::AutoDetectionLabel:
            return "AutoDetectionLabel";
        case Control::NetworkAddress:
            return "NetAddress";
        case Control::SerialNumber:
            return "SerialNumber";
        case Control::PollByAddressButton:
            return "RequestAddress";
        case Control::PollBySerialButton:
            return "RequestSerial";
        case Control::BootloaderVersion:
            return "BootLoaderSoftVersion";
        case Control::ApplicationVersion:
            return "ApplicationSoftVersion";
        case Control::SwitchSectionButton:
            return "ChangeProgrammSection";
        case Control::Section:
            return "WeAreIn";
        case Control::OpenProgramFileButton:
            return "OpenProgFile";
        case Control::ProgramFile:
            return "ProgFile";
        case Control::OpenDataFileButton:
            return "OpenDataFile";
        case Control::DataFile:
            return "DataFile";
        case Control::WriteProgramButton:
            return "WriteProg";
        case Control::WriteDataButton:
            return "WriteData";
        case Control::LastWriteNote:
            return "WriteDone";
        case Control::PortBox:
            return "ComPortNumberBox";
        case Control::SpeedBox:
            return "ComPortBaudRateBox";
        case Control::UsbPortsOnlyBox:
            return "NastrUsbPortsOnlyCheckBox";
        case Control::UsbAutoDetectionBox:
            return "NastrUSBPortsAutoDetectionCheckBox";
        case Control::Pages:
            return "MainTab";
    }
    // Reached for a value that matches no case. With no default label in the switch, a compiler
    // that warns about unhandled enumerators can point out a control added later.
    return "?";
}

inline const char* ColourName(Colour c) {
    switch (c) {
        case Colour::White:
            return "White";
        case Colour::Yellow:
            return "Yellow";
        case Colour::Red:
            return "Red";
        case Colour::Lime:
            return "Lime";
        case Colour::ButtonFace:
            return "ButtonFace";
    }
    return "?";
}

// One object implements both interfaces, so it can be passed twice where a presenter takes a
// window view and a progress view, and both kinds of call land in the same record.
class RecordingView : public WindowView, public ProgressView {
  public:
    struct CaptionChange {
        Control control;
        std::string text;
    };
    struct ColourChange {
        Control control;
        Colour colour;
    };
    struct ErrorBox {
        std::string text;
        std::string caption;
    };
    struct FileDialog {
        std::string title;
        std::string filter;
        std::string folder;
    };

    // ---- what was shown --------------------------------------------------------------------
    std::map<Control, std::string> captions;
    // Holds the last colour set for a control. HasColour tells an explicit ButtonFace from a
    // control never coloured, which ColourOf reports alike.
    std::map<Control, Colour> colours;
    std::map<Control, bool> enabled;  // a control never set reads as enabled, as a new widget
    std::map<Control, bool> visible;  // a control never set reads as visible
    // A control never set reads as not bold, the opposite default to enabled and visible.
    std::map<Control, bool> bold;
    std::map<Control, std::string> toolTips;
    std::map<Control, bool> checked;
    std::map<Control, std::vector<std::string>> items;
    // Index within items, with -1 for no selection. A box that never got items or an index has no
    // entry here at all.
    std::map<Control, int> selected;
    std::vector<CaptionChange> captionLog;  // every SetCaption, in order
    std::vector<ColourChange> colourLog;    // every SetColour, in order
    std::vector<Control> focusLog;          // every SetFocus, in order
    std::vector<ErrorBox> errorBoxes;
    std::vector<FileDialog> fileDialogs;  // every ChooseFile, in order
    int beeps = 0;

    // Progress window.
    std::vector<int> progressValues;                                // every ShowProgress, in order
    std::vector<std::pair<std::string, std::string>> writeFigures;  // every ShowWriteFigures
    std::vector<std::string> progressCaptions;                      // one per OpenProgress
    bool progressVisible = false;
    int progressCloseRequests = 0;

    // ---- what the window's reactions do (optional) ------------------------------------------
    std::function<void(const ErrorBox&)> onErrorBox;
    // The file the operator picks in the next file dialogs, in order; none left: a cancel.
    std::vector<std::string> filesToChoose;

    // ---- convenience readers ----------------------------------------------------------------
    std::string CaptionOf(Control c) const {
        // Looked up with find because operator[] would insert an empty entry and does not compile
        // in a const method; the other readers do the same, so reading never changes the record.
        auto it = captions.find(c);
        return it == captions.end() ? std::string() : it->second;
    }
    bool HasColour(Control c) const { return colours.count(c) != 0; }
    bool IsBold(Control c) const {
        auto it = bold.find(c);
        return it != bold.end() && it->second;
    }
    bool IsVisible(Control c) const {
        auto it = visible.find(c);
        return it == visible.end() || it->second;
    }
    std::string ToolTipOf(Control c) const {
        auto it = toolTips.find(c);
        return it == toolTips.end() ? std::string() : it->second;
    }
    // Captions that control c was given, in order.
    std::vector<std::string> CaptionsOf(Control c) const {
        // Filters the log, not the map: after captions "A", "B", "B" this returns all three, while
        // CaptionOf returns "B".
        std::vector<std::string> out;
        for (const auto& ch : captionLog)
            if (ch.control == c)
                out.push_back(ch.text);
        return out;
    }
    // Pages also stands for an empty log, so a test that must tell "no focus set" from "focus on
    // Pages" has to look at focusLog.
    Control LastFocus() const { return focusLog.empty() ? Control::Pages : focusLog.back(); }
    // Empties the event logs and counters but leaves the per-control maps, so CaptionOf and
    // ColourOf still answer with what was set earlier. progressVisible, fileDialogs, writeFigures
    // and the queued filesToChoose also stay as they are. LastFocus falls back to Pages
    // afterwards.
    void ClearLogs() {
        captionLog.clear();
        colourLog.clear();
        focusLog.clear();
        errorBoxes.clear();
        progressValues.clear();
        progressCaptions.clear();
        beeps = 0;
        progressCloseRequests = 0;
    }

    // ---- WindowView -------------------------------------------------------------------------
    void SetCaption(Control c, const std::string& text) override {
        // The map keeps the newest text and the log gets an entry even when the text is unchanged,
        // so redundant updates can be counted.
        captions[c] = text;
        captionLog.push_back({c, text});
    }
    // The logic reads its own captions back through this, so a test can also preset an entry in
    // captions to play text typed by the operator; writing the map directly adds nothing to
    // captionLog.
    std::string Caption(Control c) const override { return CaptionOf(c); }
    void SetColour(Control c, Colour colour) override {
        colours[c] = colour;
        colourLog.push_back({c, colour});
    }
    Colour ColourOf(Control c) const {
        auto it = colours.find(c);
        return it == colours.end() ? Colour::ButtonFace : it->second;
    }
    void SetEnabled(Control c, bool on) override { enabled[c] = on; }
    bool Enabled(Control c) const {
        auto it = enabled.find(c);
        return it == enabled.end() || it->second;
    }
    void SetVisible(Control c, bool on) override { visible[c] = on; }
    void SetBold(Control c, bool on) override { bold[c] = on; }
    void SetFocus(Control c) override { focusLog.push_back(c); }
    void SetToolTip(Control c, const std::string& text) override { toolTips[c] = text; }

    void SetChecked(Control c, bool on) override { checked[c] = on; }

    // Replaces the whole list and drops the selection, so SetSelectedIndex must come after
    // SetItems: an index set before it is lost.
    void SetItems(Control box, const std::vector<std::string>& list) override {
        items[box] = list;
        selected[box] = -1;
    }
    // The index is stored unchecked against the size of items.
    void SetSelectedIndex(Control box, int index) override { selected[box] = index; }

    void Beep() override { ++beeps; }
    void ShowErrorBox(const std::string& text, const std::string& caption) override {
        // Recorded before the callback runs, so the callback already finds this box in errorBoxes.
        errorBoxes.push_back({text, caption});
        if (onErrorBox)
            onErrorBox(errorBoxes.back());
    }
    std::string ChooseFile(const std::string& title, const std::string& filter,
                           const std::string& folder) override {
        // Logged before the queue is looked at, so a cancelled dialog counts too: with "a" and "b"
        // queued, three calls return "a", "b" and an empty string, and leave three entries.
        fileDialogs.push_back({title, filter, folder});
        if (filesToChoose.empty())
            return {};
        // Copied out before the erase, which would destroy the string at the front.
        std::string chosen = filesToChoose.front();
        filesToChoose.erase(filesToChoose.begin());
        return chosen;
    }
    // Stored as given, without clamping or a check that the progress window is open.
    void ShowProgress(int percent) override { progressValues.push_back(percent); }
    void ShowWriteFigures(const std::string& amount, const std::string& remaining) override {
        writeFigures.emplace_back(amount, remaining);
    }
    void OpenProgress(const std::string& caption) override {
        progressCaptions.push_back(caption);
        progressVisible = true;
    }
    void CloseProgress() override {
        // Counts each request, even when no progress window is open, so a repeated close shows up
        // in the number though progressVisible stays false.
        ++progressCloseRequests;
        progressVisible = false;
    }
};

}  // namespace brandwick::testing
