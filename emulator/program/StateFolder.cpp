#include "emulator/program/StateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drive/util/Crypto.h"

namespace emu {

namespace {

constexpr std::size_t kMaxStateFile = 32u << 20;
constexpr std::size_t kMaxConfigFile = 64u << 10;

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool readFile(const std::string& path, std::size_t max, std::vector<std::uint8_t>& out, bool& missing,
              std::string& error) {
    missing = false;
    // Not blocking on open: a pipe in the folder must give an error, not hang the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return false;
        }
        error = errnoText("cannot open", path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file: " + path;
        return false;
    }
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

std::string interfacePathForName(const std::string& name) {
    std::string instance;
    for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) instance += c;
        else if (c >= 'A' && c <= 'Z') instance += static_cast<char>(c - 'A' + 'a');
    if (instance.empty()) instance = "0001";
    return std::string("\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#") + instance +
           "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

StateFolder::StateFolder(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

StateFolder::~StateFolder() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool StateFolder::prepare(std::string& error) {
    if (folder_.empty()) {
        error = "no state folder given";
        return false;
    }
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText("cannot create", folder_);
        return false;
    }
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "not a folder: " + folder_;
        return false;
    }
    if (lockFd_ >= 0) return true;
    const std::string lockPath = folder_ + "/lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errnoText("cannot open", lockPath);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = "the state folder " + folder_ + " is in use by another program";
        return false;
    }
    lockFd_ = fd;
    return true;
}

bool StateFolder::writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size,
                             std::string& error) const {
    const std::string temp = path + ".new";
    // Whatever lies under the temporary name (left by a killed run, or a link someone put
    // there) is removed, never written through: the new file is always our own.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        error = errnoText("cannot replace", temp);
        return false;
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errnoText("cannot write", temp);
        return false;
    }
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) error = errnoText("cannot write", temp);
    ::close(fd);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errnoText("cannot replace", path);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the folder.
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::optional<DriveConfig> parseDriveConfig(const std::string& text, const std::string& imagePath,
                                            const std::string& where, std::string& error) {
    DriveConfig config;
    config.options.imagePath = imagePath;
    std::istringstream in(text);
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
            // The same bounds as the command line's --capacity.
            ok = parseUnsigned(value, n) && n >= 512 * 64 && n <= (1ull << 50);
            config.options.capacityBytes = n;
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

std::optional<DriveConfig> StateFolder::loadConfig(std::string& error) const {
    std::vector<std::uint8_t> bytes;
    bool missing = false;
    if (!readFile(configPath(), kMaxConfigFile, bytes, missing, error)) return std::nullopt;
    return parseDriveConfig(std::string(bytes.begin(), bytes.end()), imagePath(), configPath(), error);
}

bool StateFolder::saveConfig(const DriveConfig& config, std::string& error) const {
    const std::string text = formatDriveConfig(config);
    return writeWhole(configPath(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error);
}

bool StateFolder::loadState(EmulatedDrive& drive, std::string& error) {
    std::vector<std::uint8_t> bytes;
    bool missing = false;
    if (!readFile(statePath(), kMaxStateFile, bytes, missing, error)) {
        if (missing) {
            // A new drive: what it holds now (factory state) is what is saved.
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
    if (!writeWhole(statePath(), now.data(), now.size(), error)) {
        crypto::wipe(now.data(), now.size());
        return false;
    }
    if (!saved_.empty()) crypto::wipe(saved_.data(), saved_.size());
    saved_ = std::move(now);
    haveSaved_ = true;
    return true;
}

}  // namespace emu
