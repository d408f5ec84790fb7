/*
 * Carries requests to the emulated sensor and returns its replies, by calling its handle method
 * directly. request and its helpers build a message, and whole wraps it. exchange frames it with
 * the current seq, sends it through sendRaw and waits in receive, which polls through refill and
 * feeds StreamParser until a frame is ready. exchange answers control frames itself and returns
 * only an in-sequence data payload. transact joins multi-part replies and answers prompts. seq,
 * parser_ and taken_ carry over between exchanges, and open resets seq, so it belongs before the
 * first exchange of each connection.
 */
#pragma once
// A small host of the sensor link, written for the tests alone: it builds frames and
// sensor requests, carries them through the emulated sensor's tunnel the way the drive
// library does (chunks of 384 bytes, polling passes, pauses on the virtual clock) and
// parses what comes back. It shares no code with the emulated sensor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/sensor/EmulatedSensor.h"
#include "platform/Clock.h"
#include "tests/support/Crc16Xmodem.h"

namespace testhost {

using Bytes = std::vector<std::uint8_t>;

using testsupport::crcXmodem;

// Header byte 1 holds seq in its high nibble and the length's high bits in its low nibble, and
// byte 2 holds the length's low byte; a 300-byte payload gives (seq<<4)|1 and 0x2C. StreamParser
// reads only the low three bits of that nibble, so lengths up to 2047 survive the round trip. The
// CRC covers the header and payload and is appended low byte first.
inline Bytes frame(std::uint8_t kind, std::uint8_t seq, const Bytes& payload) {
    Bytes body = {kind, static_cast<std::uint8_t>((seq << 4) | (payload.size() >> 8)),
                  static_cast<std::uint8_t>(payload.size())};
    body.insert(body.end(), payload.begin(), payload.end());
    const std::uint16_t crc = crcXmodem(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes out = {0x02};
    for (std::uint8_t b : body) {
        // Escaping keeps every 0x02 after the start byte out of the frame, so the parser can treat
        // any 0x02 as a new start: 0x10 becomes 0x10 0x10, and 0x02, 0x11 and 0x13 become 0x10
        // followed by the byte plus one (0x02 becomes 0x10 0x03).
        if (b == 0x10) {
            out.push_back(0x10);
            out.push_back(0x10);
        } else if (b == 0x02 || b == 0x11 || b == 0x13) {
            out.push_back(0x10);
            out.push_back(static_cast<std::uint8_t>(b + 1));
        } else {
            out.push_back(b);
        }
    }
    return out;
}

// The first byte 0x28 carries bits 16 and 17 of an 18-bit length, followed by its low and middle
// bytes; 70000 (0x11170) gives 0x29 0x70 0x11. Its type bits (0x28 & 0x1C) read as 8, a single
// part, and the top bits 001 pass the prefix check in exchange.
inline Bytes whole(const Bytes& message) {
    Bytes p = {static_cast<std::uint8_t>(0x28 | ((message.size() >> 16) & 3)), static_cast<std::uint8_t>(message.size()),
               static_cast<std::uint8_t>(message.size() >> 8)};
    p.insert(p.end(), message.begin(), message.end());
    return p;
}

inline void le16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
// The top byte is widened to uint32 before the 24-bit shift, so a high bit set there cannot reach
// the sign bit of a promoted int.
inline std::uint32_t rd32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
// The first two reply bytes, little-endian, read as a signed 16-bit value.
inline std::int16_t rawStatus(const Bytes& reply) { return static_cast<std::int16_t>(reply[0] | (reply[1] << 8)); }

// Sensor requests.
inline Bytes request(std::uint16_t command, const Bytes& fields = {}) {
    // Two zero bytes, the command's low byte, then only the low nibble of its high byte; 0x040C
    // gives 00 00 0C 04. The high nibble of byte 3 stays 0, while transact treats 2 there as a
    // prompt and answers with 3 (0x30).
    Bytes m = {0, 0, static_cast<std::uint8_t>(command), static_cast<std::uint8_t>((command >> 8) & 0x0F)};
    m.insert(m.end(), fields.begin(), fields.end());
    return m;
}
// Fields: a 4-byte timeout, purpose byte 3, and 2 zero flag bytes.
inline Bytes enrolRequest(std::uint32_t timeoutMs) {
    Bytes f;
    le32(f, timeoutMs);
    f.push_back(3);   // purpose
    le16(f, 0);       // flags
    return request(0x0202, f);
}
inline Bytes searchRequest() {
    // The fields come to eighteen zero bytes: twelve, then four, then two.
    Bytes f(12, 0);
    le32(f, 0);
    le16(f, 0);
    return request(0x020A, f);
}
inline Bytes storeRequest() { return request(0x0205, {0, 0}); }
inline Bytes deleteRequest(std::uint32_t slot) {
    Bytes f;
    le32(f, slot);
    le16(f, 0);
    return request(0x0206, f);
}
inline Bytes dataSetRequest(std::uint32_t slot, const Bytes& data) {
    Bytes f;
    le32(f, slot);
    le32(f, static_cast<std::uint32_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return request(0x020B, f);
}
inline Bytes listRequest() { return request(0x020D); }
inline Bytes blockReadRequest(std::uint16_t id) {
    Bytes f;
    le16(f, id);
    le16(f, 0);
    return request(0x040C, f);
}
inline Bytes blockWriteRequest(std::uint16_t id, const Bytes& data) {
    Bytes f;
    le16(f, id);
    le16(f, 0);
    // Only the low 16 bits of the data size go into this field.
    le16(f, static_cast<std::uint32_t>(data.size()));
    le16(f, 0);
    f.insert(f.end(), data.begin(), data.end());
    return request(0x040B, f);
}

// kind is the low nibble of header byte 0, crcOk records whether the trailing CRC matched, and raw
// is the frame exactly as received, from its start byte through its escapes.
struct Frame {
    std::uint8_t kind = 0, seq = 0;
    Bytes payload;
    bool crcOk = false;
    Bytes raw;
};

// Parses a stream that must consist of whole frames (bytes before a start byte are
// counted as garbage). Returns false when the stream ends inside a frame.
struct StreamParser {
    // Bytes kept between feeds; an incomplete frame stays here, and its body is rebuilt from its
    // start byte on the next feed.
    Bytes pending;
    std::size_t garbage = 0;
    std::vector<Frame> frames;
    void feed(const Bytes& bytes) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        for (;;) {
            std::size_t start = 0;
            while (start < pending.size() && pending[start] != 0x02) ++start;
            garbage += start;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
            if (pending.empty()) return;
            Bytes body;
            std::size_t i = 1;
            bool esc = false;
            bool restart = false;
            for (; i < pending.size(); ++i) {
                std::uint8_t b = pending[i];
                if (b == 0x02) {   // cut short: drop it, resync here
                    restart = true;
                    break;
                }
                if (esc) {
                    body.push_back(b == 0x10 ? 0x10 : static_cast<std::uint8_t>(b - 1));
                    esc = false;
                } else if (b == 0x10) {
                    esc = true;
                    continue;
                } else {
                    body.push_back(b);
                }
                // A frame ends after 3 header bytes, the length and 2 CRC bytes; a length of 4
                // ends at a 9-byte body.
                if (body.size() >= 3 && body.size() == 3u + (((body[1] & 7u) << 8) | body[2]) + 2u) break;
            }
            if (restart) {
                // Erases up to but not including the new 0x02, so the next loop parses from it.
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // The stream ran out before the length was met.
            if (i >= pending.size()) return;   // incomplete
            Frame f;
            f.kind = body[0] & 0x0F;
            f.seq = body[1] >> 4;
            const std::size_t len = ((body[1] & 7u) << 8) | body[2];
            f.payload.assign(body.begin() + 3, body.begin() + 3 + static_cast<std::ptrdiff_t>(len));
            Bytes covered(body.begin(), body.begin() + 3 + static_cast<std::ptrdiff_t>(len));
            // The CRC is read low byte first, matching frame.
            f.crcOk = crcXmodem(covered) == (body[3 + len] | (body[4 + len] << 8));
            f.raw.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i + 1));
            frames.push_back(f);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i + 1));
        }
    }
};

// The host side of the tunnel and link, with the library's pauses on the virtual clock.
class Host {
public:
    // The sensor is held by reference, so it must outlive the Host.
    explicit Host(emu::EmulatedSensor& sensor) : sensor_(sensor) {}

    // Four-bit sequence; exchange advances it only when it accepts a reply, wrapping 15 to 0.
    std::uint8_t seq = 0;
    std::size_t maxRefill = 0;          // most bytes one refill brought
    std::size_t polls = 0;
    std::vector<std::uint16_t> statuses;  // every poll status, in order
    // By default every prompt is answered with 1.
    std::function<std::uint8_t(std::uint32_t prompt)> onPrompt = [](std::uint32_t) { return std::uint8_t{1}; };
    std::vector<std::uint32_t> prompts;
    std::vector<Frame> controlFrames;   // every non-data frame the sensor sent

    // Sub-command 0x01AB marks a chunk that has more behind it and 0x00AB the last one; 800 bytes
    // go out as 384 (0x01AB), 384 (0x01AB) and 32 (0x00AB). Because of the do-while, an empty
    // input still makes one call with a length of 0.
    void sendRaw(const Bytes& bytes) {
        std::size_t at = 0;
        do {
            const std::size_t left = bytes.size() - at;
            const std::size_t n = left > 384 ? 384 : left;
            platform::SleepMs(100);
            auto r = sensor_.handle(left > 384 ? 0x01AB : 0x00AB, bytes.data() + at, n);
            // Records whether a write ever came back with data.
            if (!r.data.empty()) sensorBytesInWriteReply = true;
            platform::SleepMs(200);
            at += n;
        } while (at < bytes.size());
    }
    bool sensorBytesInWriteReply = false;

    // One refill as the library makes it: passes of up to 39 polls while bit 8 asks.
    Bytes refill() {
        Bytes got;
        // Only the last poll's status decides: bits 1 and 2 both set end the pass early, and a
        // clear bit 8 ends the refill. The outer loop stops after 1000 passes even if bit 8 stays
        // set.
        for (int pass = 0; pass < 1000; ++pass) {
            std::uint16_t status = 0;
            for (int i = 0; i < 39; ++i) {
                platform::SleepMs(30);
                auto r = sensor_.handle(0x00AD, nullptr, 0);
                platform::SleepMs(70);
                ++polls;
                status = r.status;
                statuses.push_back(status);
                got.insert(got.end(), r.data.begin(), r.data.end());
                if ((status & 6) == 6) break;
            }
            if (!(status & 0x100)) break;
        }
        if (got.size() > maxRefill) maxRefill = got.size();
        return got;
    }

    // The tunnel's opening pass, as the library makes it before every new sensor
    // connection: a poll, the pause, a poll. The new connection's link starts at 0.
    void open() {
        // The two polls are 1100 ms of virtual time apart, and their replies are discarded.
        sensor_.handle(0x00AD, nullptr, 0);
        platform::SleepMs(100);
        platform::SleepMs(1000);
        sensor_.handle(0x00AD, nullptr, 0);
        platform::SleepMs(100);
        seq = 0;
    }

    // Next frame from the sensor, or nothing within about timeoutMs of virtual time.
    std::optional<Frame> receive(std::uint32_t timeoutMs = 1500) {
        // Frames are never removed from the parser; taken_ counts those already returned, and a
        // queued frame is returned before the time is checked.
        const std::uint32_t start = platform::ClockMs();
        for (;;) {
            if (parser_.frames.size() > taken_) return parser_.frames[taken_++];
            if (platform::ClockMs() - start > timeoutMs) return std::nullopt;
            parser_.feed(refill());
        }
    }
    std::size_t garbageSeen() const { return parser_.garbage; }
    // A frame cut short: what the library reports to the sensor with FrameRetry.
    bool dropPartial() {
        // Returns whether bytes of an unfinished frame were discarded.
        const bool partial = !parser_.pending.empty();
        parser_.pending.clear();
        return partial;
    }

    // A whole exchange: request out, control frames handled, callbacks answered, parts
    // collected. Returns the final reply message (empty when the exchange failed).
    Bytes transact(const Bytes& message, std::string* failure = nullptr) {
        Bytes reply;
        Bytes out = whole(message);
        // Prompt answers count as rounds; after 1000 of them the empty reply is returned.
        for (int round = 0; round < 1000; ++round) {
            auto r = exchange(out, failure);
            if (!r) return {};
            const std::uint8_t type = (*r)[0] & 0x1C;
            Bytes msg;
            if (type == 8) {
                msg.assign(r->begin() + 3, r->end());
            } else if (type == 12) {
                msg.assign(r->begin() + 3, r->end());
                // An 18-bit total from the first part's header; each further part is asked for
                // with 0x30 and loses its one header byte, and a part whose type bits are 0 is the
                // last.
                const std::size_t total = (*r)[1] | ((*r)[2] << 8) | (((*r)[0] & 3) << 16);
                for (int part = 0; part < 256 && msg.size() < total; ++part) {
                    auto more = exchange(Bytes{0x30}, failure);
                    if (!more || more->empty()) return {};
                    msg.insert(msg.end(), more->begin() + 1, more->end());
                    if (((*more)[0] & 0x1C) == 0) break;
                }
                if (msg.size() != total) {
                    if (failure) *failure = "parts do not add up";
                    return {};
                }
            } else {
                if (failure) *failure = "unexpected type";
                return {};
            }
            // A prompt needs at least 17 bytes, with its value at offset 8; the answer goes out as
            // a new single-part message and the loop waits for the next reply.
            if (msg.size() >= 17 && (msg[3] >> 4) == 2) {
                const std::uint32_t prompt = rd32(msg, 8);
                prompts.push_back(prompt);
                out = whole(Bytes{0, 0, 0, 0x30, onPrompt(prompt)});
                continue;
            }
            return msg;
        }
        return reply;
    }

    // One link exchange: data frame out, its data reply back (payload).
    std::optional<Bytes> exchange(const Bytes& payload, std::string* failure = nullptr) {
        // Built once, so every resend is byte-for-byte the same frame with the same seq.
        const Bytes data = frame(0, seq, payload);
        sendRaw(data);
        int timeouts = 0;
        for (int guard = 0; guard < 64; ++guard) {
            auto f = receive();
            if (!f) {
                // Discarded partial bytes are reported with a kind 2 frame and do not count as a
                // time-out; a first time-out with nothing pending resends the data, and a second
                // one fails.
                if (dropPartial()) {
                    sendRaw(frame(2, 0, {0, 0}));
                    continue;
                }
                if (++timeouts == 2) {
                    if (failure) *failure = "time-out";
                    return std::nullopt;
                }
                sendRaw(data);
                continue;
            }
            if (!f->crcOk) {
                sendRaw(frame(2, 0, {0, 0}));
                continue;
            }
            if (f->kind != 0) controlFrames.push_back(*f);
            // Kind 8 is answered after 20 ms with an empty kind 9 frame, kind 11 with a kind 11
            // frame holding 0, and a kind 2 from the sensor by resending the data.
            if (f->kind == 8) {
                platform::SleepMs(20);
                sendRaw(frame(9, 0, {}));
                continue;
            }
            if (f->kind == 11) {
                sendRaw(frame(11, 0, {0}));
                continue;
            }
            if (f->kind == 2) {
                sendRaw(data);
                continue;
            }
            if (f->kind != 0) {
                if (failure) *failure = "unknown kind";
                return std::nullopt;
            }
            if (f->seq != seq) {
                if (failure) *failure = "wrong sequence";
                return std::nullopt;
            }
            // The payload's first byte must have its top three bits 001, which covers 0x20 to
            // 0x3F.
            if (f->payload.empty() || (f->payload[0] & 0xE0) != 0x20) {
                if (failure) *failure = "bad prefix";
                return std::nullopt;
            }
            seq = static_cast<std::uint8_t>((seq + 1) & 15);
            return f->payload;
        }
        if (failure) *failure = "too many control frames";
        return std::nullopt;
    }

private:
    emu::EmulatedSensor& sensor_;
    StreamParser parser_;
    // Number of parser frames already handed out by receive.
    std::size_t taken_ = 0;
};

}  // namespace testhost
