// Devices, pass-through, device numbers, interface sets, events, sleeping and the ASPI
// library, served by the machine model.
#include "platform/System.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/Clock.h"
#include "platform/MachineImpl.h"

namespace platform {

namespace {

// One value per thread, so LastError on each thread reports only that thread's most recent call.
thread_local std::uint32_t threadLastError = ErrorSuccess;

Machine::Impl& machine() { return Machine::instance().impl(); }

// Used where a call stops early without leaving a trace entry.
bool fail(std::uint32_t code) {
    threadLastError = code;
    return false;
}

// Only the address of this object matters: it is the module handle that LoadModule hands out and
// that GetModuleProc and FreeModule compare against.
char aspiModuleToken;

std::uint32_t aspiSupportInfoEntry() {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    // One adapter per present disk. presentDisks also registers any disk seen for the first time.
    const std::size_t adapters = m.presentDisks().size();
    TraceEntry entry;
    entry.call = "aspiSupportInfo";
    entry.ok = m.aspiSupportStatus == AspiComplete;
    entry.error = m.aspiSupportStatus;
    m.record(entry);
    // Status in bits 8 to 15 and the adapter count, capped at 255, in the low byte: with
    // AspiComplete and 3 disks the result is (AspiComplete << 8) | 3.
    return (std::uint32_t{m.aspiSupportStatus} << 8) | static_cast<std::uint32_t>(std::min<std::size_t>(adapters, 255));
}

// Reached through the pointer from GetModuleProc, so it takes the machine lock itself before
// handing the SRB to aspiSend.
std::uint32_t aspiSendCommandEntry(void* srb) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    return m.aspiSend(srb);
}

bool isLetterPath(const std::string& path) {
    // Matches only the six-character form backslash, backslash, dot, backslash, letter, colon, as
    // in \\.\D:.
    return path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 && path[5] == ':' &&
           std::isalpha(static_cast<unsigned char>(path[4]));
}

}  // namespace

std::uint32_t LastError() { return threadLastError; }
void SetLastError(std::uint32_t code) { threadLastError = code; }

int QueryPlatformId() {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    TraceEntry entry;
    entry.call = "platformId";
    // A consumed PlatformQueryFails rule makes this call report 0; the trace marks it failed, and
    // the thread's last error is left unchanged.
    const bool failed = m.takeFault(Fault::PlatformQueryFails, {}).has_value();
    entry.ok = !failed;
    m.record(entry);
    return failed ? 0 : m.platformId;
}

// ---------------------------------------------------------------- handles

Handle OpenDevice(const std::string& path, DeviceAccess access) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    TraceEntry entry;
    entry.call = "open";
    entry.path = path;
    entry.access = access;
    // Every outcome, success included, records one trace entry and sets the thread's last error
    // (ErrorSuccess on success).
    auto done = [&](Handle h, std::uint32_t error) {
        entry.ok = h != InvalidHandle;
        entry.error = error;
        m.record(entry);
        threadLastError = error;
        return h;
    };
    auto make = [&](Machine::Impl::Kind kind, std::uint32_t number) {
        // Each open takes the next number from nextHandle, which this file only increases, so a
        // closed handle's number is not handed out again here.
        const Handle h = m.nextHandle++;
        m.handles[h] = Machine::Impl::HandleObject{kind, path, number, access, false};
        return done(h, ErrorSuccess);
    };

    // Present disks are scanned in machine order and the first match wins. For each disk, the
    // volume forms (drive letter or volume path) are tried before the disk's interface path.
    std::vector<Machine::Impl::KnownDisk*> disks = m.presentDisks();
    for (Machine::Impl::KnownDisk* disk : disks) {
        const bool byLetter = isLetterPath(path);
        bool isVolume = false;
        if (byLetter || equalNoCase(path, Machine::Impl::volumePathOf(*disk))) {
            // volumeOf gives the letter on first sight, so it runs before disk->letter is
            // compared; a disk with no volume cannot match a volume path or a letter.
            if (!m.volumeOf(*disk)) continue;
            isVolume = byLetter ? disk->letter && std::toupper(static_cast<unsigned char>(path[4])) == disk->letter
                                : true;
        }
        if (isVolume) {
            // Fault rules are consulted only once a device has matched, so a rule never fires for
            // a path that names nothing.
            if (m.takeFault(Fault::VolumeOpenFails, m.namesOf(*disk, true))) return done(InvalidHandle, ErrorAccessDenied);
            return make(Machine::Impl::Kind::Volume, disk->number);
        }
        if (!byLetter && equalNoCase(path, disk->path)) {
            if (m.takeFault(Fault::OpenFails, m.namesOf(*disk, false))) return done(InvalidHandle, ErrorFileNotFound);
            return make(Machine::Impl::Kind::Disk, disk->number);
        }
    }
    // An unmatched path, or a letter that no present volume holds, gives file not found.
    return done(InvalidHandle, ErrorFileNotFound);
}

bool CloseHandle(Handle handle) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    auto it = m.handles.find(handle);
    // An unknown handle fails without a trace entry.
    if (it == m.handles.end()) return fail(ErrorInvalidHandle);
    // Copied before erase, because erase destroys the map entry.
    const Machine::Impl::HandleObject object = it->second;
    m.handles.erase(it);
    // Closing an event leaves no trace entry.
    if (object.kind == Machine::Impl::Kind::Event) {
        // A command still in flight must not signal a handle that is gone.
        for (auto& p : m.pending) {
            if (p.srb->postEvent == handle) p.srb->postEvent = InvalidHandle;
        }
        return true;
    }
    TraceEntry entry;
    entry.call = "close";
    entry.path = object.path;
    bool ok = true;
    // If the number no longer names a known disk, the close succeeds and no fault rule is
    // consulted. Closing the volume handle that holds the lock frees the lock.
    if (Machine::Impl::KnownDisk* disk = m.knownByNumber(object.diskNumber)) {
        if (object.kind == Machine::Impl::Kind::Volume && disk->lockHolder == handle) disk->lockHolder = InvalidHandle;
        // The handle is already gone from the map, so a CloseFails rule reports failure even
        // though the handle is not kept.
        if (m.takeFault(Fault::CloseFails, m.namesOf(*disk, object.kind == Machine::Impl::Kind::Volume))) ok = false;
    }
    entry.ok = ok;
    entry.error = ok ? ErrorSuccess : ErrorInvalidHandle;
    m.record(entry);
    return ok ? true : fail(ErrorInvalidHandle);
}

// ---------------------------------------------------------------- pass-through

bool ScsiPassThroughDirect(Handle handle, PassThroughBlock* block, std::uint32_t inSize, std::uint32_t outSize,
                           std::uint32_t* bytesReturned) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    TraceEntry entry;
    entry.call = "passThrough";
    auto done = [&](bool ok, std::uint32_t error) {
        entry.ok = ok;
        entry.error = error;
        m.record(entry);
        threadLastError = error;
        return ok;
    };
    // The request goes on only if handle() finds a disk handle for this number.
    Machine::Impl::HandleObject* object = m.handle(handle, Machine::Impl::Kind::Disk);
    if (!object) return done(false, ErrorInvalidHandle);
    entry.path = object->path;
    // Pass-through needs read-write access.
    if (object->access != AccessReadWrite) return done(false, ErrorAccessDenied);
    if (!block) return done(false, ErrorInvalidParameter);
    PassThroughRequest& request = block->request;
    // The trace copies at most the CDB array's size, because tracing happens before cdbLength is
    // checked.
    entry.cdb.assign(request.cdb, request.cdb + std::min<std::size_t>(request.cdbLength, sizeof request.cdb));
    entry.dataIn = request.dataIn;
    entry.targetId = request.targetId;
    entry.length = request.dataTransferLength;
    entry.timeout = request.timeOutValue;
    // Sense is either not asked for (length 0), or it must sit at the block's sense field, be no
    // longer than PassThroughSenseSize, and end within outSize.
    const bool senseWellPlaced =
        request.senseInfoLength == 0 ||
        (request.senseInfoOffset == offsetof(PassThroughBlock, sense) && request.senseInfoLength <= PassThroughSenseSize &&
         request.senseInfoOffset + request.senseInfoLength <= outSize);
    // The sizes must fit the request layout, the CDB length must be 1 to the array size, the
    // direction must be known, and a declared data phase needs a buffer; otherwise the call fails
    // with invalid parameter.
    if (inSize != sizeof(PassThroughRequest) || request.length != sizeof(PassThroughRequest) ||
        outSize < sizeof(PassThroughRequest) || outSize > sizeof(PassThroughBlock) || !senseWellPlaced ||
        request.cdbLength == 0 || request.cdbLength > sizeof request.cdb || request.dataIn > PassThroughUnspecified ||
        (request.dataIn != PassThroughUnspecified && request.dataTransferLength > 0 && !request.dataBuffer))
        return done(false, ErrorInvalidParameter);

    Machine::Impl::KnownDisk* disk = m.knownByNumber(object->diskNumber);
    // A disk removed after the open makes the handle report not ready.
    if (!disk || !disk->disk || !disk->disk->present()) return done(false, ErrorNotReady);
    const std::vector<std::string> names = m.namesOf(*disk, false);
    const int opcode = request.cdb[0];
    // PassThroughFails hits before execute, so the disk never sees the command.
    if (m.takeFault(Fault::PassThroughFails, names, opcode)) return done(false, ErrorIoDevice);

    ScsiExchange exchange;
    std::memcpy(exchange.cdb, request.cdb, request.cdbLength);
    exchange.cdbLength = request.cdbLength;
    // Direction Unspecified or a zero length means no data phase: the exchange gets a null buffer
    // and length 0.
    const bool hasData = request.dataIn != PassThroughUnspecified && request.dataTransferLength > 0;
    exchange.direction = !hasData ? DataDirection::None
                         : request.dataIn == PassThroughIn ? DataDirection::In
                                                           : DataDirection::Out;
    exchange.data = hasData ? static_cast<std::uint8_t*>(request.dataBuffer) : nullptr;
    exchange.length = hasData ? request.dataTransferLength : 0;
    // A lost answer brings none of the data read: the buffer keeps what it held.
    std::vector<std::uint8_t> before;
    // The buffer is copied only when an AnswerLost rule could still hit, so ordinary reads pay
    // nothing.
    if (exchange.direction == DataDirection::In && m.faultArmed(Fault::AnswerLost))
        before.assign(exchange.data, exchange.data + exchange.length);
    // execute returns false when the disk is absent or does not answer this command.
    if (!disk->disk->execute(exchange)) return done(false, ErrorIoDevice);
    // AnswerLost is taken after the disk has run, so a write it received stays written even though
    // the call fails.
    if (m.takeFault(Fault::AnswerLost, names, opcode)) {
        if (!before.empty()) std::memcpy(exchange.data, before.data(), before.size());
        return done(false, ErrorIoDevice);
    }

    // A disk that claims more than was offered is held to the offered length.
    std::uint32_t moved = std::min(exchange.transferred, exchange.length);
    if (auto shortRule = m.takeFault(Fault::ShortTransfer, names, opcode)) {
        // With 512 bytes moved and a rule value of 100, 100 are reported and bytes 100 to 511 of
        // an In buffer are filled with 0xEE.
        moved = std::min(moved, shortRule->value);
        // What the transfer did not reach holds whatever was there before, not the disk's data.
        if (exchange.direction == DataDirection::In) std::memset(exchange.data + moved, 0xEE, exchange.length - moved);
    }
    // The rule's sense replaces the disk's answer, truncated to the sense buffer, with status 2.
    // Data already moved is still reported.
    if (auto check = m.takeFault(Fault::CheckCondition, names, opcode)) {
        exchange.status = 2;
        std::memset(exchange.sense, 0, sizeof exchange.sense);
        std::memcpy(exchange.sense, check->sense.data(), std::min(check->sense.size(), sizeof exchange.sense));
    }
    request.scsiStatus = exchange.status;
    request.dataTransferLength = moved;
    std::memset(block->sense, 0, sizeof block->sense);
    // Only senseInfoLength bytes are copied into a zeroed field; the check above already bounded
    // that length.
    std::memcpy(block->sense, exchange.sense, std::min<std::size_t>(request.senseInfoLength, sizeof exchange.sense));
    if (bytesReturned) *bytesReturned = outSize;
    // The call succeeds even after CHECK CONDITION; the caller reads scsiStatus and the sense.
    return done(true, ErrorSuccess);
}

bool GetStorageDeviceNumber(Handle handle, StorageDeviceNumber* out) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    TraceEntry entry;
    entry.call = "deviceNumber";
    auto done = [&](bool ok, std::uint32_t error) {
        entry.ok = ok;
        entry.error = error;
        m.record(entry);
        threadLastError = error;
        return ok;
    };
    auto it = m.handles.find(handle);
    // Disk and volume handles are both accepted; event handles are refused.
    if (it == m.handles.end() || it->second.kind == Machine::Impl::Kind::Event) return done(false, ErrorInvalidHandle);
    entry.path = it->second.path;
    if (!out) return done(false, ErrorInvalidParameter);
    Machine::Impl::KnownDisk* disk = m.knownByNumber(it->second.diskNumber);
    if (!disk || !disk->disk || !disk->disk->present()) return done(false, ErrorNotReady);
    const bool volume = it->second.kind == Machine::Impl::Kind::Volume;
    if (m.takeFault(Fault::DeviceNumberFails, m.namesOf(*disk, volume))) return done(false, ErrorIoDevice);
    out->deviceType = DeviceTypeDisk;
    out->deviceNumber = disk->number;
    // A volume and its disk report the same device number and differ only in the partition number
    // (1 and 0), which lets a caller pair a volume with its disk.
    out->partitionNumber = volume ? 1 : 0;
    return done(true, ErrorSuccess);
}

// ---------------------------------------------------------------- interface sets

InterfaceSet OpenInterfaceSet(InterfaceClass interfaceClass) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    TraceEntry entry;
    entry.call = "interfaceSet";
    entry.path = interfaceClass == InterfaceClass::Disk ? "disk" : "volume";
    if (m.takeClassFault(Fault::InterfaceSetFails, interfaceClass)) {
        entry.error = ErrorInvalidParameter;
        m.record(entry);
        threadLastError = ErrorInvalidParameter;
        return InvalidInterfaceSet;
    }
    Machine::Impl::SetSnapshot snapshot;
    snapshot.interfaceClass = interfaceClass;
    // On the ASPI platform the set is still created, but it is empty.
    if (m.platformId != PlatformAspi) {  // that system has no such interfaces
        for (Machine::Impl::KnownDisk* disk : m.presentDisks()) {
            if (interfaceClass == InterfaceClass::Disk) {
                snapshot.paths.push_back(disk->path);
            } else if (m.volumeOf(*disk)) {
                snapshot.paths.push_back(Machine::Impl::volumePathOf(*disk));
            }
        }
    }
    // The paths are fixed when the set opens; disks attached or detached later do not change this
    // set.
    const InterfaceSet set = m.nextSet++;
    m.sets[set] = std::move(snapshot);
    entry.ok = true;
    m.record(entry);
    threadLastError = ErrorSuccess;
    return set;
}

bool EnumInterface(InterfaceSet set, InterfaceClass interfaceClass, std::uint32_t index, InterfaceData* data) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    auto it = m.sets.find(set);
    if (it == m.sets.end()) return fail(ErrorInvalidHandle);
    if (!data || data->size != sizeof(InterfaceData)) return fail(ErrorInvalidParameter);
    // An index past the end gives ErrorNoMoreItems, which ends a loop counting up from 0; the path
    // itself comes from GetInterfaceDetail.
    if (interfaceClass != it->second.interfaceClass || index >= it->second.paths.size()) return fail(ErrorNoMoreItems);
    data->interfaceClass = interfaceClass;
    data->index = index;
    data->flags = 1;  // active
    threadLastError = ErrorSuccess;
    return true;
}

bool GetInterfaceDetail(InterfaceSet set, const InterfaceData* data, char* pathBuffer, std::uint32_t bufferSize,
                        std::uint32_t* requiredSize) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    auto it = m.sets.find(set);
    if (it == m.sets.end()) return fail(ErrorInvalidHandle);
    if (!data || data->size != sizeof(InterfaceData) || data->interfaceClass != it->second.interfaceClass ||
        data->index >= it->second.paths.size())
        return fail(ErrorInvalidParameter);
    const std::string& path = it->second.paths[data->index];
    // Includes the terminating zero byte: a 20-character path needs 21 bytes.
    const auto needed = static_cast<std::uint32_t>(path.size() + 1);
    // Filled in before the buffer is checked, so a caller can call once with no buffer to learn
    // the size and then call again.
    if (requiredSize) *requiredSize = needed;
    if (!pathBuffer || bufferSize < needed) return fail(ErrorInsufficientBuffer);
    std::memcpy(pathBuffer, path.c_str(), needed);
    threadLastError = ErrorSuccess;
    return true;
}

bool CloseInterfaceSet(InterfaceSet set) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    if (m.sets.erase(set) == 0) return fail(ErrorInvalidHandle);
    return true;
}

// The first source that reports a refusal wins, and its reason is moved out to the caller.
bool DiskSourceRefusal(FolderProblem* problem) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    for (const auto& source : m.sources) {
        if (auto refused = source->refusal()) {
            if (problem) *problem = std::move(*refused);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- events and time

Handle CreateEventHandle() {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    const Handle h = m.nextHandle++;
    // Events share the handle numbering with devices and start unsignalled. A signal stays set
    // until ResetEventHandle, because WaitForEvent does not clear it.
    m.handles[h] = Machine::Impl::HandleObject{Machine::Impl::Kind::Event, "event", 0, AccessNone, false};
    return h;
}

bool SignalEvent(Handle event) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    Machine::Impl::HandleObject* object = m.handle(event, Machine::Impl::Kind::Event);
    if (!object) return fail(ErrorInvalidHandle);
    object->signalled = true;
    return true;
}

bool ResetEventHandle(Handle event) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    Machine::Impl::HandleObject* object = m.handle(event, Machine::Impl::Kind::Event);
    if (!object) return fail(ErrorInvalidHandle);
    object->signalled = false;
    return true;
}

std::uint32_t WaitForEvent(Handle event, std::uint32_t timeoutMs) {
    // Polls every 10 ms. With a 25 ms timeout the checks run at 0, 10, 20 and 30 ms, so it returns
    // WaitTimedOut at 30 ms; a timeout of 0 checks once and never sleeps.
    constexpr std::uint32_t step = 10;
    std::uint64_t waited = 0;
    Machine::Impl& m = machine();
    for (;;) {
        {
            std::lock_guard lock(m.mutex);
            Machine::Impl::HandleObject* object = m.handle(event, Machine::Impl::Kind::Event);
            if (!object) {
                threadLastError = ErrorInvalidHandle;
                return WaitFailed;
            }
            if (object->signalled) return WaitSignalled;
            // Each round moves ASPI commands in flight one step, and finishing one may signal this
            // event.
            m.progressPending();
            // Looked up again after the step instead of reusing the earlier pointer.
            object = m.handle(event, Machine::Impl::Kind::Event);
            if (object && object->signalled) return WaitSignalled;
            // An infinite wait on an event that eventCanBeSignalled says nothing can signal fails
            // instead of waiting forever.
            if (timeoutMs == WaitInfinite && !m.eventCanBeSignalled(event)) {
                threadLastError = ErrorInvalidHandle;
                return WaitFailed;
            }
        }
        // The lock is held only inside the block above, so other threads can use the machine while
        // this one sleeps.
        if (timeoutMs != WaitInfinite && waited >= timeoutMs) return WaitTimedOut;
        SleepMs(step);
        waited += step;
    }
}

void Sleep(std::uint32_t ms) {
    {
        Machine::Impl& m = machine();
        std::lock_guard lock(m.mutex);
        // A caller that polls ASPI with Sleep sees commands advance by exactly one step per call,
        // whatever the length of the sleep.
        m.progressPending();
    }
    SleepMs(ms);
}

// ---------------------------------------------------------------- modules

ModuleHandle LoadModule(const char* name) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    TraceEntry entry;
    entry.call = "aspiLoad";
    entry.path = name ? name : "";
    // The name is matched without regard to case, and loading succeeds only while an ASPI library
    // is set as installed.
    const bool ok = name && equalNoCase(name, AspiModuleName) && m.aspiInstalled;
    entry.ok = ok;
    entry.error = ok ? ErrorSuccess : ErrorFileNotFound;
    m.record(entry);
    threadLastError = entry.error;
    if (!ok) return nullptr;
    m.aspiModuleLoaded = true;
    // Every successful load returns the same token, and a single FreeModule marks the module
    // unloaded.
    return &aspiModuleToken;
}

ProcAddress GetModuleProc(ModuleHandle module, const char* name) {
    // No lock is taken: only the token is compared, and no machine state is read.
    if (module != &aspiModuleToken || !name) {
        fail(ErrorInvalidHandle);
        return nullptr;
    }
    // The entry points are cast to the generic ProcAddress; the caller must cast back to the
    // matching signature before calling.
    if (std::strcmp(name, AspiSupportInfoName) == 0) return reinterpret_cast<ProcAddress>(&aspiSupportInfoEntry);
    if (std::strcmp(name, AspiSendCommandName) == 0) return reinterpret_cast<ProcAddress>(&aspiSendCommandEntry);
    fail(ErrorFileNotFound);
    return nullptr;
}

bool FreeModule(ModuleHandle module) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    TraceEntry entry;
    entry.call = "aspiFree";
    entry.path = AspiModuleName;
    // A free without a load, or a second free after one, fails and is still traced.
    entry.ok = module == &aspiModuleToken && m.aspiModuleLoaded;
    m.record(entry);
    if (!entry.ok) return fail(ErrorInvalidHandle);
    m.aspiModuleLoaded = false;
    return true;
}

}  // namespace platform
