// An empty Qt Widgets program: one window, shown, reporting its first paint and ending. It reports
// the way the loader's probe does: once the first paint event of the window has been handled, from
// the event loop.
#include <QApplication>
#include <QEvent>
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
    FirstPaintWatch watch;
    window.installEventFilter(&watch);
    window.resize(639, 546);
    window.show();
    return QApplication::exec();
}
