/*
 * Checks the crypto helpers against fixed values: HMAC-SHA1 outputs, the 128-byte group 2 prime
 * and generator, and a Diffie-Hellman agreement in which two fresh key pairs reach the same secret
 * while degenerate public values are refused.
 */
#include "drive/util/Crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TestSupport.h"

using testsupport::hex;
using testsupport::toHex;

TEST(Crypto, HmacSha1MatchesRfc2202) {
    // The keys are 20, 4 and 80 bytes long; the last is longer than SHA-1's 64-byte block, so the
    // key itself is hashed first.
    struct Case { std::vector<std::uint8_t> key; std::string data; const char* mac; };
    const Case cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<std::uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto& c : cases) {
        std::uint8_t out[20];
        ASSERT_TRUE(crypto::hmacSha1(c.key.data(), c.key.size(), reinterpret_cast<const std::uint8_t*>(c.data.data()),
                                     c.data.size(), out));
        EXPECT_EQ(toHex(out, 20), toHex(hex(c.mac)));
    }
}

TEST(Crypto, GroupTwoPrimeIsTheRfc2409Value) {
    // RFC 2409, 6.2, as printed there.
    const auto expected = hex(
        "FFFFFFFF FFFFFFFF C90FDAA2 2168C234 C4C6628B 80DC1CD1 29024E08 8A67CC74 020BBEA6 3B139B22 514A0879 8E3404DD"
        "EF9519B3 CD3A431B 302B0A6D F25F1437 4FE1356D 6D51C245 E485B576 625E7EC6 F44C42E9 A637ED6B 0BFF5CB6 F406B7ED"
        "EE386BFB 5A899FA5 AE9F2411 7C4B1FE6 49286651 ECE65381 FFFFFFFF FFFFFFFF");
    ASSERT_EQ(expected.size(), 128u);
    EXPECT_EQ(0, std::memcmp(expected.data(), crypto::dhGroup2Prime(), 128));
    // The generator is held at the full 128-byte big-endian width, so the value 2 sits in the last
    // byte.
    EXPECT_EQ(crypto::dhGroup2Generator()[127], 2);
}

TEST(Crypto, DiffieHellmanBothSidesAgreeAndRefuseDegenerateValues) {
    auto a = crypto::DhKeyPair::generate();
    auto b = crypto::DhKeyPair::generate();
    ASSERT_TRUE(a && b);
    std::uint8_t pa[128], pb[128], za[128], zb[128];
    ASSERT_TRUE(a->publicValue(pa));
    ASSERT_TRUE(b->publicValue(pb));
    ASSERT_TRUE(a->sharedSecret(pb, za));
    ASSERT_TRUE(b->sharedSecret(pa, zb));
    EXPECT_EQ(0, std::memcmp(za, zb, 128));

    // All values here are 128-byte big-endian. The first is zero, and setting the last byte gives
    // 1. The prime ends in 0xFF, so subtracting 1 there gives p - 1 without a borrow, and a second
    // subtraction gives p - 2, which is accepted.
    std::uint8_t bad[128] = {};
    EXPECT_FALSE(a->sharedSecret(bad, za));  // 0
    bad[127] = 1;
    EXPECT_FALSE(a->sharedSecret(bad, za));  // 1
    std::memcpy(bad, crypto::dhGroup2Prime(), 128);
    bad[127] -= 1;
    EXPECT_FALSE(a->sharedSecret(bad, za));  // p - 1
    bad[127] -= 1;
    EXPECT_TRUE(crypto::dhPublicValueInRange(bad));  // p - 2
}

TEST(Crypto, InjectedPrivateValueGivesTheExpectedPublicValue) {
    const std::uint8_t one[] = {1};
    // With a private exponent of 1 the public value is g^1 mod p = 2, which the test can predict
    // without big-number arithmetic.
    auto k = crypto::DhKeyPair::fromPrivate(one, 1);
    ASSERT_TRUE(k);
    std::uint8_t pub[128];
    ASSERT_TRUE(k->publicValue(pub));
    EXPECT_EQ(pub[127], 2);  // 2^1 mod p
    EXPECT_EQ(pub[0], 0);    // kept at 128 bytes with leading zeros
}
