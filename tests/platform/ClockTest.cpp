#include "platform/Clock.h"

#include <gtest/gtest.h>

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
