#pragma once
// The one seam through which every layer sleeps and reads the millisecond clock.
// Production code runs on RealTimeSource; tests install a VirtualClock so that the
// protocol's long waits (tunnel pauses, enrolment time-outs, the wait after a release)
// cost no real time. No code outside this seam may call a real sleep or clock.

#include <atomic>
#include <cstdint>
#include <functional>

namespace platform {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Milliseconds on a monotonic clock, reduced to 32 bits: durations are differences
    // of two readings taken modulo 2^32.
    virtual std::uint32_t nowMs() = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;
};

// Steady clock and a real sleep of the calling thread.
class RealTimeSource final : public TimeSource {
public:
    std::uint32_t nowMs() override;
    void sleepMs(std::uint32_t ms) override;
};

// Time that moves only when someone sleeps (or a test advances it). Sleeping returns at
// once after moving the clock forward, so emulated peers that read the same seam see
// the time pass. Safe to use from several threads.
class VirtualClock final : public TimeSource {
public:
    explicit VirtualClock(std::uint64_t startMs = 0) : now_(startMs) {}
    std::uint32_t nowMs() override { return static_cast<std::uint32_t>(now_.load()); }
    void sleepMs(std::uint32_t ms) override;
    void advance(std::uint64_t ms) { now_.fetch_add(ms); }
    // Full 64-bit virtual time, and the total of every sleep taken so far.
    std::uint64_t now64() const { return now_.load(); }
    std::uint64_t sleptMs() const { return slept_.load(); }
    std::uint64_t sleepCalls() const { return sleeps_.load(); }

private:
    std::atomic<std::uint64_t> now_;
    std::atomic<std::uint64_t> slept_{0};
    std::atomic<std::uint64_t> sleeps_{0};
};

// The process-wide time source. Null restores the real one. The caller keeps ownership
// and must restore the previous source before destroying its own.
TimeSource& timeSource();
TimeSource* setTimeSource(TimeSource* source);

// Convenience entry points used by the library, the emulator and the application.
inline std::uint32_t ClockMs() { return timeSource().nowMs(); }
void SleepMs(std::uint32_t ms);

// Work that the calling thread does inside its next sleep of at least minSleepMs, rather
// than after it, so that a wait the drive's protocol demands also serves the caller. The
// sleep still ends no earlier than its full length after it began: the work's time counts
// towards it, and work that takes longer only makes that one sleep longer. It runs at most
// once, on the thread that made the guard, and is dropped unrun when the guard goes first.
// The work must not touch whatever the sleeping code is in the middle of. Work that throws
// is stopped there: the sleeping code, which only meant to sleep, never sees the exception,
// and its sleep still lasts its full length; done() stays false, so the caller does the work
// itself afterwards, as when no sleep was long enough.
class WorkInNextSleep {
public:
    WorkInNextSleep(std::uint32_t minSleepMs, std::function<void()> work);
    ~WorkInNextSleep();
    WorkInNextSleep(const WorkInNextSleep&) = delete;
    WorkInNextSleep& operator=(const WorkInNextSleep&) = delete;
    // Whether the work ran to its end.
    bool done() const { return done_; }

private:
    friend void SleepMs(std::uint32_t ms);
    std::uint32_t minSleepMs_;
    std::function<void()> work_;
    WorkInNextSleep* outer_;   // the guard this one stands in front of on the same thread
    bool tried_ = false;
    bool done_ = false;
};

// Installs a VirtualClock for the lifetime of the guard (tests).
class ScopedVirtualClock {
public:
    explicit ScopedVirtualClock(std::uint64_t startMs = 0) : clock_(startMs), previous_(setTimeSource(&clock_)) {}
    ~ScopedVirtualClock() { setTimeSource(previous_); }
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
    VirtualClock& clock() { return clock_; }
    VirtualClock* operator->() { return &clock_; }

private:
    VirtualClock clock_;
    TimeSource* previous_;
};

}  // namespace platform
