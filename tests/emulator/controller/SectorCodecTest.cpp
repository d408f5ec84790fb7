#include "emulator/controller/SectorCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "HostEnd.h"
#include "support/TestSupport.h"

using testsupport::hex;
namespace wire = emu::wire;

TEST(SectorCodec, ChecksumKnownAnswers) {
    struct Case { const char* bytes; std::uint16_t sum; };
    const Case cases[] = {
        {"00 01 f2 03 f4 f5 f6 f7", 0x220d},   // the worked example of RFC 1071
        {"00 01 f2", 0x0dfe},                  // odd length: the last byte is a high byte
        {"", 0xffff},
        {"ff ff ff ff", 0x0000},               // carries folded back in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto b = hex(c.bytes);
        EXPECT_EQ(wire::checksum(b.data(), b.size()), c.sum);
        EXPECT_EQ(hosttest::internetChecksum(b.data(), b.size()), c.sum);   // the tests' own builder agrees
    }
}

TEST(SectorCodec, SealedEmptyMessageAsTheHostReadsIt) {
    std::uint8_t mac[16];
    std::memset(mac, 0x33, sizeof mac);
    const std::uint8_t inner[4] = {0x00, 0x06, 0x00, 0x04};
    std::uint8_t iv[8] = {};
    std::uint8_t sector[512];
    ASSERT_TRUE(wire::sealSector(inner, sizeof inner, nullptr, mac, iv, sector));

    EXPECT_EQ(testsupport::toHex(sector, 10), "ad df 57 d9 a1 c4 ff 0a 00 24");   // total length 36
    // Checksum low byte first over the 36 bytes with bytes 10-11 as zero.
    std::uint8_t copy[36];
    std::memcpy(copy, sector, 36);
    copy[10] = copy[11] = 0;
    const std::uint16_t sum = hosttest::internetChecksum(copy, 36);
    EXPECT_EQ(sector[10], sum & 0xFF);
    EXPECT_EQ(sector[11], sum >> 8);
    // The iv afterwards: the last 4 MAC bytes, the command and the inner length.
    EXPECT_EQ(testsupport::toHex(iv, 8), testsupport::toHex(sector + 28, 4) + " 00 06 00 04");
    for (std::size_t i = 36; i < 512; ++i) ASSERT_EQ(sector[i], 0) << i;

    hosttest::HostEnd host;
    host.clearKeys(std::array<std::uint8_t, 16>{0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                                                0x33, 0x33, 0x33, 0x33, 0x33});
    hosttest::Sector s;
    std::memcpy(s.data(), sector, 512);
    const auto r = host.receive(s);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.command, 0x0006);
}

TEST(SectorCodec, ReceiveRulesOnHostBuiltSectors) {
    hosttest::HostEnd host;
    const std::array<std::uint8_t, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    host.clearKeys(key);

    struct Case {
        const char* name;
        std::size_t inner, total;   // 0: as the data gives
        int flipAt;
        wire::FrameCheck frame;
        wire::OpenResult open;
    };
    const Case cases[] = {
        {"good", 0, 0, -1, wire::FrameCheck::Ok, wire::OpenResult::Ok},
        {"longer frame than message", 0, 60, -1, wire::FrameCheck::Ok, wire::OpenResult::Ok},
        {"bad tag", 0, 0, 3, wire::FrameCheck::BadTag, wire::OpenResult::Ok},
        {"bad checksum", 0, 0, 10, wire::FrameCheck::BadChecksum, wire::OpenResult::Ok},
        {"bad MAC", 0, 0, 20, wire::FrameCheck::BadChecksum, wire::OpenResult::Ok},   // checksum covers the MAC
        {"total length 35", 3, 0, -1, wire::FrameCheck::BadLength, wire::OpenResult::Ok},
        {"inner length 397", 397, 0, -1, wire::FrameCheck::Ok, wire::OpenResult::BadInnerLength},
        {"inner length 3", 3, 40, -1, wire::FrameCheck::Ok, wire::OpenResult::BadInnerLength},
        // Inner bytes past the total length would escape the MAC.
        {"inner length past the frame", 100, 60, -1, wire::FrameCheck::Ok, wire::OpenResult::BadInnerLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = host.build(0x000D, {1, 0, 0, 0}, c.inner, c.total);
        if (c.flipAt >= 0) s[static_cast<std::size_t>(c.flipAt)] ^= 0x40;
        std::size_t total = 0;
        ASSERT_EQ(wire::checkFrame(s.data(), &total), c.frame);
        if (c.frame != wire::FrameCheck::Ok) continue;
        std::uint8_t plain[512];
        std::uint8_t iv[8] = {};
        EXPECT_EQ(wire::openSector(s.data(), total, nullptr, key.data(), iv, plain), c.open);
    }

    // A MAC that is wrong but carries a right checksum (as a wrong key gives).
    auto s = host.build(0x000D, {1, 0, 0, 0});
    std::size_t total = 0;
    ASSERT_EQ(wire::checkFrame(s.data(), &total), wire::FrameCheck::Ok);
    std::uint8_t plain[512];
    std::uint8_t iv[8] = {};
    auto other = key;
    other[0] ^= 1;
    EXPECT_EQ(wire::openSector(s.data(), total, nullptr, other.data(), iv, plain), wire::OpenResult::BadMac);

    // Total lengths outside 36..512 are refused before the tag is looked at.
    for (std::uint16_t len : {0, 35, 513, 0xFFFF}) {
        SCOPED_TRACE(len);
        s[8] = static_cast<std::uint8_t>(len >> 8);
        s[9] = static_cast<std::uint8_t>(len);
        s[0] = 0;
        EXPECT_EQ(wire::checkFrame(s.data(), &total), wire::FrameCheck::BadLength);
    }
}

TEST(SectorCodec, EncipheredRoundTripWithTheHostsChain) {
    hosttest::HostEnd host;
    const std::array<std::uint8_t, 16> cipher{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                              0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const std::array<std::uint8_t, 16> mac{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    host.channelKeys(cipher, mac);
    std::memcpy(host.iv, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    std::uint8_t iv[8];
    std::memcpy(iv, host.iv, 8);

    // Host to controller.
    const auto s = host.build(0x0022, hosttest::Bytes(392, 0xA5));
    std::size_t total = 0;
    ASSERT_EQ(wire::checkFrame(s.data(), &total), wire::FrameCheck::Ok);
    EXPECT_EQ(total, 428u);
    std::uint8_t plain[512];
    ASSERT_EQ(wire::openSector(s.data(), total, cipher.data(), mac.data(), iv, plain), wire::OpenResult::Ok);
    std::memcpy(iv, plain + total - 8, 8);
    EXPECT_EQ(std::memcmp(iv, host.iv, 8), 0);   // both ends moved the iv alike

    // Controller to host, with the shared chain: bytes 508-511 stay zero and clear.
    const std::uint8_t inner[6] = {0x00, 0x0E, 0x00, 0x05, 0x01, 0x00};
    std::uint8_t out[512];
    ASSERT_TRUE(wire::sealSector(inner, sizeof inner, cipher.data(), mac.data(), iv, out));
    EXPECT_EQ(out[508] | out[509] | out[510] | out[511], 0);
    hosttest::Sector back;
    std::memcpy(back.data(), out, 512);
    const auto r = host.receive(back);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.command, 0x000E);
    EXPECT_EQ(r.data, hosttest::Bytes{1});
    EXPECT_EQ(std::memcmp(iv, host.iv, 8), 0);

    // Lengths the sealer refuses leave the iv where it was.
    const std::uint8_t tooLong[4] = {0x00, 0x0E, 0x01, 0x8D};   // 397
    std::uint8_t before[8];
    std::memcpy(before, iv, 8);
    EXPECT_FALSE(wire::sealSector(tooLong, sizeof tooLong, cipher.data(), mac.data(), iv, out));
    EXPECT_EQ(std::memcmp(iv, before, 8), 0);
}
