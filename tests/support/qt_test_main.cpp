// The main of the test programs that need a Qt application object for the whole run: the
// receive thread's hand-over, the monitor's and the schedulers' event loops, real widgets.
// Built twice: with BRANDWICK_TEST_WIDGETS a widget application on the offscreen platform unless
// told otherwise, else a core application.
#include <gtest/gtest.h>

#include <cstdlib>

#ifdef BRANDWICK_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
#ifdef BRANDWICK_TEST_WIDGETS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
