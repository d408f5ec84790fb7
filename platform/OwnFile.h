#pragma once
// Files a user keeps for programs of their own, such as an emulated drive's volume image
// and saved state: opened by name without following a link in place of the file, and taken
// only when what was opened is a regular file of this user's with no second name. A link,
// or a second name made with ln, put where such a file belongs would otherwise have another
// file grown, formatted or overwritten; a device or a pipe there would swallow writes or
// block the opener.
namespace platform {

enum class OwnFileCheck {
    Ok,
    Missing,      // not there (and not made)
    Link,         // a symbolic link, not followed
    NotRegular,   // a folder, a device, a pipe or a socket
    OtherUser,    // a file of another user
    SecondName,   // the same file has another name too (a hard link)
    Failed,       // could not be opened or looked at; errno tells why
};

// Opens `name`, relative to the folder `folderFd` (AT_FDCWD: the current folder, or a
// whole path), with `flags` (with O_CREAT a missing file is made, mode 0600), never through
// a link, never blocking on the open and never as a controlling terminal, and closed on
// exec. The descriptor when the file is this user's own; otherwise -1, with `check` telling
// why and errno left as the failing call set it.
int openOwnFile(int folderFd, const char* name, int flags, OwnFileCheck& check);

}  // namespace platform
