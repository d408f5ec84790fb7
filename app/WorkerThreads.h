#pragma once
// Jobs that run long drive operations off the GUI thread, and the events through which they
// report. A job never touches a widget: it posts events to one receiver (a form), read at
// the moment of posting, and the form handles them in event() on the GUI thread. Clearing
// the receiver detaches the job: from then on nothing of it reaches a form, and the sensor
// callback tells the sensor to stop.
#include <QEvent>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/JobHost.h"
#include "app/WorkerEventTypes.h"
#include "drive/sensor/SensorContext.h"

// ---------------------------------------------------------------------------------------
// Events. Each carries one int (WorkerEvent::value) or one string (ErrorTextEvent::text).

class WorkerEvent : public QEvent {
public:
    WorkerEvent(int type, int eventValue) : QEvent(static_cast<QEvent::Type>(type)), value(eventValue) {}
    int value;
};

// A step of a job has begun, or its progress moved.
class ProgressEvent : public WorkerEvent {
public:
    static constexpr int Type = 65432;
    explicit ProgressEvent(int step) : WorkerEvent(Type, step) {}
};

// The pass phrase check failed: value 1 wrong pass phrase, 2 communication failure.
class FailedEvent : public WorkerEvent {
public:
    static constexpr int Type = 65433;
    explicit FailedEvent(int authResult) : WorkerEvent(Type, authResult) {}
};

// The job ended with success; value always 0.
class DoneEvent : public WorkerEvent {
public:
    static constexpr int Type = 65434;
    explicit DoneEvent(int result = 0) : WorkerEvent(Type, result) {}
};

// The sensor prompts or reports something during an enrolment; value is its prompt code.
class SensorMessageEvent : public WorkerEvent {
public:
    static constexpr int Type = 65435;
    explicit SensorMessageEvent(int code) : WorkerEvent(Type, code) {}
};

// Why an enrolment ended without a new template.
enum EnrollFailReason : int {
    EnrollFailTimeout = 0,            // no finger in time, or the enrolment was stopped
    EnrollFailImagesDiffer = 1,       // the three images differ too much
    EnrollFailAlreadyRegistered = 2,  // the finger matches a stored template
    EnrollFailMemoryFull = 3,         // no free template slot on the sensor
    EnrollFailOther = 5,              // any other failure: the receiver takes the fatal path
};

// The enrolment ended without a new template; value is an EnrollFailReason.
class EnrollFailedEvent : public WorkerEvent {
public:
    static constexpr int Type = 65436;
    explicit EnrollFailedEvent(int reason) : WorkerEvent(Type, reason) {}
};

// A new template is stored; value is its sensor slot.
class EnrolledEvent : public WorkerEvent {
public:
    static constexpr int Type = 65437;
    explicit EnrolledEvent(int slot) : WorkerEvent(Type, slot) {}
};

// The formatting job failed; the text explains it (null for a failure before formatting).
// It is plain text, not markup, and may run over more than one line ('\n' between them).
class ErrorTextEvent : public QEvent {
public:
    static constexpr int Type = 65438;
    explicit ErrorTextEvent(const QString& errorText)
        : QEvent(static_cast<QEvent::Type>(Type)), text(errorText) {}
    QString text;
};

static_assert(ProgressEvent::Type == kFirstWorkerEventType && ErrorTextEvent::Type == kLastWorkerEventType,
              "the worker events fill the range the hand-off tracking watches");

// ---------------------------------------------------------------------------------------
// Sensor prompt texts, translated in the context "veltdevicetext".

class veltdevicetext : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstCode = 0;
    static constexpr int kLastCode = 33;
    // The untranslated text of a prompt code; null for codes without text or out of range.
    static const char* sourceText(int code);
};

// The translated text of a prompt code: empty for codes without text (15-17, 19-24, 27,
// 31) and for codes below 0 or above 33. The swipe requests (12-14) hold "%1" for the
// finger's name.
QString sensorMessageText(int code);
QString sensorMessageText(const SensorMessageEvent* event);

// ---------------------------------------------------------------------------------------
// Jobs.

// The base of every job: a thread and the receiver of its events.
class VELTcryptWorkerThread : public QThread {
    Q_OBJECT
public:
    explicit VELTcryptWorkerThread(QObject* receiver);
    ~VELTcryptWorkerThread() override;

    QObject* receiver() const;
    void setReceiver(QObject* receiver);

    // Clears the receiver. Once this returns the job posts nothing more, and the job's
    // events still waiting for the old receiver are dropped. Call it on the GUI thread.
    // A receiver that is destroyed first detaches the job by itself.
    void detach();

    // Posts the event to the receiver of this moment and returns true; with no receiver
    // the event is deleted and the result is false. Takes ownership of the event.
    bool postToReceiver(QEvent* event);

    // A prompt of the sensor: true lets the sensor go on, false stops it.
    virtual bool onSensorMessage(int code);

    // Orders everything the job did before its last posting before what the caller does
    // next (the jobs post as their last act). For a thread that has ended.
    void synchronize() const;

protected:
    void run() override = 0;

private:
    // Clears the receiver when that object goes, so that the job never posts to it then.
    void watchReceiver(QObject* receiver);

    // A standard mutex, so that thread checkers see the hand-over of the receiver.
    mutable std::mutex receiverLock_;
    QObject* receiver_;
    QMetaObject::Connection receiverWatch_;
};

// The pass phrase check: connects with the pass phrase and, once accepted, reads the users.
// Posts ProgressEvent 0, then either FailedEvent (1 or 2, 750 ms after the failure) or
// ProgressEvent 1 and DoneEvent 0 (FailedEvent 2 when the user list cannot be read).
class AuthenticateWorkerThread : public VELTcryptWorkerThread {
    Q_OBJECT
public:
    // Delay before a failed check is reported.
    static constexpr std::uint32_t kFailureDelayMs = 750;

    // device: the drive object that runs the check (not owned).
    AuthenticateWorkerThread(QObject* receiver, JobHost* device, const QString& passPhrase);
    ~AuthenticateWorkerThread() override;

protected:
    void run() override;

private:
    JobHost* device_;
    QString passPhrase_;
};

// A job that issues sensor commands with prompts: its construction registers the sensor
// callback on the context, its destruction withdraws it (so that a later prompt on the
// same context never reaches a deleted job). Destroy it only once its thread has ended.
class SensorWorkerThread : public VELTcryptWorkerThread {
    Q_OBJECT
public:
    SensorWorkerThread(QObject* receiver, PTContext* context);
    ~SensorWorkerThread() override;

    // Posts SensorMessageEvent with the code and goes on; without a receiver, stops.
    bool onSensorMessage(int code) override;

    // The library's callback: asks onSensorMessage of the job given as callback data and
    // answers 1 (go on) or 0 (stop) in the response byte. Always returns 0.
    static int sensorCallback(void* callbackData, std::uint32_t state, std::uint8_t* response, std::uint32_t message,
                              std::uint8_t progress, void* sample, PTBlock* data);

protected:
    PTContext* context() const { return context_; }

private:
    PTContext* context_;
};

// One fingerprint enrolment: enrol (the sensor's prompts become SensorMessageEvents),
// search among the stored templates, store. Ends with EnrolledEvent (the new slot) or
// EnrollFailedEvent (an EnrollFailReason). A store that failed other than for want of room
// may have been carried out all the same: before reporting it, the job deletes every
// template the sensor lists without a record, while the link answers. Start it only once
// the record list has been read.
class EnrollWorkerThread : public SensorWorkerThread {
    Q_OBJECT
public:
    static constexpr std::uint8_t kEnrolPurpose = 3;
    static constexpr std::uint32_t kEnrolTimeoutMs = 120000;

    EnrollWorkerThread(QObject* receiver, PTContext* context);

    // The reason an enrolment fails for each status of the enrol step (nonzero status).
    // With the sensor link closed by the failure (nothing came back from the sensor at
    // all) no status means a time-out of the finger: the reason is EnrollFailOther.
    static int reasonForEnrolStatus(int status, bool linkStillOpen = true);
    // The same for the store step.
    static int reasonForStoreStatus(int status);

    // The slot of the template this job stored and did not delete again, or -1. Read it
    // once the job has ended: a template whose EnrolledEvent never reached a receiver has
    // no record, and its owner deletes it.
    int storedSlot() const { return storedSlot_.load(); }

protected:
    void run() override;

private:
    std::atomic<int> storedSlot_{-1};
};
using EnrolWorkerThread = EnrollWorkerThread;
