/*
 * Decides whether a folder may hold the drive sockets and whether a connected peer may be heard.
 * socketFolder picks the folder: the one named by the kSocketFolderVariable environment variable,
 * which only has to be closed to writing by group and others, or else kSocketFolderName under the
 * runtime folder, which must be closed to group and others entirely. The runtime folder is
 * XDG_RUNTIME_DIR when set and non-empty, otherwise /tmp/velt-<euid>. Missing is returned only for
 * a folder that does not exist yet; every other problem is Refused, with the reason in error.
 */
#include "platform/remote/UserFolders.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::remote {

namespace {

// Only the permission, setuid, setgid and sticky bits are printed; a folder of mode 040755 reads
// "0755", and four octal digits plus the terminator fit the buffer.
std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The owner and permission rule on a folder already found.
FolderCheck judge(const std::string& path, const struct stat& st, FolderRule rule, std::string& error) {
    if (!S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return FolderCheck::Refused;
    }
    if (st.st_uid != ::geteuid()) {
        error = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return FolderCheck::Refused;
    }
    // Private (077) passes 0700 but refuses 0710; NotOthersWrite (022) passes 0755 but refuses
    // 0775.
    const mode_t forbidden = rule == FolderRule::Private ? 077 : 022;
    if (st.st_mode & forbidden) {
        error = path + " is open to other users (mode " + modeText(st.st_mode) + "; " +
                (rule == FolderRule::Private ? "0700" : "no write permission for group and others") + " is needed)";
        return FolderCheck::Refused;
    }
    return FolderCheck::Ok;
}

}  // namespace

FolderCheck checkFolder(const std::string& path, FolderRule rule, bool create, std::string& error) {
    if (path.empty()) {
        error = "no folder given";
        return FolderCheck::Refused;
    }
    // O_NOFOLLOW makes a final link fail with ELOOP and O_DIRECTORY makes a file fail with
    // ENOTDIR. The later fstat reads the very object opened, so the path cannot be swapped between
    // the open and the check.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because another process may create the folder between the open and
        // the mkdir; the second open then judges whatever is there.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return FolderCheck::Refused;
        }
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) {
            error = path + " does not exist";
            return FolderCheck::Missing;
        }
        if (e == ELOOP || e == ENOTDIR) error = path + " is not a folder (a link or a file)";
        else error = "cannot open " + path + ": " + std::strerror(e);
        return FolderCheck::Refused;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!statted) {
        error = "cannot examine " + path + ": " + std::strerror(errno);
        return FolderCheck::Refused;
    }
    return judge(path, st, rule, error);
}

FolderCheck runtimeFolder(bool create, std::string& path, std::string& error) {
    const char* session = std::getenv("XDG_RUNTIME_DIR");
    if (session && *session) {
        // The session's own folder: it may be reached through a link of the session's
        // making, but it must be this user's and closed to everyone else.
        path = session;
        if (path[0] != '/') {
            error = "XDG_RUNTIME_DIR is not an absolute path: " + path;
            return FolderCheck::Refused;
        }
        struct stat st {};
        // Unlike checkFolder, stat follows links, so a linked session folder is judged by its
        // target.
        if (::stat(path.c_str(), &st) != 0) {
            const int e = errno;
            error = "XDG_RUNTIME_DIR " + path + ": " + std::strerror(e);
            return e == ENOENT ? FolderCheck::Missing : FolderCheck::Refused;
        }
        return judge(path, st, FolderRule::Private, error);
    }
    path = "/tmp/velt-" + std::to_string(::geteuid());
    return checkFolder(path, FolderRule::Private, create, error);
}

FolderCheck socketFolder(bool create, std::string& path, std::string& error) {
    const char* chosen = std::getenv(kSocketFolderVariable);
    if (chosen && *chosen) {
        path = chosen;
        return checkFolder(path, FolderRule::NotOthersWrite, create, error);
    }
    std::string runtime;
    const FolderCheck r = runtimeFolder(create, runtime, error);
    // Path is set to the runtime folder so that the caller reports the folder that actually
    // failed.
    if (r != FolderCheck::Ok) {
        path = runtime;
        return r;
    }
    path = runtime + "/" + kSocketFolderName;
    return checkFolder(path, FolderRule::Private, create, error);
}

bool peerIsTrusted(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The credentials are those of the process at the other end of the socket; besides this user,
    // the administrator (uid 0) is accepted.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid() || peer.uid == 0;
}

}  // namespace platform::remote
