// The start-up benchmark's pass or fail, from tables of paired runs: the tool's own time
// against 1.5 times the bare window's median, and the drive conversation against 1.05
// times the floor.
#include <gtest/gtest.h>

#include <vector>

#include "tests/bench/StartupVerdict.h"

namespace {

using startupverdict::PairedRun;

TEST(StartupVerdict, OwnTimeAgainstTheBareWindowAndConversationAgainstTheFloor) {
    struct Case {
        const char* what;
        double floorMs;
        std::vector<PairedRun> runs;   // window, conversation, bare window
        bool conversationWithin;
        bool ownWithin;
        double ownMedianMs;
    } cases[] = {
        // A quiet machine as measured: 120 ms over the 2,000 ms floor, 25 of them the
        // conversation's, a bare window of 80 ms: 95 ms of the tool's own, limit 120.
        {"a quiet machine", 2000, {{2120, 2025, 80}}, true, true, 95},
        {"own time at the limit", 2000, {{2145, 2025, 80}}, true, true, 120},
        {"own time just over it", 2000, {{2146, 2025, 80}}, true, false, 121},
        // A slow conversation raises the window with it and is not the tool's own time.
        {"the conversation's share is taken off", 2000, {{2190, 2100, 80}}, true, true, 90},
        {"conversation at 1.05", 2000, {{2200, 2100, 80}}, true, true, 100},
        {"conversation over 1.05", 2000, {{2201, 2101, 80}}, false, true, 100},
        // A loaded machine slows the bare window as much as the tool's.
        {"a loaded machine", 2000, {{2210, 2030, 130}}, true, true, 180},
        {"the same tool beside a quiet bare window", 2000, {{2210, 2030, 90}}, true, false, 180},
        // Medians of the paired runs: one slow run of either does not decide.
        {"medians: one slow tool run", 2000, {{2110, 2020, 80}, {2900, 2020, 80}, {2120, 2025, 80}}, true, true, 95},
        {"medians: one slow bare run", 2000, {{2150, 2020, 60}, {2150, 2020, 200}, {2150, 2020, 100}}, true, true, 130},
        {"medians: own time of the runs, not of the medians", 2000,
         {{2100, 2000, 80}, {2200, 2100, 80}, {2300, 2000, 80}}, true, true, 100},
        // No waits before the first window: the conversation is not held to a floor.
        {"a road without waits", 0, {{150, 30, 90}}, true, true, 120},
        {"a road without waits, slow tool", 0, {{180, 30, 90}}, true, false, 150},
        {"no runs", 2000, {}, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const startupverdict::Verdict v = startupverdict::judge(c.floorMs, c.runs);
        EXPECT_EQ(v.conversationWithin, c.conversationWithin);
        EXPECT_EQ(v.ownWithin, c.ownWithin);
        EXPECT_EQ(v.ok(), c.conversationWithin && c.ownWithin);
        EXPECT_DOUBLE_EQ(v.ownMedianMs, c.ownMedianMs);
    }
}

// The three figures the benchmark prints, from one run.
TEST(StartupVerdict, FiguresOfOneRun) {
    const PairedRun r{2120, 2025, 80};
    EXPECT_DOUBLE_EQ(startupverdict::overFloorMs(r, 2000), 120);
    EXPECT_DOUBLE_EQ(startupverdict::conversationShareMs(r, 2000), 25);
    EXPECT_DOUBLE_EQ(startupverdict::ownMs(r, 2000), 95);
}

}  // namespace
