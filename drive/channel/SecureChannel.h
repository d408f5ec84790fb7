#pragma once
// The host end of the drive's authenticated, enciphered message channel. Every message
// is one 512-byte sector written to the drive's mailbox and answered in the same sector:
//
//   0..7    tag AD DF 57 D9 A1 C4 FF 0A
//   8..9    total length, big-endian (inner length + 32)
//   10..11  RFC 1071 checksum over the total length, low byte first
//   12..31  HMAC-SHA1 under the MAC key over the total length (bytes 10..31 as zero)
//   32..    the ChannelMessage, then zero filler
//
// Once keys are agreed, bytes 12..507 travel two-key Triple DES CBC enciphered. Both
// directions share one iv: the last 8 plaintext bytes of the previous message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "drive/channel/ChannelMessage.h"
#include "drive/channel/Mailbox.h"
#include "drive/util/Crypto.h"

// Where the key agreement takes its key pair and host nonce from. The default draws
// them from OpenSSL; tests inject fixed values to compare the wire byte for byte.
class KeyAgreementSource {
public:
    virtual ~KeyAgreementSource() = default;
    virtual std::unique_ptr<crypto::DhKeyPair> makeKeyPair() = 0;
    virtual bool makeNonce(std::uint8_t* out, std::size_t size) = 0;
};

// How the channel's last exchange with the drive ended: a caller that must tell a drive
// that refused from one that did not answer asks after a failure.
enum class ChannelFault : std::uint8_t {
    None,      // the exchange worked
    NoAnswer,  // no message of the drive's came back: a sector was not carried either way,
               // or what came back has no tag, an impossible length or a wrong checksum
               // (a controller that takes nothing answers with a zero sector)
    Refused,   // a message of the drive's that does not verify under our keys: the drive
               // holds another pass phrase (or other channel keys)
    Other,     // the drive's message verified but is not what the operation expects, or the
               // message could not be built here
};

class SecureChannel {
public:
    static constexpr std::size_t kSectorSize = kMailboxSectorSize;  // 512
    static constexpr std::size_t kHeaderSize = 32;
    static constexpr std::size_t kMinTotalLength = kHeaderSize + ChannelMessage::kHeaderSize;  // 36
    static constexpr std::size_t kKeySize = 16;
    static constexpr std::size_t kNonceSize = 16;
    static constexpr std::size_t kIvSize = 8;
    static constexpr std::uint8_t kTag[8] = {0xAD, 0xDF, 0x57, 0xD9, 0xA1, 0xC4, 0xFF, 0x0A};
    // Encryption mode bytes of CmdSetMode.
    static constexpr std::uint8_t kModeDes = 0;
    static constexpr std::uint8_t kModeTripleDes = 1;

    // owner carries the sectors; it is not owned and must outlive the channel.
    explicit SecureChannel(Mailbox* owner);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // One message out / in under the current keys. Both fail on a channel without a MAC
    // key. receiveMessage with a null buffer checks the message and discards it.
    bool sendMessage(const ChannelMessage& message);
    bool receiveMessage(ChannelMessage* message);

    // Agrees on new channel keys with the drive, proving the pass phrase (Latin-1 bytes;
    // null or empty allowed). A failure leaves the channel without keys.
    bool authenticate(const char* passPhrase);
    bool authenticate(const std::uint8_t* passPhrase, std::size_t size);
    // Replaces the drive's pass phrase (1..392 bytes) and moves to the keys derived from
    // it; on failure the previous keys stay in force.
    bool changePassPhrase(const char* passPhrase);
    bool changePassPhrase(const std::uint8_t* passPhrase, std::size_t size);
    // Sets the drive's encryption mode byte; true only when the drive echoes it.
    bool setMode(std::uint8_t mode);
    // Tells the drive to release its disk. No reply comes.
    bool release();
    // Reads one message and drops it, whatever arrives: the drive's answers to the
    // confirmation, the commit and the abort carry nothing the host needs.
    bool readIgnoredReply();

    // How the last exchange ended; every operation above sets it (a failure tells why).
    ChannelFault lastFault() const { return lastFault_; }
    // After a changePassPhrase that failed: true when its commit had been handed to the
    // mailbox, so the drive may hold the new pass phrase all the same. False after any
    // other outcome.
    bool commitUncertain() const { return commitUncertain_; }

    // True while channel keys from a successful authentication are in force.
    bool authenticated() const { return cipherKey_ != nullptr && macKey_ != nullptr; }
    bool hasMacKey() const { return macKey_ != nullptr; }
    bool hasKeyPair() const { return dh_ != nullptr; }
    // The running iv (not secret: it is the tail of the last message's plaintext).
    std::array<std::uint8_t, kIvSize> iv() const;

    // Null restores the default source. Not owned.
    void setKeyAgreementSource(KeyAgreementSource* source) { source_ = source; }

    // RFC 1071 Internet checksum of size bytes (odd length padded with a zero low byte).
    static std::uint16_t checksum(const std::uint8_t* data, std::size_t size);

private:
    bool hmac(const std::uint8_t* sector, std::size_t totalLength, std::uint8_t out[crypto::kSha1Size]) const;
    bool encipher(std::uint8_t sector[kSectorSize]) const;
    bool decipher(std::uint8_t sector[kSectorSize]) const;
    bool deriveBaseKeys(const std::uint8_t* passPhrase, std::size_t size);
    bool startKeyAgreement();
    bool computeSharedSecret(const std::uint8_t peer[crypto::kDhSize], std::uint8_t out[crypto::kDhSize]);
    bool deriveChannelKeys(const std::uint8_t shared[crypto::kDhSize]);
    void dropKeys();
    bool failAuthentication(ChannelFault fault);
    bool fail(ChannelFault fault);

    Mailbox* owner_;
    std::uint8_t baseCipherKey_[kKeySize] = {};
    std::uint8_t baseMacKey_[kKeySize] = {};
    std::uint8_t* cipherKey_ = nullptr;  // heap, kKeySize; null while messages travel in the clear
    std::uint8_t* macKey_ = nullptr;     // heap, kKeySize
    std::unique_ptr<crypto::DhKeyPair> dh_;
    std::uint8_t hostNonce_[kNonceSize] = {};
    std::uint8_t driveNonce_[kNonceSize] = {};
    std::uint8_t iv_[kIvSize] = {};
    KeyAgreementSource* source_ = nullptr;
    ChannelFault lastFault_ = ChannelFault::None;
    bool commitUncertain_ = false;
};
