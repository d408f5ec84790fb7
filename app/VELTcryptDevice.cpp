#include "app/VELTcryptDevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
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
        if (!bytes.ok() || !drive_->authenticate(bytes.data())) return AuthRefused;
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
    worker_ = new AuthenticateWorkerThread(receiver, this, passPhrase);
    worker_->start();
}

bool VELTcryptDevice::closeDevice() {
    if (closed_) return false;
    closed_ = true;
    // Any job still running may be using the drive: it is stopped before anything goes
    // out, whether or not the sensor link is open.
    waitWorker();
    if (worker_ != nullptr || drive_ == nullptr) return true;  // a job that would not stop
    if (sensorContext_ != nullptr && sensorContext_->linkOpen != 0) drive_->setSensorMode(SensorModeNormal);
    if (applyOnClose) drive_->releaseDrive();
    return true;
}

void VELTcryptDevice::startFormat(QObject* receiver) {
    if (closed_) return;
    waitWorker();
    if (closed_) return;
    const int mode = tripleDES != 0 ? EncryptionModeTripleDES : EncryptionModeDES;
    worker_ = new FormatWorkerThread(receiver, drive_, &newPassPhrase, mode);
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
        if (closed_) return;
    }
    bool done = drive_->setEncryptionMode(EncryptionModeDES);
    if (done) {
        const PassPhraseBytes factory(QString::fromLatin1(settings::FactoryPassPhrase));
        done = factory.ok() && drive_->changePassPhrase(factory.data());
    }
    if (!done) driveFailure();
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

bool VELTcryptDevice::stopWorker() {
    if (worker_ == nullptr) return true;
    if (worker_->isRunning()) {
        worker_->detach();
        if (!worker_->wait(QDeadlineTimer(static_cast<qint64>(kWorkerWaitMs)))) {
            worker_->terminate();
            if (!worker_->wait(QDeadlineTimer(static_cast<qint64>(kWorkerWaitMs)))) return false;
        }
    }
    worker_->wait();  // a finished thread: returns at once
    worker_->synchronize();
    acceptJobEnd(worker_);
    delete worker_;
    worker_ = nullptr;
    return true;
}

void VELTcryptDevice::waitWorker() {
    if (!stopWorker()) reportError(QString(), QString());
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

    if (headline.isNull())
        headline = QCoreApplication::translate(
            "QObject", "The communication with the Vorda VELT drive has failed for an unknown reason.");
    text += QLatin1Char(' ') +
            QCoreApplication::translate("QObject",
                                        "Please quit this application, unplug and replug the Vorda VELT drive.");

    // Every drive object, this one included, is closed; nothing of this object is used
    // from here on.
    closeAndRetireDeviceList();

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
