#include "emulator/program/StateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "drive/util/Crypto.h"
#include "platform/OwnFile.h"
#include "platform/UserFolders.h"

namespace emu {

namespace {

constexpr std::size_t kMaxStateFile = 32u << 20;
constexpr std::size_t kMaxConfigFile = 64u << 10;

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool parseUnsigned(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != v) return false;
        v = next;
    }
    out = v;
    return true;
}

}  // namespace

std::optional<std::uint64_t> parseCapacity(const std::string& text, std::string& error) {
    std::uint64_t unit = 1;
    std::size_t digits = text.size();
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': case 'k': unit = 1ull << 10; break;
            case 'M': case 'm': unit = 1ull << 20; break;
            case 'G': case 'g': unit = 1ull << 30; break;
            case 'T': case 't': unit = 1ull << 40; break;
            default: break;
        }
    }
    if (unit != 1) --digits;
    // The count stops at the first digit past the bound, so no length of digits wraps it.
    std::uint64_t count = 0;
    bool ok = digits > 0;
    for (std::size_t i = 0; ok && i < digits; ++i) {
        const char c = text[i];
        ok = c >= '0' && c <= '9' && count <= kMaxCapacity;
        if (ok) count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    ok = ok && count <= kMaxCapacity / unit && count * unit >= kMinCapacity;
    if (!ok) {
        error = "bad capacity \"" + text + "\": a size from " + std::to_string(kMinCapacity) + " to " +
                std::to_string(kMaxCapacity) + " bytes (32K to 1024T) in whole " + std::to_string(kCapacitySector) +
                "-byte sectors, in bytes or with K, M, G or T";
        return std::nullopt;
    }
    const std::uint64_t bytes = count * unit;
    if (bytes % kCapacitySector != 0) {
        error = "bad capacity \"" + text + "\": " + std::to_string(bytes) + " bytes is not a whole number of " +
                std::to_string(kCapacitySector) + "-byte sectors";
        return std::nullopt;
    }
    return bytes;
}

std::string interfacePathForName(const std::string& name) {
    std::string instance;
    for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) instance += c;
        else if (c >= 'A' && c <= 'Z') instance += static_cast<char>(c - 'A' + 'a');
    if (instance.empty()) instance = "0001";
    return std::string("\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#") + instance +
           "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

std::optional<DriveConfig> parseDriveConfig(const std::uint8_t* data, std::size_t size, const std::string& where,
                                            std::string& error) {
    if (size > kMaxConfigFile) {
        error = where + ": file too large";
        return std::nullopt;
    }
    DriveConfig config;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        std::uint64_t n = 0;
        bool ok = eq != std::string::npos;
        if (!ok) {
        } else if (key == "name") {
            config.name = value;
        } else if (key == "interface") {
            config.options.interfacePath = value;
        } else if (key == "capacity") {
            // The same forms and bounds as the command line's --capacity, and its message.
            std::string why;
            const auto capacity = parseCapacity(value, why);
            if (!capacity) {
                error = where + ":" + std::to_string(number) + ": cannot read \"" + line + "\": " + why;
                return std::nullopt;
            }
            config.options.capacityBytes = *capacity;
        } else if (key == "signature-lba") {
            ok = value == "1" || value == "33";
            config.options.signatureAtLba33 = value == "33";
        } else if (key == "release-delay") {
            ok = parseUnsigned(value, n) && n <= 600000;
            config.options.reappearDelayMs = static_cast<std::uint32_t>(n);
        } else {
            ok = false;
        }
        if (!ok) {
            error = where + ":" + std::to_string(number) + ": cannot read \"" + line + "\"";
            return std::nullopt;
        }
    }
    return config;
}

StateFolder::StateFolder(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

StateFolder::~StateFolder() {
    if (lockFd_ >= 0) ::close(lockFd_);
    if (dirFd_ >= 0) ::close(dirFd_);
}

bool StateFolder::openFolder(bool create, std::string& error) const {
    if (dirFd_ >= 0) return true;
    if (folder_.empty()) {
        error = "no state folder given";
        return false;
    }
    if (create && ::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText("cannot create", folder_);
        return false;
    }
    // The folder's own path is the user's choice and may go through links; what lies in
    // it never does. From here on the folder goes by its real path, which names the volume
    // image to the drive and to the host: they open the image's folder without following
    // a link, so that a folder swapped for a link later is refused. Refusals name the
    // folder as it was given.
    platform::FolderProblem problem;
    char* real = ::realpath(folder_.c_str(), nullptr);
    if (!real) {
        const int e = errno;
        problem.fault = e == ENOENT    ? platform::FolderFault::Missing
                        : e == ENOTDIR ? platform::FolderFault::NotAFolder
                                       : platform::FolderFault::CannotOpen;
        if (problem.fault == platform::FolderFault::CannotOpen) problem.system = std::strerror(e);
        problem.path = folder_;
        error = platform::describe(problem);
        return false;
    }
    const std::string resolved = real;
    std::free(real);
    const int fd = platform::openTrustedFolder(resolved, platform::FolderRule::NotOthersWrite,
                                                  platform::FolderLinks::None, problem);
    if (fd < 0) {
        problem.path = folder_;
        error = platform::describe(problem);
        return false;
    }
    folder_ = resolved;
    dirFd_ = fd;
    return true;
}

int StateFolder::openEntry(const char* name, int flags, bool& missing, std::string& error) const {
    missing = false;
    if (!openFolder(false, error)) return -1;
    const std::string path = folder_ + "/" + name;
    // Not blocking on open: a pipe in the folder must give an error, not hang the start.
    platform::OwnFileCheck check = platform::OwnFileCheck::Failed;
    const int fd = platform::openOwnFile(dirFd_, name, flags, check);
    if (check == platform::OwnFileCheck::Ok) return fd;
    missing = check == platform::OwnFileCheck::Missing;
    error = platform::describeOwnFileCheck(check, path, errno);
    return -1;
}

bool StateFolder::readEntry(const char* name, std::size_t max, std::vector<std::uint8_t>& out, bool& missing,
                            std::string& error) const {
    const int fd = openEntry(name, O_RDONLY, missing, error);
    if (fd < 0) return false;
    const std::string path = folder_ + "/" + name;
    out.clear();
    std::uint8_t buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errnoText("cannot read", path);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max) {
            error = "file too large: " + path;
            ok = false;
            break;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    crypto::wipe(buffer, sizeof buffer);
    ::close(fd);
    return ok;
}

bool StateFolder::prepare(std::string& error) {
    if (!openFolder(true, error)) return false;
    if (lockFd_ >= 0) return true;
    bool missing = false;
    const int fd = openEntry("lock", O_RDWR | O_CREAT, missing, error);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = "the state folder " + folder_ + " is in use by another program";
        return false;
    }
    lockFd_ = fd;
    return true;
}

bool StateFolder::prepareImage(std::uint64_t capacity, std::string& error) const {
    bool missing = false;
    const int fd = openEntry("volume.img", O_RDWR | O_CREAT, missing, error);
    if (fd < 0) return false;
    const std::string cannot =
        "the volume image " + imagePath() + " cannot hold the capacity of " + std::to_string(capacity) + " bytes";
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // Sparse: only the length is set, no block is written. A larger image is left alone.
    if (ok && static_cast<std::uint64_t>(st.st_size) < capacity) {
        if (capacity > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
            ::ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
            error = cannot + ": " + std::strerror(errno == 0 ? EFBIG : errno);
            ::close(fd);
            return false;
        }
        // Whatever the call said, only a file that is now that long will do.
        ok = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= capacity;
    }
    ::close(fd);
    if (!ok) error = cannot;
    return ok;
}

StateFolder::Write StateFolder::writeWhole(const char* name, const std::uint8_t* data, std::size_t size,
                                           std::string& error) const {
    if (!openFolder(false, error)) return Write::Failed;
    const std::string temp = std::string(name) + ".new";
    const std::string tempPath = folder_ + "/" + temp;
    const std::string path = folder_ + "/" + name;
    // Whatever lies under the temporary name (left by a killed run, or a link someone put
    // there) is removed, never written through: the new file is always our own.
    if (::unlinkat(dirFd_, temp.c_str(), 0) != 0 && errno != ENOENT) {
        error = errnoText("cannot replace", tempPath);
        return Write::Failed;
    }
    const int fd = ::openat(dirFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errnoText("cannot write", tempPath);
        return Write::Failed;
    }
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (!ok) error = errnoText("cannot write", tempPath);
    if (ok && ::fsync(fd) != 0) {
        error = errnoText("cannot flush", tempPath);
        ok = false;
    }
    ::close(fd);
    // The new file takes the name by an exchange, which replaces whatever the name held (a
    // link included) and never writes through it; the previous file keeps the temporary
    // name until the folder is on the disk, so that a folder that cannot be flushed can
    // have it back. Only a first save (nothing under the name) or a file system that
    // cannot exchange renames plainly.
    bool exchanged = false;
    bool first = false;
    if (ok) {
        exchanged = ::renameat2(dirFd_, temp.c_str(), dirFd_, name, RENAME_EXCHANGE) == 0;
        if (!exchanged) {
            first = errno == ENOENT;
            if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) ok = false;
            else ok = ::renameat(dirFd_, temp.c_str(), dirFd_, name) == 0;
            if (!ok) error = errnoText("cannot replace", path);
        }
    }
    if (!ok) {
        ::unlinkat(dirFd_, temp.c_str(), 0);
        return Write::Failed;
    }
    // The new name reaches the disk only with the folder; until then it is no save.
    if (::fsync(dirFd_) != 0) {
        error = errnoText("cannot flush the folder of", path);
        // Put back what the name held: the previous file by a second exchange (the new one
        // then goes), or no file at all after a first save.
        if (exchanged && ::renameat2(dirFd_, temp.c_str(), dirFd_, name, RENAME_EXCHANGE) == 0) {
            ::unlinkat(dirFd_, temp.c_str(), 0);
            return Write::Failed;
        }
        if (first && ::unlinkat(dirFd_, name, 0) == 0) return Write::Failed;
        error += "; what it holds now is unknown";
        return Write::Undecided;
    }
    // The previous file, now under the temporary name. Should the removal not reach the
    // disk, the next save removes it first.
    if (exchanged) ::unlinkat(dirFd_, temp.c_str(), 0);
    return Write::Done;
}

std::optional<DriveConfig> StateFolder::loadConfig(std::string& error) const {
    std::vector<std::uint8_t> bytes;
    bool missing = false;
    if (!readEntry("drive.conf", kMaxConfigFile, bytes, missing, error)) {
        if (missing) error.clear();
        return std::nullopt;
    }
    auto config = parseDriveConfig(bytes.data(), bytes.size(), configPath(), error);
    if (config) config->options.imagePath = imagePath();
    return config;
}

std::string formatDriveConfig(const DriveConfig& config) {
    std::ostringstream out;
    out << "# velt-emulator drive\n"
        << "name=" << config.name << "\n"
        << "interface=" << config.options.interfacePath << "\n"
        << "capacity=" << config.options.capacityBytes << "\n"
        << "signature-lba=" << (config.options.signatureAtLba33 ? 33 : 1) << "\n"
        << "release-delay=" << config.options.reappearDelayMs << "\n";
    return out.str();
}

bool StateFolder::saveConfig(const DriveConfig& config, std::string& error) const {
    const std::string text = formatDriveConfig(config);
    return writeWhole("drive.conf", reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error) ==
           Write::Done;
}

bool StateFolder::loadState(EmulatedDrive& drive, std::string& error) {
    std::vector<std::uint8_t> bytes;
    bool missing = false;
    if (!readEntry("drive.state", kMaxStateFile, bytes, missing, error)) {
        if (missing) {
            // A new drive: what it holds now (factory state) is what is saved.
            error.clear();
            return saveIfChanged(drive, error);
        }
        return false;
    }
    const bool ok = drive.loadState(bytes);
    if (ok) {
        saved_ = std::move(bytes);
        haveSaved_ = true;
    } else {
        crypto::wipe(bytes.data(), bytes.size());
        error = "the saved drive state does not parse: " + statePath();
    }
    return ok;
}

bool StateFolder::saveIfChanged(EmulatedDrive& drive, std::string& error) {
    std::vector<std::uint8_t> now = drive.saveState();
    if (haveSaved_ && now.size() == saved_.size() && crypto::equalConstantTime(now.data(), saved_.data(), now.size())) {
        crypto::wipe(now.data(), now.size());
        return true;
    }
    const Write written = writeWhole("drive.state", now.data(), now.size(), error);
    if (written != Write::Done) {
        if (written == Write::Undecided) diskKnown_ = false;
        crypto::wipe(now.data(), now.size());
        return false;
    }
    if (!saved_.empty()) crypto::wipe(saved_.data(), saved_.size());
    saved_ = std::move(now);
    haveSaved_ = true;
    diskKnown_ = true;
    return true;
}

bool StateFolder::putBack(EmulatedDrive& drive, std::string& error) {
    if (!diskKnown_) {
        error = "the saved drive state " + statePath() + " is no longer known";
        return false;
    }
    if (!haveSaved_ || !drive.loadState(saved_)) {
        error = "the drive cannot be put back to its saved state";
        return false;
    }
    return true;
}

}  // namespace emu
