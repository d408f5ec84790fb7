#include "app/WorkerThreads.h"

#include <QCoreApplication>

#include <cstddef>
#include <vector>

#include "app/FingerRecord.h"
#include "app/ThreadHandOff.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/util/Crypto.h"
#include "platform/Clock.h"

// ---------------------------------------------------------------------------------------
// Sensor prompt texts.

namespace {

// Indexed by prompt code; null where the sensor's code has no text.
const char* const kSensorMessages[veltdevicetext::kLastCode + 1] = {
    QT_TRANSLATE_NOOP("veltdevicetext", "Analyzing image..."),
    QT_TRANSLATE_NOOP("veltdevicetext", "No finger detected.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Finger image is too light.<br>Please center your finger and press harder."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Finger is too dry.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Finger image is too dark.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Finger is too high on the sensor.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Finger is too low on the sensor.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext",
                      "Finger is too left on the sensor.<br>Please center your finger and press harder."),
    QT_TRANSLATE_NOOP("veltdevicetext",
                      "Finger is too right on the sensor.<br>Please center your finger and press harder."),
    QT_TRANSLATE_NOOP("veltdevicetext",
                      "Finger image is too small.<br>Please swipe the full phalange over the sensor."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Finger image is unusable.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext",
                      "Finger image quality is too low.<br>Please center your finger and press harder."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Please swipe your %1 over the sensor."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Please swipe your %1 again."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Please swipe your %1 one last time."),
    nullptr,
    nullptr,
    nullptr,
    QT_TRANSLATE_NOOP("veltdevicetext", "The sensor seems dirty.<br>Please clean it and reswipe your finger."),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    QT_TRANSLATE_NOOP("veltdevicetext", "Fingerprint successfully scanned."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Fingerprint scan failed."),
    nullptr,
    QT_TRANSLATE_NOOP("veltdevicetext", "Swipe was too fast.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Swipe was too skewed.<br>Please reswipe your finger."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Swipe was too short.<br>Please center your finger and press harder."),
    nullptr,
    QT_TRANSLATE_NOOP("veltdevicetext", "Processing image..."),
    QT_TRANSLATE_NOOP("veltdevicetext", "Scanning finger..."),
};

// Overwrites the job's own copy of a pass phrase, then empties it.
void wipeCopy(QString& passPhrase) {
    if (!passPhrase.isEmpty()) {
        QChar* characters = passPhrase.data();  // detaches: only the job's copy is wiped
        crypto::wipe(characters, static_cast<std::size_t>(passPhrase.size()) * sizeof(QChar));
    }
    passPhrase.clear();
}

}  // namespace

const char* veltdevicetext::sourceText(int code) {
    if (code < kFirstCode || code > kLastCode) return nullptr;
    return kSensorMessages[code];
}

QString sensorMessageText(int code) {
    const char* text = veltdevicetext::sourceText(code);
    return text != nullptr ? veltdevicetext::tr(text) : QString();
}

QString sensorMessageText(const SensorMessageEvent* event) {
    return event != nullptr ? sensorMessageText(event->value) : QString();
}

// ---------------------------------------------------------------------------------------
// Job base.

VELTcryptWorkerThread::VELTcryptWorkerThread(QObject* receiver) : receiver_(receiver) {
    // Emitted on the job's own thread as it ends.
    connect(this, &QThread::finished, this, [this] { announceJobEnd(this); }, Qt::DirectConnection);
    watchReceiver(receiver);
}

void VELTcryptWorkerThread::watchReceiver(QObject* receiver) {
    disconnect(receiverWatch_);
    if (receiver == nullptr) return;
    // destroyed() comes on the receiver's thread before the object's posted events are
    // dropped: a post that got in before this took the lock is dropped with them, and none
    // comes after it.
    receiverWatch_ = connect(
        receiver, &QObject::destroyed, this,
        [this](QObject* gone) {
            std::lock_guard<std::mutex> lock(receiverLock_);
            if (receiver_ == gone) receiver_ = nullptr;
        },
        Qt::DirectConnection);
}

VELTcryptWorkerThread::~VELTcryptWorkerThread() = default;

QObject* VELTcryptWorkerThread::receiver() const {
    std::lock_guard<std::mutex> lock(receiverLock_);
    return receiver_;
}

void VELTcryptWorkerThread::setReceiver(QObject* receiver) {
    {
        std::lock_guard<std::mutex> lock(receiverLock_);
        receiver_ = receiver;
    }
    watchReceiver(receiver);
}

void VELTcryptWorkerThread::detach() {
    QObject* previous = nullptr;
    {
        // The job reads the receiver and posts under the same lock, so no post can slip
        // in between this and the purge below.
        std::lock_guard<std::mutex> lock(receiverLock_);
        previous = receiver_;
        receiver_ = nullptr;
    }
    disconnect(receiverWatch_);
    if (previous == nullptr) return;
    for (int type = kFirstWorkerEventType; type <= kLastWorkerEventType; ++type)
        QCoreApplication::removePostedEvents(previous, type);
}

bool VELTcryptWorkerThread::postToReceiver(QEvent* event) {
    if (event == nullptr) return false;
    std::lock_guard<std::mutex> lock(receiverLock_);
    if (receiver_ == nullptr) {
        delete event;
        return false;
    }
    announceHandOff(event);
    QCoreApplication::postEvent(receiver_, event);
    return true;
}

bool VELTcryptWorkerThread::onSensorMessage(int) { return true; }

void VELTcryptWorkerThread::synchronize() const { std::lock_guard<std::mutex> lock(receiverLock_); }

// ---------------------------------------------------------------------------------------
// Pass phrase job.

AuthenticateWorkerThread::AuthenticateWorkerThread(QObject* receiver, JobHost* device, const QString& passPhrase)
    : VELTcryptWorkerThread(receiver), device_(device), passPhrase_(passPhrase) {}

AuthenticateWorkerThread::~AuthenticateWorkerThread() { wipeCopy(passPhrase_); }

void AuthenticateWorkerThread::run() {
    postToReceiver(new ProgressEvent(0));
    const int result = device_ != nullptr ? device_->authenticate(passPhrase_) : JobHost::AuthFatal;
    wipeCopy(passPhrase_);
    if (result != JobHost::AuthAccepted) {
        platform::SleepMs(kFailureDelayMs);
        postToReceiver(new FailedEvent(result));
        return;
    }
    postToReceiver(new ProgressEvent(1));
    if (!device_->loadUsers()) {
        postToReceiver(new FailedEvent(JobHost::AuthFatal));
        return;
    }
    postToReceiver(new DoneEvent(0));
}

// ---------------------------------------------------------------------------------------
// Sensor jobs.

namespace {

// Deletes every template that the sensor lists without a record, as far as the link answers.
// Only for the enrolment's store: the record list was read (and cleaned up) before the
// enrolment began, so the one template that can lack a record now is the one it stored.
void deleteTemplatesWithoutRecord(PTContext* context) {
    if (context == nullptr || context->linkOpen == 0) return;
    const std::uint8_t* list = nullptr;
    if (PTFingerList(context, &list) != PTSuccess || list == nullptr) return;
    // The list lies in the context's buffer, which the deletions overwrite: parsed first.
    const std::uint8_t* begin = context->buffer;
    const std::uint8_t* end = begin + kPTBufferSize;
    std::vector<FingerListEntry> entries;
    if (list < begin || list >= end || !ParseFingerList(list, static_cast<std::size_t>(end - list), entries)) return;
    for (const FingerListEntry& entry : entries) {
        if (!entry.data.empty()) continue;
        if (PTDeleteFinger(context, entry.slot) != PTSuccess) return;
    }
}

}  // namespace

SensorWorkerThread::SensorWorkerThread(QObject* receiver, PTContext* context)
    : VELTcryptWorkerThread(receiver), context_(context) {
    PTCallbackSet(context_, nullptr, nullptr, &SensorWorkerThread::sensorCallback, this);
}

SensorWorkerThread::~SensorWorkerThread() {
    // The context outlives the job; a prompt after this must not reach the deleted job.
    if (context_ != nullptr && context_->callbackData == this)
        PTCallbackSet(context_, nullptr, nullptr, nullptr, nullptr);
}

bool SensorWorkerThread::onSensorMessage(int code) { return postToReceiver(new SensorMessageEvent(code)); }

int SensorWorkerThread::sensorCallback(void* callbackData, std::uint32_t, std::uint8_t* response,
                                       std::uint32_t message, std::uint8_t, void*, PTBlock*) {
    auto* job = static_cast<VELTcryptWorkerThread*>(callbackData);
    const bool goOn = job != nullptr && job->onSensorMessage(static_cast<int>(message));
    if (response != nullptr) *response = goOn ? 1 : 0;
    return 0;
}

EnrollWorkerThread::EnrollWorkerThread(QObject* receiver, PTContext* context)
    : SensorWorkerThread(receiver, context) {}

int EnrollWorkerThread::reasonForEnrolStatus(int status, bool linkStillOpen) {
    // The sensor reports its own time-out in a reply, which leaves the link open; a link
    // that timed out (the drive or the sensor stopped answering) closes it.
    if (!linkStillOpen) return EnrollFailOther;
    // -1050: the sensor stopped because we answered a prompt with stop (a detached job);
    // it ends like a time-out, not as a failure of the drive.
    if (status == PTErrTimeout || status == -1050) return EnrollFailTimeout;
    if (status == -1051) return EnrollFailImagesDiffer;
    return EnrollFailOther;
}

int EnrollWorkerThread::reasonForStoreStatus(int status) {
    if (status == -1038 || status == -1006 || status == -1009) return EnrollFailMemoryFull;
    return EnrollFailOther;
}

void EnrollWorkerThread::run() {
    int status = PTFingerEnrol(context(), kEnrolPurpose, nullptr, nullptr, nullptr, nullptr, kEnrolTimeoutMs);
    if (status != PTSuccess) {
        postToReceiver(new EnrollFailedEvent(reasonForEnrolStatus(status, context() != nullptr && context()->linkOpen != 0)));
        return;
    }

    std::int32_t slot = -1;
    status = PTFingerSearch(context(), nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0);
    if (status == PTSuccess && slot != -1) {
        postToReceiver(new EnrollFailedEvent(EnrollFailAlreadyRegistered));
        return;
    }
    if (status != PTSuccess && status != PTErrNoMatch) {
        postToReceiver(new EnrollFailedEvent(EnrollFailOther));
        return;
    }

    // Nobody would write the record of a template stored for a job that has been stopped.
    if (receiver() == nullptr) return;
    slot = -1;
    status = PTFingerStore(context(), nullptr, &slot);
    // A slot the record could not be written to is a failure of the drive, not a success.
    const int storeFailure = status != PTSuccess ? reasonForStoreStatus(status) : slot < 0 ? EnrollFailOther : -1;
    if (storeFailure >= 0) {
        // Unless the sensor said it has no room, the template may be stored all the same
        // (its answer went astray): it goes again while the link answers; otherwise the
        // record list's clean-up at the next log-in deletes it.
        if (storeFailure != EnrollFailMemoryFull) deleteTemplatesWithoutRecord(context());
        postToReceiver(new EnrollFailedEvent(storeFailure));
        return;
    }
    storedSlot_ = slot;
    if (postToReceiver(new EnrolledEvent(slot))) return;
    // Stopped meanwhile: the template goes again while the link answers (otherwise the
    // record list's clean-up at the next log-in deletes it).
    if (PTDeleteFinger(context(), static_cast<std::uint32_t>(slot)) == PTSuccess) storedSlot_ = -1;
}
