// Feeds arbitrary bytes to the channel's receive path as the sector the drive answered.
// The first byte picks the road (low three bits): 0 a channel without keys, 1 the clear
// reply of a key agreement, 2 the inner message of that reply sealed as the drive would
// (so that the fuzzer gets past checksum and MAC to the reply's fields), 3 a channel with
// agreed keys; its bit 7 puts a valid checksum on the raw sectors of roads 0, 1 and 3.
// Roads 4 to 7 hold a whole conversation with a drive that knows every key the host
// holds (see ScriptedDrive), so that the authenticated replies, the pass phrase echo
// check and the mode reply check see the fuzzer's bytes behind a valid MAC.
// Nothing the drive sends may crash, hang or be taken as a message whose lengths do not
// hold; on the conversation roads the host must also take exactly the replies that the
// emulated controller's independent sector decoder takes, and answer as the protocol asks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "drive/channel/SecureChannel.h"
#include "drive/sensor/SensorTunnel.h"
#include "drive/util/Bytes.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/controller/Controller.h"
#include "emulator/controller/SectorCodec.h"
#include "platform/Clock.h"

namespace {

// Answers every read with the fuzz input, or passes both ways to the emulated drive
// while the channel is being set up.
class FuzzMailbox : public Mailbox {
public:
    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override {
        if (controller) controller->hostWrite(sector);
        return true;
    }
    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override {
        if (controller) {
            controller->hostRead(sector);
            return true;
        }
        std::memset(sector, 0, kMailboxSectorSize);
        if (reads++ > 0) return true;  // only the first answer is fuzz input
        if (sealedKeyExchange) {
            sealKeyExchangeReply(sector);
            return true;
        }
        std::memcpy(sector, input, size < kMailboxSectorSize ? size : kMailboxSectorSize);
        if (restamp) {
            const std::size_t total = bytes::loadBe16(sector + 8);
            if (total <= kMailboxSectorSize) {
                sector[10] = sector[11] = 0;
                bytes::storeLe16(sector + 10, SecureChannel::checksum(sector, total));
            }
        }
        return true;
    }
    emu::Controller* controller = nullptr;
    const std::uint8_t* input = nullptr;
    std::size_t size = 0;
    bool restamp = false;
    bool sealedKeyExchange = false;
    int reads = 0;

private:
    // The input as the inner message, sealed in the clear under the base MAC key of the
    // factory pass phrase; an inner length the drive could not send gives a zero sector.
    void sealKeyExchangeReply(std::uint8_t sector[kMailboxSectorSize]) const {
        std::uint8_t full[crypto::kSha1Size];
        const char* phrase = secrets::kFactoryPassPhrase;
        if (!crypto::hmacSha1(secrets::kMacDerivationKey, sizeof secrets::kMacDerivationKey,
                              reinterpret_cast<const std::uint8_t*>(phrase), std::strlen(phrase), full)) {
            return;
        }
        std::uint8_t inner[emu::wire::kMaxInner] = {};
        const std::size_t n = size < sizeof inner ? size : sizeof inner;
        std::memcpy(inner, input, n);
        std::uint8_t iv[emu::wire::kIvSize] = {};
        if (!emu::wire::sealSector(inner, n, nullptr, full, iv, sector)) std::memset(sector, 0, kMailboxSectorSize);
    }
};

// A cheap, fixed key pair and nonce, so that each run costs little and the harness can
// work out every key the host derives.
constexpr std::uint8_t kHostPrivate[] = {0x01, 0x23, 0x45, 0x67, 0x89};
constexpr std::uint8_t kHostNonceByte = 0x5A;
constexpr std::uint8_t kDrivePrivate[] = {0x0F, 0xED, 0xCB, 0xA9, 0x87};

class SmallKeyAgreement : public KeyAgreementSource {
public:
    std::unique_ptr<crypto::DhKeyPair> makeKeyPair() override {
        return crypto::DhKeyPair::fromPrivate(kHostPrivate, sizeof kHostPrivate);
    }
    bool makeNonce(std::uint8_t* out, std::size_t size) override {
        std::memset(out, kHostNonceByte, size);
        return true;
    }
};

void checkReceived(bool ok, const ChannelMessage& message) {
    if (ok && (message.innerLength() < ChannelMessage::kHeaderSize || message.innerLength() > ChannelMessage::kSize)) {
        std::abort();
    }
}

// ---- The conversation roads ----

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSector = kMailboxSectorSize;
constexpr std::size_t kInnerAt = 32;
constexpr std::size_t kRegion = kSector - kInnerAt;  // 480 bytes from the inner message on
constexpr std::size_t kMaxPhrase = ChannelMessage::kMaxData;

// Stops the run as a finding: the host did something the protocol does not allow.
[[noreturn]] void finding() { __builtin_trap(); }
void require(bool condition) {
    if (!condition) finding();
}

struct Keys {
    bool enciphered = false;
    std::array<std::uint8_t, 16> cipher{};
    std::array<std::uint8_t, 16> mac{};
    bool operator==(const Keys&) const = default;
};

std::array<std::uint8_t, 16> first16(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data,
                                     std::size_t size) {
    std::uint8_t digest[crypto::kSha1Size];
    require(crypto::hmacSha1(key, keySize, data, size, digest));
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), digest, out.size());
    return out;
}

// The keys a pass phrase gives before any agreement: the clear key exchange travels under
// their MAC half.
Keys baseKeys(const Bytes& phrase) {
    Keys k;
    if (phrase.empty()) {
        std::memcpy(k.cipher.data(), secrets::kCipherDerivationKey, 16);
        std::memcpy(k.mac.data(), secrets::kMacDerivationKey, 16);
    } else {
        k.cipher = first16(secrets::kCipherDerivationKey, 16, phrase.data(), phrase.size());
        k.mac = first16(secrets::kMacDerivationKey, 16, phrase.data(), phrase.size());
    }
    return k;
}

Keys channelKeys(const Keys& base, const std::uint8_t shared[crypto::kDhSize]) {
    Keys k;
    k.enciphered = true;
    k.cipher = first16(base.cipher.data(), 16, shared, crypto::kDhSize);
    k.mac = first16(base.mac.data(), 16, shared, crypto::kDhSize);
    return k;
}

// The keys both ends move to when a new pass phrase is echoed.
Keys nextKeys(const Keys& current, const Bytes& phrase) {
    Keys k;
    k.enciphered = true;
    k.cipher = first16(phrase.data(), phrase.size(), current.cipher.data(), 16);
    k.mac = first16(phrase.data(), phrase.size(), current.mac.data(), 16);
    return k;
}

// 1 < v < p - 1, by comparing big-endian bytes (apart from the library's big numbers).
bool peerInRange(const std::uint8_t* v) {
    std::uint8_t one[crypto::kDhSize] = {};
    one[crypto::kDhSize - 1] = 1;
    std::uint8_t pMinus1[crypto::kDhSize];
    std::memcpy(pMinus1, crypto::dhGroup2Prime(), crypto::kDhSize);
    pMinus1[crypto::kDhSize - 1] -= 1;  // the prime ends in 0xFF
    return std::memcmp(v, one, crypto::kDhSize) > 0 && std::memcmp(v, pMinus1, crypto::kDhSize) < 0;
}

// Peer values on and around the edges of the range, and one that works.
Bytes peerValue(std::uint8_t which) {
    Bytes v(crypto::kDhSize, 0);
    const std::uint8_t* p = crypto::dhGroup2Prime();
    switch (which % 8) {
        case 0: {
            static const auto pair = crypto::DhKeyPair::fromPrivate(kDrivePrivate, sizeof kDrivePrivate);
            require(pair && pair->publicValue(v.data()));
            break;
        }
        case 1: break;                          // 0
        case 2: v.back() = 1; break;            // 1
        case 3: v.back() = 2; break;            // 2, the smallest taken
        case 4: std::memcpy(v.data(), p, v.size()); v.back() -= 2; break;  // p - 2, the largest taken
        case 5: std::memcpy(v.data(), p, v.size()); v.back() -= 1; break;  // p - 1
        case 6: std::memcpy(v.data(), p, v.size()); break;                 // p
        default: std::fill(v.begin(), v.end(), 0xFF); break;
    }
    return v;
}

enum class Op { Authenticate, ChangePhrase, SetMode, Release, Receive, Discard, Tunnel };

// The drive's end of the mailbox. It decodes every sector the host writes with the keys
// the host should hold at that point (and checks command and data), follows the shared
// iv, and answers each read from the fuzz input: an inner message sealed under those keys
// (or under other keys, or raw bytes), with the fields the fuzzer chooses. Whether the
// host must take a reply is decided by the emulated controller's own decoder.
class ScriptedDrive : public Mailbox {
public:
    ScriptedDrive(FuzzedDataProvider& in, int failWriteAt) : in_(in), failWriteAt_(failWriteAt) {}

    // The host's channel, whose running iv must follow the sectors both ways.
    const SecureChannel* host = nullptr;

    // What the host holds and does; set by the runner before each operation.
    Keys expect;      // keys of the host's next sector and of the reply it expects
    Keys previous;    // the other keys a confused drive might use
    bool keysHeld = false;
    Op op = Op::Receive;
    Bytes phrase;     // the authenticate or change operation's pass phrase
    std::uint8_t mode = 0;
    int opWrites = 0, opReads = 0, opFailedWrites = 0;

    // What the operation's replies gave, by the independent decoder.
    bool authGood = false;
    bool echoGood = false;
    bool modeGood = false;
    bool lastAccepted = false;
    std::array<std::uint8_t, kSector> lastPlain{};

    void startOp(Op next) {
        op = next;
        opWrites = opReads = opFailedWrites = 0;
        authGood = echoGood = modeGood = lastAccepted = false;
    }

    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override {
        ++opWrites;
        // The host's sector decodes under the keys it should hold, with the shared iv.
        std::size_t total = 0;
        require(emu::wire::checkFrame(sector, &total) == emu::wire::FrameCheck::Ok);
        std::uint8_t plain[kSector];
        require(emu::wire::openSector(sector, total, expect.enciphered ? expect.cipher.data() : nullptr,
                                      expect.mac.data(), iv_.data(), plain) == emu::wire::OpenResult::Ok);
        std::memcpy(iv_.data(), plain + total - 8, 8);
        require(host->iv() == iv_);
        const std::uint16_t command = bytes::loadBe16(plain + kInnerAt);
        const std::size_t inner = bytes::loadBe16(plain + kInnerAt + 2);
        const std::uint8_t* data = plain + kInnerAt + 4;
        checkHostCommand(command, inner, data);

        const bool failed = ++writes_ == failWriteAt_;
        if (failed) ++opFailedWrites;
        // The host moves to the new keys once the new pass phrase is out, and back to the
        // old ones when the commit cannot go out.
        if (op == Op::ChangePhrase && opWrites == 1 && !failed) {
            previous = expect;
            expect = nextKeys(expect, phrase);
        } else if (op == Op::ChangePhrase && opWrites == 2 && command == CmdPassPhraseCommit && failed) {
            std::swap(expect, previous);
        }
        return !failed;
    }

    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override {
        ++opReads;
        require(host->iv() == iv_);
        lastAccepted = false;
        const bool answered = buildReply(sector);

        // What the host must make of it: total length, tag and checksum decide whether
        // the iv moves; inner length and MAC whether the message is taken.
        std::size_t total = 0;
        if (answered && emu::wire::checkFrame(sector, &total) == emu::wire::FrameCheck::Ok) {
            std::uint8_t plain[kSector];
            const emu::wire::OpenResult r = emu::wire::openSector(
                sector, total, expect.enciphered ? expect.cipher.data() : nullptr, expect.mac.data(), iv_.data(), plain);
            require(r != emu::wire::OpenResult::CryptoFailure);
            std::memcpy(iv_.data(), plain + total - 8, 8);
            lastAccepted = r == emu::wire::OpenResult::Ok;
            std::memcpy(lastPlain.data(), plain, kSector);
        }
        judgeReply();
        return answered;
    }

    // The reply's data as the host must read it.
    const std::uint8_t* replyData() const { return lastPlain.data() + kInnerAt + 4; }
    std::uint16_t replyCommand() const { return bytes::loadBe16(lastPlain.data() + kInnerAt); }
    std::size_t replyInner() const { return bytes::loadBe16(lastPlain.data() + kInnerAt + 2); }

private:
    void checkHostCommand(std::uint16_t command, std::size_t inner, const std::uint8_t* data) const {
        switch (op) {
            case Op::Authenticate:
                if (opWrites == 1) {
                    require(command == CmdKeyExchange && inner == 148);
                    for (std::size_t i = 0; i < 16; ++i) require(data[crypto::kDhSize + i] == kHostNonceByte);
                } else {
                    require(opWrites == 2 && authGood && command == CmdKeyConfirm && inner == 36);
                    for (std::size_t i = 0; i < 16; ++i) require(data[i] == kHostNonceByte);
                    require(std::memcmp(data + 16, driveNonce_.data(), 16) == 0);
                }
                break;
            case Op::ChangePhrase:
                if (opWrites == 1) {
                    require(command == CmdNewPassPhrase && inner == 4 + phrase.size() &&
                            std::memcmp(data, phrase.data(), phrase.size()) == 0);
                } else if (opWrites == 2 && echoGood) {
                    require(command == CmdPassPhraseCommit && inner == 4);
                } else {
                    // A change that went wrong is called off under the old keys.
                    require(command == CmdPassPhraseAbort && inner == 4 && (opWrites == 2 || opWrites == 3));
                }
                break;
            case Op::SetMode:
                require(opWrites == 1 && command == CmdSetMode && inner == 8 && data[0] == mode && data[1] == 0 &&
                        data[2] == 0 && data[3] == 0);
                break;
            case Op::Release: require(opWrites == 1 && command == CmdRelease && inner == 4); break;
            case Op::Tunnel: require(command == CmdSensorTunnel && inner >= 8); break;
            case Op::Receive:
            case Op::Discard: finding();  // receiving writes nothing
        }
    }

    void judgeReply() {
        const std::uint16_t command = replyCommand();
        const std::size_t inner = replyInner();
        const std::uint8_t* data = replyData();
        if (op == Op::Authenticate && opReads == 1) {
            std::uint8_t shared[crypto::kDhSize];
            static const auto host = crypto::DhKeyPair::fromPrivate(kHostPrivate, sizeof kHostPrivate);
            authGood = lastAccepted && command == CmdKeyExchangeReply && inner >= 148 && peerInRange(data) &&
                       host->sharedSecret(data, shared);
            if (authGood) {
                previous = expect;
                expect = channelKeys(baseKeys(phrase), shared);
                std::memcpy(driveNonce_.data(), data + crypto::kDhSize, 16);
            }
        } else if (op == Op::ChangePhrase && opReads == 1) {
            echoGood = lastAccepted && command == CmdPassPhraseEcho && inner == phrase.size() + 4 &&
                       std::memcmp(data, phrase.data(), phrase.size()) == 0;
            if (!echoGood) std::swap(expect, previous);
        } else if (op == Op::SetMode) {
            modeGood = lastAccepted && command == CmdModeReply && inner >= 5 && data[0] == mode;
        }
    }

    // The inner message a well-behaved drive would send at this point.
    void rightMessage(std::uint16_t& command, Bytes& data) {
        switch (op) {
            case Op::Authenticate:
                if (opReads == 1) {
                    command = CmdKeyExchangeReply;
                    data = peerValue(in_.ConsumeIntegral<std::uint8_t>());
                    const Bytes nonce = in_.ConsumeBytes<std::uint8_t>(16);
                    data.insert(data.end(), nonce.begin(), nonce.end());
                    data.resize(crypto::kDhSize + 16);
                } else {
                    command = 0x00AC;
                }
                break;
            case Op::ChangePhrase:
                if (opReads == 1) {
                    command = CmdPassPhraseEcho;
                    data = phrase;
                } else {
                    command = echoGood ? CmdPassPhraseCommit : 0x00AC;
                }
                break;
            case Op::SetMode:
                command = CmdModeReply;
                data = {in_.ConsumeBool() ? mode : in_.ConsumeIntegral<std::uint8_t>()};
                break;
            case Op::Tunnel: {
                command = CmdSensorTunnelReply;
                const Bytes tail = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 388));
                data.assign(4, 0);
                bytes::storeLe16(data.data(), in_.ConsumeIntegral<std::uint16_t>());
                bytes::storeLe16(data.data() + 2, static_cast<std::uint16_t>(tail.size()));
                data.insert(data.end(), tail.begin(), tail.end());
                break;
            }
            default: command = CmdSensorTunnelReply; break;
        }
    }

    // One reply sector from the input; false for a read that fails.
    bool buildReply(std::uint8_t sector[kSector]) {
        std::memset(sector, 0, kSector);
        const std::uint8_t how = in_.ConsumeIntegral<std::uint8_t>();
        const int keyChoice = how & 3;
        if (keyChoice == 3) {
            // Not sealed: no answer at all, a zero sector, or raw bytes.
            const std::uint8_t raw = in_.ConsumeIntegral<std::uint8_t>();
            if (raw % 4 == 0) return false;
            if (raw % 4 == 1) return true;
            const Bytes bytes = in_.ConsumeBytes<std::uint8_t>(kSector);
            std::copy(bytes.begin(), bytes.end(), sector);
            if (raw % 4 == 3) {
                std::memcpy(sector, emu::wire::kTag, sizeof emu::wire::kTag);
                mendChecksum(sector);
            }
            return true;
        }
        const Keys& keys = keyChoice == 2 ? previous : expect;

        std::uint16_t command = 0;
        Bytes data;
        if (how & 0x04) {
            rightMessage(command, data);
        } else {
            command = in_.ConsumeIntegral<std::uint16_t>();
            data = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, kRegion - 4));
        }
        if (how & 0x08) {
            // The fuzzer's own bytes in place of the right data, kept at its length.
            const Bytes own = in_.ConsumeBytes<std::uint8_t>(data.size());
            std::copy(own.begin(), own.end(), data.begin());
        }
        data.resize(std::min(data.size(), kRegion - 4));
        const std::size_t inner = how & 0x10 ? nearLength(4 + data.size(), 4, ChannelMessage::kSize) : 4 + data.size();
        const std::size_t total = how & 0x20 ? nearLength(kInnerAt + inner, kInnerAt + 4, kSector) : kInnerAt + inner;

        std::uint8_t plain[kSector] = {};
        std::memcpy(plain, emu::wire::kTag, sizeof emu::wire::kTag);
        bytes::storeBe16(plain + 8, static_cast<std::uint16_t>(total));
        bytes::storeBe16(plain + kInnerAt, command);
        bytes::storeBe16(plain + kInnerAt + 2, static_cast<std::uint16_t>(inner));
        if (!data.empty()) std::memcpy(plain + kInnerAt + 4, data.data(), data.size());
        if (how & 0x40) {
            // One bit of the message changed before it is sealed: a drive that says
            // something near the right thing, under a valid MAC.
            const std::size_t at = kInnerAt + in_.ConsumeIntegralInRange<std::size_t>(0, kRegion - 1);
            plain[at] ^= static_cast<std::uint8_t>(1u << in_.ConsumeIntegralInRange(0, 7));
        }
        // MAC and iv over what the total length covers, within the sector.
        const std::size_t covered = std::clamp<std::size_t>(total, kInnerAt, kSector);
        std::uint8_t digest[crypto::kSha1Size];
        require(crypto::hmacSha1(keys.mac.data(), 16, plain, covered, digest));
        std::memcpy(plain + 12, digest, sizeof digest);
        std::memcpy(sector, plain, kSector);
        if (keys.enciphered) require(crypto::tdesCbc(true, keys.cipher.data(), iv_.data(), sector + 12, 496));
        mendChecksum(sector);
        if (how & 0x80) {
            // One bit of the sealed sector changed, the checksum mended: the MAC, the
            // cipher or a length has to catch it.
            const std::size_t at = in_.ConsumeIntegralInRange<std::size_t>(0, kSector - 1);
            sector[at] ^= static_cast<std::uint8_t>(1u << in_.ConsumeIntegralInRange(0, 7));
            if (at != 10 && at != 11) mendChecksum(sector);
        }
        return true;
    }

    // A length field near the one that would be right, or on and past the bounds.
    std::uint16_t nearLength(std::size_t right, std::size_t low, std::size_t high) {
        std::size_t v = right;
        switch (in_.ConsumeIntegralInRange(0, 7)) {
            case 0: v = right - 1; break;
            case 1: v = right + 1; break;
            case 2: v = low - in_.ConsumeIntegralInRange<std::size_t>(0, 1); break;
            case 3: v = high + in_.ConsumeIntegralInRange<std::size_t>(0, 1); break;
            case 4: v = right - in_.ConsumeIntegralInRange<std::size_t>(0, 16); break;
            case 5: v = right + in_.ConsumeIntegralInRange<std::size_t>(0, 16); break;
            case 6: v = 0; break;
            default: v = in_.ConsumeIntegral<std::uint16_t>(); break;
        }
        return static_cast<std::uint16_t>(v);
    }

    static void mendChecksum(std::uint8_t sector[kSector]) {
        const std::size_t total = bytes::loadBe16(sector + 8);
        if (total > kSector) return;
        sector[10] = sector[11] = 0;
        bytes::storeLe16(sector + 10, emu::wire::checksum(sector, total));
    }

    FuzzedDataProvider& in_;
    int failWriteAt_;
    int writes_ = 0;
    std::array<std::uint8_t, 8> iv_{};
    std::array<std::uint8_t, 16> driveNonce_{};
};

Bytes choosePhrase(FuzzedDataProvider& in, std::size_t maxLength) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return Bytes(secrets::kFactoryPassPhrase, secrets::kFactoryPassPhrase + std::strlen(secrets::kFactoryPassPhrase));
        case 1: return {};
        default: return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, maxLength));
    }
}

// The host's operations, each with the result the drive's replies call for.
void converse(FuzzedDataProvider& in) {
    platform::ScopedVirtualClock clock;
    SmallKeyAgreement source;
    // A write that fails, at a position the input picks (most runs have none).
    const std::uint8_t failByte = in.ConsumeIntegral<std::uint8_t>();
    ScriptedDrive drive(in, failByte < 16 ? failByte + 1 : 0);
    SecureChannel host(&drive);
    host.setKeyAgreementSource(&source);
    drive.host = &host;

    for (int step = 0; step < 12; ++step) {
        const int which = step == 0 ? 0 : in.ConsumeIntegralInRange(0, 7);
        switch (which) {
            case 0: {
                drive.startOp(Op::Authenticate);
                drive.phrase = choosePhrase(in, 64);
                drive.previous = drive.expect;
                drive.expect = baseKeys(drive.phrase);
                const bool ok = host.authenticate(drive.phrase.data(), drive.phrase.size());
                const bool want = drive.authGood && drive.opWrites == 2 && drive.opFailedWrites == 0;
                require(ok == want && host.authenticated() == ok && host.hasMacKey() == ok && host.hasKeyPair() == ok);
                drive.keysHeld = ok;
                break;
            }
            case 1: {
                drive.startOp(Op::ChangePhrase);
                drive.phrase = choosePhrase(in, kMaxPhrase + 8);
                const Keys before = drive.expect;
                const bool ok = host.changePassPhrase(drive.phrase.data(), drive.phrase.size());
                if (!drive.keysHeld || drive.phrase.empty() || drive.phrase.size() > kMaxPhrase) {
                    require(!ok && drive.opWrites == 0 && drive.opReads == 0);
                    break;
                }
                const bool want = drive.echoGood && drive.opWrites == 2 && drive.opFailedWrites == 0;
                require(ok == want && host.authenticated());
                // Keys move only with a change that went through.
                require(ok == (drive.expect != before));
                break;
            }
            case 2: {
                drive.startOp(Op::SetMode);
                drive.mode = in.ConsumeBool() ? in.ConsumeIntegral<std::uint8_t>()
                                              : static_cast<std::uint8_t>(in.ConsumeIntegralInRange(0, 1));
                const bool ok = host.setMode(drive.mode);
                require(ok == (drive.keysHeld && drive.opFailedWrites == 0 && drive.modeGood));
                break;
            }
            case 3: {
                drive.startOp(Op::Release);
                const bool ok = host.release();
                require(ok == (drive.keysHeld && drive.opFailedWrites == 0));
                break;
            }
            case 4:
            case 5: {
                drive.startOp(Op::Receive);
                ChannelMessage message;
                const bool ok = host.receiveMessage(&message);
                require(ok == (drive.keysHeld && drive.lastAccepted));
                if (ok) require(std::memcmp(message.bytes(), drive.lastPlain.data() + kInnerAt, ChannelMessage::kSize) == 0);
                if (!drive.keysHeld) require(drive.opReads == 0);
                break;
            }
            case 6: {
                drive.startOp(Op::Discard);
                const bool ok = host.readIgnoredReply();
                require(ok == (drive.keysHeld && drive.lastAccepted));
                break;
            }
            default: {
                // The sensor tunnel over this channel: opening and one control byte.
                drive.startOp(Op::Tunnel);
                SensorTunnel tunnel;
                if (tunnel.open(&host)) tunnel.control(in.ConsumeIntegral<std::uint8_t>());
                if (!drive.keysHeld) require(drive.opWrites == 0 && drive.opReads == 0);
                break;
            }
        }
        if (in.remaining_bytes() == 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] & 0x07;
    const bool restamp = (data[0] & 0x80) != 0;
    ++data;
    --size;

    if (mode >= 4) {
        FuzzedDataProvider in(data, size);
        converse(in);
        return 0;
    }
    if (mode == 0) {
        FuzzMailbox mailbox;
        mailbox.input = data;
        mailbox.size = size;
        mailbox.restamp = restamp;
        SecureChannel channel(&mailbox);
        ChannelMessage message;
        if (channel.receiveMessage(&message)) std::abort();  // no MAC key: nothing is taken
        return 0;
    }
    if (mode == 1 || mode == 2) {
        FuzzMailbox mailbox;
        mailbox.input = data;
        mailbox.size = size;
        mailbox.restamp = restamp;
        mailbox.sealedKeyExchange = mode == 2;
        SmallKeyAgreement source;
        SecureChannel channel(&mailbox);
        channel.setKeyAgreementSource(&source);
        const bool ok = channel.authenticate(secrets::kFactoryPassPhrase);
        if (!ok && (channel.hasMacKey() || channel.hasKeyPair())) std::abort();
        // Keys agreed only on a whole key exchange reply.
        if (ok && mode == 2 && (size < 148 || bytes::loadBe16(data) != CmdKeyExchangeReply ||
                                bytes::loadBe16(data + 2) < 148 || !channel.authenticated())) {
            std::abort();
        }
        return 0;
    }

    // One channel with agreed keys for the whole run.
    static emu::Controller controller;
    static FuzzMailbox mailbox;
    static SecureChannel* channel = [] {
        auto* c = new SecureChannel(&mailbox);
        mailbox.controller = &controller;
        if (!c->authenticate(secrets::kFactoryPassPhrase)) std::abort();
        mailbox.controller = nullptr;
        return c;
    }();
    mailbox.input = data;
    mailbox.size = size;
    mailbox.restamp = restamp;
    mailbox.reads = 0;
    ChannelMessage message;
    checkReceived(channel->receiveMessage(&message), message);
    mailbox.reads = 0;
    channel->receiveMessage(nullptr);
    return 0;
}
