/*
 * Builds and drives the dialog shown over the main window during a write. OpenProgress moves the
 * focus to the anchor and then calls Open, which shows the dialog and returns at once; showEvent
 * places it over the anchor, and later moves go through moveEvent, which pulls it back inside the
 * main window's frame. Esc and close events are swallowed, so the dialog stays up until
 * CloseProgress hides it and gives the focus back.
 */
#include "app/progress_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "app/widget_style.h"
#include "app/window_bounds.h"
#include "text/texts.h"

namespace brandwick {

// Qt::CustomizeWindowHint drops the default title bar buttons, so the title stands there without a
// close box.
ProgressWindow::ProgressWindow(QWidget* mainWindow, QWidget* anchor)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowStaysOnTopHint),
      mainWindow_(mainWindow),
      anchor_(anchor) {
    setObjectName(QStringLiteral("MemoryWriteForm"));
    setFont(PixelFont(13));
    setFixedSize(350, 200);
    setWindowModality(Qt::ApplicationModal);

    stageCaption_ = new QLabel(QString::fromUtf8(texts::kProcessStageLabelCaption), this);
    stageCaption_->setObjectName(QStringLiteral("ProcessStageLabel"));
    stageCaption_->setGeometry(25, 30, 190, 30);
    stageCaption_->setFont(PixelFont(20));
    stageCaption_->setTextFormat(Qt::PlainText);
    stageCaption_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PaintBackground(stageCaption_, Colour::Yellow);

    stage_ = new QLabel(this);
    stage_->setObjectName(QStringLiteral("ProcessStage"));
    stage_->setGeometry(250, 30, 75, 30);
    stage_->setFont(PixelFont(20));
    stage_->setTextFormat(Qt::PlainText);
    stage_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    stage_->setToolTip(QString::fromUtf8(texts::kProcessStageHint));
    PaintBackground(stage_, Colour::Lime);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ProcProgressBar"));
    bar_->setGeometry(25, 72, 300, 25);
    bar_->setRange(0, 100);
    // The percentage stands in stage_, so the bar draws no text of its own.
    bar_->setTextVisible(false);
    bar_->setToolTip(QString::fromUtf8(texts::kProcessStageHint));

    cancelButton_ = new QPushButton(QString::fromUtf8(texts::kCancelCaption), this);
    cancelButton_->setObjectName(QStringLiteral("Cancel"));
    cancelButton_->setGeometry(75, 112, 200, 35);
    cancelButton_->setFont(PixelFont(20));
    cancelButton_->setToolTip(QString::fromUtf8(texts::kCancelHint));
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressWindow::cancelPressed);
    cancelButton_->setFocus();

    // Goes over the addresses of the two members, because the pointers themselves are still null
    // here.
    for (QLabel** label : {&amount_, &remaining_}) {
        *label = new QLabel(this);
        (*label)->setTextFormat(Qt::PlainText);
        (*label)->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    amount_->setObjectName(QStringLiteral("WriteAmount"));
    amount_->setGeometry(25, 153, 300, 18);
    remaining_->setObjectName(QStringLiteral("WriteRemaining"));
    remaining_->setGeometry(25, 173, 300, 18);

    ShowProgress(0);
}

ProgressWindow::~ProgressWindow() = default;

// QProgressBar ignores a value outside its range, so without the clamp the bar would stay where it
// was while the label showed the raw number. 130 gives a full bar and "100%", -5 an empty one and
// "0%".
void ProgressWindow::ShowProgress(int percent) {
    const int value = std::clamp(percent, 0, 100);
    bar_->setValue(value);
    stage_->setText(QString::number(value) + QLatin1Char('%'));
}

void ProgressWindow::ShowFigures(const QString& amount, const QString& remaining) {
    amount_->setText(amount);
    remaining_->setText(remaining);
}

void ProgressWindow::Open(const QString& caption) {
    setWindowTitle(caption);
    // Modal to the whole program, without an event loop of its own: the write runs on the
    // window's loop and closes the window through the session.
    setWindowModality(Qt::ApplicationModal);
    // Sends showEvent, which places the window, before the activation and the focus below.
    show();
    activateWindow();
    cancelButton_->setFocus();
}

void ProgressWindow::OpenProgress(const std::string& caption) {
    // The focus stays out of the address edit while the write runs.
    if (anchor_->isEnabled())
        anchor_->setFocus(Qt::OtherFocusReason);
    Open(QString::fromStdString(caption));
}

void ProgressWindow::CloseProgress() {
    // A call while the window is hidden must not pull the focus to the anchor.
    if (!isVisible())
        return;
    // hide() and not close(): closeEvent ignores its event, so close() would leave the window up.
    hide();
    // The focus comes back to the poll button.
    if (anchor_->isEnabled() && mainWindow_->isVisible()) {
        mainWindow_->activateWindow();
        anchor_->setFocus(Qt::OtherFocusReason);
    }
}

void ProgressWindow::ShowWriteFigures(const std::string& amount, const std::string& remaining) {
    ShowFigures(QString::fromStdString(amount), QString::fromStdString(remaining));
}

// Level with the anchor's top and centred on its width. With the main window's client origin at x
// 100 and an anchor at x 200, 100 wide, left is 100 + 200 + 50 - 175 = 175.
QPoint ProgressWindow::ShowPosition() const {
    const QPoint origin = mainWindow_->mapToGlobal(QPoint(0, 0));
    const int top = origin.y() + anchor_->y();
    const int left = origin.x() + anchor_->x() + anchor_->width() / 2 - width() / 2;
    return {left, top};
}

void ProgressWindow::PlaceOnShow() {
    // The move event that move() sends must not start the bounds check, which could shift the
    // window from the place just chosen.
    placing_ = true;
    move(ShowPosition());
    placing_ = false;
}

void ProgressWindow::KeepInsideBounds() {
    const QRect main = mainWindow_->frameGeometry();
    MoveBounds bounds;
    bounds.left = main.x();
    bounds.right = main.x() + main.width();
    // Half of the height the frame adds to the client area: a frame 640 high around a client area
    // of 600 puts the upper limit 20 below the frame's top.
    bounds.top = main.y() + (main.height() - mainWindow_->height()) / 2;
    bounds.bottom = main.y() + main.height();
    const QPoint kept = KeepInside(frameGeometry(), bounds);
    // The move brings another moveEvent and so this method again; the comparison ends that once
    // the place is within the bounds.
    if (kept != pos())
        move(kept);
}

void ProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as after minimising; the window then keeps
    // the place it had.
    if (!event->spontaneous())
        PlaceOnShow();
}

void ProgressWindow::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (!placing_ && isVisible())
        KeepInsideBounds();
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
    // Esc must not end the write's window; Enter presses the focused button as usual.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // No close box: only the write job closes this window.
    event->ignore();
}

}  // namespace brandwick
