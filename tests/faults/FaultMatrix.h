#pragma once
// The fault-position matrix: every operation of the tool, run against the in-process
// emulated drive on the virtual clock, once clean to count its SCSI commands and then once
// per command with one fault armed at that command. After every run the drive's own state
// (pass phrase, mode, the sensor's slots) is compared with what the tool reported. A fault
// that waits for the next reply of the controller or the sensor meets the same reply from
// every command up to the one that answers: those positions share one run.
//
// This header holds the pieces the tables share: the world one run lives in, what a run
// reports, the checks, and the two tables (operations, fault kinds).
//
// The emulator's headers come before Qt's: the sensor names a member "slots", which Qt
// defines as a keyword.
#include "emulator/scsi/EmulatedDrive.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Machine.h"

class DriveDevice;
class VELTcryptDevice;
class VELTcryptUser;
class VELTcryptWorkerThread;

namespace faultmatrix {

// Pass phrases of the runs: the one the drive holds at the start, the one a change sends,
// and the factory one a reset goes back to.
inline constexpr char kOldPhrase[] = "Old-Phrase-Holds-123456!";
inline constexpr char kNewPhrase[] = "New-Phrase-Follows-7890?";
inline constexpr char kFactoryPhrase[] = "KoRun";

// A template slot at the start of a run: finger identity and record (empty: none).
struct StartSlot {
    unsigned slot;
    std::uint32_t identity;
    std::vector<std::uint8_t> record;
};

// How the drive stands when a run begins.
struct DriveStart {
    const char* passPhrase = kOldPhrase;
    std::uint8_t mode = 1;
    std::vector<StartSlot> templates;
    bool withVolume = false;   // a volume image the released drive presents
};

// One fatal box as the tool would show it.
struct Box {
    QString headline;
    QString text;
};

// The emulated drive as the machine sees it, with a gate: a job's command can be held at
// its position until the test lets it go (the user cancels a dialog while its job runs).
class GatedDisk final : public platform::AttachedDisk {
public:
    explicit GatedDisk(std::shared_ptr<emu::EmulatedDrive> drive) : drive_(std::move(drive)) {}
    bool present() override { return drive_->present(); }
    std::string interfacePath() override { return drive_->interfacePath(); }
    std::optional<platform::VolumeImage> volume() override { return drive_->volume(); }
    bool execute(platform::ScsiExchange& exchange) override;

    // The command with this number (the drive's commandCount()) waits at the gate.
    void holdBefore(std::uint64_t command);
    // From the command with this number on, asks after each command whether the armed
    // fault is still waiting, and notes the command that used it up.
    void watchFault(std::uint64_t from, std::function<bool()> stillArmed);
    // The command that used the watched fault up; none while it still waits.
    std::optional<std::uint64_t> faultMetAt();
    // Waits until a command waits at the gate (true) or the job has ended (false).
    bool awaitHeldOrEnd(VELTcryptWorkerThread* job);
    void release();

private:
    std::shared_ptr<emu::EmulatedDrive> drive_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::uint64_t> holdAt_;
    std::uint64_t watchFrom_ = 0;
    std::function<bool()> stillArmed_;
    std::optional<std::uint64_t> metAt_;
    bool held_ = false;
    bool released_ = false;
};

// One run's world: a virtual clock, a fresh machine with the emulated drive plugged in,
// the drive object as main finds it, and the fatal path's box and exit caught.
class World {
public:
    explicit World(const DriveStart& start);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The one drive object deviceList makes, with a reference of ours on its library drive
    // (so that the probes can still use it once the tool has let go of it).
    VELTcryptDevice* findDevice();

    // The tool ends its work with the drive as main does on the way out (the fatal path has
    // done so already): every drive object closed and deleted.
    void closeAsMainDoes();

    // Disarms whatever the run left armed, so that the probes see the drive as it is.
    void disarm();
    // Whether the sensor's control value still gets through over the tool's own channel.
    bool tunnelAnswers();
    // Whether the tool's own sensor link, as the run left it, still answers a command.
    bool toolLinkAnswers();
    // Whether the sensor still answers a command over a fresh sensor connection of the tool's.
    bool sensorAnswers();
    // The tool started again on the drive as the run left it, as main does: the drive found,
    // the pass phrase the drive holds accepted, the users read (their records' clean-up
    // with them), the drive closed. False when the log-in failed.
    bool startAgain();

    // The drive's state, read from the emulated drive directly.
    std::vector<std::uint8_t> passPhrase();
    std::uint8_t mode();
    std::vector<emu::SensorSlot> sensorSlots();
    std::size_t controlBytesSent();
    std::vector<std::uint8_t> controlBytes();

    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    std::shared_ptr<emu::EmulatedDrive> drive;
    std::shared_ptr<GatedDisk> disk;
    // The command at which the user cancels the operation's dialog, when the run has one.
    std::optional<std::uint64_t> cancelAt;
    VELTcryptDevice* device = nullptr;
    DriveDevice* library = nullptr;
    std::vector<Box> boxes;
    int exits = 0;
    std::filesystem::path folder;
    // The user an operation works on, owned by the run.
    std::unique_ptr<VELTcryptUser> user;
};

// What the tool told the user, and what the run otherwise showed.
struct Outcome {
    bool success = false;
    // Errors the user was told of besides the fatal boxes (a wrong pass phrase, a failed
    // enrolment with its reason).
    std::vector<QString> shown;
    bool finished = true;          // the job ended within its limit
    bool wrongPassPhrase = false;  // the pass phrase check said the phrase is wrong
    int enrolFailure = -1;         // the reason of a failed enrolment shown in the dialog
    bool cancelled = false;        // the user cancelled the registration dialog afterwards
    bool cancelledByUser = false;  // the user cancelled the dialog while its job ran: nothing to tell
    bool saysOldHolds = false;     // the tool says the drive still holds the old pass phrase
    std::string summary;
};

// What is checked after every run.
enum class Check : std::uint8_t {
    OneOutcome,           // success or exactly one clear error
    Finished,             // the job came to an end
    PassPhrase,           // the drive holds the old or the new pass phrase, nothing else
    PassPhraseReport,     // what the tool reports matches the drive's pass phrase, or says it may not
    Result,               // a success leaves what the operation promises
    WrongPassPhrase,      // a failure of the drive reported as a wrong pass phrase
    EnrolFailure,         // a failure of the drive reported as a finger time-out or another user-side failure
    OrphanTemplate,       // a template without a record while the tool's sensor link still answers,
                          // or once the tool has been started again
    OrphanAfterCancel,    // the same, left behind by a registration dialog the user cancelled
    SensorMode,           // the sensor not put back in control value 12 when the drive was closed
    RecordsKept,          // a template with its record lost or changed by an operation that writes none
};
const char* toString(Check check);

struct Mismatch {
    Check check;
    std::string detail;
};

// One operation of the tool.
struct Operation {
    const char* name;
    DriveStart start;
    // The pass phrase the drive should hold after a success (the old one for operations
    // that change none).
    const char* phraseAfterSuccess;
    // Brings the tool to where the operation starts (log-in and the like), clean; false
    // when it could not.
    std::function<bool(World&)> prepare;
    // The operation itself: every command it sends is a position of the matrix.
    std::function<Outcome(World&)> run;
    // What a success must leave behind.
    std::function<void(World&, const Outcome&, std::vector<Mismatch>&)> checkSuccess;
    // The operation runs a job whose dialog the user can cancel while it runs.
    bool cancellable = false;
    // The operation deletes or rewrites no template that has a record, whatever becomes of it.
    bool keepsRecords = false;
};
const std::vector<Operation>& operations();

// One kind of fault, armed at a position counted from the first command of the operation.
struct FaultKind {
    const char* name;
    const char* group;   // what it stands for: SCSI transfer, mailbox, controller, ...
    std::function<void(World&, std::uint32_t position)> arm;
    // Only for operations whose dialog the user can cancel.
    bool onlyCancellable = false;
    // Whether the armed fault met its command (null: not known).
    std::function<bool(World&)> fired;
    // For a fault that waits for its occasion (the next reply of the controller or the
    // sensor) from the command it is armed at: whether it is still waiting. Arming it at
    // any later command up to the one that used it up makes the same run, which the
    // matrix then counts without running again (null: each position is a run of its own).
    std::function<bool(World&)> stillArmed = nullptr;
};
const std::vector<FaultKind>& faultKinds();

// One run: a fresh world, the operation prepared, the fault (if any) armed at the
// position, the operation run, the drive closed, every check made.
struct RunResult {
    std::uint64_t commands = 0;     // commands the operation sent
    Outcome outcome;
    std::vector<Mismatch> mismatches;
    bool prepared = true;
    bool faultFired = true;         // the armed fault met its command
    // For a fault that waits for its occasion: the position of the command that used it up,
    // or none when the operation ended with it still waiting.
    std::optional<std::uint64_t> faultMetAt;
};
RunResult runOnce(const Operation& operation, const FaultKind* kind, std::uint32_t position);

// The text of a fatal box or message says that the drive may now expect this pass phrase
// (the new or the factory one): the tool cannot know which pass phrase holds.
bool saysMayExpect(const QString& text, const std::vector<std::uint8_t>& phrase);

}  // namespace faultmatrix
