#include "app/FormatWorkerThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "app/ThreadHandOff.h"
#include "app/ApplicationSettings.h"
#include "app/PassPhrase.h"
#include "drive/DriveDevice.h"
#include "drive/transport/Discovery.h"
#include "platform/Clock.h"

namespace {

constexpr int kLockAttempts = 10;
constexpr std::uint32_t kLockPauseMs = 500;
// Drive strings are at most 26 entries of "X:\" and a zero; anything far longer is not
// trusted.
constexpr std::uint32_t kMaxDriveStrings = 4096;

// The job lays the file system onto the volume from its sector 0, behind no master boot
// record.
constexpr std::uint8_t kWriteMbr = 0;
// The formatter counts the volume in sectors of this size.
constexpr std::uint64_t kFormatterSectorBytes = 512;

bool isDriveLetter(const std::string& letter) {
    return letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z';
}

std::uint64_t joinOffset(std::uint32_t low, std::uint32_t high) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Device number of whatever lies behind the path, opened for queries only.
bool deviceNumberOf(const std::string& path, platform::StorageDeviceNumber* number) {
    const platform::Handle handle = platform::OpenDevice(path, platform::AccessNone);
    if (handle == platform::InvalidHandle) return false;
    const bool ok = platform::GetStorageDeviceNumber(handle, number);
    platform::CloseHandle(handle);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------- LockedVolume

LockedVolume::LockedVolume(const std::string& letter, QObject* receiver_) : receiver(receiver_) {
    if (!isDriveLetter(letter)) return;
    const platform::Handle opened = platform::OpenDevice("\\\\.\\" + letter + ":", platform::AccessReadWrite);
    if (opened == platform::InvalidHandle) return;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const bool locked = platform::LockVolume(opened);
        platform::SleepMs(kLockPauseMs);  // also after the attempt that succeeds
        if (locked) {
            handle = opened;
            return;
        }
    }
    qDebug().noquote() << QStringLiteral("lock failed %1").arg(platform::LastError());
    platform::UnlockVolume(opened);
    platform::CloseHandle(opened);
}

LockedVolume::~LockedVolume() {
    if (handle == platform::InvalidHandle) return;
    if (!platform::DismountVolume(handle))
        qDebug().noquote() << QStringLiteral("dismount failed %1").arg(platform::LastError());
    platform::UnlockVolume(handle);
    if (platform::CloseHandle(handle)) handle = platform::InvalidHandle;
}

// ---------------------------------------------------------------- formatter callbacks

int formatRead(void* context, void* buffer, std::uint32_t size, std::uint32_t offsetLow, std::uint32_t offsetHigh) {
    auto* volume = static_cast<LockedVolume*>(context);
    std::uint32_t done = 0;
    if (!platform::ReadAt(volume->handle, buffer, size, joinOffset(offsetLow, offsetHigh), &done)) return -1;
    // A short read is reported as what it is, never as the whole request.
    return done <= static_cast<std::uint32_t>(INT32_MAX) ? static_cast<int>(done) : -1;
}

int formatWrite(void* context, const void* buffer, std::uint32_t size, std::uint32_t offsetLow,
                std::uint32_t offsetHigh) {
    auto* volume = static_cast<LockedVolume*>(context);
    std::uint32_t done = 0;
    if (!platform::WriteAt(volume->handle, buffer, size, joinOffset(offsetLow, offsetHigh), &done)) return -1;
    return done <= static_cast<std::uint32_t>(INT32_MAX) ? static_cast<int>(done) : -1;
}

int formatReadCapacity(void* context, std::uint8_t* data) {
    auto* volume = static_cast<LockedVolume*>(context);
    platform::DiskGeometry geometry;
    if (!platform::GetDriveGeometry(volume->handle, &geometry)) return 1;
    // The system's answer is input too: no sectors, or more than 32 bits of them, would
    // wrap into a nonsense last sector.
    const auto cylinders = static_cast<std::uint64_t>(static_cast<std::uint32_t>(geometry.cylinders));
    const std::uint64_t sectors = cylinders * geometry.tracksPerCylinder * geometry.sectorsPerTrack;
    if (geometry.cylinders <= 0 || sectors == 0 || sectors > 0x100000000ull) return 1;
    const auto last = static_cast<std::uint32_t>(sectors - 1);
    data[0] = static_cast<std::uint8_t>(last >> 24);
    data[1] = static_cast<std::uint8_t>(last >> 16);
    data[2] = static_cast<std::uint8_t>(last >> 8);
    data[3] = static_cast<std::uint8_t>(last);
    std::memcpy(data + 4, &geometry.bytesPerSector, 4);
    return 0;
}

int formatBusy(void*) { return 0; }

std::uint32_t formatClock(void*) { return platform::ClockMs(); }

void* formatAlloc(void*, std::uint32_t size, std::uint8_t fill) {
    void* block = std::malloc(size ? size : 1);
    if (block) std::memset(block, fill, size);
    return block;
}

void formatFree(void*, void* block) {
    if (block) std::free(block);
}

void formatCopy(void*, void* destination, const void* source, std::uint32_t size) {
    std::memcpy(destination, source, size);
}

void formatProgress(void* context, int step, float fraction) {
    auto* volume = static_cast<LockedVolume*>(context);
    const auto kind = static_cast<std::uint16_t>(step);
    int value;
    if (kind == 3)
        value = static_cast<int>(fraction * 500.0f);
    else if (kind == 4)
        value = static_cast<int>((fraction + 1.0f) * 500.0f);
    else
        return;
    if (volume->deliver) {
        volume->deliver(new ProgressEvent(value));
        return;
    }
    if (volume->receiver) {
        auto* event = new ProgressEvent(value);
        announceHandOff(event);
        QCoreApplication::postEvent(volume->receiver, event);
    }
}

void formatLog(void* context, const char* format, ...) {
    auto* volume = static_cast<LockedVolume*>(context);
    // The text alone is kept: the arguments carry numbers that mean nothing to the user.
    volume->errorText = QString::fromLatin1(format ? format : "");
}

FormatOps formatOpsFor(LockedVolume* volume) {
    FormatOps ops{};
    ops.context = volume;
    ops.read = formatRead;
    ops.write = formatWrite;
    ops.readCapacity = formatReadCapacity;
    ops.busy = formatBusy;
    ops.clock = formatClock;
    ops.alloc = formatAlloc;
    ops.free = formatFree;
    ops.copy = formatCopy;
    ops.progress = formatProgress;
    ops.log = formatLog;
    return ops;
}

// ---------------------------------------------------------------- volumes of a disk

std::string driveLetterOfDisk(const char* diskPath) {
    if (!diskPath) return {};
    platform::StorageDeviceNumber disk;
    const bool diskKnown = deviceNumberOf(diskPath, &disk);

    const std::uint32_t needed = platform::GetLogicalDriveStrings(0, nullptr);
    if (needed == 0 || needed > kMaxDriveStrings) return {};
    std::vector<char> buffer(needed + 1, '\0');
    const std::uint32_t length = platform::GetLogicalDriveStrings(needed + 1, buffer.data());
    // A list that grew between the two calls comes back as a size, not as text.
    if (length == 0 || length > needed) return {};
    if (!diskKnown) return {};

    std::size_t at = 0;
    while (at < length) {
        const std::size_t end = std::strlen(buffer.data() + at);  // the buffer ends in zeros
        if (end == 0) break;
        const std::string entry(buffer.data() + at, end);
        at += end + 1;
        // Only a plain "X:\" root names a volume we may open and write to.
        if (entry.size() != 3 || entry[1] != ':' || entry[2] != '\\') continue;
        const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0]))));
        if (!isDriveLetter(letter)) continue;
        platform::StorageDeviceNumber volume;
        if (!deviceNumberOf("\\\\.\\" + letter + ":", &volume)) continue;
        if (volume.deviceType == disk.deviceType && volume.deviceNumber == disk.deviceNumber) return letter;
    }
    return {};
}

namespace {

std::string& autorunFolderOverride() {
    static std::string folder;
    return folder;
}

}  // namespace

std::string autorunSourceFolder() {
    if (!autorunFolderOverride().empty()) return autorunFolderOverride();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/");
    return QFile::encodeName(folder).toStdString();
}

void setAutorunSourceFolder(const std::string& folder) {
    autorunFolderOverride() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void copyAutorunFiles(const std::string& letter, const std::string& sourceFolder) {
    if (!isDriveLetter(letter)) return;
    const std::string target = letter + ":\\";
    for (const char* name : {"autorun.inf", "VolumeIcon.ico"}) {
        if (!platform::CopyFile(sourceFolder + name, target + name, false))
            qDebug().noquote() << QStringLiteral("copy of %1 failed %2")
                                      .arg(QFile::decodeName((sourceFolder + name).c_str()))
                                      .arg(platform::LastError());
    }
}

// ---------------------------------------------------------------- the job

FormatWorkerThread::FormatWorkerThread(QObject* receiver, JobHost* host, DriveDevice* drive, QString&& passPhrase,
                                       int mode)
    : VELTcryptWorkerThread(receiver),
      host_(host),
      drive_(drive),
      passPhrase_(std::move(passPhrase)),
      mode_(mode),
      resourceFolder_(autorunSourceFolder()) {}

FormatWorkerThread::~FormatWorkerThread() { WipePassPhrase(passPhrase_); }

void FormatWorkerThread::post(QEvent* event) { postToReceiver(event); }

std::int16_t FormatWorkerThread::formatVolume(const FormatOps* ops) {
    return FormatVolume(ops, kWriteMbr, settings::VolumeLabel);
}

namespace {

QString formatterError(const QString& text) {
    return QCoreApplication::translate("FormatWorkerThread", "The system returned the following error: %1").arg(text);
}

// The formatter's refusal of the drive's volume for its size, told from the disk's size:
// the volume it presents after the release is that disk, in sectors of the formatter's
// size. A disk that did not tell its size when the drive was found is asked again; one that
// still cannot tell it is refused as the formatter refuses a volume it cannot measure (no
// sectors), since the formatter would find that out only after the drive had been changed.
// Null when the size is fine.
const char* refusalForSize(DriveDevice& drive) {
    std::uint64_t bytes = drive.capacityBytes();
    if (bytes == 0) bytes = drive.askCapacityBytes();
    return FormatVolumeSizeRefusal(bytes / kFormatterSectorBytes, kWriteMbr);
}

}  // namespace

void FormatWorkerThread::run() {
    QString errorText;  // null: a drive command failed before the formatter ran
    bool ok = false;
    // From the pass phrase's commit on, a failure leaves a drive that may expect the new
    // pass phrase (after the release it certainly does).
    bool newPassPhraseMayHold = false;
    std::string letter;

    post(new ProgressEvent(-3));
    do {
        // A phrase that cannot be converted whole is never sent, and nothing else goes out
        // before it: the drive keeps its mode and its own phrase.
        if (!drive_ || !host_ || !IsStorableText(passPhrase_)) break;
        // Nor does any change go out for a volume that the formatter would refuse, which it
        // could tell only once the drive had taken the new pass phrase and been released
        // (asking the disk for its size changes nothing).
        if (const char* refusal = refusalForSize(*drive_)) {
            errorText = formatterError(QString::fromLatin1(refusal));
            break;
        }
        if (!drive_->setEncryptionMode(mode_)) break;
        const JobHost::PassPhraseChange change = host_->changePassPhrase(passPhrase_);
        WipePassPhrase(passPhrase_);
        newPassPhraseMayHold = change != JobHost::PassPhraseUnchanged;
        if (change != JobHost::PassPhraseChanged) break;
        // Read before the release, which drops what it comes from.
        const char* id = drive_->interfaceId();
        path_ = id ? QString::fromLatin1(id) : QString();
        post(new ProgressEvent(-2));
        if (!drive_->releaseDrive()) break;

        post(new ProgressEvent(-1));
        platform::SleepMs(kSettleAfterReleaseMs);  // the drive presents its volume afresh
        const QByteArray idBytes = path_.toLatin1();
        for (int attempt = 0; attempt < kFindAttempts && letter.empty(); ++attempt) {
            if (char* diskPath = FindDiskPath(idBytes.constData())) {
                letter = driveLetterOfDisk(diskPath);
                std::free(diskPath);
            }
            if (letter.empty()) platform::SleepMs(kRetryFindMs);
        }
        if (letter.empty()) break;

        std::int16_t result;
        {
            LockedVolume volume(letter, receiver());
            QObject* progressReceiver = volume.receiver;
            volume.deliver = [this, progressReceiver](QEvent* event) {
                // Only while the job still reports to the form it had when the volume opened.
                if (receiver() == progressReceiver)
                    postToReceiver(event);
                else
                    delete event;
            };
            const FormatOps ops = formatOpsFor(&volume);
            post(new ProgressEvent(0));
            result = formatVolume(&ops);
            ok = !(result == kFormatBadOps || result == kFormatWriteFailed || result == kFormatNoGeometry ||
                   result == kFormatNotReady);
            if (!ok) errorText = formatterError(volume.errorText);
        }
        post(new ProgressEvent(999));
        // Onto a new file system only: a failed format leaves none to put them on.
        if (ok) copyAutorunFiles(letter, resourceFolder_);
    } while (false);

    if (ok) {
        post(new DoneEvent(0));
        return;
    }
    if (newPassPhraseMayHold) {
        // The administrator keeps the sheet: the drive may answer to the new pass phrase only.
        const QString note = QCoreApplication::translate(
            "FormatWorkerThread",
            "The drive may now expect the new pass phrase. Keep the pass phrase sheet: if this tool asks for the "
            "pass phrase when it starts again, enter the new one.");
        // On a line of its own: the formatter's text before it stays as the formatter wrote
        // it (a trailing blank included), and that need not end as a sentence.
        if (errorText.isEmpty())
            errorText = note;
        else
            errorText += QLatin1Char('\n') + note;
    }
    post(new ErrorTextEvent(errorText));
}
