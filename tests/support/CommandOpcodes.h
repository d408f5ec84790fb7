#pragma once
// The commands the emulated drive was sent, by number: the positions its fault rules name.
// Every command leaves exactly one host-to-drive SCSI line in the drive's trace, whether it
// was answered or not, so a test can arm a rule by position and then check that the command
// there was the one it meant.
#include <cstdint>
#include <vector>

#include "emulator/Trace.h"

namespace testsupport {

// The opcode of each command in the order the drive took them; -1 for a request so malformed
// that it carried no command bytes.
inline std::vector<int> commandOpcodes(const emu::Trace& trace) {
    std::vector<int> opcodes;
    for (const emu::TraceEntry& entry : trace.entries(emu::TraceLayer::Scsi))
        if (entry.direction == emu::TraceDirection::HostToDrive)
            opcodes.push_back(entry.bytes.empty() ? -1 : entry.bytes[0]);
    return opcodes;
}

}  // namespace testsupport
