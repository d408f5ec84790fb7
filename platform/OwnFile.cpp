#include "platform/OwnFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The folder and the name of a whole path. Slashes that end the folder part are dropped:
// "link/" would be followed even without a link allowed.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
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
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

int openOwnFile(int folderFd, const char* name, int flags, OwnFileCheck& check) {
    const int fd = ::openat(folderFd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        check = errno == ENOENT ? OwnFileCheck::Missing : errno == ELOOP ? OwnFileCheck::Link : OwnFileCheck::Failed;
        return -1;
    }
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

OwnFileCheck checkOwnFolder(const struct stat& folder) {
    if (!S_ISDIR(folder.st_mode)) return OwnFileCheck::FolderLink;
    if (folder.st_uid != ::geteuid()) return OwnFileCheck::FolderOtherUser;
    if (folder.st_mode & 022) return OwnFileCheck::FolderOpenToOthers;
    return OwnFileCheck::Ok;
}

int openOwnFileByPath(const std::string& path, int flags, OwnFileCheck& check) {
    std::string folder, name;
    splitPath(path, folder, name);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        check = errno == ENOENT                      ? OwnFileCheck::Missing
                : errno == ELOOP || errno == ENOTDIR ? OwnFileCheck::FolderLink
                                                     : OwnFileCheck::Failed;
        return -1;
    }
    struct stat st {};
    check = ::fstat(folderFd, &st) != 0 ? OwnFileCheck::Failed : checkOwnFolder(st);
    const int fd = check == OwnFileCheck::Ok ? openOwnFile(folderFd, name.c_str(), flags, check) : -1;
    closeKeepingErrno(folderFd);
    return fd;
}

std::string describeOwnFileCheck(OwnFileCheck check, const std::string& path, int error) {
    std::string folder, name;
    splitPath(path, folder, name);
    switch (check) {
        case OwnFileCheck::Ok: return {};
        case OwnFileCheck::Missing: return path + " does not exist";
        case OwnFileCheck::Link: return "a link, not followed: " + path;
        case OwnFileCheck::NotRegular: return "not a regular file: " + path;
        case OwnFileCheck::OtherUser: return "belongs to another user: " + path;
        case OwnFileCheck::SecondName: return "has a second name (a hard link): " + path;
        case OwnFileCheck::FolderLink: return "the folder of " + path + " is a link (not followed) or no folder";
        case OwnFileCheck::FolderOtherUser: return "the folder " + folder + " belongs to another user";
        case OwnFileCheck::FolderOpenToOthers:
            return "the folder " + folder + " may be written by other users (chmod go-w)";
        case OwnFileCheck::Failed: return "cannot open " + path + ": " + std::strerror(error);
    }
    return {};
}

}  // namespace platform
