// The channel end to end against the emulated drive's controller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drive/channel/SecureChannel.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/controller/Controller.h"
#include "platform/Clock.h"
#include "support/EmulatedMailbox.h"

namespace {

using testsupport::EmulatedMailbox;

std::vector<std::uint8_t> latin1(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Latin-1 bytes, not UTF-8: "Grüße" as the drive stores it.
const std::string kLatin1Phrase = "Gr\xFC\xDF" "e aus K\xF6ln";

struct Drive {
    platform::ScopedVirtualClock clock;
    emu::Controller controller;
    EmulatedMailbox mailbox{controller};
    SecureChannel channel{&mailbox};
};

TEST(ChannelAgainstEmulator, AuthenticationTable) {
    struct Case {
        const char* name;
        std::string drivePhrase;
        const char* hostPhrase;  // null: no pass phrase at all
        bool accepted;
    };
    const Case cases[] = {
        {"factory phrase", secrets::kFactoryPassPhrase, secrets::kFactoryPassPhrase, true},
        {"latin-1 phrase", kLatin1Phrase, kLatin1Phrase.c_str(), true},
        {"wrong phrase", secrets::kFactoryPassPhrase, "KoRuN", false},
        {"empty phrase against the factory phrase", secrets::kFactoryPassPhrase, "", false},
        {"null phrase against the factory phrase", secrets::kFactoryPassPhrase, nullptr, false},
        {"utf-8 spelling of a latin-1 phrase", kLatin1Phrase, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        d.controller.setPassPhrase(latin1(c.drivePhrase));
        EXPECT_EQ(d.channel.authenticate(c.hostPhrase), c.accepted);
        EXPECT_EQ(d.channel.authenticated(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(d.controller.session(), emu::Controller::Session::Authenticated);
            // Keys agree: a command under them is answered.
            EXPECT_TRUE(d.channel.setMode(SecureChannel::kModeTripleDes));
            EXPECT_EQ(d.controller.mode(), SecureChannel::kModeTripleDes);
        } else {
            // One exchange at this level (the second attempt belongs to the drive object),
            // and nothing left behind.
            EXPECT_EQ(d.mailbox.writes, 1);
            EXPECT_EQ(d.mailbox.reads, 1);
            EXPECT_FALSE(d.channel.hasMacKey());
            EXPECT_FALSE(d.channel.hasKeyPair());
            EXPECT_FALSE(d.channel.setMode(SecureChannel::kModeTripleDes));
        }
    }
}

TEST(ChannelAgainstEmulator, PassPhraseChangeThenAuthenticateAgain) {
    Drive d;
    ASSERT_TRUE(d.channel.authenticate(secrets::kFactoryPassPhrase));
    ASSERT_TRUE(d.channel.changePassPhrase(kLatin1Phrase.c_str()));
    EXPECT_EQ(d.controller.passPhrase(), latin1(kLatin1Phrase));
    EXPECT_FALSE(d.controller.passPhraseChangePending());
    // The channel carries on under the keys derived from the new phrase.
    EXPECT_TRUE(d.channel.setMode(SecureChannel::kModeTripleDes));

    struct Attempt {
        const char* phrase;
        bool accepted;
    };
    for (const Attempt& a : {Attempt{secrets::kFactoryPassPhrase, false}, Attempt{kLatin1Phrase.c_str(), true}}) {
        SCOPED_TRACE(a.phrase);
        SecureChannel fresh(&d.mailbox);
        EXPECT_EQ(fresh.authenticate(a.phrase), a.accepted);
    }
}

TEST(ChannelAgainstEmulator, FailedChangeKeepsTheOldKeysAndPhrase) {
    struct Case {
        const char* name;
        std::function<void(Drive&)> fault;
    };
    const Case cases[] = {
        {"echo differs in one byte", [](Drive& d) { d.controller.corruptNextEcho(); }},
        {"echo with a bad MAC", [](Drive& d) { d.controller.corruptNextReplyMac(); }},
        {"echo with another command", [](Drive& d) { d.controller.wrongCommandNext(); }},
        {"no echo", [](Drive& d) { d.controller.dropNextReply(); }},
        {"echo read fails", [](Drive& d) { d.mailbox.failNextRead = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        ASSERT_TRUE(d.channel.authenticate(secrets::kFactoryPassPhrase));
        c.fault(d);
        EXPECT_FALSE(d.channel.changePassPhrase("new phrase"));
        EXPECT_TRUE(d.channel.authenticated());
        EXPECT_EQ(d.controller.passPhrase(), latin1(secrets::kFactoryPassPhrase));
        EXPECT_FALSE(d.controller.passPhraseChangePending());
        EXPECT_TRUE(d.channel.setMode(SecureChannel::kModeTripleDes));
        EXPECT_EQ(d.controller.mode(), SecureChannel::kModeTripleDes);
    }
}

TEST(ChannelAgainstEmulator, ModeReleaseAndTransferFailures) {
    {
        Drive d;
        ASSERT_TRUE(d.channel.authenticate(secrets::kFactoryPassPhrase));
        d.controller.setRefuseModeChanges(true);
        EXPECT_FALSE(d.channel.setMode(SecureChannel::kModeTripleDes));
        d.controller.setRefuseModeChanges(false);
        EXPECT_FALSE(d.channel.setMode(7));  // a byte the drive does not take
        EXPECT_EQ(d.controller.mode(), SecureChannel::kModeDes);
        EXPECT_TRUE(d.channel.setMode(SecureChannel::kModeTripleDes));

        int released = 0;
        d.controller.setReleaseHandler([&] { ++released; });
        const int readsBefore = d.mailbox.reads;
        EXPECT_TRUE(d.channel.release());
        EXPECT_EQ(released, 1);
        EXPECT_EQ(d.mailbox.reads, readsBefore);  // no reply is read
    }
    struct Case {
        const char* name;
        std::function<void(Drive&)> fault;
    };
    const Case failures[] = {
        {"key exchange write fails", [](Drive& d) { d.mailbox.failNextWrite = true; }},
        {"key exchange reply read fails", [](Drive& d) { d.mailbox.failNextRead = true; }},
        {"reply with a bad MAC", [](Drive& d) { d.controller.corruptNextReplyMac(); }},
        {"reply with another command", [](Drive& d) { d.controller.wrongCommandNext(); }},
        {"no reply", [](Drive& d) { d.controller.dropNextReply(); }},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        Drive d;
        c.fault(d);
        EXPECT_FALSE(d.channel.authenticate(secrets::kFactoryPassPhrase));
        EXPECT_FALSE(d.channel.hasMacKey());
        EXPECT_FALSE(d.channel.hasKeyPair());
        // The next attempt starts clean and succeeds.
        EXPECT_TRUE(d.channel.authenticate(secrets::kFactoryPassPhrase));
        EXPECT_TRUE(d.channel.setMode(SecureChannel::kModeTripleDes));
    }
}

}  // namespace
