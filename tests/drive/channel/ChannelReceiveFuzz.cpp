// Feeds arbitrary bytes to the channel's receive path as the sector the drive answered:
// first byte 0 a channel without keys, 1 the clear reply of a key agreement, anything
// else a channel with agreed keys. Nothing the drive sends may crash, hang or be taken
// as a message whose lengths do not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drive/channel/SecureChannel.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/controller/Controller.h"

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
        std::memcpy(sector, input, size < kMailboxSectorSize ? size : kMailboxSectorSize);
        return true;
    }
    emu::Controller* controller = nullptr;
    const std::uint8_t* input = nullptr;
    std::size_t size = 0;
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
    const std::uint8_t mode = data[0];
    ++data;
    --size;

    if (mode == 0) {
        FuzzMailbox mailbox;
        mailbox.input = data;
        mailbox.size = size;
        SecureChannel channel(&mailbox);
        ChannelMessage message;
        if (channel.receiveMessage(&message)) std::abort();  // no MAC key: nothing is taken
        return 0;
    }
    if (mode == 1) {
        FuzzMailbox mailbox;
        mailbox.input = data;
        mailbox.size = size;
        SmallKeyAgreement source;
        SecureChannel channel(&mailbox);
        channel.setKeyAgreementSource(&source);
        if (!channel.authenticate("KoRun") && (channel.hasMacKey() || channel.hasKeyPair())) std::abort();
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
    ChannelMessage message;
    checkReceived(channel->receiveMessage(&message), message);
    channel->receiveMessage(nullptr);
    return 0;
}
