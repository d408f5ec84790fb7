#include "app/forms/StorableTextValidator.h"

#include "app/PassPhrase.h"

StorableTextValidator::StorableTextValidator(QObject* parent) : QValidator(parent) {}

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
