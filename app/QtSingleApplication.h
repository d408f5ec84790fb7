#pragma once
// One running instance per application id and user. The guard is a lock on a file in the
// user's private runtime folder (platform/UserFolders.h), held while the instance
// runs: only this user can reach the file, and a lock dies with its process, so nothing
// left behind or put there can pose as a running instance. Beside it the instance listens
// on a local socket for messages; only this user's programs are heard on it.
//
// When the guard cannot be taken at all (the runtime folder is not the user's own, or
// something that is not our lock file lies where it should be), the start ends with a
// message saying why: the program neither ends silently nor runs unguarded.
#include <functional>

#include <QApplication>
#include <QObject>
#include <QString>

class QLocalServer;

// The guard and the listening side, usable without an application object of its own
// (tests run one inside a process that already has its QApplication).
class InstanceListener : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Holding,           // this object holds the guard (and listens, unless the socket's
                           // place is taken by something else)
        AnotherInstance,   // another instance holds it
        Blocked,           // the guard cannot be taken; the reason says why
    };

    // socketPath: the listening socket; the guard's lock file is the same path with
    // ".lock" added.
    explicit InstanceListener(const QString& socketPath, QObject* parent = nullptr);
    ~InstanceListener() override;

    // The reason, when the guard cannot be taken, is in the user's language.
    Outcome take(QString* reason = nullptr);
    // take(), and listening: false when another instance holds the guard or the socket
    // could not be listened on.
    bool listen();
    bool isListening() const;
    bool holdsGuard() const { return lockFd_ >= 0; }

    // Why the guard's lock file cannot serve, in the user's language (context "QObject"):
    // the sentence is translated; the path and the system's words for the call that failed
    // stand as they come.
    // The own-file rule's refusals are worded as the platform words them
    // (platform::describeOwnFileCheck), each with its own reason.
    enum class LockProblem {
        CannotOpen,   // not made or not opened (a folder in its place, a failed call)
        Link,         // a link in its place, not followed
        NotRegular,   // a pipe, a device or a socket in its place
        OtherUser,    // a file of another user
        SecondName,   // a second name of a file (a hard link)
        CannotLock,   // the lock call failed for another reason than a holder
    };
    static QString lockProblemText(LockProblem problem, const QString& lockPath, const QString& system = QString());

signals:
    void messageReceived(const QString& message);

private:
    void acceptConnections();
    void listenOnSocket();

    QString path_;
    QLocalServer* server_;
    int lockFd_ = -1;
};

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv, bool GUIenabled = true);
    ~QtSingleApplication() override;

    QString id() const { return id_; }

    // True when this start must end here: another instance with the same id runs (said
    // nothing), or the guard cannot be taken (said so through the blocked handler).
    // False when this instance now holds the guard.
    bool findRunningInstance();
    // Makes this instance findable (once); with activate, a message brings the active
    // window to the front.
    void createListener(bool activate);
    // Sends a text to the running instance; false when none of this user answers.
    bool sendMessage(const QString& message, int timeoutMs = 2000);

    // The socket's name in the runtime folder: the id (the folder is the user's own).
    static QString serverName(const QString& id);
    // The full path of an id's socket in the user's runtime folder (made when missing);
    // empty, with the reason in the user's language, when that folder cannot be used.
    static QString socketPath(const QString& id, QString* reason = nullptr);
    // Whether a program of this user (or the administrator's) answers on the socket.
    static bool instanceAnswers(const QString& path, int timeoutMs = 500);

    // What a start does when the guard cannot be taken. The default writes the reason
    // to the debug output and shows it in a critical message box; tests replace it.
    using BlockedHandler = std::function<void(const QString& reason)>;
    static void setBlockedHandler(BlockedHandler handler);
    // What a start says when the guard cannot be taken: through the blocked handler, or
    // by default in the debug output and a critical message box.
    static void reportBlocked(const QString& reason);

signals:
    void messageReceived(const QString& message);

public slots:
    void activateMainWidget();

private:
    InstanceListener::Outcome takeGuard(QString* reason);

    QString id_;
    InstanceListener* listener_ = nullptr;
    bool listenerConnected_ = false;
};
