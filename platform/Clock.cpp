/*
 * Backs the time seam: a steady-clock source used by default, an atomically swapped pointer to an
 * installed replacement, and SleepMs, which first runs this thread's innermost WorkInNextSleep
 * inside a long enough sleep and then sleeps only what remains.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>
#include <utility>

namespace platform {

namespace {
RealTimeSource& realSource() {
    static RealTimeSource source;
    return source;
}
std::atomic<TimeSource*> current{nullptr};
// This thread's innermost guard; guards chain through outer_, and each destructor puts back the
// one before it.
thread_local WorkInNextSleep* pendingWork = nullptr;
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

void SleepMs(std::uint32_t ms) {
    WorkInNextSleep* work = pendingWork;
    // Each guard is tried at most once, and only by a sleep of at least its minimum; shorter
    // sleeps leave it for a later one.
    if (work != nullptr && !work->tried_ && ms >= work->minSleepMs_) {
        work->tried_ = true;
        // The work's own sleeps are plain ones.
        pendingWork = nullptr;
        const std::uint32_t start = ClockMs();
        try {
            work->work_();
            work->done_ = true;
        } catch (...) {
            // Not the sleeping code's to handle: the work is left undone for its owner.
        }
        // Put back so that only the guard's destructor unlinks it; tried_ stops a second run.
        pendingWork = work;
        // Unsigned subtraction stays right across a clock wrap. Example: a 100 ms sleep whose work
        // took 30 ms sleeps 70 more; work of 120 ms ends the sleep at once.
        const std::uint32_t spent = ClockMs() - start;
        if (spent >= ms) return;
        ms -= spent;
    }
    timeSource().sleepMs(ms);
}

WorkInNextSleep::WorkInNextSleep(std::uint32_t minSleepMs, std::function<void()> work)
    : minSleepMs_(minSleepMs), work_(std::move(work)), outer_(pendingWork) {
    pendingWork = this;
}

WorkInNextSleep::~WorkInNextSleep() { pendingWork = outer_; }

}  // namespace platform
