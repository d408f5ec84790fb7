#pragma once
// The controller's own reading and writing of mailbox sectors: framing, the RFC 1071
// checksum (stored low byte first), the HMAC-SHA1 seal and the two-key Triple DES CBC
// layer over bytes 12..507. Written apart from the library's channel code on purpose:
// the two ends check each other, so one bug cannot hide another.
#include <cstddef>
#include <cstdint>
#include <string>

namespace emu::wire {

constexpr std::size_t kSectorSize = 512;
constexpr std::uint8_t kTag[8] = {0xAD, 0xDF, 0x57, 0xD9, 0xA1, 0xC4, 0xFF, 0x0A};
constexpr std::size_t kHeaderSize = 32;        // tag, total length, checksum, MAC
constexpr std::size_t kMacOffset = 12;
constexpr std::size_t kMacSize = 20;
constexpr std::size_t kCipherBegin = 12;       // first enciphered byte
constexpr std::size_t kCipherEnd = 508;        // 62 whole blocks; 508..511 stay clear
constexpr std::size_t kMinInner = 4;           // command + inner length
constexpr std::size_t kMaxInner = 396;         // at most 392 data bytes
constexpr std::size_t kMinTotal = kHeaderSize + kMinInner;
constexpr std::size_t kIvSize = 8;
constexpr std::size_t kKeySize = 16;

// Commands of the inner message (big-endian on the wire).
constexpr std::uint16_t CmdKeyExchange = 0x0001;
constexpr std::uint16_t CmdKeyExchangeReply = 0x0002;
constexpr std::uint16_t CmdKeyConfirm = 0x0003;
constexpr std::uint16_t CmdNewPassPhrase = 0x0004;
constexpr std::uint16_t CmdPassPhraseEcho = 0x0005;
constexpr std::uint16_t CmdPassPhraseCommit = 0x0006;
constexpr std::uint16_t CmdSetMode = 0x000D;
constexpr std::uint16_t CmdModeReply = 0x000E;
constexpr std::uint16_t CmdRelease = 0x001F;
constexpr std::uint16_t CmdSensorTunnel = 0x0022;
constexpr std::uint16_t CmdSensorTunnelReply = 0x0023;
// The host's "forget the pass phrase change" message.
constexpr std::uint16_t CmdPassPhraseAbort = 0xFF00;
// The controller's empty acknowledgement (after CmdKeyConfirm and the abort message).
// The host reads and discards these replies; the code is this emulator's own.
constexpr std::uint16_t CmdAck = 0x00AC;

constexpr std::size_t kKeyExchangeInner = 148;   // 4 + 128-byte public value + 16-byte nonce
constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kTunnelMaxData = 384;

// Name of a command for trace notes ("CmdSetMode", "cmd 0x1234" for unknown codes).
std::string commandName(std::uint16_t command);

// RFC 1071 Internet checksum over size bytes, read as big-endian 16-bit words (an odd
// last byte is the high byte of a final word). Zero bytes give 0xFFFF.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size);

enum class FrameCheck { Ok, BadLength, BadTag, BadChecksum };
// The checks that need no key: total length (36..512), tag, checksum.
FrameCheck checkFrame(const std::uint8_t sector[kSectorSize], std::size_t* totalLength);

enum class OpenResult { Ok, BadInnerLength, BadMac, CryptoFailure };
// Deciphers (when cipherKey is set) a copy of a frame-checked sector into plain with iv,
// then checks the inner length (4..396, inside the total length) and the MAC under
// macKey. plain holds the plaintext whatever the result, so that the caller can move
// the iv to its last 8 bytes as the receive rules ask (except on CryptoFailure).
OpenResult openSector(const std::uint8_t sector[kSectorSize], std::size_t totalLength,
                      const std::uint8_t* cipherKey, const std::uint8_t macKey[kKeySize],
                      const std::uint8_t iv[kIvSize], std::uint8_t plain[kSectorSize]);

// Builds a sector from an inner message (its bytes 2-3 hold the inner length, which must
// be 4..396 and not above innerSize). MAC under macKey, enciphered with iv when cipherKey
// is set; iv moves to the last 8 plaintext bytes. corruptMac flips one MAC bit before
// enciphering (a fault for tests). False (iv untouched) on a bad length or crypto failure.
bool sealSector(const std::uint8_t* inner, std::size_t innerSize, const std::uint8_t* cipherKey,
                const std::uint8_t macKey[kKeySize], std::uint8_t iv[kIvSize], std::uint8_t out[kSectorSize],
                bool corruptMac = false);

}  // namespace emu::wire
