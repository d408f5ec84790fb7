#pragma once
// Lets into a field only the characters the drive can store: printable Latin-1, the rule of
// pass phrases and user names (app/PassPhrase.h). What is typed or pasted is composed first,
// so a letter followed by a combining accent counts as the one accented letter it stands
// for. An edit that would bring in anything else is refused: the field keeps what it had,
// and refused() lets the form say why.
#include <QHash>
#include <QPointer>
#include <QValidator>

class QLineEdit;
class QWidget;

// Whether the field holds its window's cursor (it is the window's focus widget), whether or
// not that window is the active one. A full pass phrase field hands the cursor on to the
// next field only while it holds it.
bool holdsFocus(const QWidget* field);

class StorableTextValidator : public QValidator {
    Q_OBJECT
public:
    explicit StorableTextValidator(QObject* parent = nullptr);

    // Checks the field's text here. A combining accent typed into the field also goes onto
    // the letter before the cursor where the field alone would lose it: at the end of a full
    // field (the field cuts what is typed to its length before any check sees it), and at
    // the start of the field, where the letter before is the last one of `before`, the field
    // the phrase runs on from (the cursor left it when it filled up).
    void attach(QLineEdit* field, QLineEdit* before = nullptr);

    State validate(QString& input, int& pos) const override;

signals:
    // An edit was refused, or the field holds text that the drive cannot store.
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The combining accents typed into the field, if the field cannot take them itself.
    bool composeTyped(QLineEdit* field, QLineEdit* before, const QString& typed);

    // Each attached field, with the field its text runs on from, if any.
    QHash<QObject*, QPointer<QLineEdit>> fields_;
};
