#include "platform/UserFolders.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::string modeText(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// Says the problem in both forms and gives the check's result.
FolderCheck fail(FolderCheck result, FolderProblem found, std::string& error, FolderProblem* problem) {
    error = describe(found);
    if (problem) *problem = std::move(found);
    return result;
}

FolderProblem problemAt(FolderFault fault, const std::string& path, int systemError = 0) {
    FolderProblem p;
    p.fault = fault;
    p.path = path;
    if (systemError != 0) p.system = std::strerror(systemError);
    return p;
}

// The one rule on a folder found, on what stat said of it: true when it is a folder of this
// user's that `rule` allows.
bool judgeFolder(const std::string& path, const struct stat& st, FolderRule rule, FolderProblem& problem) {
    if (!S_ISDIR(st.st_mode)) {
        problem = problemAt(FolderFault::NotAFolder, path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        problem = problemAt(FolderFault::OtherOwner, path);
        problem.owner = st.st_uid;
        return false;
    }
    const mode_t forbidden = rule == FolderRule::Private ? 077 : 022;
    if (st.st_mode & forbidden) {
        problem = problemAt(FolderFault::OpenToOthers, path);
        problem.mode = static_cast<unsigned>(st.st_mode & 07777);
        problem.rule = rule;
        return false;
    }
    return true;
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

int systemOpenNoLinks(const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// The road without openat2: from the root (or the current folder for a relative path),
// each part opened in the one before it without following a link. The parts on the way
// are opened only to be passed through (O_PATH), as the kernel's own walk needs only
// search permission on them; a link there is not a folder (ENOTDIR), one at the end a link
// (ELOOP).
int walkOpenNoLinks(const std::string& path, int flags) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int at = AT_FDCWD;
    if (path[0] == '/') {
        at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) return -1;
    }
    std::size_t begin = 0;
    for (;;) {
        while (begin < path.size() && path[begin] == '/') ++begin;
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::size_t next = end;
        while (next < path.size() && path[next] == '/') ++next;
        const bool last = next == path.size();
        // The root itself has no part to open: it is opened again with the caller's flags.
        const std::string part = begin == end ? std::string(".") : path.substr(begin, end - begin);
        const int fd =
            ::openat(at, part.c_str(), last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (at != AT_FDCWD) closeKeepingErrno(at);
        if (fd < 0 || last) return fd;
        at = fd;
        begin = next;
    }
}

// Whether a part of the path is "." or "..": such a path is refused where no link may be
// followed, rather than guessed at ("link/." follows the link even with the last part
// not followed). The current folder itself, ".", names no other.
bool hasDotPart(const std::string& path) {
    if (path == ".") return false;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        const std::size_t length = end - begin;
        if ((length == 1 && path[begin] == '.') || (length == 2 && path.compare(begin, 2, "..") == 0)) return true;
        begin = end + 1;
    }
    return false;
}

int openNoLinks(const std::string& path, int flags) {
    const int fd = noLinkOpener()(path.c_str(), flags);
    if (fd >= 0 || errno != ENOSYS) return fd;
    return walkOpenNoLinks(path, flags);
}

}  // namespace

NoLinkOpener& noLinkOpener() {
    static NoLinkOpener opener = systemOpenNoLinks;
    return opener;
}

std::string describe(const FolderProblem& p) {
    switch (p.fault) {
        case FolderFault::None: return {};
        case FolderFault::NoPath: return "no folder given";
        case FolderFault::NotAbsolute: return "XDG_RUNTIME_DIR is not an absolute path: " + p.path;
        case FolderFault::SessionFolder: return "XDG_RUNTIME_DIR " + p.path + ": " + p.system;
        case FolderFault::CannotCreate: return "cannot create " + p.path + ": " + p.system;
        case FolderFault::Missing: return p.path + " does not exist";
        case FolderFault::LinkOrFile: return p.path + " is not a folder (a link or a file)";
        case FolderFault::CannotOpen: return "cannot open " + p.path + ": " + p.system;
        case FolderFault::CannotExamine: return "cannot examine " + p.path + ": " + p.system;
        case FolderFault::NotAFolder: return p.path + " is not a folder";
        case FolderFault::DotPart: return p.path + " has a . or .. part (a plain path is needed)";
        case FolderFault::OtherOwner: return p.path + " belongs to another user (uid " + std::to_string(p.owner) + ")";
        case FolderFault::OpenToOthers:
            return p.path + " is open to other users (mode " + modeText(p.mode) + "; " +
                   (p.rule == FolderRule::Private ? "0700" : "no write permission for group and others") +
                   " is needed)";
    }
    return {};
}

int openTrustedFolder(const std::string& path, FolderRule rule, FolderLinks links, FolderProblem& problem) {
    if (links == FolderLinks::None && hasDotPart(path)) {
        problem = problemAt(FolderFault::DotPart, path);
        return -1;
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const int fd = links == FolderLinks::None ? openNoLinks(path, kFlags) : ::open(path.c_str(), kFlags | O_NOFOLLOW);
    if (fd < 0) {
        const int e = errno;
        problem = e == ENOENT                ? problemAt(FolderFault::Missing, path)
                  : e == ELOOP || e == ENOTDIR ? problemAt(FolderFault::LinkOrFile, path)
                                               : problemAt(FolderFault::CannotOpen, path, e);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = problemAt(FolderFault::CannotExamine, path, errno);
    } else if (judgeFolder(path, st, rule, problem)) {
        return fd;
    }
    closeKeepingErrno(fd);
    return -1;
}

FolderCheck checkFolder(const std::string& path, FolderRule rule, bool create, std::string& error,
                        FolderProblem* problem) {
    if (path.empty()) return fail(FolderCheck::Refused, problemAt(FolderFault::NoPath, path), error, problem);
    FolderProblem found;
    int fd = openTrustedFolder(path, rule, FolderLinks::BeforeLastPart, found);
    if (fd < 0 && found.fault == FolderFault::Missing && create) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(FolderCheck::Refused, problemAt(FolderFault::CannotCreate, path, errno), error, problem);
        fd = openTrustedFolder(path, rule, FolderLinks::BeforeLastPart, found);
    }
    if (fd < 0)
        return fail(found.fault == FolderFault::Missing ? FolderCheck::Missing : FolderCheck::Refused, std::move(found),
                    error, problem);
    ::close(fd);
    return FolderCheck::Ok;
}

FolderCheck runtimeFolder(bool create, std::string& path, std::string& error, FolderProblem* problem) {
    const char* session = std::getenv("XDG_RUNTIME_DIR");
    if (session && *session) {
        // The session's own folder: it may be reached through a link of the session's
        // making, but it must be this user's and closed to everyone else.
        path = session;
        if (path[0] != '/') return fail(FolderCheck::Refused, problemAt(FolderFault::NotAbsolute, path), error, problem);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const int e = errno;
            return fail(e == ENOENT ? FolderCheck::Missing : FolderCheck::Refused,
                        problemAt(FolderFault::SessionFolder, path, e), error, problem);
        }
        FolderProblem found;
        if (!judgeFolder(path, st, FolderRule::Private, found))
            return fail(FolderCheck::Refused, std::move(found), error, problem);
        return FolderCheck::Ok;
    }
    path = "/tmp/velt-" + std::to_string(::geteuid());
    return checkFolder(path, FolderRule::Private, create, error, problem);
}

FolderCheck socketFolder(bool create, std::string& path, std::string& error, FolderProblem* problem) {
    const char* chosen = std::getenv(kSocketFolderVariable);
    if (chosen && *chosen) {
        path = chosen;
        return checkFolder(path, FolderRule::NotOthersWrite, create, error, problem);
    }
    std::string runtime;
    const FolderCheck r = runtimeFolder(create, runtime, error, problem);
    if (r != FolderCheck::Ok) {
        path = runtime;
        return r;
    }
    path = runtime + "/" + kSocketFolderName;
    return checkFolder(path, FolderRule::Private, create, error, problem);
}

bool peerIsTrusted(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid() || peer.uid == 0;
}

}  // namespace platform
