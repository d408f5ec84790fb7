/*
 * Implements the channel's cryptography on OpenSSL 3: each call builds and frees its own OpenSSL
 * objects, and unique_ptr deleters for BIGNUM, EVP_PKEY and EVP_PKEY_CTX release them on every
 * early return. Diffie-Hellman keys are assembled by makeDhKey from the fixed group 2 prime,
 * generator 2 and optional public and private parts. A DhKeyPair holds one such EVP_PKEY through
 * its Impl; it is created by generate or fromPrivate and then queried by publicValue and
 * sharedSecret. The prime table and the generator buffer are the only state shared between calls.
 */
#include "drive/util/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/dh.h>
#include <openssl/params.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstring>

namespace crypto {

namespace {

// RFC 2409, section 6.2: the second Oakley group, 2^1024 - 2^960 - 1 + 2^64 * { [2^894 pi] + 129093 }.
const std::uint8_t kPrime[kDhSize] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// A 128-byte big-endian buffer holding the value 2: all zero except the last byte. Setting that
// byte on every call writes the same value, so repeated calls return the same contents.
const std::uint8_t* generatorBytes() {
    static std::uint8_t g[kDhSize] = {};
    g[kDhSize - 1] = 2;
    return g;
}

// BN_clear_free zeroes a BIGNUM before freeing it, because these may hold private exponents or
// shared secrets.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// BN_bin2bn reads big-endian bytes; callers pass at most 128, so the int cast holds. Null on
// allocation failure.
Bn bnFrom(const std::uint8_t* data, std::size_t size) { return Bn(BN_bin2bn(data, static_cast<int>(size), nullptr)); }

// Builds an EVP_PKEY on group 2 from the given parts (any may be null).
Pkey makeDhKey(const BIGNUM* pub, const BIGNUM* priv, int selection) {
    // p and g are pushed on every call. selection tells EVP_PKEY_fromdata what to import:
    // parameters only (generate), a public key only (peer in sharedSecret), or a whole key pair
    // (fromPrivate).
    Bn p = bnFrom(kPrime, kDhSize);
    Bn g(BN_new());
    if (!p || !g || !BN_set_word(g.get(), 2)) return nullptr;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (!bld) return nullptr;
    bool ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p.get()) &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g.get());
    if (ok && pub) ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, pub);
    if (ok && priv) ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    // Parameters are built only if every push succeeded; the builder is freed either way, since
    // the built OSSL_PARAM array no longer depends on it.
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    OSSL_PARAM_BLD_free(bld);
    if (!params) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    // If the context, the init or the import fails, key stays null and the caller receives an
    // empty Pkey.
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) > 0) EVP_PKEY_fromdata(ctx.get(), &key, selection, params);
    OSSL_PARAM_free(params);
    return Pkey(key);
}

}  // namespace

// Keeps OpenSSL types out of the public header; the Pkey frees the key when the pair is deleted.
struct DhKeyPair::Impl {
    Pkey key;
};

// A null pointer or zero size does nothing.
void wipe(void* data, std::size_t size) {
    if (data && size) OPENSSL_cleanse(data, size);
}

// CRYPTO_memcmp takes time that depends on size only, not on where the bytes first differ.
bool equalConstantTime(const void* a, const void* b, std::size_t size) { return CRYPTO_memcmp(a, b, size) == 0; }

bool hmacSha1(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size,
              std::uint8_t out[kSha1Size]) {
    std::size_t outSize = 0;
    // A null key or data pointer is replaced by a valid address so OpenSSL never receives null;
    // the matching size says how many bytes are read.
    static const std::uint8_t empty = 0;
    unsigned char* r = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key ? key : &empty, keySize,
                                 data ? data : &empty, size, out, kSha1Size, &outSize);
    // Also fails if OpenSSL reports any output length other than 20.
    return r != nullptr && outSize == kSha1Size;
}

bool tdesCbc(bool encrypt, const std::uint8_t key[kTdesKeySize], const std::uint8_t iv[kDesBlock], std::uint8_t* data,
             std::size_t size) {
    // Padding is off, so size must be a whole number of 8-byte blocks: 20 bytes fails here before
    // any OpenSSL call, 24 goes on. The upper bound lets the size fit OpenSSL's int length.
    if (size % kDesBlock != 0 || size > 0x7FFFFFFF) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int outLen = 0;
    int finalLen = 0;
    // Input and output are the same buffer. The context works on its own copy of iv, so the
    // caller's iv is left unchanged. The final length check requires every byte to have been
    // processed.
    bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, data, &outLen, data, static_cast<int>(size)) == 1 &&
              EVP_CipherFinal_ex(ctx, data + outLen, &finalLen) == 1 &&
              static_cast<std::size_t>(outLen + finalLen) == size;
    EVP_CIPHER_CTX_free(ctx);  // cleans the key schedule
    return ok;
}

bool randomBytes(std::uint8_t* out, std::size_t size) {
    // The int cast in RAND_bytes is why sizes above 0x7FFFFFFF are refused.
    return size <= 0x7FFFFFFF && RAND_bytes(out, static_cast<int>(size)) == 1;
}

const std::uint8_t* dhGroup2Prime() { return kPrime; }
const std::uint8_t* dhGroup2Generator() { return generatorBytes(); }

// Example: 2 and p - 2 pass; 0, 1, p - 1 and p fail.
bool dhPublicValueInRange(const std::uint8_t value[kDhSize]) {
    Bn v = bnFrom(value, kDhSize);
    Bn pMinus1 = bnFrom(kPrime, kDhSize);
    // p - 1 is built by loading the prime and subtracting one word; any allocation failure counts
    // as out of range.
    if (!v || !pMinus1 || !BN_sub_word(pMinus1.get(), 1)) return false;
    return BN_cmp(v.get(), BN_value_one()) > 0 && BN_cmp(v.get(), pMinus1.get()) < 0;
}

DhKeyPair::DhKeyPair(Impl* impl) : impl_(impl) {}
DhKeyPair::~DhKeyPair() { delete impl_; }

std::unique_ptr<DhKeyPair> DhKeyPair::generate() {
    // A parameters-only key serves as the template for key generation, and OpenSSL chooses the
    // private value.
    Pkey params = makeDhKey(nullptr, nullptr, EVP_PKEY_KEY_PARAMETERS);
    if (!params) return nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
    return std::unique_ptr<DhKeyPair>(new DhKeyPair(new Impl{Pkey(key)}));
}

std::unique_ptr<DhKeyPair> DhKeyPair::fromPrivate(const std::uint8_t* priv, std::size_t size) {
    // Accepts 1 to 128 bytes and refuses a zero value. Example: priv = {0x05} gives y = 2^5 mod p
    // = 32, so publicValue yields 127 zero bytes followed by 0x20.
    if (!priv || size == 0 || size > kDhSize) return nullptr;
    Bn x = bnFrom(priv, size);
    Bn p = bnFrom(kPrime, kDhSize);
    Bn g(BN_new());
    Bn y(BN_new());
    BN_CTX* bnCtx = BN_CTX_new();
    bool ok = x && p && g && y && bnCtx && !BN_is_zero(x.get()) && BN_set_word(g.get(), 2) &&
              BN_mod_exp(y.get(), g.get(), x.get(), p.get(), bnCtx);
    // The BN_CTX is freed before the ok check so that both paths release it.
    BN_CTX_free(bnCtx);
    if (!ok) return nullptr;
    Pkey key = makeDhKey(y.get(), x.get(), EVP_PKEY_KEYPAIR);
    if (!key) return nullptr;
    return std::unique_ptr<DhKeyPair>(new DhKeyPair(new Impl{std::move(key)}));
}

bool DhKeyPair::publicValue(std::uint8_t out[kDhSize]) const {
    BIGNUM* pub = nullptr;
    // EVP_PKEY_get_bn_param allocates a fresh BIGNUM, freed below.
    if (EVP_PKEY_get_bn_param(impl_->key.get(), OSSL_PKEY_PARAM_PUB_KEY, &pub) != 1) return false;
    // BN_bn2binpad left-pads with zeros to exactly 128 bytes and returns -1 if the value does not
    // fit, so ok means all 128 bytes were written.
    const bool ok = BN_bn2binpad(pub, out, static_cast<int>(kDhSize)) == static_cast<int>(kDhSize);
    BN_free(pub);
    return ok;
}

bool DhKeyPair::sharedSecret(const std::uint8_t peer[kDhSize], std::uint8_t out[kDhSize]) const {
    // Out-of-range peer values are refused before any OpenSSL object is built.
    if (!dhPublicValueInRange(peer)) return false;
    Bn pub = bnFrom(peer, kDhSize);
    if (!pub) return false;
    Pkey peerKey = makeDhKey(pub.get(), nullptr, EVP_PKEY_PUBLIC_KEY);
    if (!peerKey) return false;
    // The derive context is built from this pair's own key, so its private value is used with the
    // peer's public value.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr));
    std::size_t size = kDhSize;
    // Padding on: the secret always comes out as 128 bytes, leading zeros kept.
    const bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) > 0 &&
                    EVP_PKEY_derive_set_peer_ex(ctx.get(), peerKey.get(), 1) > 0 &&
                    EVP_PKEY_derive(ctx.get(), out, &size) > 0 && size == kDhSize;
    // On any failure out is wiped, so no partial secret is left for the caller.
    if (!ok) wipe(out, kDhSize);
    return ok;
}

}  // namespace crypto
