// One instance per id: a listener makes the id findable, a dead socket left by a crashed
// instance does not, and a second start of the program itself ends at once. Whatever else
// lies in the guard's place neither ends a start silently nor lets a second instance run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTimer>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/QtSingleApplication.h"
#include "platform/OwnFile.h"
#include "tests/support/Processes.h"

namespace {

QString tempSocketPath(const std::string& folder, const QString& name) {
    return QString::fromStdString(folder) + QLatin1Char('/') + name;
}

// A socket file bound but never listening: what a killed instance leaves behind.
bool leaveDeadSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    if (bytes.size() >= static_cast<int>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST(SingleInstance, ListenerIsFoundAndGoneAfterDestruction) {
    const std::string folder = testsupport::makeTempFolder("velt-single");
    const QString path = tempSocketPath(folder, QtSingleApplication::serverName(QStringLiteral("TestId")));
    EXPECT_FALSE(QtSingleApplication::instanceAnswers(path));
    {
        InstanceListener first(path);
        ASSERT_TRUE(first.listen());
        EXPECT_TRUE(QtSingleApplication::instanceAnswers(path));
        // A second one with the same name must not steal the name of a live instance.
        InstanceListener second(path);
        EXPECT_FALSE(second.listen());
        EXPECT_TRUE(first.isListening());
    }
    EXPECT_FALSE(QtSingleApplication::instanceAnswers(path));
    QDir(QString::fromStdString(folder)).removeRecursively();
}

TEST(SingleInstance, StaleSocketDoesNotBlockStartUp) {
    const std::string folder = testsupport::makeTempFolder("velt-single");
    const QString path = tempSocketPath(folder, QStringLiteral("stale"));
    ASSERT_TRUE(leaveDeadSocket(path));
    EXPECT_FALSE(QtSingleApplication::instanceAnswers(path));
    InstanceListener listener(path);
    EXPECT_TRUE(listener.listen());
    EXPECT_TRUE(QtSingleApplication::instanceAnswers(path));
    QDir(QString::fromStdString(folder)).removeRecursively();
}

TEST(SingleInstance, MessageReachesTheListenerWithinItsBound) {
    const std::string folder = testsupport::makeTempFolder("velt-single");
    const QString path = tempSocketPath(folder, QStringLiteral("messages"));
    InstanceListener listener(path);
    ASSERT_TRUE(listener.listen());
    QSignalSpy received(&listener, &InstanceListener::messageReceived);

    const struct {
        QByteArray sent;
        int expectedLength;
    } cases[] = {{QByteArray("wake up"), 7}, {QByteArray(100000, 'x'), 4096}};
    for (const auto& c : cases) {
        received.clear();
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(c.sent);
        socket.flush();
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(2000)) {
            QCoreApplication::processEvents();
        }
        socket.disconnectFromServer();
        ASSERT_TRUE(received.wait(5000));
        ASSERT_EQ(received.count(), 1);
        EXPECT_EQ(received.at(0).at(0).toString().size(), c.expectedLength);
    }
    QDir(QString::fromStdString(folder)).removeRecursively();
}

// The program itself: while an instance holds its id's guard, a second start shows
// nothing, touches no drive and returns 0 at once.
TEST(SingleInstance, SecondStartOfTheProgramEndsAtOnce) {
    const std::string folder = testsupport::makeTempFolder("velt-single");
    const QString path = tempSocketPath(
        folder, QtSingleApplication::serverName(QStringLiteral("VordaVELTCryptdriveConfigurationApplication")));
    InstanceListener listener(path);
    ASSERT_TRUE(listener.listen());

    std::string output;
    QElapsedTimer timer;
    timer.start();
    const int code = testsupport::runProgram({VELT_CONFIG_PATH}, output,
                                             {{"XDG_RUNTIME_DIR", folder}, {"QT_QPA_PLATFORM", "offscreen"}}, true, 20000);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("guard"), std::string::npos) << output;
    EXPECT_LT(timer.elapsed(), 15000);
    QDir(QString::fromStdString(folder)).removeRecursively();
}

// Runs a socket of another program (one that is not an instance) at a path: it answers
// while the returned descriptor is open.
int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a file can be locked now through a fresh opening of it (a lock held on it through
// any other opening, in this process too, keeps it from that).
bool lockableByOthers(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Whatever lies where the guard keeps its lock and its socket: the guard is taken by the
// first start and keeps out the second, or, when it cannot be taken, the start is told why.
// It is never fooled into "another instance runs", and it is never off. A lock file the
// own-file rule refuses is told by its own reason (a link, not a regular file, another
// user's, a second name), in the very words the platform gives that refusal elsewhere (the
// emulated drive's error stream).
TEST(SingleInstance, WhatLiesInTheGuardsPlace) {
    using Outcome = InstanceListener::Outcome;
    using platform::OwnFileCheck;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<int(const std::string& socket, const std::string& lock, const std::string& victim)> make;
        bool needsRoot;
        Outcome first;
        bool listening;         // the first one listens for messages
        const char* reason;     // Blocked: what the reason names
        OwnFileCheck refusal;   // Blocked by the own-file rule: the platform's words for it
    } cases[] = {
        {"nothing", [](auto&, auto&, auto&) { return -1; }, false, Outcome::Holding, true, "", OwnFileCheck::Ok},
        {"a socket left by a crashed instance",
         [](const std::string& s, auto&, auto&) { return leaveDeadSocket(QString::fromStdString(s)) ? -1 : -2; }, false,
         Outcome::Holding, true, "", OwnFileCheck::Ok},
        {"a folder where the socket goes", [](const std::string& s, auto&, auto&) { return ::mkdir(s.c_str(), 0700) ? -2 : -1; },
         false, Outcome::Holding, false, "", OwnFileCheck::Ok},
        {"another program of ours answering on the socket", [](const std::string& s, auto&, auto&) { return listenAt(s); },
         false, Outcome::Holding, false, "", OwnFileCheck::Ok},
        {"a lock file left by an instance that ended",
         [](auto&, const std::string& l, auto&) { std::ofstream(l) << ""; return -1; }, false, Outcome::Holding, true, "",
         OwnFileCheck::Ok},
        {"a folder where the lock goes", [](auto&, const std::string& l, auto&) { return ::mkdir(l.c_str(), 0700) ? -2 : -1; },
         false, Outcome::Blocked, false, ".lock cannot be used", OwnFileCheck::Ok},
        {"a link where the lock goes",
         [](auto&, const std::string& l, const std::string& v) { return ::symlink(v.c_str(), l.c_str()) ? -2 : -1; }, false,
         Outcome::Blocked, false, ".lock is a link, not followed.", OwnFileCheck::Link},
        {"a link to nothing where the lock goes",
         [](auto&, const std::string& l, const std::string& v) {
             return ::symlink((v + ".ghost").c_str(), l.c_str()) ? -2 : -1;
         },
         false, Outcome::Blocked, false, ".lock is a link, not followed.", OwnFileCheck::Link},
        {"a pipe where the lock goes", [](auto&, const std::string& l, auto&) { return ::mkfifo(l.c_str(), 0600) ? -2 : -1; },
         false, Outcome::Blocked, false, ".lock is not a regular file.", OwnFileCheck::NotRegular},
        {"a second name of another file where the lock goes",
         [](auto&, const std::string& l, const std::string& v) { return ::link(v.c_str(), l.c_str()) ? -2 : -1; }, false,
         Outcome::Blocked, false, ".lock has a second name (a hard link).", OwnFileCheck::SecondName},
        {"another user's lock file",
         [](auto&, const std::string& l, auto&) {
             std::ofstream(l) << "";
             return ::chown(l.c_str(), 65534, 65534) ? -2 : -1;
         },
         true, Outcome::Blocked, false, ".lock belongs to another user.", OwnFileCheck::OtherUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        const std::string folder = testsupport::makeTempFolder("velt-guard");
        const std::string socket = folder + "/guard", lock = socket + ".lock", victim = folder + "/victim";
        { std::ofstream(victim) << "keep me"; }
        const int other = c.make(socket, lock, victim);
        ASSERT_NE(other, -2) << std::strerror(errno);
        {
            InstanceListener first(QString::fromStdString(socket));
            QString reason;
            EXPECT_EQ(first.take(&reason), c.first);
            EXPECT_EQ(first.isListening(), c.listening);
            if (c.first == Outcome::Blocked) {
                EXPECT_TRUE(reason.contains(QString::fromLatin1(c.reason))) << reason.toStdString();
                if (c.refusal != OwnFileCheck::Ok) {
                    EXPECT_EQ(reason.toStdString(), platform::describeOwnFileCheck(c.refusal, lock, 0) + ".");
                }
                EXPECT_FALSE(first.holdsGuard());
                // Nor is the file beside it held as a lock under another name.
                EXPECT_TRUE(lockableByOthers(victim));
            } else {
                // The second start meets the first one, whatever lies beside the guard.
                InstanceListener second(QString::fromStdString(socket));
                EXPECT_EQ(second.take(), Outcome::AnotherInstance);
                EXPECT_FALSE(second.isListening());
                EXPECT_EQ(QtSingleApplication::instanceAnswers(QString::fromStdString(socket)), c.listening || other >= 0);
            }
        }
        // Nothing reached through a link was touched, nor made.
        EXPECT_EQ(fileText(victim), "keep me");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(victim + ".ghost")));
        if (other >= 0) ::close(other);
        QDir(QString::fromStdString(folder)).removeRecursively();
    }
}

// A socket of another user in the guard's place (left from a time when the folder was open,
// or put there by the administrator as that user) is not an instance: the first start
// takes the guard and its place, the second start meets the first. Needs the
// administrator to play that user.
TEST(SingleInstance, AnotherUsersSocketInTheGuardsPlaceIsNoInstance) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to listen as another user";
    const std::string folder = testsupport::makeTempFolder("velt-guard");
    const std::string socket = folder + "/guard";
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);   // a child nobody stops does not outlive the test
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || listenAt(socket) < 0) ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    {
        InstanceListener first(QString::fromStdString(socket));
        EXPECT_EQ(first.take(), InstanceListener::Outcome::Holding);
        EXPECT_TRUE(first.isListening());
        EXPECT_TRUE(QtSingleApplication::instanceAnswers(QString::fromStdString(socket)));
        InstanceListener second(QString::fromStdString(socket));
        EXPECT_EQ(second.take(), InstanceListener::Outcome::AnotherInstance);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QDir(QString::fromStdString(folder)).removeRecursively();
}

// Listeners hear only programs of this user (or the administrator's). Needs the
// administrator to play another user.
TEST(SingleInstance, MessagesFromAnotherUserAreNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to connect as another user";
    const std::string folder = testsupport::makeTempFolder("velt-single");
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    const QString path = tempSocketPath(folder, QStringLiteral("messages"));
    InstanceListener listener(path);
    ASSERT_TRUE(listener.listen());
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0777), 0);
    QSignalSpy received(&listener, &InstanceListener::messageReceived);
    for (const uid_t uid : {uid_t{65534}, ::geteuid()}) {
        SCOPED_TRACE(uid);
        received.clear();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (uid != ::geteuid() && (::setgid(65534) != 0 || ::setuid(uid) != 0)) ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
            ::_exit(::write(fd, "raise", 5) == 5 ? 0 : 5);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const bool heard = received.wait(uid == ::geteuid() ? 5000 : 100);
        EXPECT_EQ(heard, uid == ::geteuid());
    }
    QDir(QString::fromStdString(folder)).removeRecursively();
}

// Starts the program and waits (bounded) until it writes a line holding `says`; true
// when it did and was still running then (a message box open, not an end). It is then
// stopped.
bool programSaysAndWaits(const std::vector<std::pair<std::string, std::string>>& env, const std::string& says,
                         std::string& output) {
    int out = -1;
    const pid_t pid = testsupport::spawnWithOutput({VELT_CONFIG_PATH}, env, true, &out);
    if (pid <= 0) return false;
    bool said = false;
    std::string line;
    while (!said && testsupport::readLine(out, line, 10000)) {
        output += line + "\n";
        said = line.find(says) != std::string::npos;
    }
    ::close(out);
    int status = 0;
    const bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    if (running) {
        ::kill(pid, SIGKILL);
        (void)testsupport::reapWithin(pid, testsupport::kReapAfterKillMs, status);
    }
    return said && running;
}

// When the guard cannot be taken, the program neither ends silently nor runs unguarded:
// it says why and waits in its message box.
TEST(SingleInstance, AProgramThatCannotTakeItsGuardSaysWhy) {
    const std::string folder = testsupport::makeTempFolder("velt-single");
    const std::string open = folder + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    const std::string blocked = folder + "/blocked";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((blocked + "/VordaVELTCryptdriveConfigurationApplication.lock").c_str(), 0700), 0);
    const std::string piped = folder + "/piped";
    ASSERT_EQ(::mkdir(piped.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((piped + "/VordaVELTCryptdriveConfigurationApplication.lock").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string runtime;
        const char* locale;
        const char* says;
    } cases[] = {
        {"a runtime folder open to others", open, "C", "is open to other users"},
        {"a folder where the lock goes", blocked, "C", ".lock cannot be used"},
        {"a pipe where the lock goes", piped, "C", ".lock is not a regular file."},
        // The translation is in place before the guard is taken: the reason in the user's
        // language.
        {"a runtime folder open to others, in German", open, "de_DE.UTF-8", "steht anderen Benutzern offen"},
        {"a folder where the lock goes, in German", blocked, "de_DE.UTF-8", ".lock kann nicht benutzt werden"},
        {"a pipe where the lock goes, in German", piped, "de_DE.UTF-8", ".lock ist keine gewöhnliche Datei."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_TRUE(programSaysAndWaits(
            {{"XDG_RUNTIME_DIR", c.runtime}, {"QT_QPA_PLATFORM", "offscreen"}, {"LC_ALL", c.locale}, {"LANG", c.locale}},
            "single instance guard not taken", output))
            << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    QDir(QString::fromStdString(folder)).removeRecursively();
}

}  // namespace
