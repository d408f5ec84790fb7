// The operations of the matrix, each driven where it lives: the drive object, its users and
// its jobs for what the application does, the library's drive for the channel operations.
// Where a form receives a job's events, the run does with them what that form does.
#include "tests/faults/FaultMatrix.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>

#include <functional>
#include <set>

#include "app/FormatWorkerThread.h"
#include "app/ThreadHandOff.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "drive/DriveDevice.h"
#include "tests/support/SensorRecord.h"

namespace faultmatrix {

namespace {

// A job that runs longer than this (real time; the protocol's waits are virtual) hangs.
constexpr qint64 kJobLimitMs = 30000;

using testsupport::recordBytes;

// Anna (user 4) with two fingers, Ben (user 5) with one.
const std::vector<StartSlot> kUsers = {
    {0, 100, recordBytes(1, 6, 4, "20240131", "Anna")},
    {3, 101, recordBytes(1, 5, 4, "20240131", "Anna")},
    {4, 102, recordBytes(0, 1, 5, "20240201", "Ben")},
};
// A template whose record never got written.
const StartSlot kOrphan{6, 103, {}};
// A second record for Anna's right index finger.
const StartSlot kDuplicate{7, 104, recordBytes(1, 6, 4, "20240131", "Anna")};

std::vector<StartSlot> usersWith(std::vector<StartSlot> more) {
    std::vector<StartSlot> all = kUsers;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// The job's events in the order they were posted.
class Receiver : public QObject {
public:
    std::vector<std::pair<int, int>> events;   // type, value
    std::vector<QString> texts;                // the error texts, in order

    bool event(QEvent* e) override {
        const int type = static_cast<int>(e->type());
        if (type == ErrorTextEvent::Type) {
            events.emplace_back(type, 0);
            texts.push_back(static_cast<ErrorTextEvent*>(e)->text);
            return true;
        }
        if (type >= kFirstWorkerEventType && type <= kLastWorkerEventType) {
            events.emplace_back(type, static_cast<WorkerEvent*>(e)->value);
            return true;
        }
        return QObject::event(e);
    }
};

// When the user cancels the dialog at the run's position: the dialog lets go of the job
// (detaching it, as stopping it does first), the job goes on from its held command and is
// waited for, and then the dialog does what its cancel does. True when that happened.
bool cancelWhenDue(World& world, Outcome& outcome, const std::function<void()>& whatTheDialogDoes) {
    VELTcryptWorkerThread* job = world.device->worker();
    if (!world.cancelAt || job == nullptr) return false;
    if (!world.disk->awaitHeldOrEnd(job)) {
        world.disk->release();
        // The job ended before the position. At the position just past its last command
        // the user cancels before the dialog has handled what the job posted; further on
        // the dialog had its answer first, and the commands that follow are not the job's.
        if (*world.cancelAt != world.drive->commandCount()) return false;
        whatTheDialogDoes();
        outcome.cancelledByUser = true;
        return true;
    }
    job->detach();
    world.disk->release();
    world.device->waitWorker();
    whatTheDialogDoes();
    outcome.cancelledByUser = true;
    return true;
}

// Waits for the job the drive object runs, then delivers its events.
void finishJob(World& world, Receiver& receiver, Outcome& outcome) {
    VELTcryptWorkerThread* job = world.device->worker();
    if (job == nullptr) return;
    if (!job->wait(QDeadlineTimer(kJobLimitMs))) {
        outcome.finished = false;
        world.device->waitWorker();
        return;
    }
    acceptJobEnd(job);
    job->synchronize();
    QCoreApplication::sendPostedEvents(&receiver);
}

bool logIn(World& world, const char* phrase) {
    VELTcryptDevice* device = world.findDevice();
    return device != nullptr && device->authenticate(QString::fromLatin1(phrase)) == VELTcryptDevice::AuthAccepted;
}

// Logged in on the configured road, with the users read.
bool logInWithUsers(World& world) {
    if (!logIn(world, kOldPhrase)) return false;
    world.device->users();
    return world.device->recordsLoaded() && world.boxes.empty();
}

void expect(std::vector<Mismatch>& out, bool ok, const std::string& what) {
    if (!ok) out.push_back({Check::Result, what});
}

std::size_t usedSlots(World& world) {
    std::size_t n = 0;
    for (const auto& slot : world.sensorSlots()) n += slot.used ? 1 : 0;
    return n;
}

// The slots are exactly those the run started with, minus the ones listed (and, when
// othersMayBeUsed, any slot the run started without).
void expectSlotsAsAtStart(World& world, const std::vector<StartSlot>& start, const std::set<unsigned>& gone,
                          std::vector<Mismatch>& out, bool othersMayBeUsed = false) {
    const auto now = world.sensorSlots();
    for (unsigned i = 0; i < now.size(); ++i) {
        const StartSlot* was = nullptr;
        for (const StartSlot& s : start)
            if (s.slot == i) was = &s;
        const bool kept = was != nullptr && !gone.count(i);
        if (kept && (!now[i].used || now[i].finger != was->identity || now[i].data != was->record))
            out.push_back({Check::Result, "slot " + std::to_string(i) + " changed"});
        if (!kept && now[i].used && !(othersMayBeUsed && was == nullptr)) out.push_back({Check::Result, "slot " + std::to_string(i) + " still holds a template"});
    }
}

// The pass phrase dialog's job: what the dialog does with its events.
Outcome authenticateAsTheDialogDoes(World& world) {
    Outcome outcome;
    Receiver receiver;
    world.device->startAuthentication(&receiver, QString::fromLatin1(kOldPhrase));
    // Cancelling the pass phrase dialog stops its job; the program then ends.
    if (cancelWhenDue(world, outcome, [] {})) return outcome;
    finishJob(world, receiver, outcome);
    for (const auto& [type, value] : receiver.events) {
        // The communication failure takes the fatal path; any other failure reads as a
        // wrong pass phrase.
        if (type == FailedEvent::Type && value == VELTcryptDevice::AuthFatal) {
            world.device->reportError(QString(), QString());
        } else if (type == FailedEvent::Type) {
            outcome.wrongPassPhrase = true;
            outcome.shown.push_back(QStringLiteral("You entered a wrong pass phrase. Please try again."));
        } else if (type == DoneEvent::Type) {
            outcome.success = true;
        }
    }
    return outcome;
}

// The failures of an enrolment the dialog explains to the user: all but the drive's own
// failure, which takes the fatal path.
bool userSideFailure(int reason) { return reason != EnrollFailOther; }

// The registration dialog's enrolment: the job, then what the dialog does with its events;
// after a failure it shows, the user gives up and cancels the dialog.
Outcome enrolAsTheDialogDoes(World& world) {
    Outcome outcome;
    VELTcryptUser* user = world.user.get();
    constexpr int kFinger = 7;
    Receiver receiver;
    if (!world.device->startEnroll(&receiver)) {
        outcome.shown.push_back(QStringLiteral("The VELT sensor memory is full."));
        return outcome;
    }
    // The dialog's cancel: the job stopped (a template it stored all the same goes with it),
    // then the finger's template removed if the user has it.
    const auto cancel = [&world, user] {
        world.device->cancelEnroll();
        user->removeFingerTemplate(kFinger);
    };
    if (cancelWhenDue(world, outcome, cancel)) return outcome;
    finishJob(world, receiver, outcome);
    for (const auto& [type, value] : receiver.events) {
        if (type == EnrolledEvent::Type) {
            // A template the user cannot take would be left without a record.
            if (!user->addFingerTemplate(kFinger, value)) world.device->discardTemplate(value);
            outcome.success = world.boxes.empty();
        } else if (type == EnrollFailedEvent::Type && !userSideFailure(value)) {
            world.device->reportError(QString(), QString());
        } else if (type == EnrollFailedEvent::Type) {
            outcome.enrolFailure = value;
            outcome.shown.push_back(QStringLiteral("Fingerprint analyzis failed, reason %1").arg(value));
            cancel();
            outcome.cancelled = true;
        }
    }
    return outcome;
}

// The initialisation job without the formatter: the matrix is about the drive's commands;
// the volume only has to be there.
class InitialisationJob : public FormatWorkerThread {
public:
    using FormatWorkerThread::FormatWorkerThread;

protected:
    std::int16_t formatVolume(const FormatOps* ops) override {
        std::uint8_t capacity[8];
        return ops->readCapacity(ops->context, capacity) == 0 ? std::int16_t{0} : std::int16_t{kFormatNoGeometry};
    }
};

// The formatting page's part: DoneEvent is the success, ErrorTextEvent the fatal path with
// the job's text.
Outcome initialiseAsTheWizardDoes(World& world) {
    Outcome outcome;
    Receiver receiver;
    QString phrase = QString::fromLatin1(kNewPhrase);
    InitialisationJob job(&receiver, world.device->jobHost(), world.library, std::move(phrase),
                          EncryptionModeTripleDES);
    job.start();
    if (!job.wait(QDeadlineTimer(kJobLimitMs))) {
        outcome.finished = false;
        job.setReceiver(nullptr);
        job.wait();
    }
    acceptJobEnd(&job);
    QCoreApplication::sendPostedEvents(&receiver);
    std::size_t text = 0;
    for (const auto& [type, value] : receiver.events) {
        if (type == DoneEvent::Type) outcome.success = true;
        if (type == ErrorTextEvent::Type)
            world.device->reportError(QStringLiteral("Disk initialization failed."), receiver.texts[text++]);
    }
    return outcome;
}

std::vector<Operation> makeOperations() {
    std::vector<Operation> ops;

    ops.push_back({"authenticate",
                   {kOldPhrase, 1, usersWith({kOrphan})},
                   kOldPhrase,
                   [](World& w) { return w.findDevice() != nullptr; },
                   authenticateAsTheDialogDoes,
                   [](World& w, const Outcome&, std::vector<Mismatch>& out) {
                       expect(out, w.device->recordsLoaded(), "records not loaded");
                       expect(out, w.device->fingerRecords().keys() == QList<int>({0, 3, 4}), "records of other slots");
                       expect(out, w.device->users().keys() == QList<int>({4, 5}), "users other than Anna and Ben");
                       expectSlotsAsAtStart(w, kUsers, {}, out);
                   },
                   true, true});

    ops.push_back({"pass phrase change",
                   {kOldPhrase, 1, kUsers},
                   kNewPhrase,
                   [](World& w) { return logIn(w, kOldPhrase); },
                   [](World& w) {
                       // As the initialisation job sends it: through the drive object, which
                       // tells a change that failed before the drive could take it from one
                       // the drive may have taken.
                       Outcome outcome;
                       switch (w.device->jobHost()->changePassPhrase(QString::fromLatin1(kNewPhrase))) {
                           case JobHost::PassPhraseChanged: outcome.success = true; break;
                           case JobHost::PassPhraseUnchanged:
                               outcome.saysOldHolds = true;
                               outcome.shown.push_back(QStringLiteral("The pass phrase was not changed."));
                               break;
                           case JobHost::PassPhraseMayHaveChanged:
                               outcome.shown.push_back(QStringLiteral("The drive may now expect the new pass phrase."));
                               break;
                       }
                       return outcome;
                   },
                   nullptr, false, true});

    ops.push_back({"initialisation job (mode, change, release)",
                   {kFactoryPhrase, 0, {}, true},
                   kNewPhrase,
                   [](World& w) { return logIn(w, kFactoryPhrase); },
                   initialiseAsTheWizardDoes,
                   [](World& w, const Outcome&, std::vector<Mismatch>& out) {
                       expect(out, w.mode() == 1, "mode is not Triple DES");
                       expect(out, w.drive->lockState() == emu::LockState::Unlocked, "drive not released");
                   }});

    const auto reset = [](bool alsoRemoveFingers, std::vector<StartSlot> start) {
        return [alsoRemoveFingers, start](World& w, const Outcome&, std::vector<Mismatch>& out) {
            expect(out, w.mode() == 0, "mode is not DES");
            if (alsoRemoveFingers)
                expect(out, usedSlots(w) == 0, std::to_string(usedSlots(w)) + " template(s) left");
            else
                expectSlotsAsAtStart(w, start, {}, out);
        };
    };
    ops.push_back({"reset", {kOldPhrase, 1, kUsers}, kFactoryPhrase, logInWithUsers,
                   [](World& w) {
                       w.device->resetDrive(false);
                       Outcome outcome;
                       outcome.success = w.boxes.empty();
                       return outcome;
                   },
                   reset(false, kUsers), false, true});
    const auto resetRemovingFingers = [](World& w) {
        w.device->resetDrive(true);
        Outcome outcome;
        outcome.success = w.boxes.empty();
        return outcome;
    };
    ops.push_back({"reset, also removing fingerprints", {kOldPhrase, 1, kUsers}, kFactoryPhrase, logInWithUsers,
                   resetRemovingFingers, reset(true, kUsers)});
    ops.push_back({"reset, also removing fingerprints, two records for one finger",
                   {kOldPhrase, 1, usersWith({kDuplicate})}, kFactoryPhrase, logInWithUsers, resetRemovingFingers,
                   reset(true, {})});

    ops.push_back({"enrol, store and record",
                   {kOldPhrase, 1, kUsers},
                   kOldPhrase,
                   [](World& w) {
                       if (!logInWithUsers(w) || !w.device->users().contains(4)) return false;
                       w.user = std::make_unique<VELTcryptUser>(*w.device->users().value(4));
                       return true;
                   },
                   enrolAsTheDialogDoes,
                   [](World& w, const Outcome&, std::vector<Mismatch>& out) {
                       const auto now = w.sensorSlots();
                       int recorded = 0;
                       for (unsigned i = 0; i < now.size(); ++i) {
                           bool known = false;
                           for (const StartSlot& s : kUsers) known |= s.slot == i;
                           if (!known && now[i].used) {
                               expect(out, now[i].data == recordBytes(1, 7, 4, "20240131", "Anna"),
                                      "new slot " + std::to_string(i) + " without Anna's record");
                               ++recorded;
                           }
                       }
                       expect(out, recorded == 1, std::to_string(recorded) + " new template(s)");
                       expect(out, w.device->fingerRecords().size() == 4, "records not 4");
                       expectSlotsAsAtStart(w, kUsers, {}, out, true);
                   },
                   true, true});

    ops.push_back({"remove a user",
                   {kOldPhrase, 1, kUsers},
                   kOldPhrase,
                   logInWithUsers,
                   [](World& w) {
                       // As the users list does: the user looked up afresh, then all fingers.
                       VELTcryptDevice::UserMap& users = w.device->users();
                       if (VELTcryptUser* anna = users.value(4)) anna->removeAllFingerTemplates();
                       Outcome outcome;
                       outcome.success = w.boxes.empty();
                       return outcome;
                   },
                   [](World& w, const Outcome&, std::vector<Mismatch>& out) {
                       expectSlotsAsAtStart(w, kUsers, {0, 3}, out);
                       expect(out, w.device->fingerRecords().keys() == QList<int>({4}), "records other than Ben's");
                   }});

    ops.push_back({"list",
                   {kOldPhrase, 1, usersWith({kOrphan})},
                   kOldPhrase,
                   [](World& w) { return logIn(w, kOldPhrase); },
                   [](World& w) {
                       w.device->fingerRecords();
                       Outcome outcome;
                       outcome.success = w.boxes.empty();
                       return outcome;
                   },
                   [](World& w, const Outcome&, std::vector<Mismatch>& out) {
                       expect(out, w.device->recordsLoaded(), "records not loaded");
                       expect(out, w.device->fingerRecords().keys() == QList<int>({0, 3, 4}), "records of other slots");
                       expectSlotsAsAtStart(w, kUsers, {}, out);
                   }, false, true});
    return ops;
}

}  // namespace

const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops = makeOperations();
    return ops;
}

}  // namespace faultmatrix
