// The tests' own child processes: every wait ends at its bound, whether the system gives a
// descriptor for a child's end or not, and a child gets the arguments, the environment and
// the file size limit it was given.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "support/Processes.h"
#include "support/ScopedEnv.h"

namespace {

// The system's pidfd_open, or one that refuses, as an older kernel or a sandbox does; the
// refusals are counted, so that a test knows the fallback was taken.
class PidfdChoice {
public:
    explicit PidfdChoice(bool refused) : saved_(testsupport::pidfdOpener()) {
        refusals() = 0;
        if (refused) testsupport::pidfdOpener() = [](pid_t) {
            ++refusals();
            errno = ENOSYS;
            return -1;
        };
    }
    ~PidfdChoice() { testsupport::pidfdOpener() = saved_; }
    PidfdChoice(const PidfdChoice&) = delete;
    PidfdChoice& operator=(const PidfdChoice&) = delete;
    static int& refusals() {
        static int count = 0;
        return count;
    }

private:
    testsupport::PidfdOpener saved_;
};

// Children that never end by themselves within these tests' time.
constexpr int kShortBoundMs = 50;
// Room for a start under a loaded machine or a sanitizer build; a child that ends by itself
// never waits this long.
constexpr int kLongBoundMs = 10000;
// What a kill and its reap may add to a bound.
constexpr std::uint32_t kKillSlackMs = 2000;

// What a bounded run gave: its end (or its kill at the bound, no earlier and not much
// later), its code and all it wrote.
void expectRun(const testsupport::BoundedRun& run, bool ended, int code, const std::string& output, int boundMs) {
    EXPECT_EQ(run.ended, ended);
    EXPECT_EQ(run.code, code);
    EXPECT_EQ(run.output, output);
    if (!ended) {
        EXPECT_GE(run.ms, static_cast<std::uint32_t>(boundMs));
        EXPECT_LT(run.ms, boundMs + kKillSlackMs);
    }
}

TEST(Processes, EveryRunEndsByItsBoundWithOrWithoutPidfd) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int boundMs;
        bool ended;
        int code;
        const char* output;
    } cases[] = {
        {"a child that never ends and never writes", {"sleep", "5"}, kShortBoundMs, false, -1, ""},
        {"a child that closes its output and never ends", {"sh", "-c", "exec >&- 2>&-; exec sleep 5"},
         kShortBoundMs, false, -1, ""},
        {"a child that ends by itself", {"sh", "-c", "echo said; exit 7"}, kLongBoundMs, true, 7, "said\n"},
        {"a child that closes its output, then ends", {"sh", "-c", "echo said; exec >&- 2>&-; sleep 0.05; exit 4"},
         kLongBoundMs, true, 4, "said\n"},
        {"a program that is not there", {"velt-no-such-program"}, kLongBoundMs, true, 127, ""},
    };
    platform::RealTimeSource real;
    for (const bool refused : {false, true}) {
        PidfdChoice pidfd(refused);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (refused ? ", pidfd_open refused" : ""));
            const int refusalsBefore = PidfdChoice::refusals();
            expectRun(testsupport::runProgramWithin(c.args, {}, c.boundMs), c.ended, c.code, c.output, c.boundMs);
            if (refused) {
                EXPECT_GT(PidfdChoice::refusals(), refusalsBefore);
            }

            // The same bound for the run that gives only the code and the output.
            const std::uint32_t start = real.nowMs();
            std::string output;
            EXPECT_EQ(testsupport::runProgram(c.args, output, {}, true, c.boundMs), c.code);
            EXPECT_EQ(output, c.output);
            EXPECT_LT(real.nowMs() - start, c.boundMs + kKillSlackMs);
        }
    }
}

// Stopping a program: a program that ends on the signal gives its code; one that ignores it
// is killed when the grace runs out, and the stop still ends by then.
TEST(Processes, AStopEndsByItsGrace) {
    struct Case {
        const char* what;
        const char* script;
        int code;
    } cases[] = {
        {"a program that ends on the signal", "trap 'exit 3' TERM; echo 'ready /a'; while :; do :; done", 3},
        {"a program that ignores the signal", "trap '' TERM; echo 'ready /a'; exec sleep 5", -1},
    };
    constexpr int kGraceMs = 100;
    platform::RealTimeSource real;
    for (const bool refused : {false, true}) {
        PidfdChoice pidfd(refused);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (refused ? ", pidfd_open refused" : ""));
            testsupport::EmulatorProcess program({"sh", "-c", c.script}, kLongBoundMs);
            ASSERT_TRUE(program.ready());
            EXPECT_EQ(program.socket(), "/a");
            const std::uint32_t start = real.nowMs();
            EXPECT_EQ(program.stop(SIGTERM, kGraceMs), c.code);
            EXPECT_LT(real.nowMs() - start, kGraceMs + kKillSlackMs);
        }
    }
}

// A child started now and watched later: stopped (SIGTERM) once its output says so, then
// watched on to its end; one that hangs, at its start or after the stop, is killed at the
// bound counted from its start, with the output it gave.
TEST(Processes, AStartedChildIsStoppedWhenItSaysSoAndEndsByItsBound) {
    // Room for a shell to start and write a line before it hangs.
    constexpr int kLineBoundMs = 200;
    struct Case {
        const char* what;
        const char* script;
        int boundMs;
        bool ended;
        int code;
        const char* output;
    } cases[] = {
        {"a child that hangs at its start", "exec sleep 5", kShortBoundMs, false, -1, ""},
        {"a child that closes its output and hangs", "exec >&- 2>&-; exec sleep 5", kShortBoundMs, false, -1, ""},
        {"a child that comes up and ends on the stop", "trap 'exit 3' TERM; echo 'ready /a'; while :; do :; done",
         kLongBoundMs, true, 3, "ready /a\n"},
        {"a child that comes up and ignores the stop", "trap '' TERM; echo 'ready /a'; exec sleep 5", kLineBoundMs,
         false, -1, "ready /a\n"},
        {"a child that is not to be stopped and ends by itself", "echo 'not ready'; sleep 0.05; exit 4", kLongBoundMs,
         true, 4, "not ready\n"},
    };
    const testsupport::StopWhen saysReady = [](const std::string& output) { return output.rfind("ready ", 0) == 0; };
    for (const bool refused : {false, true}) {
        PidfdChoice pidfd(refused);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (refused ? ", pidfd_open refused" : ""));
            testsupport::StartedChild child = testsupport::startBounded({"sh", "-c", c.script}, {}, true, c.boundMs);
            ASSERT_GT(child.pid, 0);
            expectRun(testsupport::finishBounded(child, saysReady), c.ended, c.code, c.output, c.boundMs);
            EXPECT_EQ(child.pid, -1);   // watched to its end: nothing left to watch or kill
        }
    }
}

// Children started side by side meet their bounds together: the bound counts from each
// child's start, so watching one to its bound leaves no time to wait for the next.
TEST(Processes, ChildrenStartedSideBySideMeetTheirBoundsTogether) {
    constexpr int kSideBySideBoundMs = 400;
    platform::RealTimeSource real;
    for (const bool refused : {false, true}) {
        PidfdChoice pidfd(refused);
        SCOPED_TRACE(refused ? "pidfd_open refused" : "pidfd_open");
        testsupport::StartedChild first = testsupport::startBounded({"sleep", "5"}, {}, true, kSideBySideBoundMs);
        testsupport::StartedChild second = testsupport::startBounded({"sleep", "5"}, {}, true, kSideBySideBoundMs);
        const testsupport::BoundedRun firstRun = testsupport::finishBounded(first);
        EXPECT_FALSE(firstRun.ended);
        EXPECT_GE(firstRun.ms, static_cast<std::uint32_t>(kSideBySideBoundMs));
        const std::uint32_t start = real.nowMs();
        const testsupport::BoundedRun secondRun = testsupport::finishBounded(second);
        EXPECT_FALSE(secondRun.ended);
        EXPECT_GE(secondRun.ms, static_cast<std::uint32_t>(kSideBySideBoundMs));
        // Only its kill and its reap, never a bound of its own again.
        EXPECT_LT(real.nowMs() - start, static_cast<std::uint32_t>(kSideBySideBoundMs / 2));
    }
}

// The file size limit a child is given holds for the files it writes, and a child given
// none keeps the test's own.
TEST(Processes, AChildWritesNoFileBeyondTheLimitItWasGiven) {
    const std::string folder = testsupport::makeTempFolder("velt-processes-limit");
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/written";
    struct Case {
        const char* what;
        rlim_t limit;
        int code;
        std::uintmax_t size;
    } cases[] = {
        {"limited to 16 KiB", 16u << 10, 1, 16u << 10},
        {"not limited", RLIM_INFINITY, 0, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The write past the limit fails (the signal it would raise is ignored) and the
        // writer says so with its code.
        testsupport::StartedChild child = testsupport::startBounded(
            {"sh", "-c", "trap '' XFSZ; head -c 20000 /dev/zero > \"$1\"", "sh", file}, {}, true, kLongBoundMs,
            c.limit);
        const testsupport::BoundedRun run = testsupport::finishBounded(child);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.code, c.code) << run.output;
        std::error_code ec;
        EXPECT_EQ(std::filesystem::file_size(file, ec), c.size);
        std::filesystem::remove(file, ec);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// With its error stream merged, what a program writes besides its "ready" line, before it
// and up to its end, is kept; whole once it is stopped.
TEST(Processes, AStoppedProgramLeavesWhatItWrote) {
    testsupport::EmulatorProcess program(
        {"sh", "-c", "trap 'echo late >&2; exit 3' TERM; echo early >&2; echo 'ready /a'; while :; do :; done"},
        kLongBoundMs, true);
    ASSERT_TRUE(program.ready());
    EXPECT_EQ(program.socket(), "/a");
    EXPECT_EQ(program.stop(SIGTERM, kLongBoundMs), 3);
    EXPECT_EQ(program.output(), "early\nlate\n");
}

// The names of the child's environment that these tests set, as the child has them
// ("NAME=value", sorted; a name given twice shows twice).
std::vector<std::string> ownEntries(const std::string& envOutput) {
    std::vector<std::string> entries;
    std::size_t from = 0;
    while (from < envOutput.size()) {
        const std::size_t end = envOutput.find('\n', from);
        const std::string line = envOutput.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.rfind("VELT_PROCESSES_", 0) == 0) entries.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The child's environment, made before the fork: the settings replace this process's own
// values or add to them, and the last of a repeated name counts.
TEST(Processes, TheChildGetsTheEnvironmentItWasGiven) {
    testsupport::ScopedEnv inherited("VELT_PROCESSES_INHERITED", "kept");
    testsupport::ScopedEnv replaced("VELT_PROCESSES_REPLACED", "old");
    struct Case {
        const char* what;
        testsupport::EnvSettings env;
        std::vector<std::string> entries;
    } cases[] = {
        {"no settings", {}, {"VELT_PROCESSES_INHERITED=kept", "VELT_PROCESSES_REPLACED=old"}},
        {"a setting replaced and one added",
         {{"VELT_PROCESSES_REPLACED", "new"}, {"VELT_PROCESSES_ADDED", "a=b c"}},
         {"VELT_PROCESSES_ADDED=a=b c", "VELT_PROCESSES_INHERITED=kept", "VELT_PROCESSES_REPLACED=new"}},
        {"a name set twice",
         {{"VELT_PROCESSES_ADDED", "first"}, {"VELT_PROCESSES_REPLACED", "new"}, {"VELT_PROCESSES_ADDED", "second"}},
         {"VELT_PROCESSES_ADDED=second", "VELT_PROCESSES_INHERITED=kept", "VELT_PROCESSES_REPLACED=new"}},
        {"an empty value", {{"VELT_PROCESSES_INHERITED", ""}},
         {"VELT_PROCESSES_INHERITED=", "VELT_PROCESSES_REPLACED=old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        ASSERT_EQ(testsupport::runProgram({"env"}, output, c.env, true, kLongBoundMs), 0) << output;
        EXPECT_EQ(ownEntries(output), c.entries);
    }
}

// The child's arguments, each as given (no shell between), and the program looked up in the
// PATH among the settings.
TEST(Processes, TheChildGetsItsArgumentsAndItsPath) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        testsupport::EnvSettings env;
        int code;
        const char* output;
    } cases[] = {
        {"arguments with spaces and signs",
         {"sh", "-c", "printf '%s|%s|%s' \"$1\" \"$2\" \"$3\"", "sh", "two words", "$HOME *", ""},
         {},
         0,
         "two words|$HOME *|"},
        {"a PATH among the settings where the program is not", {"sh", "-c", "exit 0"}, {{"PATH", "/nonexistent"}},
         127, ""},
        {"a program named with its folder, whatever the PATH", {"/bin/sh", "-c", "exit 5"}, {{"PATH", "/nonexistent"}},
         5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(testsupport::runProgram(c.args, output, c.env, true, kLongBoundMs), c.code) << output;
        EXPECT_EQ(output, c.output);
    }
}

}  // namespace
