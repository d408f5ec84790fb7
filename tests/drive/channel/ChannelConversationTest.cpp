// The channel against known-answer conversations from an independent script: every
// sector the host writes must match byte for byte, and every drive sector it is given
// must be taken or refused as the wire rules say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GoldenConversation.h"
#include "drive/channel/SecureChannel.h"
#include "drive/util/Bytes.h"
#include "support/TestSupport.h"

namespace {

using golden::Bytes;
using golden::FixedKeyAgreement;
using golden::Scenario;
using golden::ScriptedMailbox;
using golden::ivOf;
using testsupport::toHex;

// Each lookup records a test failure if the golden file reported an error or lacks the name, then
// hands back a static empty Scenario, so the caller's ASSERT_FALSE(s.steps.empty()) stops the test
// instead of reading through end().
const Scenario& scenario(const std::string& name) {
    std::string error;
    const auto& all = golden::scenarios(&error);
    EXPECT_TRUE(error.empty()) << error;
    static const Scenario none;
    const auto it = all.find(name);
    EXPECT_NE(it, all.end()) << name;
    return it == all.end() ? none : it->second;
}

// Copies each byte unchanged, one char per byte, so a pass phrase parameter reaches the channel as
// the same bytes with no text conversion.
std::string latin1(const Bytes& b) { return std::string(b.begin(), b.end()); }

enum class Op {
    Authenticate,          // with the scenario's pass phrase
    SetModeTripleDes,
    SetModeDes,
    ChangePassPhrase,      // to the scenario's new pass phrase
    Release,
    RefusedSends,          // messages the channel must not send: nothing written
    RefusedChanges,        // pass phrases the channel must not send: nothing written
};

// result is what perform must return for this step.
struct Call {
    Op op;
    bool result;
};

// keysAfter is compared with channel.authenticated() once every call of the run has been made.
struct ScenarioRun {
    const char* scenario;
    std::vector<Call> calls;
    bool keysAfter;  // channel keys in force at the end
};

// Returns the channel's own result; the two refused operations make several calls and return true
// if any of them did, so an expected false means each one was refused.
bool perform(SecureChannel& channel, const Scenario& s, Op op) {
    switch (op) {
        case Op::Authenticate: return channel.authenticate(latin1(s.param("pass_phrase")).c_str());
        case Op::SetModeTripleDes: return channel.setMode(SecureChannel::kModeTripleDes);
        case Op::SetModeDes: return channel.setMode(SecureChannel::kModeDes);
        case Op::ChangePassPhrase: return channel.changePassPhrase(latin1(s.param("new_pass_phrase")).c_str());
        case Op::Release: return channel.release();
        case Op::RefusedSends: {
            bool any = false;
            // sendMessage is called before the || on every pass, so each of the four lengths,
            // including both ends of the 16-bit field, is tried even after one returns true.
            for (std::uint16_t inner : {0, 3, 397, 0xFFFF}) {
                ChannelMessage m(CmdSetMode);
                m.setInnerLength(inner);
                any = channel.sendMessage(m) || any;
            }
            return any;
        }
        case Op::RefusedChanges: {
            // One byte over kMaxData; with null and empty this covers both sides of the allowed
            // length. The || stops at the first true, which already fails the expectation.
            const std::string tooLong(ChannelMessage::kMaxData + 1, 'x');
            return channel.changePassPhrase(static_cast<const char*>(nullptr)) || channel.changePassPhrase("") ||
                   channel.changePassPhrase(tooLong.c_str());
        }
    }
    // Not reached for the listed operations; it keeps a return on every path.
    return false;
}

// Each run replays one scenario; the mailbox collects in problems every step where the host's
// sector differs from the script, and these are reported after the run.
TEST(ChannelConversation, MatchesTheIndependentScriptByteForByte) {
    const ScenarioRun runs[] = {
        {"full",
         {{Op::RefusedChanges, false}, {Op::Authenticate, true}, {Op::RefusedSends, false}, {Op::SetModeTripleDes, true},
          {Op::RefusedChanges, false}, {Op::ChangePassPhrase, true}, {Op::SetModeDes, true}, {Op::Release, true}},
         true},
        {"zero-public", {{Op::Authenticate, true}, {Op::SetModeTripleDes, true}}, true},
        {"zero-secret", {{Op::Authenticate, true}, {Op::SetModeDes, true}}, true},
        {"confirm-unanswered", {{Op::Authenticate, true}, {Op::SetModeTripleDes, true}}, true},
        {"long-phrase", {{Op::Authenticate, true}, {Op::SetModeTripleDes, true}}, true},
        // The old keys stay in force after a refused echo: the next command works.
        {"echo-wrong", {{Op::Authenticate, true}, {Op::ChangePassPhrase, false}, {Op::SetModeTripleDes, true}}, true},
        {"mode-refused", {{Op::Authenticate, true}, {Op::SetModeTripleDes, false}}, true},
        {"mode-short", {{Op::Authenticate, true}, {Op::SetModeTripleDes, false}}, true},
        {"wrong-pass", {{Op::Authenticate, false}}, false},
        {"kx-wrong-command", {{Op::Authenticate, false}}, false},
        {"kx-short", {{Op::Authenticate, false}}, false},
        {"kx-public-zero", {{Op::Authenticate, false}}, false},
        {"kx-public-one", {{Op::Authenticate, false}}, false},
        {"kx-public-p-minus-1", {{Op::Authenticate, false}}, false},
        {"kx-public-p", {{Op::Authenticate, false}}, false},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.scenario);
        const Scenario& s = scenario(run.scenario);
        ASSERT_FALSE(s.steps.empty());
        ScriptedMailbox mailbox(s.steps);
        // The fixed private value and nonce from the scenario make the host's key exchange the
        // same as the script's, without which no sector could match byte for byte.
        FixedKeyAgreement source(s.param("host_private"), s.param("host_nonce"));
        SecureChannel channel(&mailbox);
        channel.setKeyAgreementSource(&source);
        for (const auto& call : run.calls) {
            SCOPED_TRACE(static_cast<int>(call.op));
            // Taken before the call so that a refused operation can be checked to have written
            // nothing and left the iv where it was.
            const std::size_t before = mailbox.position();
            const Bytes ivBefore = ivOf(channel);
            EXPECT_EQ(perform(channel, s, call.op), call.result);
            if (call.op == Op::RefusedSends || call.op == Op::RefusedChanges) {
                EXPECT_EQ(mailbox.position(), before);
                EXPECT_EQ(ivOf(channel), ivBefore);
            } else {
                // After any other operation the channel's iv must equal the iv the script reaches
                // at this position; hex makes a mismatch readable.
                EXPECT_EQ(toHex(ivOf(channel)), toHex(mailbox.ivNow()));
            }
        }
        for (const auto& p : mailbox.problems) ADD_FAILURE() << p;
        // finished means the whole script was used; a run whose channel stops early or writes too
        // little fails here.
        EXPECT_TRUE(mailbox.finished()) << "stopped at step " << mailbox.position();
        EXPECT_EQ(channel.authenticated(), run.keysAfter);
        if (!run.keysAfter) {
            // A failed agreement leaves no key and no key pair behind.
            EXPECT_FALSE(channel.hasMacKey());
            EXPECT_FALSE(channel.hasKeyPair());
        }
    }
}

// Checks the scenario data itself, so the runs above are known to carry a public value and a
// shared secret that start with a zero byte, and an empty pass phrase.
TEST(ChannelConversation, LeadingZeroPublicValueAndSecretTravelAsFullNumbers) {
    const Scenario& pub = scenario("zero-public");
    ASSERT_FALSE(pub.steps.empty());
    // The host's public value sits at sector byte 36 of the clear key exchange.
    EXPECT_EQ(pub.param("host_public").at(0), 0);
    EXPECT_EQ(pub.steps.at(0).sector.at(36), 0);
    EXPECT_EQ(pub.param("pass_phrase").size(), 0u);
    EXPECT_EQ(scenario("zero-secret").param("shared").at(0), 0);
    // Both runs are played to the end in the conversation test above.
}

TEST(ChannelConversation, EmptyMessageSetsTheIvToMacTailCommandAndLength) {
    // The release is a message without data: total length 36, and the iv afterwards is
    // MAC bytes 16..19, the command and the inner length 00 04.
    const Scenario& s = scenario("full");
    ASSERT_FALSE(s.steps.empty());
    const auto& last = s.steps.back();
    ASSERT_TRUE(last.fromHost);
    // Total length 36 is the 32 bytes before the inner message plus its command and length, with
    // no data.
    EXPECT_EQ(bytes::loadBe16(last.sector.data() + 8), 36);
    const Bytes expectedTail = {0x00, 0x1F, 0x00, 0x04};
    // Only iv bytes 4..7 are compared; bytes 0..3 come from the MAC and are checked by the
    // conversation test.
    EXPECT_EQ(toHex(Bytes(last.ivAfter.begin() + 4, last.ivAfter.end())), toHex(expectedTail));
    // The filler past the enciphered blocks stays zero in the clear.
    for (std::size_t i = 508; i < 512; ++i) EXPECT_EQ(last.sector.at(i), 0) << i;
}

// The checksum field is zeroed first because the checksum is taken over a range that includes
// bytes 10..11; a total over 512 is capped, so total 513 is checksummed over the whole sector.
void restamp(Bytes& sector) {
    sector[10] = sector[11] = 0;
    const std::size_t total = bytes::loadBe16(sector.data() + 8);
    bytes::storeLe16(sector.data() + 10, SecureChannel::checksum(sector.data(), total > 512 ? 512 : total));
}

// Unchanged cases break the frame (tag, total length or checksum), so the iv stays where the
// host's key exchange left it; Moved cases pass the frame, so the iv moves to the reply's last
// eight covered bytes even though the MAC or inner length refuses it.
TEST(ChannelConversation, RefusesMutatedReplySectorsWithTheRightIvEffect) {
    enum class Iv { Unchanged, Moved };
    struct Case {
        const char* name;
        void (*mutate)(Bytes&);
        Iv iv;
    };
    // With total 180 the inner message has 180 - 32 = 148 bytes, so inner 149 is one past it and
    // inner 180 runs past the sector's message.
    const Case cases[] = {
        {"tag", [](Bytes& s) { s[3] ^= 0x40; }, Iv::Unchanged},
        {"total 513", [](Bytes& s) { bytes::storeBe16(s.data() + 8, 513); restamp(s); }, Iv::Unchanged},
        {"total 0xFFFF", [](Bytes& s) { bytes::storeBe16(s.data() + 8, 0xFFFF); }, Iv::Unchanged},
        {"total 35", [](Bytes& s) { bytes::storeBe16(s.data() + 8, 35); restamp(s); }, Iv::Unchanged},
        {"total 0", [](Bytes& s) { bytes::storeBe16(s.data() + 8, 0); restamp(s); }, Iv::Unchanged},
        {"checksum", [](Bytes& s) { s[10] ^= 0x01; }, Iv::Unchanged},
        {"mac", [](Bytes& s) { s[20] ^= 0x80; restamp(s); }, Iv::Moved},
        {"inner 397", [](Bytes& s) { bytes::storeBe16(s.data() + 34, 397); restamp(s); }, Iv::Moved},
        {"inner = total", [](Bytes& s) { bytes::storeBe16(s.data() + 34, 180); restamp(s); }, Iv::Moved},
        {"inner past the sector's message", [](Bytes& s) { bytes::storeBe16(s.data() + 34, 149); restamp(s); }, Iv::Moved},
        {"inner 3", [](Bytes& s) { bytes::storeBe16(s.data() + 34, 3); restamp(s); }, Iv::Moved},
        {"short message with a valid checksum", [](Bytes& s) { bytes::storeBe16(s.data() + 8, 36); restamp(s); }, Iv::Moved},
    };
    const Scenario& s = scenario("full");
    ASSERT_GE(s.steps.size(), 2u);
    const Bytes& good = s.steps[1].sector;
    // Pins the reply length the mutations are measured from.
    ASSERT_EQ(bytes::loadBe16(good.data() + 8), 180);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        golden::Step reply = s.steps[1];
        c.mutate(reply.sector);
        // Only the host's key exchange and the mutated reply are scripted, so finished shows the
        // channel read the reply and wrote nothing further.
        ScriptedMailbox mailbox({s.steps[0], reply});
        FixedKeyAgreement source(s.param("host_private"), s.param("host_nonce"));
        SecureChannel channel(&mailbox);
        channel.setKeyAgreementSource(&source);
        EXPECT_FALSE(channel.authenticate(latin1(s.param("pass_phrase")).c_str()));
        for (const auto& p : mailbox.problems) ADD_FAILURE() << p;
        EXPECT_TRUE(mailbox.finished());
        EXPECT_FALSE(channel.hasMacKey());
        EXPECT_FALSE(channel.hasKeyPair());
        if (c.iv == Iv::Unchanged) {
            EXPECT_EQ(toHex(ivOf(channel)), toHex(s.steps[0].ivAfter));
        } else {
            // The key exchange reply is sent in the clear, so the expected iv is read straight
            // from the raw sector: for total 36, bytes 28..35.
            const std::size_t total = bytes::loadBe16(reply.sector.data() + 8);
            EXPECT_EQ(toHex(ivOf(channel)), toHex(Bytes(reply.sector.begin() + total - 8, reply.sector.begin() + total)));
        }
    }
}

// A channel never given a key, over a mailbox with no steps; zero reads and writes show each call,
// null receive included, is refused before the mailbox is touched.
TEST(ChannelConversation, NoTrafficWithoutAMacKey) {
    ScriptedMailbox mailbox({});
    SecureChannel channel(&mailbox);
    ChannelMessage message;
    EXPECT_FALSE(channel.sendMessage(ChannelMessage(CmdRelease)));
    EXPECT_FALSE(channel.receiveMessage(&message));
    EXPECT_FALSE(channel.receiveMessage(nullptr));
    EXPECT_FALSE(channel.setMode(1));
    EXPECT_FALSE(channel.release());
    EXPECT_FALSE(channel.changePassPhrase("new"));
    EXPECT_EQ(mailbox.writes + mailbox.reads, 0);
    EXPECT_FALSE(channel.authenticated());
}

}  // namespace
