// The memory of pictures being read is shared fairly between devices: a link
// that crawls with a large picture reserved holds at most its share, and the
// others read beside it.
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureBudget.h"
#include "tests/support/LoneReceiver.h"
#include "tests/support/PicturePush.h"
#include "tests/support/TestPictures.h"

namespace {

// 127.0.39.0/24 belongs to this test.
const QString PcAddress = QStringLiteral("127.0.39.1");

QString ExtenderAddress(int index)
{
    return QStringLiteral("127.0.39.%1").arg(10 + index);
}

// One device's picture receiver on a budget of the test's, its pictures
// taken as they are handed over.
LoneReceiver::Setup ReaderSetup(int index, PictureBudget& budget)
{
    LoneReceiver::Setup setup { QStringLiteral("Reader"), index, QHostAddress(PcAddress),
        QHostAddress(ExtenderAddress(index)), {}, true, &budget };
    // Crawling links never reach the stall limit.
    setup.limits.StallTimeoutMs = 120000;
    return setup;
}

// A grey bottom-up 32-bit BMP: its rows are read straight into the picture,
// so reading it reserves the picture alone.
QByteArray GreyBmp32(const QSize& size)
{
    const qsizetype row = qsizetype(size.width()) * 4;
    QByteArray bytes(54 + row * size.height(), char(0x80));
    const auto put32
        = [&bytes](int at, quint32 value) { qToLittleEndian<quint32>(value, bytes.data() + at); };
    bytes.fill(0, 54);
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, quint32(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(size.width()));
    put32(22, quint32(size.height()));
    bytes[26] = 1;
    bytes[28] = 32;
    return bytes;
}

} // namespace

class TestReadingShares final : public QObject
{
    Q_OBJECT

private slots:
    void ShareRule_data();
    void ShareRule();
    void WaiterLeavingWakesTheOthers();
    void HealthyReadsBesideCrawlers();
};

void TestReadingShares::ShareRule_data()
{
    // A bound of 100 bytes; each holding is one reader's, taken in order.
    QTest::addColumn<QList<qsizetype>>("holdings");
    QTest::addColumn<int>("waiters");
    QTest::addColumn<qsizetype>("asked");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("alone, larger than the bound") << QList<qsizetype> {} << 0 << qsizetype(150) << true;
    QTest::newRow("fits beside another") << QList<qsizetype> { 60 } << 0 << qsizetype(40) << true;
    QTest::newRow("over the bound and its share") << QList<qsizetype> { 60 } << 0 << qsizetype(51) << false;
    QTest::newRow("within its share past the bound") << QList<qsizetype> { 90 } << 0 << qsizetype(50) << true;
    QTest::newRow("the share counts the waiters") << QList<qsizetype> { 90 } << 1 << qsizetype(34) << false;
    QTest::newRow("within the share counting the waiters")
        << QList<qsizetype> { 90 } << 1 << qsizetype(33) << true;
    QTest::newRow("beside two over their shares")
        << QList<qsizetype> { 45, 45 } << 0 << qsizetype(30) << true;
    QTest::newRow("within its share, up to twice the bound")
        << QList<qsizetype> { 100, 50, 33 } << 0 << qsizetype(17) << true;
    QTest::newRow("within its share, past twice the bound")
        << QList<qsizetype> { 100, 50, 33 } << 0 << qsizetype(18) << false;
}

void TestReadingShares::ShareRule()
{
    QFETCH(QList<qsizetype>, holdings);
    QFETCH(int, waiters);
    QFETCH(qsizetype, asked);
    QFETCH(bool, admitted);
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, 100);
    std::vector<int> readers(holdings.size() + waiters + 1);
    for (qsizetype i = 0; i < holdings.size(); ++i)
        QVERIFY(budget.Reserve(&readers[size_t(i)], holdings.at(i), {}));
    for (int i = 0; i < waiters; ++i)
        QVERIFY(!budget.Reserve(&readers[size_t(holdings.size() + i)], 1000, [] {}));
    QCOMPARE(budget.Reserve(&readers.back(), asked, [] {}), admitted);
}

void TestReadingShares::WaiterLeavingWakesTheOthers()
{
    // One fewer waiting makes the others' shares larger: they ask again.
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, 100);
    int holder = 0;
    int large = 0;
    int small = 0;
    QVERIFY(budget.Reserve(&holder, 90, {}));
    QVERIFY(!budget.Reserve(&large, 1000, [] {}));
    int woken = 0;
    QVERIFY(!budget.Reserve(&small, 40, [&woken] { ++woken; }));
    budget.StopWaiting(&large);
    QCOMPARE(woken, 1);
    QVERIFY(budget.Reserve(&small, 40, {}));
    QCOMPARE(budget.ReadersWaiting(), 0);
}

void TestReadingShares::HealthyReadsBesideCrawlers()
{
    // Crawling links have reserved large pictures and keep them; a healthy
    // device's pictures, within its share, are read beside them all along.
    const QSize largeSize(1200, 800);
    const qsizetype largeReading = qsizetype(largeSize.width()) * largeSize.height() * 4;
    const QByteArray large = GreyBmp32(largeSize);
    const qsizetype largeStart = 4096; // the headers and the first rows
    const QImage healthyPicture = NoisePicture(QSize(800, 600));
    const QByteArray healthy = BmpBytes(healthyPicture);
    const QImage expected = BmpDecoder::Decode(healthy).image;
    QVERIFY(!expected.isNull());
    // Two crawlers fill the bound: the healthy picture fits only within its share.
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes,
        2 * largeReading + largeReading / 4);
    constexpr int Crawlers = 3;
    std::vector<std::unique_ptr<LoneReceiver>> crawlers;
    std::vector<std::unique_ptr<PicturePush>> crawls;
    for (int i = 0; i < Crawlers; ++i) {
        crawlers.push_back(std::make_unique<LoneReceiver>(ReaderSetup(i, budget)));
        QVERIFY(crawlers.back()->port != 0);
        crawls.push_back(std::make_unique<PicturePush>(ExtenderAddress(i), QHostAddress(PcAddress),
            crawlers.back()->port, large.first(largeStart), false));
        // Two reserve their pictures; the third, over its share, waits.
        if (i < 2)
            QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), (i + 1) * largeReading, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(budget.ReadersWaiting(), 1, 10000);

    LoneReceiver healthyReader(ReaderSetup(Crawlers, budget));
    QVERIFY(healthyReader.port != 0);
    for (int picture = 1; picture <= 3; ++picture) {
        PicturePush push(ExtenderAddress(Crawlers), QHostAddress(PcAddress), healthyReader.port, healthy);
        QTRY_COMPARE_WITH_TIMEOUT(healthyReader.delivered->size(), qsizetype(picture), 10000);
        QVERIFY(SameBytes(healthyReader.delivered->last(), expected));
        QTRY_VERIFY_WITH_TIMEOUT(push.closed, 10000);
    }
    QCOMPARE(budget.ReadersWaiting(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), 2 * largeReading, 10000);

    // Once the crawls come whole, every picture arrives.
    for (std::unique_ptr<PicturePush>& crawl : crawls) {
        crawl->socket.write(large.sliced(largeStart));
        crawl->socket.flush();
    }
    for (const std::unique_ptr<LoneReceiver>& crawler : crawlers)
        QTRY_COMPARE_WITH_TIMEOUT(crawler->delivered->size(), qsizetype(1), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), qsizetype(0), 10000);
}

QTEST_GUILESS_MAIN(TestReadingShares)
#include "TestReadingShares.moc"
