#pragma once
// Starts the velt-emulator program for a test and stops it again: a fresh process on the
// real clock with its own state and socket folders. It prints "ready <socket>" once it
// answers; every wait here is bounded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

class EmulatorProcess {
public:
    EmulatorProcess(const std::string& program, const std::string& stateDir, const std::string& socketDir,
                    std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {program, "--state", stateDir, "--socket-dir", socketDir};
        args.insert(args.end(), extra.begin(), extra.end());
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipeFds[1], 1);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
        std::string line;
        if (readLine(out_, line, 5000) && line.rfind("ready ", 0) == 0) socket_ = line.substr(6);
    }
    ~EmulatorProcess() { stop(); }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    bool ready() const { return !socket_.empty(); }
    const std::string& socket() const { return socket_; }
    int stop() {
        int status = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string socket_;
};

}  // namespace testsupport
