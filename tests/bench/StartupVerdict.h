#pragma once
// Whether the start-up benchmark's runs of one road pass, from their figures alone. Two
// checks, each on the median run:
//   - the drive conversation itself (the library's calls the tool makes before its first
//     window, timed alone against the same drive in a fresh process, as the tool pays
//     them) comes within kMostOverFloor of the floor the protocol's waits set, on a road
//     that has waits;
//   - the tool's own time, its window over the floor less the drive conversation's share
//     of it, comes within kMostOverBareWindow of the start-up of a bare Qt program that
//     shows one window with the text of the tool's first window, timed in the same run.
//     Most of a window's start-up is the toolkit's, and it swings with the machine's load:
//     measured beside the tool it is the yardstick, where a fixed share of the floor would
//     mix it into a protocol's ratio.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "tests/bench/ProtocolWaits.h"

namespace startupverdict {

// The tool's own start-up may take this many times the bare window's.
constexpr double kMostOverBareWindow = 1.5;

struct Spread {
    double min = 0, median = 0, max = 0;
};

// Nothing to spread gives zeros.
inline Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return Spread{values.front(), n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.back()};
}

// One run's pair: the tool and the bare window, started one after the other.
struct PairedRun {
    double windowMs = 0;         // the tool's start to its first visible window
    double conversationMs = 0;   // the drive conversation alone, against a drive just as fresh
    double bareWindowMs = 0;     // the bare window's start to its window
};

// The tool's time over the floor, less the part of it that the drive conversation takes
// beyond its waits.
inline double overFloorMs(const PairedRun& r, double floorMs) { return r.windowMs - floorMs; }
inline double conversationShareMs(const PairedRun& r, double floorMs) { return r.conversationMs - floorMs; }
inline double ownMs(const PairedRun& r, double floorMs) {
    return overFloorMs(r, floorMs) - conversationShareMs(r, floorMs);
}

struct Verdict {
    bool conversationWithin = false;   // always true on a road without waits
    bool ownWithin = false;
    double ownMedianMs = 0;
    double ownLimitMs = 0;             // kMostOverBareWindow times the bare window's median
    double conversationLimitMs = 0;    // kMostOverFloor times the floor; 0 on a road without waits
    bool ok() const { return conversationWithin && ownWithin; }
};

// No runs pass nothing.
inline Verdict judge(double floorMs, const std::vector<PairedRun>& runs) {
    Verdict v;
    if (runs.empty()) return v;
    std::vector<double> own, conversation, bare;
    for (const PairedRun& r : runs) {
        own.push_back(ownMs(r, floorMs));
        conversation.push_back(r.conversationMs);
        bare.push_back(r.bareWindowMs);
    }
    v.ownMedianMs = spread(own).median;
    v.ownLimitMs = kMostOverBareWindow * spread(bare).median;
    v.ownWithin = v.ownMedianMs <= v.ownLimitMs;
    if (floorMs > 0) {
        v.conversationLimitMs = benchwaits::kMostOverFloor * floorMs;
        v.conversationWithin = spread(conversation).median <= v.conversationLimitMs;
    } else {
        v.conversationWithin = true;
    }
    return v;
}

}  // namespace startupverdict
