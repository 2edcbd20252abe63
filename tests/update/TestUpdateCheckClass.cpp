/*
 * Tests the update-check client against a plain TCP listener on a loopback address. The tests
 * cover the defaults it reads from the settings file, the version line it builds, what it writes
 * to the server, and how it reports a failed connection. CheckServer is the server end of one
 * connection: Start listens on a system-chosen port, WaitForClient takes the client's socket,
 * Received gathers everything read so far, and Send writes back. Tests that read settings point
 * the module's SettingsFolder at a temporary home and call Reset afterwards so later tests do not
 * inherit it.
 */
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"
#include "tests/support/TestDataHome.h"
#include "update/UpdateCheckClass.h"

namespace {

const QHostAddress kServerAddress(QStringLiteral("127.0.63.1"));
// Nothing is left listening on this second address, so connections to it find no server.
const QHostAddress kRefusingAddress(QStringLiteral("127.0.63.2"));

// The update-check server's side of one connection.
class CheckServer
{
public:
    bool Start() { return m_server.listen(kServerAddress, 0); }
    quint16 Port() const { return m_server.serverPort(); }

    bool WaitForClient()
    {
        // The client may already be queued when this is called, so pending connections are checked
        // first. Only if there are none does it block, for up to ten seconds.
        if (!m_server.hasPendingConnections() && !m_server.waitForNewConnection(10000))
            return false;
        m_socket = m_server.nextPendingConnection();
        return m_socket != nullptr;
    }

    QByteArray Received()
    {
        // Appends rather than returning only the latest read, so QTRY comparisons see the whole
        // stream. QPointer skips the read once the socket has been deleted.
        if (m_socket)
            m_received += m_socket->readAll();
        return m_received;
    }

    void Send(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        // Flushing sends the bytes at once, so each Send reaches the client as a separate arrival.
        m_socket->flush();
    }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
};

} // namespace

class TestUpdateCheckClass : public QObject
{
    Q_OBJECT

private slots:
    void DefaultsToPort64999AndConfiguredServer();
    void BuildsTheVersionLine();
    void SendsLineAndAnswersEveryReplyWithBye_data();
    void SendsLineAndAnswersEveryReplyWithBye();
    void RefusedConnectionSetsConnectErrorForGood();
    void NoServerConfiguredIsAConnectError();
};

void TestUpdateCheckClass::DefaultsToPort64999AndConfiguredServer()
{
    TestDataHome home;
    QVERIFY(QDir().mkpath(home.SettingsFolder()));
    VantrelModule::SettingsFolder = home.SettingsFolder();
    QFile ini(QDir(home.SettingsFolder()).filePath(VantrelConfig::FileName()));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The file names only a server, so the port below can only come from the class default.
    ini.write("[Update]\nCheckServer=127.0.63.9\n");
    ini.close();

    UpdateCheckClass client;
    QCOMPARE(UpdateCheckClass::DefaultPort, quint16(64999));
    QCOMPARE(client.Port(), quint16(64999));
    QCOMPARE(client.Address(), QStringLiteral("127.0.63.9"));
    // With nothing set, the version and application name are empty and no error is flagged before
    // Connect.
    QVERIFY(client.MyVersion().isEmpty());
    QVERIFY(client.MyApplication().isEmpty());
    QVERIFY(!client.ConnectError());
    VantrelModule::Reset();
}

void TestUpdateCheckClass::BuildsTheVersionLine()
{
    QCOMPARE(UpdateCheckClass::VersionLine(QStringLiteral("1.2.0"), QStringLiteral("Linux 6.1.0-18-amd64")),
        QStringLiteral("TQVersion  1.2.0 Linux 6.1.0-18-amd64"));
    // The line is the prefix, two spaces, the version, one space and the OS string. An empty OS
    // string still leaves the space after the version.
    QCOMPARE(UpdateCheckClass::VersionLine(QStringLiteral("1.2.0"), QString()),
        QStringLiteral("TQVersion  1.2.0 "));
    const QString os = UpdateCheckClass::OperatingSystemVersion();
    // Either outcome is accepted, so the check holds on any host.
    QVERIFY(os.isEmpty() || os.startsWith(QLatin1String("Linux ")));
}

void TestUpdateCheckClass::SendsLineAndAnswersEveryReplyWithBye_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("version line") << "TQVersion  1.2.0 Linux 6.1.0";
    // Even an empty version line is sent as a lone newline.
    QTest::newRow("empty line") << "";
}

void TestUpdateCheckClass::SendsLineAndAnswersEveryReplyWithBye()
{
    QFETCH(QString, line);
    CheckServer server;
    QVERIFY(server.Start());
    UpdateCheckClass client;
    client.SetAddress(kServerAddress.toString());
    client.SetPort(server.Port());
    client.SetMyApplication(QStringLiteral("Vantrel"));
    client.SetMyVersion(line);
    client.Connect();
    QVERIFY(server.WaitForClient());

    // The version line is sent as UTF-8 with one newline added.
    const QByteArray expected = line.toUtf8() + '\n';
    QTRY_COMPARE_WITH_TIMEOUT(server.Received(), expected, 10000);

    // Two replies arriving apart are two arrivals: each gets its own "Bye".
    server.Send("Version OK\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(server.Received(), expected + "Bye\n", 10000);
    server.Send("Thanks");
    QTRY_COMPARE_WITH_TIMEOUT(server.Received(), expected + "Bye\nBye\n", 10000);
    // After a short extra wait, no third Bye may have followed the two replies.
    QTest::qWait(100);
    QCOMPARE(server.Received(), expected + "Bye\nBye\n");
    QVERIFY(!client.ConnectError());
    // The application name is never sent.
    QVERIFY(!server.Received().contains("Vantrel"));
}

void TestUpdateCheckClass::RefusedConnectionSetsConnectErrorForGood()
{
    quint16 closedPort = 0;
    {
        // The server listens and is destroyed at the end of the block, leaving a port with no
        // listener behind it.
        QTcpServer closed;
        QVERIFY(closed.listen(kRefusingAddress, 0));
        closedPort = closed.serverPort();
    }
    UpdateCheckClass client;
    client.SetAddress(kRefusingAddress.toString());
    client.SetPort(closedPort);
    client.Connect();
    // The refusal arrives through the event loop, so the flag is polled rather than checked at
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(client.ConnectError(), 10000);

    // A later connection that works does not clear the flag.
    CheckServer server;
    QVERIFY(server.Start());
    // abort drops the failed attempt so the same socket can connect again.
    client.abort();
    client.SetAddress(kServerAddress.toString());
    client.SetPort(server.Port());
    client.SetMyVersion(QStringLiteral("line"));
    client.Connect();
    QVERIFY(server.WaitForClient());
    QTRY_COMPARE_WITH_TIMEOUT(server.Received(), QByteArray("line\n"), 10000);
    // The earlier refusal stays flagged even though this connection delivered its line.
    QVERIFY(client.ConnectError());
}

void TestUpdateCheckClass::NoServerConfiguredIsAConnectError()
{
    TestDataHome home;
    // No settings file is written into this home, so no server address is configured.
    VantrelModule::SettingsFolder = home.SettingsFolder();
    UpdateCheckClass client;
    QVERIFY(client.Address().isEmpty());
    client.Connect();
    // Connect fails straight away, without waiting on the event loop, and the socket never leaves
    // the unconnected state.
    QVERIFY(client.ConnectError());
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    VantrelModule::Reset();
}

QTEST_GUILESS_MAIN(TestUpdateCheckClass)
#include "TestUpdateCheckClass.moc"
