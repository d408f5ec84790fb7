// One instance per id: a listener makes the id findable, a dead socket left by a crashed
// instance does not, and a second start of the program itself ends at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTimer>

#include <cstring>
#include <string>

#include "app/QtSingleApplication.h"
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

// The program itself: while an instance listens on its id, a second start shows nothing,
// touches no drive and returns 0 at once.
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
                                             {{"TMPDIR", folder}, {"QT_QPA_PLATFORM", "offscreen"}}, true, 20000);
    EXPECT_EQ(code, 0) << output;
    EXPECT_LT(timer.elapsed(), 15000);
    QDir(QString::fromStdString(folder)).removeRecursively();
}

}  // namespace
