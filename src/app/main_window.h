#pragma once
// The main window: the work page ("Работа") and the settings page ("Настройка") with every control
// at its place, the start routine, page switching and the window's move limits. It is the
// WindowView through which the presenter draws on the widgets; its widgets' signals go to the
// presenter and the port control, with the values they carry. The application object owns it and
// the components behind it.
//
// Thread use: window thread only; received bytes reach it through the port's hand-over.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/window_view.h"
#include "app/work_page_presenter.h"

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
class QTimer;

namespace brandwick {

class Application;
class InstrumentSession;
class SessionHost;
class PortControl;
class SerialPort;
class FrameLink;
class ProgressWindow;
struct FirmwareImage;

class MainWindow : public QWidget, public WindowView, public ProgressView {
    Q_OBJECT
  public:
    // Builds the layout; the application object wires it and then runs the start routine.
    explicit MainWindow(Application& app);
    ~MainWindow() override;

    // The page control's changes no longer reach the port control (the window is going).
    void StopReactingToPages();

    // The progress window is created after the main window; until then none is visible.
    void AttachProgressForm(ProgressWindow* form);
    ProgressWindow* ProgressForm() const { return progressForm_; }
    // Where the focus goes back when the progress window closes: the poll button.
    QPushButton* PollButton() const { return pollByAddressButton_; }

    // Components, owned by the application object.
    Application& App() { return app_; }
    SerialPort& Port();
    FrameLink& Link();
    PortControl& Ports();
    const InstrumentSession& Session() const;
    SessionHost& Host();
    WorkPagePresenter& Presenter();
    FirmwareImage& ProgramImage();
    FirmwareImage& DataImage();

    // The widget behind a control of the narrow interface.
    QWidget* Widget(Control c) const;

    // Handlers of this window.
    void InitializeProgram();
    void PlaceOnShow();
    void OnPageChanged(int newIndex);
    void OnTestButton();
    void ChooseProgramFile();
    void ChooseDataFile();
    // The open procedure after the file dialog, for a chosen path.
    void OpenProgramFile(const QString& path);
    // A firmware file named on the command line: opened as the button opens a chosen one, once
    // the window has been shown.
    void OpenProgramFileWhenShown(const QString& path) { startFile_ = path; }
    // The firmware file a drop would open: one local file, .hex or .bin in either case; empty
    // when the drop holds anything else.
    static QString DroppedFirmwareFile(const QMimeData* data);

    // Test seams. The file chooser replaces the open dialog (an empty result is a cancel); the
    // error-box hook replaces the modal message box.
    using FileChooser =
        std::function<QString(const QString& title, const QString& filter, const QString& dir)>;
    FileChooser ChooseFile;
    std::function<void(const std::string& text, const std::string& caption)> ErrorBoxHook;
    int BeepCount() const;

    // Texts and filters of the open dialog.
    static const QString ProgFileDialogTitle;
    static const QString ProgFileDialogFilter;
    static const QString DataFileDialogTitle;
    static const QString DataFileDialogFilter;

    // WindowView.
    void SetCaption(Control c, const std::string& text) override;
    std::string Caption(Control c) const override;
    void SetColour(Control c, Colour colour) override;
    Colour ColourOf(Control c) const override;
    void SetEnabled(Control c, bool on) override;
    bool Enabled(Control c) const override;
    void SetVisible(Control c, bool on) override;
    void SetBold(Control c, bool bold) override;
    void SetFocus(Control c) override;
    void SetToolTip(Control c, const std::string& text) override;
    void SetChecked(Control c, bool on) override;
    void SetItems(Control box, const std::vector<std::string>& items) override;
    void SetSelectedIndex(Control box, int index) override;
    void Beep() override;
    void ShowErrorBox(const std::string& text, const std::string& caption) override;
    bool ProgressWindowVisible() const;

    // What the widgets show.
    std::string ItemText(Control box, int index) const;
    // The chosen item; -1: none, or the operator typed a text that is no entry.
    int SelectedIndex(Control box) const;
    // Name of the page in front: "Работа" or "Настройка".
    std::string ActivePageName() const;

    // ProgressView.
    void OpenProgress(const std::string& caption) override;
    void CloseProgress() override;
    void ShowProgress(int percent) override;
    void ShowWriteFigures(const std::string& amount, const std::string& remaining) override;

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
    void KeepInsideBounds();
    void OpenImage(bool program);
    PageShown PageAt(int index) const;
    QString DefaultChooseFile(const QString& title, const QString& filter, const QString& dir);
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

    Application& app_;
    QPointer<ProgressWindow> progressForm_;  // cleared when the progress window goes

    std::map<Control, Colour> colours_;
    int beepCount_ = 0;
    bool shownOnce_ = false;
    bool placing_ = false;
    bool pageChangeByCode_ = false;
    QString startFile_;
};

}  // namespace brandwick
