#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(VirtualClock, SleepAdvancesTimeAtOnceAndWrapsAt32Bits) {
    platform::ScopedVirtualClock clock(0xFFFFFF00ull);
    const std::uint32_t start = platform::ClockMs();
    platform::SleepMs(120000);
    EXPECT_EQ(platform::ClockMs() - start, 120000u);  // unsigned difference survives the wrap
    EXPECT_LT(platform::ClockMs(), start);
    EXPECT_EQ(clock->sleptMs(), 120000u);
    EXPECT_EQ(clock->sleepCalls(), 1u);
}

TEST(VirtualClock, GuardRestoresTheRealClock) {
    platform::TimeSource* before = &platform::timeSource();
    {
        platform::ScopedVirtualClock clock;
        EXPECT_NE(&platform::timeSource(), before);
    }
    EXPECT_EQ(&platform::timeSource(), before);
}

// Work done inside a long sleep: each sleep still lasts its full length from its start, and
// the work runs once, in the first sleep long enough, on its own thread only.
struct SleepWorkCase {
    const char* what;
    std::vector<std::uint32_t> sleeps;   // the caller's sleeps, in order
    std::uint32_t workMs;                // how long the work takes
    int runsIn;                          // index of the sleep the work runs in, -1 none
    std::uint64_t slept;                 // what the time source was asked to sleep in all
};

TEST(WorkInNextSleep, RunsInTheFirstLongSleepWhichStillLastsItsFullLength) {
    const SleepWorkCase cases[] = {
        {"work shorter than the sleep", {1000}, 300, 0, 700},
        {"work as long as the sleep", {1000}, 1000, 0, 0},
        {"work longer than the sleep", {1000}, 1500, 0, 0},
        {"short sleeps first", {100, 30, 1000, 100}, 250, 2, 100 + 30 + 750 + 100},
        {"only once", {1000, 1000}, 400, 0, 600 + 1000},
        {"no sleep long enough", {100, 499}, 50, -1, 599},
    };
    for (const SleepWorkCase& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScopedVirtualClock clock;
        int runs = 0;
        int ranIn = -1;
        int index = 0;
        {
            platform::WorkInNextSleep work(500, [&] {
                ++runs;
                ranIn = index;
                clock->advance(c.workMs);   // the work's own time
            });
            for (; index < static_cast<int>(c.sleeps.size()); ++index) {
                const std::uint64_t start = clock->now64();
                platform::SleepMs(c.sleeps[index]);
                const std::uint64_t took = clock->now64() - start;
                if (index == c.runsIn)
                    EXPECT_EQ(took, std::max<std::uint64_t>(c.sleeps[index], c.workMs)) << "sleep " << index;
                else
                    EXPECT_EQ(took, c.sleeps[index]) << "sleep " << index;
            }
            EXPECT_EQ(work.done(), c.runsIn >= 0);
        }
        EXPECT_EQ(runs, c.runsIn >= 0 ? 1 : 0);
        EXPECT_EQ(ranIn, c.runsIn);
        EXPECT_EQ(clock->sleptMs(), c.slept);
    }
}

TEST(WorkInNextSleep, StaysWithItsThreadAndGoesWithItsGuard) {
    platform::ScopedVirtualClock clock;
    int runs = 0;
    {
        platform::WorkInNextSleep work(500, [&] {
            ++runs;
            platform::SleepMs(600);   // the work's own sleep is a plain one
        });
        std::thread([] { platform::SleepMs(1000); }).join();
        EXPECT_EQ(runs, 0) << "another thread's sleep ran the work";
        platform::SleepMs(1000);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(clock->sleptMs(), 1000u + 600u + 400u);
    }
    platform::WorkInNextSleep later(500, [&] { ++runs; });
    {
        platform::WorkInNextSleep dropped(500, [&] { runs += 10; });
    }
    platform::SleepMs(1000);
    EXPECT_EQ(runs, 2) << "a guard that went still ran its work, or its predecessor did not";
}

// Work that throws stays inside the sleep: the code that slept goes on past its sleep as if
// it had only slept, the sleep lasts its full length, and the guard tells its owner that the
// work was not done. No later sleep tries it again, and the thread's next guard works.
TEST(WorkInNextSleep, WorkThatThrowsStaysInsideTheSleep) {
    platform::ScopedVirtualClock clock;
    int tries = 0;
    bool wentOn = false;
    // Code that only means to sleep, as the library's waits do.
    const auto sleepingCode = [&] {
        platform::SleepMs(1000);
        wentOn = true;
    };
    {
        platform::WorkInNextSleep work(500, [&] {
            ++tries;
            clock->advance(300);  // the work's own time, up to the throw
            throw std::runtime_error("the work failed");
        });
        EXPECT_NO_THROW(sleepingCode());
        EXPECT_TRUE(wentOn);
        EXPECT_EQ(tries, 1);
        EXPECT_FALSE(work.done());
        EXPECT_EQ(clock->now64(), 1000u);
        EXPECT_EQ(clock->sleptMs(), 700u);
        platform::SleepMs(1000);
        EXPECT_EQ(tries, 1);
        EXPECT_EQ(clock->sleptMs(), 1700u);
    }
    int runs = 0;
    platform::WorkInNextSleep next(500, [&] { ++runs; });
    platform::SleepMs(1000);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(next.done());
}
