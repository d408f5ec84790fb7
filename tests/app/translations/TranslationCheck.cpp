/*
 * Reads Qt translation source files with a streaming XML reader and supplies the text checks that
 * the translation tests run on them. readTsFile walks the document once. It takes the language
 * attributes from the root, remembers the latest context name, and hands each message element to
 * readMessage, which uses elementText to gather text and plural forms up to the matching end tag.
 * The other functions are stateless string tests. plainText and looksRich give what a user reads,
 * englishWords and languageNeutral judge whether a text is German, and placeMarkers and markupTags
 * list what a translation must keep. The word set and the regular expressions are built once, on
 * first use.
 */
#include "tests/app/translations/TranslationCheck.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <algorithm>

namespace translationcheck {

namespace {

// Reads the text of the element the reader stands on, up to its end tag; nested elements
// (numerus forms) go to forms.
QString elementText(QXmlStreamReader& xml, QStringList* forms = nullptr) {
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement()) {
            const QString inner = xml.name().toString();
            // The recursive call consumes the nested element up to its own end tag, so the next
            // end tag this loop meets is the element's own. For <translation><numerusform>1
            // Datei</numerusform><numerusform>%n Dateien</numerusform></translation>, forms gets
            // "1 Datei" and "%n Dateien", and the returned text holds only the blanks between
            // them.
            const QString value = elementText(xml);
            if (forms && (inner == QLatin1String("numerusform") || inner == QLatin1String("lengthvariant")))
                forms->append(value);
        } else if (xml.isEndElement()) {
            break;
        }
    }
    return text;
}

// Called with the reader on a <message> start tag. Each child is read to its end tag, so the first
// end tag the loop sees is </message>.
TsMessage readMessage(QXmlStreamReader& xml, const QString& context) {
    TsMessage message;
    message.context = context;
    message.numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) break;
        if (!xml.isStartElement()) continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("source")) {
            message.source = elementText(xml);
        } else if (name == QLatin1String("comment")) {
            message.comment = elementText(xml);
        } else if (name == QLatin1String("translation")) {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            message.translation = elementText(xml, &message.numerusForms);
            // For a plural message the collected text is only the white space between the forms.
            // Clearing it leaves numerusForms as the sole translated text.
            if (message.numerus) message.translation.clear();
        } else {
            // An unknown child still has to be consumed. Otherwise its end tag would stop this
            // loop before </message>.
            elementText(xml);  // locations, comments for the translator and the like
        }
    }
    return message;
}

// Lower-case English words that are not German words as well (so "in", "an", "so", "was",
// "will", "also", "fast", "her", "Finger", "Name", "Sensor", "Administrator", "Computer",
// "Software", "Option", "Information", "Installation", "Problem", "Material", "Index" are not
// here). The common words of English sentences, the words of this program's English texts,
// and words its texts are likely to take.
const char* const kEnglishWords[] = {
    // Sentence words.
    "about", "above", "after", "again", "against", "all", "already", "although", "always", "and", "another", "any",
    "anyone", "anything", "are", "aren", "around", "as", "at", "be", "because", "been", "before", "being", "below",
    "between", "both", "but", "by", "can", "cannot", "could", "couldn", "did", "didn", "do", "does", "doesn", "don",
    "done", "down", "during", "each", "either", "enough", "even", "ever", "every", "few", "for", "from", "further",
    "had", "has", "hasn", "have", "haven", "having", "he", "here", "his", "how", "however", "if", "into", "is",
    "isn", "it", "its", "itself", "just", "less", "like", "may", "me", "might", "more", "much", "must", "my",
    "never", "no", "nor", "not", "now", "of", "off", "often", "on", "once", "one", "only", "or", "other", "our",
    "out", "over", "own", "please", "same", "she", "should", "since", "some", "such", "than", "that", "the",
    "their", "them", "then", "there", "these", "they", "this", "those", "through", "to", "too", "two", "three",
    "under", "until", "up", "upon", "us", "very", "we", "were", "what", "when", "where", "whether", "which",
    "while", "who", "whom", "why", "with", "within", "without", "won", "would", "yet", "yes", "you", "your",
    "yours", "yourself",
    // The program's words.
    "able", "abnormal", "access", "accident", "advanced", "agree", "agreement",
    "allowed", "altered", "analyzing", "analyzis", "answer", "answers", "application", "arising", "assistant",
    "authorised", "backup", "blocks", "broken", "button", "cancel", "cancelled", "carefully", "casing", "caused",
    "center", "certificate", "change", "changed", "character", "characters", "check", "choose", "clean", "clear",
    "click", "close", "communication", "complete", "configuration", "configure", "confirmation", "congratulations",
    "connect", "connected", "connecting", "consequential", "continue", "copies", "copy", "corresponding",
    "corruption", "create", "creation", "damages", "dark", "data", "date", "defaced", "defective", "defects",
    "delete", "deleted", "destruction", "detected", "device", "differ", "different", "direct", "dirty", "disagree",
    "disk", "drive", "drives", "dry", "electrical", "encryption", "encrypts", "end", "enroll", "enrolment", "enter",
    "entered", "entitled", "error", "existing", "expect", "expects", "factory", "failed", "failure", "fault",
    "field", "fields", "finalize", "fingerprint", "fingerprints", "finish", "following", "forgotten", "formatting",
    "full", "getting", "harder", "help", "high", "highly", "important", "improper", "improperly", "inability",
    "incidental", "initialization", "initializing", "introduction", "keep", "know", "least", "left", "letter",
    "letters", "liability", "liable", "licence", "license", "light", "lightning", "limited", "limits", "list",
    "little", "location", "long", "longer", "loss", "lost", "low", "make", "manual", "memory", "method", "middle",
    "mode", "names", "neglect", "new", "next", "number", "old", "packaging", "page", "paper", "parameters", "part",
    "period", "permission", "permissions", "phalange", "phrase", "piece", "plug", "plugged", "press", "previous",
    "price", "print", "printed", "printer", "printing", "processing", "profiles", "program", "prompted", "proves",
    "purchase", "quality", "quit", "read", "ready", "reason", "recommended", "recommends", "refer", "refused",
    "register", "registered", "registering", "registration", "remember", "remove", "removed", "repair",
    "repaired", "replace", "replacement", "replug", "reset", "resetting", "respond", "responds", "responding",
    "responsibility", "restitution", "reswipe", "retry", "returned", "right", "rights", "scanned", "scanning",
    "seal", "secure", "security", "seems", "select", "sent", "serial", "set", "setting", "settings", "shall",
    "sheet", "short", "skewed", "slower", "small", "sole", "special", "speed", "stated", "store", "stored",
    "successfully", "suffered", "suppliers", "sure", "swipe", "tamper", "terms", "thumb", "time", "timed", "times",
    "tool", "try", "typed", "unknown", "unlock", "unlocked", "unplug", "unplugged", "unregistered", "unusable",
    "use", "used", "user", "users", "uses", "void", "wait", "waiting", "want", "warrants", "warranty", "welcome",
    "workmanship", "write", "writing", "wrong",
};

}  // namespace

std::optional<TsFile> readTsFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open ") + path;
        return std::nullopt;
    }
    QXmlStreamReader xml(&file);
    TsFile ts;
    // A readable XML file without a <TS> root, including an empty one, is rejected through this
    // flag.
    bool sawRoot = false;
    // Each message takes the context of the latest <name> read before it.
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("TS")) {
            sawRoot = true;
            ts.language = xml.attributes().value(QLatin1String("language")).toString();
            ts.sourceLanguage = xml.attributes().value(QLatin1String("sourcelanguage")).toString();
        } else if (name == QLatin1String("name")) {
            context = elementText(xml);
        } else if (name == QLatin1String("message")) {
            ts.messages.push_back(readMessage(xml, context));
        }
    }
    // When no root was seen, "no <TS>" is reported even if the reader also holds an XML error.
    if (xml.hasError() || !sawRoot) {
        if (error) *error = path + QStringLiteral(": ") + (sawRoot ? xml.errorString() : QStringLiteral("no <TS>"));
        return std::nullopt;
    }
    return ts;
}

// Qt::mightBeRichText only guesses from the text, as labels and tool tips do.
bool looksRich(const QString& text) { return Qt::mightBeRichText(text); }

QString plainText(const QString& text, bool rich) {
    // Plain text only has its white space folded. An entity such as &nbsp; stays as written.
    if (!rich) return text.simplified();
    QTextDocument document;
    // The document drops the markup and decodes entities. The simplified call then folds paragraph
    // ends into blanks, so "<p><b>Eins</b></p>\n<p>zwei&nbsp;drei</p>" gives "Eins zwei drei".
    document.setHtml(text);
    return document.toPlainText().simplified();
}

const QStringList& allowedNames() {
    // The product's and the maker's names, the names of the two encryption modes, and the
    // button text that German shares with English.
    static const QStringList names = {QStringLiteral("Triple DES"), QStringLiteral("DES"), QStringLiteral("VELT"),
                                      QStringLiteral("Vorda"), QStringLiteral("OK")};
    return names;
}

QStringList englishWords(const QString& plain) {
    // The lookup set is built on the first call and shared by all later calls.
    static const QSet<QString> english = [] {
        QSet<QString> set;
        for (const char* word : kEnglishWords) set.insert(QString::fromLatin1(word));
        return set;
    }();
    QStringList found;
    QString word;
    // Lower-casing lets "Print" match "print". The contains check keeps each word once, in the
    // order it was first found. An empty word is never in the set, so runs of separators add
    // nothing.
    const auto flush = [&] {
        const QString lower = word.toLower();
        if (english.contains(lower) && !found.contains(lower)) found << lower;
        word.clear();
    };
    // Any non-letter ends a word, so "doesn't" splits into "doesn" and "t". This is why the list
    // holds such stems.
    for (const QChar c : plain) {
        if (c.isLetter())
            word += c;
        else
            flush();
    }
    // A word that runs to the end of the text has no separator after it and is flushed here.
    flush();
    return found;
}

bool languageNeutral(const QString& plain) {
    QString rest = plain;
    // Each name becomes a blank so that letters on either side do not join into a word. The
    // replacement is case-sensitive. "Vorda VELT drive" leaves "drive" and is not neutral, while
    // "- 24 -" and an empty text are neutral.
    for (const QString& name : allowedNames()) rest.replace(name, QStringLiteral(" "));
    return std::none_of(rest.cbegin(), rest.cend(), [](QChar c) { return c.isLetter(); });
}

QStringList placeMarkers(const QString& text) {
    // Matches % followed by 1 to 99 (no leading zero) or by n. In "%2 of %1, %n left, 100% sure",
    // the "% " is not a marker.
    static const QRegularExpression marker(QStringLiteral("%(?:[1-9][0-9]?|n)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();) found << it.next().captured(0);
    // Sorting makes two texts compare equal when they differ only in marker order, which
    // translations may change.
    found.sort();
    return found;
}

QStringList markupTags(const QString& text) {
    // A tag is '<', one or more characters other than angle brackets, then '>'. A lone "<" in
    // prose is not a tag. The order is kept, since markup order must survive translation.
    static const QRegularExpression tag(QStringLiteral("<[^<>]+>"));
    QStringList found;
    for (auto it = tag.globalMatch(text); it.hasNext();) found << it.next().captured(0);
    return found;
}

}  // namespace translationcheck
