// main() for GoogleTest binaries that need a Qt application object (widgets, events).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/ThreadHandOff.h"
#include "app/forms/FormStyle.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installHandOffTracking();
    installFontSubstitutes();  // as the program does at start: the forms' fonts are found
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
