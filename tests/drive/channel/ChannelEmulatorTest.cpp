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
        EXPECT_FALSE(d.channel.commitUncertain());  // no commit went out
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

// After a failure the channel tells how its last exchange ended: a drive that answered
// under another pass phrase (Refused) apart from one that did not answer at all, and from
// one that answered something else.
TEST(ChannelAgainstEmulator, FailureTellsRefusalFromSilence) {
    struct Case {
        const char* name;
        std::function<void(Drive&)> arrange;
        const char* phrase;
        ChannelFault fault;
    };
    const Case cases[] = {
        {"accepted", [](Drive&) {}, secrets::kFactoryPassPhrase, ChannelFault::None},
        {"wrong pass phrase", [](Drive&) {}, "KoRuN", ChannelFault::Refused},
        {"reply with a bad MAC", [](Drive& d) { d.controller.corruptNextReplyMac(); }, secrets::kFactoryPassPhrase,
         ChannelFault::Refused},
        {"write not carried", [](Drive& d) { d.mailbox.failNextWrite = true; }, secrets::kFactoryPassPhrase,
         ChannelFault::NoAnswer},
        {"read not carried", [](Drive& d) { d.mailbox.failNextRead = true; }, secrets::kFactoryPassPhrase,
         ChannelFault::NoAnswer},
        {"no reply (a zero sector)", [](Drive& d) { d.controller.dropNextReply(); }, secrets::kFactoryPassPhrase,
         ChannelFault::NoAnswer},
        {"reply with another command", [](Drive& d) { d.controller.wrongCommandNext(); },
         secrets::kFactoryPassPhrase, ChannelFault::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        c.arrange(d);
        EXPECT_EQ(d.channel.authenticate(c.phrase), c.fault == ChannelFault::None);
        EXPECT_EQ(d.channel.lastFault(), c.fault);
    }

    // Once authenticated: a refused mode echo, then a drive that lost the session (it
    // answers nothing), then one whose reply does not verify under the session keys.
    Drive d;
    ASSERT_TRUE(d.channel.authenticate(secrets::kFactoryPassPhrase));
    d.controller.setRefuseModeChanges(true);
    EXPECT_FALSE(d.channel.setMode(SecureChannel::kModeTripleDes));
    EXPECT_EQ(d.channel.lastFault(), ChannelFault::Other);
    d.controller.setRefuseModeChanges(false);
    EXPECT_TRUE(d.channel.setMode(SecureChannel::kModeTripleDes));
    EXPECT_EQ(d.channel.lastFault(), ChannelFault::None);
    d.controller.corruptNextReplyMac();
    EXPECT_FALSE(d.channel.setMode(SecureChannel::kModeDes));
    EXPECT_EQ(d.channel.lastFault(), ChannelFault::Refused);
    d.controller.dropSession();
    EXPECT_FALSE(d.channel.setMode(SecureChannel::kModeDes));
    EXPECT_EQ(d.channel.lastFault(), ChannelFault::NoAnswer);
}

// A mailbox whose write of the pass phrase commit reports failure, after handing the sector
// to the controller (the answer was lost) or without (the command was lost).
class CommitFailingMailbox : public Mailbox {
public:
    CommitFailingMailbox(emu::Controller& controller, bool carried) : controller_(controller), carried_(carried) {}
    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override {
        // The second write after arming is the commit (the first carries the new phrase).
        if (armed && ++writesSinceArmed == 2) {
            if (carried_) controller_.hostWrite(sector);
            return false;
        }
        controller_.hostWrite(sector);
        return true;
    }
    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override {
        controller_.hostRead(sector);
        return true;
    }
    bool armed = false;

private:
    emu::Controller& controller_;
    bool carried_;
    int writesSinceArmed = 0;
};

// A commit whose write fails may have reached the drive: the change fails, and the channel
// says that the drive may hold the new pass phrase. It does so whether or not the drive
// took it, since the host cannot tell; the drive holds one of the two phrases.
TEST(ChannelAgainstEmulator, AFailedCommitLeavesTheNewPassPhrasePossible) {
    for (const bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "commit carried, answer lost" : "commit lost");
        platform::ScopedVirtualClock clock;
        emu::Controller controller;
        CommitFailingMailbox mailbox(controller, carried);
        SecureChannel channel(&mailbox);
        ASSERT_TRUE(channel.authenticate(secrets::kFactoryPassPhrase));
        mailbox.armed = true;
        EXPECT_FALSE(channel.changePassPhrase("new phrase"));
        EXPECT_TRUE(channel.commitUncertain());
        EXPECT_EQ(channel.lastFault(), ChannelFault::NoAnswer);
        EXPECT_EQ(controller.passPhrase(), latin1(carried ? "new phrase" : secrets::kFactoryPassPhrase));
        // A change that works clears it again.
        SecureChannel fresh(&mailbox);
        ASSERT_TRUE(fresh.authenticate(carried ? "new phrase" : secrets::kFactoryPassPhrase));
        EXPECT_TRUE(fresh.changePassPhrase("third phrase"));
        EXPECT_FALSE(fresh.commitUncertain());
    }
}

}  // namespace
