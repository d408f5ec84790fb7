#include "platform/OwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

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
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

}  // namespace platform
