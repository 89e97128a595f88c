#pragma once
// Answers the window's modal dialogs once they are up, found as the application's active modal
// widget: a message box is read and closed with its button, a file dialog gets the next queued
// path typed into its file name field (none queued: cancelled). Install it on the application
// (qApp->installEventFilter) before the dialogs come.
//
// Header-only; thread use: window thread only.
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace brandwick::testing {

struct ErrorBox {
    std::string text;
    std::string caption;
    bool progressWindowUp = false;
};

struct FileDialogSeen {
    QString title;
    QStringList filters;
    QString folder;
};

class DialogAnswerer : public QObject {
  public:
    // Told of every message box before it is closed.
    std::function<void(const ErrorBox&)> onBox;
    // Whether the progress window is up (noted with each box); unset: never.
    std::function<bool()> progressUp;
    // The paths typed into the next file dialogs, in order.
    std::vector<std::string> filesToChoose;
    std::vector<FileDialogSeen> fileDialogs;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show &&
            (qobject_cast<QMessageBox*>(watched) || qobject_cast<QFileDialog*>(watched))) {
            // Once the dialog's own loop runs.
            QTimer::singleShot(0, this, [this] { Answer(); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            const ErrorBox seen{box->text().toStdString(), box->windowTitle().toStdString(),
                                progressUp && progressUp()};
            if (onBox)
                onBox(seen);
            box->button(QMessageBox::Ok)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            fileDialogs.push_back(
                {dialog->windowTitle(), dialog->nameFilters(), dialog->directory().absolutePath()});
            if (filesToChoose.empty()) {
                dialog->reject();
                return;
            }
            const QString path = QString::fromStdString(filesToChoose.front());
            filesToChoose.erase(filesToChoose.begin());
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            else
                dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    }
};

}  // namespace brandwick::testing
