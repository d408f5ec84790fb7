#pragma once
// Child processes for tests: programs run to their end with fully controlled arguments
// (no shell), and the velt-emulator program started and stopped around a test. Every
// wait here is bounded in real time, read on the real clock whatever clock the test has
// put on the time seam.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace testsupport {

inline std::string makeTempFolder(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    const char* dir = ::mkdtemp(buffer.data());
    return dir ? dir : "";
}

// Reads one line from a pipe, waiting at most timeoutMs of real time for each byte.
inline bool readLine(int fd, std::string& line, int timeoutMs) {
    line.clear();
    for (int rounds = 0; rounds < 4096; ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

using EnvSettings = std::vector<std::pair<std::string, std::string>>;

// How the end of a child is watched: through the descriptor pidfd_open gives, or, where the
// system refuses that (an older kernel, a sandbox), by asking waitpid at short steps. The
// tests of this code put a refusal in its place.
using PidfdOpener = int (*)(pid_t pid);
inline int systemPidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
inline PidfdOpener& pidfdOpener() {
    static PidfdOpener opener = systemPidfdOpen;
    return opener;
}

namespace processdetail {

// The steps of a wait that has no descriptor to watch.
inline constexpr int kStepMs = 5;

// A bound in real time, whatever clock the test has put on the time seam.
class RealBound {
public:
    explicit RealBound(int ms) : start_(real_.nowMs()), ms_(ms < 0 ? 0u : static_cast<std::uint32_t>(ms)) {}
    std::uint32_t spent() { return real_.nowMs() - start_; }
    int left() {
        const std::uint32_t used = spent();
        return used >= ms_ ? 0 : static_cast<int>(ms_ - used);
    }
    // At most a step, and never past the bound.
    void pause() { real_.sleepMs(static_cast<std::uint32_t>(std::min(left(), kStepMs))); }

private:
    platform::RealTimeSource real_;
    std::uint32_t start_;
    std::uint32_t ms_;
};

// The child's environment, "NAME=value" each: this process's own, with the settings in
// place of the same names or added (the last of a name repeated among them counts).
inline std::vector<std::string> environmentWith(const EnvSettings& env) {
    auto setHere = [&env](const std::string& name, std::size_t after) {
        for (std::size_t i = after; i < env.size(); ++i)
            if (env[i].first == name) return true;
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!setHere(text.substr(0, text.find('=')), 0)) entries.push_back(text);
    }
    for (std::size_t i = 0; i < env.size(); ++i)
        if (!setHere(env[i].first, i + 1)) entries.push_back(env[i].first + "=" + env[i].second);
    return entries;
}

// The files a program's name stands for, to be tried in order as execvp would: the name
// itself when it holds a slash, else the name in each folder of the PATH the child gets
// (/bin:/usr/bin without one; an empty entry is the current folder).
inline std::vector<std::string> programFiles(const std::string& program, const std::vector<std::string>& environment) {
    if (program.find('/') != std::string::npos) return {program};
    std::string path = "/bin:/usr/bin";
    for (const std::string& entry : environment)
        if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
    std::vector<std::string> files;
    for (std::size_t from = 0;;) {
        const std::size_t colon = path.find(':', from);
        const std::string folder = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        files.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return files;
}

}  // namespace processdetail

// Waits at most boundMs of real time for a child of ours to end, and reaps it. True, with
// its status, when it ended by then; false when it still runs (or is no child of ours).
inline bool reapWithin(pid_t pid, int boundMs, int& status) {
    processdetail::RealBound bound(boundMs);
    const int exitFd = pidfdOpener()(pid);
    bool reaped = false;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        if ((r < 0 && errno != EINTR) || bound.left() == 0) break;
        if (exitFd >= 0) {
            pollfd p{exitFd, POLLIN, 0};
            (void)::poll(&p, 1, bound.left());
        } else {
            bound.pause();
        }
    }
    if (exitFd >= 0) ::close(exitFd);
    return reaped;
}

// Starts a program (looked up in PATH unless the name holds a slash) with the given extra
// environment settings, its standard output (and standard error too when mergeErrors) going
// into a pipe whose reading end *out receives. Gives the child's pid, or -1 when it could
// not be started (and then no pipe is left open). A program that is not there ends with
// code 127. A fileSizeLimit limits the size of any file the program writes (soft and hard
// limit, in bytes), as a full or small file system would; a child that cannot be given
// the limit does not run the program and ends with code 126.
inline pid_t spawnWithOutput(const std::vector<std::string>& args, const EnvSettings& env, bool mergeErrors,
                             int* out, rlim_t fileSizeLimit = RLIM_INFINITY) {
    *out = -1;
    if (args.empty()) return -1;
    // All the child needs is made here. The test process may run threads, one of which can
    // hold a lock of the C library at the fork, never to be let go in the child: so after
    // the fork the child only moves descriptors and calls execve.
    std::vector<std::string> environment = processdetail::environmentWith(env);
    const std::vector<std::string> files = processdetail::programFiles(args[0], environment);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const rlimit limit{fileSizeLimit, fileSizeLimit};
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        if (mergeErrors) ::dup2(pipeFds[1], 2);
        // One system call: nothing is allocated and no lock is taken.
        if (fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        for (const std::string& file : files) ::execve(file.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    *out = pipeFds[0];
    return pid;
}

// How a program run under a bound on its whole run ended.
struct BoundedRun {
    bool ended = false;        // it ended by itself within the bound; else it was killed there
    int code = -1;             // its exit code; -1 when it did not exit (killed, signal)
    std::uint32_t ms = 0;      // real time from its start to its end or to the kill
    std::string output;        // standard output, and standard error too when merged
};

// How long a killed child may take to be reaped; it cannot refuse a kill, so only a
// system in trouble takes that long.
inline constexpr int kReapAfterKillMs = 5000;

// A child started with a bound in real time on its whole run, counted from its start, to
// be watched to its end later (finishBounded): children started side by side all meet
// their bounds together, however long the watch of the ones before took.
struct StartedChild {
    pid_t pid = -1;   // -1 when it could not be started, or once it was watched to its end
    int out = -1;     // the reading end of its output
    processdetail::RealBound bound{0};
};

// Starts a program as spawnWithOutput does, with a bound of boundMs of real time from now.
inline StartedChild startBounded(const std::vector<std::string>& args, const EnvSettings& env, bool mergeErrors,
                                 int boundMs, rlim_t fileSizeLimit = RLIM_INFINITY) {
    const processdetail::RealBound bound(boundMs);
    int out = -1;
    const pid_t pid = spawnWithOutput(args, env, mergeErrors, &out, fileSizeLimit);
    return StartedChild{pid > 0 ? pid : -1, out, bound};
}

// What a child's output says when it is to be stopped (it has come up, say).
using StopWhen = std::function<bool(const std::string& output)>;

// Watches a started child to its end, gathering its output, until its bound; a child still
// running then is killed. When its output so far satisfies stopWhen, it is sent SIGTERM
// once and watched on to its end within the same bound. Its output closing early does not
// end the wait for its exit. The child is reaped and its output closed.
inline BoundedRun finishBounded(StartedChild& child, const StopWhen& stopWhen = {}) {
    BoundedRun run;
    const pid_t pid = child.pid;
    const int out = child.out;
    child.pid = -1;
    child.out = -1;
    if (pid <= 0) return run;
    processdetail::RealBound& bound = child.bound;
    const int exitFd = pidfdOpener()(pid);
    int status = 0;
    bool reaped = false;
    bool gone = false;   // no child of ours any more (reaped elsewhere): nothing to kill
    bool outputOpen = true;
    bool stopSent = false;
    // Each turn waits for the end or for output, at most for what is left of the bound (a
    // step, when the end has no descriptor to watch); the turns that read are bounded by the
    // output's size and by the bound.
    char buffer[4096];
    for (;;) {
        if (exitFd < 0) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            reaped = r == pid;
            gone = r < 0 && errno != EINTR;
            if (reaped || gone) break;
        }
        const int left = bound.left();
        if (left == 0) break;
        if (exitFd < 0 && !outputOpen) {
            bound.pause();
            continue;
        }
        pollfd p[2] = {{exitFd, POLLIN, 0}, {outputOpen ? out : -1, POLLIN, 0}};
        const int ready = ::poll(p, 2, exitFd >= 0 ? left : std::min(left, processdetail::kStepMs));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (p[0].revents != 0) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            reaped = r == pid;
            gone = r < 0 && errno != EINTR;
            if (reaped || gone) break;
        } else if (p[1].revents != 0) {
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n > 0)
                run.output.append(buffer, static_cast<std::size_t>(n));
            else
                outputOpen = false;
            if (n > 0 && !stopSent && stopWhen && stopWhen(run.output)) {
                ::kill(pid, SIGTERM);
                stopSent = true;
            }
        }
    }
    run.ended = reaped;
    if (!reaped && !gone) {
        ::kill(pid, SIGKILL);
        (void)reapWithin(pid, kReapAfterKillMs, status);
    }
    run.ms = bound.spent();
    // What it wrote before its end is all still in the pipe.
    for (int turns = 0; turns < 4096; ++turns) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    if (exitFd >= 0) ::close(exitFd);
    ::close(out);
    if (run.ended && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
}

// Runs a program (looked up in PATH unless the name holds a slash) with the given extra
// environment settings for at most boundMs of real time in all; a program still running
// then is killed. Its output closing early does not end the wait for its exit.
inline BoundedRun runProgramBounded(const std::vector<std::string>& args, const EnvSettings& env, bool mergeErrors,
                                    int boundMs) {
    StartedChild child = startBounded(args, env, mergeErrors, boundMs);
    return finishBounded(child);
}

// Runs a program to its end, for at most timeoutMs of real time in all (then it is
// killed). Gives its exit code (-1 when it did not exit) and its standard output, with
// standard error too when mergeErrors.
inline int runProgram(const std::vector<std::string>& args, std::string& output, const EnvSettings& env = {},
                      bool mergeErrors = true, int timeoutMs = 30000) {
    BoundedRun run = runProgramBounded(args, env, mergeErrors, timeoutMs);
    output = std::move(run.output);
    return run.code;
}

// runProgramBounded with standard output and standard error together.
inline BoundedRun runProgramWithin(const std::vector<std::string>& args, const EnvSettings& env, int boundMs) {
    return runProgramBounded(args, env, true, boundMs);
}

// velt-emulator as a child: a fresh process on the real clock with its own state and
// socket folders. It prints "ready <socket>" once it answers.
class EmulatorProcess {
public:
    EmulatorProcess(const std::string& program, const std::string& stateDir, const std::string& socketDir,
                    std::vector<std::string> extra = {})
        : EmulatorProcess(withFolders(program, stateDir, socketDir, std::move(extra))) {}
    // The program and its options as given in args; each byte of its "ready" line may take
    // up to readyWaitMs. With mergeErrors its error stream shares the pipe: lines before
    // the "ready" line (at most kLinesBeforeReady) and whatever follows it are kept for
    // output(). The program must not write more than the pipe holds (64 KiB) before it ends.
    explicit EmulatorProcess(const std::vector<std::string>& args, int readyWaitMs = 5000, bool mergeErrors = false) {
        pid_ = spawnWithOutput(args, {}, mergeErrors, &out_);
        if (pid_ <= 0) return;
        std::string line;
        for (int lines = 0; lines <= kLinesBeforeReady && readLine(out_, line, readyWaitMs); ++lines) {
            if (line.rfind("ready ", 0) == 0) {
                socket_ = line.substr(6);
                break;
            }
            output_ += line + "\n";
        }
    }
    ~EmulatorProcess() { stop(); }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    static constexpr int kLinesBeforeReady = 64;

    bool ready() const { return !socket_.empty(); }
    const std::string& socket() const { return socket_; }
    // The running program's pid, -1 once stopped.
    pid_t pid() const { return pid_; }
    // What the program wrote besides its "ready" line (its error stream too, when merged);
    // whole once stop() has returned.
    const std::string& output() const { return output_; }
    // Sends the signal and waits at most graceMs of real time for the end; a program still
    // running then is killed. Its exit code, or -1 when it did not exit by itself.
    int stop(int signal = SIGTERM, int graceMs = 10000) {
        int status = 0;
        bool exited = false;
        if (pid_ > 0) {
            ::kill(pid_, signal);
            if (reapWithin(pid_, graceMs, status)) {
                exited = WIFEXITED(status);
            } else {
                ::kill(pid_, SIGKILL);
                (void)reapWithin(pid_, kReapAfterKillMs, status);
            }
            pid_ = -1;
        }
        if (out_ >= 0) {
            // The program has ended: all it wrote is in the pipe, taken without waiting.
            char buffer[4096];
            for (int turns = 0; turns < 4096; ++turns) {
                pollfd p{out_, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) break;
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n <= 0) break;
                output_.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(out_);
        }
        out_ = -1;
        return exited ? WEXITSTATUS(status) : -1;
    }

private:
    static std::vector<std::string> withFolders(const std::string& program, const std::string& stateDir,
                                                const std::string& socketDir, std::vector<std::string> extra) {
        std::vector<std::string> args = {program, "--state", stateDir, "--socket-dir", socketDir};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string socket_;
    std::string output_;
};

}  // namespace testsupport
