#include "app/QtSingleApplication.h"

#include <unistd.h>

#include <memory>

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {
// No instance sends more than a short text; anything longer is cut off.
constexpr qint64 kMaxMessageBytes = 4096;
}  // namespace

InstanceListener::InstanceListener(const QString& serverName, QObject* parent)
    : QObject(parent), name_(serverName), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceListener::acceptConnections);
}

InstanceListener::~InstanceListener() { server_->close(); }

bool InstanceListener::listen() {
    if (server_->isListening()) return true;
    // Something may hold the name: a live instance answers; a crashed one left a dead
    // socket file, which is removed. (Listening with access options would silently take
    // the name over from a live instance, so ask first.)
    if (QtSingleApplication::instanceAnswers(name_)) return false;
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

bool InstanceListener::isListening() const { return server_->isListening(); }

void InstanceListener::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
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

QString QtSingleApplication::serverName(const QString& id) {
    return id + QLatin1Char('-') + QString::number(::getuid());
}

bool QtSingleApplication::instanceAnswers(const QString& serverNameOrPath, int timeoutMs) {
    // A local socket connects or is refused at once; the time-out only guards a peer that
    // never accepts.
    QLocalSocket socket;
    socket.connectToServer(serverNameOrPath);
    const bool answered = socket.waitForConnected(timeoutMs);
    socket.abort();
    return answered;
}

bool QtSingleApplication::findRunningInstance() {
    if (listener_ && listener_->isListening()) return false;  // that one is us
    return instanceAnswers(serverName(id_));
}

void QtSingleApplication::createListener(bool activate) {
    if (listener_) return;
    listener_ = new InstanceListener(serverName(id_));
    connect(listener_, &InstanceListener::messageReceived, this, &QtSingleApplication::messageReceived);
    if (activate) connect(this, &QtSingleApplication::messageReceived, this, &QtSingleApplication::activateMainWidget);
    if (!listener_->listen()) qDebug("single instance listener not started");
}

bool QtSingleApplication::sendMessage(const QString& message, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName(id_));
    if (!socket.waitForConnected(timeoutMs)) return false;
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
