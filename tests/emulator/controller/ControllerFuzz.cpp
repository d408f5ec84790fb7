// Arbitrary sectors into the controller: whatever the host writes, the controller must
// neither crash nor read out of bounds, and every read gives 512 bytes. The first input
// byte chooses the road. Bit 1 clear: raw sectors (bit 0 mends tag and checksum so that
// the deeper checks are reached, bit 2 gives the controller an empty pass phrase).
// Bit 1 set: a host that authenticates first and then seals the fuzzer's commands under
// the keys it agreed, so that the handlers behind the MAC see arbitrary fields (bit 2 as
// before, bit 3 puts a tunnel endpoint behind the controller, bit 4 makes it refuse mode
// changes). On that road every reply must open under keys the host can know, and what
// the replies say must match what the controller then holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "HostEnd.h"
#include "drive/util/Crypto.h"
#include "emulator/Trace.h"
#include "emulator/controller/Controller.h"
#include "emulator/controller/SectorCodec.h"
#include "platform/Clock.h"

namespace {

using hosttest::Bytes;
using hosttest::HostEnd;
using hosttest::Received;
using hosttest::Sector;
namespace wire = emu::wire;

[[noreturn]] void finding() { __builtin_trap(); }
void require(bool condition) {
    if (!condition) finding();
}

void rawRoad(std::uint8_t flags, const std::uint8_t* data, std::size_t size) {
    emu::Controller controller;
    controller.setPassPhrase(flags & 4 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{'K', 'o', 'R', 'u', 'n'});
    std::uint8_t sector[512];
    for (std::size_t at = 0; at < size && at < 8 * 512; at += 512) {
        std::memset(sector, 0, sizeof sector);
        std::memcpy(sector, data + at, size - at < 512 ? size - at : 512);
        if (flags & 1) {
            std::memcpy(sector, emu::wire::kTag, sizeof emu::wire::kTag);
            const std::size_t total = (std::size_t{sector[8]} << 8 | sector[9]) % 513;
            sector[8] = static_cast<std::uint8_t>(total >> 8);
            sector[9] = static_cast<std::uint8_t>(total);
            sector[10] = sector[11] = 0;
            const std::uint16_t sum = emu::wire::checksum(sector, total);
            sector[10] = static_cast<std::uint8_t>(sum);
            sector[11] = static_cast<std::uint8_t>(sum >> 8);
        }
        controller.hostWrite(sector);
        controller.hostRead(sector);
    }
}

// ---- The authenticated road ----

constexpr std::uint8_t kHostPrivate[] = {0x01, 0x23, 0x45, 0x67, 0x89};
constexpr std::uint16_t kStatusNoEndpoint = 21;

struct Keys {
    bool enciphered = false;
    std::array<std::uint8_t, 16> cipher{};
    std::array<std::uint8_t, 16> mac{};
    bool operator==(const Keys&) const = default;
};

void useKeys(HostEnd& host, const Keys& keys) {
    host.enciphered = keys.enciphered;
    host.cipher = keys.cipher;
    host.mac = keys.mac;
}

Keys keysOf(const HostEnd& host) { return Keys{host.enciphered, host.cipher, host.mac}; }

Keys baseMacKeys(const Bytes& phrase) {
    const hosttest::BaseKeys base = hosttest::baseKeys(phrase);
    Keys k;
    k.mac = base.k2;
    return k;
}

Keys nextKeys(const Keys& current, const Bytes& phrase) {
    Keys k;
    k.enciphered = true;
    k.cipher = hosttest::first16(phrase.data(), phrase.size(), current.cipher.data(), 16);
    k.mac = hosttest::first16(phrase.data(), phrase.size(), current.mac.data(), 16);
    return k;
}

// A sensor stand-in whose answers the harness can predict: the status mirrors the
// sub-command, and the first data byte asks for twice as many bytes (so that offers past
// the 384 a reply can hold come up too).
class PredictableEndpoint final : public emu::TunnelEndpoint {
public:
    static emu::TunnelReply answer(std::uint16_t sub, const std::uint8_t* data, std::size_t size) {
        emu::TunnelReply r;
        r.status = static_cast<std::uint16_t>(sub ^ 0x5A5A);
        r.data.assign(size > 0 ? std::size_t{data[0]} * 2 : 0, static_cast<std::uint8_t>(sub));
        return r;
    }
    emu::TunnelReply handle(std::uint16_t sub, const std::uint8_t* data, std::size_t size) override {
        return answer(sub, data, size);
    }
};

constexpr std::uint16_t kCommands[] = {
    wire::CmdNewPassPhrase, wire::CmdPassPhraseCommit, wire::CmdPassPhraseAbort, wire::CmdSetMode,
    wire::CmdSensorTunnel,  wire::CmdRelease,          wire::CmdKeyConfirm,      wire::CmdKeyExchange,
};
constexpr std::uint16_t kSubCommands[] = {0x00AB, 0x01AB, 0x00AD, 0x00AF};

class Session {
public:
    Session(FuzzedDataProvider& in, emu::Controller& controller, bool endpoint, bool refuseModes)
        : in_(in), controller_(controller), endpoint_(endpoint), refuseModes_(refuseModes) {
        phrase_ = controller_.passPhrase();
    }

    // A key exchange with the host's own agreement; with the confirmation unless the
    // input leaves it out (the next command then meets a controller waiting for it).
    void authenticate(bool confirm, bool rightPhrase) {
        const Bytes phrase = rightPhrase ? controller_.passPhrase() : Bytes{'n', 'o', 't', ' ', 'i', 't'};
        static const auto pair = crypto::DhKeyPair::fromPrivate(kHostPrivate, sizeof kHostPrivate);
        agreement_.hostNonce.fill(0x5A);
        agreement_.base = hosttest::baseKeys(phrase);
        Bytes exchange(144);
        require(pair->publicValue(exchange.data()));
        std::memcpy(exchange.data() + 128, agreement_.hostNonce.data(), 16);
        useKeys(host_, baseMacKeys(phrase));
        // Only an exchange under the controller's own phrase gives a session.
        ownExchange_ = rightPhrase;
        sentCommand_ = wire::CmdKeyExchange;
        send(host_.build(wire::CmdKeyExchange, exchange));
        ownExchange_ = false;
        if (!confirm || lost_) return;
        sentCommand_ = wire::CmdKeyConfirm;
        sent_ = agreement_.confirmData();
        send(host_.build(wire::CmdKeyConfirm, sent_));
        require(controller_.authenticated() && !lost_);
    }

    // One command from the input, sealed under keys the input picks.
    void command() {
        const std::size_t pick = in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kCommands));
        const std::uint16_t command = pick < std::size(kCommands) ? kCommands[pick] : in_.ConsumeIntegral<std::uint16_t>();
        Bytes data;
        switch (command) {
            case wire::CmdSetMode:
                data = in_.ConsumeBool() ? Bytes{static_cast<std::uint8_t>(in_.ConsumeBool()), 0, 0, 0}
                                         : in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange(0, 8));
                break;
            case wire::CmdSensorTunnel:
                if (in_.ConsumeBool()) {
                    const std::uint16_t sub = kSubCommands[in_.ConsumeIntegralInRange<std::size_t>(0, 3)];
                    data = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange(0, 400));
                    const std::uint16_t n = in_.ConsumeBool() ? static_cast<std::uint16_t>(data.size())
                                                              : in_.ConsumeIntegral<std::uint16_t>();
                    data.insert(data.begin(), {static_cast<std::uint8_t>(sub), static_cast<std::uint8_t>(sub >> 8),
                                               static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
                } else {
                    data = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange(0, 12));
                }
                break;
            case wire::CmdKeyConfirm:
                // The right nonces, one byte of them wrong, or anything.
                if (in_.ConsumeBool()) {
                    data = agreement_.confirmData();
                    if (in_.ConsumeBool()) data[in_.ConsumeIntegralInRange<std::size_t>(0, data.size() - 1)] ^= 0x01;
                } else {
                    data = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange(0, 40));
                }
                break;
            default: data = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange(0, 400)); break;
        }
        const std::size_t inner = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<std::size_t>(1, 600) : 0;
        // The total length stays within the sector, where the host's MAC can cover it.
        const std::size_t total = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<std::size_t>(8, 512)
                                                    : std::min<std::size_t>(512, 32 + (inner ? inner : 4 + data.size()));

        const Keys current = keysOf(host_);
        Keys seal = current;
        switch (in_.ConsumeIntegralInRange(0, 7)) {
            case 4:
            case 5: if (old_) seal = *old_; break;
            case 6: seal = baseMacKeys(controller_.passPhrase()); break;
            case 7: seal.mac[0] ^= 1; break;
            default: break;
        }
        // What the controller reads of the data: the bytes within the inner length.
        const std::size_t innerLength = inner ? inner : 4 + data.size();
        sent_ = data;
        sent_.resize(innerLength >= 4 && innerLength <= wire::kMaxInner ? innerLength - 4 : 0);
        sentCommand_ = command;
        // A new phrase is answered under keys derived from it and from the keys the
        // command was sealed with.
        if (command == wire::CmdNewPassPhrase && !sent_.empty()) changed_ = nextKeys(seal, sent_);

        useKeys(host_, seal);
        Sector sector = host_.build(command, data, inner, total);
        useKeys(host_, current);
        if (in_.ConsumeBool()) {
            // One bit changed on the way, mostly with the checksum mended: a sector only
            // the MAC or the cipher can tell from a good one.
            sector[in_.ConsumeIntegralInRange<std::size_t>(8, 511)] ^= static_cast<std::uint8_t>(1u << in_.ConsumeIntegralInRange(0, 7));
            const std::size_t length = std::size_t{sector[8]} << 8 | sector[9];
            if (length <= 512 && in_.ConsumeIntegralInRange(0, 7) != 0) {
                sector[10] = sector[11] = 0;
                const std::uint16_t sum = hosttest::internetChecksum(sector.data(), length);
                sector[10] = static_cast<std::uint8_t>(sum);
                sector[11] = static_cast<std::uint8_t>(sum >> 8);
            }
        }
        send(sector);
        changed_.reset();
    }

    // A clear key exchange with the input's public value: the session keys are then the
    // controller's secret, and the host is lost until it authenticates again.
    void foreignExchange() {
        Bytes exchange = in_.ConsumeBytes<std::uint8_t>(144);
        exchange.resize(144);
        useKeys(host_, in_.ConsumeBool() ? baseMacKeys(controller_.passPhrase()) : baseMacKeys({'x'}));
        // Now and then a total length that cuts the message short.
        const std::size_t total = in_.ConsumeIntegralInRange(0, 3) == 0 ? in_.ConsumeIntegralInRange<std::size_t>(36, 512) : 0;
        send(host_.build(wire::CmdKeyExchange, exchange, 0, total));
        lost_ = true;
    }

    // What a host does when a change went wrong: calls it off under the keys it held
    // before the new phrase.
    void callOffChange() {
        const Keys current = keysOf(host_);
        if (old_) useKeys(host_, *old_);
        sentCommand_ = wire::CmdPassPhraseAbort;
        sent_.clear();
        const Sector sector = host_.build(wire::CmdPassPhraseAbort, {});
        useKeys(host_, current);
        send(sector);
    }

    void rawSector() {
        Sector sector{};
        const Bytes bytes = in_.ConsumeBytes<std::uint8_t>(512);
        std::copy(bytes.begin(), bytes.end(), sector.begin());
        controller_.hostWrite(sector.data());
        controller_.hostRead(sector.data());
        // Anything can happen to the session now.
        lost_ = true;
    }

private:
    void send(const Sector& sector) {
        controller_.hostWrite(sector.data());
        Sector reply{};
        controller_.hostRead(reply.data());
        judge(reply);
        checkPhrase();
        require(controller_.mode() <= 1);
    }

    // Opens the reply under the keys the controller may be using, in turn.
    void judge(const Sector& reply) {
        bool empty = true;
        for (std::uint8_t b : reply) empty = empty && b == 0;
        if (empty) return;
        const Keys before = keysOf(host_);
        std::vector<Keys> candidates = {before};
        if (changed_) candidates.push_back(*changed_);
        if (old_) candidates.push_back(*old_);
        candidates.push_back(baseMacKeys(controller_.passPhrase()));
        for (const Keys& keys : candidates) {
            HostEnd trial = host_;
            useKeys(trial, keys);
            const Received r = trial.receive(reply);
            if (!r.ok) continue;
            host_ = trial;
            // The new phrase's keys replace the current ones, which the controller keeps
            // for an abort; an answer under those old keys ends the change.
            if (changed_ && keys == *changed_) {
                old_ = before;
            } else if (old_ && keys == *old_) {
                old_.reset();
            }
            adopt(keys, r);
            return;
        }
        // No key the host knows opens it: only a host that lost the session may see that.
        require(lost_);
    }

    void adopt(const Keys& keys, const Received& r) {
        if (!keys.enciphered) {
            // Only the key exchange is answered in the clear.
            require(r.command == wire::CmdKeyExchangeReply && r.inner == wire::kKeyExchangeInner);
            old_.reset();
            lost_ = !(ownExchange_ && agreement_.adopt(host_, r.data));
            return;
        }
        if (lost_) return;
        switch (r.command) {
            case wire::CmdPassPhraseEcho:
                // The very bytes of the new phrase, under keys derived from them.
                require(sentCommand_ == wire::CmdNewPassPhrase && r.data == sent_ && !sent_.empty());
                require(controller_.passPhraseChangePending());
                echoed_ = sent_;
                break;
            case wire::CmdPassPhraseCommit:
                require(sentCommand_ == wire::CmdPassPhraseCommit && controller_.passPhrase() == echoed_);
                phrase_ = echoed_;
                break;
            case wire::CmdModeReply:
                require(sentCommand_ == wire::CmdSetMode && r.data.size() == 1 && r.data[0] == controller_.mode());
                if (!refuseModes_ && !sent_.empty() && sent_[0] <= 1) require(controller_.mode() == sent_[0]);
                break;
            case wire::CmdSensorTunnelReply: {
                require(sentCommand_ == wire::CmdSensorTunnel && r.data.size() >= 4);
                const std::uint16_t status = static_cast<std::uint16_t>(r.data[0] | r.data[1] << 8);
                const std::size_t n = static_cast<std::size_t>(r.data[2] | r.data[3] << 8);
                require(n <= wire::kTunnelMaxData && r.data.size() == 4 + n);
                require(sent_.size() >= 4);
                const std::uint16_t sub = static_cast<std::uint16_t>(sent_[0] | sent_[1] << 8);
                const std::size_t asked = static_cast<std::size_t>(sent_[2] | sent_[3] << 8);
                require(asked <= wire::kTunnelMaxData && 4 + asked <= sent_.size());
                if (endpoint_) {
                    const emu::TunnelReply want = PredictableEndpoint::answer(sub, sent_.data() + 4, asked);
                    require(status == want.status && Bytes(r.data.begin() + 4, r.data.end()) == want.data);
                } else {
                    require(status == kStatusNoEndpoint && n == 0);
                }
                break;
            }
            case wire::CmdAck:
                require(sentCommand_ == wire::CmdKeyConfirm || sentCommand_ == wire::CmdPassPhraseAbort);
                // A confirmation is taken only with both nonces right.
                if (sentCommand_ == wire::CmdKeyConfirm) {
                    const Bytes right = agreement_.confirmData();
                    require(sent_.size() >= right.size() && std::equal(right.begin(), right.end(), sent_.begin()));
                }
                break;
            default: finding();  // the controller sends nothing else
        }
    }

    // The pass phrase moves only with a commit the host saw answered.
    void checkPhrase() {
        if (controller_.passPhrase() == phrase_) return;
        require(lost_);
        phrase_ = controller_.passPhrase();
    }

private:
    FuzzedDataProvider& in_;
    emu::Controller& controller_;
    bool endpoint_;
    bool refuseModes_;
    HostEnd host_;
    // A cheap fixed key pair: a fresh one for every run would cost more than the run.
    hosttest::Agreement agreement_{crypto::DhKeyPair::fromPrivate(kHostPrivate, sizeof kHostPrivate), {}, {}, {}};
    bool lost_ = true;
    bool ownExchange_ = false;
    Bytes phrase_;
    Bytes echoed_;
    Bytes sent_;
    std::uint16_t sentCommand_ = 0;
    std::optional<Keys> changed_;   // the keys a new phrase sent in this command gives
    std::optional<Keys> old_;       // the keys before an echoed change, kept for its abort
};

void authenticatedRoad(std::uint8_t flags, const std::uint8_t* data, std::size_t size) {
    platform::ScopedVirtualClock clock(1000);
    FuzzedDataProvider in(data, size);
    emu::Trace trace;
    emu::Controller controller(&trace);
    controller.setPassPhrase(flags & 4 ? Bytes{} : Bytes{'K', 'o', 'R', 'u', 'n'});
    PredictableEndpoint endpoint;
    if (flags & 8) controller.setTunnelEndpoint(&endpoint);
    controller.setRefuseModeChanges((flags & 16) != 0);

    Session session(in, controller, (flags & 8) != 0, (flags & 16) != 0);
    session.authenticate(true, true);
    for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 15)) {
            case 11: session.callOffChange(); break;
            case 12: session.authenticate(in.ConsumeBool(), in.ConsumeIntegralInRange(0, 3) != 0); break;
            case 13: session.foreignExchange(); break;
            case 14: session.rawSector(); break;
            default: session.command(); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    if (flags & 2)
        authenticatedRoad(flags, data + 1, size - 1);
    else
        rawRoad(flags, data + 1, size - 1);
    return 0;
}
