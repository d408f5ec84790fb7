#pragma once
// The folders where this user's local sockets live (the single-instance guard's, and the
// emulated drive programs'), and the checks that keep other users out of them. /tmp is
// shared by every user: anything placed there under a name we use could hide our drives,
// stop our programs from starting or pose as one of them. So our sockets live in a folder
// that only this user can enter, and every connection's peer is checked.
//
//   runtime folder   $XDG_RUNTIME_DIR when set, otherwise /tmp/velt-<uid> (made with mode
//                    0700 when missing). It must be a folder owned by this user with no
//                    permission for group or others.
//   socket folder    where the emulated drive programs answer: $VELT_EMULATED_DRIVES when
//                    set (a folder owned by this user that nobody else can write into),
//                    otherwise <runtime folder>/velt-emulated-drives (private, as above).
#include <string>

namespace platform {

inline constexpr char kSocketFolderVariable[] = "VELT_EMULATED_DRIVES";
inline constexpr char kSocketFolderName[] = "velt-emulated-drives";

enum class FolderCheck {
    Ok,        // usable
    Missing,   // not there (and not made)
    Refused,   // there, but not ours, not private, not a folder, or it could not be made
};

enum class FolderRule {
    Private,          // owned by this user, no permission bits for group or others
    NotOthersWrite,   // owned by this user, neither group nor others may write into it
};

// What is wrong with a folder, in parts, so that a program can say it in its user's language.
// The system's own words (the text of an errno) come as the system gives them.
enum class FolderFault {
    None,
    NoPath,          // no folder given
    NotAbsolute,     // the session's runtime folder is not an absolute path
    SessionFolder,   // the session's runtime folder cannot be examined (system)
    CannotCreate,    // (system)
    Missing,
    LinkOrFile,      // a link or a file where the folder should be
    CannotOpen,      // (system)
    CannotExamine,   // (system)
    NotAFolder,
    DotPart,         // a path that must hold no link has a "." or ".." part
    OtherOwner,      // owner
    OpenToOthers,    // mode, rule
};

struct FolderProblem {
    FolderFault fault = FolderFault::None;
    std::string path;
    std::string system;             // the system's words for the failed call
    unsigned owner = 0;             // OtherOwner: the folder's owner (uid)
    unsigned mode = 0;              // OpenToOthers: the folder's mode bits
    FolderRule rule = FolderRule::Private;  // OpenToOthers: the rule it breaks
};

// The problem in English, as the checks below give it in `error`.
std::string describe(const FolderProblem& problem);

// How much of a trusted folder's path may go through links.
enum class FolderLinks {
    BeforeLastPart,   // the parts before the last may be links of the user's making (a
                      // folder the user names); the last is never followed
    None,             // no part is followed as a link, and a path with a "." or ".." part
                      // is refused (a folder named by its real path: the state folder, a
                      // volume image's folder)
};

// The one way a folder this program trusts with files or sockets of this user's is opened,
// and the one rule it is held to: opened for reading, closed on exec, with links followed
// only as `links` allows, it must be a folder of this user's that `rule` allows. The user
// folders below, the emulated drive's state folder and a volume image's folder all come
// through here. The descriptor, or -1 with `problem` saying why: Missing, LinkOrFile (a link
// or a file in a part of the path that is not followed), DotPart, CannotOpen, CannotExamine
// (a failed fstat), OtherOwner or OpenToOthers.
int openTrustedFolder(const std::string& path, FolderRule rule, FolderLinks links, FolderProblem& problem);

// How a path is opened with no part of it followed as a link: by the kernel's openat2 with
// RESOLVE_NO_SYMLINKS (Linux 5.6 and later), given the path and the open flags, -1 with
// errno when it fails. Where the kernel has no openat2 (ENOSYS) the path is walked one part
// at a time instead, each part opened without following a link. The tests of this code put
// a refusal in its place, to take that road too.
using NoLinkOpener = int (*)(const char* path, int flags);
NoLinkOpener& noLinkOpener();

// Checks a folder by its path, without following a link in its last component. With
// `create`, a missing folder is made with mode 0700 first (its parent must exist). Unless
// Ok, `error` says why, and `problem` (when given) holds the same in parts.
FolderCheck checkFolder(const std::string& path, FolderRule rule, bool create, std::string& error,
                        FolderProblem* problem = nullptr);

// The runtime folder (see above). `create` makes the /tmp one when missing; the one the
// session names is never made here.
FolderCheck runtimeFolder(bool create, std::string& path, std::string& error, FolderProblem* problem = nullptr);

// The socket folder of the emulated drives (see above).
FolderCheck socketFolder(bool create, std::string& path, std::string& error, FolderProblem* problem = nullptr);

// Whether the peer of a connected Unix socket runs as this user or as the administrator.
bool peerIsTrusted(int fd);

}  // namespace platform
