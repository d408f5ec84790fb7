// The fault-position matrix as a standing test: one test per operation and fault kind,
// each running the operation once per command position with the fault armed there (and
// one test per operation without any fault). Every run must end in success or one clear
// error, leave the drive with the old or the new pass phrase and the tool saying which (or
// that it may be the new one), keep every template with its record where the operation
// writes none, leave no template without a record while the tool's sensor link still
// answers (and none once the tool has been started again, when it does not), and put the
// sensor back in control value 12 when the drive is closed.
#include "tests/faults/FaultMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace faultmatrix {
namespace {

// =======================================================================================
// KNOWN GAPS of the tool that the matrix finds today. An entry lets one check fail in the
// rows it names, and only that check: such a row ends skipped, naming the gap, while every
// other check of the row still fails it. An entry that no longer shows fails the run (in
// each row it names; an entry for every row of an operation at the end, once all of them
// ran), so that it goes once the gap is mended.
// =======================================================================================
struct KnownGap {
    std::vector<const char*> operations;
    Check check;
    std::vector<const char*> kinds;   // empty: every row of the operations, "no fault" included
    const char* reason;
};

const std::vector<KnownGap>& knownGaps() {
    // None: every check holds in every row. An entry names operations and fault kinds as
    // their tables do, e.g. {{"enrol, store and record"}, Check::OrphanTemplate, {"unplug"},
    // "what the gap is"}.
    static const std::vector<KnownGap> gaps = {};
    return gaps;
}
// =======================================================================================

constexpr int kNoFault = -1;
using Row = std::pair<int, int>;   // operation, fault kind (kNoFault: the clean run)

const char* kindName(int kind) { return kind == kNoFault ? "no fault" : faultKinds()[kind].name; }

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (int op = 0; op < static_cast<int>(operations().size()); ++op) {
        rows.emplace_back(op, kNoFault);
        for (int kind = 0; kind < static_cast<int>(faultKinds().size()); ++kind)
            if (operations()[op].cancellable || !faultKinds()[kind].onlyCancellable) rows.emplace_back(op, kind);
    }
    return rows;
}

std::string testName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = std::string(operations()[info.param.first].name) + "__" + kindName(info.param.second);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Whether the entry names this row.
bool gapNames(const KnownGap& gap, const Operation& op, int kind) {
    if (std::none_of(gap.operations.begin(), gap.operations.end(),
                     [&](const char* name) { return std::string(name) == op.name; }))
        return false;
    if (gap.kinds.empty()) return true;
    return std::any_of(gap.kinds.begin(), gap.kinds.end(),
                       [&](const char* k) { return kind != kNoFault && std::string(k) == kindName(kind); });
}

// Entries with a list of kinds are held to every row they name.
bool gapNamesEachRow(const KnownGap& gap) { return !gap.kinds.empty(); }

// What the whole process saw, for the closing lines and the stale-gap check.
struct Tally {
    std::uint64_t positions = 0;
    std::uint64_t runs = 0;
    double seconds = 0;
    std::map<std::string, std::set<int>> rowsRun;   // operation -> kinds whose row ran
    std::set<std::size_t> gapsSeen;                 // indexes into knownGaps()
};
Tally& tally() {
    static Tally t;
    return t;
}

// Commands of the clean run, counted once per operation.
std::uint64_t cleanCommands(int op) {
    static std::map<int, std::uint64_t> counted;
    auto it = counted.find(op);
    if (it != counted.end()) return it->second;
    const RunResult clean = runOnce(operations()[op], nullptr, 0);
    return counted[op] = clean.prepared ? clean.commands : 0;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, EveryPosition) {
    const int opIndex = GetParam().first;
    const int kindIndex = GetParam().second;
    const Operation& op = operations()[opIndex];
    const FaultKind* kind = kindIndex == kNoFault ? nullptr : &faultKinds()[kindIndex];
    const auto started = std::chrono::steady_clock::now();

    const std::uint64_t commands = cleanCommands(opIndex);
    ASSERT_GT(commands, 0u) << "the operation could not be prepared or sent nothing";
    const std::uint64_t positions = kind == nullptr ? 1 : commands;

    struct Seen {
        std::uint32_t position;
        std::string outcome;
        std::string detail;
    };
    std::map<Check, std::vector<Seen>> byCheck;
    // A fault that waits for the next reply meets the same reply, and so makes the same run,
    // from every position up to the command that used it up (every position left, when it
    // was never used up): those positions take that run's result.
    RunResult run;
    std::uint64_t repeatThrough = 0;
    std::uint64_t made = 0;
    for (std::uint32_t position = 0; position < positions; ++position) {
        if (made == 0 || position > repeatThrough) {
            run = runOnce(op, kind, position);
            ++made;
            repeatThrough = kind != nullptr && kind->stillArmed ? run.faultMetAt.value_or(positions) : position;
            // A fault that never met its reply leaves the clean run: anything else means the
            // watch missed it, and the positions it would share would prove nothing.
            if (kind != nullptr && kind->stillArmed && !run.faultMetAt) {
                EXPECT_EQ(run.commands, commands) << "position " << position
                                                  << ": the fault waited to the end, yet the run was not the clean one";
            }
        }
        ASSERT_TRUE(run.prepared) << "position " << position;
        // A fault that met no command would make the run prove nothing.
        EXPECT_TRUE(run.faultFired) << "the fault found no command at position " << position;
        for (const Mismatch& m : run.mismatches) byCheck[m.check].push_back({position, run.outcome.summary, m.detail});
    }

    std::vector<std::string> skipped;
    const auto& gaps = knownGaps();
    for (const auto& [check, seen] : byCheck) {
        std::size_t gap = 0;
        while (gap < gaps.size() && !(gaps[gap].check == check && gapNames(gaps[gap], op, kindIndex))) ++gap;
        const std::string headline = std::string(toString(check)) + ": " + std::to_string(seen.size()) + " of " +
                                     std::to_string(positions) + " run(s)";
        if (gap < gaps.size()) {
            tally().gapsSeen.insert(gap);
            skipped.push_back(headline + " - known gap: " + gaps[gap].reason);
            continue;
        }
        std::string examples;
        for (std::size_t i = 0; i < seen.size() && i < 5; ++i)
            examples += "\n  position " + std::to_string(seen[i].position) + ": " + seen[i].detail + "\n    told: " +
                        seen[i].outcome;
        ADD_FAILURE() << headline << examples;
    }
    for (const KnownGap& gap : gaps)
        if (gapNamesEachRow(gap) && gapNames(gap, op, kindIndex) && !byCheck.count(gap.check))
            ADD_FAILURE() << "the known gap \"" << gap.reason << "\" (" << toString(gap.check)
                          << ") no longer shows in this row: take the row out of its entry";

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    tally().positions += positions;
    tally().runs += made;
    tally().seconds += seconds;
    tally().rowsRun[op.name].insert(kindIndex);

    if (!skipped.empty() && !HasFailure()) {
        std::string reasons;
        for (const auto& s : skipped) reasons += "\n  " + s;
        GTEST_SKIP() << reasons;
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrix, ::testing::ValuesIn(allRows()), testName);

// At the end: the size and time of the matrix, and every known gap that should have shown
// in the rows that ran but did not.
class MatrixReport : public ::testing::Environment {
public:
    void TearDown() override {
        const Tally& t = tally();
        std::size_t rows = 0;
        for (const auto& [op, kinds] : t.rowsRun) rows += kinds.size();
        std::printf("fault matrix: %zu rows (operation x fault kind, and a clean row per operation), %llu command "
                    "positions, %llu runs (positions whose fault meets the same reply share one) in %.2f s\n",
                    rows, static_cast<unsigned long long>(t.positions), static_cast<unsigned long long>(t.runs),
                    t.seconds);
        const auto& gaps = knownGaps();
        for (std::size_t i = 0; i < gaps.size(); ++i) {
            const KnownGap& gap = gaps[i];
            if (gapNamesEachRow(gap) || t.gapsSeen.count(i)) continue;
            // Held to the whole matrix: only when every row it names ran in this process.
            bool allRan = true;
            for (const Row& row : allRows()) {
                const Operation& op = operations()[row.first];
                if (!gapNames(gap, op, row.second)) continue;
                const auto ran = t.rowsRun.find(op.name);
                allRan = allRan && ran != t.rowsRun.end() && ran->second.count(row.second) > 0;
            }
            if (allRan)
                ADD_FAILURE() << "the known gap \"" << gap.reason << "\" (" << toString(gap.check)
                              << ") no longer shows: remove its entry from the table";
        }
    }
};

const auto* const kReport = ::testing::AddGlobalTestEnvironment(new MatrixReport);

}  // namespace
}  // namespace faultmatrix
