#include "app/QtSingleApplication.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include "app/FolderText.h"
#include "app/MessageBox.h"
#include "platform/OwnFile.h"
#include "platform/UserFolders.h"

namespace {

// No instance sends more than a short text; anything longer is cut off.
constexpr qint64 kMaxMessageBytes = 4096;

QtSingleApplication::BlockedHandler& blockedHandler() {
    static QtSingleApplication::BlockedHandler handler;
    return handler;
}

// Only a socket of this user's (or the administrator's) counts as an instance.
bool trustedPeer(const QLocalSocket& socket) {
    return platform::peerIsTrusted(static_cast<int>(socket.socketDescriptor()));
}

// The reason for a lock file the own-file rule refused, told apart from one that could not
// be opened at all (CannotOpen, with the system's words).
InstanceListener::LockProblem refusalOf(platform::OwnFileCheck check) {
    using LockProblem = InstanceListener::LockProblem;
    switch (check) {
        case platform::OwnFileCheck::Link: return LockProblem::Link;
        case platform::OwnFileCheck::NotRegular: return LockProblem::NotRegular;
        case platform::OwnFileCheck::OtherUser: return LockProblem::OtherUser;
        case platform::OwnFileCheck::SecondName: return LockProblem::SecondName;
        case platform::OwnFileCheck::Ok:
        case platform::OwnFileCheck::Missing:
        case platform::OwnFileCheck::Failed:
        // The guard's folder was checked when its path was made; the lock is opened in it.
        case platform::OwnFileCheck::Folder:
            return LockProblem::CannotOpen;
    }
    return LockProblem::CannotOpen;
}

}  // namespace

InstanceListener::InstanceListener(const QString& socketPath, QObject* parent)
    : QObject(parent), path_(socketPath), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceListener::acceptConnections);
}

InstanceListener::~InstanceListener() {
    server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);   // the lock goes with it
}

InstanceListener::Outcome InstanceListener::take(QString* reason) {
    if (lockFd_ >= 0) return Outcome::Holding;
    const QByteArray lockPath = QFile::encodeName(path_ + QStringLiteral(".lock"));
    auto blocked = [&](const QString& why) {
        if (reason) *reason = why;
        return Outcome::Blocked;
    };
    const QString lockName = QFile::decodeName(lockPath);
    // The lock must be our own file, taken as every own file is: never through a link, never
    // a file of someone else's, never a second name of another file.
    platform::OwnFileCheck check = platform::OwnFileCheck::Failed;
    const int fd = platform::openOwnFile(AT_FDCWD, lockPath.constData(), O_RDWR | O_CREAT, check);
    if (fd < 0) {
        const int e = errno;
        return blocked(lockProblemText(refusalOf(check), lockName, QString::fromLocal8Bit(std::strerror(e))));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return Outcome::AnotherInstance;
        return blocked(lockProblemText(LockProblem::CannotLock, lockName, QString::fromLocal8Bit(std::strerror(e))));
    }
    lockFd_ = fd;
    listenOnSocket();
    return Outcome::Holding;
}

QString InstanceListener::lockProblemText(LockProblem problem, const QString& lockPath, const QString& system) {
    switch (problem) {
    case LockProblem::CannotOpen:
        return QCoreApplication::translate("QObject", "%1 cannot be used (%2).").arg(lockPath, system);
    case LockProblem::Link:
        return QCoreApplication::translate("QObject", "%1 is a link, not followed.").arg(lockPath);
    case LockProblem::NotRegular:
        return QCoreApplication::translate("QObject", "%1 is not a regular file.").arg(lockPath);
    case LockProblem::OtherUser:
        return QCoreApplication::translate("QObject", "%1 belongs to another user.").arg(lockPath);
    case LockProblem::SecondName:
        return QCoreApplication::translate("QObject", "%1 has a second name (a hard link).").arg(lockPath);
    case LockProblem::CannotLock:
        return QCoreApplication::translate("QObject", "%1 cannot be locked (%2).").arg(lockPath, system);
    }
    return QString();
}

void InstanceListener::listenOnSocket() {
    // The guard is ours, so no instance of ours listens on the socket: a socket that no
    // program of this user answers on (left by an instance that crashed, or put there by
    // someone else) is replaced. Anything else there (a program of ours that answers, a
    // folder, a file) is not ours to remove; the instance then runs without messages,
    // still guarded.
    const QByteArray path = QFile::encodeName(path_);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || QtSingleApplication::instanceAnswers(path_)) {
            qWarning("single instance listener not started: %s is taken", path.constData());
            return;
        }
        QLocalServer::removeServer(path_);
    }
    if (!server_->listen(path_)) qWarning("single instance listener not started: %s", qPrintable(server_->errorString()));
}

bool InstanceListener::listen() { return take() == Outcome::Holding && isListening(); }

bool InstanceListener::isListening() const { return server_->isListening(); }

void InstanceListener::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!trustedPeer(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            const qint64 room = kMaxMessageBytes - received->size();
            if (room > 0) received->append(socket->read(room));
            socket->readAll();  // drop the rest
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            if (socket->bytesAvailable() > 0 && received->size() < kMaxMessageBytes)
                received->append(socket->read(kMaxMessageBytes - received->size()));
            const QString text = QString::fromUtf8(*received);
            socket->deleteLater();
            emit messageReceived(text);
        });
    }
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv, bool GUIenabled)
    : QApplication(argc, argv), id_(id) {
    Q_UNUSED(GUIenabled);  // this program always runs with its GUI
}

QtSingleApplication::~QtSingleApplication() {
    delete listener_;
    listener_ = nullptr;
}

void QtSingleApplication::setBlockedHandler(BlockedHandler handler) { blockedHandler() = std::move(handler); }

QString QtSingleApplication::serverName(const QString& id) { return id; }

QString QtSingleApplication::socketPath(const QString& id, QString* reason) {
    std::string folder, error;
    platform::FolderProblem problem;
    if (platform::runtimeFolder(true, folder, error, &problem) != platform::FolderCheck::Ok) {
        if (reason) *reason = folderProblemText(problem);
        return QString();
    }
    return QFile::decodeName(folder.c_str()) + QLatin1Char('/') + serverName(id);
}

bool QtSingleApplication::instanceAnswers(const QString& path, int timeoutMs) {
    // A local socket connects or is refused at once; the time-out only guards a peer that
    // never accepts.
    QLocalSocket socket;
    socket.connectToServer(path);
    const bool answered = socket.waitForConnected(timeoutMs) && trustedPeer(socket);
    socket.abort();
    return answered;
}

InstanceListener::Outcome QtSingleApplication::takeGuard(QString* reason) {
    if (listener_) return InstanceListener::Outcome::Holding;
    const QString path = socketPath(id_, reason);
    if (path.isEmpty()) return InstanceListener::Outcome::Blocked;
    auto* listener = new InstanceListener(path);
    const auto outcome = listener->take(reason);
    if (outcome == InstanceListener::Outcome::Holding) listener_ = listener;
    else delete listener;
    return outcome;
}

bool QtSingleApplication::findRunningInstance() {
    QString reason;
    switch (takeGuard(&reason)) {
        case InstanceListener::Outcome::Holding:
            return false;
        case InstanceListener::Outcome::AnotherInstance:
            return true;   // silently: the other one is in charge
        case InstanceListener::Outcome::Blocked:
            reportBlocked(reason);
            return true;
    }
    return true;
}

void QtSingleApplication::reportBlocked(const QString& reason) {
    qWarning("single instance guard not taken: %s", qPrintable(reason));
    if (blockedHandler()) {
        blockedHandler()(reason);
        return;
    }
    showMessage(QCoreApplication::translate("QObject", "Vorda VELT drive"),
                QCoreApplication::translate("QObject", "The application cannot make sure that it runs only once."),
                // The reason names a folder from the environment: its characters as they are,
                // never taken for markup.
                plainMessageLines(reason) + QLatin1Char(' ') +
                    QCoreApplication::translate("QObject",
                                                "Please check that folder, or log out and in again, then start the "
                                                "application again."),
                MessageIconCritical, MessageOk | MessageDefault | MessageEscape);
}

void QtSingleApplication::createListener(bool activate) {
    QString reason;
    if (takeGuard(&reason) != InstanceListener::Outcome::Holding) {
        qWarning("single instance listener not started: %s", qPrintable(reason));
        return;
    }
    if (listenerConnected_) return;
    listenerConnected_ = true;
    connect(listener_, &InstanceListener::messageReceived, this, &QtSingleApplication::messageReceived);
    if (activate) connect(this, &QtSingleApplication::messageReceived, this, &QtSingleApplication::activateMainWidget);
}

bool QtSingleApplication::sendMessage(const QString& message, int timeoutMs) {
    const QString path = socketPath(id_);
    if (path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs) || !trustedPeer(socket)) return false;
    socket.write(message.toUtf8().left(kMaxMessageBytes));
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return written;
}

void QtSingleApplication::activateMainWidget() {
    // The program has no main widget: every window is a modal dialog, so the one in front
    // is the one to show.
    QWidget* window = activeModalWidget();
    if (!window) window = activeWindow();
    if (!window) return;
    window->showNormal();
    window->raise();
    window->activateWindow();
}
