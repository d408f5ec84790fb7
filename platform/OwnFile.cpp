/*
 * Opens a user's own files in two steps. openOwnFileByPath splits the path, opens the folder
 * through openTrustedFolder with no links and no writes by others, then passes that folder
 * descriptor to openOwnFile. openOwnFile opens the name relative to the folder and checks the
 * opened descriptor with fstat. A descriptor is returned only for a regular file owned by the
 * effective user that has a single link; any other outcome closes it and reports an OwnFileCheck,
 * which describeOwnFileCheck turns into a sentence. The cleanup closes keep errno, so callers can
 * report the error of the call that failed.
 */
#include "platform/OwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// The folder and the name of a whole path. Slashes that end the folder part are dropped:
// "link/" would be followed even without a link allowed.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    // For "a/b.img" the folder is "a" and the name "b.img"; "/x" leaves an empty folder that
    // becomes "/"; "img", with no slash, becomes folder "." and name "img".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
        return;
    }
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (folder.empty()) folder = "/";
}

void closeKeepingErrno(int fd) {
    // close may itself set errno; restoring it keeps the error that the caller of openOwnFile or
    // openOwnFileByPath is told to read.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

int openOwnFile(int folderFd, const char* name, int flags, OwnFileCheck& check) {
    // O_NOFOLLOW makes a link in the last part of the name fail with ELOOP, which maps to Link
    // below; O_NONBLOCK stops an open of a pipe from waiting for a writer. The mode 0600 applies
    // only when flags carry O_CREAT.
    const int fd = ::openat(folderFd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        // ENOENT gives Missing and ELOOP gives Link; any other errno gives Failed, and errno is
        // left as openat set it.
        check = errno == ENOENT ? OwnFileCheck::Missing : errno == ELOOP ? OwnFileCheck::Link : OwnFileCheck::Failed;
        return -1;
    }
    // The checks run on the open descriptor, not on the name again, so the file judged is the one
    // that would be handed back. The first refusal in this order is reported: not regular, then
    // other owner, then a second name.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        check = OwnFileCheck::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        check = OwnFileCheck::NotRegular;
    } else if (st.st_uid != ::geteuid()) {
        check = OwnFileCheck::OtherUser;
    } else if (st.st_nlink > 1) {
        check = OwnFileCheck::SecondName;
    } else {
        check = OwnFileCheck::Ok;
        return fd;
    }
    closeKeepingErrno(fd);
    return -1;
}

int openOwnFileByPath(const std::string& path, int flags, OwnFileCheck& check, FolderProblem* folder) {
    std::string folderPath, name;
    splitPath(path, folderPath, name);
    FolderProblem found;
    const int folderFd = openTrustedFolder(folderPath, FolderRule::NotOthersWrite, FolderLinks::None, found);
    if (folderFd < 0) {
        check = OwnFileCheck::Folder;
        // The reason is copied out only when the caller asked for it; check alone says Folder
        // either way.
        if (folder) *folder = std::move(found);
        return -1;
    }
    const int fd = openOwnFile(folderFd, name.c_str(), flags, check);
    // The folder descriptor is closed on both outcomes; the file descriptor stays valid without
    // it.
    closeKeepingErrno(folderFd);
    return fd;
}

std::string describeOwnFileCheck(OwnFileCheck check, const std::string& path, int error, const FolderProblem* folder) {
    switch (check) {
        case OwnFileCheck::Ok: return {};
        case OwnFileCheck::Missing: return path + " does not exist";
        // Each refusal in the words the single-instance box uses for its lock file.
        case OwnFileCheck::Link: return path + " is a link, not followed";
        case OwnFileCheck::NotRegular: return path + " is not a regular file";
        case OwnFileCheck::OtherUser: return path + " belongs to another user";
        case OwnFileCheck::SecondName: return path + " has a second name (a hard link)";
        case OwnFileCheck::Folder:
            // If no FolderProblem was passed, or it records no fault, a generic sentence is used
            // instead.
            return folder && folder->fault != FolderFault::None ? describe(*folder) : "the folder of " + path + " is refused";
        case OwnFileCheck::Failed: return "cannot open " + path + ": " + std::strerror(error);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace platform
