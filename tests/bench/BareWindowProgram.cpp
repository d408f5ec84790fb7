// The bare window's program: an application object and one modal dialog, as the tool shows
// its first window. With --no-text it shows the old yardstick's window, its title alone.
#include <QApplication>
#include <QDialog>

#include <cstring>

#include "tests/bench/BareWindow.h"

int main(int argc, char** argv) {
    const bool text = !(argc == 2 && std::strcmp(argv[1], barewindow::kNoTextOption) == 0);
    QApplication app(argc, argv);
    if (text) barewindow::useToolFonts();
    QDialog window;
    barewindow::build(window, text);
    return window.exec();
}
