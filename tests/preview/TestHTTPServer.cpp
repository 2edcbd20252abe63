#include <QImage>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include "device/CaptureControl.h"
#include "preview/HTTPServer.h"
#include "preview/PictureServerSettings.h"
#include "tests/support/FreePorts.h"

namespace {

// Loopback block of this test executable.
const QHostAddress Host(QStringLiteral("127.0.31.1"));
// A free port on that address, never the program's 8001 upwards.
quint16 Port = 0;

// A client that sends one request and collects everything until the server closes.
struct Client
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit Client(const QByteArray& request = {})
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(Host, Port);
        if (!request.isEmpty())
            socket.write(request);
    }
};

QImage Picture(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestHTTPServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void ProgramPortsDefaults();
    void cleanup();
    void RequestTest_data();
    void RequestTest();
    void NoPictureAnswers404ThenCloses();
    void GetAnswersPngOfNewestPicture();
    void OtherRequestGetsNothingAndStaysOpen();
    void TwoClientsEachGetTheirAnswer();
    void IdleConnectionIsClosed();
    void ConnectionsBeyondTheCapAreTurnedAway();
    void StopListeningClosesConnectionsAndFreesPort();
    void ListenOnTakenPortFailsQuietly();

private:
    std::unique_ptr<HTTPServer> m_server;
};

void TestHTTPServer::initTestCase()
{
    Port = FreePortBlock(Host, 1);
    QVERIFY(Port != 0);
}

void TestHTTPServer::ProgramPortsDefaults()
{
    // Tests move these; the program keeps the fixed ports.
    const PictureServerSettings servers;
    QCOMPARE(servers.Address, QHostAddress(QHostAddress::Any));
    QCOMPARE(servers.BasePort, quint16(8001));
    QCOMPARE(servers.PortFor(0), std::optional<quint16>(8001));
    QCOMPARE(servers.PortFor(5), std::optional<quint16>(8006));
    QCOMPARE(servers.PortFor(65535 - 8001 + 1), std::nullopt);
    QCOMPARE(HTTPServer::DefaultBasePort, servers.BasePort);
    const CaptureControl::Settings listeners;
    QCOMPARE(listeners.ReceiverBasePort, quint16(45000));
    QCOMPARE(listeners.TransmitterBasePort, quint16(40000));
}

void TestHTTPServer::init()
{
    m_server = std::make_unique<HTTPServer>();
    m_server->SetAddress(Host);
    m_server->SetPort(Port);
    QVERIFY(m_server->Listen());
}

void TestHTTPServer::cleanup()
{
    m_server.reset();
}

void TestHTTPServer::RequestTest_data()
{
    QTest::addColumn<QByteArray>("arrival");
    QTest::addColumn<bool>("isGet");
    QTest::newRow("GET with CRLF") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true;
    QTest::newRow("small letters") << QByteArray("get /any/path HTTP/1.0\r\n") << true;
    QTest::newRow("line feed only") << QByteArray("GET / HTTP/1.0\nHost: x\n\n") << true;
    QTest::newRow("exactly GET") << QByteArray("GET") << true;
    QTest::newRow("GETX") << QByteArray("GETX / HTTP/1.0\r\n") << false;
    QTest::newRow("leading blank") << QByteArray(" GET / HTTP/1.0\r\n") << false;
    QTest::newRow("first two letters") << QByteArray("GE") << false;
    QTest::newRow("POST") << QByteArray("POST / HTTP/1.0\r\n") << false;
    QTest::newRow("HEAD") << QByteArray("HEAD / HTTP/1.0\r\n") << false;
    QTest::newRow("headers only") << QByteArray("Host: x\r\n\r\n") << false;
}

void TestHTTPServer::RequestTest()
{
    QFETCH(QByteArray, arrival);
    QTEST(HTTPServer::IsGetRequest(arrival), "isGet");
}

void TestHTTPServer::NoPictureAnswers404ThenCloses()
{
    Client client("GET / HTTP/1.1\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 10000);
    QCOMPARE(client.received, QByteArray("Error 404."));
}

void TestHTTPServer::GetAnswersPngOfNewestPicture()
{
    m_server->SetPicture(Picture(320, 180, qRgb(200, 10, 10)));
    m_server->SetPicture(Picture(64, 36, qRgb(10, 200, 10)));
    Client client("get / HTTP/1.0\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 10000);
    QVERIFY(client.received.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage served = QImage::fromData(client.received, "PNG");
    QCOMPARE(served.size(), QSize(64, 36));
    QCOMPARE(served.pixel(5, 5), qRgb(10, 200, 10));
}

void TestHTTPServer::OtherRequestGetsNothingAndStaysOpen()
{
    Client client("POST / HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    QTest::qWait(200); // an answer or a close would arrive within this time
    QVERIFY(client.received.isEmpty());
    QVERIFY(!client.closed);
    // The same connection is still served when a GET follows.
    client.socket.write("GET /\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 10000);
    QCOMPARE(client.received, QByteArray("Error 404."));
}

void TestHTTPServer::TwoClientsEachGetTheirAnswer()
{
    m_server->SetPicture(Picture(16, 9, qRgb(0, 0, 255)));
    Client first("GET /a\r\n");
    Client second("GET /b\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(first.closed && second.closed, 10000);
    QCOMPARE(first.received, second.received);
    QCOMPARE(QImage::fromData(first.received, "PNG").size(), QSize(16, 9));
}

void TestHTTPServer::IdleConnectionIsClosed()
{
    m_server->SetIdleTimeout(200);
    Client client;
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 10000);
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
}

void TestHTTPServer::ConnectionsBeyondTheCapAreTurnedAway()
{
    m_server->SetMaxConnections(2);
    Client a;
    Client b;
    QTRY_COMPARE(m_server->ActiveConnections(), 2);
    Client c;
    QTRY_VERIFY_WITH_TIMEOUT(c.closed, 10000);
    QCOMPARE(m_server->ActiveConnections(), 2);
    QVERIFY(!a.closed && !b.closed);
}

void TestHTTPServer::StopListeningClosesConnectionsAndFreesPort()
{
    Client client;
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    m_server->StopListening();
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 10000);
    QVERIFY(!m_server->IsListening());
    HTTPServer again;
    again.SetAddress(Host);
    again.SetPort(Port);
    QVERIFY(again.Listen());
}

void TestHTTPServer::ListenOnTakenPortFailsQuietly()
{
    HTTPServer second;
    second.SetAddress(Host);
    second.SetPort(Port);
    QVERIFY(!second.Listen());
    QVERIFY(!second.IsListening());
    QVERIFY(m_server->IsListening());
}

QTEST_GUILESS_MAIN(TestHTTPServer)
#include "TestHTTPServer.moc"
