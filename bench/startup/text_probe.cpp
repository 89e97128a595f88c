// A Qt Widgets program with one line of text: the empty program's window with a label on it. It
// shows what any window with text pays on top of an empty one (the font configuration and a font
// loaded), and reports the way the other probes do.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <cstdio>

namespace {

class FirstPaintWatch : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::fputs("shown\n", stdout);
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    QLabel label(QStringLiteral("Работа"), &window);
    label.move(10, 10);
    FirstPaintWatch watch;
    window.installEventFilter(&watch);
    window.resize(639, 546);
    window.show();
    return QApplication::exec();
}
