// GoogleTest main with one QApplication on the offscreen platform: the test
// thread is the window thread.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // No display is needed, and none is used even when one is there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The tests close windows without ending anything.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
