/*
 * Implements the channel's sector framing and key handling. sendMessage frames a ChannelMessage,
 * MACs it, enciphers it, checksums it and hands it to the Mailbox. receiveMessage checks the same
 * steps in reverse order. authenticate runs a Diffie-Hellman exchange in the clear under base keys
 * derived from the pass phrase, then moves to enciphered channel keys, and changePassPhrase
 * derives new keys from the current ones. All operations share the keys, the running iv and
 * lastFault_. The iv advances with every message that goes out or is decoded, so calls must keep
 * to the drive's exchange order.
 */
#include "drive/channel/SecureChannel.h"

#include <cstring>
#include <new>

#include "drive/util/Bytes.h"
#include "drive/util/DriveSecrets.h"

namespace {

// Bytes 10..11 carry the checksum, bytes 12..31 the MAC, and the inner message starts at byte 32.
constexpr std::size_t kChecksumOffset = 10;
constexpr std::size_t kMacOffset = 12;
constexpr std::size_t kInnerOffset = SecureChannel::kHeaderSize;
// Enciphered: the whole 8-byte blocks from byte 12 to the end of the sector (496 bytes);
// the last 4 bytes of the sector stay as they are.
constexpr std::size_t kCipherSize = ((SecureChannel::kSectorSize - kMacOffset) / crypto::kDesBlock) * crypto::kDesBlock;
constexpr std::size_t kKeyExchangeData = crypto::kDhSize + SecureChannel::kNonceSize;  // 144
// A CmdSetMode message carries the mode byte followed by three zero bytes.
constexpr std::size_t kModeData = 4;

// Wipes a local buffer when leaving its scope, whichever way.
class WipeOnExit {
public:
    WipeOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
    ~WipeOnExit() { crypto::wipe(data_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* data_;
    std::size_t size_;
};

// Wiping before the delete and nulling the pointer make a second call or a null key harmless. A
// null cipherKey_ also puts the channel back into clear text.
void freeKey(std::uint8_t*& key) {
    if (key) {
        crypto::wipe(key, SecureChannel::kKeySize);
        delete[] key;
        key = nullptr;
    }
}

// First 16 bytes of HMAC-SHA1(key, data).
bool truncatedHmac(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size,
                   std::uint8_t out[SecureChannel::kKeySize]) {
    // The 20-byte digest is wiped on every exit, and only its first 16 bytes leave.
    std::uint8_t full[crypto::kSha1Size];
    WipeOnExit wipeFull(full, sizeof full);
    if (!crypto::hmacSha1(key, keySize, data, size, full)) return false;
    std::memcpy(out, full, SecureChannel::kKeySize);
    return true;
}

class DefaultKeyAgreement final : public KeyAgreementSource {
public:
    // startKeyAgreement uses this source, built on its stack, whenever no source was set.
    std::unique_ptr<crypto::DhKeyPair> makeKeyPair() override { return crypto::DhKeyPair::generate(); }
    bool makeNonce(std::uint8_t* out, std::size_t size) override { return crypto::randomBytes(out, size); }
};

}  // namespace

SecureChannel::SecureChannel(Mailbox* owner) : owner_(owner) {}

SecureChannel::~SecureChannel() {
    dropKeys();
    crypto::wipe(iv_, sizeof iv_);
}

std::array<std::uint8_t, SecureChannel::kIvSize> SecureChannel::iv() const {
    std::array<std::uint8_t, kIvSize> out{};
    std::memcpy(out.data(), iv_, kIvSize);
    return out;
}

// Worked example: bytes 12 34 56 give the words 0x1234 and 0x5600, which sum to 0x6834; the
// complement is 0x97CB.
std::uint16_t SecureChannel::checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; i += 2) {
        const std::uint32_t high = data[i];
        const std::uint32_t low = i + 1 < size ? data[i + 1] : 0;
        sum += (high << 8) | low;
        // Folding the carry back in at each step keeps the sum within 17 bits for any size.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

bool SecureChannel::hmac(const std::uint8_t* sector, std::size_t totalLength, std::uint8_t out[crypto::kSha1Size]) const {
    if (!macKey_) return false;
    return crypto::hmacSha1(macKey_, kKeySize, sector, totalLength, out);
}

bool SecureChannel::encipher(std::uint8_t sector[kSectorSize]) const {
    // Works in place on bytes 12..507 with the current iv_. The iv is advanced by the callers, not
    // here.
    return crypto::tdesCbc(true, cipherKey_, iv_, sector + kMacOffset, kCipherSize);
}

bool SecureChannel::decipher(std::uint8_t sector[kSectorSize]) const {
    return crypto::tdesCbc(false, cipherKey_, iv_, sector + kMacOffset, kCipherSize);
}

bool SecureChannel::fail(ChannelFault fault) {
    lastFault_ = fault;
    return false;
}

bool SecureChannel::sendMessage(const ChannelMessage& message) {
    // A channel needs a MAC key even in the clear, so it cannot send after dropKeys.
    if (!owner_ || !macKey_) return fail(ChannelFault::Other);
    const std::size_t inner = message.innerLength();
    if (inner < ChannelMessage::kHeaderSize || inner > ChannelMessage::kSize) return fail(ChannelFault::Other);
    // For example, inner 4 gives total 36, and the largest inner, 396, gives 428, so the frame
    // always fits in 512 bytes.
    const std::size_t total = inner + kHeaderSize;

    std::uint8_t sector[kSectorSize] = {};
    WipeOnExit wipeSector(sector, sizeof sector);
    std::memcpy(sector, kTag, sizeof kTag);
    bytes::storeBe16(sector + 8, static_cast<std::uint16_t>(total));
    std::memcpy(sector + kInnerOffset, message.bytes(), inner);

    std::uint8_t mac[crypto::kSha1Size];
    // The MAC covers the first total bytes while bytes 10..31 are still zero, which is the state
    // receiveMessage recreates before it checks.
    if (!hmac(sector, total, mac)) return fail(ChannelFault::Other);
    std::memcpy(sector + kMacOffset, mac, sizeof mac);

    std::uint8_t nextIv[kIvSize];
    // The next iv is the plaintext tail taken before enciphering; for total 36 that is bytes
    // 28..35. Enciphering still uses the old iv_, and the iv advances even when no cipher key is
    // set.
    std::memcpy(nextIv, sector + total - kIvSize, kIvSize);
    if (cipherKey_ && !encipher(sector)) return fail(ChannelFault::Other);
    std::memcpy(iv_, nextIv, kIvSize);

    // The checksum comes last, over the bytes as they travel (ciphertext once keys are set), and
    // the field itself is still zero at this point.
    const std::uint16_t sum = checksum(sector, total);
    bytes::storeLe16(sector + kChecksumOffset, sum);
    // A write that fails may still have reached the drive: the caller cannot know.
    if (!owner_->mailboxWrite(sector)) return fail(ChannelFault::NoAnswer);
    lastFault_ = ChannelFault::None;
    return true;
}

bool SecureChannel::receiveMessage(ChannelMessage* message) {
    if (!owner_ || !macKey_) return fail(ChannelFault::Other);
    std::uint8_t sector[kSectorSize] = {};
    WipeOnExit wipeSector(sector, sizeof sector);
    if (!owner_->mailboxRead(sector)) return fail(ChannelFault::NoAnswer);

    // Everything below is the drive's word: check each field before it is used. A sector
    // without the frame of a message is no answer of the drive's (the controller answers a
    // sector it does not take with zeros).
    const std::size_t total = bytes::loadBe16(sector + 8);
    // total bounds every later read (checksum, iv tail, MAC), so it is checked first against
    // 36..512.
    if (total > kSectorSize || total < kMinTotalLength) return fail(ChannelFault::NoAnswer);
    if (std::memcmp(sector, kTag, sizeof kTag) != 0) return fail(ChannelFault::NoAnswer);

    const std::uint16_t stored = bytes::loadLe16(sector + kChecksumOffset);
    // The sender computed the checksum with this field at zero.
    sector[kChecksumOffset] = 0;
    sector[kChecksumOffset + 1] = 0;
    if (checksum(sector, total) != stored) return fail(ChannelFault::NoAnswer);

    if (cipherKey_ && !decipher(sector)) return fail(ChannelFault::Other);
    // Mirrors sendMessage: the iv becomes the deciphered tail, and it advances even when the
    // checks below fail.
    std::memcpy(iv_, sector + total - kIvSize, kIvSize);

    // Under keys the drive does not hold, the deciphered length is noise.
    const std::size_t inner = bytes::loadBe16(sector + kInnerOffset + 2);
    // Garbage in the inner length under a cipher points to other keys (Refused). In the clear it
    // is a malformed answer (Other).
    if (inner < ChannelMessage::kHeaderSize || inner > ChannelMessage::kSize || inner > total - kHeaderSize)
        return fail(cipherKey_ ? ChannelFault::Refused : ChannelFault::Other);

    std::uint8_t received[crypto::kSha1Size];
    std::uint8_t expected[crypto::kSha1Size];
    std::memcpy(received, sector + kMacOffset, sizeof received);
    // The sender computed the MAC with these bytes at zero.
    std::memset(sector + kMacOffset, 0, crypto::kSha1Size);
    if (!hmac(sector, total, expected)) return fail(ChannelFault::Other);
    if (!crypto::equalConstantTime(received, expected, sizeof expected)) return fail(ChannelFault::Refused);

    // Copies all 396 bytes, filler included; a null message only verifies and discards.
    if (message) std::memcpy(message->bytes(), sector + kInnerOffset, ChannelMessage::kSize);
    lastFault_ = ChannelFault::None;
    return true;
}

bool SecureChannel::readIgnoredReply() { return receiveMessage(nullptr); }

bool SecureChannel::deriveBaseKeys(const std::uint8_t* passPhrase, std::size_t size) {
    // Without a pass phrase, the derivation keys themselves serve as the base keys.
    if (!passPhrase || size == 0) {
        std::memcpy(baseCipherKey_, secrets::kCipherDerivationKey, kKeySize);
        std::memcpy(baseMacKey_, secrets::kMacDerivationKey, kKeySize);
        return true;
    }
    return truncatedHmac(secrets::kCipherDerivationKey, kKeySize, passPhrase, size, baseCipherKey_) &&
           truncatedHmac(secrets::kMacDerivationKey, kKeySize, passPhrase, size, baseMacKey_);
}

bool SecureChannel::startKeyAgreement() {
    // The old pair is dropped first, so a failed attempt leaves no key pair.
    dh_.reset();
    DefaultKeyAgreement fallback;
    KeyAgreementSource& source = source_ ? *source_ : fallback;
    dh_ = source.makeKeyPair();
    if (!dh_) return false;
    return source.makeNonce(hostNonce_, kNonceSize);
}

bool SecureChannel::computeSharedSecret(const std::uint8_t peer[crypto::kDhSize], std::uint8_t out[crypto::kDhSize]) {
    // A peer value of 0, 1 or p - 1 (or beyond p) would pin the secret to a known value.
    if (!dh_ || !crypto::dhPublicValueInRange(peer)) return false;
    return dh_->sharedSecret(peer, out);
}

bool SecureChannel::deriveChannelKeys(const std::uint8_t shared[crypto::kDhSize]) {
    // Allocating cipherKey_ here switches the channel to enciphered traffic, so the confirmation
    // already goes out under the new keys. macKey_ must have been allocated by authenticate.
    if (!cipherKey_) cipherKey_ = new (std::nothrow) std::uint8_t[kKeySize];
    if (!cipherKey_ || !macKey_) return false;
    return truncatedHmac(baseCipherKey_, kKeySize, shared, crypto::kDhSize, cipherKey_) &&
           truncatedHmac(baseMacKey_, kKeySize, shared, crypto::kDhSize, macKey_);
}

void SecureChannel::dropKeys() {
    freeKey(cipherKey_);
    freeKey(macKey_);
    // iv_ is left as it stands; sendMessage and receiveMessage fail with Other until the next
    // successful authenticate.
    dh_.reset();
    crypto::wipe(baseCipherKey_, kKeySize);
    crypto::wipe(baseMacKey_, kKeySize);
    crypto::wipe(hostNonce_, kNonceSize);
    crypto::wipe(driveNonce_, kNonceSize);
}

bool SecureChannel::failAuthentication(ChannelFault fault) {
    dropKeys();
    return fail(fault);
}

bool SecureChannel::authenticate(const char* passPhrase) {
    return authenticate(reinterpret_cast<const std::uint8_t*>(passPhrase), passPhrase ? std::strlen(passPhrase) : 0);
}

bool SecureChannel::authenticate(const std::uint8_t* passPhrase, std::size_t size) {
    // From here on messages go out in the clear until new keys are agreed.
    freeKey(cipherKey_);
    // An existing MAC key buffer is reused and overwritten with the base MAC key below.
    if (!macKey_) macKey_ = new (std::nothrow) std::uint8_t[kKeySize];
    if (!macKey_) return failAuthentication(ChannelFault::Other);

    if (!startKeyAgreement()) return failAuthentication(ChannelFault::Other);
    if (!deriveBaseKeys(passPhrase, size)) return failAuthentication(ChannelFault::Other);
    std::memcpy(macKey_, baseMacKey_, kKeySize);

    {
        // The data holds the 128-byte public value followed by the 16-byte host nonce, for an
        // inner length of 148.
        ChannelMessage exchange(CmdKeyExchange);
        std::uint8_t* data = exchange.data();
        if (!dh_->publicValue(data)) return failAuthentication(ChannelFault::Other);
        std::memcpy(data + crypto::kDhSize, hostNonce_, kNonceSize);
        exchange.setInnerLength(static_cast<std::uint16_t>(ChannelMessage::kHeaderSize + kKeyExchangeData));
        if (!sendMessage(exchange)) return failAuthentication(lastFault_);
    }

    ChannelMessage reply;
    // A wrong pass phrase on the drive shows here as a MAC that does not match: the drive
    // answered under the keys of its own pass phrase (lastFault Refused).
    if (!receiveMessage(&reply)) return failAuthentication(lastFault_);
    if (reply.command() != CmdKeyExchangeReply) return failAuthentication(ChannelFault::Other);
    // The reply must carry at least the drive's public value and nonce.
    if (reply.innerLength() < ChannelMessage::kHeaderSize + kKeyExchangeData)
        return failAuthentication(ChannelFault::Other);

    std::uint8_t shared[crypto::kDhSize];
    WipeOnExit wipeShared(shared, sizeof shared);
    if (!computeSharedSecret(reply.data(), shared)) return failAuthentication(ChannelFault::Other);
    if (!deriveChannelKeys(shared)) return failAuthentication(ChannelFault::Other);
    std::memcpy(driveNonce_, reply.data() + crypto::kDhSize, kNonceSize);

    {
        // Holds the host nonce followed by the drive nonce, for an inner length of 36.
        ChannelMessage confirm(CmdKeyConfirm);
        std::memcpy(confirm.data(), hostNonce_, kNonceSize);
        std::memcpy(confirm.data() + kNonceSize, driveNonce_, kNonceSize);
        confirm.setInnerLength(static_cast<std::uint16_t>(ChannelMessage::kHeaderSize + 2 * kNonceSize));
        if (!sendMessage(confirm)) return failAuthentication(lastFault_);
    }

    // Whatever the drive answers to the confirmation, the keys are set; a disagreement
    // shows at the next command as a MAC that does not match.
    readIgnoredReply();

    // The base keys and nonces have served their purpose.
    crypto::wipe(baseCipherKey_, kKeySize);
    crypto::wipe(baseMacKey_, kKeySize);
    crypto::wipe(hostNonce_, kNonceSize);
    crypto::wipe(driveNonce_, kNonceSize);
    lastFault_ = ChannelFault::None;
    return true;
}

bool SecureChannel::changePassPhrase(const char* passPhrase) {
    return changePassPhrase(reinterpret_cast<const std::uint8_t*>(passPhrase), passPhrase ? std::strlen(passPhrase) : 0);
}

bool SecureChannel::changePassPhrase(const std::uint8_t* passPhrase, std::size_t size) {
    // Reset first, so a stale true never outlives a new attempt.
    commitUncertain_ = false;
    // Needs keys from authenticate and a phrase of 1..392 bytes.
    if (!passPhrase || size == 0 || size > ChannelMessage::kMaxData || !authenticated())
        return fail(ChannelFault::Other);

    {
        ChannelMessage newPhrase(CmdNewPassPhrase, passPhrase, size);
        // Nothing has moved yet, so the keys stay and lastFault is the one sendMessage set.
        if (!sendMessage(newPhrase)) return false;
    }

    // The drive answers under keys derived from the new phrase and the current keys.
    std::uint8_t oldCipher[kKeySize];
    std::uint8_t oldMac[kKeySize];
    WipeOnExit wipeOldCipher(oldCipher, sizeof oldCipher);
    WipeOnExit wipeOldMac(oldMac, sizeof oldMac);
    std::memcpy(oldCipher, cipherKey_, kKeySize);
    std::memcpy(oldMac, macKey_, kKeySize);

    // Each new key is the first 16 bytes of HMAC-SHA1 keyed with the phrase over the old key. The
    // keys are written in place, and the saved copies undo even a half-finished derivation.
    bool moved = truncatedHmac(passPhrase, size, oldCipher, kKeySize, cipherKey_) &&
                 truncatedHmac(passPhrase, size, oldMac, kKeySize, macKey_);
    if (!moved) lastFault_ = ChannelFault::Other;
    if (moved) {
        ChannelMessage echo;
        moved = receiveMessage(&echo);
        // The echo must match exactly: its command, an inner length of size + 4, and the phrase
        // bytes.
        if (moved && !(echo.command() == CmdPassPhraseEcho && echo.innerLength() == size + ChannelMessage::kHeaderSize &&
                       crypto::equalConstantTime(echo.data(), passPhrase, size))) {
            moved = false;
            lastFault_ = ChannelFault::Other;
        }
    }
    if (moved) {
        ChannelMessage commit(CmdPassPhraseCommit);
        moved = sendMessage(commit);
        // A commit whose write failed may have reached the drive all the same.
        if (!moved) commitUncertain_ = lastFault_ == ChannelFault::NoAnswer;
    }
    if (moved) {
        readIgnoredReply();
        // The reply's outcome is dropped, and success clears whatever it set.
        lastFault_ = ChannelFault::None;
        return true;
    }

    // Back to the keys the drive still holds, and tell it the change is off. The abort's
    // own outcome does not change why the change failed.
    const ChannelFault fault = lastFault_;
    std::memcpy(cipherKey_, oldCipher, kKeySize);
    std::memcpy(macKey_, oldMac, kKeySize);
    ChannelMessage abort(CmdPassPhraseAbort);
    // The abort's reply is read only when the abort went out.
    if (sendMessage(abort)) readIgnoredReply();
    return fail(fault);
}

bool SecureChannel::setMode(std::uint8_t mode) {
    const std::uint8_t data[kModeData] = {mode, 0, 0, 0};
    if (!sendMessage(ChannelMessage(CmdSetMode, data, sizeof data))) return false;
    ChannelMessage reply;
    if (!receiveMessage(&reply)) return false;
    // The reply must echo the same mode byte in its first data byte; a failed receive keeps
    // receiveMessage's fault.
    if (reply.command() == CmdModeReply && reply.innerLength() >= ChannelMessage::kHeaderSize + 1 &&
        reply.data()[0] == mode)
        return true;
    return fail(ChannelFault::Other);
}

// Nothing is read back, so the next iv is this message's plaintext tail.
bool SecureChannel::release() { return sendMessage(ChannelMessage(CmdRelease)); }
