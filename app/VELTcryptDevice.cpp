#include "app/VELTcryptDevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QtDebug>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/ThreadHandOff.h"
#include "app/ApplicationSettings.h"
#include "app/FormatWorkerThread.h"
#include "app/MessageBox.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "drive/DriveDevice.h"
#include "drive/core/RefList.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/util/Crypto.h"


// ---------------------------------------------------------------------------------------
// The process's drive objects and the fatal path's seams.

QList<VELTcryptDevice*> theDeviceList;

namespace {

std::function<void()>& exitHandler() {
    static std::function<void()> handler;
    return handler;
}

VELTcryptDevice::FatalMessageHandler& fatalMessageHandler() {
    static VELTcryptDevice::FatalMessageHandler handler;
    return handler;
}

VELTcryptDevice::ThreadWaiter& threadWaiter() {
    static VELTcryptDevice::ThreadWaiter waiter;
    return waiter;
}

// Waits for a job's thread: a real-time wait for a thread to end, not a wait of the drive
// protocol, so it is not on the time seam.
bool waitForThread(QThread* thread, unsigned long ms) {
    if (threadWaiter()) return threadWaiter()(thread, ms);
    return thread->wait(QDeadlineTimer(static_cast<qint64>(ms)));
}

// Drive objects that the fatal path closed. The process ends right after it, so they are
// kept (reachable) rather than deleted: a caller further up the stack of the failing
// operation may still hold one of them, or one of its users, when a test's exit handler
// returns instead of ending the process.
std::vector<VELTcryptDevice*>& retiredDevices() {
    static auto* devices = new std::vector<VELTcryptDevice*>();
    return *devices;
}

// Set while the fatal path runs: a failure met while it closes the drives is not reported
// a second time.
bool fatalPathRunning = false;

// Closes every drive object as cleanDeviceList does, but keeps the objects.
void closeAndRetireDeviceList() {
    QList<VELTcryptDevice*> devices;
    devices.swap(theDeviceList);
    bool closedAll = true;
    for (VELTcryptDevice* device : devices) {
        if (closedAll) closedAll = device->closeDevice();
        retiredDevices().push_back(device);
    }
}

}  // namespace

QList<VELTcryptDevice*>* deviceList() {
    RefList drives;
    if (!EnumerateDrives(&drives)) return &theDeviceList;
    drives.rewind();
    while (RefCounted* entry = drives.next(0)) {
        auto* drive = static_cast<DriveDevice*>(entry);
        const int state = drive->setupState();
        if (state == DriveStateLocked || state == DriveStateAuthenticated)
            theDeviceList.append(new VELTcryptDevice(drive));
    }
    return &theDeviceList;
}

bool cleanDeviceList() {
    QList<VELTcryptDevice*> devices;
    devices.swap(theDeviceList);
    bool result = true;
    for (VELTcryptDevice* device : devices) {
        if (result) result = device->closeDevice();
        delete device;
    }
    return result;
}

void VELTcryptDevice::setExitHandler(std::function<void()> handler) { exitHandler() = std::move(handler); }

void VELTcryptDevice::setFatalMessageHandler(FatalMessageHandler handler) {
    fatalMessageHandler() = std::move(handler);
}

void VELTcryptDevice::setThreadWaiter(ThreadWaiter waiter) { threadWaiter() = std::move(waiter); }

// ---------------------------------------------------------------------------------------
// The drive object.

VELTcryptDevice::VELTcryptDevice(DriveDevice* drive) : drive_(drive) {
    if (drive_ != nullptr && drive_->addRef() == nullptr) drive_ = nullptr;
}

VELTcryptDevice::~VELTcryptDevice() {
    if (stopWorker()) {
        if (drive_ != nullptr) drive_->release();
    }
    // Otherwise a thread that could not be stopped may still use the job and the drive:
    // both are left alone (the fatal path is ending the process).
    drive_ = nullptr;
    clearUsers();
    clearRecords();
    WipePassPhrase(newPassPhrase);
}

int VELTcryptDevice::authenticate(const QString& passPhrase) {
    if (closed_ || drive_ == nullptr) return AuthFatal;
    {
        // A phrase the drive cannot hold is no drive's phrase: refused without a word to the drive.
        const PassPhraseBytes bytes(passPhrase);
        if (!bytes.ok()) return AuthRefused;
        // A wrong pass phrase only when the drive answered and refused it; a drive that
        // did not answer is the fatal communication error, never a wrong pass phrase.
        if (!drive_->authenticate(bytes.data()))
            return drive_->lastFault() == ChannelFault::Refused ? AuthRefused : AuthFatal;
    }
    // Opening the sensor frees the previous context, whatever happens next.
    sensorContext_ = nullptr;
    sensorContext_ = drive_->openSensor();
    if (sensorContext_ == nullptr) return AuthFatal;
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
    if (PTDataBlockRead(sensorContext_, kSensorDataBlock, &length, &data) != PTSuccess) return AuthFatal;
    return AuthAccepted;
}

void VELTcryptDevice::startAuthentication(QObject* receiver, const QString& passPhrase) {
    if (closed_) return;
    waitWorker();
    if (closed_) return;
    worker_ = new AuthenticateWorkerThread(receiver, &jobSide_, passPhrase);
    worker_->start();
}

bool VELTcryptDevice::closeDevice() {
    if (closed_) return false;
    closed_ = true;
    // Any job still running may be using the drive: it is stopped before anything goes
    // out, whether or not the sensor link is open.
    waitWorker();
    if (worker_ != nullptr || drive_ == nullptr) return true;  // a job that would not stop
    // Always asked for: the library sends it whenever it can (a sensor link that broke
    // does not stop the drive from passing the control value on), and nothing without a
    // sensor connection.
    drive_->setSensorMode(SensorModeNormal);
    if (applyOnClose) drive_->releaseDrive();
    return true;
}

void VELTcryptDevice::startFormat(QObject* receiver) {
    if (closed_) return;
    waitWorker();
    if (closed_) return;
    const int mode = tripleDES != 0 ? EncryptionModeTripleDES : EncryptionModeDES;
    // The phrase goes to the job, whose wipe then reaches the one copy there is: kept here
    // as well, it would share the job's characters and outlive the job's wipe.
    worker_ = new FormatWorkerThread(receiver, &jobSide_, drive_, std::move(newPassPhrase), mode);
    worker_->start();
}

void VELTcryptDevice::resetDrive(bool alsoRemoveFingers) {
    if (closed_) return;
    waitWorker();
    if (closed_) return;
    if (alsoRemoveFingers) {
        const UserMap& all = users();
        for (VELTcryptUser* user : all) {
            if (closed_) return;
            user->removeAllFingerTemplates();
        }
        // Two records may name one user and finger, and the user keeps one slot of them:
        // every slot that a record still names goes as well.
        const QList<int> left = recordMap_.keys();
        for (const int slot : left) {
            if (closed_) return;
            storeFingerRecord(slot, nullptr);
        }
        if (closed_) return;
    }
    bool done = drive_->setEncryptionMode(EncryptionModeDES);
    bool factoryMayHold = false;
    if (done) {
        const PassPhraseBytes factory(QString::fromLatin1(settings::FactoryPassPhrase));
        done = factory.ok() && drive_->changePassPhrase(factory.data());
        factoryMayHold = !done && drive_->passPhraseChangeUncertain();
    }
    if (done) return;
    if (!factoryMayHold) {
        driveFailure();
        return;
    }
    // The answer to the commit was lost: the drive may hold either pass phrase. At the
    // next start the tool tries the factory one by itself; the administrator needs the
    // previous one should the drive still ask for it.
    reportError(QString(), QCoreApplication::translate("QObject",
                                                       "The drive may now expect the factory pass phrase. If this "
                                                       "tool asks for the pass phrase when it starts again, enter "
                                                       "the previous one."));
}

VELTcryptDevice::RecordMap& VELTcryptDevice::fingerRecords() {
    if (recordsLoaded_ || closed_) return recordMap_;

    const std::uint8_t* list = nullptr;
    const int status = PTFingerList(sensorContext_, &list);
    // The list lies in the context's buffer; nothing of it is read beyond that buffer.
    std::vector<FingerListEntry> entries;
    bool parsed = false;
    if (status == PTSuccess && sensorContext_ != nullptr && list != nullptr) {
        const std::uint8_t* begin = sensorContext_->buffer;
        const std::uint8_t* end = begin + kPTBufferSize;
        if (list >= begin && list < end)
            parsed = ParseFingerList(list, static_cast<std::size_t>(end - list), entries);
    }
    if (!parsed) {
        qDebug("PTFingerList failed");
        driveFailure();
        return recordMap_;
    }

    for (const FingerListEntry& entry : entries) {
        // Slots are small numbers; one that does not fit the map's key is no slot of ours.
        if (entry.slot > static_cast<std::uint32_t>(INT_MAX)) continue;
        const int slot = static_cast<int>(entry.slot);
        delete recordMap_.take(slot);
        if (!entry.data.empty()) {
            recordMap_.insert(slot, new FingerRecord(FingerRecord::fromStored(entry.data.data(), entry.data.size())));
            continue;
        }
        // A template stored without a record belongs to no user: it goes.
        const int deleted = PTDeleteFinger(sensorContext_, entry.slot);
        if (deleted != PTSuccess) {
            qDebug().noquote() << QStringLiteral("PTDeleteFinger %1 failed %2").arg(slot).arg(deleted);
            driveFailure();
            return recordMap_;
        }
    }
    recordsLoaded_ = true;
    return recordMap_;
}

VELTcryptDevice::UserMap& VELTcryptDevice::users() {
    // A closed drive object keeps its users: pointers to them stay valid.
    if (closed_) return userMap_;
    clearUsers();
    const RecordMap& records = fingerRecords();
    if (closed_) return userMap_;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const int id = static_cast<int>(it.value()->userId());
        auto user = userMap_.find(id);
        if (user == userMap_.end())
            userMap_.insert(id, new VELTcryptUser(this, it.key(), it.value()));
        else
            user.value()->addFingerRecord(it.key(), it.value());
    }
    return userMap_;
}

namespace {

// A record in the form the sensor command takes: a length, then the bytes.
struct RecordBlock {
    PTBlock header;
    std::uint8_t bytes[FingerRecord::kSize];
};
static_assert(offsetof(RecordBlock, bytes) == sizeof(PTBlock), "the bytes follow the length");

}  // namespace

void VELTcryptDevice::storeFingerRecord(int slot, const FingerRecord* record) {
    if (closed_ || slot < 0) return;
    waitWorker();
    if (closed_) return;
    if (record != nullptr) {
        RecordBlock block{};
        block.header.length = static_cast<std::uint32_t>(record->storedLength());
        std::memcpy(block.bytes, record->bytes.data(), block.header.length);
        const int status = PTFingerDataSet(sensorContext_, static_cast<std::uint32_t>(slot), &block.header);
        if (status != PTSuccess) {
            // A new template whose record could not be written would belong to nobody.
            if (recordsLoaded_ && !recordMap_.contains(slot)) deleteTemplateWithoutRecord(slot);
            driveFailure();
            return;
        }
        delete recordMap_.take(slot);
        recordMap_.insert(slot, new FingerRecord(*record));
        return;
    }
    const int status = PTDeleteFinger(sensorContext_, static_cast<std::uint32_t>(slot));
    delete recordMap_.take(slot);
    if (status != PTSuccess) {
        qDebug().noquote() << QStringLiteral("PTDeleteFinger %1 failed %2").arg(slot).arg(status);
        driveFailure();
    }
}

bool VELTcryptDevice::startEnroll(QObject* receiver) {
    if (closed_) return false;
    // The job is stopped first: the record list may have to be read, and no job may be
    // using the sensor then.
    waitWorker();
    if (closed_ || fingerRecords().size() >= kMaxTemplates || closed_) return false;
    worker_ = new EnrollWorkerThread(receiver, sensorContext_);
    worker_->start();
    return true;
}

bool VELTcryptDevice::stopWorker(int* storedTemplate) {
    if (storedTemplate != nullptr) *storedTemplate = -1;
    if (worker_ == nullptr) return true;
    if (worker_->isRunning()) {
        // One that outlived its termination already is not waited for a second time (the
        // fatal path closes the drive right after giving up on it).
        if (workerStuck_) return false;
        worker_->detach();
        if (!waitForThread(worker_, kWorkerWaitMs)) {
            worker_->terminate();
            if (!waitForThread(worker_, kWorkerWaitMs)) {
                workerStuck_ = true;
                return false;
            }
        }
    }
    workerStuck_ = false;
    worker_->wait();  // a finished thread: returns at once
    worker_->synchronize();
    acceptJobEnd(worker_);
    if (storedTemplate != nullptr) {
        if (const auto* enrolment = qobject_cast<const EnrollWorkerThread*>(worker_))
            *storedTemplate = enrolment->storedSlot();
    }
    delete worker_;
    worker_ = nullptr;
    return true;
}

void VELTcryptDevice::waitWorker() {
    if (!stopWorker()) reportError(QString(), QString());
}

void VELTcryptDevice::cancelEnroll() {
    if (closed_) return;
    // Also a job that has ended: its EnrolledEvent may still wait for the receiver, which
    // must not take over a template that is about to go.
    if (worker_ != nullptr) worker_->detach();
    int stored = -1;
    if (!stopWorker(&stored)) {
        reportError(QString(), QString());
        return;
    }
    if (stored >= 0) discardTemplate(stored);
}

void VELTcryptDevice::discardTemplate(int slot) {
    if (closed_ || slot < 0) return;
    waitWorker();
    // Without the record list nothing tells a stray template from a user's.
    if (closed_ || !recordsLoaded_ || recordMap_.contains(slot)) return;
    deleteTemplateWithoutRecord(slot);
}

void VELTcryptDevice::deleteTemplateWithoutRecord(int slot) {
    const int status = PTDeleteFinger(sensorContext_, static_cast<std::uint32_t>(slot));
    if (status != PTSuccess)
        qDebug().noquote() << QStringLiteral("PTDeleteFinger %1 failed %2").arg(slot).arg(status);
}

int VELTcryptDevice::JobSide::authenticate(const QString& passPhrase) { return owner_->authenticate(passPhrase); }

bool VELTcryptDevice::JobSide::loadUsers() { return owner_->loadUsersInJob(); }

JobHost::PassPhraseChange VELTcryptDevice::JobSide::changePassPhrase(const QString& passPhrase) {
    DriveDevice* drive = owner_->drive_;
    if (drive == nullptr) return PassPhraseUnchanged;
    const PassPhraseBytes bytes(passPhrase);
    if (!bytes.ok()) return PassPhraseUnchanged;  // never sent
    if (drive->changePassPhrase(bytes.data())) return PassPhraseChanged;
    return drive->passPhraseChangeUncertain() ? PassPhraseMayHaveChanged : PassPhraseUnchanged;
}

bool VELTcryptDevice::loadUsersInJob() {
    inJob_ = true;
    jobFailed_ = false;
    users();
    inJob_ = false;
    const bool ok = !jobFailed_ && recordsLoaded_;
    jobFailed_ = false;
    return ok;
}

void VELTcryptDevice::driveFailure() {
    if (inJob_) {
        jobFailed_ = true;
        return;
    }
    reportError(QString(), QString());
}

bool VELTcryptDevice::driveNoLongerAnswers() const {
    // Only once no job can be using the drive any more: closed, and its job stopped.
    if (!closed_ || worker_ != nullptr || drive_ == nullptr) return false;
    return drive_->lastFault() == ChannelFault::NoAnswer;
}

void VELTcryptDevice::clearUsers() {
    for (VELTcryptUser* user : std::as_const(userMap_)) delete user;
    userMap_.clear();
}

void VELTcryptDevice::clearRecords() {
    for (FingerRecord* record : std::as_const(recordMap_)) delete record;
    recordMap_.clear();
}

void VELTcryptDevice::reportError(QString headline, QString text) {
    if (errorReported_ || fatalPathRunning) return;
    errorReported_ = true;
    fatalPathRunning = true;
    // With an installed exit handler the process goes on: the flag is cleared again when
    // this returns or throws.
    struct FatalPathGuard {
        bool active;
        ~FatalPathGuard() {
            if (active) fatalPathRunning = false;
        }
    };
    const FatalPathGuard guard{static_cast<bool>(exitHandler())};

    text += QLatin1Char(' ') +
            QCoreApplication::translate("QObject",
                                        "Please quit this application, unplug and replug the Vorda VELT drive.");

    // Every drive object, this one included, is closed; nothing of this object is used
    // from here on but what the library tells about its last exchange.
    closeAndRetireDeviceList();

    if (headline.isNull()) {
        headline = driveNoLongerAnswers()
                       ? QCoreApplication::translate("QObject", "The Vorda VELT drive no longer responds.")
                       : QCoreApplication::translate(
                             "QObject", "The communication with the Vorda VELT drive has failed for an unknown reason.");
    }

    if (fatalMessageHandler())
        fatalMessageHandler()(headline, text);
    else
        showMessage(QCoreApplication::translate("QObject", "Vorda VELT drive"), headline, text, MessageIconCritical,
                    MessageOk | MessageDefault | MessageEscape, 0, 0);

    if (exitHandler()) {
        exitHandler()();
        return;
    }
    QCoreApplication::quit();
    std::exit(0);
}
