// An empty Qt Widgets program: one window, shown, reporting its first paint and ending.
#include <QApplication>
#include <QWidget>
#include <cstdio>

namespace {

class EmptyWindow : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        if (reported_)
            return;
        reported_ = true;
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }

  private:
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    EmptyWindow window;
    window.resize(639, 546);
    window.show();
    return QApplication::exec();
}
