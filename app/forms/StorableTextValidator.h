#pragma once
// Lets into a field only the characters the drive can store: printable Latin-1, the rule of
// pass phrases and user names (app/PassPhrase.h). What is typed or pasted is composed first,
// so a letter followed by a combining accent counts as the one accented letter it stands
// for. An edit that would bring in anything else is refused: the field keeps what it had,
// and refused() lets the form say why.
#include <QValidator>

class StorableTextValidator : public QValidator {
    Q_OBJECT
public:
    explicit StorableTextValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

signals:
    // An edit was refused, or the field holds text that the drive cannot store.
    void refused();
};
