#pragma once
// Internal state of the machine model, shared by the files of platform/.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Machine.h"

namespace platform {

// Case-insensitive comparison, as device paths and letters are compared by the system.
bool equalNoCase(const std::string& a, const std::string& b);

struct Machine::Impl {
    struct KnownDisk {
        std::shared_ptr<AttachedDisk> disk;
        std::string path;
        std::uint32_t number = 0;
        char letter = 0;                   // given when its volume is first seen
        Handle lockHolder = InvalidHandle;
        bool mounted = true;
    };
    enum class Kind { Disk, Volume, Event };
    struct HandleObject {
        Kind kind = Kind::Disk;
        std::string path;                  // as opened
        std::uint32_t diskNumber = 0;      // disk and volume handles
        DeviceAccess access = AccessNone;
        bool signalled = false;            // events
    };
    struct PendingSrb {
        AspiSrbExecScsi* srb = nullptr;
        std::uint32_t remaining = 0;       // 0xFFFFFFFF: never completes
        std::uint8_t finalStatus = AspiComplete;
    };
    struct SetSnapshot {
        InterfaceClass interfaceClass = InterfaceClass::Disk;
        std::vector<std::string> paths;
    };

    mutable std::recursive_mutex mutex;
    int platformId = PlatformPassThrough;
    bool aspiInstalled = false;
    std::uint8_t aspiSupportStatus = AspiComplete;
    bool aspiModuleLoaded = false;
    std::vector<std::shared_ptr<AttachedDisk>> attached;
    std::vector<std::shared_ptr<DiskSource>> sources;
    std::deque<KnownDisk> known;           // every disk ever seen, by first sighting (stable addresses)
    std::vector<FaultRule> faults;
    std::vector<TraceEntry> traceLog;
    std::map<Handle, HandleObject> handles;
    Handle nextHandle = 0x100;
    std::map<InterfaceSet, SetSnapshot> sets;
    InterfaceSet nextSet = 0x10;
    std::vector<PendingSrb> pending;
    char nextLetter = 'C';

    void resetLocked();
    // Present disks in machine order (attached first, then each source's), registered in
    // `known` with their numbers.
    std::vector<KnownDisk*> presentDisks();
    KnownDisk* knownByNumber(std::uint32_t number);
    KnownDisk* knownByPath(const std::string& path);
    // The volume a present disk shows now, with its letter assigned on first sight.
    std::optional<VolumeImage> volumeOf(KnownDisk& disk);
    static std::string volumePathOf(const KnownDisk& disk);
    // Names a fault rule may use for a device.
    std::vector<std::string> namesOf(const KnownDisk& disk, bool volume) const;
    // Finds and consumes a matching rule.
    std::optional<FaultRule> takeFault(Fault fault, const std::vector<std::string>& names, int opcode = -1);
    std::optional<FaultRule> takeClassFault(Fault fault, InterfaceClass interfaceClass);
    // Whether a rule of this kind may still hit (consumes nothing).
    bool faultArmed(Fault fault) const;
    HandleObject* handle(Handle h, Kind kind);
    // The trace keeps the most recent calls only: a tool that runs for hours (every
    // mailbox poll is three calls) must not grow without end. Past the bound the oldest
    // half goes at once, so recording stays cheap.
    static constexpr std::size_t kMaxTraceEntries = std::size_t{1} << 17;
    void record(TraceEntry entry) {
        if (traceLog.size() >= kMaxTraceEntries)
            traceLog.erase(traceLog.begin(), traceLog.begin() + static_cast<std::ptrdiff_t>(kMaxTraceEntries / 2));
        traceLog.push_back(std::move(entry));
    }
    // Moves ASPI commands in flight one step on.
    void progressPending();
    bool eventCanBeSignalled(Handle event) const;
    void signal(Handle event);
    std::uint32_t aspiSend(void* srb);
};

}  // namespace platform
