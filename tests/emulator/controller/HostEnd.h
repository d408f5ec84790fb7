#pragma once
// A tiny host end of the mailbox channel for the controller's tests, written here from
// the sector rules alone and sharing no code with the controller: it builds the sectors
// the host writes and checks the ones it reads back, with its own checksum, MAC and iv
// chain. Only the crypto primitives and the derivation keys are shared.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drive/util/Crypto.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/controller/Controller.h"

namespace hosttest {

using Bytes = std::vector<std::uint8_t>;
using Sector = std::array<std::uint8_t, 512>;

inline const std::uint8_t kTagBytes[8] = {0xAD, 0xDF, 0x57, 0xD9, 0xA1, 0xC4, 0xFF, 0x0A};

// RFC 1071 one's complement sum, added byte by byte (even offsets high).
inline std::uint16_t internetChecksum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (i % 2 == 0) ? std::uint64_t{p[i]} << 8 : p[i];
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

inline Bytes latin1(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::array<std::uint8_t, 16> first16(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* msg,
                                             std::size_t size) {
    std::uint8_t d[20];
    crypto::hmacSha1(key, keySize, msg, size, d);
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), d, 16);
    return out;
}

struct BaseKeys {
    std::array<std::uint8_t, 16> k1{}, k2{};
};

inline BaseKeys baseKeys(const Bytes& phrase) {
    BaseKeys b;
    if (phrase.empty()) {
        std::memcpy(b.k1.data(), secrets::kCipherDerivationKey, 16);
        std::memcpy(b.k2.data(), secrets::kMacDerivationKey, 16);
    } else {
        b.k1 = first16(secrets::kCipherDerivationKey, 16, phrase.data(), phrase.size());
        b.k2 = first16(secrets::kMacDerivationKey, 16, phrase.data(), phrase.size());
    }
    return b;
}

struct Received {
    bool ok = false;
    std::string why;        // "zero", "tag", "checksum", "length", "mac" when not ok
    std::uint16_t command = 0;
    std::size_t inner = 0;
    Bytes data;
};

class HostEnd {
public:
    std::array<std::uint8_t, 16> cipher{}, mac{};
    bool enciphered = false;
    std::uint8_t iv[8]{};

    void clearKeys(const std::array<std::uint8_t, 16>& macKey) {
        enciphered = false;
        mac = macKey;
    }
    void channelKeys(const std::array<std::uint8_t, 16>& c, const std::array<std::uint8_t, 16>& m) {
        enciphered = true;
        cipher = c;
        mac = m;
    }

    // The sector the host writes; innerLength 0 means 4 + data size, totalLength 0 means
    // 32 + the inner length (other values make malformed sectors).
    Sector build(std::uint16_t command, const Bytes& data, std::size_t innerLength = 0, std::size_t totalLength = 0) {
        Sector s{};
        const std::size_t inner = innerLength ? innerLength : 4 + data.size();
        const std::size_t total = totalLength ? totalLength : 32 + inner;
        std::memcpy(s.data(), kTagBytes, 8);
        s[8] = static_cast<std::uint8_t>(total >> 8);
        s[9] = static_cast<std::uint8_t>(total);
        s[32] = static_cast<std::uint8_t>(command >> 8);
        s[33] = static_cast<std::uint8_t>(command);
        s[34] = static_cast<std::uint8_t>(inner >> 8);
        s[35] = static_cast<std::uint8_t>(inner);
        std::copy_n(data.begin(), std::min(data.size(), std::size_t{476}), s.begin() + 36);
        std::uint8_t digest[20];
        crypto::hmacSha1(mac.data(), 16, s.data(), total, digest);
        std::memcpy(s.data() + 12, digest, 20);
        std::uint8_t next[8];
        std::memcpy(next, s.data() + total - 8, 8);
        if (enciphered) crypto::tdesCbc(true, cipher.data(), iv, s.data() + 12, 496);
        std::memcpy(iv, next, 8);
        const std::uint16_t ck = internetChecksum(s.data(), total);
        s[10] = static_cast<std::uint8_t>(ck);
        s[11] = static_cast<std::uint8_t>(ck >> 8);
        return s;
    }

    // The host's receive rules, in their order.
    Received receive(const Sector& in) {
        Received r;
        Sector s = in;
        bool allZero = true;
        for (auto b : s) allZero = allZero && b == 0;
        if (allZero) return fail(r, "zero");
        const std::size_t total = (std::size_t{s[8]} << 8) | s[9];
        if (total > 512 || total < 36) return fail(r, "length");
        if (std::memcmp(s.data(), kTagBytes, 8) != 0) return fail(r, "tag");
        const std::uint16_t stored = static_cast<std::uint16_t>(s[10] | (s[11] << 8));
        s[10] = s[11] = 0;
        if (internetChecksum(s.data(), total) != stored) return fail(r, "checksum");
        if (enciphered) crypto::tdesCbc(false, cipher.data(), iv, s.data() + 12, 496);
        std::memcpy(iv, s.data() + total - 8, 8);
        r.command = static_cast<std::uint16_t>((s[32] << 8) | s[33]);
        r.inner = (std::size_t{s[34]} << 8) | s[35];
        if (r.inner < 4 || r.inner > 396 || r.inner + 32 > total) return fail(r, "length");
        std::uint8_t got[20], want[20];
        std::memcpy(got, s.data() + 12, 20);
        std::memset(s.data() + 12, 0, 20);
        crypto::hmacSha1(mac.data(), 16, s.data(), total, want);
        if (std::memcmp(got, want, 20) != 0) return fail(r, "mac");
        r.data.assign(s.begin() + 36, s.begin() + 32 + static_cast<std::ptrdiff_t>(r.inner));
        r.ok = true;
        return r;
    }

    // One write and one read of the mailbox.
    Received transact(emu::Controller& c, std::uint16_t command, const Bytes& data, std::size_t innerLength = 0) {
        const Sector out = build(command, data, innerLength);
        c.hostWrite(out.data());
        Sector back{};
        c.hostRead(back.data());
        return receive(back);
    }

private:
    static Received fail(Received& r, const char* why) {
        r.ok = false;
        r.why = why;
        return r;
    }
};

// The host's half of a key exchange.
struct Agreement {
    std::unique_ptr<crypto::DhKeyPair> pair = crypto::DhKeyPair::generate();
    std::array<std::uint8_t, 16> hostNonce{};
    std::array<std::uint8_t, 16> driveNonce{};
    BaseKeys base;

    Bytes exchangeData() {
        crypto::randomBytes(hostNonce.data(), 16);
        Bytes d(144);
        pair->publicValue(d.data());
        std::memcpy(d.data() + 128, hostNonce.data(), 16);
        return d;
    }
    // From the drive's reply data (public value, nonce): the channel keys into host.
    bool adopt(HostEnd& host, const Bytes& reply) {
        if (reply.size() < 144) return false;
        std::uint8_t z[128];
        if (!pair->sharedSecret(reply.data(), z)) return false;
        std::memcpy(driveNonce.data(), reply.data() + 128, 16);
        host.channelKeys(first16(base.k1.data(), 16, z, 128), first16(base.k2.data(), 16, z, 128));
        return true;
    }
    Bytes confirmData() const {
        Bytes d(hostNonce.begin(), hostNonce.end());
        d.insert(d.end(), driveNonce.begin(), driveNonce.end());
        return d;
    }
};

}  // namespace hosttest
