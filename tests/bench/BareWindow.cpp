// The least a Qt 6 program does to show a window: an application object and one modal
// dialog with a title, as the tool shows its first window. The start-up benchmark times it
// from its start to its visible window beside each start of the tool, so that the toolkit's
// own start-up on this machine, in these minutes, is known.
#include <QApplication>
#include <QDialog>
#include <QString>

#include "tests/bench/BareWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog window;
    window.setWindowTitle(QString::fromLatin1(barewindow::kTitle));
    return window.exec();
}
