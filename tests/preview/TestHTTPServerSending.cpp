#include <QImage>
#include <QTest>
#include <QTimer>

#include <memory>

#include "preview/HTTPServer.h"
#include "tests/preview/TestHTTPServerClients.h"
#include "tests/support/FreePorts.h"
#include "tests/support/TestPictures.h"

// The picture server's tests have 127.0.31.0/24: this executable .101
// upwards, TestHTTPServer .1 to .99.
const QHostAddress Host(QStringLiteral("127.0.31.101"));
quint16 Port = 0;

// How the picture server sends an answer: to a client that reads slowly, stops
// reading or closes its own side, and when the server stops midway.
class TestHTTPServerSending : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void LoneSlowReaderGetsTheWholeAnswer_data();
    void LoneSlowReaderGetsTheWholeAnswer();
    void StalledAnswerIsResetAtTheIdleTimeout();
    void SlowReaderIsCutOnlyOnceItStopsTaking_data();
    void SlowReaderIsCutOnlyOnceItStopsTaking();
    void StoppedServerResetsOnlyAnswersNotYetWhole_data();
    void StoppedServerResetsOnlyAnswersNotYetWhole();
    void HalfClosingClientGetsTheWholeAnswer_data();
    void HalfClosingClientGetsTheWholeAnswer();

private:
    std::unique_ptr<HTTPServer> m_server;
};

void TestHTTPServerSending::initTestCase()
{
    Port = FreePortBlock(Host, 1);
    QVERIFY(Port != 0);
}

void TestHTTPServerSending::init()
{
    m_server = ListeningServer();
    QVERIFY(m_server);
}

void TestHTTPServerSending::cleanup()
{
    m_server.reset();
}

void TestHTTPServerSending::LoneSlowReaderGetsTheWholeAnswer_data()
{
    // Bytes taken every 20 ms, through a small receive buffer, until the answer
    // is past its deadline.
    QTest::addColumn<int>("bytesPerRead");
    QTest::newRow("reads a little now and then") << 1024;
    QTest::newRow("reads nothing for a while") << 0;
    // Progress far more often than the deadline, yet seconds for the whole
    // answer.
    QTest::newRow("reads steadily, too slowly to finish in time") << 65536;
}

void TestHTTPServerSending::LoneSlowReaderGetsTheWholeAnswer()
{
    QFETCH(int, bytesPerRead);
    // Far more than the socket buffers hold, and long idle times: only the
    // answer's deadline could end it within the test's wait.
    m_server->SetPicture(LargePicture());
    m_server->SetIdleTimeout(120000);
    // Its PNG made first, so the deadline is spent on sending.
    Client first("GET /\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(first.closed, 30000);
    QCOMPARE(first.received, LargePng());
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
    m_server->SetAnswerDeadline(300);

    RawClient reader(4096);
    QVERIFY(reader.Send("GET /\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.HeardFromServer(), 20000);
    QTimer slowly;
    QObject::connect(&slowly, &QTimer::timeout, [&reader, bytesPerRead] {
        if (bytesPerRead > 0)
            reader.Receive(bytesPerRead);
    });
    slowly.start(20);
    // Nobody else asks: past its deadline, it keeps its slot.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->OverdueAnswers(), 1, 20000);
    slowly.stop();
    QVERIFY(reader.ReceiveToEnd(30000));
    QVERIFY(!reader.WasReset());
    QCOMPARE(reader.Received().size(), first.received.size());
    QVERIFY(reader.Received() == first.received);
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
}

void TestHTTPServerSending::StalledAnswerIsResetAtTheIdleTimeout()
{
    // A reader that takes nothing keeps no slot for good, and what the system
    // still holds of its answer must not reach it as if the answer were whole.
    m_server->SetPicture(LargePicture());
    Client first("GET /\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(first.closed, 30000);
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
    m_server->SetIdleTimeout(300);
    RawClient reader(4096);
    QVERIFY(reader.Send("GET /\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.HeardFromServer(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ActiveConnections(), 0, 20000);
    QVERIFY(reader.ReceiveToEnd(10000));
    QVERIFY(reader.WasReset());
    QVERIFY(reader.Received().size() < first.received.size());
}

void TestHTTPServerSending::SlowReaderIsCutOnlyOnceItStopsTaking_data()
{
    // For how many idle times the reader takes a little 20 times in each,
    // before it takes the rest at once or stops.
    QTest::addColumn<int>("slowIdleTimes");
    QTest::addColumn<bool>("stops");
    QTest::newRow("takes a little within every idle time") << 2 << false;
    QTest::newRow("stops taking") << 1 << true;
}

void TestHTTPServerSending::SlowReaderIsCutOnlyOnceItStopsTaking()
{
    QFETCH(int, slowIdleTimes);
    QFETCH(bool, stops);
    // Far more than the socket buffers hold; what the reader takes in its
    // slow idle times frees too little of them to wake the server's writer.
    constexpr int IdleMs = 2000;
    constexpr int TakeMs = IdleMs / 20;
    m_server->SetPicture(LargePicture());
    const QByteArray& png = LargePng();
    // Its PNG made first: the idle time runs while the answer is made too,
    // and a busy machine may take longer than that to make it.
    {
        RawClient first;
        QVERIFY(first.Send("GET /\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->PngsMade(), 1, 60000);
    }
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
    m_server->SetIdleTimeout(IdleMs);
    RawClient reader(4096);
    QVERIFY(reader.Send("GET /\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.Receive(1) || !reader.Received().isEmpty(), 30000);
    QVERIFY2(!reader.Receive(0), "cut before its answer began");
    // 4 KiB a time, about half of what the reader's system holds: it takes
    // more only once that much is free. Each idle time holds 20 takes.
    int slowTakes = 0;
    QTimer slowly;
    QObject::connect(&slowly, &QTimer::timeout, [&reader, &slowTakes] {
        reader.Receive(4096);
        ++slowTakes;
    });
    slowly.start(TakeMs);
    QTRY_VERIFY_WITH_TIMEOUT(slowTakes >= slowIdleTimes * IdleMs / TakeMs || reader.Receive(0), 120000);
    slowly.stop();
    QVERIFY2(!reader.Receive(0), "cut while taking a little within every idle time");
    if (stops) {
        // Nothing taken meanwhile, or the reader would not have stopped.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->ActiveConnections(), 0, 30000);
        QVERIFY(reader.ReceiveToEnd(10000));
        QVERIFY(reader.WasReset());
        QVERIFY(reader.Received().size() < png.size());
        return;
    }
    // The rest at once, byte for byte.
    QVERIFY(reader.ReceiveToEnd(60000));
    QVERIFY(!reader.WasReset());
    QCOMPARE(reader.Received().size(), png.size());
    QVERIFY(reader.Received() == png);
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
}

void TestHTTPServerSending::StoppedServerResetsOnlyAnswersNotYetWhole_data()
{
    // The picture, whether the server is destroyed (its tile gone) rather than
    // only stopped, and whether the answer is reset. The reader takes nothing
    // before the stop, so what the system still holds of the answer is sent
    // after it unless the answer is reset.
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<bool>("destroyed");
    QTest::addColumn<bool>("reset");
    // Far more than the socket buffers hold.
    QTest::newRow("answer midway, server stopped") << LargePicture() << false << true;
    QTest::newRow("answer midway, server destroyed") << LargePicture() << true << true;
    // More than the reader's buffer, a small part of what the server's system
    // takes at once: handed over whole at the first write.
    QTest::newRow("answer whole, partly still held by the system")
        << NoisePicture(QSize(160, 90)) << false << false;
}

void TestHTTPServerSending::StoppedServerResetsOnlyAnswersNotYetWhole()
{
    QFETCH(QImage, picture);
    QFETCH(bool, destroyed);
    QFETCH(bool, reset);
    m_server->SetPicture(picture);
    const QByteArray png = picture == LargePicture() ? LargePng() : HTTPServer::EncodePng(picture);
    RawClient reader(4096);
    QVERIFY(reader.Send("GET /\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.HeardFromServer(), 30000);
    QVERIFY(!reader.Receive(0));
    if (destroyed)
        m_server.reset();
    else
        m_server->StopListening();
    QVERIFY(reader.ReceiveToEnd(60000));
    QCOMPARE(reader.WasReset(), reset);
    if (reset) {
        QVERIFY(reader.Received().size() < png.size());
    } else {
        QCOMPARE(reader.Received().size(), png.size());
        QVERIFY(reader.Received() == png);
    }
}

void TestHTTPServerSending::HalfClosingClientGetsTheWholeAnswer_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::newRow("no picture") << QImage();
    QTest::newRow("small picture") << Picture(64, 36, qRgb(10, 200, 10));
    QTest::newRow("picture larger than the socket buffers") << NoisePicture(QSize(1200, 900));
}

void TestHTTPServerSending::HalfClosingClientGetsTheWholeAnswer()
{
    QFETCH(QImage, picture);
    if (!picture.isNull())
        m_server->SetPicture(picture);
    const QByteArray expected = picture.isNull() ? QByteArray("Error 404.") : HTTPServer::EncodePng(picture);
    HalfClosingClient client("GET / HTTP/1.0\r\n\r\n");
    client.Start();
    QTRY_VERIFY_WITH_TIMEOUT(client.Done(), 30000);
    QVERIFY(!client.Failed());
    QCOMPARE(client.Received().size(), expected.size());
    QVERIFY(client.Received() == expected);
    // The connection is gone on the server's side too.
    QTRY_COMPARE(m_server->ActiveConnections(), 0);
}

QTEST_GUILESS_MAIN(TestHTTPServerSending)
#include "TestHTTPServerSending.moc"
