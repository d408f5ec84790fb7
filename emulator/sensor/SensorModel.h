#pragma once
// The emulated sensor's own model: template slots, data block 3, the pending template
// of the last enrolment, and the enrolment state machine on the shared clock. It takes
// whole link messages and answers whole link messages; framing lives elsewhere.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/sensor/EmulatedSensor.h"

namespace emu::sensormodel {

using Message = std::vector<std::uint8_t>;

class SensorModel {
public:
    using Report = std::function<void(const std::string&)>;
    explicit SensorModel(Report violation, Report note);

    // A link message from the host (a command or a callback answer). The reply, when
    // the sensor has one at once; an enrolment waiting for a swipe answers later (poll).
    std::optional<Message> onMessage(const std::uint8_t* message, std::size_t size, std::uint32_t now);
    // Whatever the running enrolment has to say by now (a prompt or its final reply).
    std::optional<Message> poll(std::uint32_t now);
    // True while the sensor will speak on its own (waiting for a swipe), so the host
    // should keep polling.
    bool busy() const { return phase_ == Phase::WaitSwipe; }
    bool enrolling() const { return phase_ != Phase::Idle; }
    void abortEnrolment(const char* why);

    void setSlotCount(unsigned count);
    std::string stateText() const;

    // Model state, kept plain: the owner guards it with its lock.
    std::vector<SensorSlot> slots;
    std::vector<std::uint8_t> block3;
    std::optional<std::uint32_t> pending;
    std::deque<Swipe> script;
    bool autoSwipe = false;
    std::uint32_t autoSwipeDelayMs = 1500;
    std::uint32_t repromptMs = 1000;
    bool searchMissAsMinusOne = false;
    std::map<std::uint16_t, std::int16_t> injected;
    std::map<std::uint16_t, std::size_t> executed;
    std::vector<std::uint32_t> prompts;
    std::uint32_t nextFreshFinger = 0x10000;

private:
    enum class Phase { Idle, AwaitAnswer, WaitSwipe };
    struct Step {
        enum Kind { Prompt, Wait, Final } kind;
        std::int32_t value;       // prompt code, or final raw status
        bool resetWait = false;   // Wait: the swipe delay counts from now
    };

    Message execute(std::uint16_t command, const std::uint8_t* f, std::size_t n, std::uint32_t now,
                    bool& deferred);
    Message startEnrolment(const std::uint8_t* f, std::size_t n, std::uint32_t now, bool& deferred);
    std::optional<Message> runSteps(std::uint32_t now);
    Message finalEnrolReply(std::int16_t status);
    Message callbackRequest(std::uint32_t prompt);
    std::uint32_t freshFinger();
    int freeSlot() const;

    Report violation_;
    Report note_;
    Phase phase_ = Phase::Idle;
    std::deque<Step> steps_;
    std::uint32_t start_ = 0, timeout_ = 0, waitStart_ = 0, lastPrompt_ = 0;
    int swipe_ = 0;                      // 1 to 3: the swipe being asked for
    std::vector<std::uint32_t> fingers_; // good swipes so far
    std::uint32_t swipesTaken_ = 0;
    std::uint32_t autoFinger_ = 0;
    std::uint16_t enrolFlags_ = 0;
};

}  // namespace emu::sensormodel
