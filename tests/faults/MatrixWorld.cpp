// One run's world and the checks every run ends with.
#include "tests/faults/FaultMatrix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QList>

#include <chrono>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "drive/DriveDevice.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/transport/LibraryStartup.h"

namespace faultmatrix {

namespace {

// The bytes run up to the first zero byte; the terminator itself is not included.
std::vector<std::uint8_t> bytesOf(const char* latin1) {
    return std::vector<std::uint8_t>(latin1, latin1 + std::strlen(latin1));
}

// Names a phrase for mismatch details by comparing it with the three known phrases, so a report
// reads as one of them rather than raw bytes; any other phrase is described only by its length.
std::string phraseName(const std::vector<std::uint8_t>& phrase) {
    if (phrase == bytesOf(kOldPhrase)) return "the old pass phrase";
    if (phrase == bytesOf(kNewPhrase)) return "the new pass phrase";
    if (phrase == bytesOf(kFactoryPhrase)) return "the factory pass phrase";
    return "a pass phrase of " + std::to_string(phrase.size()) + " bytes that is neither";
}

// Templates without a record, by slot and finger identity.
std::set<std::pair<unsigned, std::uint32_t>> orphansOf(const std::vector<emu::SensorSlot>& sensor) {
    // Keyed by slot index and finger identity, so a later set can be compared with this one and
    // only templates that lost or never got a record during the run stand out.
    std::set<std::pair<unsigned, std::uint32_t>> out;
    for (unsigned i = 0; i < sensor.size(); ++i)
        if (sensor[i].used && sensor[i].data.empty()) out.emplace(i, sensor[i].finger);
    return out;
}

}  // namespace

// Labels used in mismatch reports; the final return covers a value outside the listed enumerators.
const char* toString(Check check) {
    switch (check) {
        case Check::OneOutcome: return "one outcome";
        case Check::Finished: return "finished";
        case Check::PassPhrase: return "pass phrase";
        case Check::PassPhraseReport: return "pass phrase report";
        case Check::Result: return "result";
        case Check::WrongPassPhrase: return "wrong pass phrase";
        case Check::EnrolFailure: return "enrolment failure";
        case Check::OrphanTemplate: return "orphan template";
        case Check::OrphanAfterCancel: return "orphan after cancel";
        case Check::SensorMode: return "sensor mode 12";
        case Check::RecordsKept: return "records kept";
    }
    return "?";
}

// Only the factory and new phrases can be named: for the old phrase or any other bytes this is
// false. For the new phrase it looks for "may now expect the new pass phrase" anywhere in the
// text, case-sensitively.
bool saysMayExpect(const QString& text, const std::vector<std::uint8_t>& phrase) {
    const char* which = phrase == bytesOf(kFactoryPhrase) ? "factory" : phrase == bytesOf(kNewPhrase) ? "new" : nullptr;
    return which != nullptr &&
           text.contains(QStringLiteral("may now expect the %1 pass phrase").arg(QLatin1String(which)));
}

// ---------------------------------------------------------------------------------------
// The gate.

bool GatedDisk::execute(platform::ScsiExchange& exchange) {
    // The command number is read before the command runs, so a hold at position N stops the job
    // just before its N-th command reaches the drive.
    std::uint64_t command = 0;
    std::function<bool()> stillArmed;
    {
        std::unique_lock lock(mutex_);
        command = drive_->commandCount();
        // The hold fires once: holdAt_ is cleared, awaitHeldOrEnd is woken, and this thread blocks
        // until release sets released_. released_ is never cleared here, so any hold after a
        // release passes straight through.
        if (holdAt_ && command == *holdAt_) {
            holdAt_.reset();
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        // The predicate is copied under the lock but called after the command, outside it. Only
        // commands from watchFrom_ on count, and metAt_ keeps the first command after which the
        // fault was no longer armed.
        if (stillArmed_ && !metAt_ && command >= watchFrom_) stillArmed = stillArmed_;
    }
    // Runs unlocked so other threads can call the gate's methods while a command is in the drive.
    const bool ok = drive_->execute(exchange);
    if (stillArmed && !stillArmed()) {
        std::lock_guard lock(mutex_);
        metAt_ = command;
    }
    return ok;
}

// Re-arming clears any earlier meeting point, so faultMetAt only reports commands seen since this
// call.
void GatedDisk::watchFault(std::uint64_t from, std::function<bool()> stillArmed) {
    std::lock_guard lock(mutex_);
    watchFrom_ = from;
    stillArmed_ = std::move(stillArmed);
    metAt_.reset();
}

// An absolute command count, the same numbering as watchFault's from; callers subtract their own
// start.
std::optional<std::uint64_t> GatedDisk::faultMetAt() {
    std::lock_guard lock(mutex_);
    return metAt_;
}

void GatedDisk::holdBefore(std::uint64_t command) {
    std::lock_guard lock(mutex_);
    holdAt_ = command;
}

// Polls in 1 ms steps: true as soon as a hold is in effect, false once the job is missing or
// finished without reaching it. held_ is never cleared, so after one hold this returns true at
// once.
bool GatedDisk::awaitHeldOrEnd(VELTcryptWorkerThread* job) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Real time, but only while the job runs on to its position.
            if (changed_.wait_for(lock, std::chrono::milliseconds(1), [this] { return held_; })) return true;
        }
        if (job == nullptr || job->isFinished()) return false;
    }
}

// Clearing holdAt_ as well means a position the job has not reached yet will no longer stop it.
void GatedDisk::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    holdAt_.reset();
    changed_.notify_all();
}

// ---------------------------------------------------------------------------------------
// The world.

World::World(const DriveStart& start) {
    // Drops whatever a previous run left attached and in the library's start-up state before this
    // run builds its own drive.
    machine.reset();
    ResetLibraryStartup();
    emu::DriveOptions options;
    // Room for a FAT32 layout: the initialisation job refuses a smaller drive before it sends
    // anything.
    options.capacityBytes = 256ull << 20;
    // When mkdtemp fails, folder stays empty: no image path is set and the destructor removes
    // nothing.
    if (start.withVolume) {
        char pattern[] = "/tmp/velt-fault-matrix-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            folder = made;
            options.imagePath = (folder / "volume.img").string();
        }
    }
    drive = std::make_shared<emu::EmulatedDrive>(options);
    // Thousands of runs: the trace would only cost time.
    drive->trace().setEnabled(false);
    drive->controller().setPassPhrase(bytesOf(start.passPhrase));
    drive->controller().setMode(start.mode);
    for (const StartSlot& s : start.templates) drive->sensor().setSlot(s.slot, s.identity, s.record);
    // Every wait for a finger ends with a good swipe of a finger no slot holds.
    drive->sensor().setAutoSwipe(true, 300);
    // Every command from the machine passes through the gate before the emulated drive, which is
    // what lets a run hold, watch or count commands.
    disk = std::make_shared<GatedDisk>(drive);
    machine.attach(disk);
    // Both handlers capture this; the destructor clears them before the world goes away.
    VELTcryptDevice::setFatalMessageHandler(
        [this](const QString& headline, const QString& text) { boxes.push_back({headline, text}); });
    VELTcryptDevice::setExitHandler([this] { ++exits; });
}

// Releasing the gate first lets a job blocked in execute go on, so closing the device list does
// not wait on it. The library reference is given back only after the devices are cleaned up.
World::~World() {
    disk->release();
    closeAsMainDoes();
    user.reset();
    if (library != nullptr) library->release();
    library = nullptr;
    VELTcryptDevice::setExitHandler(nullptr);
    VELTcryptDevice::setFatalMessageHandler(nullptr);
    ResetLibraryStartup();
    machine.reset();
    drive.reset();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// Exactly one device must be listed; otherwise null is returned and device keeps its earlier
// value. A reference to the drive object is taken only once and is released in the destructor.
VELTcryptDevice* World::findDevice() {
    QList<VELTcryptDevice*>* list = deviceList();
    if (list == nullptr || list->size() != 1) return nullptr;
    device = list->first();
    if (library == nullptr && device->driveDevice() != nullptr)
        library = static_cast<DriveDevice*>(device->driveDevice()->addRef());
    return device;
}

void World::closeAsMainDoes() {
    cleanDeviceList();
}

void World::disarm() {
    drive->clearRules();
    machine.clearFaults();
    drive->sensor().clearFaults();
}

// Each probe gets a second try: a first message may go to bring the ivs back in step.
bool World::tunnelAnswers() {
    if (library == nullptr) return false;
    // The second call is made only when the first one fails.
    return library->setSensorMode(SensorModeNormal) || library->setSensorMode(SensorModeNormal);
}

// Uses the sensor context the tool already holds and never opens one; a closed link counts as no
// answer.
bool World::toolLinkAnswers() {
    if (library == nullptr) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        PTContext* context = library->sensor();
        const std::uint8_t* list = nullptr;
        if (context == nullptr || context->linkOpen == 0) return false;
        if (PTFingerList(context, &list) == PTSuccess) return true;
    }
    return false;
}

// Acts as a fresh start of the tool: it logs in with whatever phrase the drive holds now, reads
// the users and their records, then cleans up the device list. It is true only when the log-in was
// accepted and the records loaded.
bool World::startAgain() {
    ResetLibraryStartup();
    QList<VELTcryptDevice*>* list = deviceList();
    bool loggedIn = false;
    if (list != nullptr && list->size() == 1) {
        VELTcryptDevice* again = list->first();
        const std::vector<std::uint8_t> phrase = passPhrase();
        const QString text = QString::fromLatin1(reinterpret_cast<const char*>(phrase.data()),
                                                 static_cast<qsizetype>(phrase.size()));
        loggedIn = again->authenticate(text) == VELTcryptDevice::AuthAccepted;
        if (loggedIn) again->users();
        loggedIn = loggedIn && again->recordsLoaded();
    }
    cleanDeviceList();
    return loggedIn;
}

// Unlike toolLinkAnswers, this opens the sensor anew, so it still answers after the tool's own
// link has broken.
bool World::sensorAnswers() {
    if (library == nullptr) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        PTContext* context = library->openSensor();
        const std::uint8_t* list = nullptr;
        if (context != nullptr && PTFingerList(context, &list) == PTSuccess) return true;
    }
    return false;
}

std::vector<std::uint8_t> World::passPhrase() {
    // The drive lock keeps these reads from interleaving with a command that another thread is
    // executing.
    std::lock_guard lock(drive->lock());
    return drive->controller().passPhrase();
}

std::uint8_t World::mode() {
    std::lock_guard lock(drive->lock());
    return drive->controller().mode();
}

std::vector<emu::SensorSlot> World::sensorSlots() {
    std::lock_guard lock(drive->lock());
    return drive->sensor().templateSlots();
}

std::vector<std::uint8_t> World::controlBytes() {
    std::lock_guard lock(drive->lock());
    return drive->sensor().controlBytes();
}

// The count taken before the operation serves as the offset into the bytes seen at close.
std::size_t World::controlBytesSent() { return controlBytes().size(); }

// ---------------------------------------------------------------------------------------
// One run and its checks.

RunResult runOnce(const Operation& operation, const FaultKind* kind, std::uint32_t position) {
    RunResult result;
    World world(operation.start);
    // Taken before prepare, so orphans present at start or made by log-in are not laid to the
    // operation.
    const auto orphansBefore = orphansOf(world.sensorSlots());
    if (!operation.prepare(world)) {
        result.prepared = false;
        return result;
    }
    // Positions count from here, so position 0 is the operation's first command, not one sent
    // while preparing.
    const std::uint64_t first = world.drive->commandCount();
    const std::size_t controlsBefore = world.controlBytesSent();
    // A null kind is the run without a fault, giving the baseline for the same checks.
    if (kind != nullptr) kind->arm(world, position);
    if (kind != nullptr && kind->stillArmed)
        world.disk->watchFault(first + position, [kind, &world] { return kind->stillArmed(world); });
    result.outcome = operation.run(world);
    result.commands = world.drive->commandCount() - first;
    if (const auto met = world.disk->faultMetAt()) result.faultMetAt = *met - first;
    std::vector<Mismatch>& out = result.mismatches;
    // A success is checked while the tool still holds the drive object.
    if (result.outcome.success && operation.checkSuccess) operation.checkSuccess(world, result.outcome, out);

    if (kind != nullptr && kind->fired) result.faultFired = kind->fired(world);
    // A rule whose position the operation never reached found no command to hit: it goes
    // before the program ends, which main does now unless the fatal path did it already.
    world.disarm();
    // Taken before closing, since a box means the fatal path has already run.
    const bool fatalPath = !world.boxes.empty();
    world.closeAsMainDoes();
    std::vector<std::uint8_t> sentAtClose = world.controlBytes();
    // Drops the bytes sent before the operation. For example, 5 bytes before and 8 at close leave
    // the 3 sent since the operation began, closing included.
    sentAtClose.erase(sentAtClose.begin(), sentAtClose.begin() + static_cast<std::ptrdiff_t>(controlsBefore));
    // The tool's last message refused by the drive: a lost sector had put the two ivs out of
    // step, and that message brought them back. Whatever it was, it was sent.
    const bool lastRefused = world.drive->lastMailboxWriteRefused();

    Outcome& outcome = result.outcome;
    const auto add = [&out](Check check, std::string detail) { out.push_back({check, std::move(detail)}); };

    // What the tool told the user.
    const std::size_t errors = world.boxes.size() + outcome.shown.size();
    std::string told;
    for (const Box& box : world.boxes) told += "[box: " + box.headline.toStdString() + " " + box.text.toStdString() + "] ";
    for (const QString& text : outcome.shown) told += "[shown: " + text.toStdString() + "] ";
    outcome.summary = (outcome.success ? "success " : "") + told + outcome.summary;

    if (!outcome.finished) add(Check::Finished, "the job did not end");
    // A success or a user's cancel must tell nothing; any other ending must tell exactly one
    // error.
    const std::size_t expectedErrors = outcome.success || outcome.cancelledByUser ? 0 : 1;
    const char* ending = outcome.success ? "success" : outcome.cancelledByUser ? "cancel" : "failure";
    if (errors != expectedErrors)
        add(Check::OneOutcome, std::string(ending) + " with " + std::to_string(errors) + " error(s) told");
    // Each fatal box must be followed by exactly one exit, and no exit may come without a box.
    if (world.exits != static_cast<int>(world.boxes.size()))
        add(Check::OneOutcome, std::to_string(world.boxes.size()) + " box(es) but " + std::to_string(world.exits) +
                                   " exit(s)");

    // The pass phrase: the old or the new one, and what the tool says matches it.
    const std::vector<std::uint8_t> phrase = world.passPhrase();
    const std::vector<std::uint8_t> before = bytesOf(operation.start.passPhrase);
    const std::vector<std::uint8_t> after = bytesOf(operation.phraseAfterSuccess);
    if (phrase != before && phrase != after) add(Check::PassPhrase, "the drive holds " + phraseName(phrase));
    if (outcome.success && phrase != after)
        add(Check::PassPhraseReport, "success, but the drive holds " + phraseName(phrase));
    // Only checked when the operation changes the phrase and the drive ended on a new one. For
    // example, a failed change that leaves the new phrase must say "may now expect the new pass
    // phrase" somewhere the user saw.
    if (!outcome.success && !outcome.cancelledByUser && phrase != before && before != after) {
        bool says = false;
        for (const Box& box : world.boxes) says |= saysMayExpect(box.headline, phrase) || saysMayExpect(box.text, phrase);
        for (const QString& text : outcome.shown) says |= saysMayExpect(text, phrase);
        if (!says)
            add(Check::PassPhraseReport, "failure told without saying that the drive may now expect " +
                                             phraseName(phrase) + ", which it holds");
    }
    if (outcome.saysOldHolds && phrase != before)
        add(Check::PassPhraseReport, "told that the old pass phrase holds, but the drive holds " + phraseName(phrase));

    // Failures of the drive told as something the user did.
    if (outcome.wrongPassPhrase) add(Check::WrongPassPhrase, "told \"wrong pass phrase\" for the right one");
    // Any reason of zero or more was set by the enrolment dialog for a failure it explains to the
    // user.
    if (outcome.enrolFailure >= 0)
        add(Check::EnrolFailure, "told enrolment failure reason " + std::to_string(outcome.enrolFailure) +
                                     " though good swipes came and slots were free");

    // What the drive is left with once the tool let go: the probes use the tool's own
    // library drive.
    const bool tunnel = world.tunnelAnswers();
    // When the tunnel still takes the mode and the last message went through, control value 12
    // must appear among the bytes sent since the operation began.
    if (tunnel && !lastRefused &&
        std::find(sentAtClose.begin(), sentAtClose.end(), SensorModeNormal) == sentAtClose.end())
        add(Check::SensorMode, std::string(fatalPath ? "fatal path: " : "") +
                                   "closed without control value 12, though the tunnel still takes it");
    // The templates that came with a record, as the drive holds them now.
    if (operation.keepsRecords) {
        const auto now = world.sensorSlots();
        for (const StartSlot& s : operation.start.templates) {
            // Templates that started without a record have nothing to keep.
            if (s.record.empty()) continue;
            if (s.slot >= now.size() || !now[s.slot].used || now[s.slot].finger != s.identity || now[s.slot].data != s.record)
                add(Check::RecordsKept, "slot " + std::to_string(s.slot) + " lost or changed its template or record");
        }
    }

    // A template without a record: the tool deletes it while its sensor link answers; once
    // the link is broken, the clean-up when the tool next reads the records deletes it.
    const auto newOrphans = [&world, &orphansBefore] {
        std::string where;
        for (const auto& o : orphansOf(world.sensorSlots()))
            if (!orphansBefore.count(o)) where += " " + std::to_string(o.first);
        return where;
    };
    // Leftovers after any cancel are reported apart from those left by a finished job.
    const Check orphanCheck = outcome.cancelled || outcome.cancelledByUser ? Check::OrphanAfterCancel : Check::OrphanTemplate;
    if (const std::string orphans = newOrphans(); !orphans.empty()) {
        // Probes in order: the tool's own link, then a freshly opened sensor. If neither answers,
        // the orphans are not held against the run.
        if (world.toolLinkAnswers()) {
            add(orphanCheck, "template(s) without a record in slot(s)" + orphans + ", the tool's sensor link still answering");
        } else if (world.sensorAnswers()) {
            const bool loggedIn = world.startAgain();
            // A failed log-in is reported even when no orphan is left; otherwise the orphans still
            // present are listed.
            if (const std::string left = newOrphans(); !loggedIn || !left.empty())
                add(orphanCheck, "template(s) without a record in slot(s)" + orphans + (loggedIn ? ", still" : ", and the log-in failed") +
                                     " after the tool was started again" + (left.empty() ? "" : ":" + left));
        }
    }
    return result;
}

}  // namespace faultmatrix
