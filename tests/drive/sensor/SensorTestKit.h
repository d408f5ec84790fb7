#pragma once
// Test doubles for the sensor link: a byte pipe whose sensor side is a script, a frame
// encoder and decoder written independently of the library's, and a clock that records
// every pause.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "drive/sensor/SensorLinkOps.h"
#include "drive/sensor/SensorStatus.h"
#include "platform/Clock.h"
#include "tests/support/Crc16Xmodem.h"

namespace sensortest {

using Bytes = std::vector<std::uint8_t>;

using testsupport::crcXmodem;

// One frame as it travels: start byte, escaped header, payload and CRC (low byte first).
inline Bytes encodeFrame(std::uint8_t kind, std::uint8_t sequence, const Bytes& payload, bool breakCrc = false) {
    Bytes plain = {kind, static_cast<std::uint8_t>((sequence << 4) | ((payload.size() >> 8) & 7)),
                   static_cast<std::uint8_t>(payload.size() & 0xFF)};
    plain.insert(plain.end(), payload.begin(), payload.end());
    std::uint16_t crc = crcXmodem(plain);
    if (breakCrc) crc ^= 0x0101;
    plain.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    plain.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes wire = {0x02};
    for (std::uint8_t b : plain) {
        if (b == 0x10) {
            wire.push_back(0x10);
            wire.push_back(0x10);
        } else if (b == 0x02 || b == 0x11 || b == 0x13) {
            wire.push_back(0x10);
            wire.push_back(static_cast<std::uint8_t>(b + 1));
        } else {
            wire.push_back(b);
        }
    }
    return wire;
}

// A whole sensor message (status, kind byte, results) wrapped as a link message.
inline Bytes wholeMessage(const Bytes& message) {
    Bytes payload = {static_cast<std::uint8_t>(0x28 | ((message.size() >> 16) & 3)),
                     static_cast<std::uint8_t>(message.size() & 0xFF),
                     static_cast<std::uint8_t>((message.size() >> 8) & 0xFF)};
    payload.insert(payload.end(), message.begin(), message.end());
    return payload;
}

struct Frame {
    std::uint8_t kind = 0;
    std::uint8_t sequence = 0;
    Bytes payload;
    bool crcOk = false;
};

// Splits the host's byte stream into frames.
inline std::vector<Frame> decodeFrames(const Bytes& wire) {
    std::vector<Frame> frames;
    std::size_t i = 0;
    while (i < wire.size()) {
        if (wire[i++] != 0x02) continue;
        Bytes plain;
        while (i < wire.size() && wire[i] != 0x02) {
            std::uint8_t b = wire[i++];
            if (b == 0x10 && i < wire.size()) {
                const std::uint8_t n = wire[i++];
                b = n == 0x10 ? 0x10 : static_cast<std::uint8_t>(n - 1);
            }
            plain.push_back(b);
        }
        if (plain.size() < 5) continue;
        Frame f;
        f.kind = plain[0] & 0x0F;
        f.sequence = plain[1] >> 4;
        const std::size_t length = ((plain[1] & 7u) << 8) | plain[2];
        if (plain.size() != length + 5) continue;
        f.payload.assign(plain.begin() + 3, plain.begin() + 3 + static_cast<std::ptrdiff_t>(length));
        const Bytes covered(plain.begin(), plain.end() - 2);
        f.crcOk = crcXmodem(covered) == (plain[plain.size() - 2] | (plain[plain.size() - 1] << 8));
        frames.push_back(f);
    }
    return frames;
}

// A SensorLinkOps whose sensor side is a script: every flush hands the bytes sent to
// `onFlush`, whose result becomes the sensor's pending bytes. A read with nothing pending
// sleeps on the clock seam (the real pipe polls) and reports a time-out.
struct ScriptedLink {
    SensorLinkOps ops{};
    std::deque<std::uint8_t> incoming;
    Bytes pending;
    std::vector<Bytes> flushes;  // bytes of each flush, in order
    std::function<Bytes(const Bytes& sent)> onFlush;
    std::vector<std::string> debugTexts;
    int closes = 0;
    int purges = 0;
    std::uint32_t emptyReadMs = 100;
    // The first byte of each answer costs this much: the tunnel polled that long before
    // the sensor's bytes came.
    std::uint32_t answerDelayMs = 0;
    bool answerWaiting = false;
    int writeFailAfter = -1;  // fail writes once this many bytes were taken

    ScriptedLink() {
        ops.context = this;
        ops.debug = [](SensorLinkOps* o, const char* text) {
            self(o)->debugTexts.emplace_back(text);
            return 0;
        };
        ops.open = [](SensorLinkOps*) { return 0; };
        ops.close = [](SensorLinkOps* o) {
            ++self(o)->closes;
            return 0;
        };
        ops.hook3 = [](SensorLinkOps*) { return 0; };
        ops.hook4 = [](SensorLinkOps*) { return 0; };
        ops.hook5 = [](SensorLinkOps*, std::uint32_t) { return 0; };
        ops.purge = [](SensorLinkOps* o) {
            ++self(o)->purges;
            self(o)->incoming.clear();
            self(o)->pending.clear();
            return 0;
        };
        ops.readByte = [](SensorLinkOps* o, std::uint8_t* byte) {
            ScriptedLink* s = self(o);
            if (s->incoming.empty()) {
                platform::SleepMs(s->emptyReadMs);
                return PTErrTimeout;
            }
            if (s->answerWaiting && s->answerDelayMs > 0) {
                s->answerWaiting = false;
                platform::SleepMs(s->answerDelayMs);
            }
            *byte = s->incoming.front();
            s->incoming.pop_front();
            return 0;
        };
        ops.writeByte = [](SensorLinkOps* o, std::uint8_t byte) {
            ScriptedLink* s = self(o);
            if (s->writeFailAfter >= 0 && s->totalWritten >= static_cast<std::size_t>(s->writeFailAfter)) {
                return PTErrTimeout;
            }
            ++s->totalWritten;
            s->pending.push_back(byte);
            return 0;
        };
        ops.flush = [](SensorLinkOps* o) {
            ScriptedLink* s = self(o);
            Bytes sent;
            sent.swap(s->pending);
            s->flushes.push_back(sent);
            if (s->onFlush) {
                const Bytes reply = s->onFlush(sent);
                if (!reply.empty()) s->answerWaiting = true;
                s->incoming.insert(s->incoming.end(), reply.begin(), reply.end());
            }
            return 0;
        };
        ops.unsupported10 = [](SensorLinkOps*) { return PTErrLink; };
        ops.unsupported11 = [](SensorLinkOps*) { return PTErrLink; };
    }
    ScriptedLink(const ScriptedLink&) = delete;
    ScriptedLink& operator=(const ScriptedLink&) = delete;

    // Every frame the host sent so far.
    std::vector<Frame> sentFrames() const {
        Bytes all;
        for (const Bytes& f : flushes) all.insert(all.end(), f.begin(), f.end());
        return decodeFrames(all);
    }
    void feed(const Bytes& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

    std::size_t totalWritten = 0;

private:
    static ScriptedLink* self(SensorLinkOps* o) { return static_cast<ScriptedLink*>(o->context); }
};

// A virtual clock that also writes every pause into an event log shared with fakes.
class RecordingClock final : public platform::TimeSource {
public:
    explicit RecordingClock(std::vector<std::string>* log = nullptr) : log_(log), previous_(platform::setTimeSource(this)) {}
    ~RecordingClock() override { platform::setTimeSource(previous_); }
    RecordingClock(const RecordingClock&) = delete;
    RecordingClock& operator=(const RecordingClock&) = delete;

    std::uint32_t nowMs() override { return clock_.nowMs(); }
    void sleepMs(std::uint32_t ms) override {
        sleeps.push_back(ms);
        if (log_ != nullptr) log_->push_back("sleep " + std::to_string(ms));
        clock_.sleepMs(ms);
    }
    std::uint64_t now64() const { return clock_.now64(); }

    std::vector<std::uint32_t> sleeps;

private:
    std::vector<std::string>* log_;
    platform::VirtualClock clock_;
    platform::TimeSource* previous_;
};

}  // namespace sensortest
