// The translation files against the sources: lupdate, run now on the application's sources,
// finds exactly the messages that the committed files hold; English is finished with its own
// source texts; German is finished, keeps every place marker, markup tag and line break of
// its source, and reads as German.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "tests/app/translations/TranslationCheck.h"
#include "tests/support/Processes.h"

namespace {

using namespace translationcheck;
using Key = std::tuple<QString, QString, QString>;

const QString kSourceDir = QStringLiteral(VELT_SOURCE_DIR);

QString tsPath(const char* language) {
    return kSourceDir + QStringLiteral("/translations/veltcryptdriveqt_") + QLatin1String(language) +
           QStringLiteral(".ts");
}

// A message as a failure names it: context, source on one line, comment when there is one.
std::string describe(const Key& key) {
    QString source = std::get<1>(key);
    source.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    QString text = std::get<0>(key) + QStringLiteral(": \"") + source + QLatin1Char('"');
    if (!std::get<2>(key).isEmpty()) text += QStringLiteral(" (") + std::get<2>(key) + QLatin1Char(')');
    return text.toStdString();
}
std::string describe(const TsMessage& message) { return describe(message.key()); }

TsFile load(const char* language) {
    QString error;
    std::optional<TsFile> ts = readTsFile(tsPath(language), &error);
    if (!ts) ADD_FAILURE() << error.toStdString();
    return ts.value_or(TsFile{});
}

// What lupdate finds in the application's sources now, written to a file of its own.
std::optional<TsFile> extractFromSources(QString* error) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return std::nullopt;
    }
    const QString out = dir.filePath(QStringLiteral("extracted.ts"));
    // A plain fork and exec (the sanitizers follow those), with the bound of the helper on a
    // hang; not a wait of the program under test.
    const std::string source = kSourceDir.toStdString();
    std::string output;
    const int status = testsupport::runProgram({VELT_LUPDATE, "-silent", "-I", source, "-locations", "none",
                                                "-source-language", "en", "-target-language", "de_DE",
                                                source + "/app", "-ts", out.toStdString()},
                                               output);
    if (status != 0) {
        *error = QStringLiteral("lupdate failed: ") + QString::fromStdString(output);
        return std::nullopt;
    }
    return readTsFile(out, error);
}

std::set<Key> keys(const TsFile& ts) {
    std::set<Key> all;
    for (const TsMessage& m : ts.messages) all.insert(m.key());
    return all;
}

// Every translated form of a message: the translation, or each plural form.
void forEachForm(const TsMessage& m, const std::function<void(const QString& form, int index)>& check) {
    if (!m.numerus) {
        check(m.translation, -1);
        return;
    }
    for (int i = 0; i < m.numerusForms.size(); ++i) check(m.numerusForms[i], i);
}

TEST(TranslationFiles, HoldExactlyTheMessagesOfTheSources) {
    QString error;
    const std::optional<TsFile> extracted = extractFromSources(&error);
    ASSERT_TRUE(extracted.has_value()) << error.toStdString();
    const std::set<Key> wanted = keys(*extracted);
    // The application has well over a hundred texts: an empty extraction is a broken run.
    ASSERT_GT(wanted.size(), 100u);

    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        const TsFile ts = load(language);
        const std::set<Key> held = keys(ts);
        EXPECT_EQ(held.size(), ts.messages.size()) << "a message appears twice";
        for (const Key& key : wanted)
            EXPECT_TRUE(held.count(key)) << "a text of the sources is missing from the " << language
                                         << " file (run scripts/update-translations.sh): " << describe(key);
        for (const Key& key : held)
            EXPECT_TRUE(wanted.count(key)) << "the " << language
                                           << " file holds a text the sources no longer have (run "
                                              "scripts/update-translations.sh): "
                                           << describe(key);
        for (const TsMessage& m : ts.messages)
            EXPECT_TRUE(m.type != QLatin1String("obsolete") && m.type != QLatin1String("vanished"))
                << "an obsolete message is kept: " << describe(m);
    }
}

TEST(TranslationFiles, EnglishIsFinishedWithItsOwnTexts) {
    const TsFile ts = load("en");
    EXPECT_EQ(ts.language, QStringLiteral("en"));
    EXPECT_EQ(ts.sourceLanguage, QStringLiteral("en"));
    ASSERT_FALSE(ts.messages.empty());
    for (const TsMessage& m : ts.messages) {
        EXPECT_TRUE(m.type.isEmpty()) << "unfinished: " << describe(m);
        if (m.numerus) {
            // English has a singular and a plural.
            EXPECT_EQ(m.numerusForms.size(), 2) << describe(m);
            for (const QString& form : m.numerusForms) EXPECT_FALSE(form.isEmpty()) << describe(m);
        } else {
            EXPECT_EQ(m.translation, m.source) << describe(m);
        }
    }
}

TEST(TranslationFiles, GermanIsFinished) {
    const TsFile ts = load("de");
    EXPECT_EQ(ts.language, QStringLiteral("de_DE"));
    EXPECT_EQ(ts.sourceLanguage, QStringLiteral("en"));
    ASSERT_FALSE(ts.messages.empty());
    for (const TsMessage& m : ts.messages) {
        EXPECT_TRUE(m.type.isEmpty()) << "not translated yet: " << describe(m);
        // German has a singular and a plural.
        if (m.numerus) {
            EXPECT_EQ(m.numerusForms.size(), 2) << describe(m);
        }
        forEachForm(m, [&](const QString& form, int) { EXPECT_FALSE(form.isEmpty()) << describe(m); });
    }
}

// What the program puts into a text (%1) and how the text is laid out (rich-text tags, line
// breaks) must survive the translation; only the order of the place markers may change.
TEST(TranslationFiles, TranslationsKeepMarkersMarkupAndLineBreaks) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        for (const TsMessage& m : load(language).messages) {
            forEachForm(m, [&](const QString& form, int index) {
                if (form.isEmpty()) return;  // the finished tests report it
                QStringList wantedMarkers = placeMarkers(m.source);
                // A singular form may say "one" where the source has the count.
                if (index == 0) {
                    wantedMarkers.removeAll(QStringLiteral("%n"));
                    QStringList markers = placeMarkers(form);
                    markers.removeAll(QStringLiteral("%n"));
                    EXPECT_EQ(markers, wantedMarkers) << describe(m);
                } else {
                    EXPECT_EQ(placeMarkers(form), wantedMarkers) << describe(m);
                }
                EXPECT_EQ(markupTags(form), markupTags(m.source)) << describe(m);
                EXPECT_EQ(form.count(QLatin1Char('\n')), m.source.count(QLatin1Char('\n'))) << describe(m);
            });
        }
    }
}

// A German text that still holds English words, or that is its source unchanged although
// the source is more than names and numbers, was not translated.
TEST(TranslationFiles, GermanReadsAsGerman) {
    for (const TsMessage& m : load("de").messages) {
        forEachForm(m, [&](const QString& form, int) {
            if (form.isEmpty()) return;
            const QString plain = plainText(form, looksRich(form));
            const QStringList english = englishWords(plain);
            EXPECT_TRUE(english.isEmpty()) << describe(m) << " -> \"" << plain.toStdString()
                                           << "\" holds English words: " << english.join(QStringLiteral(", ")).toStdString();
            if (form == m.source) {
                EXPECT_TRUE(languageNeutral(plain)) << "left in English: " << describe(m);
            }
        });
    }
}

// Every text is looked up in the context the program's design gives it: a form's texts in its
// class name, the start-up, road and fatal boxes and the box buttons in "QObject", the sensor
// prompts in "veltdevicetext", finger names and permissions in "veltusertext", the formatting
// job's error in "FormatWorkerThread", the printed sheet in "PassPrintPage".
TEST(TranslationFiles, TextsAreInTheProgramsContexts) {
    const QStringList contexts = {
        QStringLiteral("QObject"),           QStringLiteral("EncryptModePage"),  QStringLiteral("FingerPrintRegistration"),
        QStringLiteral("FormattingPage"),    QStringLiteral("InitializationPage"), QStringLiteral("IntroductionPage"),
        QStringLiteral("LicencePage"),       QStringLiteral("PassAuthentication"), QStringLiteral("PassPhrasePage"),
        QStringLiteral("PassPrintPage"),     QStringLiteral("QtSingleApplication"), QStringLiteral("FormatWorkerThread"),
        QStringLiteral("VELTCryptTool"),     QStringLiteral("veltdevicetext"),   QStringLiteral("VELTInstallWizard"),
        QStringLiteral("VELTSwipeCanvasView"), QStringLiteral("veltusertext"),   QStringLiteral("UserEdition"),
        QStringLiteral("UserFingersPage"),   QStringLiteral("UserInfoPage"),     QStringLiteral("UsersList"),
        QStringLiteral("WizardCompletePage"),
    };
    const TsFile ts = load("de");
    for (const TsMessage& m : ts.messages)
        EXPECT_TRUE(contexts.contains(m.context)) << "a context the program does not have: " << describe(m);

    // One text of each kind that does not sit in a form's own class.
    const struct {
        const char* context;
        const char* source;
    } placed[] = {
        {"QObject", "There seem to be no VELT drive connected."},
        {"QObject", "Your VELT drive has been reset."},
        {"QObject", "Please quit this application, unplug and replug the Vorda VELT drive."},
        {"QObject", "Yes"},
        {"PassPrintPage", "The Pass Phrase for your VELT drive with encryption is:"},
        {"PassPrintPage", "- learn your pass phrase by heart."},
        {"veltdevicetext", "Please swipe your %1 one last time."},
        {"veltusertext", "left little finger"},
        {"veltusertext", "Read only"},
        {"FormatWorkerThread", "The system returned the following error: %1"},
    };
    for (const auto& p : placed) {
        const Key key{QString::fromLatin1(p.context), QString::fromLatin1(p.source), QString()};
        EXPECT_TRUE(std::any_of(ts.messages.begin(), ts.messages.end(), [&](const TsMessage& m) { return m.key() == key; }))
            << "not where it belongs: " << describe(key);
    }
}

// The checks above are only as good as their tools: the English words are found in English
// and not in German, the neutral texts are names, numbers and signs, and markers and tags
// are read as written.
TEST(TranslationChecks, ToolsTellEnglishFromGerman) {
    const struct {
        const char* text;
        bool english;
    } texts[] = {
        {"Please swipe your finger over the sensor.", true},
        {"Bitte ziehen Sie Ihren Finger über den Sensor.", false},
        {"The drive no longer responds.", true},
        {"Das Vorda VELT-Laufwerk antwortet nicht mehr.", false},
        {"Triple DES (hohe Sicherheit, langsamere Übertragung)", false},
        {"Print...", true},
        {"Abbrechen", false},
    };
    for (const auto& t : texts)
        EXPECT_EQ(englishWords(QString::fromUtf8(t.text)).isEmpty(), !t.english) << t.text;

    EXPECT_TRUE(languageNeutral(QStringLiteral("OK")));
    EXPECT_TRUE(languageNeutral(QStringLiteral("- 24 -")));
    EXPECT_TRUE(languageNeutral(QStringLiteral("Vorda VELT")));
    EXPECT_FALSE(languageNeutral(QStringLiteral("Vorda VELT drive")));

    EXPECT_EQ(placeMarkers(QStringLiteral("%2 of %1, %n left, 100% sure")),
              (QStringList{QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%n")}));
    EXPECT_EQ(markupTags(QStringLiteral("<p align=\"center\"><b>A</b><br></p>")),
              (QStringList{QStringLiteral("<p align=\"center\">"), QStringLiteral("<b>"), QStringLiteral("</b>"),
                           QStringLiteral("<br>"), QStringLiteral("</p>")}));
    EXPECT_EQ(plainText(QStringLiteral("<p><b>Eins</b></p>\n<p>zwei&nbsp;drei</p>"), true),
              QStringLiteral("Eins zwei drei"));
}

}  // namespace
