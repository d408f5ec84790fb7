// Fuzz target for the sensor tunnel: every reply of the drive's tunnel comes from the
// input (well-formed or not, with chosen statuses and lengths, or missing), and so does
// whether a request can be sent. The tunnel is opened and then driven through its
// receive, control, refill (polling) and drain (chunked writes) passes in the order the
// input picks. Nothing may read or write out of bounds or loop without end, and what the
// tunnel hands on must be exactly what the replies it may take carried.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "drive/sensor/SensorTunnel.h"
#include "drive/util/Bytes.h"
#include "platform/Clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void finding() { __builtin_trap(); }
void require(bool condition) {
    if (!condition) finding();
}

constexpr std::uint16_t kRequest = 0x0022;
constexpr std::uint16_t kReply = 0x0023;
constexpr std::size_t kMessage = TunnelChannel::kMessageSize;

// One send or receive as it happened, with what the reply's fields say.
struct Event {
    bool send = false;
    bool ok = false;        // the send went out / a reply arrived that the tunnel may take
    std::uint16_t code = 0; // request sub-command, or reply status
    Bytes data;             // request data, or the reply's data bytes
};

// Whether a reply message may be taken, read from the tunnel reply's layout: command,
// inner length (8..396), status, data count (at most 384, inside the inner length).
bool takeable(const std::uint8_t* m, Event& e) {
    const std::size_t inner = bytes::loadBe16(m + 2);
    const std::size_t count = bytes::loadLe16(m + 6);
    if (bytes::loadBe16(m) != kReply || inner < 8 || inner > kMessage || count > 384 || count > inner - 8) return false;
    e.code = bytes::loadLe16(m + 4);
    e.data.assign(m + 8, m + 8 + count);
    return true;
}

class FuzzChannel final : public TunnelChannel {
public:
    explicit FuzzChannel(FuzzedDataProvider& in) : in_(in) {}

    bool sendMessage(const std::uint8_t* m) override {
        // The tunnel only ever sends well-formed requests.
        const std::size_t n = bytes::loadLe16(m + 6);
        require(bytes::loadBe16(m) == kRequest && n <= 384 && bytes::loadBe16(m + 2) == 8 + n);
        Event e;
        e.send = true;
        e.code = bytes::loadLe16(m + 4);
        e.data.assign(m + 8, m + 8 + n);
        e.ok = repeat_ > 0 || in_.ConsumeIntegralInRange(0, 31) != 0;
        log.push_back(e);
        return e.ok;
    }

    bool receiveMessage(std::uint8_t* m) override {
        std::memset(m, 0, kMessage);
        Event e;
        if (repeat_ > 0) {
            // The sensor keeps giving the same answer: polls and passes up to their limits
            // cost next to no input.
            --repeat_;
            std::memcpy(m, last_, kMessage);
            e.ok = takeable(m, e);
            log.push_back(e);
            return true;
        }
        const int how = in_.ConsumeIntegralInRange(0, 15);
        if (how == 15) repeat_ = in_.ConsumeIntegralInRange(0, 2000);
        if (how == 0) {
            log.push_back(e);
            return false;
        }
        if (how == 1) {
            const Bytes raw = in_.ConsumeBytes<std::uint8_t>(kMessage);
            std::copy(raw.begin(), raw.end(), m);
        } else {
            // Statuses the tunnel acts on, or any other.
            static constexpr std::uint16_t kStatuses[] = {0x0000, 0x0006, 0x0008, 0x0013, 0x0015,
                                                          0x0016, 0x0100, 0x0106, 0x0102, 0x0004};
            const std::size_t pick = in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kStatuses));
            const std::uint16_t status = pick < std::size(kStatuses) ? kStatuses[pick] : in_.ConsumeIntegral<std::uint16_t>();
            // The input's bytes, or as many as it asks for of one value: replies that fill
            // the input store come cheap.
            const std::size_t n = in_.ConsumeIntegralInRange(0, 3) == 0 ? TunnelPacket::kMaxData
                                                                      : in_.ConsumeIntegralInRange<std::size_t>(0, kMessage - 8);
            const Bytes data = in_.ConsumeBool() ? in_.ConsumeBytes<std::uint8_t>(n) : Bytes(n, in_.ConsumeIntegral<std::uint8_t>());
            bytes::storeBe16(m, how == 2 ? in_.ConsumeIntegral<std::uint16_t>() : kReply);
            bytes::storeBe16(m + 2, how == 3 ? in_.ConsumeIntegral<std::uint16_t>() : static_cast<std::uint16_t>(8 + data.size()));
            bytes::storeLe16(m + 4, status);
            bytes::storeLe16(m + 6, how == 4 ? in_.ConsumeIntegral<std::uint16_t>() : static_cast<std::uint16_t>(data.size()));
            if (!data.empty()) std::memcpy(m + 8, data.data(), data.size());
        }
        e.ok = takeable(m, e);
        std::memcpy(last_, m, kMessage);
        log.push_back(e);
        return true;
    }

    std::vector<Event> log;

private:
    FuzzedDataProvider& in_;
    int repeat_ = 0;
    std::uint8_t last_[kMessage] = {};
};

// The events since `from`, for the checks of one pass.
std::vector<Event> since(const FuzzChannel& channel, std::size_t from) {
    return std::vector<Event>(channel.log.begin() + static_cast<std::ptrdiff_t>(from), channel.log.end());
}

void checkOpen(bool opened, const std::vector<Event>& events) {
    // Each pass: a read request, its reply, a read request, its reply; the second
    // reply's status decides. A pass that breaks off counts as ready after a whole pass.
    std::size_t i = 0;
    bool want = false;
    for (int pass = 0; pass < 25; ++pass) {
        bool whole = true;
        std::uint16_t status = 0;
        for (int half = 0; half < 2 && whole; ++half) {
            require(i < events.size() && events[i].send && events[i].code == SensorTunnel::TunnelRead &&
                    events[i].data.empty());
            whole = events[i++].ok;
            if (!whole) break;
            require(i < events.size() && !events[i].send);
            whole = events[i].ok;
            status = events[i++].code;
        }
        if (!whole) {
            want = pass > 0;
            break;
        }
        if (status == 8 || status == 19) continue;
        want = !(status == 21 || status == 22);
        break;
    }
    require(i == events.size() && opened == want);
}

void checkRefill(bool filled, SensorTunnel& tunnel, const std::vector<Event>& events) {
    Bytes want;
    std::size_t polls = 0;
    bool overflow = false;
    for (const Event& e : events) {
        require(!overflow);  // the refill stops at the reply that does not fit
        if (e.send) {
            require(e.code == SensorTunnel::TunnelRead && e.data.empty());
            ++polls;
        } else if (e.ok) {
            overflow = want.size() + e.data.size() > SensorTunnel::kBufferSize;
            want.insert(want.end(), e.data.begin(), e.data.end());
        }
    }
    require(polls <= SensorTunnel::kMaxPollsPerRefill);
    if (overflow) {
        // More than the store holds: nothing is handed on.
        require(!filled && tunnel.inputCount() == 0);
        return;
    }
    // A refill that ends well ends on a reply taken whose status asks for no more polls.
    if (filled) require(!events.empty() && !events.back().send && events.back().ok && (events.back().code & 0x0100) == 0);
    // What it holds is what the replies taken carried, in order (a refill that fails may
    // also hold nothing).
    require(tunnel.inputPosition() == 0);
    require(tunnel.inputCount() == want.size() || (!filled && tunnel.inputCount() == 0));
    if (tunnel.inputCount() == 0) return;
    for (std::uint8_t expected : want) {
        std::uint8_t b = 0;
        require(tunnel.readByte(&b) && b == expected);
    }
}

// Checks the chunks a drain sent of `written` (what the tunnel held): at most 384 bytes
// each, in order, "more follows" while more than a chunk is left; a chunk counts as sent
// once its reply is taken, and the drain stops at the first that is not. Returns the
// number of bytes sent.
std::size_t checkChunks(const Bytes& written, const std::vector<Event>& events) {
    std::size_t sent = 0;
    std::size_t i = 0;
    while (i < events.size()) {
        const Event& request = events[i++];
        require(request.send && request.data.size() <= SensorTunnel::kChunkSize && !request.data.empty());
        const std::size_t left = written.size() - sent;
        require(request.code == (left > SensorTunnel::kChunkSize ? SensorTunnel::TunnelWriteMore : SensorTunnel::TunnelWrite));
        require(request.data.size() == std::min<std::size_t>(left, SensorTunnel::kChunkSize));
        require(std::equal(request.data.begin(), request.data.end(), written.begin() + static_cast<std::ptrdiff_t>(sent)));
        if (!request.ok) break;
        require(i < events.size() && !events[i].send);
        if (!events[i++].ok) break;
        sent += request.data.size();
    }
    require(i == events.size());
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ScopedVirtualClock clock;
    FuzzedDataProvider in(data, size);
    FuzzChannel channel(in);
    SensorTunnel tunnel;
    // Everything written and not yet confirmed, as the tunnel should still hold it.
    Bytes pending;

    for (int step = 0; step < 16; ++step) {
        const std::size_t mark = channel.log.size();
        const int op = step == 0 ? 0 : in.ConsumeIntegralInRange(0, 7);
        switch (op) {
            case 0: {
                const bool opened = tunnel.open(&channel);
                require(opened == tunnel.isOpen());
                checkOpen(opened, since(channel, mark));
                break;
            }
            case 1: {
                TunnelPacket packet;
                const bool ok = tunnel.receiveReply(&packet);
                const std::vector<Event> events = since(channel, mark);
                if (!tunnel.isOpen()) {
                    require(!ok && events.empty());
                    break;
                }
                require(events.size() == 1 && ok == events[0].ok);
                if (ok) {
                    require(packet.code == events[0].code && packet.length == events[0].data.size() &&
                            std::equal(events[0].data.begin(), events[0].data.end(), packet.data));
                }
                break;
            }
            case 2: {
                const std::uint8_t value = in.ConsumeIntegral<std::uint8_t>();
                const bool ok = tunnel.control(value);
                const std::vector<Event> events = since(channel, mark);
                if (!tunnel.isOpen()) {
                    require(!ok && events.empty());
                    break;
                }
                require(!events.empty() && events[0].send && events[0].code == SensorTunnel::TunnelControl &&
                        events[0].data == Bytes{value});
                require(ok == (events.size() == 2 && events[1].ok));
                break;
            }
            case 3: {
                if (!tunnel.isOpen()) break;
                const std::uint64_t before = clock->sleptMs();
                const bool filled = tunnel.refill();
                checkRefill(filled, tunnel, since(channel, mark));
                // Bounded in time as in polls.
                require(clock->sleptMs() - before <= std::uint64_t{SensorTunnel::kMaxPollsPerRefill} * 100);
                break;
            }
            case 4: {
                // Bytes for the sensor: queued (a full buffer is drained first), then
                // flushed in chunks. `pending` is what the tunnel should still hold.
                if (!tunnel.isOpen()) break;
                const Bytes bytes = in.ConsumeBool() ? in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1200))
                                                     : Bytes(in.ConsumeIntegralInRange<std::size_t>(0, 5000), 0x5A);
                for (std::uint8_t b : bytes) {
                    const std::size_t writeMark = channel.log.size();
                    const bool taken = tunnel.writeByte(b);
                    const std::vector<Event> events = since(channel, writeMark);
                    if (pending.size() < SensorTunnel::kBufferSize) {
                        require(taken && events.empty());
                    } else {
                        const std::size_t sent = checkChunks(pending, events);
                        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sent));
                        // Taken only when the drain sent everything.
                        require(taken == pending.empty());
                    }
                    if (taken) pending.push_back(b);
                    require(tunnel.outputCount() == pending.size());
                    if (!taken) break;
                }
                const std::size_t flushMark = channel.log.size();
                const bool flushed = tunnel.flush();
                const std::size_t sent = checkChunks(pending, since(channel, flushMark));
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sent));
                require(tunnel.outputCount() == pending.size() && flushed == pending.empty());
                break;
            }
            case 5: {
                TunnelPacket packet;
                packet.code = in.ConsumeIntegral<std::uint16_t>();
                packet.length = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint16_t>(0, TunnelPacket::kMaxData)
                                                 : in.ConsumeIntegral<std::uint16_t>();
                const Bytes bytes = in.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(packet.length, TunnelPacket::kMaxData));
                std::copy(bytes.begin(), bytes.end(), packet.data);
                const bool ok = tunnel.sendRequest(packet);
                const std::vector<Event> events = since(channel, mark);
                if (!tunnel.isOpen() || packet.length > TunnelPacket::kMaxData) {
                    require(!ok && events.empty());
                    break;
                }
                require(events.size() == 1 && ok == events[0].ok && events[0].code == packet.code &&
                        events[0].data.size() == packet.length);
                break;
            }
            case 6:
                tunnel.purge(in.ConsumeBool(), in.ConsumeBool());
                if (tunnel.outputCount() == 0) pending.clear();
                require(channel.log.size() == mark);
                break;
            default: {
                // Bytes from the sensor, one at a time, as the link reads them.
                std::uint8_t b = 0;
                for (int n = 0; n < 64 && tunnel.readByte(&b); ++n) {
                }
                require(tunnel.inputPosition() <= tunnel.inputCount() && tunnel.inputCount() <= SensorTunnel::kBufferSize);
                break;
            }
        }
        if (in.remaining_bytes() == 0) break;
    }
    return 0;
}
