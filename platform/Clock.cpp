#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {
RealTimeSource& realSource() {
    static RealTimeSource source;
    return source;
}
std::atomic<TimeSource*> current{nullptr};
}  // namespace

std::uint32_t RealTimeSource::nowMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

void RealTimeSource::sleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void VirtualClock::sleepMs(std::uint32_t ms) {
    sleeps_.fetch_add(1);
    slept_.fetch_add(ms);
    now_.fetch_add(ms);
}

TimeSource& timeSource() {
    TimeSource* source = current.load();
    return source ? *source : realSource();
}

TimeSource* setTimeSource(TimeSource* source) {
    TimeSource* previous = current.exchange(source);
    return previous;
}

}  // namespace platform
