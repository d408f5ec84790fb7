// Volume operations: drive letters, geometry, locking, sector I/O on the volume's image
// file, and the copy of a file onto the volume's file system (mtools stands in for the
// system's FAT driver).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/MachineImpl.h"
#include "platform/OwnFile.h"
#include "platform/System.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint64_t kCylinderBytes = 255ull * 63ull * kSector;
constexpr std::uint32_t ErrorFileExists = 80;

Machine::Impl& machine() { return Machine::instance().impl(); }

bool fail(std::uint32_t code) {
    SetLastError(code);
    return false;
}

struct VolumeAccess {
    Machine::Impl::HandleObject* object = nullptr;
    Machine::Impl::KnownDisk* disk = nullptr;
    VolumeImage image;
};

// The volume behind a handle, present now; sets the last error otherwise.
bool volumeBehind(Machine::Impl& m, Handle handle, VolumeAccess& out) {
    out.object = m.handle(handle, Machine::Impl::Kind::Volume);
    if (!out.object) return fail(ErrorInvalidHandle);
    out.disk = m.knownByNumber(out.object->diskNumber);
    if (!out.disk) return fail(ErrorInvalidHandle);
    std::optional<VolumeImage> image = m.volumeOf(*out.disk);
    if (!image) return fail(ErrorNotReady);
    out.image = *image;
    return true;
}

void traceVolume(Machine::Impl& m, const char* call, const std::string& path, bool ok, std::uint64_t offset = 0,
                 std::uint32_t length = 0) {
    TraceEntry entry;
    entry.call = call;
    entry.path = path;
    entry.ok = ok;
    entry.error = ok ? ErrorSuccess : LastError();
    entry.offset = offset;
    entry.length = length;
    m.record(entry);
}

// Opens a volume's image file. The path comes from whoever presents the disk (another
// process, for the emulated drive programs): only a regular file of this user's, reached
// without a link, in a folder of this user's that nobody else may write into and that is
// reached through no link itself, is a volume image. A device or a pipe there would
// swallow writes and report them done, or block the opener for good; a link or a second
// name put in place of the image, or of a folder on its path, while its drive runs would
// have another file formatted. Each is refused before any byte moves.
int openImage(const std::string& path, int access) {
    OwnFileCheck check = OwnFileCheck::Failed;
    return openOwnFileByPath(path, access, check);
}

// A descriptor handed to a program as /dev/fd/N: kept clear of the standard ones, which the
// program's are put over.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

std::string fdPath(int fd) { return "/dev/fd/" + std::to_string(fd); }

// Runs a program without a shell, its output discarded; the exit status, or -1. The
// descriptors in `handed` stay open in this program only: they are opened closed-on-exec,
// so that a program another thread starts meanwhile does not get them, and only the child
// clears the flag before its exec.
int runProgram(const std::vector<std::string>& args, const std::vector<int>& handed) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "MTOOLS_SKIP_CHECK=", 18) != 0) env.emplace_back(*e);
    }
    env.emplace_back("MTOOLS_SKIP_CHECK=1");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (devNull >= 0) ::close(devNull);
        return -1;
    }
    if (pid == 0) {
        for (int fd : handed) {
            if (::fcntl(fd, F_SETFD, 0) != 0) ::_exit(127);
        }
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::uint32_t GetLogicalDriveStrings(std::uint32_t bufferSize, char* buffer) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    std::vector<char> letters;
    for (Machine::Impl::KnownDisk* disk : m.presentDisks()) {
        // A volume the system could give no letter is not reachable by one.
        if (m.volumeOf(*disk) && disk->letter) letters.push_back(disk->letter);
    }
    std::sort(letters.begin(), letters.end());
    std::string text;
    for (char letter : letters) {
        text += letter;
        text += ":\\";
        text += '\0';
    }
    traceVolume(m, "driveStrings", "", true);
    SetLastError(ErrorSuccess);
    const auto length = static_cast<std::uint32_t>(text.size());
    if (!buffer || bufferSize < length + 1) return length + 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

bool GetDriveGeometry(Handle volume, DiskGeometry* out) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    VolumeAccess v;
    if (!volumeBehind(m, volume, v)) return traceVolume(m, "geometry", "", false), false;
    if (!out) return fail(ErrorInvalidParameter);
    out->cylinders = static_cast<std::int64_t>(v.image.sizeBytes / kCylinderBytes);
    out->mediaType = 12;
    out->tracksPerCylinder = 255;
    out->sectorsPerTrack = 63;
    out->bytesPerSector = kSector;
    traceVolume(m, "geometry", v.object->path, true);
    return true;
}

bool LockVolume(Handle volume) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    VolumeAccess v;
    if (!volumeBehind(m, volume, v)) return traceVolume(m, "lock", "", false), false;
    bool ok = true;
    if (m.takeFault(Fault::VolumeLockFails, m.namesOf(*v.disk, true)) ||
        (v.disk->lockHolder != InvalidHandle && v.disk->lockHolder != volume)) {
        ok = fail(ErrorAccessDenied);
    } else {
        v.disk->lockHolder = volume;
    }
    traceVolume(m, "lock", v.object->path, ok);
    return ok;
}

bool DismountVolume(Handle volume) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    VolumeAccess v;
    if (!volumeBehind(m, volume, v)) return traceVolume(m, "dismount", "", false), false;
    bool ok = true;
    if (m.takeFault(Fault::VolumeDismountFails, m.namesOf(*v.disk, true))) {
        ok = fail(ErrorAccessDenied);
    } else {
        v.disk->mounted = false;
    }
    traceVolume(m, "dismount", v.object->path, ok);
    return ok;
}

bool UnlockVolume(Handle volume) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    VolumeAccess v;
    if (!volumeBehind(m, volume, v)) return traceVolume(m, "unlock", "", false), false;
    bool ok = true;
    if (v.disk->lockHolder != volume) {
        ok = fail(ErrorNotLocked);
    } else {
        v.disk->lockHolder = InvalidHandle;
    }
    traceVolume(m, "unlock", v.object->path, ok);
    return ok;
}

bool ReadAt(Handle volume, void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    if (done) *done = 0;
    VolumeAccess v;
    if (!volumeBehind(m, volume, v)) return traceVolume(m, "read", "", false, offset, length), false;
    auto finish = [&](bool ok) {
        traceVolume(m, "read", v.object->path, ok, offset, length);
        return ok;
    };
    if (!(v.object->access & AccessRead)) return finish(fail(ErrorAccessDenied));
    if (!buffer || offset % kSector || length % kSector || offset > v.image.sizeBytes)
        return finish(fail(ErrorInvalidParameter));
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, v.image.sizeBytes - offset));
    const int fd = openImage(v.image.imagePath, O_RDONLY);
    if (fd < 0) return finish(fail(ErrorIoDevice));
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd, out + got, wanted - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return finish(fail(ErrorIoDevice));
        }
        if (n == 0) {  // past the end of a sparse image: the volume reads zero there
            std::memset(out + got, 0, wanted - got);
            got = wanted;
            break;
        }
        got += static_cast<std::uint32_t>(n);
    }
    ::close(fd);
    if (done) *done = got;
    SetLastError(ErrorSuccess);
    return finish(true);
}

bool WriteAt(Handle volume, const void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done) {
    Machine::Impl& m = machine();
    std::lock_guard lock(m.mutex);
    if (done) *done = 0;
    VolumeAccess v;
    if (!volumeBehind(m, volume, v)) return traceVolume(m, "write", "", false, offset, length), false;
    auto finish = [&](bool ok) {
        traceVolume(m, "write", v.object->path, ok, offset, length);
        return ok;
    };
    if (!(v.object->access & AccessWrite) || v.disk->lockHolder != volume) return finish(fail(ErrorAccessDenied));
    if (!buffer || offset % kSector || length % kSector || offset > v.image.sizeBytes ||
        length > v.image.sizeBytes - offset)
        return finish(fail(ErrorInvalidParameter));
    const int fd = openImage(v.image.imagePath, O_WRONLY);
    if (fd < 0) return finish(fail(ErrorIoDevice));
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t put = 0;
    while (put < length) {
        const ssize_t n = ::pwrite(fd, in + put, length - put, static_cast<off_t>(offset + put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (done) *done = put;
            return finish(fail(ErrorIoDevice));
        }
        put += static_cast<std::uint32_t>(n);
    }
    ::close(fd);
    if (done) *done = put;
    SetLastError(ErrorSuccess);
    return finish(true);
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
    // The image and the source are opened here once, checked, and handed to mtools as
    // /dev/fd/N: opened again by name, either could be another file by then (an image
    // swapped for a link to another FAT image, a source for a link or a pipe).
    int image = -1;
    std::string name;
    {
        Machine::Impl& m = machine();
        std::lock_guard lock(m.mutex);
        auto finish = [&](bool ok) {
            traceVolume(m, "copy", target, ok);
            return ok;
        };
        if (target.size() < 4 || !std::isalpha(static_cast<unsigned char>(target[0])) || target[1] != ':' ||
            (target[2] != '\\' && target[2] != '/'))
            return finish(fail(ErrorInvalidParameter));
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
        Machine::Impl::KnownDisk* disk = nullptr;
        for (Machine::Impl::KnownDisk* candidate : m.presentDisks()) {
            if (m.volumeOf(*candidate) && candidate->letter == letter) disk = candidate;
        }
        if (!disk) return finish(fail(ErrorFileNotFound));
        // A locked volume's file system cannot be reached.
        if (disk->lockHolder != InvalidHandle) return finish(fail(ErrorAccessDenied));
        name = target.substr(3);
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name.empty() || name.find("..") != std::string::npos) return finish(fail(ErrorInvalidParameter));
        image = aboveStandardStreams(openImage(m.volumeOf(*disk)->imagePath, O_RDWR));
        if (image < 0) return finish(fail(ErrorIoDevice));
        disk->mounted = true;
        traceVolume(m, "copy", target, true);
    }
    std::string hostSource = source;
    std::replace(hostSource.begin(), hostSource.end(), '\\', '/');
    // Not blocking on the open: a pipe there is refused, not waited on.
    const int from =
        aboveStandardStreams(::open(hostSource.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (from < 0 || ::fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (from >= 0) ::close(from);
        ::close(image);
        return fail(ErrorFileNotFound);
    }
    const std::string drive = fdPath(image);
    bool ok = true;
    std::uint32_t error = ErrorSuccess;
    if (failIfExists && runProgram({"mdir", "-b", "-i", drive, "::/" + name}, {image}) == 0) {
        ok = false;
        error = ErrorFileExists;
    } else if (runProgram({"mcopy", "-o", "-i", drive, fdPath(from), "::/" + name}, {image, from}) != 0) {
        ok = false;
        error = ErrorIoDevice;
    }
    ::close(from);
    ::close(image);
    SetLastError(error);
    return ok;
}

}  // namespace platform
