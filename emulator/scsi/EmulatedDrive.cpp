/*
 * Models a drive reached through SCSI pass-through. Each host exchange goes through execute, which
 * holds mutex_, numbers the command, applies any scheduled rules, and then has executeLocked
 * answer TEST UNIT READY, INQUIRY, READ CAPACITY(10) and the vendor read and write. Those vendor
 * commands show a signature sector that reflects the lock state, and pass sector 2 to and from the
 * controller. A release from the controller puts the drive in a pause, and the query methods end
 * that pause through updateReleaseLocked. saveState and loadState turn the pass phrase, mode and
 * sensor bytes into a versioned byte layout and back.
 */
#include "emulator/scsi/EmulatedDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/util/Bytes.h"
#include "drive/util/Crypto.h"
#include "platform/Clock.h"
#include "platform/OwnFile.h"

namespace emu {

namespace {

// Sector that holds the signature text, unless options_.signatureAtLba33 picks the one below.
constexpr std::uint32_t kSignatureLba = 1;
constexpr std::uint32_t kAlternateSignatureLba = 33;
// Mailbox sector: whole vendor writes to it go to controller_->hostWrite, and reads of it come
// from controller_->hostRead.
constexpr std::uint32_t kMailboxLba = 2;
// Standard INQUIRY length; reply[4] then holds 31, the bytes that follow the first five.
constexpr std::size_t kInquiryLength = 36;

// Persistent state layout: magic, version, pass phrase, mode, the sensor's own bytes.
constexpr std::uint8_t kStateMagic[4] = {'V', 'E', 'M', 'U'};
// loadState refuses any other version byte.
constexpr std::uint8_t kStateVersion = 1;
constexpr std::size_t kMaxPassPhrase = 4096;
// With these bounds a full state is at most 7 + 4096 + 1 + 4 + 16 MiB bytes, which is under
// StateFolder's 32 MiB read limit.
constexpr std::size_t kMaxSensorState = 16u << 20;

// Used only to label trace lines; unknown opcodes still get answered, as an illegal request.
const char* opcodeName(std::uint8_t opcode) {
    switch (opcode) {
        case scsi::kTestUnitReady: return "TEST UNIT READY";
        case scsi::kInquiry: return "INQUIRY";
        case scsi::kReadCapacity10: return "READ CAPACITY";
        case scsi::kVendorRead: return "VENDOR READ";
        case scsi::kVendorWrite: return "VENDOR WRITE";
        default: return "unknown opcode";
    }
}

// A trace line with no bytes, only a note (state changes, faults).
void note(Trace& trace, std::string text) {
    // A zero-length record still needs a valid pointer, so a static byte supplies one.
    static const std::uint8_t none = 0;
    trace.record(TraceLayer::Scsi, TraceDirection::DriveToHost, &none, 0, std::move(text));
}

// Fixed-format sense: key in byte 2, additional sense code in byte 12, qualifier 0. transferred is
// reset so that no data is reported with the error.
void setCheckCondition(platform::ScsiExchange& ex, std::uint8_t key, std::uint8_t asc) {
    ex.status = scsi::kStatusCheckCondition;
    std::memset(ex.sense, 0, sizeof ex.sense);
    ex.sense[0] = 0x70;   // current error, fixed format
    ex.sense[2] = key;
    ex.sense[7] = 10;     // additional sense length
    ex.sense[12] = asc;
    ex.sense[13] = 0;
    ex.transferred = 0;
}

}  // namespace

// These names are also what scsiFaultFromString matches against; the trailing return covers a
// value outside the enumerators.
const char* toString(ScsiFault fault) {
    switch (fault) {
        case ScsiFault::FailInquiry: return "inquiry";
        case ScsiFault::FailReadCapacity: return "read-capacity";
        case ScsiFault::FailMailboxRead: return "mailbox-read";
        case ScsiFault::FailMailboxWrite: return "mailbox-write";
        case ScsiFault::CheckCondition: return "check-condition";
        case ScsiFault::ShortTransfer: return "short-transfer";
    }
    return "?";
}

const char* toString(CommandFault fault) {
    switch (fault) {
        case CommandFault::NotAnswered: return "not-answered";
        case CommandFault::AnswerLost: return "answer-lost";
        case CommandFault::CheckCondition: return "check-condition";
        case CommandFault::ShortTransfer: return "short-transfer";
        case CommandFault::Unplug: return "unplug";
        case CommandFault::SilenceSensor: return "silence-sensor";
        case CommandFault::CorruptReplyMac: return "corrupt-reply-mac";
        case CommandFault::CorruptEcho: return "corrupt-echo";
        case CommandFault::WrongReplyCommand: return "wrong-reply-command";
        case CommandFault::DropReply: return "drop-reply";
        case CommandFault::Sensor: return "sensor";
    }
    return "?";
}

// Tries each index below kScsiFaultCount, so ScsiFault's values must run from 0 upward without
// gaps. An unknown name gives nothing.
std::optional<ScsiFault> scsiFaultFromString(const std::string& name) {
    for (std::size_t i = 0; i < kScsiFaultCount; ++i) {
        const auto fault = static_cast<ScsiFault>(i);
        if (name == toString(fault)) return fault;
    }
    return std::nullopt;
}

// Sensor and controller record into the drive's trace_, and the controller reaches the sensor
// through the tunnel endpoint set here.
EmulatedDrive::EmulatedDrive(DriveOptions options) : options_(std::move(options)) {
    sensor_ = std::make_unique<EmulatedSensor>(&trace_);
    controller_ = std::make_unique<Controller>(&trace_);
    controller_->setTunnelEndpoint(sensor_.get());
    // The controller calls this from inside the mailbox write that carried the release,
    // with the drive's lock held by the same thread.
    controller_->setReleaseHandler([this] {
        // Since this thread already holds mutex_ when the handler runs, mutex_ must allow
        // recursive locking.
        std::lock_guard guard(mutex_);
        controller_->dropSession();
        // Releasing makes present() false and leaves every command unanswered until
        // updateReleaseLocked ends the pause.
        state_ = LockState::Releasing;
        releasedAtMs_ = platform::ClockMs();
        note(trace_, "released: disk goes away");
    });
}

// Clears the handler and the endpoint first, so that the controller keeps no pointer into this
// drive or its sensor while the members are destroyed.
EmulatedDrive::~EmulatedDrive() {
    controller_->setReleaseHandler({});
    controller_->setTunnelEndpoint(nullptr);
}

// Caller holds mutex_. The subtraction is unsigned 32-bit, so a wrapped clock still gives the true
// pause: released at 0xFFFFFF00, now 0x100, elapsed 0x200 = 512 ms.
void EmulatedDrive::updateReleaseLocked() {
    if (state_ != LockState::Releasing) return;
    const std::uint32_t elapsed = platform::ClockMs() - releasedAtMs_;
    if (elapsed < options_.reappearDelayMs) return;
    state_ = LockState::Unlocked;
    // The returning disk needs its image to exist and be long enough before the host mounts it.
    ensureImage();
    note(trace_, "back, unlocked");
}

// A locked drive is present too; only an unplugged or releasing one is not.
bool EmulatedDrive::present() {
    std::lock_guard guard(mutex_);
    updateReleaseLocked();
    return plugged_ && state_ != LockState::Releasing;
}

std::string EmulatedDrive::interfacePath() {
    return options_.interfacePath;
}

// Only an unlocked drive with an image path offers a volume. ensureImage runs on every call, and
// it repeats a refusal message only when the reason changes.
std::optional<platform::VolumeImage> EmulatedDrive::volume() {
    std::lock_guard guard(mutex_);
    updateReleaseLocked();
    if (!plugged_ || state_ != LockState::Unlocked || options_.imagePath.empty()) return std::nullopt;
    ensureImage();
    return platform::VolumeImage{options_.imagePath, options_.capacityBytes};
}

// Returns -1 when absent, 0 when unlocked, 2 when locked with an authenticated session, and 1 when
// locked without one.
int EmulatedDrive::diskKind() {
    std::lock_guard guard(mutex_);
    updateReleaseLocked();
    if (!plugged_ || state_ == LockState::Releasing) return -1;
    if (state_ == LockState::Unlocked) return 0;
    return controller_->authenticated() ? 2 : 1;
}

LockState EmulatedDrive::lockState() {
    std::lock_guard guard(mutex_);
    updateReleaseLocked();
    return state_;
}

bool EmulatedDrive::plugged() {
    std::lock_guard guard(mutex_);
    return plugged_;
}

void EmulatedDrive::unplug() {
    std::lock_guard guard(mutex_);
    unplugLocked();
}

// Caller holds mutex_. The session is dropped and the state set to Locked, so that plugging back
// in requires authentication again.
void EmulatedDrive::unplugLocked() {
    plugged_ = false;
    controller_->dropSession();
    state_ = LockState::Locked;
    note(trace_, "unplugged");
}

void EmulatedDrive::plug() {
    std::lock_guard guard(mutex_);
    // A repeated plug keeps the current session and state.
    if (plugged_) return;
    plugged_ = true;
    // Power comes back: whatever the drive was, it is locked until someone authenticates.
    controller_->dropSession();
    state_ = LockState::Locked;
    note(trace_, "plugged");
}

// Also applies to a pause already running, since updateReleaseLocked reads the delay each time.
void EmulatedDrive::setReappearDelayMs(std::uint32_t ms) {
    std::lock_guard guard(mutex_);
    options_.reappearDelayMs = ms;
}

std::uint32_t EmulatedDrive::reappearDelayMs() {
    std::lock_guard guard(mutex_);
    return options_.reappearDelayMs;
}

// Nothing unless releasing. For example, a delay of 3000 after 1200 ms elapsed gives 1800.
std::optional<std::uint32_t> EmulatedDrive::msUntilBack() {
    std::lock_guard guard(mutex_);
    updateReleaseLocked();
    if (state_ != LockState::Releasing) return std::nullopt;
    // A second reading of the clock: it may already have reached the end of the pause.
    const std::uint32_t elapsed = platform::ClockMs() - releasedAtMs_;
    return elapsed < options_.reappearDelayMs ? options_.reappearDelayMs - elapsed : 0;
}

// Sets the remaining count rather than adding to it; each takeFault of that kind uses up one.
void EmulatedDrive::injectFault(ScsiFault fault, std::uint32_t count) {
    std::lock_guard guard(mutex_);
    faults_[static_cast<std::size_t>(fault)] = count;
}

std::uint32_t EmulatedDrive::pendingFault(ScsiFault fault) {
    std::lock_guard guard(mutex_);
    return faults_[static_cast<std::size_t>(fault)];
}

std::uint64_t EmulatedDrive::commandCount() {
    std::lock_guard guard(mutex_);
    return commands_;
}

void EmulatedDrive::addRule(const CommandRule& rule) {
    std::lock_guard guard(mutex_);
    rules_.push_back(rule);
}

void EmulatedDrive::clearRules() {
    std::lock_guard guard(mutex_);
    rules_.clear();
}

std::vector<CommandRule> EmulatedDrive::pendingRules() {
    std::lock_guard guard(mutex_);
    return rules_;
}

bool EmulatedDrive::lastMailboxWriteRefused() {
    std::lock_guard guard(mutex_);
    return lastWriteRefused_;
}

// Removes every rule set for this command number. Rules with side effects apply at once. Of the
// four kinds that shape the command itself, only the first in list order is returned; later ones
// are traced and dropped.
std::optional<CommandFault> EmulatedDrive::takeRulesLocked(std::uint64_t number) {
    std::optional<CommandFault> onCommand;
    for (auto it = rules_.begin(); it != rules_.end();) {
        if (it->at != number) {
            ++it;
            continue;
        }
        const CommandRule rule = *it;
        it = rules_.erase(it);
        std::string text = std::string("rule: ") + toString(rule.fault);
        if (rule.fault == CommandFault::Sensor) text += std::string(" ") + toString(rule.sensorFault);
        note(trace_, std::move(text));
        switch (rule.fault) {
            case CommandFault::Unplug: unplugLocked(); break;
            case CommandFault::SilenceSensor: sensor_->setSilent(true); break;
            case CommandFault::CorruptReplyMac: controller_->corruptNextReplyMac(); break;
            case CommandFault::CorruptEcho: controller_->corruptNextEcho(); break;
            case CommandFault::WrongReplyCommand: controller_->wrongCommandNext(); break;
            case CommandFault::DropReply: controller_->dropNextReply(); break;
            case CommandFault::Sensor: sensor_->injectFault(rule.sensorFault); break;
            case CommandFault::NotAnswered:
            case CommandFault::AnswerLost:
            case CommandFault::CheckCondition:
            case CommandFault::ShortTransfer:
                if (!onCommand) onCommand = rule.fault;
                break;
        }
    }
    return onCommand;
}

// A fault forced by a rule is taken first and leaves the counter untouched; otherwise one counted
// fault is used up, if any remain.
bool EmulatedDrive::takeFault(ScsiFault fault) {
    if (forced_ == fault) {
        forced_.reset();
        note(trace_, std::string("fault: ") + toString(fault));
        return true;
    }
    auto& n = faults_[static_cast<std::size_t>(fault)];
    if (n == 0) return false;
    --n;
    note(trace_, std::string("fault: ") + toString(fault));
    return true;
}

// execute calls this after a command that wrote the mailbox, outside the drive's lock.
void EmulatedDrive::setStateChangedHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    stateChanged_ = std::move(handler);
}

// Caller holds mutex_. The ftruncate result is discarded, so a failed extension leaves the image
// short without an error.
void EmulatedDrive::ensureImage() {
    if (options_.imagePath.empty()) return;
    // Only a file of the drive's own, in a folder of the user's that nobody else may write
    // into and that is reached through no link: anything else in place of the image (a
    // link, a second name, another user's file, the folder or one above it swapped for a
    // link to another one) is left as it is, and the platform does not format it either.
    platform::OwnFileCheck check = platform::OwnFileCheck::Failed;
    platform::FolderProblem folder;
    const int fd = platform::openOwnFileByPath(options_.imagePath, O_RDWR | O_CREAT, check, &folder);
    if (fd < 0) {
        // Said once for each new reason: the volume is asked for again and again.
        std::string why = platform::describeOwnFileCheck(check, options_.imagePath, errno, &folder);
        // imageRefusal_ keeps the last message and is cleared on success, so a refusal that comes
        // back after a success is reported again.
        if (why != imageRefusal_) {
            std::fprintf(stderr, "emulated drive: the volume image is refused: %s\n", why.c_str());
            imageRefusal_ = std::move(why);
        }
        return;
    }
    imageRefusal_.clear();
    struct stat st {};
    // Sparse: only the length is set, no block is written. A larger image is left alone.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < options_.capacityBytes)
        (void)!::ftruncate(fd, static_cast<off_t>(options_.capacityBytes));
    ::close(fd);
}

// The text depends on state: one for unlocked, another for locked with an authenticated session, a
// third otherwise. The terminator is copied, so each text must fit in one block.
void EmulatedDrive::signatureSector(std::uint8_t* out) {
    std::memset(out, 0, scsi::kBlockLength);
    const char* text = kSignatureConfiguration;
    if (state_ == LockState::Unlocked)
        text = kSignaturePlain;
    else if (controller_->authenticated())
        text = kSignatureAuthentified;
    std::memcpy(out, text, std::strlen(text) + 1);
}

bool EmulatedDrive::execute(platform::ScsiExchange& exchange) {
    std::function<void()> notify;
    bool carried = false;
    {
        std::lock_guard guard(mutex_);
        mailboxWritten_ = false;
        // Commands are numbered from 0, so a rule at 0 hits the first exchange.
        const std::optional<CommandFault> hit = takeRulesLocked(commands_++);
        // The command never runs: nothing is answered and no status is set.
        if (hit == CommandFault::NotAnswered) {
            trace_.record(TraceLayer::Scsi, TraceDirection::HostToDrive, exchange.cdb,
                          std::min<std::size_t>(exchange.cdbLength, sizeof exchange.cdb), "no answer: rule");
        } else {
            // forced_ makes the matching takeFault inside executeLocked return true once for this
            // command only.
            if (hit == CommandFault::CheckCondition) forced_ = ScsiFault::CheckCondition;
            if (hit == CommandFault::ShortTransfer) forced_ = ScsiFault::ShortTransfer;
            // A lost answer brings the host none of the data read: its buffer stays as it was.
            std::vector<std::uint8_t> before;
            // Only data-in with a buffer can be restored; a lost answer to a write has still
            // reached the controller.
            const bool keepBuffer = hit == CommandFault::AnswerLost &&
                                    exchange.direction == platform::DataDirection::In && exchange.data != nullptr;
            if (keepBuffer) before.assign(exchange.data, exchange.data + exchange.length);
            carried = executeLocked(exchange);
            forced_.reset();  // a forced fault the command could not take is not kept for another
            // A lost answer applies only to a command that was answered; the drive has still acted
            // on it.
            if (hit == CommandFault::AnswerLost && carried) {
                note(trace_, "fault: answer lost");
                if (keepBuffer) std::memcpy(exchange.data, before.data(), before.size());
                carried = false;
            }
        }
        // The handler is copied under the lock and called after release, so it can, for example,
        // have StateFolder::saveIfChanged call saveState.
        if (mailboxWritten_) notify = stateChanged_;
        mailboxWritten_ = false;
    }
    if (notify) notify();
    return carried;
}

// Status, sense and count are reset first so that a refused or faulted exchange never reports
// values left from before.
bool EmulatedDrive::executeLocked(platform::ScsiExchange& ex) {
    ex.status = scsi::kStatusGood;
    std::memset(ex.sense, 0, sizeof ex.sense);
    ex.transferred = 0;

    updateReleaseLocked();
    // Absent: false without status, as if the device did not respond.
    if (!plugged_ || state_ == LockState::Releasing) {
        trace_.record(TraceLayer::Scsi, TraceDirection::HostToDrive, ex.cdb,
                      std::min<std::size_t>(ex.cdbLength, sizeof ex.cdb), "no answer: drive absent");
        return false;
    }
    // A malformed request never reaches a real device either: the pass-through call fails.
    if (ex.cdbLength == 0 || ex.cdbLength > sizeof ex.cdb || (ex.length > 0 && ex.data == nullptr)) {
        trace_.record(TraceLayer::Scsi, TraceDirection::HostToDrive, ex.cdb, 0, "malformed request refused");
        return false;
    }

    const std::uint8_t opcode = ex.cdb[0];
    trace_.record(TraceLayer::Scsi, TraceDirection::HostToDrive, ex.cdb, ex.cdbLength, opcodeName(opcode));

    // Records status, the byte count in big-endian and, unless good, the sense bytes. An uncarried
    // command returns false and leaves only a note.
    auto finish = [&](bool carried) {
        if (!carried) {
            note(trace_, "no answer");
            return false;
        }
        std::uint8_t summary[1 + 4 + sizeof ex.sense];
        summary[0] = ex.status;
        bytes::storeBe32(summary + 1, ex.transferred);
        std::size_t n = 5;
        if (ex.status != scsi::kStatusGood) {
            std::memcpy(summary + 5, ex.sense, sizeof ex.sense);
            n += sizeof ex.sense;
        }
        trace_.record(TraceLayer::Scsi, TraceDirection::DriveToHost, summary, n,
                      ex.status == scsi::kStatusGood ? "good (status, bytes moved)"
                                                     : "check condition (status, bytes moved, sense)");
        return true;
    };

    // Applies to any opcode, ahead of the per-command checks.
    if (takeFault(ScsiFault::CheckCondition)) {
        setCheckCondition(ex, scsi::kSenseHardwareError, scsi::kAscInternalTargetFailure);
        return finish(true);
    }

    const bool dataIn = ex.direction == platform::DataDirection::In;
    const bool dataOut = ex.direction == platform::DataDirection::Out;

    switch (opcode) {
        case scsi::kTestUnitReady:
            return finish(true);

        case scsi::kInquiry: {
            if (takeFault(ScsiFault::FailInquiry)) return finish(false);
            // The allocation length sits in byte 4 of the 6-byte CDB.
            const std::uint32_t allocation = ex.cdbLength >= 5 ? ex.cdb[4] : 0;
            // Vital product data pages are not kept.
            if (ex.cdbLength < 6 || (ex.cdb[1] & 0x01) || ex.cdb[2] != 0 ||
                (allocation > 0 && ex.length > 0 && !dataIn)) {
                setCheckCondition(ex, scsi::kSenseIllegalRequest, scsi::kAscInvalidFieldInCdb);
                return finish(true);
            }
            std::uint8_t reply[kInquiryLength] = {};
            reply[0] = 0x00;   // direct-access block device
            reply[1] = 0x00;   // not removable: the drive is a fixed disk behind its bridge
            reply[2] = 0x04;   // SPC-2
            reply[3] = 0x02;   // response data format
            reply[4] = static_cast<std::uint8_t>(kInquiryLength - 5);
            std::memcpy(reply + 8, "Vorda   ", 8);
            std::memcpy(reply + 16, "VELT crypt drive", 16);
            std::memset(reply + 32, ' ', 4);
            std::memcpy(reply + 32, options_.revision.data(), std::min<std::size_t>(options_.revision.size(), 4));
            // For example, allocation 96 with a 64-byte buffer gives 36; a short-transfer fault
            // halves that to 18.
            std::uint32_t n = std::min<std::uint32_t>(std::min<std::uint32_t>(kInquiryLength, allocation), ex.length);
            if (n > 0 && takeFault(ScsiFault::ShortTransfer)) n /= 2;
            if (n > 0) std::memcpy(ex.data, reply, n);
            ex.transferred = n;
            return finish(true);
        }

        case scsi::kReadCapacity10: {
            if (takeFault(ScsiFault::FailReadCapacity)) return finish(false);
            if (ex.cdbLength < 10 || (ex.length > 0 && !dataIn)) {
                setCheckCondition(ex, scsi::kSenseIllegalRequest, scsi::kAscInvalidFieldInCdb);
                return finish(true);
            }
            std::uint8_t reply[8];
            // For example, 32768 bytes is 64 blocks, so the last LBA is 63; 2^50 bytes is 2^41
            // blocks, which is reported as 0xFFFFFFFF.
            const std::uint64_t blocks = options_.capacityBytes / scsi::kBlockLength;
            // Past 2^32 blocks READ CAPACITY(10) reports the largest value, as disks do.
            const std::uint32_t lastLba =
                blocks == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks - 1, 0xFFFFFFFFu));
            bytes::storeBe32(reply, lastLba);
            bytes::storeBe32(reply + 4, scsi::kBlockLength);
            std::uint32_t n = std::min<std::uint32_t>(8, ex.length);
            if (n > 0 && takeFault(ScsiFault::ShortTransfer)) n /= 2;
            if (n > 0) std::memcpy(ex.data, reply, n);
            ex.transferred = n;
            return finish(true);
        }

        case scsi::kVendorRead:
        case scsi::kVendorWrite: {
            const bool write = opcode == scsi::kVendorWrite;
            if (ex.cdbLength < 10) {
                setCheckCondition(ex, scsi::kSenseIllegalRequest, scsi::kAscInvalidFieldInCdb);
                return finish(true);
            }
            // LBA in bytes 2–5 and sector count in bytes 7–8, big-endian, as in a 10-byte CDB.
            const std::uint32_t lba = bytes::loadBe32(ex.cdb + 2);
            const std::uint32_t count = bytes::loadBe16(ex.cdb + 7);
            // Computed in 64 bits: 65535 sectors times 512 does not fit in the 32-bit buffer
            // length.
            const std::uint64_t wanted = std::uint64_t{count} * scsi::kBlockLength;
            // The buffer must hold every sector asked for, in the command's direction;
            // nothing is moved or handed to the controller otherwise.
            if (count > scsi::kMaxVendorSectors || wanted > ex.length ||
                (count > 0 && (write ? !dataOut : !dataIn))) {
                setCheckCondition(ex, scsi::kSenseIllegalRequest, scsi::kAscInvalidFieldInCdb);
                return finish(true);
            }
            const std::uint64_t end = std::uint64_t{lba} + count;
            // For example, lba 0 with count 3 gives end 3 and covers sector 2; lba 2 with count 0
            // gives end 2 and does not.
            const bool touchesMailbox = lba <= kMailboxLba && kMailboxLba < end;
            // A failed mailbox access means no answer at all and no bytes moved.
            if (touchesMailbox && takeFault(write ? ScsiFault::FailMailboxWrite : ScsiFault::FailMailboxRead))
                return finish(false);

            std::uint64_t moved = wanted;
            // For example, 3 sectors is 1536 bytes, cut to 768: sector 0 moves whole, sector 1
            // moves 256 bytes, and sector 2 is never reached.
            if (wanted > 0 && takeFault(ScsiFault::ShortTransfer)) moved = wanted / 2;
            const std::uint32_t signatureLba = options_.signatureAtLba33 ? kAlternateSignatureLba : kSignatureLba;

            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t sectorLba = std::uint64_t{lba} + i;
                std::uint8_t* sector = ex.data + std::size_t{i} * scsi::kBlockLength;
                const std::uint64_t sectorStart = std::uint64_t{i} * scsi::kBlockLength;
                // Sectors past the moved byte count are neither read nor passed on.
                if (sectorStart >= moved) break;
                const bool whole = sectorStart + scsi::kBlockLength <= moved;
                if (write) {
                    // A sector that did not arrive whole is not passed on.
                    if (sectorLba == kMailboxLba && whole) {
                        // A refusal shows up as a change in the controller's rejected-sector
                        // counter.
                        const std::uint32_t refused = controller_->sectorsRejected();
                        controller_->hostWrite(sector);
                        lastWriteRefused_ = controller_->sectorsRejected() != refused;
                        // Set even when the sector was refused, so the state-changed handler still
                        // runs.
                        mailboxWritten_ = true;
                    }
                    // Writes to any other sector are dropped.
                    continue;
                }
                std::uint8_t buffer[scsi::kBlockLength];
                // The signature sector is 1 or 33 and so never collides with the mailbox at 2.
                if (sectorLba == signatureLba)
                    signatureSector(buffer);
                else if (sectorLba == kMailboxLba)
                    controller_->hostRead(buffer);
                else
                    std::memset(buffer, 0, sizeof buffer);
                std::memcpy(sector, buffer, whole ? scsi::kBlockLength : moved - sectorStart);
            }
            // Reports the bytes moved in either direction, including the halved count after a
            // short-transfer fault.
            ex.transferred = static_cast<std::uint32_t>(moved);
            return finish(true);
        }

        default:
            // Anything unlisted is an illegal request with an invalid-opcode code.
            setCheckCondition(ex, scsi::kSenseIllegalRequest, scsi::kAscInvalidOpcode);
            return finish(true);
    }
}

// Layout: 4-byte magic, version, little-endian 16-bit phrase length, phrase, mode byte,
// little-endian 32-bit sensor length, sensor bytes. A phrase of 8 bytes with 100 sensor bytes
// gives 120 bytes.
std::vector<std::uint8_t> EmulatedDrive::saveState() {
    std::lock_guard guard(mutex_);
    const auto& phrase = controller_->passPhrase();
    std::vector<std::uint8_t> sensorState = sensor_->saveState();
    // Sized once and filled in place (inserting piecewise trips a false stringop warning).
    std::vector<std::uint8_t> out(4 + 1 + 2 + phrase.size() + 1 + 4 + sensorState.size());
    std::uint8_t* p = out.data();
    std::memcpy(p, kStateMagic, 4);
    p[4] = kStateVersion;
    bytes::storeLe16(p + 5, static_cast<std::uint16_t>(phrase.size()));
    p += 7;
    if (!phrase.empty()) std::memcpy(p, phrase.data(), phrase.size());
    p += phrase.size();
    *p++ = controller_->mode();
    bytes::storeLe32(p, static_cast<std::uint32_t>(sensorState.size()));
    p += 4;
    if (!sensorState.empty()) std::memcpy(p, sensorState.data(), sensorState.size());
    return out;
}

// Checks everything before changing anything. The sensor is loaded before the controller, so a
// refused sensor state leaves the controller as it was. plugged_ is not touched.
bool EmulatedDrive::loadState(const std::vector<std::uint8_t>& state) {
    std::lock_guard guard(mutex_);
    const std::uint8_t* p = state.data();
    std::size_t left = state.size();
    if (left < 7 || std::memcmp(p, kStateMagic, 4) != 0 || p[4] != kStateVersion) return false;
    const std::size_t phraseLength = bytes::loadLe16(p + 5);
    p += 7;
    left -= 7;
    // What is left must still hold the phrase, the mode byte and the 4-byte sensor length.
    if (phraseLength > kMaxPassPhrase || left < phraseLength + 1 + 4) return false;
    std::vector<std::uint8_t> phrase(p, p + phraseLength);
    const std::uint8_t mode = p[phraseLength];
    const std::size_t sensorLength = bytes::loadLe32(p + phraseLength + 1);
    p += phraseLength + 5;
    left -= phraseLength + 5;
    // The sensor bytes must end the buffer exactly, with no trailing bytes, and mode may only be 0
    // or 1.
    if (sensorLength > kMaxSensorState || left != sensorLength || mode > 1) {
        crypto::wipe(phrase.data(), phrase.size());
        return false;
    }
    if (!sensor_->loadState(std::vector<std::uint8_t>(p, p + sensorLength))) {
        crypto::wipe(phrase.data(), phrase.size());
        return false;
    }
    controller_->setPassPhrase(std::move(phrase));
    controller_->setMode(mode);
    // A loaded drive starts like a restarted one: with no session and locked.
    controller_->dropSession();
    state_ = LockState::Locked;
    return true;
}

}  // namespace emu
