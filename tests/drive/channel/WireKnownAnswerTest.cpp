// Known answers for the channel's building blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drive/channel/ChannelMessage.h"
#include "drive/channel/SecureChannel.h"
#include "drive/util/Crypto.h"
#include "support/TestSupport.h"

namespace {

using testsupport::hex;
using testsupport::toHex;

TEST(ChannelWire, InternetChecksumKnownAnswers) {
    struct Case {
        const char* data;
        std::uint16_t sum;
    };
    const Case cases[] = {
        {"00 01 f2 03 f4 f5 f6 f7", 0x220D},  // RFC 1071's example, complemented
        {"", 0xFFFF},
        {"01", 0xFEFF},                        // odd length: the last byte is a high byte
        {"ff ff ff ff", 0x0000},               // carries folded back in
        {"45 00 00 73 00 00 40 00 40 11 00 00 c0 a8 00 01 c0 a8 00 c7", 0xB861},  // an IPv4 header
    };
    for (const auto& c : cases) {
        const auto data = hex(c.data);
        EXPECT_EQ(SecureChannel::checksum(data.data(), data.size()), c.sum) << c.data;
    }
}

TEST(ChannelWire, TwoKeyTripleDesCbcMatchesOpenSslCommand) {
    // printf 'Now is the time for all ' | openssl enc -des-ede-cbc -nopad
    //     -K 0123456789abcdeffedcba9876543210 -iv 1234567890abcdef
    const auto key = hex("0123456789abcdeffedcba9876543210");
    const auto iv = hex("1234567890abcdef");
    const std::string plain = "Now is the time for all ";
    std::vector<std::uint8_t> data(plain.begin(), plain.end());
    ASSERT_TRUE(crypto::tdesCbc(true, key.data(), iv.data(), data.data(), data.size()));
    EXPECT_EQ(toHex(data), toHex(hex("f85d4ab92066789e1d0430671f28ae7ab9627d35385d2e24")));
    ASSERT_TRUE(crypto::tdesCbc(false, key.data(), iv.data(), data.data(), data.size()));
    EXPECT_EQ(std::string(data.begin(), data.end()), plain);
}

TEST(ChannelWire, MessageHelperKeepsTheInnerLengthHonest) {
    const std::uint8_t data[3] = {1, 2, 3};
    ChannelMessage m(CmdNewPassPhrase, data, sizeof data);
    EXPECT_EQ(toHex(m.bytes(), 7), "00 04 00 07 01 02 03");
    EXPECT_EQ(m.dataSize(), 3u);
    std::vector<std::uint8_t> big(ChannelMessage::kMaxData + 1, 0xAA);
    EXPECT_FALSE(m.setData(big.data(), big.size()));
    EXPECT_EQ(m.innerLength(), 7);
    EXPECT_TRUE(m.setData(big.data(), ChannelMessage::kMaxData));
    EXPECT_EQ(m.innerLength(), ChannelMessage::kSize);
    ChannelMessage tooBig(CmdNewPassPhrase, big.data(), big.size());
    EXPECT_EQ(tooBig.innerLength(), 0);  // refused by the channel's send
    m.setInnerLength(0xFFFF);
    EXPECT_EQ(m.dataSize(), ChannelMessage::kMaxData);
}

}  // namespace
