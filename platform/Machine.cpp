/*
 * Emulates the machine behind one mutex: disks come from an explicit attached list plus every
 * source, and each interface path seen gets a lasting entry in known with a fixed number and, once
 * it shows a volume, a drive letter. Fault rules are matched by kind, name and opcode and used up
 * as they fire. aspiSend runs ASPI blocks against the disks present at that moment, recording each
 * call in the trace, and can hold a block as pending until progressPending counts it down or an
 * abort takes it off.
 */
#include "platform/Machine.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/Clock.h"
#include "platform/MachineImpl.h"
#include "platform/remote/RemoteDriveSource.h"

namespace platform {

namespace {
// Marks a fault rule that never runs out and a pending block that never completes by counting
// down.
constexpr std::uint32_t kNever = 0xFFFFFFFFu;
}  // namespace

// Interface paths and rule paths match without regard to case; the unsigned char cast keeps bytes
// above 0x7F from reaching tolower as negative values.
bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ---------------------------------------------------------------- Machine

// A machine as the tool finds it: every emulated drive program running in the fixed
// socket folder is plugged in. Tests start from reset() instead.
Machine::Machine() : impl_(std::make_unique<Impl>()) { addSource(std::make_shared<RemoteDriveSource>()); }

// Function-local static: built on first use, with the remote drive source already added by the
// constructor.
Machine& Machine::instance() {
    static Machine machine;
    return machine;
}

void Machine::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->resetLocked();
}

// The caller holds the mutex. Sources are cleared too, so after a reset even the remote drive
// source is gone until added again.
void Machine::Impl::resetLocked() {
    platformId = PlatformPassThrough;
    aspiInstalled = false;
    aspiSupportStatus = AspiComplete;
    aspiModuleLoaded = false;
    attached.clear();
    sources.clear();
    known.clear();
    faults.clear();
    traceLog.clear();
    handles.clear();
    sets.clear();
    pending.clear();
    // Clearing known restarts disk numbers at 0, and letters restart at C.
    nextLetter = 'C';
}

void Machine::setPlatformId(int id) {
    std::lock_guard lock(impl_->mutex);
    impl_->platformId = id;
}

int Machine::platformId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->platformId;
}

void Machine::setAspiInstalled(bool installed, std::uint8_t supportStatus) {
    std::lock_guard lock(impl_->mutex);
    impl_->aspiInstalled = installed;
    impl_->aspiSupportStatus = supportStatus;
}

bool Machine::aspiLoaded() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->aspiModuleLoaded;
}

void Machine::attach(std::shared_ptr<AttachedDisk> disk) {
    std::lock_guard lock(impl_->mutex);
    if (disk) impl_->attached.push_back(std::move(disk));
}

// The known entry stays, keeping its number and letter; only its disk is dropped, so volumeOf
// reports no volume for it until the same path appears again.
void Machine::detach(const std::shared_ptr<AttachedDisk>& disk) {
    std::lock_guard lock(impl_->mutex);
    std::erase(impl_->attached, disk);
    for (auto& known : impl_->known) {
        if (known.disk == disk) known.disk.reset();
    }
}

void Machine::addSource(std::shared_ptr<DiskSource> source) {
    std::lock_guard lock(impl_->mutex);
    if (source) impl_->sources.push_back(std::move(source));
}

void Machine::clearSources() {
    std::lock_guard lock(impl_->mutex);
    impl_->sources.clear();
    // Forget the disks the sources gave; attached ones stay.
    for (auto& known : impl_->known) {
        if (std::find(impl_->attached.begin(), impl_->attached.end(), known.disk) == impl_->attached.end())
            known.disk.reset();
    }
}

void Machine::inject(FaultRule rule) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.push_back(std::move(rule));
}

void Machine::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

std::vector<TraceEntry> Machine::trace() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->traceLog;
}

void Machine::clearTrace() {
    std::lock_guard lock(impl_->mutex);
    impl_->traceLog.clear();
}

std::size_t Machine::openHandleCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handles.size();
}

// Refreshes presence first; gives 0 for an unknown path or one without a volume now, and volumeOf
// may hand out the letter on this very call.
char Machine::letterOf(const std::string& diskPath) {
    std::lock_guard lock(impl_->mutex);
    impl_->presentDisks();
    Impl::KnownDisk* disk = impl_->knownByPath(diskPath);
    if (!disk) return 0;
    if (!impl_->volumeOf(*disk)) return 0;
    return disk->letter;
}

// ---------------------------------------------------------------- Impl helpers

std::vector<Machine::Impl::KnownDisk*> Machine::Impl::presentDisks() {
    // Attached disks come first, then each source's disks in source order; that order is the ASPI
    // adapter numbering aspiSend uses.
    std::vector<std::shared_ptr<AttachedDisk>> all = attached;
    for (auto& source : sources) {
        for (auto& disk : source->disks()) {
            if (disk) all.push_back(std::move(disk));
        }
    }
    // A disk no longer given by anyone is gone, whatever its old object says.
    for (auto& entry : known) {
        // Entries whose disk vanished keep their number and letter, so a disk that comes back
        // under the same path gets them again.
        if (entry.disk && std::find(all.begin(), all.end(), entry.disk) == all.end()) entry.disk.reset();
    }
    std::vector<KnownDisk*> result;
    for (auto& disk : all) {
        // A disk that is not present keeps whatever pointer its entry had and is left out of the
        // result.
        if (!disk->present()) continue;
        const std::string path = disk->interfacePath();
        KnownDisk* entry = knownByPath(path);
        if (!entry) {
            KnownDisk fresh;
            fresh.path = path;
            // Numbers are positions in known, which only grows until reset, so knownByNumber finds
            // an entry by index.
            fresh.number = static_cast<std::uint32_t>(known.size());
            known.push_back(std::move(fresh));
            entry = &known.back();
        }
        entry->disk = disk;  // a source may hand out a new object for the same disk
        // Two objects with the same path give one entry in the result; the last object seen
        // becomes the entry's disk.
        if (std::find(result.begin(), result.end(), entry) == result.end()) result.push_back(entry);
    }
    return result;
}

Machine::Impl::KnownDisk* Machine::Impl::knownByNumber(std::uint32_t number) {
    return number < known.size() ? &known[number] : nullptr;
}

Machine::Impl::KnownDisk* Machine::Impl::knownByPath(const std::string& path) {
    for (auto& entry : known) {
        if (equalNoCase(entry.path, path)) return &entry;
    }
    return nullptr;
}

std::optional<VolumeImage> Machine::Impl::volumeOf(KnownDisk& disk) {
    if (platformId == PlatformAspi) return std::nullopt;  // that system shows no volumes here
    if (!disk.disk || !disk.disk->present()) return std::nullopt;
    std::optional<VolumeImage> image = disk.disk->volume();
    if (!image) return std::nullopt;
    // Letters go out in order from C. Example: with Z given, the next new volume takes the letter
    // of the first other entry whose disk is gone or absent; if there is none, the letter stays 0
    // while the image is still returned.
    if (!disk.letter) {
        if (nextLetter <= 'Z') {
            disk.letter = nextLetter++;
        } else {
            // Every letter was given once: take one whose disk is gone now, as the system
            // hands out the letter of a removed volume again.
            for (auto& other : known) {
                if (&other == &disk || !other.letter || (other.disk && other.disk->present())) continue;
                disk.letter = other.letter;
                other.letter = 0;
                break;
            }
        }
    }
    return image;
}

// Built from the disk number alone, so it stays the same for as long as the known entry lasts.
std::string Machine::Impl::volumePathOf(const KnownDisk& disk) {
    return "\\\\?\\storage#volume#velt_disk_" + std::to_string(disk.number) +
           "#{5e1f0a11-0000-4000-8000-766f6c756d65}";
}

// Every name a fault rule's path may match: the interface path and, for a volume, its volume path,
// the bare letter and the form with dot prefix, e.g. "D" and "\\.\D:".
std::vector<std::string> Machine::Impl::namesOf(const KnownDisk& disk, bool volume) const {
    std::vector<std::string> names{disk.path};
    if (volume) {
        names.push_back(volumePathOf(disk));
        if (disk.letter) {
            names.emplace_back(1, disk.letter);
            names.push_back(std::string("\\\\.\\") + disk.letter + ":");
        }
    }
    return names;
}

// The first armed rule that matches wins. An empty rule path matches any name and a negative
// opcode any command. skip lets matches pass before a rule fires; times counts firings. Example:
// skip 1, times 2 passes the first match, fires on the next two, then never again.
std::optional<FaultRule> Machine::Impl::takeFault(Fault fault, const std::vector<std::string>& names, int opcode) {
    for (auto& rule : faults) {
        if (rule.fault != fault || rule.times == 0) continue;
        if (rule.opcode >= 0 && rule.opcode != opcode) continue;
        bool matches = rule.path.empty();
        for (const auto& name : names) matches = matches || equalNoCase(rule.path, name);
        if (!matches) continue;
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times != kNever) --rule.times;
        // Returns a copy taken after the decrement, so the caller reads the rule's values and not
        // its remaining count.
        return rule;
    }
    return std::nullopt;
}

// The same consumption as takeFault, but matched on interface class alone, without path or opcode.
std::optional<FaultRule> Machine::Impl::takeClassFault(Fault fault, InterfaceClass interfaceClass) {
    for (auto& rule : faults) {
        if (rule.fault != fault || rule.times == 0 || rule.interfaceClass != interfaceClass) continue;
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times != kNever) --rule.times;
        return rule;
    }
    return std::nullopt;
}

// Only checks; unlike takeFault it uses up neither skip nor times.
bool Machine::Impl::faultArmed(Fault fault) const {
    for (const auto& rule : faults)
        if (rule.fault == fault && rule.times != 0) return true;
    return false;
}

// Null for an unknown handle or one of another kind, so signal does nothing on a handle that is
// not an event.
Machine::Impl::HandleObject* Machine::Impl::handle(Handle h, Kind kind) {
    auto it = handles.find(h);
    if (it == handles.end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

void Machine::Impl::signal(Handle event) {
    if (HandleObject* object = handle(event, Kind::Event)) object->signalled = true;
}

// Each call is one step. Example: a block held with remaining 2 gets its stored final status and,
// with event notify, its event signalled on the second call. Blocks with kNever stay until
// aborted.
void Machine::Impl::progressPending() {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->remaining != kNever && it->remaining > 0) --it->remaining;
        if (it->remaining == 0) {
            it->srb->header.status = it->finalStatus;
            if (it->srb->header.flags & AspiEventNotify) signal(it->srb->postEvent);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

// Only blocks that will finish by counting down and ask to notify this event count.
bool Machine::Impl::eventCanBeSignalled(Handle event) const {
    return std::any_of(pending.begin(), pending.end(), [event](const PendingSrb& p) {
        return p.remaining != kNever && (p.srb->header.flags & AspiEventNotify) && p.srb->postEvent == event;
    });
}

// ---------------------------------------------------------------- ASPI commands

std::uint32_t Machine::Impl::aspiSend(void* raw) {
    // raw is read as a header first; the command code decides which larger block type it is, so
    // the caller must pass a block of that type.
    if (!raw) return AspiInvalidCommand;
    auto* header = static_cast<AspiSrbHeader*>(raw);
    TraceEntry entry;
    entry.call = "aspiCommand";
    entry.aspiCommand = header->command;
    entry.adapter = header->adapter;
    entry.srbFlags = header->flags;
    // Recomputed on every command, so adapter numbers shift when a disk earlier in the list goes
    // away.
    std::vector<KnownDisk*> disks = presentDisks();

    // Writes the status into the block, records the trace entry and returns the call's result; the
    // trace counts pending as success too.
    auto finish = [&](std::uint8_t status, std::uint32_t returned) {
        header->status = status;
        entry.ok = status == AspiComplete || status == AspiPending;
        entry.error = status;
        record(entry);
        return returned;
    };

    switch (header->command) {
    case AspiHostAdapterInquiry: {
        auto* srb = static_cast<AspiSrbHostAdapterInquiry*>(raw);
        // Clamped because the count field holds one byte.
        srb->adapterCount = static_cast<std::uint8_t>(std::min<std::size_t>(disks.size(), 255));
        srb->hostTargetId = 7;
        std::memcpy(srb->managerId, "VELT MACHINE    ", 16);
        std::memcpy(srb->adapterId, "EMULATED BUS    ", 16);
        return finish(AspiComplete, AspiComplete);
    }
    case AspiGetDeviceType: {
        auto* srb = static_cast<AspiSrbDeviceType*>(raw);
        entry.targetId = srb->target;
        if (header->adapter >= disks.size()) return finish(AspiInvalidAdapter, AspiInvalidAdapter);
        // Each adapter carries a single device, at target 0, lun 0.
        if (srb->target != 0 || srb->lun != 0) return finish(AspiNoDevice, AspiNoDevice);
        srb->deviceType = 0;  // direct access
        return finish(AspiComplete, AspiComplete);
    }
    case AspiExecScsi: {
        auto* srb = static_cast<AspiSrbExecScsi*>(raw);
        entry.targetId = srb->target;
        entry.length = srb->bufferLength;
        // The trace keeps no more than the cdb field holds, even when cdbLength claims more; the
        // over-long length is refused below.
        entry.cdb.assign(srb->cdb, srb->cdb + std::min<std::size_t>(srb->cdbLength, sizeof srb->cdb));
        if (header->adapter >= disks.size()) return finish(AspiInvalidAdapter, AspiInvalidAdapter);
        if (srb->target != 0 || srb->lun != 0) return finish(AspiNoDevice, AspiNoDevice);
        if (srb->cdbLength > sizeof srb->cdb || (srb->bufferLength > 0 && !srb->buffer))
            return finish(AspiInvalidCommand, AspiInvalidCommand);
        // Safe to dereference: presentDisks set this entry's disk just now.
        KnownDisk& disk = *disks[header->adapter];
        const std::vector<std::string> names = namesOf(disk, false);
        // With no cdb, rules for a particular opcode never match, while rules with a negative
        // opcode still do.
        const int opcode = srb->cdbLength ? srb->cdb[0] : -1;
        srb->hostStatus = AspiHostOk;
        srb->targetStatus = 0;
        std::uint8_t status = AspiComplete;
        // An injected block error never reaches the disk.
        if (takeFault(Fault::SrbError, names, opcode)) {
            status = AspiError;
        } else {
            ScsiExchange exchange;
            std::memcpy(exchange.cdb, srb->cdb, srb->cdbLength);
            exchange.cdbLength = srb->cdbLength;
            const bool hasData = srb->bufferLength > 0 && srb->buffer;
            // Data moves only with a buffer and a direction flag; In wins when both flags are set,
            // and neither flag moves no data.
            exchange.direction = !hasData                     ? DataDirection::None
                                 : (header->flags & AspiDirIn) ? DataDirection::In
                                 : (header->flags & AspiDirOut) ? DataDirection::Out
                                                               : DataDirection::None;
            exchange.data = exchange.direction == DataDirection::None ? nullptr : srb->buffer;
            exchange.length = exchange.direction == DataDirection::None ? 0 : srb->bufferLength;
            // False means the disk did not answer at all, reported as a host time-out rather than
            // a SCSI status.
            if (!disk.disk->execute(exchange)) {
                srb->hostStatus = AspiHostTimeout;
                status = AspiError;
            } else {
                // A disk that answers with less than was offered (INQUIRY) is normal; an
                // injected short transfer stands for a transfer cut off on the bus.
                bool cutShort = false;
                if (auto shortRule = takeFault(Fault::ShortTransfer, names, opcode))
                    cutShort = shortRule->value < std::min(exchange.transferred, exchange.length);
                // Overrides the disk's answer; sense is copied up to the 18-byte field and zero
                // beyond the rule's bytes.
                if (auto check = takeFault(Fault::CheckCondition, names, opcode)) {
                    exchange.status = 2;
                    std::memset(exchange.sense, 0, sizeof exchange.sense);
                    std::memcpy(exchange.sense, check->sense.data(), std::min(check->sense.size(), sizeof exchange.sense));
                }
                srb->targetStatus = exchange.status;
                // A check condition outranks a short transfer, so only the sense is reported.
                if (exchange.status != 0) {
                    // Copied up to the smaller of the requested sense length and the area's size.
                    std::memcpy(srb->senseArea, exchange.sense, std::min<std::size_t>(srb->senseLength, sizeof srb->senseArea));
                    status = AspiError;
                } else if (cutShort) {
                    srb->hostStatus = AspiHostDataOverrunUnderrun;
                    status = AspiError;
                }
            }
        }
        // The outcome is already settled but held back: the block shows pending and its event
        // waits until progressPending has counted value steps or an abort takes it. A value of
        // kNever never completes by itself.
        if (auto delay = takeFault(Fault::SrbPending, names, opcode); delay && delay->value > 0) {
            header->status = AspiPending;
            pending.push_back(PendingSrb{srb, delay->value, status});
            entry.ok = true;
            entry.error = AspiPending;
            record(entry);
            return AspiPending;
        }
        header->status = status;
        // A block that is not held signals its event at once.
        if (header->flags & AspiEventNotify) signal(srb->postEvent);
        entry.ok = status == AspiComplete;
        entry.error = status;
        record(entry);
        return AspiPending;  // accepted; the outcome is in the block's status
    }
    case AspiAbort: {
        auto* srb = static_cast<AspiSrbAbort*>(raw);
        // Finds the pending block whose address equals the abort block's target; when none is
        // pending, nothing changes and the abort still reports complete.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->srb == srb->target) {
                it->srb->header.status = AspiAborted;
                if (it->srb->header.flags & AspiEventNotify) signal(it->srb->postEvent);
                // Erasing invalidates the iterator, so the loop has to stop here.
                pending.erase(it);
                break;
            }
        }
        return finish(AspiComplete, AspiComplete);
    }
    default:
        // Unknown command codes are refused and recorded like any other call.
        return finish(AspiInvalidCommand, AspiInvalidCommand);
    }
}

}  // namespace platform
