#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// The owner and permission rule on a folder already found.
FolderCheck judge(const std::string& path, const struct stat& st, FolderRule rule, std::string& error,
                  FolderProblem* problem) {
    if (!S_ISDIR(st.st_mode)) return fail(FolderCheck::Refused, problemAt(FolderFault::NotAFolder, path), error, problem);
    if (st.st_uid != ::geteuid()) {
        FolderProblem p = problemAt(FolderFault::OtherOwner, path);
        p.owner = st.st_uid;
        return fail(FolderCheck::Refused, std::move(p), error, problem);
    }
    const mode_t forbidden = rule == FolderRule::Private ? 077 : 022;
    if (st.st_mode & forbidden) {
        FolderProblem p = problemAt(FolderFault::OpenToOthers, path);
        p.mode = static_cast<unsigned>(st.st_mode & 07777);
        p.rule = rule;
        return fail(FolderCheck::Refused, std::move(p), error, problem);
    }
    return FolderCheck::Ok;
}

}  // namespace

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
        case FolderFault::OtherOwner: return p.path + " belongs to another user (uid " + std::to_string(p.owner) + ")";
        case FolderFault::OpenToOthers:
            return p.path + " is open to other users (mode " + modeText(p.mode) + "; " +
                   (p.rule == FolderRule::Private ? "0700" : "no write permission for group and others") +
                   " is needed)";
    }
    return {};
}

FolderCheck checkFolder(const std::string& path, FolderRule rule, bool create, std::string& error,
                        FolderProblem* problem) {
    if (path.empty()) return fail(FolderCheck::Refused, problemAt(FolderFault::NoPath, path), error, problem);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(FolderCheck::Refused, problemAt(FolderFault::CannotCreate, path, errno), error, problem);
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) return fail(FolderCheck::Missing, problemAt(FolderFault::Missing, path), error, problem);
        if (e == ELOOP || e == ENOTDIR)
            return fail(FolderCheck::Refused, problemAt(FolderFault::LinkOrFile, path), error, problem);
        return fail(FolderCheck::Refused, problemAt(FolderFault::CannotOpen, path, e), error, problem);
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int e = errno;
    ::close(fd);
    if (!statted) return fail(FolderCheck::Refused, problemAt(FolderFault::CannotExamine, path, e), error, problem);
    return judge(path, st, rule, error, problem);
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
        return judge(path, st, FolderRule::Private, error, problem);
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
