#pragma once
// The emulated drive's record of its traffic, for tests and for the emulator program's
// trace file: every mailbox sector, tunnel packet and link frame in both directions.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace emu {

enum class TraceLayer : std::uint8_t { Sector, Tunnel, Frame, Scsi };
enum class TraceDirection : std::uint8_t { HostToDrive, DriveToHost };

struct TraceEntry {
    std::uint32_t timeMs;          // the time seam's clock when recorded
    TraceLayer layer;
    TraceDirection direction;
    std::vector<std::uint8_t> bytes;
    std::string note;              // short free text (command name, fault injected, ...)
};

class Trace {
public:
    void record(TraceLayer layer, TraceDirection direction, const std::uint8_t* data, std::size_t size,
                std::string note = {});
    std::vector<TraceEntry> entries() const;
    std::vector<TraceEntry> entries(TraceLayer layer) const;
    void clear();
    // Off by default in the program, on in tests; a disabled trace records nothing.
    void setEnabled(bool enabled);
    bool enabled() const;
    // One line per entry: time, layer, direction, hex bytes, note.
    void write(std::FILE* out) const;

private:
    mutable std::mutex mutex_;
    bool enabled_ = true;
    std::vector<TraceEntry> entries_;
};

const char* toString(TraceLayer layer);
const char* toString(TraceDirection direction);

}  // namespace emu
