#pragma once
// Pass phrases as the drive takes them. The drive stores a pass phrase as Latin-1 bytes and
// compares them as they are, so only the printable Latin-1 characters can be part of one:
// U+0020 to U+007E and U+00A0 to U+00FF. The same rule holds for what a person types as a
// user name. Anything else is refused, never replaced: a phrase changed on its way to the
// drive would open the drive with a phrase nobody typed.
#include <QChar>
#include <QString>

#include <cstddef>
#include <vector>

// Whether the drive can store this character as typed.
bool IsStorableCharacter(QChar c);
// Whether every character of the text is one the drive can store.
bool IsStorableText(const QString& text);

// The pass phrase as the drive takes it: Latin-1 bytes and a terminating zero. The one
// conversion the program makes, for the log-in, the set-up and the reset alike. A phrase
// with a character the drive cannot store gives no bytes at all (ok() is false) and must not
// be sent. The bytes are wiped when the object goes.
class PassPhraseBytes {
public:
    explicit PassPhraseBytes(const QString& passPhrase);
    ~PassPhraseBytes();
    PassPhraseBytes(const PassPhraseBytes&) = delete;
    PassPhraseBytes& operator=(const PassPhraseBytes&) = delete;

    // False when the phrase held a character the drive cannot store: data() is then an
    // empty string, which is no pass phrase of any drive set up by this program.
    bool ok() const { return ok_; }
    const char* data() const { return bytes_.data(); }
    // Without the terminating zero.
    std::size_t size() const { return bytes_.size() - 1; }

private:
    std::vector<char> bytes_;
    bool ok_ = false;
};

// Overwrites the characters of a string that holds a pass phrase, then empties it. A string
// that shares its characters with another gets a copy of its own first, which is what is
// overwritten: whoever holds a pass phrase must hold the only copy for the wipe to reach it.
void WipePassPhrase(QString& passPhrase);

// For tests: called by WipePassPhrase, on its thread, with the characters it has just
// overwritten and before the string lets go of them, so that a test can tell which buffer
// was wiped and see what it holds. Null, the default, for none.
using PassPhraseWipeWatch = void (*)(const QChar* characters, qsizetype size);
void setPassPhraseWipeWatch(PassPhraseWipeWatch watch);
