// Socket wrapper: connect time-out and no-reply watchdog, each its own socket's.
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "device/SingleActionTimer.h"
#include "device/session/TCPSocketPlus.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
// Loopback address that each Peer listens on; it differs from HangAddress, so a test can run a
// live peer and a silent one side by side.
const QString PeerAddress = QStringLiteral("127.0.10.3");
// Address of the ExtenderSim that initTestCase starts with port 23 in Hang mode; connects here
// stay in ConnectingState, as SilentAddressTimesOutAndIsLeftAlone checks, which makes it the
// source of every connect time-out.
const QString HangAddress = QStringLiteral("127.0.10.2");

// A listening peer on loopback that keeps the sockets it accepts.
class Peer
{
public:
    Peer()
    {
        // Port 0 lets the system pick a free port, which Port() reads back, so tests never fight
        // over a fixed number.
        m_server.listen(QHostAddress(PeerAddress), 0);
        // One newConnection can stand for several queued connections, so the loop takes them all;
        // using the server as context ends the connection with the server.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                m_accepted.append(s);
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    // Null when nothing has been accepted yet, or when the last accepted socket has already been
    // deleted.
    QTcpSocket* Last() const { return m_accepted.isEmpty() ? nullptr : m_accepted.last().data(); }
    int Count() const { return static_cast<int>(m_accepted.size()); }

private:
    QTcpServer m_server;
    // Accepted sockets are children of the server and die with it; QPointer turns a deleted one
    // into null rather than a dangling pointer.
    QList<QPointer<QTcpSocket>> m_accepted;
};

// Builds a configured but unconnected socket; the 100 ms time-out and 150 ms watchdog keep tests
// short, and tests that need headroom pass larger values.
std::unique_ptr<TCPSocketPlus> Socket(
    const QString& address, quint16 port, int timeoutMs = 100, int watchdogMs = 150)
{
    auto socket = std::make_unique<TCPSocketPlus>();
    socket->SetAddress(address);
    socket->SetPort(port);
    socket->SetConnectTimeoutMs(timeoutMs);
    socket->SetWatchdogMs(watchdogMs);
    return socket;
}
} // namespace

class TestTCPSocketPlus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void SilentAddressTimesOutAndIsLeftAlone();
    void NewConnectRestartsTheTimeout();
    void NewConnectDropsTheOldSessionsWatchdog();
    void OneConnectDoesNotCancelAnothersTimeout();
    void WatchdogResetsOnceAfterUnansweredWrites();
    void DataCancelsOnlyItsOwnWatchdog();
    void CloseCancelsPendingCalls();
    void WriteWhileDownDoesNothing();
    void RefusedConnectIsALostConnection();
    void StreamQueries();
    void ConnectedSessionHasKeepAlive();

private:
    // One simulator serves every test, so it is built once in initTestCase and torn down in
    // cleanupTestCase.
    std::unique_ptr<ExtenderSim> m_hang;
};

void TestTCPSocketPlus::initTestCase()
{
    m_hang = std::make_unique<ExtenderSim>(HangAddress);
    // The port mode is set before Start, so port 23 already hangs when the simulator begins
    // listening.
    QVERIFY(m_hang->SetPortMode(23, PortMode::Hang));
    QVERIFY2(m_hang->Start(), qPrintable(m_hang->ErrorString()));
}

void TestTCPSocketPlus::cleanupTestCase()
{
    m_hang.reset();
}

void TestTCPSocketPlus::SilentAddressTimesOutAndIsLeftAlone()
{
    auto socket = Socket(HangAddress, 23);
    QSignalSpy timeout(socket.get(), &TCPSocketPlus::ConnectTimeOut);
    QVERIFY(socket->Connect());
    QTRY_COMPARE(timeout.count(), 1);
    // The time-out only reports: the attempt is not aborted and stays in progress until Close.
    QCOMPARE(socket->state(), QAbstractSocket::ConnectingState);
    QVERIFY(!socket->SockConnected());
    socket->Close();
}

void TestTCPSocketPlus::NewConnectRestartsTheTimeout()
{
    // A second Connect drops the first attempt: only the new one's time-out
    // counts. The time-out is long enough that the first has not come before
    // the second Connect however busy the machine, and the first would come
    // well before nine tenths of the second's.
    constexpr int TimeoutMs = 2000;
    auto socket = Socket(HangAddress, 23, TimeoutMs);
    QSignalSpy timeout(socket.get(), &TCPSocketPlus::ConnectTimeOut);
    QVERIFY(socket->Connect());
    QTest::qWait(TimeoutMs / 4);
    QCOMPARE(timeout.count(), 0);
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    // Example: the first Connect at t=0 would time out at 2000 ms; the second comes at about 500
    // ms, so a surviving first timer would fire about 1500 ms after it, below the 1800 ms this
    // check demands.
    QVERIFY(socket->Connect());
    QTRY_COMPARE_WITH_TIMEOUT(timeout.count(), 1, 10000);
    QVERIFY2(sinceSecond.elapsed() >= TimeoutMs * 9 / 10, qPrintable(QString::number(sinceSecond.elapsed())));
    // Another quarter of the time-out shows that no late signal from the first attempt follows.
    QTest::qWait(TimeoutMs / 4);
    QCOMPARE(timeout.count(), 1);
    socket->Close();
}

void TestTCPSocketPlus::NewConnectDropsTheOldSessionsWatchdog()
{
    Peer peer;
    // The 300 ms watchdog is shorter than the 500 ms wait below, so a watchdog left over from the
    // first session would have raised Error by then.
    auto socket = Socket(PeerAddress, peer.Port(), 400, 300);
    QSignalSpy connected(socket.get(), &TCPSocketPlus::Connected);
    QSignalSpy error(socket.get(), &TCPSocketPlus::Error);
    socket->Connect();
    QTRY_COMPARE(connected.count(), 1);
    // The peer never replies, so this write leaves a reply owed on the first session.
    socket->Write("unanswered\n");
    // The session the watchdog guarded is gone; the new one owes no reply.
    socket->Connect();
    QTRY_COMPARE(connected.count(), 2);
    QTest::qWait(500);
    QCOMPARE(error.count(), 0);
    QVERIFY(socket->SockConnected());
}

void TestTCPSocketPlus::OneConnectDoesNotCancelAnothersTimeout()
{
    Peer peer;
    auto live = Socket(PeerAddress, peer.Port(), 400);
    auto silent = Socket(HangAddress, 23, 400);
    QSignalSpy connected(live.get(), &TCPSocketPlus::Connected);
    QSignalSpy liveTimeout(live.get(), &TCPSocketPlus::ConnectTimeOut);
    QSignalSpy silentTimeout(silent.get(), &TCPSocketPlus::ConnectTimeOut);
    // Both sockets use the same 400 ms time-out; starting the silent one first means the live
    // one's successful connect comes after it and must not cancel its time-out.
    silent->Connect();
    live->Connect();
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(live->SockConnected());
    QTRY_COMPARE(silentTimeout.count(), 1);
    QCOMPARE(liveTimeout.count(), 0);
    silent->Close();
}

void TestTCPSocketPlus::WatchdogResetsOnceAfterUnansweredWrites()
{
    Peer peer;
    auto socket = Socket(PeerAddress, peer.Port());
    QSignalSpy connected(socket.get(), &TCPSocketPlus::Connected);
    QSignalSpy error(socket.get(), &TCPSocketPlus::Error);
    socket->Connect();
    QTRY_COMPARE(connected.count(), 1);
    socket->Write("one\n");
    socket->Write("two\n");
    socket->Write("three\n");
    // Three unanswered writes still end in exactly one Error, with code LostConnection.
    QTRY_COMPARE(error.count(), 1);
    QCOMPARE(socket->LastErrorCode(), TCPSocketPlus::LostConnection);
    QVERIFY(!socket->SockConnected());
    // No ResetConnection call may remain scheduled for this socket, so the two extra writes left
    // no watchdog behind to fire later.
    QCOMPARE(SingleActionTimer::PendingCalls(socket.get(), &TCPSocketPlus::ResetConnection), 0);
    // 200 ms exceeds the 150 ms watchdog, so any leftover reset would have shown up as a second
    // Error.
    QTest::qWait(200);
    QCOMPARE(error.count(), 1);
}

void TestTCPSocketPlus::DataCancelsOnlyItsOwnWatchdog()
{
    Peer peer;
    auto answered = Socket(PeerAddress, peer.Port(), 400, 300);
    answered->Connect();
    QTRY_COMPARE(peer.Count(), 1);
    QTcpSocket* answeredPeer = peer.Last();
    auto ignored = Socket(PeerAddress, peer.Port(), 400, 300);
    ignored->Connect();
    QTRY_COMPARE(peer.Count(), 2);
    QTRY_VERIFY(answered->SockConnected() && ignored->SockConnected());
    QSignalSpy answeredError(answered.get(), &TCPSocketPlus::Error);
    QSignalSpy ignoredError(ignored.get(), &TCPSocketPlus::Error);
    answered->Write("ping\n");
    ignored->Write("ping\n");
    // Only the first socket's peer answers; its data must cancel its own watchdog and leave the
    // other socket's to fire.
    answeredPeer->write("pong\n");
    QTRY_COMPARE(ignoredError.count(), 1);
    QCOMPARE(answeredError.count(), 0);
    QVERIFY(answered->SockConnected());
}

void TestTCPSocketPlus::CloseCancelsPendingCalls()
{
    auto socket = Socket(HangAddress, 23);
    QSignalSpy timeout(socket.get(), &TCPSocketPlus::ConnectTimeOut);
    socket->Connect();
    socket->Close();
    // Close must unschedule the pending connect time-out; the 200 ms wait below outlasts the 100
    // ms time-out to prove it never fires.
    QCOMPARE(SingleActionTimer::PendingCalls(socket.get(), &TCPSocketPlus::ConnectTimeOutTimer_Action), 0);
    QTest::qWait(200);
    QCOMPARE(timeout.count(), 0);
}

void TestTCPSocketPlus::WriteWhileDownDoesNothing()
{
    // Connect is never called, so the socket is down when it writes.
    auto socket = Socket(PeerAddress, 1);
    QSignalSpy error(socket.get(), &TCPSocketPlus::Error);
    socket->Write("lost\n");
    QCOMPARE(socket->bytesToWrite(), 0);
    QCOMPARE(SingleActionTimer::PendingCalls(socket.get(), &TCPSocketPlus::ResetConnection), 0);
    QCOMPARE(error.count(), 0);
    // A write while down also sets none of the end-of-stream or error flags.
    QVERIFY(!socket->IsEOF() && !socket->ReadError() && !socket->WriteError());
}

void TestTCPSocketPlus::RefusedConnectIsALostConnection()
{
    QTcpServer closed;
    // Listening and closing at once yields a port on this address that nothing listens on, so the
    // connect is refused.
    QVERIFY(closed.listen(QHostAddress(PeerAddress), 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // A time-out a busy machine cannot reach before the refusal is read; the
    // refusal cancels it.
    auto socket = Socket(PeerAddress, port, 60000);
    QSignalSpy error(socket.get(), &TCPSocketPlus::Error);
    QSignalSpy timeout(socket.get(), &TCPSocketPlus::ConnectTimeOut);
    socket->Connect();
    QTRY_COMPARE(error.count(), 1);
    QCOMPARE(socket->LastErrorCode(), TCPSocketPlus::LostConnection);
    QCOMPARE(SingleActionTimer::PendingCalls(socket.get(), &TCPSocketPlus::ConnectTimeOutTimer_Action), 0);
    QCOMPARE(timeout.count(), 0);
}

void TestTCPSocketPlus::StreamQueries()
{
    Peer peer;
    auto socket = Socket(PeerAddress, peer.Port());
    socket->SetResetOnLostConnect(false);
    socket->Connect();
    QTRY_VERIFY(socket->SockConnected());
    QTRY_COMPARE(peer.Count(), 1);
    peer.Last()->write("abc\r\n");
    // Five bytes: a, b, c, carriage return and line feed.
    QTRY_COMPARE(socket->BytesStillAvailable(), qint64(5));
    QCOMPARE(socket->Lookahead(), QByteArray("abc\r\n"));
    // Lookahead does not consume, so the count stays at five until ReadAll takes the bytes.
    QCOMPARE(socket->BytesStillAvailable(), qint64(5));
    QCOMPARE(socket->ReadAll(), QByteArray("abc\r\n"));
    peer.Last()->write("x");
    QTRY_COMPARE(socket->BytesStillAvailable(), qint64(1));
    // Purge discards unread input without returning it.
    socket->Purge();
    QCOMPARE(socket->BytesStillAvailable(), qint64(0));
    // Without the reset flag a write files no watchdog.
    socket->Write("quiet\n");
    QCOMPARE(SingleActionTimer::PendingCalls(socket.get(), &TCPSocketPlus::ResetConnection), 0);
}

void TestTCPSocketPlus::ConnectedSessionHasKeepAlive()
{
    Peer peer;
    auto socket = Socket(PeerAddress, peer.Port());
    socket->SetResetOnLostConnect(false);
    socket->Connect();
    QTRY_VERIFY(socket->SockConnected());
    const int fd = static_cast<int>(socket->socketDescriptor());
    // Reads one integer socket option and returns -1 when getsockopt fails, so a failed read fails
    // the checks below.
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
    };
    QVERIFY(option(SOL_SOCKET, SO_KEEPALIVE) != 0);
    // Idle 10 s, then probes every 5 s, 3 of them: a silent peer is dropped after about 10 + 5 * 3
    // = 25 s.
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    // Bytes left unacknowledged end the session as soon as the probes would.
    QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), (10 + 5 * 3) * 1000);
}

// Runs with a QCoreApplication, whose event loop the sockets, timers and QTRY waits rely on.
QTEST_GUILESS_MAIN(TestTCPSocketPlus)
#include "TestTCPSocketPlus.moc"
