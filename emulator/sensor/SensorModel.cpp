/*
 * Runs the sensor's commands on complete link messages and holds what they act on: template slots,
 * data block 3, the pending template and the swipe script. onMessage checks the 4-byte header,
 * counts the command, applies a one-shot injected status or dispatches through execute, which
 * answers every command at once except enrolment. Enrolment is a queue of steps drained by
 * runSteps: each Prompt sends a callback request and waits for the host's answer, each Wait hands
 * over to poll, which on the shared clock takes swipes, re-asks or times out, and a Final step
 * sends the closing reply.
 */
#include "emulator/sensor/SensorModel.h"

#include <algorithm>
#include <cstdio>

#include "drive/util/Bytes.h"

namespace emu::sensormodel {
namespace {

using S = EmulatedSensor;

// Prompt codes the sensor uses during an enrolment.
constexpr std::uint32_t kPromptAnalysing = 0;
constexpr std::uint32_t kPromptFirstSwipe = 12;
constexpr std::uint32_t kPromptScanned = 25;
constexpr std::uint32_t kPromptScanFailed = 26;
constexpr std::uint32_t kPromptProcessing = 32;
constexpr std::uint32_t kPromptScanning = 33;
constexpr std::uint32_t kDefaultEnrolTimeoutMs = 120000;
constexpr std::uint16_t kEnrolWantsData = 0x0800;
constexpr std::uint16_t kSearchWantsData = 0x0400;

void put16(Message& m, std::uint16_t v) {
    m.push_back(static_cast<std::uint8_t>(v));
    m.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Message& m, std::uint32_t v) {
    put16(m, static_cast<std::uint16_t>(v));
    put16(m, static_cast<std::uint16_t>(v >> 16));
}

// Reply header: raw status, then the command echoed with the reply form in bits 4-7 of
// byte 3 (1 final reply, 2 callback request).
Message header(std::uint16_t command, std::int16_t status, std::uint8_t form) {
    Message m;
    put16(m, static_cast<std::uint16_t>(status));
    m.push_back(static_cast<std::uint8_t>(command & 0xFF));
    // e.g. kCmdEnrol (0x0202) as a callback request gives bytes 02 22 after the status.
    m.push_back(static_cast<std::uint8_t>(((command >> 8) & 0x0F) | (form << 4)));
    return m;
}

// Form 1 with nothing after the header, used for errors and for successes that return no fields.
Message statusOnly(std::uint16_t command, std::int16_t status) { return header(command, status, 1); }

bool allZero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

SensorModel::SensorModel(Report violation, Report note)
    : violation_(std::move(violation)), note_(std::move(note)) {
    block3.assign(S::kDataBlockSize, 0);
    slots.resize(10);
}

void SensorModel::setSlotCount(unsigned count) {
    // Shrinking drops the highest slots with their data; growing adds empty ones.
    count = std::clamp(count, 1u, 64u);
    slots.resize(count);
}

// The lowest unused index, so stores fill gaps left by deletes first.
int SensorModel::freeSlot() const {
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!slots[i].used) return static_cast<int>(i);
    return -1;
}

std::uint32_t SensorModel::freshFinger() {
    // Bounded: at most slots.size() + 1 candidates can collide with stored fingers.
    for (std::size_t tries = 0; tries <= slots.size() + 1; ++tries) {
        // Candidates are consecutive counter values, so the tries are distinct and one of them
        // must be free; the counter moves on even past rejected values.
        std::uint32_t f = nextFreshFinger++;
        bool taken = std::any_of(slots.begin(), slots.end(), [f](const SensorSlot& s) { return s.used && s.finger == f; });
        if (!taken && (!pending || *pending != f)) return f;
    }
    return nextFreshFinger++;
}

void SensorModel::abortEnrolment(const char* why) {
    // Only the phase and step queue are reset; the pending template and slots stay, and no reply
    // is sent for the aborted enrolment.
    if (phase_ == Phase::Idle) return;
    note_(std::string("enrolment aborted: ") + why);
    phase_ = Phase::Idle;
    steps_.clear();
}

std::optional<Message> SensorModel::onMessage(const std::uint8_t* m, std::size_t size, std::uint32_t now) {
    // Too short to name a command, so the error echoes command 0.
    if (size < 4) {
        violation_("sensor message shorter than its 4-byte header");
        return statusOnly(0, S::kRawBadMessage);
    }
    if (m[0] != 0 || m[1] != 0) violation_("sensor message bytes 0-1 not zero");
    const std::uint8_t form = m[3] >> 4;
    const std::uint16_t command = static_cast<std::uint16_t>(m[2] | ((m[3] & 0x0F) << 8));

    if (form == 3) {   // callback answer
        // Valid only while a Prompt step waits; otherwise the error echoes the message's own
        // command.
        if (phase_ != Phase::AwaitAnswer) {
            violation_("callback answer while no prompt awaits one");
            return statusOnly(command, S::kRawBadMessage);
        }
        if (size != 5) violation_("callback answer not 5 bytes long");
        // A missing answer byte counts as 0, so a 4-byte answer stops the enrolment; any nonzero
        // answer runs the next queued step.
        const std::uint8_t response = size >= 5 ? m[4] : 0;
        if (response == 0) {
            note_("enrolment stopped by the host");
            phase_ = Phase::Idle;
            steps_.clear();
            return finalEnrolReply(S::kRawStopped);
        }
        if (response != 1) violation_("callback answer other than 0 or 1");
        return runSteps(now);
    }
    if (form != 0) {
        violation_("sensor message of unknown form");
        return statusOnly(command, S::kRawBadMessage);
    }
    // Any new command, even a search, ends a running enrolment.
    if (phase_ != Phase::Idle) abortEnrolment("a new command came in");
    // Counted before the injected status applies, so an injected run still counts.
    ++executed[command];
    if (auto it = injected.find(command); it != injected.end()) {
        const std::int16_t status = it->second;
        injected.erase(it);
        note_("injected status");
        return statusOnly(command, status);
    }
    bool deferred = false;
    Message reply = execute(command, m + 4, size - 4, now, deferred);
    if (deferred) return std::nullopt;
    return reply;
}

Message SensorModel::execute(std::uint16_t command, const std::uint8_t* f, std::size_t n, std::uint32_t now,
                             bool& deferred) {
    switch (command) {
        case S::kCmdDataBlockWrite: {
            // Fields are id, reserved, length, reserved, 16 bits each, then the data; writing
            // block 3 needs exactly 32 bytes, n = 40. The size check precedes the id check, so a
            // wrong id with a mismatched length gets kRawBadRequest.
            if (n < 8) return statusOnly(command, S::kRawBadRequest);
            const std::uint16_t id = bytes::loadLe16(f);
            const std::uint16_t len = bytes::loadLe16(f + 4);
            if (bytes::loadLe16(f + 2) != 0 || bytes::loadLe16(f + 6) != 0) violation_("data block write: reserved fields not zero");
            if (n != 8u + len) return statusOnly(command, S::kRawBadRequest);
            if (id != S::kDataBlockId) return statusOnly(command, S::kRawNoBlock);
            if (len != block3.size()) return statusOnly(command, S::kRawBadRequest);
            block3.assign(f + 8, f + 8 + len);
            return statusOnly(command, 0);
        }
        case S::kCmdDataBlockRead: {
            // Only the id is read; the reply holds length, a zero word and the block.
            if (n != 4) return statusOnly(command, S::kRawBadRequest);
            if (bytes::loadLe16(f) != S::kDataBlockId) return statusOnly(command, S::kRawNoBlock);
            Message r = header(command, 0, 1);
            put16(r, static_cast<std::uint16_t>(block3.size()));
            put16(r, 0);
            r.insert(r.end(), block3.begin(), block3.end());
            return r;
        }
        case S::kCmdEnrol:
            return startEnrolment(f, n, now, deferred);
        case S::kCmdSearch: {
            // f starts after the header, so fields 0-11 are message bytes 4-15; fields 12-15 are
            // not read.
            if (n != 18) return statusOnly(command, S::kRawBadRequest);
            if (!allZero(f, 12)) violation_("search: bytes 4-15 not zero");
            const std::uint16_t flags = bytes::loadLe16(f + 16);
            // The pending template, from the last successful enrolment not yet stored, is matched
            // by finger identity; the first matching slot wins.
            if (!pending) return statusOnly(command, S::kRawNoTemplate);
            int found = -1;
            for (std::size_t i = 0; i < slots.size(); ++i)
                if (slots[i].used && slots[i].finger == *pending) {
                    found = static_cast<int>(i);
                    break;
                }
            // With searchMissAsMinusOne a miss answers status 0 with found -1, written as
            // 0xFFFFFFFF.
            if (found < 0 && !searchMissAsMinusOne) return statusOnly(command, S::kRawNoMatch);
            Message r = header(command, 0, 1);
            put32(r, static_cast<std::uint32_t>(found));
            put32(r, 0);
            put32(r, 0);
            if (found >= 0 && (flags & kSearchWantsData)) {
                const auto& d = slots[static_cast<std::size_t>(found)].data;
                put32(r, static_cast<std::uint32_t>(d.size()));
                r.insert(r.end(), d.begin(), d.end());
            }
            return r;
        }
        case S::kCmdStore: {
            std::uint32_t finger;
            // Two zero bytes store the pending template; twelve bytes with word 1 and 128 in the
            // low byte of word 2 store the identity in word 3 and leave pending untouched.
            if (n == 2) {
                if (bytes::loadLe16(f) != 0) return statusOnly(command, S::kRawBadRequest);
                if (!pending) return statusOnly(command, S::kRawNoTemplate);
                finger = *pending;
            } else if (n == 12 && bytes::loadLe32(f) == 1 && (bytes::loadLe32(f + 4) & 0xFF) == 128) {
                finger = bytes::loadLe32(f + 8);   // a template given by value: its identity
            } else {
                return statusOnly(command, S::kRawBadRequest);
            }
            const int slot = freeSlot();
            // When full, the pending template stays for a later store.
            if (slot < 0) return statusOnly(command, S::kRawMemoryFull);
            slots[static_cast<std::size_t>(slot)] = SensorSlot{true, finger, {}};
            if (n == 2) pending.reset();
            Message r = header(command, 0, 1);
            put32(r, static_cast<std::uint32_t>(slot));
            return r;
        }
        case S::kCmdDelete: {
            if (n != 6) return statusOnly(command, S::kRawBadRequest);
            const std::uint32_t slot = bytes::loadLe32(f);
            if (bytes::loadLe16(f + 4) != 0) violation_("delete: reserved field not zero");
            if (slot >= slots.size() || !slots[slot].used) return statusOnly(command, S::kRawBadSlot);
            slots[slot] = SensorSlot{};
            return statusOnly(command, 0);
        }
        case S::kCmdDataSet: {
            if (n < 8) return statusOnly(command, S::kRawBadRequest);
            const std::uint32_t slot = bytes::loadLe32(f);
            const std::uint32_t len = bytes::loadLe32(f + 4);
            // len is bounded first, so 8 + len cannot wrap; e.g. 20 bytes for slot 2 need n = 28,
            // and the slot must hold a template.
            if (len > S::kMaxSlotData || n != 8u + len) return statusOnly(command, S::kRawBadRequest);
            if (slot >= slots.size() || !slots[slot].used) return statusOnly(command, S::kRawBadSlot);
            slots[slot].data.assign(f + 8, f + 8 + len);
            return statusOnly(command, 0);
        }
        case S::kCmdList: {
            if (n != 0) return statusOnly(command, S::kRawBadRequest);
            Message r = header(command, 0, 1);
            std::uint32_t count = 0;
            // Count first, then index, data length and data for each used slot in index order; an
            // empty sensor answers count 0 alone.
            for (const auto& s : slots) count += s.used ? 1 : 0;
            put32(r, count);
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (!slots[i].used) continue;
                put32(r, static_cast<std::uint32_t>(i));
                put32(r, static_cast<std::uint32_t>(slots[i].data.size()));
                r.insert(r.end(), slots[i].data.begin(), slots[i].data.end());
            }
            return r;
        }
        default:
            return statusOnly(command, S::kRawUnknownCommand);
    }
}

Message SensorModel::startEnrolment(const std::uint8_t* f, std::size_t n, std::uint32_t now, bool& deferred) {
    // Either 7 bytes, or 12 plus the length in bytes 8-11; that length, like byte 7, is read only
    // when n is at least 12.
    if (n != 7 && !(n >= 12 && n == 12u + bytes::loadLe32(f + 8)))
        return statusOnly(S::kCmdEnrol, S::kRawBadRequest);
    if (n >= 12 && f[7] != 0) violation_("enrol: byte 11 not zero");
    // Timeout in ms from bytes 0-3, 0 meaning 120000; flags from bytes 5-6; byte 4 is not read.
    timeout_ = bytes::loadLe32(f);
    if (timeout_ == 0) timeout_ = kDefaultEnrolTimeoutMs;
    enrolFlags_ = static_cast<std::uint16_t>(f[5] | (f[6] << 8));
    start_ = now;
    swipe_ = 1;
    fingers_.clear();
    swipesTaken_ = 0;
    // 0 means no automatic finger chosen, so each enrolment picks its own.
    autoFinger_ = 0;
    pending.reset();   // a new enrolment replaces any template not stored
    // The first prompt goes out at once; the Wait behind it runs only after the host answers.
    steps_ = {{Step::Prompt, static_cast<std::int32_t>(kPromptFirstSwipe)}, {Step::Wait, 0, true}};
    auto r = runSteps(now);
    if (!r) {
        deferred = true;
        return {};
    }
    return *r;
}

Message SensorModel::callbackRequest(std::uint32_t prompt) {
    prompts.push_back(prompt);
    Message m = header(S::kCmdEnrol, 0, 2);
    put32(m, static_cast<std::uint32_t>(swipe_));   // state: the swipe being asked for
    put32(m, prompt);
    put32(m, 0);                                    // no data block
    // Good swipes 0, 1, 2, 3 give 0, 33, 66, 100.
    m.push_back(static_cast<std::uint8_t>(fingers_.size() * 100 / 3));   // progress in percent
    return m;
}

Message SensorModel::finalEnrolReply(std::int16_t status) {
    if (status != 0) return statusOnly(S::kCmdEnrol, status);
    Message r = header(S::kCmdEnrol, 0, 1);
    // Failed swipes count too: one bad and three good give 4.
    put32(r, swipesTaken_);   // result: swipes it took
    if (enrolFlags_ & kEnrolWantsData) put32(r, pending.value_or(0));
    return r;
}

std::optional<Message> SensorModel::runSteps(std::uint32_t now) {
    // Steps run in order until one needs the host or the clock.
    while (!steps_.empty()) {
        Step s = steps_.front();
        steps_.pop_front();
        switch (s.kind) {
            case Step::Prompt:
                phase_ = Phase::AwaitAnswer;
                lastPrompt_ = now;
                return callbackRequest(static_cast<std::uint32_t>(s.value));
            case Step::Wait:
                phase_ = Phase::WaitSwipe;
                // resetWait restarts the script delay; reprompts pass false, so a scripted delay
                // keeps counting through them.
                if (s.resetWait) waitStart_ = now;
                // Polled at once, so a swipe already due, such as one with delay 0, is taken
                // without waiting for the next poll.
                return poll(now);
            case Step::Final:
                phase_ = Phase::Idle;
                steps_.clear();
                // On success every good swipe had the same finger, so the first becomes the
                // pending template.
                if (s.value == 0) pending = fingers_.empty() ? 0 : fingers_.front();
                return finalEnrolReply(static_cast<std::int16_t>(s.value));
        }
    }
    phase_ = Phase::Idle;
    return std::nullopt;
}

std::optional<Message> SensorModel::poll(std::uint32_t now) {
    if (phase_ != Phase::WaitSwipe) return std::nullopt;
    // Durations are differences of 32-bit readings, so they survive the wrap.
    if (now - start_ >= timeout_) {
        note_("no swipe before the time-out");
        phase_ = Phase::Idle;
        steps_.clear();
        return finalEnrolReply(S::kRawTimeout);
    }
    std::optional<Swipe> swipe;
    // Script entries are consumed across enrolments; automatic swipes happen only when the script
    // is empty.
    if (!script.empty()) {
        if (now - waitStart_ >= script.front().delayMs) {
            swipe = script.front();
            script.pop_front();
        }
    } else if (autoSwipe && now - waitStart_ >= autoSwipeDelayMs) {
        // One fresh finger for every automatic swipe of an enrolment, so they all match.
        if (autoFinger_ == 0) autoFinger_ = freshFinger();
        swipe = Swipe{autoSwipeDelayMs, autoFinger_, 0};
    }
    if (swipe) {
        ++swipesTaken_;
        steps_.clear();
        steps_.push_back({Step::Prompt, static_cast<std::int32_t>(kPromptScanning)});
        // A failed swipe prompts its quality, then waits again for the same swipe number.
        if (swipe->quality != 0) {
            steps_.push_back({Step::Prompt, swipe->quality});
            steps_.push_back({Step::Wait, 0, true});
        } else {
            fingers_.push_back(swipe->finger);
            steps_.push_back({Step::Prompt, static_cast<std::int32_t>(kPromptAnalysing)});
            // Swipe 2 is asked with prompt 13 and swipe 3 with 14.
            if (swipe_ < 3) {
                ++swipe_;
                steps_.push_back({Step::Prompt, static_cast<std::int32_t>(kPromptFirstSwipe) + swipe_ - 1});
                steps_.push_back({Step::Wait, 0, true});
            } else {
                // After the third good swipe any differing finger ends with prompt 26 and
                // kRawFingersDiffer; otherwise prompt 25 and status 0.
                const bool same = std::all_of(fingers_.begin(), fingers_.end(),
                                              [this](std::uint32_t x) { return x == fingers_.front(); });
                steps_.push_back({Step::Prompt, static_cast<std::int32_t>(kPromptProcessing)});
                steps_.push_back({Step::Prompt, static_cast<std::int32_t>(same ? kPromptScanned : kPromptScanFailed)});
                steps_.push_back({Step::Final, same ? 0 : S::kRawFingersDiffer});
            }
        }
        return runSteps(now);
    }
    // After a failed swipe the repeated prompt is the swipe prompt, not the quality.
    if (now - lastPrompt_ >= repromptMs) {
        // Ask again so that an answer of 0 (stop) reaches the sensor soon.
        steps_ = {{Step::Prompt, static_cast<std::int32_t>(kPromptFirstSwipe) + swipe_ - 1}, {Step::Wait, 0, false}};
        return runSteps(now);
    }
    return std::nullopt;
}

std::string SensorModel::stateText() const {
    std::string out;
    char line[160];
    if (phase_ == Phase::Idle) {
        out += "enrolment: idle\n";
    } else {
        std::snprintf(line, sizeof line, "enrolment: swipe %d, %zu good, %s\n", swipe_, fingers_.size(),
                      phase_ == Phase::WaitSwipe ? "waiting for a swipe" : "waiting for the host's answer");
        out += line;
    }
    if (pending) {
        std::snprintf(line, sizeof line, "pending template: finger %u\n", *pending);
        out += line;
    }
    std::snprintf(line, sizeof line, "swipe script: %zu left, auto swipe %s\n", script.size(), autoSwipe ? "on" : "off");
    out += line;
    return out;
}

}  // namespace emu::sensormodel
