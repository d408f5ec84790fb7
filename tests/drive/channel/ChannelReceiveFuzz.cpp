// Feeds arbitrary bytes to the channel's receive path as the sector the drive answered.
// The first byte picks the road (low two bits): 0 a channel without keys, 1 the clear
// reply of a key agreement, 2 the inner message of that reply sealed as the drive would
// (so that the fuzzer gets past checksum and MAC to the reply's fields), 3 a channel with
// agreed keys; its bit 7 puts a valid checksum on the raw sectors of roads 0, 1 and 3.
// Nothing the drive sends may crash, hang or be taken as a message whose lengths do not
// hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drive/channel/SecureChannel.h"
#include "drive/util/Bytes.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/controller/Controller.h"
#include "emulator/controller/SectorCodec.h"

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

// A cheap, fixed key pair so that each run of the clear road costs little.
class SmallKeyAgreement : public KeyAgreementSource {
public:
    std::unique_ptr<crypto::DhKeyPair> makeKeyPair() override {
        const std::uint8_t priv[] = {0x01, 0x23, 0x45, 0x67, 0x89};
        return crypto::DhKeyPair::fromPrivate(priv, sizeof priv);
    }
    bool makeNonce(std::uint8_t* out, std::size_t size) override {
        std::memset(out, 0x5A, size);
        return true;
    }
};

void checkReceived(bool ok, const ChannelMessage& message) {
    if (ok && (message.innerLength() < ChannelMessage::kHeaderSize || message.innerLength() > ChannelMessage::kSize)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] & 0x03;
    const bool restamp = (data[0] & 0x80) != 0;
    ++data;
    --size;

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
