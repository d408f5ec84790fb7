#pragma once
// Files a user keeps for programs of their own, such as an emulated drive's volume image
// and saved state: opened by name without following a link in place of the file, and taken
// only when what was opened is a regular file of this user's with no second name. A link,
// or a second name made with ln, put where such a file belongs would otherwise have another
// file grown, formatted or overwritten; a device or a pipe there would swallow writes or
// block the opener.
//
// The folder such a file lies in is held to the rule of every folder this program trusts
// (platform/UserFolders.h): reached through no link, this user's, and closed to other users'
// writes (whoever may write into it may put any name there, or swap the folder's files).
#include <string>

#include "platform/UserFolders.h"

namespace platform {

enum class OwnFileCheck {
    Ok,
    Missing,             // not there (and not made)
    Link,                // a symbolic link, not followed
    NotRegular,          // a folder, a device, a pipe or a socket
    OtherUser,           // a file of another user
    SecondName,          // the same file has another name too (a hard link)
    Folder,              // its folder is refused (a FolderProblem says why)
    Failed,              // could not be opened or looked at; errno tells why
};

// Opens `name`, relative to the folder `folderFd` (AT_FDCWD: the current folder, or a
// whole path), with `flags` (with O_CREAT a missing file is made, mode 0600), never through
// a link, never blocking on the open and never as a controlling terminal, and closed on
// exec. The descriptor when the file is this user's own; otherwise -1, with `check` telling
// why and errno left as the failing call set it.
int openOwnFile(int folderFd, const char* name, int flags, OwnFileCheck& check);

// Opens a file by its whole path: the folder (the path up to its last '/', the current
// folder without one) is opened with no link followed in any part of its path, and held to
// the folder rule (openTrustedFolder, with FolderLinks::None and FolderRule::NotOthersWrite),
// then the file is opened in that very folder as openOwnFile does. Checking the file alone
// would not do: with the folder, or a folder above it, replaced by a link to another folder,
// the file of that name there would be taken. The path is a real path, as the drive reports
// it: one with a "." or ".." part in its folder is refused. The descriptor, or -1 with
// `check` and errno set; for a refused folder (Folder) `folder`, when given, says why.
int openOwnFileByPath(const std::string& path, int flags, OwnFileCheck& check, FolderProblem* folder = nullptr);

// A refusal in words, for an error stream: the file of `path` and the reason, each refusal
// of the file in the words the single-instance box gives it in English; `error` is the errno
// of a Failed open, and a refused folder is told as `folder` says (describe), which
// openOwnFileByPath gave.
std::string describeOwnFileCheck(OwnFileCheck check, const std::string& path, int error,
                                 const FolderProblem* folder = nullptr);

}  // namespace platform
