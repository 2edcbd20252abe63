#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include "device/CaptureControl.h"
#include "device/picture/PicturePreparer.h"
#include "preview/HTTPConnection.h"
#include "preview/HTTPServer.h"
#include "preview/PictureServerSettings.h"
#include "tests/preview/TestHTTPServerClients.h"
#include "tests/support/FreePorts.h"
#include "tests/support/PoolBlocker.h"
#include "tests/support/TestPictures.h"

// The picture server's tests have 127.0.31.0/24: this executable .1 to .99,
// TestHTTPServerSending .101 upwards.
const QHostAddress Host(QStringLiteral("127.0.31.1"));
quint16 Port = 0;

namespace {

// Two clients' addresses, for what one address may hold.
const QHostAddress HolderAddress(QStringLiteral("127.0.31.5"));
const QHostAddress OtherAddress(QStringLiteral("127.0.31.6"));
// Two more, for a server shared by several addresses.
const QHostAddress ThirdAddress(QStringLiteral("127.0.31.7"));
const QHostAddress FreshAddress(QStringLiteral("127.0.31.8"));

// The zlib header's level field of a PNG's first image data: 0 for the fastest
// levels, 2 for the default; -1 when there is none.
int PngLevelField(const QByteArray& png)
{
    qsizetype at = 8;
    while (at + 8 <= png.size()) {
        const auto* p = reinterpret_cast<const uchar*>(png.constData() + at);
        const qsizetype length = qsizetype(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (png.mid(at + 4, 4) == "IDAT" && length >= 2 && at + 10 <= png.size())
            return uchar(png.at(at + 9)) >> 6;
        at += 12 + length;
    }
    return -1;
}

int OpenDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// What the clients of one address do with their connections.
enum class Hold
{
    AnsweredAndOpen, // read their whole answer, never close
    WaitingForAnswer, // a whole GET whose answer is still being made
    StartOfGet // a first letter, never the rest
};

} // namespace

Q_DECLARE_METATYPE(Hold)

// The picture server's requests, slots and pictures; how it sends an answer is
// tested in TestHTTPServerSending.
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
    void OldestClientWithoutRequestMakesRoom();
    void AnsweredClientMakesRoom_data();
    void AnsweredClientMakesRoom();
    void OneAddressCannotShutOutAnother_data();
    void OneAddressCannotShutOutAnother();
    void SeveralRequestsAtOnceFromOneClient_data();
    void SeveralRequestsAtOnceFromOneClient();
    void TricklingClientMeetsTheRequestDeadline();
    void LiveClientIsAnsweredWhileSlowClientsHoldThePort();
    void RequestInPiecesIsGathered_data();
    void RequestInPiecesIsGathered();
    void WholeRequestIsNotPushedOutAtTheBound_data();
    void WholeRequestIsNotPushedOutAtTheBound();
    void AddressHoldingFewerIsAnsweredBesideSlowReaders_data();
    void AddressHoldingFewerIsAnsweredBesideSlowReaders();
    void AnswerNotReadyByTheDeadlineEndsTheRequest();
    void AnswerDeadlineCountsFromTheAnswerReady();
    void OverdueAnswerGivesWayOnlyWhenItsSlotIsNeeded_data();
    void OverdueAnswerGivesWayOnlyWhenItsSlotIsNeeded();
    void StopListeningClosesConnectionsAndFreesPort();
    void ListenOnTakenPortFailsQuietly();
    void ListenOnTakenPortRetriesUntilFree();
    void AcceptErrorPausesInsteadOfClosing();
    void ClientThatStaysOpenIsReleasedAfterItsAnswer();
    void PngIsMadeOnceAndOnlyWhenAsked();
    void PictureReplacedWhileItsPngIsMadeIsAnsweredWhole();
    void ServerGoneWhileItsPngIsMade();
    void PictureTakenAwayWhileWaiting();
    void RecycledPictureStaysWholeWhileItsPngWaits();
    void PngIsWrittenAtAFastLevel_data();
    void PngIsWrittenAtAFastLevel();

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
    // Tests of the linger and the wait set their own.
    m_server = ListeningServer();
    QVERIFY(m_server);
}

void TestHTTPServer::cleanup()
{
    m_server.reset();
}

void TestHTTPServer::RequestTest_data()
{
    using Request = HTTPConnection::Request;
    QTest::addColumn<QByteArray>("arrival");
    QTest::addColumn<Request>("judged");
    QTest::newRow("GET with CRLF") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << Request::Get;
    QTest::newRow("small letters") << QByteArray("get /any/path HTTP/1.0\r\n") << Request::Get;
    QTest::newRow("line feed only") << QByteArray("GET / HTTP/1.0\nHost: x\n\n") << Request::Get;
    QTest::newRow("exactly GET") << QByteArray("GET") << Request::Get;
    QTest::newRow("GET, carriage return") << QByteArray("GET\r\n") << Request::Get;
    QTest::newRow("GETX") << QByteArray("GETX / HTTP/1.0\r\n") << Request::Other;
    QTest::newRow("GET, bare line feed") << QByteArray("GET\n") << Request::Other;
    QTest::newRow("leading blank") << QByteArray(" GET / HTTP/1.0\r\n") << Request::Other;
    QTest::newRow("first two letters") << QByteArray("GE") << Request::Incomplete;
    QTest::newRow("first letter, small") << QByteArray("g") << Request::Incomplete;
    QTest::newRow("two letters, line end") << QByteArray("GE\r\n") << Request::Other;
    QTest::newRow("POST") << QByteArray("POST / HTTP/1.0\r\n") << Request::Other;
    QTest::newRow("HEAD") << QByteArray("HEAD / HTTP/1.0\r\n") << Request::Other;
    QTest::newRow("headers only") << QByteArray("Host: x\r\n\r\n") << Request::Other;
}

void TestHTTPServer::RequestTest()
{
    QFETCH(QByteArray, arrival);
    QTEST(HTTPConnection::JudgeRequest(arrival), "judged");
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
    // Both slots serve a request whose answer is still being made: nobody can
    // make room, so the newcomer goes.
    m_server->SetMaxConnections(2);
    m_server->SetPicture(NoisePicture(QSize(320, 180)));
    auto blocker = std::make_unique<PoolBlocker>();
    Client a("GET /a\r\n");
    Client b("GET /b\r\n");
    QTRY_COMPARE(m_server->WaitingClients(), 2);
    Client c;
    QTRY_VERIFY_WITH_TIMEOUT(c.closed, 10000);
    QCOMPARE(m_server->ActiveConnections(), 2);
    QVERIFY(!a.closed && !b.closed);
    blocker->Release();
    QTRY_VERIFY_WITH_TIMEOUT(a.closed && b.closed, 20000);
    QVERIFY(a.received.startsWith("\x89PNG") && b.received.startsWith("\x89PNG"));
    QVERIFY(c.received.isEmpty());
}

void TestHTTPServer::OldestClientWithoutRequestMakesRoom()
{
    m_server->SetMaxConnections(2);
    Client a;
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    Client b;
    QTRY_COMPARE(m_server->ActiveConnections(), 2);
    Client c("GET /\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(a.closed, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(c.closed, 10000);
    QCOMPARE(c.received, QByteArray("Error 404."));
    QVERIFY(!b.closed);
    QVERIFY(m_server->ActiveConnections() <= 2);
}

void TestHTTPServer::AnsweredClientMakesRoom_data()
{
    // Whether the older of the two clients present has had its answer too.
    QTest::addColumn<bool>("olderAnswered");
    QTest::newRow("both answered, still open") << true;
    QTest::newRow("older without request, younger answered") << false;
}

void TestHTTPServer::AnsweredClientMakesRoom()
{
    QFETCH(bool, olderAnswered);
    // Only the test's own steps end a connection here. Each client has an
    // address of its own, to tell which one the server let go.
    m_server->SetMaxConnections(2);
    m_server->SetIdleTimeout(120000);
    m_server->SetRequestDeadline(120000);
    m_server->SetAnswerLinger(120000);
    RawClient older(0, HolderAddress);
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    if (olderAnswered) {
        QVERIFY(older.Send("GET /\r\n"));
        QVERIFY(older.ReceiveToEnd(10000));
    }
    RawClient younger(0, OtherAddress);
    QVERIFY(younger.Send("GET /\r\n"));
    // Answered, and kept open by the client.
    QVERIFY(younger.ReceiveToEnd(10000));
    QCOMPARE(younger.Received(), QByteArray("Error 404."));
    QCOMPARE(m_server->ActiveConnections(), 2);

    RawClient newcomer;
    QVERIFY(newcomer.Send("GET /\r\n"));
    QVERIFY(newcomer.ReceiveToEnd(10000));
    QCOMPARE(newcomer.Received(), QByteArray("Error 404."));
    // An answered one went: the older when it was answered too.
    const QHostAddress gone = olderAnswered ? HolderAddress : OtherAddress;
    const QHostAddress kept = olderAnswered ? OtherAddress : HolderAddress;
    QTRY_COMPARE(m_server->ConnectionsFrom(gone), 0);
    QCOMPARE(m_server->ConnectionsFrom(kept), 1);
    if (!olderAnswered) {
        QVERIFY(!older.Receive());
        QVERIFY(older.Received().isEmpty());
    }
}

void TestHTTPServer::OneAddressCannotShutOutAnother_data()
{
    QTest::addColumn<int>("holders");
    QTest::addColumn<Hold>("hold");
    for (const int holders : { 16, 32, 64 }) {
        QTest::addRow("%d answered and open", holders) << holders << Hold::AnsweredAndOpen;
        QTest::addRow("%d waiting for their answer", holders) << holders << Hold::WaitingForAnswer;
    }
    QTest::newRow("32 with a start of GET") << 32 << Hold::StartOfGet;
}

void TestHTTPServer::OneAddressCannotShutOutAnother()
{
    QFETCH(int, holders);
    QFETCH(Hold, hold);
    // Only the test's own steps end a connection here.
    m_server->SetIdleTimeout(120000);
    m_server->SetRequestDeadline(120000);
    m_server->SetAnswerDeadline(120000);
    m_server->SetAnswerLinger(120000);
    const QImage picture = Picture(64, 36, qRgb(10, 200, 10));
    m_server->SetPicture(picture);
    const QByteArray png = HTTPServer::EncodePng(picture);
    std::unique_ptr<PoolBlocker> blocker;
    if (hold == Hold::WaitingForAnswer)
        blocker = std::make_unique<PoolBlocker>();
    const int share = HTTPServer::DefaultMaxConnectionsPerAddress;

    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < holders; ++i) {
        RawClient& client = *held.emplace_back(std::make_unique<RawClient>(0, HolderAddress));
        QVERIFY(client.Connected());
        QVERIFY(client.Send(hold == Hold::StartOfGet ? "G" : "GET /\r\n"));
        switch (hold) {
        case Hold::AnsweredAndOpen:
            QVERIFY(client.ReceiveToEnd(10000));
            QCOMPARE(client.Received(), png);
            break;
        case Hold::WaitingForAnswer:
            // Beyond its share, the address's newcomer is turned away.
            QTRY_VERIFY_WITH_TIMEOUT(
                m_server->WaitingClients() == std::min(i + 1, share) && (i < share || client.Receive()),
                10000);
            QVERIFY(i < share || client.Received().isEmpty());
            break;
        case Hold::StartOfGet:
            // Beyond its share, the address's oldest makes room.
            QTRY_VERIFY_WITH_TIMEOUT(m_server->GatheringClients() == std::min(i + 1, share)
                    && (i < share || held[size_t(i - share)]->Receive()),
                10000);
            break;
        }
        QVERIFY(m_server->ConnectionsFrom(HolderAddress) <= share);
    }
    QVERIFY(m_server->ActiveConnections() <= share);

    RawClient other(0, OtherAddress);
    QVERIFY(other.Connected());
    QVERIFY(other.Send("GET /\r\n"));
    if (blocker) {
        QTRY_COMPARE(m_server->WaitingClients(), share + 1);
        blocker->Release();
    }
    QVERIFY(other.ReceiveToEnd(10000));
    QCOMPARE(other.Received(), png);
    if (hold == Hold::WaitingForAnswer) {
        // Those the address was allowed are served as well.
        for (int i = 0; i < share; ++i) {
            QVERIFY(held[size_t(i)]->ReceiveToEnd(10000));
            QCOMPARE(held[size_t(i)]->Received(), png);
        }
    }
}

void TestHTTPServer::SeveralRequestsAtOnceFromOneClient_data()
{
    QTest::addColumn<int>("requests");
    QTest::newRow("two") << 2;
    QTest::newRow("as many as one address may hold") << HTTPServer::DefaultMaxConnectionsPerAddress;
}

void TestHTTPServer::SeveralRequestsAtOnceFromOneClient()
{
    QFETCH(int, requests);
    const QImage picture = NoisePicture(QSize(320, 180));
    m_server->SetPicture(picture);
    // Every request is in before the first answer can go.
    auto blocker = std::make_unique<PoolBlocker>();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < requests; ++i) {
        clients.push_back(std::make_unique<RawClient>(0, HolderAddress));
        QVERIFY(clients.back()->Connected());
        QVERIFY(clients.back()->Send("GET /\r\n"));
    }
    QTRY_COMPARE(m_server->WaitingClients(), requests);
    blocker->Release();
    const QByteArray png = HTTPServer::EncodePng(picture);
    for (const std::unique_ptr<RawClient>& client : clients) {
        QVERIFY(client->ReceiveToEnd(20000));
        QCOMPARE(client->Received(), png);
    }
}

void TestHTTPServer::TricklingClientMeetsTheRequestDeadline()
{
    m_server->SetRequestDeadline(300);
    Client client;
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    // One byte at a time, never a request: each byte would restart an idle
    // time, the deadline stays.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&client] { client.socket.write("x"); });
    trickle.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 10000);
    trickle.stop();
    QVERIFY(client.received.isEmpty());
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
}

void TestHTTPServer::LiveClientIsAnsweredWhileSlowClientsHoldThePort()
{
    m_server->SetPicture(Picture(64, 36, qRgb(10, 200, 10)));
    const int before = OpenDescriptors();
    // 64 clients that began a request and never finish it.
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 64; ++i)
        slow.push_back(std::make_unique<Client>("G"));
    // Each is in, or was made room for by a newer one.
    const auto settled = [](const std::unique_ptr<Client>& c) {
        return c->closed || c->socket.state() == QAbstractSocket::ConnectedState;
    };
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(slow.cbegin(), slow.cend(), settled), 10000);
    // All from one address: they hold its share.
    QTRY_COMPARE(m_server->ActiveConnections(), HTTPServer::DefaultMaxConnectionsPerAddress);
    Client live("GET /\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(live.closed, 10000);
    QCOMPARE(QImage::fromData(live.received, "PNG").size(), QSize(64, 36));
    // The bound holds: the server's descriptors stay as many as its slots.
    QVERIFY(m_server->ActiveConnections() <= HTTPServer::DefaultMaxConnections);
    QVERIFY(OpenDescriptors() - before <= 64 + HTTPServer::DefaultMaxConnections + 2);
}

void TestHTTPServer::RequestInPiecesIsGathered_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<bool>("answered");
    QTest::newRow("GE, then T /") << QByteArray("GE") << QByteArray("T / HTTP/1.0\r\n\r\n") << true;
    QTest::newRow("g, then et /") << QByteArray("g") << QByteArray("et /\r\n") << true;
    QTest::newRow("GE, then T alone") << QByteArray("GE") << QByteArray("T") << true;
    QTest::newRow("GE, then TX /") << QByteArray("GE") << QByteArray("TX / HTTP/1.0\r\n") << false;
    QTest::newRow("GE, then line end") << QByteArray("GE") << QByteArray("\r\n") << false;
}

void TestHTTPServer::RequestInPiecesIsGathered()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, rest);
    QFETCH(bool, answered);
    // Only the test's own steps end a connection here.
    m_server->SetRequestDeadline(120000);
    RawClient client;
    QVERIFY(client.Connected());
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    QVERIFY(client.Send(start));
    QTRY_COMPARE(m_server->GatheringClients(), 1);
    QVERIFY(client.Send(rest));
    QTRY_COMPARE(m_server->GatheringClients(), 0);
    if (answered) {
        QVERIFY(client.ReceiveToEnd(10000));
        QCOMPARE(client.Received(), QByteArray("Error 404."));
        return;
    }
    // An answer would already be on its way; instead the connection waits for
    // a request of its own.
    QVERIFY(!client.Receive());
    QVERIFY(client.Received().isEmpty());
    QCOMPARE(m_server->ActiveConnections(), 1);
    QVERIFY(client.Send("GET /\r\n"));
    QVERIFY(client.ReceiveToEnd(10000));
    QCOMPARE(client.Received(), QByteArray("Error 404."));
}

void TestHTTPServer::WholeRequestIsNotPushedOutAtTheBound_data()
{
    // What the oldest client sent while the server could read it, and what it
    // sent just before a newcomer came, not yet read when the newcomer is taken.
    QTest::addColumn<QByteArray>("readEarlier");
    QTest::addColumn<QByteArray>("unread");
    QTest::addColumn<bool>("oldestKept");
    QTest::newRow("whole GET, unread") << QByteArray() << QByteArray("GET / HTTP/1.0\r\n\r\n") << true;
    QTest::newRow("rest of a GET, unread") << QByteArray("GE") << QByteArray("T / HTTP/1.0\r\n\r\n") << true;
    QTest::newRow("start of a GET only") << QByteArray("G") << QByteArray("E") << false;
    QTest::newRow("other request, unread") << QByteArray() << QByteArray("POST / HTTP/1.0\r\n\r\n") << false;
}

void TestHTTPServer::WholeRequestIsNotPushedOutAtTheBound()
{
    QFETCH(QByteArray, readEarlier);
    QFETCH(QByteArray, unread);
    QFETCH(bool, oldestKept);
    m_server->SetMaxConnections(2);
    m_server->SetRequestDeadline(120000);
    RawClient oldest;
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    RawClient incomplete;
    QTRY_COMPARE(m_server->ActiveConnections(), 2);
    QVERIFY(incomplete.Send("G"));
    QTRY_COMPARE(m_server->GatheringClients(), 1);
    if (!readEarlier.isEmpty()) {
        QVERIFY(oldest.Send(readEarlier));
        QTRY_COMPARE(m_server->GatheringClients(), 2);
    }
    // No event is handled between these steps: the server sees the newcomer
    // and the oldest client's bytes in the same pass.
    QVERIFY(oldest.Send(unread));
    RawClient newcomer;
    QVERIFY(newcomer.Connected());
    QVERIFY(newcomer.Send("GET /\r\n"));
    QVERIFY(newcomer.ReceiveToEnd(10000));
    QCOMPARE(newcomer.Received(), QByteArray("Error 404."));
    RawClient& pushedOut = oldestKept ? incomplete : oldest;
    RawClient& kept = oldestKept ? oldest : incomplete;
    QVERIFY(pushedOut.ReceiveToEnd(10000));
    QVERIFY(pushedOut.Received().isEmpty());
    if (oldestKept) {
        QVERIFY(kept.ReceiveToEnd(10000));
        QCOMPARE(kept.Received(), QByteArray("Error 404."));
    } else {
        QTRY_COMPARE(m_server->ActiveConnections(), 1);
        QVERIFY(!kept.Receive());
    }
}

void TestHTTPServer::AddressHoldingFewerIsAnsweredBesideSlowReaders_data()
{
    // Slow readers held by the addresses .5, .6 and .7 of a server with 4
    // slots, 3 per address; whether a client of the fresh address has connected
    // and not asked yet; the newcomer's address; which address gives up an
    // answer for it (null: the newcomer is turned away).
    QTest::addColumn<QList<int>>("held");
    QTest::addColumn<bool>("freshAsking");
    QTest::addColumn<QHostAddress>("newcomer");
    QTest::addColumn<QHostAddress>("gives");
    QTest::newRow("two addresses full, a fresh one asks")
        << QList<int> { 2, 2, 0 } << false << FreshAddress << HolderAddress;
    QTest::newRow("the address holding the most gives")
        << QList<int> { 1, 2, 1 } << false << FreshAddress << OtherAddress;
    // A move between addresses one apart would only swap them.
    QTest::newRow("one fewer than the most is turned away")
        << QList<int> { 2, 1, 1 } << false << ThirdAddress << QHostAddress();
    QTest::newRow("a client still asking stays when a busier address comes")
        << QList<int> { 2, 1, 0 } << true << HolderAddress << QHostAddress();
}

void TestHTTPServer::AddressHoldingFewerIsAnsweredBesideSlowReaders()
{
    QFETCH(QList<int>, held);
    QFETCH(bool, freshAsking);
    QFETCH(QHostAddress, newcomer);
    QFETCH(QHostAddress, gives);
    // Only the test's own steps and the server's room-making end a connection.
    m_server->SetMaxConnections(4);
    m_server->SetMaxConnectionsPerAddress(3);
    m_server->SetIdleTimeout(120000);
    m_server->SetRequestDeadline(120000);
    m_server->SetAnswerDeadline(120000);
    // Far more than the socket buffers hold: every answer stays under way.
    // Made once for every row, as making them takes a while.
    static const QImage picture = NoisePicture(QSize(1600, 900));
    static const QByteArray png = HTTPServer::EncodePng(picture);
    m_server->SetPicture(picture);
    const QList<QHostAddress> addresses { HolderAddress, OtherAddress, ThirdAddress };

    // Each reader takes a byte now and then, and has had the start of its answer.
    std::vector<std::pair<QHostAddress, std::unique_ptr<RawClient>>> readers;
    for (qsizetype a = 0; a < addresses.size(); ++a) {
        for (int i = 0; i < held.at(a); ++i) {
            auto reader = std::make_unique<RawClient>(4096, addresses.at(a));
            QVERIFY(reader->Connected());
            QVERIFY(reader->Send("GET /\r\n"));
            readers.emplace_back(addresses.at(a), std::move(reader));
        }
    }
    for (auto& [from, reader] : readers) {
        QTRY_VERIFY_WITH_TIMEOUT(reader->Receive(1) || !reader->Received().isEmpty(), 30000);
        QVERIFY(!reader->Receive(0));
    }
    std::unique_ptr<RawClient> asking;
    if (freshAsking) {
        asking = std::make_unique<RawClient>(0, FreshAddress);
        QVERIFY(asking->Connected());
    }
    QTRY_COMPARE(m_server->ActiveConnections(), 4);

    RawClient client(0, newcomer);
    QVERIFY(client.Connected());
    QVERIFY(client.Send("GET /\r\n"));
    QVERIFY(client.ReceiveToEnd(30000));
    if (gives.isNull()) {
        QVERIFY(client.Received().isEmpty());
    } else {
        QCOMPARE(client.Received(), png);
    }
    // The giving address lost one reader, cut short; the others kept theirs.
    const auto cutFrom = [&readers](const QHostAddress& address) {
        int cut = 0;
        for (auto& [from, reader] : readers)
            cut += from == address && reader->Receive() ? 1 : 0;
        return cut;
    };
    for (qsizetype a = 0; a < addresses.size(); ++a) {
        const int lost = addresses.at(a) == gives ? 1 : 0;
        QTRY_COMPARE(cutFrom(addresses.at(a)), lost);
        QCOMPARE(m_server->ConnectionsFrom(addresses.at(a)), held.at(a) - lost);
    }
    if (asking) {
        QVERIFY(asking->Send("GET /\r\n"));
        QVERIFY(asking->ReceiveToEnd(30000));
        QCOMPARE(asking->Received(), png);
    }
}

void TestHTTPServer::AnswerNotReadyByTheDeadlineEndsTheRequest()
{
    // The deadline counts from the answer ready, yet the wait for the answer has
    // a bound too: a PNG that is never made holds no slot for good.
    m_server->SetIdleTimeout(120000);
    m_server->SetAnswerWait(300);
    m_server->SetPicture(NoisePicture(QSize(320, 180)));
    auto blocker = std::make_unique<PoolBlocker>();
    RawClient client;
    QVERIFY(client.Send("GET /\r\n"));
    QVERIFY(client.ReceiveToEnd(10000));
    QVERIFY(client.Received().isEmpty());
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
    QTRY_COMPARE(m_server->WaitingClients(), 0);
    blocker->Release();
}

void TestHTTPServer::AnswerDeadlineCountsFromTheAnswerReady()
{
    // One slot per address, so the reader's newcomer needs the reader's slot.
    constexpr int Deadline = 2000;
    m_server->SetMaxConnectionsPerAddress(1);
    m_server->SetIdleTimeout(120000);
    m_server->SetRequestDeadline(120000);
    m_server->SetAnswerDeadline(Deadline);
    m_server->SetAnswerWait(120000);
    m_server->SetPicture(LargePicture());
    // The reader's answer is made long after its request.
    auto blocker = std::make_unique<PoolBlocker>();
    RawClient reader(4096, HolderAddress);
    QVERIFY(reader.Send("GET /\r\n"));
    QTRY_COMPARE(m_server->WaitingClients(), 1);
    // A witness that asks later and may wait no longer than the deadline: once
    // it is cut, a deadline counted from the reader's request has passed.
    m_server->SetAnswerWait(Deadline);
    RawClient witness(0, OtherAddress);
    QVERIFY(witness.Send("GET /\r\n"));
    QTRY_COMPARE(m_server->WaitingClients(), 2);
    QVERIFY(witness.ReceiveToEnd(30000));
    QVERIFY(witness.Received().isEmpty());
    QTRY_COMPARE(m_server->WaitingClients(), 1);
    blocker->Release();

    QTRY_VERIFY_WITH_TIMEOUT(reader.HeardFromServer(), 30000);
    RawClient early(0, HolderAddress);
    QVERIFY(early.Send("GET /\r\n"));
    QVERIFY(early.ReceiveToEnd(10000));
    QVERIFY(early.Received().isEmpty());
    QCOMPARE(m_server->ConnectionsFrom(HolderAddress), 1);

    // Counted from the answer ready, the deadline comes all the same.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->OverdueAnswers(), 1, 30000);
    RawClient late(0, HolderAddress);
    QVERIFY(late.Send("GET /\r\n"));
    QVERIFY(late.ReceiveToEnd(30000));
    QCOMPARE(late.Received(), LargePng());
    QVERIFY(reader.ReceiveToEnd(10000));
    QVERIFY(reader.WasReset());
}

void TestHTTPServer::OverdueAnswerGivesWayOnlyWhenItsSlotIsNeeded_data()
{
    // Slow readers past their deadline, accepted first, and readers within it;
    // the server's bounds; whether the readers past it take a little now and
    // then; the newcomer's address; whether it is answered, and which address
    // gives up its answer past the deadline for it (null: none).
    QTest::addColumn<QList<QHostAddress>>("overdue");
    QTest::addColumn<QList<QHostAddress>>("inTime");
    QTest::addColumn<int>("maxConnections");
    QTest::addColumn<int>("maxPerAddress");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<QHostAddress>("newcomer");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QHostAddress>("gives");
    // As when 16 addresses each hold one slow reader.
    QTest::newRow("every slot, one reader per address")
        << QList { HolderAddress } << QList { OtherAddress } << 2 << 8 << false << FreshAddress << true
        << HolderAddress;
    QTest::newRow("every slot, the reader taking a little now and then")
        << QList { HolderAddress } << QList { OtherAddress } << 2 << 8 << true << FreshAddress << true
        << HolderAddress;
    QTest::newRow("the address's share") << QList { HolderAddress } << QList { HolderAddress } << 16 << 2
                                         << false << HolderAddress << true << HolderAddress;
    QTest::newRow("the address's share, another address past its deadline")
        << QList { OtherAddress } << QList { HolderAddress } << 16 << 1 << false << HolderAddress << false
        << QHostAddress();
    QTest::newRow("a slot free") << QList { HolderAddress } << QList<QHostAddress>() << 16 << 8 << false
                                 << FreshAddress << true << QHostAddress();
    QTest::newRow("every slot, all within their deadline")
        << QList<QHostAddress>() << QList { HolderAddress, OtherAddress } << 2 << 8 << false << FreshAddress
        << false << QHostAddress();
}

void TestHTTPServer::OverdueAnswerGivesWayOnlyWhenItsSlotIsNeeded()
{
    QFETCH(QList<QHostAddress>, overdue);
    QFETCH(QList<QHostAddress>, inTime);
    QFETCH(int, maxConnections);
    QFETCH(int, maxPerAddress);
    QFETCH(bool, reading);
    QFETCH(QHostAddress, newcomer);
    QFETCH(bool, answered);
    QFETCH(QHostAddress, gives);
    // Only the test's own steps and the server's room-making end a connection.
    m_server->SetMaxConnections(maxConnections);
    m_server->SetMaxConnectionsPerAddress(maxPerAddress);
    m_server->SetIdleTimeout(120000);
    m_server->SetRequestDeadline(120000);
    // Far more than the socket buffers hold: every answer stays under way.
    m_server->SetPicture(LargePicture());
    const QByteArray& png = LargePng();

    // Each reader has had the start of its answer.
    std::vector<std::pair<QHostAddress, std::unique_ptr<RawClient>>> readers;
    const auto connect = [this, &readers](const QList<QHostAddress>& from, int deadline) {
        m_server->SetAnswerDeadline(deadline);
        for (const QHostAddress& address : from) {
            auto reader = std::make_unique<RawClient>(4096, address);
            QVERIFY(reader->Connected());
            QVERIFY(reader->Send("GET /\r\n"));
            QTRY_VERIFY_WITH_TIMEOUT(reader->Receive(1) || !reader->Received().isEmpty(), 30000);
            QVERIFY(!reader->Receive(0));
            readers.emplace_back(address, std::move(reader));
        }
    };
    connect(overdue, 200);
    connect(inTime, 120000);
    QCOMPARE(m_server->ActiveConnections(), int(overdue.size() + inTime.size()));
    QTimer slowly;
    QObject::connect(&slowly, &QTimer::timeout, [&readers, overdueCount = overdue.size()] {
        for (qsizetype i = 0; i < overdueCount; ++i)
            readers[size_t(i)].second->Receive(1024);
    });
    if (reading)
        slowly.start(20);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->OverdueAnswers(), int(overdue.size()), 30000);

    RawClient client(0, newcomer);
    QVERIFY(client.Connected());
    QVERIFY(client.Send("GET /\r\n"));
    QVERIFY(client.ReceiveToEnd(30000));
    slowly.stop();
    QCOMPARE(client.Received(), answered ? png : QByteArray());
    // The giving address lost its reader past the deadline, reset; every other
    // reader kept its answer.
    for (size_t i = 0; i < readers.size(); ++i) {
        auto& [from, reader] = readers[i];
        const bool cut = i < size_t(overdue.size()) && from == gives;
        if (cut) {
            QVERIFY(reader->ReceiveToEnd(10000));
            QVERIFY(reader->WasReset());
        } else {
            QVERIFY(!reader->Receive(0));
        }
    }
    const int given = gives.isNull() ? 0 : 1;
    QTRY_COMPARE(m_server->ActiveConnections(), int(readers.size()) - given);
    QCOMPARE(m_server->OverdueAnswers(), int(overdue.size()) - given);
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

void TestHTTPServer::ListenOnTakenPortRetriesUntilFree()
{
    const quint16 takenPort = Port + 1;
    auto blocker = std::make_unique<QTcpServer>();
    QVERIFY(blocker->listen(Host, takenPort));
    HTTPServer server;
    server.SetAddress(Host);
    server.SetPort(takenPort);
    server.SetListenRetryInterval(100);
    QSignalSpy changed(&server, &HTTPServer::ListenStateChanged);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("cannot listen on port %1").arg(takenPort)));
    QVERIFY(!server.Listen());
    QVERIFY(server.ListenError().contains(QString::number(takenPort)));
    QCOMPARE(changed.count(), 1);
    // Still taken a few retries later: the reason stays, nothing else happens.
    QTest::qWait(350);
    QVERIFY(!server.IsListening());
    QVERIFY(!server.ListenError().isEmpty());
    QCOMPARE(changed.count(), 1);
    blocker.reset();
    QTRY_VERIFY_WITH_TIMEOUT(server.IsListening(), 10000);
    QVERIFY(server.ListenError().isEmpty());
    QCOMPARE(changed.count(), 2);
    // Stopping ends the retries too.
    server.StopListening();
    QTest::qWait(300);
    QVERIFY(!server.IsListening());
}

namespace {
bool g_acceptFailed = false;
QtMessageHandler g_previousHandler = nullptr;
void NoteAcceptError(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("cannot accept")))
        g_acceptFailed = true;
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

void TestHTTPServer::AcceptErrorPausesInsteadOfClosing()
{
    m_server->SetAcceptPause(100);
    HalfClosingClient first("GET /\r\n");
    HalfClosingClient second("GET /\r\n");

    // Run the process out of file handles while the first client comes.
    rlimit original {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &original) == 0);
    rlimit lowered = original;
    lowered.rlim_cur = rlim_t(OpenDescriptors() + 16);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
    QList<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.append(fd);
    g_acceptFailed = false;
    g_previousHandler = qInstallMessageHandler(NoteAcceptError);
    first.Start();
    QTest::qWait(0);
    QTRY_VERIFY_WITH_TIMEOUT(g_acceptFailed, 10000);
    qInstallMessageHandler(g_previousHandler);
    for (const int fd : std::as_const(fillers))
        ::close(fd);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &original) == 0);

    // Once handles are free again, the waiting client and a new one are served.
    QTRY_VERIFY_WITH_TIMEOUT(first.Done(), 30000);
    QVERIFY(m_server->IsListening());
    QCOMPARE(first.Received(), QByteArray("Error 404."));
    second.Start();
    QTRY_VERIFY_WITH_TIMEOUT(second.Done(), 30000);
    QCOMPARE(second.Received(), QByteArray("Error 404."));
}

void TestHTTPServer::ClientThatStaysOpenIsReleasedAfterItsAnswer()
{
    // A client that never closes its side and keeps talking must not hold one of
    // the few connection slots for long once it has its answer.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(client >= 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(Host.toIPv4Address());
    QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::send(client, "GET /\r\n", 7, MSG_NOSIGNAL) == 7);
    QTRY_COMPARE(m_server->ActiveConnections(), 1);
    QElapsedTimer clock;
    clock.start();
    while (m_server->ActiveConnections() > 0 && clock.elapsed() < 15000) {
        ::send(client, "more\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
        QTest::qWait(100);
    }
    QCOMPARE(m_server->ActiveConnections(), 0);
    char buffer[64];
    QCOMPARE(::recv(client, buffer, sizeof buffer, MSG_DONTWAIT), ssize_t(10));
    QCOMPARE(QByteArray(buffer, 10), QByteArray("Error 404."));
    ::close(client);
}

void TestHTTPServer::PngIsMadeOnceAndOnlyWhenAsked()
{
    for (int i = 0; i < 5; ++i)
        m_server->SetPicture(Picture(32, 18, qRgb(i * 40, 0, 0)));
    QTest::qWait(50);
    QCOMPARE(m_server->PngsMade(), 0);
    Client first("GET /\r\n");
    Client second("GET /\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(first.closed && second.closed, 10000);
    Client third("GET /\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(third.closed, 10000);
    QCOMPARE(first.received, second.received);
    QCOMPARE(third.received, first.received);
    QCOMPARE(first.received, HTTPServer::EncodePng(Picture(32, 18, qRgb(160, 0, 0))));
    QCOMPARE(m_server->PngsMade(), 1);
}

void TestHTTPServer::PictureReplacedWhileItsPngIsMadeIsAnsweredWhole()
{
    const QImage older = NoisePicture(QSize(640, 360));
    const QImage newer = Picture(64, 36, qRgb(10, 200, 10));
    m_server->SetPicture(older);
    auto blocker = std::make_unique<PoolBlocker>();
    Client early("GET /\r\n");
    QTRY_COMPARE(m_server->WaitingClients(), 1);
    // The GUI thread goes on while the PNG waits: a new picture comes, and a
    // client asking now waits for that one.
    m_server->SetPicture(newer);
    Client late("GET /\r\n");
    QTRY_COMPARE(m_server->WaitingClients(), 2);
    QVERIFY(early.received.isEmpty() && late.received.isEmpty());
    blocker->Release();
    QTRY_VERIFY_WITH_TIMEOUT(early.closed && late.closed, 20000);
    QCOMPARE(early.received, HTTPServer::EncodePng(older));
    QCOMPARE(QImage::fromData(early.received, "PNG"), older);
    QCOMPARE(late.received, HTTPServer::EncodePng(newer));
    QCOMPARE(m_server->PngsMade(), 2);
    QCOMPARE(m_server->WaitingClients(), 0);
    blocker.reset();
}

void TestHTTPServer::ServerGoneWhileItsPngIsMade()
{
    m_server->SetPicture(NoisePicture(QSize(320, 180)));
    auto blocker = std::make_unique<PoolBlocker>();
    Client client("GET /\r\n");
    QTRY_COMPARE(m_server->WaitingClients(), 1);
    m_server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 10000);
    QVERIFY(client.received.isEmpty());
    // The finished PNG comes back to nobody.
    blocker.reset();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
}

void TestHTTPServer::PictureTakenAwayWhileWaiting()
{
    const QImage first = Picture(32, 18, qRgb(1, 2, 3));
    m_server->SetPicture(first);
    auto blocker = std::make_unique<PoolBlocker>();
    Client early("GET /\r\n");
    QTRY_COMPARE(m_server->WaitingClients(), 1);
    m_server->SetPicture(Picture(32, 18, qRgb(4, 5, 6)));
    Client late("GET /\r\n");
    QTRY_COMPARE(m_server->WaitingClients(), 2);
    m_server->SetPicture(QImage());
    blocker->Release();
    // Nobody is left waiting for a picture that will not come.
    QTRY_VERIFY_WITH_TIMEOUT(early.closed && late.closed, 10000);
    QCOMPARE(early.received, HTTPServer::EncodePng(first));
    QCOMPARE(late.received, QByteArray("Error 404."));
}

void TestHTTPServer::RecycledPictureStaysWholeWhileItsPngWaits()
{
    // The tile's pictures come from a ring of reused images: while a client's
    // PNG waits to be made, the tile moves on past the ring's size.
    PicturePreparer preparer;
    const QImage first = NoisePicture(QSize(320, 180));
    m_server->SetPicture(preparer.Prepare(BmpBytes(first), QSize(160, 90)).picture);
    auto blocker = std::make_unique<PoolBlocker>();
    Client early("GET /\r\n");
    QTRY_COMPARE(m_server->WaitingClients(), 1);
    for (int i = 0; i < 2 * preparer.Pictures().Capacity(); ++i)
        m_server->SetPicture(
            preparer.Prepare(BmpBytes(Picture(320, 180, qRgb(i, 100, 200))), QSize(160, 90)).picture);
    blocker->Release();
    QTRY_VERIFY_WITH_TIMEOUT(early.closed, 20000);
    QCOMPARE(QImage::fromData(early.received, "PNG").convertToFormat(QImage::Format_RGB32), first);
}

void TestHTTPServer::PngIsWrittenAtAFastLevel_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("32-bit picture") << QImage::Format_RGB32;
    QTest::newRow("24-bit picture, as decoded") << QImage::Format_BGR888;
}

void TestHTTPServer::PngIsWrittenAtAFastLevel()
{
    QFETCH(QImage::Format, format);
    const QImage picture = NoisePicture(QSize(641, 360));
    const QByteArray png = HTTPServer::EncodePng(picture.convertToFormat(format));
    QCOMPARE(PngLevelField(png), 0);
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), picture);
}

QTEST_GUILESS_MAIN(TestHTTPServer)
#include "TestHTTPServer.moc"
