#pragma once
// Typing into a form as a user does: one key at a time, so that what a field refuses never
// gets in and what it does with each key (checks, notes, handing the focus on) happens.
#include <QChar>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace testsupport {

// Types the text into the widget one key at a time, as a keyboard that has these characters
// would.
inline void typeInto(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

}  // namespace testsupport
