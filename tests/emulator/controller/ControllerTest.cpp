/*
 * Drives the emulated controller through whole host conversations, one 512-byte sector written and
 * one read per step. HostEnd builds and opens sectors the way a host would, and Agreement holds
 * the host's half of the key exchange. Every test starts from the fixture: a virtual clock fixed
 * at 1000 ms, a trace the controller records into, and the factory phrase KoRun. A session must go
 * in order: a clear key exchange under the MAC key k2 of the phrase, then adoption of the channel
 * keys from the reply, then a confirmation; only after that are commands answered. A reply the
 * controller withholds reaches the host as an all-zero sector, which HostEnd reports as why
 * "zero".
 */
#include "emulator/controller/Controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostEnd.h"
#include "emulator/Trace.h"
#include "emulator/controller/SectorCodec.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

using emu::Controller;
using hosttest::Agreement;
using hosttest::Bytes;
using hosttest::HostEnd;
using hosttest::latin1;
using hosttest::Received;
using hosttest::Sector;

namespace {

// These are the command codes as raw wire numbers, so the tests pin the values themselves. The
// trace test near the end sees these same sectors named CmdKeyExchange, CmdSetMode and so on.
constexpr std::uint16_t kKeyExchange = 0x0001, kKeyExchangeReply = 0x0002, kKeyConfirm = 0x0003,
                        kNewPassPhrase = 0x0004, kPassPhraseEcho = 0x0005, kCommit = 0x0006, kSetMode = 0x000D,
                        kModeReply = 0x000E, kRelease = 0x001F, kTunnel = 0x0022, kTunnelReply = 0x0023,
                        kAbort = 0xFF00, kAck = 0x00AC;

class ControllerTest : public ::testing::Test {
protected:
    // Every trace entry is stamped from this clock, so all of them read 1000 ms.
    platform::ScopedVirtualClock clock{1000};
    emu::Trace trace;
    Controller controller{&trace};
    HostEnd host;

    // Clear key exchange with phrase; returns the reply as the host saw it.
    Received exchange(Agreement& a, const Bytes& phrase) {
        // The base keys come from the phrase alone. The host seals the clear exchange with their
        // MAC key k2, which the controller accepts only when its own phrase gives the same k2.
        a.base = hosttest::baseKeys(phrase);
        host.clearKeys(a.base.k2);
        return host.transact(controller, kKeyExchange, a.exchangeData());
    }

    // Key exchange, channel keys and confirmation; the reply to the confirmation.
    Received authenticate(const Bytes& phrase = latin1("KoRun")) {
        // These checks use EXPECT rather than ASSERT so the function can still return the
        // confirmation's reply, which the callers test for ok.
        Agreement a;
        const Received r = exchange(a, phrase);
        EXPECT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.command, kKeyExchangeReply);
        EXPECT_TRUE(a.adopt(host, r.data));
        return host.transact(controller, kKeyConfirm, a.confirmData());
    }

    // The mode goes in the first of four data bytes, which makes an inner length of 8.
    Received setMode(std::uint8_t m) { return host.transact(controller, kSetMode, {m, 0, 0, 0}); }
};

Bytes tunnelRequest(std::uint16_t sub, const Bytes& data, std::optional<std::uint16_t> n = std::nullopt) {
    // The count defaults to the data's real size; passing n lets a case claim more bytes than
    // actually follow.
    const std::uint16_t count = n.value_or(static_cast<std::uint16_t>(data.size()));
    Bytes r(4 + data.size());
    // The sub-command and the count go low byte first, so sub-command 0x01AB becomes AB 01.
    r[0] = static_cast<std::uint8_t>(sub);
    r[1] = static_cast<std::uint8_t>(sub >> 8);
    r[2] = static_cast<std::uint8_t>(count);
    r[3] = static_cast<std::uint8_t>(count >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 4);
    return r;
}

}  // namespace

TEST_F(ControllerTest, FullKeyExchangeThenACommandUnderTheChannelKeys) {
    Agreement a;
    const Received reply = exchange(a, latin1("KoRun"));
    ASSERT_TRUE(reply.ok) << reply.why;   // MAC under K2 of the factory phrase, in the clear
    EXPECT_EQ(reply.command, kKeyExchangeReply);
    // 148 is the 4-byte inner header plus 144 bytes of data.
    EXPECT_EQ(reply.inner, 148u);
    ASSERT_EQ(reply.data.size(), 144u);
    EXPECT_TRUE(crypto::dhPublicValueInRange(reply.data.data()));
    // The keys are agreed after the exchange, but commands must wait for the confirmation.
    EXPECT_EQ(controller.session(), Controller::Session::KeysAgreed);
    EXPECT_FALSE(controller.authenticated());

    ASSERT_TRUE(a.adopt(host, reply.data));
    const Received ack = host.transact(controller, kKeyConfirm, a.confirmData());
    ASSERT_TRUE(ack.ok) << ack.why;
    EXPECT_EQ(ack.command, kAck);
    // An acknowledgement carries no data, so its inner length is the 4-byte header alone.
    EXPECT_EQ(ack.inner, 4u);
    EXPECT_TRUE(controller.authenticated());

    // Under the channel keys the sector is enciphered from byte 12 to 507, 508-511 clear.
    const Sector out = host.build(kSetMode, {1, 0, 0, 0});
    // Read in the clear, these four bytes would be the command 0x000D and the inner length 8, both
    // high byte first.
    EXPECT_NE(testsupport::toHex(out.data() + 32, 4), "00 0d 00 08");   // the inner message is not readable
    controller.hostWrite(out.data());
    Sector back{};
    controller.hostRead(back.data());
    EXPECT_EQ(back[508] | back[509] | back[510] | back[511], 0);
    const Received mode = host.receive(back);
    ASSERT_TRUE(mode.ok) << mode.why;
    EXPECT_EQ(mode.command, kModeReply);
    // 4 header bytes plus the single mode byte.
    EXPECT_EQ(mode.inner, 5u);
    EXPECT_EQ(mode.data, Bytes{1});
    EXPECT_EQ(controller.mode(), 1);
}

TEST_F(ControllerTest, EmptyPassPhraseUsesTheDerivationKeysThemselves) {
    controller.setPassPhrase({});
    // The host derives its keys from the same empty phrase, and both ends still agree on k2 and on
    // the channel keys.
    const Received ack = authenticate(Bytes{});
    ASSERT_TRUE(ack.ok) << ack.why;
    EXPECT_TRUE(controller.authenticated());
}

TEST_F(ControllerTest, WrongPassPhraseStillGetsAReplyUnderTheDrivesOwnKey) {
    const Bytes drivePhrase = latin1("drive-phrase");
    controller.setPassPhrase(drivePhrase);
    Agreement a;
    // The host seals with the k2 of KoRun while the drive holds a different phrase.
    const Sector out = (a.base = hosttest::baseKeys(latin1("KoRun")), host.clearKeys(a.base.k2),
                        host.build(kKeyExchange, a.exchangeData()));
    controller.hostWrite(out.data());
    Sector back{};
    controller.hostRead(back.data());

    // The copy is taken before receive so that the second attempt opens the sector from the state
    // the first one started in.
    HostEnd hostCopy = host;
    const Received asHost = host.receive(back);
    EXPECT_FALSE(asHost.ok);
    EXPECT_EQ(asHost.why, "mac");

    // The same sector checks out under the MAC key of the drive's own phrase.
    hostCopy.clearKeys(hosttest::baseKeys(drivePhrase).k2);
    const Received asDrive = hostCopy.receive(back);
    ASSERT_TRUE(asDrive.ok) << asDrive.why;
    EXPECT_EQ(asDrive.command, kKeyExchangeReply);

    // No session came of it: whatever follows is not answered.
    EXPECT_EQ(controller.session(), Controller::Session::None);
    // The confirmation finds no session, so the host reads an all-zero sector.
    EXPECT_EQ(host.transact(controller, kKeyConfirm, a.confirmData()).why, "zero");
}

TEST_F(ControllerTest, KeyConfirmationChecksBothNonces) {
    // flipAt is an index into the 32-byte confirmation, with -1 meaning no flip. Index 3 falls in
    // the first 16 bytes and index 20 in the second, matching the host and drive nonce cases.
    struct Case { const char* name; int flipAt; std::size_t size; };
    const Case cases[] = {
        {"host nonce differs", 3, 32},
        {"drive nonce differs", 20, 32},
        {"confirmation too short", -1, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh exchange, because a refused confirmation drops the session to
        // None.
        Agreement a;
        const Received r = exchange(a, latin1("KoRun"));
        ASSERT_TRUE(r.ok && a.adopt(host, r.data));
        Bytes confirm = a.confirmData();
        if (c.flipAt >= 0) confirm[static_cast<std::size_t>(c.flipAt)] ^= 0x80;
        // Resizing to 31 cuts the last byte; for the two 32-byte cases it changes nothing.
        confirm.resize(c.size);
        EXPECT_EQ(host.transact(controller, kKeyConfirm, confirm).why, "zero");
        EXPECT_FALSE(controller.authenticated());
        EXPECT_EQ(controller.session(), Controller::Session::None);
        // With the session gone, the next command is not answered and the mode stays 0.
        EXPECT_EQ(setMode(1).why, "zero");
        EXPECT_EQ(controller.mode(), 0);
    }
}

TEST_F(ControllerTest, CommandsAreNotAnsweredWithoutAnAuthenticatedSession) {
    int released = 0;
    // The counter lets the test show that an unanswered release never reached the handler.
    controller.setReleaseHandler([&] { ++released; });
    struct Case { std::uint16_t command; Bytes data; };
    const Case cases[] = {
        {kSetMode, {1, 0, 0, 0}},       {kNewPassPhrase, latin1("new")}, {kCommit, {}},
        {kAbort, {}},                   {kRelease, {}},                  {kTunnel, tunnelRequest(0x00AD, {})},
        {kKeyConfirm, Bytes(32, 0)},
    };
    // No session at all: clear sectors under the base MAC key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each command goes out as a clear sector under the k2 of the factory phrase, the same key
        // a real exchange would use.
        host.clearKeys(hosttest::baseKeys(latin1("KoRun")).k2);
        EXPECT_EQ(host.transact(controller, c.command, c.data).why, "zero");
    }
    // Channel keys agreed, confirmation not yet given.
    for (const auto& c : cases) {
        // A confirmation is skipped here, because it is the one command this state expects.
        if (c.command == kKeyConfirm) continue;
        SCOPED_TRACE(c.command);
        Agreement a;
        const Received r = exchange(a, latin1("KoRun"));
        ASSERT_TRUE(r.ok && a.adopt(host, r.data));
        EXPECT_EQ(host.transact(controller, c.command, c.data).why, "zero");
        // A refused command leaves the agreed keys in place instead of ending the session.
        EXPECT_EQ(controller.session(), Controller::Session::KeysAgreed);
    }
    EXPECT_EQ(released, 0);
    EXPECT_EQ(controller.mode(), 0);
    EXPECT_EQ(controller.passPhrase(), latin1("KoRun"));
}

TEST_F(ControllerTest, PassPhraseChangeCommitted) {
    // The bytes above 0x7F check that the phrase travels as raw bytes, not as text.
    const Bytes phrase = {'N', 'e', 'u', 0xC4, 0xD6, 0xDC, 0xE9, 0xFF, ' ', 'p', 'h', 'r', 'a', 's', 'e'};  // Latin-1
    ASSERT_TRUE(authenticate().ok);
    // Both new keys derive from the phrase and these session keys, so the session keys are copied
    // before the change.
    const auto sessionCipher = host.cipher, sessionMac = host.mac;

    const Sector out = host.build(kNewPassPhrase, phrase);
    // The sector is written without reading, so the host can switch keys before it opens the echo.
    controller.hostWrite(out.data());
    EXPECT_TRUE(controller.passPhraseChangePending());
    // The echo comes back under first16 of the phrase combined with each old session key: the new
    // cipher key comes from the old cipher key, and the new MAC key from the old MAC key.
    host.channelKeys(hosttest::first16(phrase.data(), phrase.size(), sessionCipher.data(), 16),
                     hosttest::first16(phrase.data(), phrase.size(), sessionMac.data(), 16));
    Sector back{};
    controller.hostRead(back.data());
    const Received echo = host.receive(back);
    ASSERT_TRUE(echo.ok) << echo.why;
    EXPECT_EQ(echo.command, kPassPhraseEcho);
    // 4 header bytes plus the 15 phrase bytes, 19 in all.
    EXPECT_EQ(echo.inner, phrase.size() + 4);
    EXPECT_EQ(echo.data, phrase);
    EXPECT_EQ(controller.passPhrase(), latin1("KoRun"));   // stored only on the commit

    const Received done = host.transact(controller, kCommit, {});
    ASSERT_TRUE(done.ok) << done.why;
    // A commit is answered with the commit code itself and no data.
    EXPECT_EQ(done.command, kCommit);
    EXPECT_EQ(done.inner, 4u);
    EXPECT_EQ(controller.passPhrase(), phrase);
    EXPECT_FALSE(controller.passPhraseChangePending());
    EXPECT_TRUE(setMode(1).ok);   // the session goes on under the new keys

    // The next session needs the new phrase; the factory one now fails the MAC check.
    Agreement stale;
    // A fresh exchange under the old phrase fails the MAC check, because the controller now
    // derives k2 from the new phrase.
    EXPECT_EQ(exchange(stale, latin1("KoRun")).why, "mac");
    EXPECT_TRUE(authenticate(phrase).ok);
}

TEST_F(ControllerTest, PassPhraseChangeAbortedRestoresTheOldKeys) {
    // What makes the host give up: a damaged echo, or no echo at all.
    struct Case { const char* name; void (Controller::*fault)(); const char* hostSees; };
    const Case cases[] = {
        {"echo differs in one byte", &Controller::corruptNextEcho, nullptr},
        {"echo lost", &Controller::dropNextReply, "zero"},
        {"echo with a bad MAC", &Controller::corruptNextReplyMac, "mac"},
    };
    const Bytes phrase = latin1("another pass phrase of 24");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new host and then a full authentication, so every fault meets a fresh
        // session.
        host = HostEnd{};
        ASSERT_TRUE(authenticate().ok);
        (controller.*c.fault)();
        // The host keeps the session keys for the abort that follows.
        const auto keepCipher = host.cipher, keepMac = host.mac;
        const Sector out = host.build(kNewPassPhrase, phrase);
        controller.hostWrite(out.data());
        host.channelKeys(hosttest::first16(phrase.data(), phrase.size(), keepCipher.data(), 16),
                         hosttest::first16(phrase.data(), phrase.size(), keepMac.data(), 16));
        Sector back{};
        controller.hostRead(back.data());
        const Received echo = host.receive(back);
        if (c.hostSees) {
            EXPECT_EQ(echo.why, c.hostSees);
        } else {
            ASSERT_TRUE(echo.ok) << echo.why;
            // The damaged echo opens under the new keys; its bytes differ from the phrase but its
            // length matches.
            EXPECT_NE(echo.data, phrase);
            EXPECT_EQ(echo.data.size(), phrase.size());
        }
        // Whatever the host saw, the controller still holds the change pending.
        EXPECT_TRUE(controller.passPhraseChangePending());

        // The host puts its old keys back and sends the abort message under them.
        host.channelKeys(keepCipher, keepMac);
        // The abort is answered under the old keys, and the setMode afterwards shows the session
        // goes on under them.
        const Received ack = host.transact(controller, kAbort, {});
        ASSERT_TRUE(ack.ok) << ack.why;
        EXPECT_EQ(ack.command, kAck);
        EXPECT_FALSE(controller.passPhraseChangePending());
        EXPECT_EQ(controller.passPhrase(), latin1("KoRun"));
        const Received mode = setMode(1);
        ASSERT_TRUE(mode.ok) << mode.why;
        EXPECT_EQ(mode.data, Bytes{1});
    }
}

TEST_F(ControllerTest, ModeIsTakenOnlyForZeroOrOne) {
    // before is the mode set directly, and asked is the byte sent. refuse is the controller's
    // refusal switch. echoed is the mode the reply must carry and the controller must then hold.
    struct Case { std::uint8_t before; std::uint8_t asked; bool refuse; std::uint8_t echoed; };
    // Only 0 and 1 are taken. The values 2, 0xFF and 18 leave the mode as it was, and with refusal
    // on even 0 and 1 leave it unchanged.
    const Case cases[] = {
        {0, 1, false, 1}, {1, 0, false, 0}, {0, 0, false, 0}, {1, 2, false, 1},
        {0, 0xFF, false, 0}, {1, 18, false, 1}, {0, 1, true, 0}, {1, 0, true, 1},
    };
    // One session serves all the cases, and each reply is opened under the running channel keys.
    ASSERT_TRUE(authenticate().ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.before} << " asked " << int{c.asked} << " refuse " << c.refuse);
        controller.setMode(c.before);
        controller.setRefuseModeChanges(c.refuse);
        const Received r = setMode(c.asked);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.command, kModeReply);
        EXPECT_EQ(r.inner, 5u);
        EXPECT_EQ(r.data, Bytes{c.echoed});
        EXPECT_EQ(controller.mode(), c.echoed);
    }
    // A mode command without its mode byte echoes the mode in force.
    controller.setRefuseModeChanges(false);
    // With no data at all the inner length is 4, and there is no mode byte to take.
    const Received bare = host.transact(controller, kSetMode, {});
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.data, Bytes{controller.mode()});
}

TEST_F(ControllerTest, MailboxHandsEachReplyOutOnceAndNeverTheHostsSector) {
    Sector back{};
    // The buffer is filled with 0x5A so that an untouched buffer would show; the read must
    // overwrite it with zeros.
    back.fill(0x5A);
    controller.hostRead(back.data());
    EXPECT_EQ(back, Sector{});   // nothing pending on a new drive

    ASSERT_TRUE(authenticate().ok);
    const Sector out = host.build(kSetMode, {1, 0, 0, 0});
    controller.hostWrite(out.data());
    controller.hostRead(back.data());
    EXPECT_TRUE(host.receive(back).ok);
    controller.hostRead(back.data());
    EXPECT_EQ(back, Sector{});   // the reply was handed out once

    // Sectors refused before a command is read: no reply, and never the host's own bytes.
    struct Case { const char* name; std::size_t at; std::uint8_t value; };
    // Bytes 8 and 9 hold the total length, high byte first. For 513, byte 9 is set to 1 and byte 8
    // to 2, giving 0x0201; for 35, only byte 9 is set. The tag sits at byte 0 and the checksum at
    // byte 10.
    const Case cases[] = {
        {"total length 513", 8, 0x02}, {"total length 35", 9, 35}, {"tag", 0, 0x00}, {"checksum", 10, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sector bad = host.build(kSetMode, {0, 0, 0, 0});
        if (c.at == 8) bad[9] = 0x01;
        // If the byte already holds the target value, the next value up is written instead, so
        // every case really changes the sector.
        bad[c.at] = static_cast<std::uint8_t>(bad[c.at] == c.value ? c.value + 1 : c.value);
        // Each refusal must be counted exactly once.
        const std::uint32_t before = controller.sectorsRejected();
        controller.hostWrite(bad.data());
        controller.hostRead(back.data());
        EXPECT_EQ(back, Sector{});
        EXPECT_EQ(controller.sectorsRejected(), before + 1);
    }
    // None of the refused setMode(0) sectors changed the mode set by the accepted one.
    EXPECT_EQ(controller.mode(), 1);

    // A write replaces a reply the host never read.
    HostEnd fresh;
    // The session is ended and the mode reset, so the leftover exchange sector starts from a new
    // drive's state.
    controller.dropSession();
    controller.setMode(0);
    Agreement a;
    a.base = hosttest::baseKeys(latin1("KoRun"));
    fresh.clearKeys(a.base.k2);
    const Sector first = fresh.build(kKeyExchange, a.exchangeData());
    controller.hostWrite(first.data());
    const Sector second = fresh.build(kSetMode, {1, 0, 0, 0});   // not answered: no session
    controller.hostWrite(second.data());
    controller.hostRead(back.data());
    // Reading only after both writes shows that the exchange reply did not survive the second
    // write.
    EXPECT_EQ(back, Sector{});
}

TEST_F(ControllerTest, ASectorWithABadMacIsRefusedButMovesTheIvLikeTheHost) {
    ASSERT_TRUE(authenticate().ok);
    const auto goodMac = host.mac;
    host.mac[0] ^= 0x01;   // right checksum, wrong MAC
    // The MAC check fails, so there is no reply and the mode does not change.
    EXPECT_EQ(setMode(1).why, "zero");
    EXPECT_EQ(controller.mode(), 0);
    host.mac = goodMac;
    const Received next = setMode(1);   // both ends moved the iv to the refused sector's tail
    ASSERT_TRUE(next.ok) << next.why;
    EXPECT_EQ(controller.mode(), 1);
    // Only the altered sector counts as rejected.
    EXPECT_EQ(controller.sectorsRejected(), 1u);
}

TEST_F(ControllerTest, TraceRecordsEverySectorWithItsCommandAndNoSecrets) {
    ASSERT_TRUE(authenticate().ok);
    ASSERT_TRUE(setMode(1).ok);
    // These are saved before the change because the echo's keys derive from them.
    const auto sessionCipher = host.cipher, sessionMac = host.mac;
    const Bytes phrase = latin1("SECRET-PHRASE-0123456789");
    const Sector change = host.build(kNewPassPhrase, phrase);
    controller.hostWrite(change.data());
    host.channelKeys(hosttest::first16(phrase.data(), phrase.size(), sessionCipher.data(), 16),
                     hosttest::first16(phrase.data(), phrase.size(), sessionMac.data(), 16));
    Sector back{};
    controller.hostRead(back.data());
    ASSERT_TRUE(host.receive(back).ok);
    ASSERT_TRUE(host.transact(controller, kCommit, {}).ok);
    // This empty read still leaves a DriveToHost trace entry, the last one expected below.
    controller.hostRead(back.data());   // nothing pending

    struct Want { emu::TraceDirection direction; std::string note; };
    using D = emu::TraceDirection;
    // There is one entry per sector, in order. The commit reply carries the commit command's own
    // name, because it shares that code.
    const Want want[] = {
        {D::HostToDrive, "CmdKeyExchange"},     {D::DriveToHost, "CmdKeyExchangeReply"},
        {D::HostToDrive, "CmdKeyConfirm"},      {D::DriveToHost, "CmdAck"},
        {D::HostToDrive, "CmdSetMode"},         {D::DriveToHost, "CmdModeReply"},
        {D::HostToDrive, "CmdNewPassPhrase"},   {D::DriveToHost, "CmdPassPhraseEcho"},
        {D::HostToDrive, "CmdPassPhraseCommit"}, {D::DriveToHost, "CmdPassPhraseCommit"},
        {D::DriveToHost, "zero sector: no reply pending"},
    };
    const auto entries = trace.entries(emu::TraceLayer::Sector);
    // Eleven entries: five exchanges of two sectors each, plus the final empty read.
    ASSERT_EQ(entries.size(), std::size(want));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].direction, want[i].direction);
        EXPECT_EQ(entries[i].note, want[i].note);
        EXPECT_EQ(entries[i].bytes.size(), 512u);
        EXPECT_EQ(entries[i].timeMs, 1000u);
    }
    // Entry 6 is the seventh sector, the host's new-phrase write, recorded byte for byte as built.
    EXPECT_EQ(entries[6].bytes, Bytes(change.begin(), change.end()));   // the sector as it travelled

    // The new phrase travelled enciphered: neither the bytes nor the notes show it.
    for (const auto& e : entries) {
        // Each recorded sector is searched for the phrase's first eight bytes.
        EXPECT_EQ(std::search(e.bytes.begin(), e.bytes.end(), phrase.begin(), phrase.begin() + 8), e.bytes.end());
        EXPECT_EQ(e.note.find("SECRET"), std::string::npos);
    }
}

namespace {

class FakeEndpoint : public emu::TunnelEndpoint {
public:
    // Holds every request the controller forwards: its sub-command and the data after the 4-byte
    // header.
    std::vector<std::pair<std::uint16_t, Bytes>> requests;
    emu::TunnelReply answer;
    // Returns the same answer every time; the test sets it before each case.
    emu::TunnelReply handle(std::uint16_t sub, const std::uint8_t* data, std::size_t size) override {
        requests.emplace_back(sub, Bytes(data, data + size));
        return answer;
    }
};

}  // namespace

TEST_F(ControllerTest, SensorTunnelPassesRequestsToTheEndpoint) {
    ASSERT_TRUE(authenticate().ok);

    // No sensor behind the controller: "cannot open".
    Received r = host.transact(controller, kTunnel, tunnelRequest(0x00AD, {}));
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.command, kTunnelReply);
    // Status 0x0015 low byte first, then a data count of 0.
    EXPECT_EQ(testsupport::toHex(r.data), "15 00 00 00");

    FakeEndpoint endpoint;
    controller.setTunnelEndpoint(&endpoint);
    // endpointBytes is how many bytes the endpoint answers with, and answered says whether the
    // controller replies at all.
    struct Case { const char* name; Bytes request; std::size_t endpointBytes; bool answered; std::size_t inner; };
    const Case cases[] = {
        {"write 384", tunnelRequest(0x01AB, Bytes(384, 0x11)), 0, true, 384 + 8},
        {"read brings 384", tunnelRequest(0x00AD, {}), 384, true, 8 + 4 + 384 - 4},
        {"control byte", tunnelRequest(0x00AF, {0x0C}), 3, true, 8 + 3},
        {"endpoint offers 385", tunnelRequest(0x00AD, {}), 385, false, 0},
        {"n above 384", tunnelRequest(0x00AB, Bytes(384, 0), 385), 0, false, 0},
        {"n beyond the message", tunnelRequest(0x00AB, Bytes(10, 0), 11), 0, false, 0},
        {"no sub-command", Bytes{0xAD}, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Status 0x0106 comes back low byte first as 06 01, ahead of the count.
        endpoint.answer.status = 0x0106;
        endpoint.answer.data.assign(c.endpointBytes, 0x22);
        // The request count taken before the call, to show that exactly one request reached the
        // endpoint.
        const std::size_t seen = endpoint.requests.size();
        r = host.transact(controller, kTunnel, c.request);
        if (!c.answered) {
            // These are the refused cases: more than 384 bytes offered or asked, a count past the
            // end of the message, or a request too short for its sub-command. The host reads zeros
            // for each.
            EXPECT_EQ(r.why, "zero");
            continue;
        }
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.command, kTunnelReply);
        // 8 is the 4-byte inner header plus the 4 bytes of status and count, so a 384-byte answer
        // makes 392.
        EXPECT_EQ(r.inner, 8 + c.endpointBytes);
        ASSERT_EQ(endpoint.requests.size(), seen + 1);
        const std::uint16_t sub = static_cast<std::uint16_t>(c.request[0] | (c.request[1] << 8));
        EXPECT_EQ(endpoint.requests.back().first, sub);
        // The endpoint gets the data after the header exactly as it was sent.
        EXPECT_EQ(endpoint.requests.back().second, Bytes(c.request.begin() + 4, c.request.end()));
        Bytes expect{0x06, 0x01, static_cast<std::uint8_t>(c.endpointBytes), static_cast<std::uint8_t>(c.endpointBytes >> 8)};
        expect.insert(expect.end(), c.endpointBytes, 0x22);
        EXPECT_EQ(r.data, expect);
    }
    // A refused request leaves the session usable.
    EXPECT_TRUE(setMode(1).ok);
}

TEST_F(ControllerTest, ReleaseSendsNoReplyAndEndsTheSession) {
    int released = 0;
    controller.setReleaseHandler([&] {
        ++released;
        EXPECT_FALSE(controller.authenticated());   // the handler may call back in
    });
    ASSERT_TRUE(authenticate().ok);
    // Release is never answered, so the host reads zeros.
    EXPECT_EQ(host.transact(controller, kRelease, {}).why, "zero");
    EXPECT_EQ(released, 1);
    EXPECT_EQ(controller.session(), Controller::Session::None);
    EXPECT_EQ(setMode(1).why, "zero");
    // The release counts as seen even though it got no reply.
    EXPECT_EQ(controller.commandsSeen(kRelease), 1u);
}

TEST_F(ControllerTest, ClearKeyExchangeReplacesAnySessionAndDropsAPendingChange) {
    ASSERT_TRUE(authenticate().ok);
    // The sector is written but never read, so the change stays pending without an echo reaching
    // the host.
    const Sector change = host.build(kNewPassPhrase, latin1("never committed"));
    controller.hostWrite(change.data());
    EXPECT_TRUE(controller.passPhraseChangePending());

    // A new host is needed because the old one still holds the ended session's keys.
    host = HostEnd{};
    ASSERT_TRUE(authenticate().ok);   // the factory phrase still holds
    EXPECT_FALSE(controller.passPhraseChangePending());
    EXPECT_EQ(controller.passPhrase(), latin1("KoRun"));
    EXPECT_TRUE(setMode(1).ok);
}

TEST_F(ControllerTest, FaultHooksHitOnlyTheNextReply) {
    // Each case arms one reply fault, checks its effect on the next setMode, and then checks that
    // the one after it is normal.
    struct Case { const char* name; void (Controller::*fault)(); const char* why; std::uint16_t command; };
    const Case cases[] = {
        {"MAC corrupted", &Controller::corruptNextReplyMac, "mac", 0},
        {"wrong command", &Controller::wrongCommandNext, nullptr, kModeReply ^ 0x4000},
        {"reply dropped", &Controller::dropNextReply, "zero", 0},
    };
    ASSERT_TRUE(authenticate().ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(controller.replyFaultArmed());
        (controller.*c.fault)();
        EXPECT_TRUE(controller.replyFaultArmed());
        // Arming lasts for exactly one reply, so the flag is clear again after this one.
        const Received hit = setMode(1);
        EXPECT_FALSE(controller.replyFaultArmed());
        if (c.why) {
            EXPECT_EQ(hit.why, c.why);
        } else {
            ASSERT_TRUE(hit.ok) << hit.why;
            // The wrong-command fault flips bit 0x4000 in the reply code.
            EXPECT_EQ(hit.command, c.command);
        }
        const Received next = setMode(0);   // the iv chain still agrees
        ASSERT_TRUE(next.ok) << next.why;
        EXPECT_EQ(next.command, kModeReply);
    }
    // The trace tells what each fault did, right after the host's sector it answered.
    const auto entries = trace.entries(emu::TraceLayer::Sector);
    const std::vector<std::string> faultNotes = {"CmdModeReply (fault: MAC corrupted)",
                                                 "CmdModeReply (fault: wrong command)",
                                                 "CmdModeReply not sent (fault: reply dropped)"};
    for (const auto& text : faultNotes) {
        SCOPED_TRACE(text);
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const emu::TraceEntry& e) { return e.note == text; });
        ASSERT_NE(it, entries.end());
        ASSERT_NE(it, entries.begin());
        EXPECT_EQ(it->direction, emu::TraceDirection::DriveToHost);
        // Each fault note must directly follow the CmdSetMode sector it answered.
        EXPECT_EQ(std::prev(it)->note, "CmdSetMode");
    }
    // Two setMode calls per case over three cases make 6. The single exchange and the single
    // confirmation come from authenticate.
    EXPECT_EQ(controller.commandsSeen(kSetMode), 6u);
    EXPECT_EQ(controller.commandsSeen(kKeyExchange), 1u);
    EXPECT_EQ(controller.commandsSeen(kKeyConfirm), 1u);

    // The echo fault waits for an echo: other replies leave it armed.
    controller.corruptNextEcho();
    ASSERT_TRUE(setMode(1).ok);
    EXPECT_TRUE(controller.replyFaultArmed());
}
