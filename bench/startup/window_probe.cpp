// An empty Qt Widgets program: one window, shown, reporting its first paint and ending. It reports
// the way the loader's probe does: once the first paint event of the window has been handled, from
// the event loop. Built with PROBE_WITH_TEXT it carries one label: what any window with text pays
// on top of an empty one (the font configuration and a font loaded).
#include <QApplication>
#include <QEvent>
#include <QWidget>
#ifdef PROBE_WITH_TEXT
#include <QLabel>
#endif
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
#ifdef PROBE_WITH_TEXT
    QLabel label(QStringLiteral("Работа"), &window);
    label.move(10, 10);
#endif
    window.resize(639, 546);
    window.show();
    return QApplication::exec();
}
