#pragma once
// One whole emulated VELT drive as the machine sees it: the controller with its mailbox,
// the fingerprint sensor behind it, the SCSI face (INQUIRY, READ CAPACITY and the two
// vendor sector commands) and the encrypted volume, kept as a sparse image file.
//
// The vendor commands see the controller's own small sector space, not the volume:
//   LBA 1      the disk-kind signature (or LBA 33 when the drive is built that way; LBA 1
//              then reads zero)
//   LBA 2      the mailbox: writes go to the controller, reads bring its answer back
//   other LBAs read as zeros; writes to them are taken and dropped
// The signature tells the lock state: a locked drive (factory or configured) shows the
// configuration signature, an authenticated session the authentified one, and a drive
// released by the host the plain disk signature, under which it presents its volume.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Trace.h"
#include "emulator/controller/Controller.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "platform/AttachedDisk.h"

namespace emu {

inline constexpr char kDefaultInterfacePath[] =
    "\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

struct DriveOptions {
    // Stable across releases and restarts; the library finds the drive again by it.
    std::string interfacePath = kDefaultInterfacePath;
    // Size of the volume (the disk's capacity as READ CAPACITY reports it).
    std::uint64_t capacityBytes = 32ull << 30;
    // Where the volume's sparse image lives; empty: the drive presents no volume file.
    std::string imagePath;
    // The signature sits at LBA 33 instead of LBA 1.
    bool signatureAtLba33 = false;
    // How long a released drive stays away before it comes back unlocked.
    std::uint32_t reappearDelayMs = 3000;
    std::string revision = "1.00";
};

// Signatures the drive shows, with their terminating zero.
inline constexpr char kSignaturePlain[] = "Vorda VeltDrive Disk";
inline constexpr char kSignatureConfiguration[] = "Vorda VeltDrive Configuration Disk";
inline constexpr char kSignatureAuthentified[] = "Vorda VeltDrive Authentified Disk";

enum class LockState : std::uint8_t {
    Locked,        // kind 1, or kind 2 while the controller holds an authenticated session
    Releasing,     // gone after a release, until the delay has passed
    Unlocked,      // kind 0, the volume is presented
};

// Faults of the SCSI face, each armed for a number of matching commands.
enum class ScsiFault : std::uint8_t {
    FailInquiry,        // the next INQUIRY is not answered
    FailReadCapacity,   // the next READ CAPACITY is not answered
    FailMailboxRead,    // the next vendor read of the mailbox is not answered
    FailMailboxWrite,   // the next vendor write of the mailbox is not answered
    CheckCondition,     // the next command ends in CHECK CONDITION (hardware error)
    ShortTransfer,      // the next command that moves data moves only half of it
};
inline constexpr std::size_t kScsiFaultCount = 6;
const char* toString(ScsiFault fault);
std::optional<ScsiFault> scsiFaultFromString(const std::string& name);

// Faults armed by position: a rule names the command it hits by its number (the value of
// commandCount() just before that command arrives) and hits it once. Tests run an
// operation clean to count its commands, then arm one rule per position.
enum class CommandFault : std::uint8_t {
    NotAnswered,        // the command is neither carried out nor answered
    AnswerLost,         // the command is carried out in full, then its answer is lost
    CheckCondition,     // as ScsiFault::CheckCondition, for this command alone
    ShortTransfer,      // as ScsiFault::ShortTransfer, for this command alone (if it moves data)
    Unplug,             // the drive is unplugged just before the command, and stays so
    SilenceSensor,      // the sensor falls silent just before the command, and stays so
    CorruptReplyMac,    // from the command on, the controller's next reply has a bad MAC
    CorruptEcho,        // ... the controller's next pass phrase echo differs in one byte
    WrongReplyCommand,  // ... the controller's next reply carries another command code
    DropReply,          // ... the controller's next reply is not sent
    Sensor,             // the rule's sensor fault is armed just before the command
};
inline constexpr std::size_t kCommandFaultCount = 11;
const char* toString(CommandFault fault);

struct CommandRule {
    std::uint64_t at = 0;
    CommandFault fault = CommandFault::NotAnswered;
    SensorFault sensorFault = SensorFault::CorruptCrc;   // for CommandFault::Sensor
};

// SCSI opcodes and sense values the face uses.
namespace scsi {
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kReadCapacity10 = 0x25;
inline constexpr std::uint8_t kVendorRead = 0xD8;
inline constexpr std::uint8_t kVendorWrite = 0xDA;
inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseHardwareError = 0x04;
inline constexpr std::uint8_t kAscInvalidOpcode = 0x20;
inline constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscInternalTargetFailure = 0x44;
inline constexpr std::uint32_t kBlockLength = 512;
// Largest vendor transfer the face takes in one command (sectors); a longer one is refused.
inline constexpr std::uint32_t kMaxVendorSectors = 2048;
}  // namespace scsi

class EmulatedDrive final : public platform::AttachedDisk {
public:
    explicit EmulatedDrive(DriveOptions options = {});
    ~EmulatedDrive() override;
    EmulatedDrive(const EmulatedDrive&) = delete;
    EmulatedDrive& operator=(const EmulatedDrive&) = delete;

    // platform::AttachedDisk
    bool present() override;
    std::string interfacePath() override;
    bool execute(platform::ScsiExchange& exchange) override;
    std::optional<platform::VolumeImage> volume() override;

    // The disk kind the signature sector shows now (0, 1, 2), or -1 while absent.
    int diskKind();
    LockState lockState();
    bool plugged();
    // Unplugging forgets the controller's session; a replugged drive is locked again.
    void unplug();
    void plug();

    void setReappearDelayMs(std::uint32_t ms);
    std::uint32_t reappearDelayMs();
    // While the drive is away after a release: the milliseconds on the time seam's clock
    // until it comes back (0: due now); nothing otherwise. Whoever waits on the drive
    // waits no longer than this, so that it sees the drive come back when it does.
    std::optional<std::uint32_t> msUntilBack();
    std::uint64_t capacityBytes() const { return options_.capacityBytes; }
    const DriveOptions& options() const { return options_; }

    // Arms a fault for the next `count` matching commands (0 disarms it).
    void injectFault(ScsiFault fault, std::uint32_t count = 1);
    std::uint32_t pendingFault(ScsiFault fault);

    // Commands that reached the drive so far (answered or not); the position of rules.
    std::uint64_t commandCount();
    // Arms a rule; rules at a position already passed never hit.
    void addRule(const CommandRule& rule);
    void clearRules();
    // Rules still waiting for their command.
    std::vector<CommandRule> pendingRules();
    // Whether the controller refused the last mailbox sector the host wrote (it could not
    // check or decipher it): a host whose iv ran ahead of the drive's has its next message
    // refused, which brings the two back in step.
    bool lastMailboxWriteRefused();

    // Persistent state (pass phrase, mode, the sensor's slots and data block) as bytes;
    // load refuses anything that does not parse and leaves the drive as it was.
    std::vector<std::uint8_t> saveState();
    bool loadState(const std::vector<std::uint8_t>& state);

    // Called (outside any command) after a command that may have changed the persistent
    // state, so that the owner can save it.
    void setStateChangedHandler(std::function<void()> handler);

    // The parts, for tests and the program's control commands. Use them from one thread
    // at a time with the drive's commands, or under lock().
    Controller& controller() { return *controller_; }
    EmulatedSensor& sensor() { return *sensor_; }
    Trace& trace() { return trace_; }
    std::recursive_mutex& lock() { return mutex_; }

private:
    bool executeLocked(platform::ScsiExchange& exchange);
    void updateReleaseLocked();
    void signatureSector(std::uint8_t* out);
    void unplugLocked();
    bool takeFault(ScsiFault fault);
    // Takes the rules of this command, applies those that act before it, and returns the
    // one that acts on the command itself, if any.
    std::optional<CommandFault> takeRulesLocked(std::uint64_t number);
    // Grows the volume image to the capacity when it is the drive's own file; says on the
    // error stream why it is not.
    void ensureImage();

    DriveOptions options_;
    std::recursive_mutex mutex_;
    Trace trace_;
    std::unique_ptr<EmulatedSensor> sensor_;
    std::unique_ptr<Controller> controller_;
    bool plugged_ = true;
    LockState state_ = LockState::Locked;
    std::uint32_t releasedAtMs_ = 0;
    std::uint32_t faults_[kScsiFaultCount] = {};
    std::uint64_t commands_ = 0;
    std::vector<CommandRule> rules_;
    // A ScsiFault that a rule forces on the command being carried out.
    std::optional<ScsiFault> forced_;
    // Why the volume image was refused last (said once), empty while it is taken.
    std::string imageRefusal_;
    bool mailboxWritten_ = false;
    bool lastWriteRefused_ = false;
    std::function<void()> stateChanged_;
};

}  // namespace emu
