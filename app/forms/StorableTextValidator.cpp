#include "app/forms/StorableTextValidator.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/PassPhrase.h"

namespace {

// Whether the text is nothing but combining marks: accents that sit on the character before
// them.
bool isCombiningMarks(const QString& text) {
    if (text.isEmpty()) return false;
    for (const char32_t c : text.toUcs4())
        if (!QChar::isMark(c)) return false;
    return true;
}

}  // namespace

bool holdsFocus(const QWidget* field) { return field != nullptr && field->window()->focusWidget() == field; }

StorableTextValidator::StorableTextValidator(QObject* parent) : QValidator(parent) {}

void StorableTextValidator::attach(QLineEdit* field, QLineEdit* before) {
    field->setValidator(this);
    field->installEventFilter(this);
    fields_.insert(field, before);
}

QValidator::State StorableTextValidator::validate(QString& input, int& pos) const {
    QString composed = input.normalized(QString::NormalizationForm_C);
    if (composed != input) {
        // The cursor stays behind the same characters it followed.
        pos = static_cast<int>(input.left(pos).normalized(QString::NormalizationForm_C).size());
        input.swap(composed);
    }
    WipePassPhrase(composed);  // the text may be a pass phrase
    if (IsStorableText(input)) return Acceptable;
    // Validation is a query; telling the form is the one side effect, and it changes nothing
    // the validator answers.
    emit const_cast<StorableTextValidator*>(this)->refused();
    return Invalid;
}

bool StorableTextValidator::eventFilter(QObject* watched, QEvent* event) {
    QString typed;
    if (event->type() == QEvent::KeyPress) {
        typed = static_cast<QKeyEvent*>(event)->text();
    } else if (event->type() == QEvent::InputMethod) {
        // Only a plain commit: one that also edits around the cursor is the field's own.
        const auto* input = static_cast<QInputMethodEvent*>(event);
        if (input->preeditString().isEmpty() && input->replacementLength() == 0) typed = input->commitString();
    }
    if (!isCombiningMarks(typed)) return QValidator::eventFilter(watched, event);
    const auto it = fields_.constFind(watched);
    if (it == fields_.cend()) return QValidator::eventFilter(watched, event);
    return composeTyped(static_cast<QLineEdit*>(watched), it.value(), typed);
}

bool StorableTextValidator::composeTyped(QLineEdit* field, QLineEdit* before, const QString& typed) {
    if (field->isReadOnly()) return false;
    const int at = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
    QLineEdit* holder = field;
    qsizetype letter = at - 1;
    if (at > 0) {
        // Where the accents fit, the field takes them and validate() composes them with the
        // letter before; a selection typed over always leaves room.
        const qsizetype kept = field->text().size() - field->selectionLength();
        if (field->hasSelectedText() || kept + typed.size() <= field->maxLength()) return false;
    } else {
        holder = before;
        letter = holder ? holder->text().size() - 1 : -1;
    }
    QString typedOn;
    QString composed;
    if (letter >= 0) {
        typedOn = holder->text().at(letter) + typed;
        composed = typedOn.normalized(QString::NormalizationForm_C);
    }
    const bool storable = composed.size() == 1 && IsStorableCharacter(composed.at(0));
    if (storable) {
        // The letter is typed over with its accented self: checked, undoable, and an edit of
        // the field that holds it, which the form sees as any other.
        holder->setSelection(static_cast<int>(letter), 1);
        holder->insert(composed);
    }
    // The letter may be part of a pass phrase.
    WipePassPhrase(typedOn);
    WipePassPhrase(composed);
    if (!storable) emit refused();
    return true;
}
