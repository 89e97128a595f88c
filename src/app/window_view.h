#pragma once
// The narrow interface through which the presenter drives the window: captions, colours, enabled
// states, boxes' items, beeps, message boxes and the file dialog. The main window implements it
// over Qt widgets; tests implement it to see what the operator would see.
// Texts are UTF-8. Thread use: window thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace brandwick {

enum class Control : uint8_t {
    // work page
    PortNumber,
    PortState,
    AutoDetectionLabel,
    NetworkAddress,
    SerialNumber,
    PollByAddressButton,
    PollBySerialButton,
    BootloaderVersion,
    ApplicationVersion,
    SwitchSectionButton,
    Section,
    OpenProgramFileButton,
    ProgramFile,
    OpenDataFileButton,
    DataFile,
    WriteProgramButton,
    WriteDataButton,
    // the note of the last completed write, between the two write buttons
    LastWriteNote,
    // settings page
    PortBox,
    SpeedBox,
    UsbPortsOnlyBox,
    UsbAutoDetectionBox,
    // page control (its hint)
    Pages,
};

enum class Colour : uint8_t { White, Yellow, Red, Lime, ButtonFace };

// The work page's two address edits.
enum class AddressEdit : uint8_t { NetworkAddress, SerialNumber };

// A key pressed in an address edit: Enter, Backspace and Escape by name, any other key as the
// character it types ('?' beyond ASCII).
struct EditKey {
    enum class Name : uint8_t { Character, Enter, Backspace, Escape };
    Name name = Name::Character;
    char character = 0;  // Character only

    bool operator==(const EditKey&) const = default;
};

class WindowView {
  public:
    virtual ~WindowView() = default;

    // Label and button captions, edit and combo-box texts.
    virtual void SetCaption(Control c, const std::string& text) = 0;
    virtual std::string Caption(Control c) const = 0;
    virtual void SetColour(Control c, Colour colour) = 0;
    virtual void SetEnabled(Control c, bool on) = 0;
    virtual void SetVisible(Control c, bool on) = 0;
    virtual void SetBold(Control c, bool bold) = 0;
    virtual void SetFocus(Control c) = 0;
    virtual void SetToolTip(Control c, const std::string& text) = 0;

    // Check boxes; a change by code runs no click reaction.
    virtual void SetChecked(Control c, bool on) = 0;

    // Combo boxes: items (filling selects none), selection (-1: none).
    virtual void SetItems(Control box, const std::vector<std::string>& items) = 0;
    virtual void SetSelectedIndex(Control box, int index) = 0;

    // The system's simple beep.
    virtual void Beep() = 0;
    // Task-modal error box without owner (error icon); returns when dismissed.
    virtual void ShowErrorBox(const std::string& text, const std::string& caption) = 0;
    // The modal open dialog (title and filter UTF-8, folder and result in the file system's
    // encoding); returns the chosen file, or "" when the operator cancelled.
    virtual std::string ChooseFile(const std::string& title, const std::string& filter,
                                   const std::string& folder) = 0;
};

}  // namespace brandwick
