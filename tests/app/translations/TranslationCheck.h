#pragma once
// What the translation tests share: the messages of a translation source file (.ts), the
// plain text a user reads of a rich text, the English words in a text, and the place
// markers and markup a translation has to keep.
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

// Texts in failure messages as the user would read them.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace translationcheck {

struct TsMessage {
    QString context;
    QString source;
    QString comment;         // the disambiguation, part of the message's identity
    bool numerus = false;
    QString type;            // the translation's type attribute: "", "unfinished", "obsolete", "vanished"
    QString translation;     // without plural forms
    QStringList numerusForms;

    // What lupdate and the translator look a message up by.
    std::tuple<QString, QString, QString> key() const { return {context, source, comment}; }
};

struct TsFile {
    QString language;
    QString sourceLanguage;
    std::vector<TsMessage> messages;
};

// Reads a .ts file; nothing when it cannot be read or is not one (the reason in *error).
std::optional<TsFile> readTsFile(const QString& path, QString* error);

// The text a user reads: rich text as the toolkit shows it (markup gone, paragraphs and
// line breaks as line ends), with every run of white space made one blank and the ends
// trimmed.
QString plainText(const QString& text, bool rich);
// Whether the toolkit shows this text as rich text where it guesses (labels, tool tips).
bool looksRich(const QString& text);

// The names that stand in a German text as they stand in an English one.
const QStringList& allowedNames();
// The English words of a plain text (each once, in the order found). A word is a run of
// letters; it counts as English when it belongs to a list of English words that do not
// occur as German words.
QStringList englishWords(const QString& plain);
// Whether a text holds nothing but allowed names, digits, punctuation and blanks, so that
// it reads the same in every language.
bool languageNeutral(const QString& plain);

// The place markers (%1 to %99, and %n) of a text, sorted.
QStringList placeMarkers(const QString& text);
// The markup tags of a text in their order, each as written ("<p align=\"center\">").
QStringList markupTags(const QString& text);

}  // namespace translationcheck
