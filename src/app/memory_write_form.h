#pragma once
// The progress window of a program write: percentage, progress bar and "Отмена". Shown modally
// over the main window; it has no close box and Esc does not close it, so it ends only when the
// write job asks it to.
//
// Thread use: window thread only.
#include <QDialog>
#include <functional>

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;

namespace brandwick {

class TMemoryWriteForm : public QDialog {
    Q_OBJECT
  public:
    // mainWindow: the window it is placed over and kept inside; anchor: the control it is
    // centred on (its place is read relative to its page).
    TMemoryWriteForm(QWidget* mainWindow, QWidget* anchor);
    ~TMemoryWriteForm() override;

    QLabel* ProcessStageLabel = nullptr;
    QLabel* ProcessStage = nullptr;
    QProgressBar* ProcProgressBar = nullptr;
    QPushButton* Cancel = nullptr;

    std::function<void()> OnCancelClick;  // the write job's cancel
    std::function<void()> OnFormClose;    // the write job's close reaction

    // Bar position and "<n>%" text; the value is clamped to 0…100.
    void ShowProgress(int percent);

    // Shows the window modally with the caption and returns once it has closed and its close
    // reaction has run.
    void RunModal(const QString& caption);
    // Ends the modal display; the window goes once control is back in its own modal loop, so a
    // message box opened after this call is shown while the window is still up.
    void RequestClose();
    bool Running() const { return loop_ != nullptr; }

    // Where FormShow puts the window.
    QPoint ShowPosition() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormShow();
    void WMMoving();

    QWidget* mainWindow_;
    QWidget* anchor_;
    QEventLoop* loop_ = nullptr;
    bool closeRequested_ = false;
    bool placing_ = false;
};

}  // namespace brandwick
