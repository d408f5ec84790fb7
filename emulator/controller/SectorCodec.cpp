/*
 * Reads and writes the mailbox sector format that the header declares, checking the opposite way
 * from how it writes. checkFrame runs the checks that need no key and yields the total length.
 * openSector then deciphers a copy, checks the inner length and verifies the HMAC-SHA1 over the
 * first total bytes with bytes 10..31 zeroed. sealSector builds the frame, MACs it, enciphers it
 * and only then writes the checksum over the enciphered bytes. The caller owns the iv: sealSector
 * moves it itself, while openSector leaves that step to the caller.
 */
#include "emulator/controller/SectorCodec.h"

#include <cstdio>
#include <cstring>

#include "drive/util/Bytes.h"
#include "drive/util/Crypto.h"

namespace emu::wire {

std::string commandName(std::uint16_t command) {
    switch (command) {
        case CmdKeyExchange: return "CmdKeyExchange";
        case CmdKeyExchangeReply: return "CmdKeyExchangeReply";
        case CmdKeyConfirm: return "CmdKeyConfirm";
        case CmdNewPassPhrase: return "CmdNewPassPhrase";
        case CmdPassPhraseEcho: return "CmdPassPhraseEcho";
        case CmdPassPhraseCommit: return "CmdPassPhraseCommit";
        case CmdSetMode: return "CmdSetMode";
        case CmdModeReply: return "CmdModeReply";
        case CmdRelease: return "CmdRelease";
        case CmdSensorTunnel: return "CmdSensorTunnel";
        case CmdSensorTunnelReply: return "CmdSensorTunnelReply";
        case CmdPassPhraseAbort: return "CmdPassPhraseAbort";
        case CmdAck: return "CmdAck";
        default: break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "cmd 0x%04x", command);
    return text;
}

std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    // Example: bytes 01 02 03 add 0x0102, then 0x0300 for the odd last byte taken as a high half,
    // giving 0x0402, and the complement returns 0xFBFD.
    for (; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
    if (i < size) sum += static_cast<std::uint32_t>(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

namespace {

// Checksum of the first total bytes with the checksum field taken as zero.
std::uint16_t frameChecksum(const std::uint8_t* sector, std::size_t total) {
    // Copies so that the caller's sector keeps its stored checksum; checkFrame has already bounded
    // total to kSectorSize before calling this.
    std::uint8_t copy[kSectorSize];
    std::memcpy(copy, sector, total);
    copy[10] = copy[11] = 0;
    return checksum(copy, total);
}

bool macOf(const std::uint8_t* sector, std::size_t total, const std::uint8_t macKey[kKeySize],
           std::uint8_t out[kMacSize]) {
    std::uint8_t copy[kSectorSize];
    std::memcpy(copy, sector, total);
    // Zeroing bytes 10..31 keeps the MAC from covering itself or the checksum, which is computed
    // later over ciphertext. The copy holds plaintext and is wiped afterwards.
    std::memset(copy + 10, 0, kHeaderSize - 10);
    const bool ok = crypto::hmacSha1(macKey, kKeySize, copy, total, out);
    crypto::wipe(copy, sizeof copy);
    return ok;
}

}  // namespace

FrameCheck checkFrame(const std::uint8_t sector[kSectorSize], std::size_t* totalLength) {
    const std::size_t total = bytes::loadBe16(sector + 8);
    // The lower bound is ours: a frame shorter than an empty message cannot hold the
    // header it claims, and the iv taken from its last 8 bytes would lie before it.
    if (total > kSectorSize || total < kMinTotal) return FrameCheck::BadLength;
    if (std::memcmp(sector, kTag, sizeof kTag) != 0) return FrameCheck::BadTag;
    // The checksum is checked over the bytes as received, ciphertext included, because sealSector
    // computes it after enciphering.
    if (bytes::loadLe16(sector + 10) != frameChecksum(sector, total)) return FrameCheck::BadChecksum;
    if (totalLength) *totalLength = total;
    return FrameCheck::Ok;
}

OpenResult openSector(const std::uint8_t sector[kSectorSize], std::size_t totalLength, const std::uint8_t* cipherKey,
                      const std::uint8_t macKey[kKeySize], const std::uint8_t iv[kIvSize],
                      std::uint8_t plain[kSectorSize]) {
    std::memcpy(plain, sector, kSectorSize);
    // All 62 blocks from byte 12 to 507 are deciphered whatever the total length, since the sender
    // enciphers them all. Without cipherKey, the copy is checked as it is.
    if (cipherKey &&
        !crypto::tdesCbc(false, cipherKey, iv, plain + kCipherBegin, kCipherEnd - kCipherBegin))
        return OpenResult::CryptoFailure;
    // The inner length sits in bytes 34-35, inside the enciphered range, so it can only be read
    // after deciphering. Example: total 40 allows inner lengths from 4 to 8.
    const std::size_t inner = bytes::loadBe16(plain + kHeaderSize + 2);
    // Stricter than "smaller than the total length": every inner byte must lie inside the
    // range the MAC covers.
    if (inner < kMinInner || inner > kMaxInner || kHeaderSize + inner > totalLength) return OpenResult::BadInnerLength;
    std::uint8_t mac[kMacSize];
    if (!macOf(plain, totalLength, macKey, mac)) return OpenResult::CryptoFailure;
    const bool same = crypto::equalConstantTime(mac, plain + kMacOffset, kMacSize);
    crypto::wipe(mac, sizeof mac);
    return same ? OpenResult::Ok : OpenResult::BadMac;
}

bool sealSector(const std::uint8_t* inner, std::size_t innerSize, const std::uint8_t* cipherKey,
                const std::uint8_t macKey[kKeySize], std::uint8_t iv[kIvSize], std::uint8_t out[kSectorSize],
                bool corruptMac) {
    if (innerSize < kMinInner) return false;
    const std::size_t innerLength = bytes::loadBe16(inner + 2);
    if (innerLength < kMinInner || innerLength > kMaxInner || innerLength > innerSize) return false;
    const std::size_t total = kHeaderSize + innerLength;

    std::memset(out, 0, kSectorSize);
    std::memcpy(out, kTag, sizeof kTag);
    bytes::storeBe16(out + 8, static_cast<std::uint16_t>(total));
    std::memcpy(out + kHeaderSize, inner, innerLength);
    if (!macOf(out, total, macKey, out + kMacOffset)) {
        crypto::wipe(out, kSectorSize);
        return false;
    }
    // The bit flips after the MAC is made and before enciphering, so the frame checksum still
    // matches and only the host's MAC check fails.
    if (corruptMac) out[kMacOffset] ^= 0x01;

    std::uint8_t nextIv[kIvSize];
    // The next iv is the last 8 plaintext bytes of the frame, saved before enciphering overwrites
    // them. iv itself changes only after enciphering succeeds, so a failure leaves it untouched.
    std::memcpy(nextIv, out + total - kIvSize, kIvSize);
    if (cipherKey && !crypto::tdesCbc(true, cipherKey, iv, out + kCipherBegin, kCipherEnd - kCipherBegin)) {
        crypto::wipe(out, kSectorSize);
        return false;
    }
    std::memcpy(iv, nextIv, kIvSize);
    bytes::storeLe16(out + 10, checksum(out, total));   // bytes 10-11 are still zero here
    return true;
}

}  // namespace emu::wire
