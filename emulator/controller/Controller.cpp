/*
 * Emulates the drive controller's mailbox: the host writes one sector, which hostWrite passes to
 * Impl::handle, and reads back at most one sealed reply through hostRead. handle checks the frame
 * and tries the session keys, then the old keys of a pending pass phrase change, then a clear key
 * exchange; it dispatches the command by session state and queues the reply. A session must go
 * through key exchange (KeysAgreed) and key confirm (Authenticated) before other commands are
 * accepted. All state lives in Impl under one mutex. Test hooks arm one-shot reply faults and read
 * counters.
 */
#include "emulator/controller/Controller.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "drive/util/Bytes.h"
#include "drive/util/Crypto.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/controller/SectorCodec.h"

namespace emu {

namespace {

using namespace emu::wire;

// Inner messages start at kHeaderSize with a big-endian command and a big-endian inner length that
// counts these 4 bytes, as message() builds them.
constexpr std::size_t kDataOffset = kHeaderSize + 4;   // first data byte of the inner message

// Tunnel status when no sensor sits behind the controller: "cannot open".
constexpr std::uint16_t kTunnelCannotOpen = 21;

// A byte buffer that wipes itself: pass phrases and other secrets held by the controller.
struct SecretBytes {
    // Copying is deleted, so each secret lives in one buffer that is wiped exactly once when
    // cleared or destroyed.
    std::vector<std::uint8_t> bytes;
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { clear(); }
    void clear() {
        if (!bytes.empty()) crypto::wipe(bytes.data(), bytes.size());
        bytes.clear();
    }
    void assign(const std::uint8_t* data, std::size_t size) {
        clear();
        bytes.assign(data, data + size);
    }
    // The old contents are wiped before the vector is replaced by the moved one.
    void take(std::vector<std::uint8_t>&& other) {
        clear();
        bytes = std::move(other);
    }
};

// K1 and K2 from a pass phrase: HMAC-SHA1 under the two derivation keys, first 16 bytes;
// an empty phrase uses the derivation keys themselves.
bool deriveBaseKeys(const std::vector<std::uint8_t>& phrase, std::uint8_t k1[kKeySize], std::uint8_t k2[kKeySize]) {
    // The derivation keys are copied directly, without HMAC.
    if (phrase.empty()) {
        std::memcpy(k1, secrets::kCipherDerivationKey, kKeySize);
        std::memcpy(k2, secrets::kMacDerivationKey, kKeySize);
        return true;
    }
    std::uint8_t digest[crypto::kSha1Size];
    // If the first HMAC fails, the second is skipped and false is returned; k1 and k2 may then be
    // partly unset.
    bool ok = crypto::hmacSha1(secrets::kCipherDerivationKey, kKeySize, phrase.data(), phrase.size(), digest);
    if (ok) std::memcpy(k1, digest, kKeySize);
    ok = ok && crypto::hmacSha1(secrets::kMacDerivationKey, kKeySize, phrase.data(), phrase.size(), digest);
    if (ok) std::memcpy(k2, digest, kKeySize);
    crypto::wipe(digest, sizeof digest);
    return ok;
}

// First 16 bytes of HMAC-SHA1(key, message).
bool hmac16(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* message, std::size_t size,
            std::uint8_t out[kKeySize]) {
    // Only 16 of the 20 digest bytes are kept; the whole digest is wiped on both paths.
    std::uint8_t digest[crypto::kSha1Size];
    const bool ok = crypto::hmacSha1(key, keySize, message, size, digest);
    if (ok) std::memcpy(out, digest, kKeySize);
    crypto::wipe(digest, sizeof digest);
    return ok;
}

}  // namespace

// Every field is reached only through Controller methods that hold mutex, except in the
// destructor.
struct Controller::Impl {
    mutable std::mutex mutex;
    Trace* trace = nullptr;

    // Persistent state.
    SecretBytes passPhrase{std::vector<std::uint8_t>(secrets::kFactoryPassPhrase,
                                                     secrets::kFactoryPassPhrase + sizeof secrets::kFactoryPassPhrase - 1)};
    // Survives session changes and is only changed by CmdSetMode or setMode.
    std::uint8_t mode = 0;

    // Session.
    Session state = Session::None;
    std::uint8_t cipherKey[kKeySize]{};
    std::uint8_t macKey[kKeySize]{};
    std::uint8_t hostNonce[kNonceSize]{};
    std::uint8_t driveNonce[kNonceSize]{};
    std::uint8_t iv[kIvSize]{};   // one chain for both directions; survives key changes

    // Pass phrase change awaiting its commit or abort.
    bool changePending = false;
    // The keys in force before CmdNewPassPhrase switched keys, kept so that an abort can restore
    // them and a sector sealed under them can still be opened.
    std::uint8_t oldCipherKey[kKeySize]{};
    std::uint8_t oldMacKey[kKeySize]{};
    SecretBytes newPhrase;

    // Mailbox: the one reply waiting for the host's read.
    bool replyPending = false;
    // A single slot: handle clears it at the start of every written sector, so an unread reply is
    // lost when the host writes again.
    std::uint8_t replySector[kSectorSize]{};
    std::string replyNote;
    std::string unsentNote;   // a reply built but not sent, traced after the host's sector

    TunnelEndpoint* endpoint = nullptr;
    std::function<void()> releaseHandler;

    // Faults and counters.
    bool faultCorruptMac = false;
    bool faultCorruptEcho = false;
    bool faultWrongCommand = false;
    bool faultDropReply = false;
    bool refuseModeChanges = false;
    // Counts only decoded sectors, keyed by command value, including refused commands.
    std::map<std::uint16_t, std::uint32_t> commandCounts;
    // Counts sectors that failed the frame check and sectors no key could open.
    std::uint32_t rejected = 0;

    // Wipes the session keys, nonces and pending change; the SecretBytes members wipe themselves.
    ~Impl() {
        clearSession();
        crypto::wipe(replySector, sizeof replySector);
    }

    void note(TraceDirection direction, const std::uint8_t* data, std::size_t size, std::string text) {
        if (trace) trace->record(TraceLayer::Sector, direction, data, size, std::move(text));
    }

    // Does not restore keys: commit keeps the new keys, and abortChange copies the old ones back
    // before calling this.
    void dropPendingChange() {
        changePending = false;
        crypto::wipe(oldCipherKey, sizeof oldCipherKey);
        crypto::wipe(oldMacKey, sizeof oldMacKey);
        newPhrase.clear();
    }

    // Leaves iv, mode and the stored pass phrase alone; dropSession also wipes iv.
    void clearSession() {
        state = Session::None;
        crypto::wipe(cipherKey, sizeof cipherKey);
        crypto::wipe(macKey, sizeof macKey);
        crypto::wipe(hostNonce, sizeof hostNonce);
        crypto::wipe(driveNonce, sizeof driveNonce);
        dropPendingChange();
    }

    void clearReply() {
        replyPending = false;
        crypto::wipe(replySector, sizeof replySector);
        replyNote.clear();
    }

    // Seals inner (bytes 2-3 hold its inner length) under the given keys as the reply the
    // host reads next, applying any one-shot fault. cipher may be null (clear reply).
    void queueReply(std::vector<std::uint8_t> inner, const std::uint8_t* cipher, const std::uint8_t* mac) {
        // The name is taken before any fault alters the command, so the trace names what was
        // meant.
        std::string name = commandName(bytes::loadBe16(inner.data()));
        // A dropped reply takes precedence and leaves any other armed faults for a later reply.
        if (faultDropReply) {
            faultDropReply = false;
            unsentNote = name + " not sent (fault: reply dropped)";
            crypto::wipe(inner.data(), inner.size());
            return;
        }
        if (faultWrongCommand) {
            faultWrongCommand = false;
            // Flips bit 0x4000 of the command, so a command value 0x0012 would go out as 0x4012.
            bytes::storeBe16(inner.data(), static_cast<std::uint16_t>(bytes::loadBe16(inner.data()) ^ 0x4000));
            name += " (fault: wrong command)";
        }
        const bool corruptMac = faultCorruptMac;
        if (corruptMac) {
            faultCorruptMac = false;
            name += " (fault: MAC corrupted)";
        }
        // sealSector is given the corrupt flag, the current iv and replySector as output. If
        // sealing fails, nothing is pending and the failure is traced later through unsentNote.
        if (sealSector(inner.data(), inner.size(), cipher, mac, iv, replySector, corruptMac)) {
            replyPending = true;
            replyNote = std::move(name);
        } else {
            unsentNote = name + " not sent (sealing failed)";
        }
        crypto::wipe(inner.data(), inner.size());
    }

    void queueReply(std::vector<std::uint8_t> inner) {
        queueReply(std::move(inner), cipherKey, macKey);
    }

    // Example: message(c, 1) is 5 bytes: c, the length 5 and one zero byte.
    static std::vector<std::uint8_t> message(std::uint16_t command, std::size_t dataSize) {
        std::vector<std::uint8_t> m(4 + dataSize, 0);
        bytes::storeBe16(m.data(), command);
        bytes::storeBe16(m.data() + 2, static_cast<std::uint16_t>(4 + dataSize));
        return m;
    }

    // A clear CmdKeyExchange: accepted in any state, it replaces the session. The reply
    // goes out under the MAC key of the controller's own pass phrase even when the host's
    // MAC does not match (the host then fails its check); only a matching MAC leads to
    // channel keys.
    std::string keyExchange(const std::uint8_t* plain, bool hostMacGood) {
        // The previous session and any pending change are gone even if this exchange fails.
        clearSession();
        // The host's 128-byte public value is followed directly by its nonce.
        const std::uint8_t* hostPublic = plain + kDataOffset;
        const std::uint8_t* nonce = plain + kDataOffset + crypto::kDhSize;

        std::uint8_t k1[kKeySize], k2[kKeySize];
        std::uint8_t drivePublic[crypto::kDhSize];
        std::uint8_t shared[crypto::kDhSize];
        std::uint8_t newNonce[kNonceSize];
        std::string outcome;
        // A new Diffie-Hellman pair is generated for every exchange.
        auto pair = crypto::DhKeyPair::generate();
        bool ok = pair && pair->publicValue(drivePublic) && crypto::randomBytes(newNonce, kNonceSize) &&
                  deriveBaseKeys(passPhrase.bytes, k1, k2);
        if (!ok) {
            outcome = " (refused: key generation failed)";
        } else if (!hostMacGood) {
            outcome = " (MAC mismatch: answered under own key, no session)";
        } else if (!pair->sharedSecret(hostPublic, shared)) {
            // A public value out of range gives no usable secret: no reply, no session.
            ok = false;
            outcome = " (refused: host public value out of range)";
        } else if (!hmac16(k1, kKeySize, shared, crypto::kDhSize, cipherKey) ||
                   !hmac16(k2, kKeySize, shared, crypto::kDhSize, macKey)) {
            ok = false;
            outcome = " (refused: key derivation failed)";
        }
        if (ok) {
            auto reply = message(CmdKeyExchangeReply, crypto::kDhSize + kNonceSize);
            std::memcpy(reply.data() + 4, drivePublic, crypto::kDhSize);
            std::memcpy(reply.data() + 4 + crypto::kDhSize, newNonce, kNonceSize);
            // Sent clear (cipher null) and sealed with the base MAC key k2, not the session keys,
            // which the host can only compute after reading this reply.
            queueReply(std::move(reply), nullptr, k2);
            if (hostMacGood) {
                // The channel keys take effect once the reply is on its way.
                std::memcpy(hostNonce, nonce, kNonceSize);
                std::memcpy(driveNonce, newNonce, kNonceSize);
                state = Session::KeysAgreed;
            } else {
                clearSession();
            }
        } else {
            clearSession();
        }
        crypto::wipe(k1, sizeof k1);
        crypto::wipe(k2, sizeof k2);
        crypto::wipe(shared, sizeof shared);
        crypto::wipe(newNonce, sizeof newNonce);
        return outcome;
    }

    // The data must repeat the host nonce and then the drive nonce. Any mismatch drops the whole
    // session, so the host has to run a new key exchange.
    std::string keyConfirm(const std::uint8_t* data, std::size_t size) {
        const bool good = size >= 2 * kNonceSize && crypto::equalConstantTime(data, hostNonce, kNonceSize) &&
                          crypto::equalConstantTime(data + kNonceSize, driveNonce, kNonceSize);
        if (!good) {
            clearSession();
            return " (refused: nonces differ, session dropped)";
        }
        // The nonces have no further use once the session is authenticated. The ack is sealed
        // under the session keys.
        state = Session::Authenticated;
        crypto::wipe(hostNonce, sizeof hostNonce);
        crypto::wipe(driveNonce, sizeof driveNonce);
        queueReply(message(CmdAck, 0));
        return {};
    }

    // Only one change at a time. The next keys are HMAC-SHA1 keyed by the new phrase over the
    // current key, truncated to 16 bytes. The keys switch at once, so the echo goes out under the
    // new keys while the old keys are kept for an abort.
    std::string newPassPhrase(const std::uint8_t* data, std::size_t size) {
        if (changePending) return " (refused: a change is already pending)";
        if (size == 0) return " (refused: empty pass phrase)";
        std::uint8_t nextCipher[kKeySize], nextMac[kKeySize];
        if (!hmac16(data, size, cipherKey, kKeySize, nextCipher) || !hmac16(data, size, macKey, kKeySize, nextMac)) {
            crypto::wipe(nextCipher, sizeof nextCipher);
            crypto::wipe(nextMac, sizeof nextMac);
            return " (refused: key derivation failed)";
        }
        std::memcpy(oldCipherKey, cipherKey, kKeySize);
        std::memcpy(oldMacKey, macKey, kKeySize);
        std::memcpy(cipherKey, nextCipher, kKeySize);
        std::memcpy(macKey, nextMac, kKeySize);
        crypto::wipe(nextCipher, sizeof nextCipher);
        crypto::wipe(nextMac, sizeof nextMac);
        newPhrase.assign(data, size);
        changePending = true;

        // The echo repeats the phrase. size is at least 1 here, so flipping the low bit of echo[4]
        // stays inside the phrase.
        auto echo = message(CmdPassPhraseEcho, size);
        std::memcpy(echo.data() + 4, data, size);
        std::string outcome;
        if (faultCorruptEcho) {
            faultCorruptEcho = false;
            echo[4] ^= 0x01;
            outcome = " (fault: echo corrupted)";
        }
        queueReply(std::move(echo));
        return outcome;
    }

    std::string commit() {
        if (!changePending) return " (refused: no change pending)";
        // The moved-from vector is reset explicitly before dropPendingChange clears it. The new
        // keys stay in force, so the commit reply is sealed under them.
        passPhrase.take(std::move(newPhrase.bytes));
        newPhrase.bytes = {};
        dropPendingChange();
        queueReply(message(CmdPassPhraseCommit, 0));
        return {};
    }

    // Always acks, even when nothing is pending. When the sector came under the old keys, they are
    // restored first, so the ack is sealed under them.
    std::string abortChange() {
        if (changePending) {
            std::memcpy(cipherKey, oldCipherKey, kKeySize);
            std::memcpy(macKey, oldMacKey, kKeySize);
            dropPendingChange();
        }
        queueReply(message(CmdAck, 0));
        return {};
    }

    std::string setModeCommand(const std::uint8_t* data, std::size_t size) {
        std::string outcome;
        // Only 0 and 1 change the mode. Empty data or another value (for example 2) leaves the
        // mode as it was, but the reply still reports the current mode.
        if (size >= 1 && (data[0] == 0 || data[0] == 1)) {
            if (refuseModeChanges)
                outcome = " (fault: mode change refused)";
            else
                mode = data[0];
        }
        auto reply = message(CmdModeReply, 1);
        reply[4] = mode;
        queueReply(std::move(reply));
        return outcome;
    }

    // Layout: little-endian subcommand, little-endian length n, then n bytes. Example: with size
    // 10, n = 6 is accepted and n = 7 is refused because 4 + 7 > 10. Refusals queue no reply.
    std::string tunnel(const std::uint8_t* data, std::size_t size) {
        if (size < 4) return " (refused: short tunnel request)";
        const std::uint16_t sub = bytes::loadLe16(data);
        const std::size_t n = bytes::loadLe16(data + 2);
        if (n > kTunnelMaxData || 4 + n > size) return " (refused: bad tunnel data length)";
        TunnelReply answer;
        if (endpoint)
            answer = endpoint->handle(sub, data + 4, n);
        else
            answer.status = kTunnelCannotOpen;
        // The reply form holds at most 384 data bytes; an endpoint that offers more is at
        // fault, and the host sees a missing reply rather than silently clipped bytes.
        if (answer.data.size() > kTunnelMaxData) return " (refused: endpoint offered " + std::to_string(answer.data.size()) + " bytes)";
        // The reply data is the little-endian status, the little-endian length and then the
        // endpoint's bytes.
        auto reply = message(CmdSensorTunnelReply, 4 + answer.data.size());
        bytes::storeLe16(reply.data() + 4, answer.status);
        bytes::storeLe16(reply.data() + 6, static_cast<std::uint16_t>(answer.data.size()));
        if (!answer.data.empty()) std::memcpy(reply.data() + 8, answer.data.data(), answer.data.size());
        queueReply(std::move(reply));
        return {};
    }

    // Handles one written sector; true when the release handler is due.
    bool handle(const std::uint8_t* wire) {
        // A reply the host has not read is discarded here.
        clearReply();
        std::size_t total = 0;
        const FrameCheck check = checkFrame(wire, &total);
        // A rejected frame leaves iv, session and counters per command untouched.
        if (check != FrameCheck::Ok) {
            ++rejected;
            const char* why = check == FrameCheck::BadLength ? "bad total length"
                              : check == FrameCheck::BadTag  ? "bad tag"
                                                             : "bad checksum";
            note(TraceDirection::HostToDrive, wire, kSectorSize, std::string("rejected: ") + why);
            return false;
        }

        enum class Keys { None, Session, OldKeys, ClearKeyExchange };
        Keys decoded = Keys::None;
        std::uint8_t plain[kSectorSize];
        // plain starts as a copy of the wire sector, so the iv update below has bytes to use even
        // when no key opened it.
        std::memcpy(plain, wire, kSectorSize);
        bool ivKnown = true;   // plain holds what the iv should move to
        if (state != Session::None) {
            const OpenResult r = openSector(wire, total, cipherKey, macKey, iv, plain);
            if (r == OpenResult::Ok) decoded = Keys::Session;
            // After a crypto failure the plaintext is unknown, so the iv is left where it was.
            if (r == OpenResult::CryptoFailure) ivKnown = false;
            if (decoded == Keys::None && changePending) {
                // The host gave up on the change and speaks under the old keys again.
                std::uint8_t old[kSectorSize];
                // The old keys are tried only while a change is pending and the session keys
                // failed.
                if (openSector(wire, total, oldCipherKey, oldMacKey, iv, old) == OpenResult::Ok) {
                    decoded = Keys::OldKeys;
                    std::memcpy(plain, old, kSectorSize);
                    ivKnown = true;
                }
                crypto::wipe(old, sizeof old);
            }
        }
        bool hostMacGood = false;
        // A clear key exchange is recognised from the unencrypted wire bytes, and only when no
        // session key opened the sector. A key exchange sealed under session keys is decoded as
        // Session and refused by the command switch.
        if (decoded == Keys::None && bytes::loadBe16(wire + kHeaderSize) == CmdKeyExchange &&
            bytes::loadBe16(wire + kHeaderSize + 2) == kKeyExchangeInner && total >= kHeaderSize + kKeyExchangeInner) {
            decoded = Keys::ClearKeyExchange;
            std::uint8_t k1[kKeySize], k2[kKeySize];
            std::uint8_t clear[kSectorSize];
            // The host's MAC is checked with no cipher under the base MAC key k2. The opened copy
            // is discarded and plain is reset to the clear wire bytes.
            hostMacGood = deriveBaseKeys(passPhrase.bytes, k1, k2) &&
                          openSector(wire, total, nullptr, k2, iv, clear) == OpenResult::Ok;
            crypto::wipe(k1, sizeof k1);
            crypto::wipe(k2, sizeof k2);
            crypto::wipe(clear, sizeof clear);
            std::memcpy(plain, wire, kSectorSize);
            ivKnown = true;
        }
        // Every sector that passed the checksum moves the iv to its last 8 plaintext bytes.
        if (ivKnown) std::memcpy(iv, plain + total - kIvSize, kIvSize);

        std::string text;
        bool release = false;
        if (decoded == Keys::None) {
            ++rejected;
            text = state == Session::None ? "rejected: no session" : "rejected: bad MAC or inner length";
        } else {
            const std::uint16_t command = bytes::loadBe16(plain + kHeaderSize);
            const std::size_t inner = bytes::loadBe16(plain + kHeaderSize + 2);
            const std::uint8_t* data = plain + kDataOffset;
            // The inner length counts the 4-byte command and length field, so the data size is 4
            // less.
            const std::size_t size = inner - 4;
            ++commandCounts[command];
            text = commandName(command);
            if (decoded == Keys::ClearKeyExchange) {
                text += keyExchange(plain, hostMacGood);
            } else if (decoded == Keys::OldKeys) {
                // Under the old keys only the abort is honoured, which restores those same keys.
                text += command == CmdPassPhraseAbort ? abortChange() : " (refused: old keys only for the abort)";
            } else if (state == Session::KeysAgreed) {
                // Between key exchange and confirmation, only the confirmation is accepted.
                text += command == CmdKeyConfirm ? keyConfirm(data, size) : " (refused: not authenticated)";
            } else {
                switch (command) {
                    case CmdNewPassPhrase: text += newPassPhrase(data, size); break;
                    case CmdPassPhraseCommit: text += commit(); break;
                    case CmdPassPhraseAbort: text += abortChange(); break;
                    case CmdSetMode: text += setModeCommand(data, size); break;
                    case CmdSensorTunnel: text += tunnel(data, size); break;
                    // No reply is queued and the iv is kept; hostWrite runs the release handler
                    // after unlocking.
                    case CmdRelease:
                        clearSession();
                        release = true;
                        break;
                    default: text += " (refused: not a command of this state)"; break;
                }
            }
        }
        crypto::wipe(plain, sizeof plain);
        note(TraceDirection::HostToDrive, wire, kSectorSize, std::move(text));
        // A reply built but not sent is traced after the host sector, so the trace keeps the order
        // in which things happened.
        if (!unsentNote.empty()) note(TraceDirection::DriveToHost, nullptr, 0, std::move(unsentNote));
        unsentNote.clear();
        return release;
    }
};

Controller::Controller(Trace* trace) : impl_(new Impl) { impl_->trace = trace; }

Controller::~Controller() { delete impl_; }

// The handler is copied under the lock, so a concurrent setReleaseHandler cannot change it
// mid-call.
void Controller::hostWrite(const std::uint8_t sector[kSectorSize]) {
    std::function<void()> handler;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->handle(sector)) handler = impl_->releaseHandler;
    }
    // Outside the lock: the handler may well call back into the controller.
    if (handler) handler();
}

// A reply is returned once and then cleared; a second read returns a zero sector.
void Controller::hostRead(std::uint8_t sector[kSectorSize]) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->replyPending) {
        std::memcpy(sector, impl_->replySector, kSectorSize);
        impl_->note(TraceDirection::DriveToHost, sector, kSectorSize, impl_->replyNote);
        impl_->clearReply();
    } else {
        std::memset(sector, 0, kSectorSize);
        impl_->note(TraceDirection::DriveToHost, sector, kSectorSize, "zero sector: no reply pending");
    }
}

const std::vector<std::uint8_t>& Controller::passPhrase() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->passPhrase.bytes;
}

// The previous phrase is wiped. The current session keys stay; the new phrase is used from the
// next key exchange on.
void Controller::setPassPhrase(std::vector<std::uint8_t> passPhrase) {
    std::lock_guard lock(impl_->mutex);
    impl_->passPhrase.take(std::move(passPhrase));
}

std::uint8_t Controller::mode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mode;
}

// Sets any value directly, bypassing the 0-or-1 check and refuseModeChanges.
void Controller::setMode(std::uint8_t mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->mode = mode;
}

bool Controller::authenticated() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state == Session::Authenticated;
}

// Unlike clearSession, this also discards any pending reply and zeroes the iv.
void Controller::dropSession() {
    std::lock_guard lock(impl_->mutex);
    impl_->clearSession();
    impl_->clearReply();
    crypto::wipe(impl_->iv, sizeof impl_->iv);
}

// Only the pointer is stored; the endpoint must stay valid while the controller may use it.
void Controller::setTunnelEndpoint(TunnelEndpoint* endpoint) {
    std::lock_guard lock(impl_->mutex);
    impl_->endpoint = endpoint;
}

void Controller::setReleaseHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->releaseHandler = std::move(handler);
}

Controller::Session Controller::session() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

bool Controller::passPhraseChangePending() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->changePending;
}

// One-shot: cleared by the next reply that queueReply actually processes.
void Controller::corruptNextReplyMac() {
    std::lock_guard lock(impl_->mutex);
    impl_->faultCorruptMac = true;
}

// Consumed only by CmdNewPassPhrase, whose echo it corrupts.
void Controller::corruptNextEcho() {
    std::lock_guard lock(impl_->mutex);
    impl_->faultCorruptEcho = true;
}

void Controller::wrongCommandNext() {
    std::lock_guard lock(impl_->mutex);
    impl_->faultWrongCommand = true;
}

// Takes effect on the next queued reply, ahead of the other reply faults.
void Controller::dropNextReply() {
    std::lock_guard lock(impl_->mutex);
    impl_->faultDropReply = true;
}

bool Controller::replyFaultArmed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->faultCorruptMac || impl_->faultCorruptEcho || impl_->faultWrongCommand || impl_->faultDropReply;
}

// Unlike the one-shot faults, this stays in force until it is reset.
void Controller::setRefuseModeChanges(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuseModeChanges = refuse;
}

std::uint32_t Controller::commandsSeen(std::uint16_t command) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->commandCounts.find(command);
    // Commands never seen report 0.
    return it == impl_->commandCounts.end() ? 0 : it->second;
}

std::uint32_t Controller::sectorsRejected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rejected;
}

}  // namespace emu
