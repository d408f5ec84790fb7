#pragma once
// Thin wrappers over OpenSSL 3 (EVP) for what the drive's channel needs: HMAC-SHA1,
// two-key Triple DES in CBC mode without padding, random bytes, Diffie-Hellman on the
// RFC 2409 1024-bit group 2 prime with generator 2, and wiping of secrets.
// Shared by the library and the emulated drive; holds no protocol knowledge.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace crypto {

constexpr std::size_t kSha1Size = 20;
constexpr std::size_t kTdesKeySize = 16;   // two-key DES-EDE: K1 | K2, K1 used again as K3
constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kDhSize = 128;       // 1024-bit numbers, big-endian, zero-padded

// Overwrites memory so that the compiler cannot drop it.
void wipe(void* data, std::size_t size);

// Compares in constant time; true when equal.
bool equalConstantTime(const void* a, const void* b, std::size_t size);

// HMAC-SHA1 of data under key; false when OpenSSL fails.
bool hmacSha1(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size,
              std::uint8_t out[kSha1Size]);

// Two-key Triple DES CBC over size bytes in place (size a multiple of 8), no padding.
// iv is read only: the channel chains its own iv.
bool tdesCbc(bool encrypt, const std::uint8_t key[kTdesKeySize], const std::uint8_t iv[kDesBlock],
             std::uint8_t* data, std::size_t size);

// Cryptographically strong random bytes.
bool randomBytes(std::uint8_t* out, std::size_t size);

// The RFC 2409 second Oakley group (1024-bit MODP) prime, big-endian, and its generator.
const std::uint8_t* dhGroup2Prime();       // 128 bytes
const std::uint8_t* dhGroup2Generator();   // 128 bytes, value 2

// True when the 128-byte big-endian value v satisfies 1 < v < p - 1.
bool dhPublicValueInRange(const std::uint8_t value[kDhSize]);

// One Diffie-Hellman key pair on group 2. The private value is wiped by OpenSSL when
// the pair is destroyed.
class DhKeyPair {
public:
    ~DhKeyPair();
    DhKeyPair(const DhKeyPair&) = delete;
    DhKeyPair& operator=(const DhKeyPair&) = delete;

    // A fresh pair from OpenSSL's key generation; null on failure.
    static std::unique_ptr<DhKeyPair> generate();
    // A pair with a chosen private value (big-endian, 1..128 bytes): for tests that need
    // a public value or a shared secret with a leading zero byte. Null on failure.
    static std::unique_ptr<DhKeyPair> fromPrivate(const std::uint8_t* priv, std::size_t size);

    // The public value as 128 bytes, big-endian, leading zeros kept.
    bool publicValue(std::uint8_t out[kDhSize]) const;
    // The shared secret with the peer's 128-byte public value, padded to 128 bytes.
    // False when the peer value is out of range (<= 1 or >= p - 1) or OpenSSL fails.
    bool sharedSecret(const std::uint8_t peer[kDhSize], std::uint8_t out[kDhSize]) const;

private:
    struct Impl;
    explicit DhKeyPair(Impl* impl);
    Impl* impl_;
};

}  // namespace crypto
