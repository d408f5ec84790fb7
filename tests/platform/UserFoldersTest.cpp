// The folders of this user's local sockets: a folder that another user owns, may write
// into, or that is a link is never taken, and the environment chooses where they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/Machine.h"
#include "platform/System.h"
#include "platform/remote/RemoteDriveSource.h"
#include "platform/UserFolders.h"
#include "support/Processes.h"
#include "support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;
using platform::FolderCheck;
using platform::FolderFault;
using platform::FolderRule;
using testsupport::ScopedEnv;

class UserFolders : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = testsupport::makeTempFolder("velt-folders");
        ASSERT_FALSE(base_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    std::string base_;
};

TEST_F(UserFolders, FolderRules) {
    const std::string victim = base_ + "/victim";
    ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;   // builds the entry at the path
        FolderRule rule;
        bool create;
        FolderCheck expected;
        const char* says;
        FolderFault fault;   // the same, in parts
        unsigned mode;       // OpenToOthers: the mode found
    } cases[] = {
        {"missing", [](const std::string&) {}, FolderRule::Private, false, FolderCheck::Missing, "does not exist",
         FolderFault::Missing, 0},
        {"missing, made", [](const std::string&) {}, FolderRule::Private, true, FolderCheck::Ok, "", FolderFault::None, 0},
        {"private", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, FolderRule::Private, false, FolderCheck::Ok, "",
         FolderFault::None, 0},
        {"others may enter", [](const std::string& p) { ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 0711); },
         FolderRule::Private, false, FolderCheck::Refused, "mode 0711", FolderFault::OpenToOthers, 0711},
        {"others may read, not write", [](const std::string& p) { ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 0755); },
         FolderRule::NotOthersWrite, false, FolderCheck::Ok, "", FolderFault::None, 0},
        {"group may write", [](const std::string& p) { ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 0770); },
         FolderRule::NotOthersWrite, true, FolderCheck::Refused, "mode 0770", FolderFault::OpenToOthers, 0770},
        {"shared like /tmp", [](const std::string& p) { ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 01777); },
         FolderRule::NotOthersWrite, true, FolderCheck::Refused, "mode 1777", FolderFault::OpenToOthers, 01777},
        {"a link to a private folder", [victim](const std::string& p) { ::symlink(victim.c_str(), p.c_str()); },
         FolderRule::Private, true, FolderCheck::Refused, "link", FolderFault::LinkOrFile, 0},
        {"a file", [](const std::string& p) { std::ofstream(p) << "x"; }, FolderRule::Private, true,
         FolderCheck::Refused, "not a folder", FolderFault::LinkOrFile, 0},
        {"a folder whose parent is missing, to be made", [](const std::string&) {}, FolderRule::Private, true,
         FolderCheck::Refused, "cannot create", FolderFault::CannotCreate, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = base_ + "/f" + std::to_string(n++);
        if (c.fault == FolderFault::CannotCreate) path += "/none/inner";
        c.make(path);
        std::string error;
        platform::FolderProblem problem;
        EXPECT_EQ(platform::checkFolder(path, c.rule, c.create, error, &problem), c.expected) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The parts say what the English says, of the folder asked about.
        EXPECT_EQ(problem.fault, c.fault) << error;
        if (c.fault != FolderFault::None) {
            EXPECT_EQ(platform::describe(problem), error);
            EXPECT_EQ(problem.path, path);
            EXPECT_EQ(problem.mode, c.mode);
            if (c.fault == FolderFault::OpenToOthers) {
                EXPECT_EQ(problem.rule, c.rule);
            }
            EXPECT_EQ(problem.system.empty(), c.fault != FolderFault::CannotCreate) << problem.system;
        }
        if (c.expected == FolderCheck::Ok) {
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
    // A folder of another user, however closed, is not ours (needs the administrator to
    // hand it over).
    if (root) {
        const std::string theirs = base_ + "/theirs";
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        std::string error;
        platform::FolderProblem problem;
        EXPECT_EQ(platform::checkFolder(theirs, FolderRule::Private, true, error, &problem),
                  FolderCheck::Refused);
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
        EXPECT_EQ(problem.fault, FolderFault::OtherOwner);
        EXPECT_EQ(problem.owner, 65534u);
    }
}

// The kernel's open with no link followed, or one that refuses, as a kernel without openat2
// does; the calls are counted, so that a test knows which road it took.
class NoLinkChoice {
public:
    explicit NoLinkChoice(bool refused) : saved_(platform::noLinkOpener()) {
        system() = saved_;
        calls() = 0;
        refusals() = 0;
        if (refused) {
            platform::noLinkOpener() = [](const char*, int) {
                ++calls();
                ++refusals();
                errno = ENOSYS;
                return -1;
            };
        } else {
            platform::noLinkOpener() = [](const char* path, int flags) {
                ++calls();
                const int fd = system()(path, flags);
                if (fd < 0 && errno == ENOSYS) ++refusals();
                return fd;
            };
        }
    }
    ~NoLinkChoice() { platform::noLinkOpener() = saved_; }
    NoLinkChoice(const NoLinkChoice&) = delete;
    NoLinkChoice& operator=(const NoLinkChoice&) = delete;
    static int& calls() {
        static int count = 0;
        return count;
    }
    static int& refusals() {
        static int count = 0;
        return count;
    }

private:
    static platform::NoLinkOpener& system() {
        static platform::NoLinkOpener opener = nullptr;
        return opener;
    }
    platform::NoLinkOpener saved_;
};

// Runs in `folder` as the current folder for as long as it lives.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~InFolder() {
        EXPECT_EQ(::fchdir(saved_), 0);
        ::close(saved_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    int saved_;
};

// A folder named by its real path (the emulated drive's state folder, a volume image's
// folder) is opened with no link followed in any part of its path: a folder above it that is
// a link (swapped in while a drive runs) is refused as the folder itself is, and so is a
// path with a "." or ".." part, which would have "link/." followed. A folder the user names
// (the user folders) may still be reached through links before its last part. Both roads
// are taken: the kernel's openat2, and the walk one part at a time where the kernel has
// none; each opens the very folder named, and refuses alike.
TEST_F(UserFolders, AFolderNamedByItsRealPathIsReachedThroughNoLink) {
    using platform::FolderLinks;
    const std::string real = base_ + "/real", inner = real + "/inner";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), (base_ + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(inner.c_str(), (real + "/linked").c_str()), 0);
    { std::ofstream(base_ + "/file") << "x"; }
    struct Case {
        const char* what;
        std::string path;
        FolderLinks links;
        FolderFault fault;
        bool relative;   // named from base_ as the current folder
    } cases[] = {
        {"plain", inner, FolderLinks::None, FolderFault::None, false},
        {"plain, with slashes too many", base_ + "//real///inner/", FolderLinks::None, FolderFault::None, false},
        {"plain, relative", "real/inner", FolderLinks::None, FolderFault::None, true},
        {"a folder above it a link", base_ + "/link/inner", FolderLinks::None, FolderFault::LinkOrFile, false},
        {"a folder above it a link, relative", "link/inner", FolderLinks::None, FolderFault::LinkOrFile, true},
        {"the folder itself a link", real + "/linked", FolderLinks::None, FolderFault::LinkOrFile, false},
        {"a file above it", base_ + "/file/inner", FolderLinks::None, FolderFault::LinkOrFile, false},
        {"a link and .", base_ + "/link/.", FolderLinks::None, FolderFault::DotPart, false},
        {"a plain folder and .", real + "/./inner", FolderLinks::None, FolderFault::DotPart, false},
        {"a plain folder and ..", inner + "/../inner", FolderLinks::None, FolderFault::DotPart, false},
        {"missing", real + "/none", FolderLinks::None, FolderFault::Missing, false},
        {"named by the user, a folder above it a link", base_ + "/link/inner", FolderLinks::BeforeLastPart,
         FolderFault::None, false},
        {"named by the user, the folder itself a link", real + "/linked", FolderLinks::BeforeLastPart,
         FolderFault::LinkOrFile, false},
    };
    struct stat wanted {};
    ASSERT_EQ(::stat(inner.c_str(), &wanted), 0);
    for (const bool refused : {false, true}) {
        NoLinkChoice road(refused);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (refused ? ", openat2 refused" : ""));
            std::optional<InFolder> here;
            if (c.relative) here.emplace(base_);
            platform::FolderProblem problem;
            const int fd = platform::openTrustedFolder(c.path, FolderRule::Private, c.links, problem);
            EXPECT_EQ(problem.fault, c.fault) << platform::describe(problem);
            EXPECT_EQ(fd >= 0, c.fault == FolderFault::None);
            if (fd < 0) {
                EXPECT_EQ(problem.path, c.path);
                continue;
            }
            struct stat st {};
            EXPECT_EQ(::fstat(fd, &st), 0);
            EXPECT_TRUE(st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) << "another folder was opened";
            ::close(fd);
        }
        // The road taken: the kernel's call answered, or refused and the walk taken.
        EXPECT_GT(NoLinkChoice::calls(), 0);
        if (refused) {
            EXPECT_EQ(NoLinkChoice::refusals(), NoLinkChoice::calls());
        } else {
            EXPECT_EQ(NoLinkChoice::refusals(), 0) << "this kernel has no openat2: only the walk was tested";
        }
    }
}

// Where the folders are: the session's runtime folder when it names one (checked like
// any other), else /tmp/velt-<uid>; the socket folder inside it, or the one the
// environment names.
TEST_F(UserFolders, TheEnvironmentChoosesAndIsChecked) {
    const std::string runtime = base_ + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string open = base_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    const std::string own = base_ + "/own";
    struct Case {
        const char* what;
        std::optional<std::string> session;
        std::optional<std::string> chosen;
        FolderCheck expected;
        std::string path;
        FolderFault fault;
    } cases[] = {
        {"session folder", runtime, std::nullopt, FolderCheck::Ok, runtime + "/velt-emulated-drives", FolderFault::None},
        {"session folder open to others", open, std::nullopt, FolderCheck::Refused, open, FolderFault::OpenToOthers},
        {"session folder missing", base_ + "/none", std::nullopt, FolderCheck::Missing, base_ + "/none",
         FolderFault::SessionFolder},
        {"session folder not absolute", std::string("run/user"), std::nullopt, FolderCheck::Refused, "run/user",
         FolderFault::NotAbsolute},
        {"chosen folder", runtime, own, FolderCheck::Ok, own, FolderFault::None},
        {"chosen folder readable by others", runtime, open, FolderCheck::Ok, open, FolderFault::None},
        {"no session folder", std::string(), std::nullopt, FolderCheck::Ok,
         "/tmp/velt-" + std::to_string(::geteuid()) + "/velt-emulated-drives", FolderFault::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv session("XDG_RUNTIME_DIR", c.session);
        ScopedEnv chosen(platform::kSocketFolderVariable, c.chosen);
        std::string path, error;
        // Without making anything, then making what may be made.
        const FolderCheck looked = platform::socketFolder(false, path, error);
        if (c.expected == FolderCheck::Ok) {
            EXPECT_NE(looked, FolderCheck::Refused) << error;
        }
        const std::string machines = "/tmp/velt-" + std::to_string(::geteuid());
        if (c.path == machines + "/velt-emulated-drives") {
            // The machine's own folder, not made by a test.
            EXPECT_EQ(path.rfind(machines, 0), 0u) << path;
            continue;
        }
        platform::FolderProblem problem;
        EXPECT_EQ(platform::socketFolder(true, path, error, &problem), c.expected) << error;
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(problem.fault, c.fault) << error;
        if (c.fault != FolderFault::None) {
            EXPECT_EQ(problem.path, c.path);
            EXPECT_EQ(platform::describe(problem), error);
        }
        if (c.expected == FolderCheck::Ok) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 077, c.chosen == open ? 055u : 0u);
        }
    }
}

// A socket folder the scan refuses is told to whoever scanned, with the scan that refused it:
// gone again once the folder is usable, and no refusal for a folder not there yet (no drive
// program has started) nor for a folder of one's own choosing.
TEST_F(UserFolders, ARefusedFolderIsToldToTheScan) {
    const std::string drives = base_ + "/drives";
    ASSERT_EQ(::mkdir(drives.c_str(), 0700), 0);
    platform::Machine& machine = platform::Machine::instance();
    machine.reset();
    auto source = std::make_shared<platform::RemoteDriveSource>();
    machine.addSource(source);
    const auto scan = [] {
        const platform::InterfaceSet set = platform::OpenInterfaceSet(platform::InterfaceClass::Disk);
        if (set != platform::InvalidInterfaceSet) platform::CloseInterfaceSet(set);
    };
    struct Case {
        const char* what;
        std::string folder;
        unsigned mode;
        bool chosen;   // a folder of one's own choosing, given to the source itself
        FolderFault refused;
    } cases[] = {
        {"usable", drives, 0700, false, FolderFault::None},
        {"open to others", drives, 0777, false, FolderFault::OpenToOthers},
        {"usable again", drives, 0755, false, FolderFault::None},
        {"not there yet", base_ + "/none", 0, false, FolderFault::None},
        {"a link", base_ + "/link", 0, false, FolderFault::LinkOrFile},
        {"open to others, chosen", drives, 0777, true, FolderFault::None},
    };
    ASSERT_EQ(::symlink(drives.c_str(), (base_ + "/link").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode) {
            ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
        }
        ScopedEnv chosen(platform::kSocketFolderVariable, c.folder);
        if (c.chosen) source->setFolder(c.folder);
        scan();
        platform::FolderProblem problem;
        EXPECT_EQ(platform::DiskSourceRefusal(&problem), c.refused != FolderFault::None);
        EXPECT_EQ(problem.fault, c.refused);
        if (c.refused != FolderFault::None) {
            EXPECT_EQ(problem.path, c.folder);
        }
    }
    machine.reset();
}

// A peer is heard when it runs as this user (or as the administrator); another user's
// program is not.
TEST_F(UserFolders, PeersOfOtherUsersAreNotTrusted) {
    int same[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, same), 0);
    EXPECT_TRUE(platform::peerIsTrusted(same[0]));
    ::close(same[0]);
    ::close(same[1]);
    EXPECT_FALSE(platform::peerIsTrusted(-1));
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to connect as another user";
    ASSERT_EQ(::chmod(base_.c_str(), 0711), 0);
    const std::string path = base_ + "/peer.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_FALSE(platform::peerIsTrusted(accepted));
    ::close(accepted);
    ::close(listener);
}

}  // namespace
