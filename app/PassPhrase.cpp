/*
 * Checks that a pass phrase holds only printable Latin-1 characters and turns it into
 * zero-terminated bytes that are wiped when the object goes. It also overwrites a QString phrase
 * in place, telling an optional test watch which buffer was wiped.
 */
#include "app/PassPhrase.h"

#include <atomic>

#include "drive/util/Crypto.h"

bool IsStorableCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x20 && u <= 0x7e) || (u >= 0xa0 && u <= 0xff);
}

bool IsStorableText(const QString& text) {
    for (const QChar c : text)
        if (!IsStorableCharacter(c)) return false;
    return true;
}

PassPhraseBytes::PassPhraseBytes(const QString& passPhrase) {
    ok_ = IsStorableText(passPhrase);
    if (ok_) {
        bytes_.reserve(static_cast<std::size_t>(passPhrase.size()) + 1);
        // Every character passed the check, so its code unit is below 0x100 and fits in one byte
        // unchanged.
        for (const QChar c : passPhrase) bytes_.push_back(static_cast<char>(static_cast<unsigned char>(c.unicode())));
    }
    // Pushed even when the check failed, so data() is then an empty string and size() is zero.
    bytes_.push_back('\0');
}

PassPhraseBytes::~PassPhraseBytes() { crypto::wipe(bytes_.data(), bytes_.size()); }

namespace {

std::atomic<PassPhraseWipeWatch> wipeWatch{nullptr};

}  // namespace

void WipePassPhrase(QString& passPhrase) {
    if (!passPhrase.isEmpty()) {
        QChar* characters = passPhrase.data();  // our own copy, if it was shared
        crypto::wipe(characters, static_cast<std::size_t>(passPhrase.size()) * sizeof(QChar));
        if (const PassPhraseWipeWatch watch = wipeWatch.load()) watch(characters, passPhrase.size());
    }
    passPhrase.clear();
}

void setPassPhraseWipeWatch(PassPhraseWipeWatch watch) { wipeWatch.store(watch); }
