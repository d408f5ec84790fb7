#include "tests/bench/EmulatorProgram.h"

#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// How long the program may take to answer after its start.
constexpr int kReadyWaitMs = 10000;
}  // namespace

EmulatorProgram::EmulatorProgram(const std::string& program, const std::vector<std::string>& options) {
    std::vector<std::string> args{program};
    args.insert(args.end(), options.begin(), options.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, kReadyWaitMs) <= 0 || ::read(out[0], &c, 1) != 1) break;
        if (c == '\n') break;
        line += c;
    }
    out_ = out[0];   // kept open: the program may write more
    if (line.rfind("ready ", 0) != 0) {
        stop();
        throw std::runtime_error("velt-emulator did not start (" + program + ")");
    }
    socket_ = line.substr(6);
}

EmulatorProgram::~EmulatorProgram() { stop(); }

void EmulatorProgram::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}
