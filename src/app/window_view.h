#pragma once
// The narrow interface through which the presenter drives the window: captions, colours, enabled
// states, boxes' items, beeps and message boxes. The main window implements it over Qt widgets;
// tests implement it to see what the operator would see.
// Texts are UTF-8. Thread use: window thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace brandwick {

enum class Control : uint8_t {
    // work page
    ComPortTest,
    ComPortTestUnAvailable,
    AutoDetectionLabel,
    NetAddress,
    SerialNumber,
    RequestAddress,
    RequestSerial,
    BootLoaderSoftVersion,
    ApplicationSoftVersion,
    ChangeProgrammSection,
    WeAreIn,
    OpenProgFile,
    ProgFile,
    OpenDataFile,
    DataFile,
    WriteProg,
    WriteData,
    // the note of the last completed write, between the two write buttons
    WriteDone,
    // settings page
    ComPortNumberBox,
    ComPortBaudRateBox,
    NastrUsbPortsOnlyCheckBox,
    NastrUSBPortsAutoDetectionCheckBox,
    // page control (its hint)
    MainTab,
};

enum class Colour : uint8_t { White, Yellow, Red, Lime, BtnFace };

class WindowView {
  public:
    virtual ~WindowView() = default;

    // Label and button captions, edit and combo-box texts.
    virtual void SetCaption(Control c, const std::string& text) = 0;
    virtual std::string Caption(Control c) const = 0;
    virtual void SetColour(Control c, Colour colour) = 0;
    virtual Colour ColourOf(Control c) const = 0;
    virtual void SetEnabled(Control c, bool on) = 0;
    virtual bool Enabled(Control c) const = 0;
    virtual void SetVisible(Control c, bool on) = 0;
    virtual void SetBold(Control c, bool bold) = 0;
    virtual void SetFocus(Control c) = 0;
    virtual void SetToolTip(Control c, const std::string& text) = 0;

    // Check boxes.
    virtual void SetChecked(Control c, bool on) = 0;

    // Combo boxes: items (filling selects none), selection (-1: none).
    virtual void SetItems(Control box, const std::vector<std::string>& items) = 0;
    virtual void SetSelectedIndex(Control box, int index) = 0;

    // The system's simple beep.
    virtual void Beep() = 0;
    // Task-modal error box without owner (error icon); returns when dismissed.
    virtual void ShowErrorBox(const std::string& text, const std::string& caption) = 0;
};

}  // namespace brandwick
