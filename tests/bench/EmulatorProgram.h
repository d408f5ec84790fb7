#pragma once
// velt-emulator as a child process of a benchmark, in folders the benchmark gives it. The
// constructor returns once the program printed "ready <socket>", that is once it answers;
// the destructor ends it with SIGTERM (it saves its state first) and waits for it.
#include <string>
#include <vector>

#include "tests/support/Processes.h"

class EmulatorProgram {
public:
    EmulatorProgram(const std::string& program, const std::vector<std::string>& options);
    EmulatorProgram(const EmulatorProgram&) = delete;
    EmulatorProgram& operator=(const EmulatorProgram&) = delete;
    const std::string& socket() const { return process_.socket(); }

private:
    testsupport::EmulatorProcess process_;
};
