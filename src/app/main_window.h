#pragma once
// The main window: the work page ("Работа") and the settings page ("Настройка") with every control
// at its place, page switching and the window's move limits. It is the WindowView through which
// the presenter draws on the widgets, and it tells of the operator's actions through its signals,
// with the values they carry; the composition root wires them to the presenter and the port
// control. It knows none of the components behind it.
//
// Thread use: window thread only.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/window_view.h"
#include "ports/port_control.h"

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace brandwick {

class MainWindow : public QWidget, public WindowView {
    Q_OBJECT
  public:
    // Builds the layout as the start shows it. bell: the system's simple beep.
    explicit MainWindow(std::function<void()> bell);
    ~MainWindow() override;

    // Brings the work page to the front without the page switch's reaction (the start).
    void ShowWorkPage();

    // The firmware file a drop would open: one local file, .hex or .bin in either case; empty
    // when the drop holds anything else.
    static QString DroppedFirmwareFile(const QMimeData* data);

    // WindowView.
    void SetCaption(Control c, const std::string& text) override;
    std::string Caption(Control c) const override;
    void SetColour(Control c, Colour colour) override;
    void SetEnabled(Control c, bool on) override;
    void SetVisible(Control c, bool on) override;
    void SetBold(Control c, bool bold) override;
    void SetFocus(Control c) override;
    void SetToolTip(Control c, const std::string& text) override;
    void SetChecked(Control c, bool on) override;
    void SetItems(Control box, const std::vector<std::string>& items) override;
    void SetSelectedIndex(Control box, int index) override;
    void Beep() override;
    void ShowErrorBox(const std::string& text, const std::string& caption) override;
    std::string ChooseFile(const std::string& title, const std::string& filter,
                           const std::string& folder) override;

  signals:
    // Shown by the program (not on the desktop's own account), placed in the middle.
    void shown();
    // The page in front changed, by the operator or by code.
    void pageInFront(PageShown page);
    // The operator switched to the work page; the port box's choice comes along (index -1:
    // typed text that is no entry).
    void workPageChosen(int portIndex, const std::string& portText);
    // The operator switched to the settings page.
    void settingsPageChosen();

    void pollByAddressPressed();
    void pollBySerialPressed();
    void changeSectionPressed();
    void openProgramPressed();
    void openDataPressed();
    void writeProgramPressed();
    void writeDataPressed();
    // A firmware file dropped on the window (in the file system's encoding), once the drop ended.
    void programFileDropped(const std::string& path);

    // Address edits: focus in and out, a key pressed (13 Enter, 8, 27, or the character), a key
    // released.
    void editEntered(AddressEdit edit);
    void editLeft(AddressEdit edit);
    void editKeyPressed(AddressEdit edit, EditKey key);
    void editKeyReleased(AddressEdit edit);

    // Settings page: the boxes' new states (index -1: typed text that is no entry).
    void usbPortsOnlyToggled(bool checked);
    void autoDetectionToggled(bool checked);
    void portNumberChosen(int index, const std::string& itemText);
    void speedChosen(int index, const std::string& itemText);

  protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void BuildWorkPage();
    void BuildSettingsPage();
    void ConnectHandlers();
    void PlaceOnShow();
    void OnPageChanged(int newIndex);
    void KeepInsideBounds();
    PageShown PageAt(int index) const;
    // The widget behind a control of the narrow interface.
    QWidget* Widget(Control c) const;
    std::string ItemText(Control box, int index) const;
    // The chosen item; -1: none, or the operator typed a text that is no entry.
    int SelectedIndex(Control box) const;
    // The file a drop would open now: where the open button could be pressed, and nothing else.
    QString DropTarget(const QMimeData* data) const;

    // The widgets; their object names are the layout table's control names.
    // Work page.
    QTabWidget* pages_ = nullptr;
    QWidget* workPage_ = nullptr;
    QWidget* settingsPage_ = nullptr;
    QLabel* portNumberCaption_ = nullptr;
    QLabel* portNumber_ = nullptr;
    QLabel* portState_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* autoDetectionLabel_ = nullptr;
    QLabel* addressCaption_ = nullptr;
    QLineEdit* addressEdit_ = nullptr;
    QLabel* serialCaption_ = nullptr;
    QLineEdit* serialEdit_ = nullptr;
    QPushButton* pollByAddressButton_ = nullptr;
    QPushButton* pollBySerialButton_ = nullptr;
    QLabel* bootloaderVersionCaption_ = nullptr;
    QLabel* bootloaderVersion_ = nullptr;
    QLabel* applicationVersionCaption_ = nullptr;
    QLabel* applicationVersion_ = nullptr;
    QPushButton* switchSectionButton_ = nullptr;
    QLabel* sectionCaption_ = nullptr;
    QLabel* section_ = nullptr;
    QPushButton* openProgramButton_ = nullptr;
    QLabel* programFile_ = nullptr;
    QPushButton* openDataButton_ = nullptr;
    QLabel* dataFile_ = nullptr;
    QPushButton* writeProgramButton_ = nullptr;
    QPushButton* writeDataButton_ = nullptr;
    std::vector<QLabel*> gridLabels_;  // Label1 … Label20
    QLabel* writeDone_ = nullptr;

    // Settings page.
    QGroupBox* portGroup_ = nullptr;
    QLabel* portBoxCaption_ = nullptr;
    QComboBox* portBox_ = nullptr;
    QCheckBox* usbOnlyBox_ = nullptr;
    QCheckBox* autoDetectionBox_ = nullptr;
    QGroupBox* speedGroup_ = nullptr;
    QLabel* speedCaption_ = nullptr;
    QComboBox* speedBox_ = nullptr;

    std::function<void()> bell_;
    bool shownOnce_ = false;
    bool placing_ = false;
    bool pageChangeByCode_ = false;
};

}  // namespace brandwick
