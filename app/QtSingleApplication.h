#pragma once
// One running instance per application id. The first instance listens on a local socket
// named after the id; a later start finds it by connecting to that socket. A socket left
// behind by an instance that crashed answers nothing and does not count.
#include <QApplication>
#include <QObject>
#include <QString>

class QLocalServer;

// The listening side, usable without an application object of its own (tests run one
// inside a process that already has its QApplication).
class InstanceListener : public QObject {
    Q_OBJECT
public:
    // serverName: a plain name (placed in the system's socket folder) or a full path.
    explicit InstanceListener(const QString& serverName, QObject* parent = nullptr);
    ~InstanceListener() override;

    // Starts listening; a stale socket of the same name that nobody answers on is removed
    // first. False when another live instance holds the name or listening failed.
    bool listen();
    bool isListening() const;

signals:
    void messageReceived(const QString& message);

private:
    void acceptConnections();

    QString name_;
    QLocalServer* server_;
};

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv, bool GUIenabled = true);
    ~QtSingleApplication() override;

    QString id() const { return id_; }

    // True when another instance with the same id runs.
    bool findRunningInstance();
    // Makes this instance findable (once); with activate, a message brings the active
    // window to the front.
    void createListener(bool activate);
    // Sends a text to the running instance; false when none answers.
    bool sendMessage(const QString& message, int timeoutMs = 2000);

    // The socket name an id listens on: per user, so that two users' instances never meet.
    static QString serverName(const QString& id);
    // Whether something answers on the socket name (plain name or full path).
    static bool instanceAnswers(const QString& serverNameOrPath, int timeoutMs = 500);

signals:
    void messageReceived(const QString& message);

public slots:
    void activateMainWidget();

private:
    QString id_;
    InstanceListener* listener_ = nullptr;
};
