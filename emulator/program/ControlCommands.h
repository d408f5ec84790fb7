#pragma once
// The emulator program's control commands (plug, unplug, swipes, faults, trace, state)
// as words, the way velt-emulator-ctl sends them, and the state print for a person.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/scsi/EmulatedDrive.h"

namespace emu {

// What the control commands may change outside the drive itself.
struct ProgramControl {
    EmulatedDrive* drive = nullptr;
    std::string name;
    std::string traceFile;          // empty: the trace is off
    bool shutdownRequested = false;
};

struct ControlResult {
    bool done = false;
    std::string text;
};

ControlResult runControl(ProgramControl& program, const std::vector<std::string>& words);

// The drive's state for a person: presence, kind, lock state, mode, slots with their
// decoded fingerprint records, pending faults.
std::string describeDrive(EmulatedDrive& drive, const std::string& name);

// One fingerprint record as text: permission byte 0, finger byte 1, user id (LE32 at 4),
// registration date "yyyyMMdd" at 8, Latin-1 name from 16 up to its zero.
std::string decodeFingerRecord(const std::vector<std::uint8_t>& record);

}  // namespace emu
