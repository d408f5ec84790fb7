#pragma once
// Accents typed after the letter they belong on, key by key, into a row of three pass phrase
// fields of eight characters: the pass phrase dialog's row and each of the setup page's two.
// Where the accent composes with the letter before the cursor into a letter the drive
// stores, that letter is the accented one, even where the field is full or the cursor has
// already moved on to the next field; where it does not, it is refused with the note.
#include <QString>
#include <QStringList>

#include <vector>

namespace passphraseaccents {

struct Row {
    const char* what;
    QStringList before;  // what the row's fields hold first
    int startField;      // the field of the row the cursor is put into first, at its start
    QString typed;   // key by key, each into whatever holds the cursor
    QStringList fields;
    int cursorField;  // the field of the row that holds the cursor afterwards
    bool note;        // whether the refusal note shows afterwards
};

inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }

inline std::vector<Row> rows() {
    const QStringList empty = {"", "", ""};
    return {
        {"an accent after the eighth letter, the cursor already in the next field", empty, 0,
         u("abcdefge\xcc\x81xy"), {u("abcdefg\xc3\xa9"), "xy", ""}, 1, false},
        {"an accent after the sixteenth letter", empty, 0, u("abcdefghijklmnoe\xcc\x81x"),
         {"abcdefgh", u("ijklmno\xc3\xa9"), "x"}, 2, false},
        {"an accent at the start of a field that holds text: the cursor stays before that text",
         {"abcdefge", "xy", ""}, 1, u("\xcc\x81z"), {u("abcdefg\xc3\xa9"), "zxy", ""}, 1, false},
        {"an accent at the end of the full last field, the highest letter the drive stores", empty, 2,
         u("abcdefgy\xcc\x88"), {"", "", u("abcdefg\xc3\xbf")}, 2, false},
        {"an accent inside a field", empty, 0, u("ae\xcc\x81" "b"), {u("a\xc3\xa9" "b"), "", ""}, 0, false},
        {"an accent that makes a letter the drive cannot store, after the eighth letter", empty, 0,
         u("abcdefga\xcc\x84"), {"abcdefga", "", ""}, 1, true},
        {"a capital Y with diaeresis is not Western European, at the end of the full last field; the field "
         "stays full", empty, 2, u("abcdefgY\xcc\x88x"), {"", "", "abcdefgY"}, 2, true},
        {"a second accent on the same letter", empty, 0, u("abcdefge\xcc\x81\xcc\x81"),
         {u("abcdefg\xc3\xa9"), "", ""}, 1, true},
        {"an accent with no letter before it", empty, 0, u("\xcc\x81"), empty, 0, true},
    };
}

}  // namespace passphraseaccents
