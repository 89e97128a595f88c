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

ProgressWindow::ProgressWindow(QWidget* mainWindow, QWidget* anchor)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowStaysOnTopHint),
      mainWindow_(mainWindow),
      anchor_(anchor) {
    setObjectName(QStringLiteral("MemoryWriteForm"));
    setFont(PixelFont(13));
    setFixedSize(350, 200);
    setWindowModality(Qt::ApplicationModal);

    ProcessStageLabel = new QLabel(QString::fromUtf8(texts::kProcessStageLabelCaption), this);
    ProcessStageLabel->setObjectName(QStringLiteral("ProcessStageLabel"));
    ProcessStageLabel->setGeometry(25, 30, 190, 30);
    ProcessStageLabel->setFont(PixelFont(20));
    ProcessStageLabel->setTextFormat(Qt::PlainText);
    ProcessStageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PaintBackground(ProcessStageLabel, Colour::Yellow);

    ProcessStage = new QLabel(this);
    ProcessStage->setObjectName(QStringLiteral("ProcessStage"));
    ProcessStage->setGeometry(250, 30, 75, 30);
    ProcessStage->setFont(PixelFont(20));
    ProcessStage->setTextFormat(Qt::PlainText);
    ProcessStage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ProcessStage->setToolTip(QString::fromUtf8(texts::kProcessStageHint));
    PaintBackground(ProcessStage, Colour::Lime);

    ProcProgressBar = new QProgressBar(this);
    ProcProgressBar->setObjectName(QStringLiteral("ProcProgressBar"));
    ProcProgressBar->setGeometry(25, 72, 300, 25);
    ProcProgressBar->setRange(0, 100);
    ProcProgressBar->setTextVisible(false);
    ProcProgressBar->setToolTip(QString::fromUtf8(texts::kProcessStageHint));

    Cancel = new QPushButton(QString::fromUtf8(texts::kCancelCaption), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setGeometry(75, 112, 200, 35);
    Cancel->setFont(PixelFont(20));
    Cancel->setToolTip(QString::fromUtf8(texts::kCancelHint));
    connect(Cancel, &QPushButton::clicked, this, [this] {
        if (OnCancelPressed)
            OnCancelPressed();
    });
    Cancel->setFocus();

    ShowProgress(0);
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::ShowProgress(int percent) {
    const int value = std::clamp(percent, 0, 100);
    ProcProgressBar->setValue(value);
    ProcessStage->setText(QString::number(value) + QLatin1Char('%'));
}

void ProgressWindow::Open(const QString& caption) {
    setWindowTitle(caption);
    // Modal to the whole program, without an event loop of its own: the write runs on the
    // window's loop and closes the window through the session.
    setWindowModality(Qt::ApplicationModal);
    show();
    activateWindow();
    Cancel->setFocus();
}

QPoint ProgressWindow::ShowPosition() const {
    const QPoint origin = mainWindow_->mapToGlobal(QPoint(0, 0));
    const int top = origin.y() + anchor_->y();
    const int left = origin.x() + anchor_->x() + anchor_->width() / 2 - width() / 2;
    return {left, top};
}

void ProgressWindow::PlaceOnShow() {
    placing_ = true;
    move(ShowPosition());
    placing_ = false;
}

void ProgressWindow::KeepInsideBounds() {
    const QRect main = mainWindow_->frameGeometry();
    MoveBounds bounds;
    bounds.Left = main.x();
    bounds.Right = main.x() + main.width();
    bounds.Top = main.y() + (main.height() - mainWindow_->height()) / 2;
    bounds.Bottom = main.y() + main.height();
    const QPoint kept = KeepInside(frameGeometry(), bounds);
    if (kept != pos())
        move(kept);
}

void ProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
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
