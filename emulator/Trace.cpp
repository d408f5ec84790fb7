/*
 * Collects the emulated drive's traffic as timestamped TraceEntry records, each holding a copy of
 * the bytes and a note. A single mutex guards the entry list and the enabled flag, so writers and
 * readers may run on different threads. Readers get copies of the entries, and write prints them
 * as text.
 */
#include "emulator/Trace.h"

#include "platform/Clock.h"

namespace emu {

void Trace::record(TraceLayer layer, TraceDirection direction, const std::uint8_t* data, std::size_t size,
                   std::string note) {
    // The enabled check runs under the lock, so a concurrent setEnabled(false) is seen before the
    // entry is added.
    std::lock_guard lock(mutex_);
    if (!enabled_) return;
    // The bytes are copied, so the caller's buffer may change or be wiped right after the call.
    entries_.push_back(TraceEntry{platform::ClockMs(), layer, direction,
                                  std::vector<std::uint8_t>(data, data + size), std::move(note)});
}

std::vector<TraceEntry> Trace::entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so later records do not change what the caller holds.
    return entries_;
}

std::vector<TraceEntry> Trace::entries(TraceLayer layer) const {
    std::lock_guard lock(mutex_);
    std::vector<TraceEntry> out;
    for (const auto& e : entries_)
        if (e.layer == layer) out.push_back(e);
    return out;
}

void Trace::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void Trace::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

bool Trace::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void Trace::write(std::FILE* out) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        // Time is right-aligned in 10 columns and the layer padded to 6, which keeps the hex
        // column aligned across lines.
        std::fprintf(out, "%10u %-6s %s ", e.timeMs, toString(e.layer), toString(e.direction));
        for (std::uint8_t b : e.bytes) std::fprintf(out, "%02x", b);
        if (!e.note.empty()) std::fprintf(out, " # %s", e.note.c_str());
        std::fputc('\n', out);
    }
}

const char* toString(TraceLayer layer) {
    switch (layer) {
        case TraceLayer::Sector: return "sector";
        case TraceLayer::Tunnel: return "tunnel";
        case TraceLayer::Frame: return "frame";
        case TraceLayer::Scsi: return "scsi";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

const char* toString(TraceDirection direction) {
    return direction == TraceDirection::HostToDrive ? "h>d" : "d>h";
}

}  // namespace emu
