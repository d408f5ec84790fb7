// main() for GoogleTest binaries that need a Qt application object (widgets, events).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/ThreadHandOff.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installHandOffTracking();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
