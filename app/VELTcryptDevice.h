#pragma once
// The application's object for one attached VELT drive. It is the only part of the
// application, besides main and the jobs, that calls the drive access library: it opens
// the sensor connection with a pass phrase, keeps the fingerprint records read from the
// sensor and the users built from them, writes and deletes records, starts the jobs and
// owns the one that runs, resets and closes the drive, and holds the fatal communication
// error path of the whole application.
//
// One thread at a time uses a drive object: the current job while it runs, otherwise the
// GUI thread, which stops the job (waitWorker) before it sends anything itself.
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "app/FingerRecord.h"
#include "app/JobHost.h"
#include "app/PassPhrase.h"

class DriveDevice;
class QObject;
class QThread;
class VELTcryptUser;
class VELTcryptWorkerThread;
struct PTContext;

class VELTcryptDevice {
public:
    // authenticate's results.
    using AuthResult = JobHost::AuthResult;
    static constexpr AuthResult AuthAccepted = JobHost::AuthAccepted;
    static constexpr AuthResult AuthRefused = JobHost::AuthRefused;
    static constexpr AuthResult AuthFatal = JobHost::AuthFatal;

    // At most this many templates on the sensor.
    static constexpr int kMaxTemplates = 10;
    // Sensor data block read when the sensor connection opens.
    static constexpr int kSensorDataBlock = 3;
    // How long waitWorker waits for a job's thread, before and after terminating it. These
    // are real-time waits for a thread to end (a thread that keeps running is the fatal
    // error), not waits of the drive protocol.
    static constexpr unsigned long kWorkerWaitMs = 5000;

    using RecordMap = QMap<int, FingerRecord*>;
    using UserMap = QMap<int, VELTcryptUser*>;

    // Takes a reference to the drive.
    explicit VELTcryptDevice(DriveDevice* drive);
    ~VELTcryptDevice();
    VELTcryptDevice(const VELTcryptDevice&) = delete;
    VELTcryptDevice& operator=(const VELTcryptDevice&) = delete;

    // Opens the channel with the pass phrase and the sensor connection: AuthAccepted,
    // AuthRefused (the drive answered and refused the pass phrase) or AuthFatal (the drive
    // did not answer or answered nonsense, or the sensor connection could not be opened or
    // set up).
    int authenticate(const QString& passPhrase);
    // Runs the pass phrase check as a job reporting to the receiver (see
    // AuthenticateWorkerThread).
    void startAuthentication(QObject* receiver, const QString& passPhrase);
    // Ends the work with the drive, once: stops the job, asks the library to send the
    // sensor control value 12 (it sends it whenever a sensor connection was opened and the
    // drive still takes it), releases the drive when applyOnClose is set. False when
    // already closed (nothing is sent then).
    bool closeDevice();
    // Runs the initialisation and formatting job reporting to the receiver.
    void startFormat(QObject* receiver);
    // Puts the drive back to DES and the factory pass phrase, first deleting every user's
    // templates when asked. A failure is the fatal error.
    void resetDrive(bool alsoRemoveFingers);
    // The records by sensor slot; read from the sensor the first time. A template stored
    // without a record is deleted from the sensor then.
    RecordMap& fingerRecords();
    // Rebuilds the users from the records. Every user object of the previous call is
    // deleted: a user pointer is valid only until the next call, by anyone.
    UserMap& users();
    // Writes the record to the slot, or deletes the slot's template when record is null.
    // A failure is the fatal error.
    void storeFingerRecord(int slot, const FingerRecord* record);
    // Starts an enrolment job reporting to the receiver; false (nothing started) when the
    // sensor already holds kMaxTemplates records.
    bool startEnroll(QObject* receiver);
    // Stops and deletes the current job: clears its receiver, waits for its thread,
    // terminates it if needed. A thread that survives that is the fatal error.
    void waitWorker();
    // Stops the enrolment job like waitWorker, then deletes the template it stored if no
    // receiver took it over (its EnrolledEvent went with the receiver): for a registration
    // dialog that closes without the enrolment.
    void cancelEnroll();
    // Deletes a template that no record names and that no user will take: as far as the
    // sensor link still answers, and without the fatal path (the record list's clean-up at
    // the next log-in deletes what is left). A slot that a record names is left alone.
    void discardTemplate(int slot);
    // The fatal communication error: closes every drive, shows the critical box with the
    // headline and the text, and ends the program. A null headline becomes "The Vorda VELT
    // drive no longer responds." when the drive's last exchange (closing included) got no
    // answer, otherwise the default one. Shown once per drive object. Runs on the GUI
    // thread only.
    void reportError(QString headline, QString text);

    DriveDevice* driveDevice() const { return drive_; }
    // The drive object as its jobs see it, for tests that run a job of their own.
    JobHost* jobHost() { return &jobSide_; }
    PTContext* sensorContext() const { return sensorContext_; }
    VELTcryptWorkerThread* worker() const { return worker_; }
    bool closed() const { return closed_.load(); }
    bool errorReported() const { return errorReported_; }
    bool recordsLoaded() const { return recordsLoaded_; }

    // What ends the process after the fatal error's box: by default the application is
    // asked to quit and the process exits with code 0. Tests install their own; one that
    // returns finds every drive object closed and unusable (it sends nothing any more).
    // Null restores the default.
    static void setExitHandler(std::function<void()> handler);
    // The box of the fatal error, shown through showMessage by default. Tests install
    // their own; null restores the default.
    using FatalMessageHandler = std::function<void(const QString& headline, const QString& text)>;
    static void setFatalMessageHandler(FatalMessageHandler handler);
    // How waitWorker waits for a job's thread to end: up to ms milliseconds of real time,
    // true when it ended. By default QThread::wait. Tests install their own, so that a job
    // that will not end costs them no real seconds; null restores the default.
    using ThreadWaiter = std::function<bool(QThread* thread, unsigned long ms)>;
    static void setThreadWaiter(ThreadWaiter waiter);

    // Release the drive for use when it is closed; set by the configured-drive road.
    bool applyOnClose = false;
    // Encryption mode chosen in the wizard: 0 DES, otherwise Triple DES.
    int tripleDES = 0;
    // The new pass phrase entered in the wizard; handed to the formatting job when it is
    // made, which leaves the field empty.
    QString newPassPhrase;

private:
    friend class VELTcryptDeviceTestPeer;  // lets tests hand the drive object a job of their own

    // The side of the drive object that its jobs see (the drive object itself stays a
    // plain class).
    class JobSide final : public JobHost {
    public:
        explicit JobSide(VELTcryptDevice* owner) : owner_(owner) {}
        int authenticate(const QString& passPhrase) override;
        bool loadUsers() override;
        PassPhraseChange changePassPhrase(const QString& passPhrase) override;

    private:
        VELTcryptDevice* owner_;
    };

    // users() on the pass phrase job's thread: a failure to read or clean up the records
    // is returned instead of taking the fatal path (which belongs to the GUI thread).
    bool loadUsersInJob();
    // A drive failure: the fatal path, or inside the pass phrase job a failure flag.
    void driveFailure();
    // After closing: the library's last exchange with the drive got no answer at all.
    bool driveNoLongerAnswers() const;
    // Clears the job's receiver, waits for its thread and deletes it; false (the job kept)
    // when the thread is still running after its termination. storedTemplate, when given,
    // receives the slot of a template an enrolment job stored and left (-1 for none).
    bool stopWorker(int* storedTemplate = nullptr);
    // PTDeleteFinger for a template without a record; a failure is only logged.
    void deleteTemplateWithoutRecord(int slot);
    void clearUsers();
    void clearRecords();

    DriveDevice* drive_;
    PTContext* sensorContext_ = nullptr;
    VELTcryptWorkerThread* worker_ = nullptr;
    // Read by the pass phrase job while the GUI thread may be closing the drive.
    std::atomic<bool> closed_{false};
    bool errorReported_ = false;
    RecordMap recordMap_;
    bool recordsLoaded_ = false;
    UserMap userMap_;
    bool inJob_ = false;
    bool jobFailed_ = false;
    JobSide jobSide_{this};
    // The current job outlived its termination: it is not waited for again.
    bool workerStuck_ = false;
};

// The process's drive objects. deviceList fills it once (one object per drive in a
// configurable state); cleanDeviceList closes and deletes them.
extern QList<VELTcryptDevice*> theDeviceList;
QList<VELTcryptDevice*>* deviceList();
// Closes the drive objects in order until one close fails, deletes them all and empties the
// list; false when a close failed.
bool cleanDeviceList();
