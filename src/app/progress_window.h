#pragma once
// The progress window of a program write: percentage, progress bar and "Отмена". Shown over the
// main window, modal to the program but without a loop of its own; it has no close box and Esc does
// not close it, so it ends only when the write job asks it to. It is the ProgressView through which
// the presenter drives it.
//
// Thread use: window thread only.
#include <QDialog>
#include <string>

#include "app/progress_view.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace brandwick {

class ProgressWindow final : public QDialog, public ProgressView {
    Q_OBJECT
  public:
    // mainWindow: the window it is placed over and kept inside; anchor: the control it is
    // centred on (its place is read relative to its page), which takes the focus while the
    // window is up and back when it closes (the poll button).
    ProgressWindow(QWidget* mainWindow, QWidget* anchor);
    ~ProgressWindow() override;

    // Bar position and "<n>%" text; the value is clamped to 0…100.
    void ShowProgress(int percent) override;
    // The two lines of the write's figures below the cancel button.
    void ShowFigures(const QString& amount, const QString& remaining);

    // Shows the window with the caption, modal to the program, and returns at once; the
    // session's end of the write hides it.
    void Open(const QString& caption);

    // Where PlaceOnShow puts the window.
    QPoint ShowPosition() const;

    // ProgressView.
    void OpenProgress(const std::string& caption) override;
    void CloseProgress() override;
    void ShowWriteFigures(const std::string& amount, const std::string& remaining) override;

  signals:
    // The write job's cancel.
    void cancelPressed();

  protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void PlaceOnShow();
    void KeepInsideBounds();

    // Object names: ProcessStageLabel, ProcessStage, ProcProgressBar, Cancel.
    QLabel* stageCaption_ = nullptr;
    QLabel* stage_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    // Object names: WriteAmount, WriteRemaining; in the free space below the cancel button.
    QLabel* amount_ = nullptr;
    QLabel* remaining_ = nullptr;

    QWidget* mainWindow_;
    QWidget* anchor_;
    bool placing_ = false;
};

}  // namespace brandwick
