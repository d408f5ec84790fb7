#include "tests/bench/EmulatorProgram.h"

#include <stdexcept>

namespace {
// How long the program may take to answer after its start.
constexpr int kReadyWaitMs = 10000;

std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& options) {
    std::vector<std::string> args{program};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}
}  // namespace

// A program that did not answer is ended again by the process's own destructor.
EmulatorProgram::EmulatorProgram(const std::string& program, const std::vector<std::string>& options)
    : process_(commandLine(program, options), kReadyWaitMs) {
    if (!process_.ready()) throw std::runtime_error("velt-emulator did not start (" + program + ")");
}
