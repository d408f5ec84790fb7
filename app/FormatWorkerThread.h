#pragma once
// The last step of the setup: the job that sends the chosen encryption mode and the new
// pass phrase, releases the drive, waits for its volume to come back under a drive letter,
// lays a FAT32 file system onto it through the formatter's callback table, and copies the
// autorun file and volume icon onto the new volume once it is formatted. A volume too small
// for the formatter, as the disk's size tells (asked again when it was not known when the
// drive was found), or whose size the disk cannot tell, is refused before anything is sent:
// the drive keeps its mode and its pass phrase. It reports to its receiver (the
// formatting page) only by posted events:
//   -3 setting mode and pass phrase, -2 releasing, -1 waiting for the volume, 0 formatting,
//   0..1000 the two FATs, 999 formatter done, then DoneEvent or ErrorTextEvent.
// The error text is null for a failure of a drive command before the new pass phrase may
// have reached the drive, and the formatter's error for a volume refused for its size (or
// for a size its disk cannot tell); from the pass phrase on it says that the drive may now
// expect the new pass phrase (on a line after the formatter's own error, when it ran).
#include <QObject>
#include <QString>

#include <functional>
#include <cstdint>
#include <string>

#include "app/JobHost.h"
#include "app/WorkerThreads.h"
#include "drive/formatter/FormatVolume.h"
#include "platform/System.h"

class DriveDevice;
class QEvent;

// One volume opened read-write and locked for the formatter; dismounted, unlocked and
// closed again when destroyed. Opening or locking may fail: the handle is then invalid and
// every sector callback fails cleanly.
class LockedVolume : public QObject {
public:
    // letter: one drive letter A-Z (anything else opens nothing). Progress goes to receiver.
    LockedVolume(const std::string& letter, QObject* receiver);
    ~LockedVolume() override;
    LockedVolume(const LockedVolume&) = delete;
    LockedVolume& operator=(const LockedVolume&) = delete;

    bool isOpen() const { return handle != platform::InvalidHandle; }

    platform::Handle handle = platform::InvalidHandle;
    QObject* receiver;
    // The last text the formatter logged, its arguments left out.
    QString errorText;
    // When set, progress is handed to it instead of being posted to `receiver` directly:
    // the job posts it to its receiver under the lock that detaching takes, so a detached
    // job's progress never reaches a form that may be going away.
    std::function<void(QEvent*)> deliver;
};

// The formatter's callbacks over a LockedVolume (the table's context).
int formatRead(void* context, void* buffer, std::uint32_t size, std::uint32_t offsetLow, std::uint32_t offsetHigh);
int formatWrite(void* context, const void* buffer, std::uint32_t size, std::uint32_t offsetLow,
                std::uint32_t offsetHigh);
int formatReadCapacity(void* context, std::uint8_t* data);
int formatBusy(void* context);
std::uint32_t formatClock(void* context);
void* formatAlloc(void* context, std::uint32_t size, std::uint8_t fill);
void formatFree(void* context, void* block);
void formatCopy(void* context, void* destination, const void* source, std::uint32_t size);
void formatProgress(void* context, int step, float fraction);
void formatLog(void* context, const char* format, ...) VELT_FORMAT_PRINTF(2, 3);
// The table filled with the callbacks above, for one volume.
FormatOps formatOpsFor(LockedVolume* volume);

// The drive letter ("X") of the first volume that lies on the disk with this device path,
// in the order of the system's drive strings; empty when none does.
std::string driveLetterOfDisk(const char* diskPath);

// The folder the autorun file and the volume icon come from, with a trailing '/': the
// "Resources" folder in the program's own folder, where the build puts it, whatever folder
// the program was started in. Tests may point it elsewhere (empty: the program's own again).
// Read it on the GUI thread.
std::string autorunSourceFolder();
void setAutorunSourceFolder(const std::string& folder);

// Copies "autorun.inf" and "VolumeIcon.ico" from the source folder onto the volume's root,
// overwriting; a copy that fails is logged and the next one still tried. Refuses anything
// but one letter A-Z.
void copyAutorunFiles(const std::string& letter, const std::string& sourceFolder = autorunSourceFolder());

class FormatWorkerThread : public VELTcryptWorkerThread {
    Q_OBJECT
public:
    // host: the drive object that starts the job, which sends the new pass phrase for it;
    // drive: its library drive (neither owned); passPhrase: the new pass phrase, handed over
    // so that the job holds its only copy, which is wiped once sent and when the job goes.
    FormatWorkerThread(QObject* receiver, JobHost* host, DriveDevice* drive, QString&& passPhrase, int mode);
    ~FormatWorkerThread() override;

    void run() override;

    // Waits of the job, in milliseconds, on the time seam.
    static constexpr std::uint32_t kSettleAfterReleaseMs = 5000;
    static constexpr std::uint32_t kRetryFindMs = 2000;
    static constexpr int kFindAttempts = 20;

protected:
    // Runs the formatter over the table; a seam for tests that need a failing volume.
    virtual std::int16_t formatVolume(const FormatOps* ops);

private:
    void post(QEvent* event);

    JobHost* host_;
    DriveDevice* drive_;
    QString passPhrase_;
    int mode_;
    QString path_;
    // Taken when the job is made, on the GUI thread.
    std::string resourceFolder_;
};
