#pragma once
// Typing into a form as a user does: one key at a time, so that what a field refuses never
// gets in and what it does with each key (checks, notes, handing the focus on) happens.
#include <QChar>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace testsupport {

// The length of the character at i: a character outside the basic plane is one key, its
// two halves sent together, as a keyboard sends it.
inline qsizetype keyLength(const QString& text, qsizetype i) {
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
}

inline void pressKey(QWidget* widget, const QString& key) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
    QCoreApplication::sendEvent(widget, &release);
}

// Types the text into the widget one key at a time, as a keyboard that has these characters
// would.
inline void typeInto(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); i += keyLength(text, i)) pressKey(widget, text.mid(i, keyLength(text, i)));
}

// Types the text as a user at the keyboard does: each key goes to whatever holds the
// window's cursor at the time, so a form that hands the cursor on gets the keys after that
// where it sent them.
inline void typeAtCursor(QWidget* window, const QString& text) {
    for (qsizetype i = 0; i < text.size(); i += keyLength(text, i)) {
        QWidget* target = window->focusWidget();
        pressKey(target ? target : window, text.mid(i, keyLength(text, i)));
    }
}

}  // namespace testsupport
