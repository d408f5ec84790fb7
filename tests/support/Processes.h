#pragma once
// Child processes for tests: programs run to their end with fully controlled arguments
// (no shell), and the velt-emulator program started and stopped around a test. Every
// wait here is bounded in real time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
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

// Starts a program (looked up in PATH unless the name holds a slash) with the given extra
// environment settings, its standard output (and standard error too when mergeErrors) going
// into a pipe whose reading end *out receives. Gives the child's pid, or -1 when it could
// not be started (and then no pipe is left open).
inline pid_t spawnWithOutput(const std::vector<std::string>& args, const EnvSettings& env, bool mergeErrors,
                             int* out) {
    *out = -1;
    if (args.empty()) return -1;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        if (mergeErrors) ::dup2(pipeFds[1], 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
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

// Runs a program (looked up in PATH unless the name holds a slash) with the given extra
// environment settings, to its end. Gives its exit code (-1 when it did not exit) and
// its standard output, with standard error too when mergeErrors.
inline int runProgram(const std::vector<std::string>& args, std::string& output,
                      const std::vector<std::pair<std::string, std::string>>& env = {}, bool mergeErrors = true,
                      int timeoutMs = 30000) {
    output.clear();
    if (args.empty()) return -1;
    int out = -1;
    const pid_t pid = spawnWithOutput(args, env, mergeErrors, &out);
    if (pid <= 0) return -1;
    char buffer[4096];
    for (;;) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a program run under a bound on its whole run ended.
struct BoundedRun {
    bool ended = false;        // it ended by itself within the bound; else it was killed there
    int code = -1;             // its exit code; -1 when it did not exit (killed, signal)
    std::uint32_t ms = 0;      // real time from its start to its end or to the kill
    std::string output;        // standard output and standard error
};

// Runs a program (as runProgram does) for at most boundMs of real time in all, read on the
// time seam (the test must not have a virtual clock installed); a program still running then
// is killed. Its output closing early does not end the wait for its exit.
inline BoundedRun runProgramWithin(const std::vector<std::string>& args,
                                   const EnvSettings& env, int boundMs) {
    BoundedRun run;
    const std::uint32_t start = platform::ClockMs();
    int out = -1;
    const pid_t pid = spawnWithOutput(args, env, true, &out);
    if (pid <= 0) return run;
    const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto left = [&] {
        const std::uint32_t spent = platform::ClockMs() - start;
        return spent >= static_cast<std::uint32_t>(boundMs) ? 0 : boundMs - static_cast<int>(spent);
    };
    int status = 0;
    bool reaped = false;
    bool outputOpen = true;
    // Each turn waits for output or for the end; the turns are bounded by the output's
    // size and by the bound.
    char buffer[4096];
    while (!reaped && exitFd >= 0) {
        pollfd p[2] = {{exitFd, POLLIN, 0}, {outputOpen ? out : -1, POLLIN, 0}};
        const int ready = ::poll(p, 2, left());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;   // the bound
        if (p[1].revents != 0) {
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n > 0)
                run.output.append(buffer, static_cast<std::size_t>(n));
            else
                outputOpen = false;
        } else if (p[0].revents != 0) {
            reaped = ::waitpid(pid, &status, 0) == pid;
            run.ended = reaped;
        }
    }
    if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.ms = platform::ClockMs() - start;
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

// velt-emulator as a child: a fresh process on the real clock with its own state and
// socket folders. It prints "ready <socket>" once it answers.
class EmulatorProcess {
public:
    EmulatorProcess(const std::string& program, const std::string& stateDir, const std::string& socketDir,
                    std::vector<std::string> extra = {})
        : EmulatorProcess(withFolders(program, stateDir, socketDir, std::move(extra))) {}
    // The program and its options as given in args; each byte of its "ready" line may take
    // up to readyWaitMs.
    explicit EmulatorProcess(const std::vector<std::string>& args, int readyWaitMs = 5000) {
        pid_ = spawnWithOutput(args, {}, false, &out_);
        if (pid_ <= 0) return;
        std::string line;
        if (readLine(out_, line, readyWaitMs) && line.rfind("ready ", 0) == 0) socket_ = line.substr(6);
    }
    ~EmulatorProcess() { stop(); }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    bool ready() const { return !socket_.empty(); }
    const std::string& socket() const { return socket_; }
    int stop(int signal = SIGTERM) {
        int status = -1;
        if (pid_ > 0) {
            ::kill(pid_, signal);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
};

}  // namespace testsupport
