// The exchange tests run with a Qt core application: the receive thread hands every byte to
// this (the window) thread through the Qt hand-over.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
