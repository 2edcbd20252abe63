// The memory of pictures being read is shared fairly between devices: links
// that crawl with pictures reserved, larger than the others' or of their
// size, keep them, and the others read beside them.
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureReservation.h"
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

// A crawling link's headers and first rows.
constexpr qsizetype CrawlStart = 4096;

// What reading a picture reserves, as its receiver reckons it from its start.
qsizetype ReadingOf(const QByteArray& bytes)
{
    return PictureReservation::BytesFor(BmpDecoder::Examine(bytes.first(CrawlStart)), CrawlStart);
}

} // namespace

class TestReadingShares final : public QObject
{
    Q_OBJECT

private slots:
    void ShareRule_data();
    void ShareRule();
    void WaiterLeavingWakesTheOthers();
    void HealthyReadsBesideCrawlers_data();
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
    QTest::newRow("no larger than one being read, past the bound")
        << QList<qsizetype> { 60 } << 0 << qsizetype(51) << true;
    QTest::newRow("of the size being read, the bound full")
        << QList<qsizetype> { 25, 25, 25, 25 } << 0 << qsizetype(25) << true;
    QTest::newRow("of the size being read, beside waiters")
        << QList<qsizetype> { 25, 25, 25, 25 } << 2 << qsizetype(25) << true;
    QTest::newRow("larger than any being read, past the bound and its share")
        << QList<qsizetype> { 60 } << 0 << qsizetype(61) << false;
    QTest::newRow("within its share past the bound") << QList<qsizetype> { 90 } << 0 << qsizetype(50) << true;
    QTest::newRow("beside two over their shares")
        << QList<qsizetype> { 45, 45 } << 0 << qsizetype(30) << true;
    QTest::newRow("up to twice the bound") << QList<qsizetype> { 100, 50, 33 } << 0 << qsizetype(17) << true;
    QTest::newRow("twice the bound full of pictures of its size")
        << QList<qsizetype> { 25, 25, 25, 25, 25, 25, 25, 25 } << 0 << qsizetype(25) << false;
    QTest::newRow("within its share, past twice the bound")
        << QList<qsizetype> { 100, 50, 33 } << 0 << qsizetype(18) << true;
    QTest::newRow("within its share, twice the bound and a picture reserved")
        << QList<qsizetype> { 100, 50, 33, 18 } << 0 << qsizetype(10) << false;
    QTest::newRow("past twice the bound, the share counts the waiters")
        << QList<qsizetype> { 100, 60, 40 } << 1 << qsizetype(21) << false;
    QTest::newRow("past twice the bound, within the share counting the waiters")
        << QList<qsizetype> { 100, 60, 40 } << 1 << qsizetype(20) << true;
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
    int holders[3] {};
    int large = 0;
    int small = 0;
    // Twice the bound is reserved: only a picture within its share goes.
    QVERIFY(budget.Reserve(&holders[0], 100, {}));
    QVERIFY(budget.Reserve(&holders[1], 60, {}));
    QVERIFY(budget.Reserve(&holders[2], 40, {}));
    QVERIFY(!budget.Reserve(&large, 1000, [] {}));
    int woken = 0;
    QVERIFY(!budget.Reserve(&small, 25, [&woken] { ++woken; }));
    budget.StopWaiting(&large);
    QCOMPARE(woken, 1);
    QVERIFY(budget.Reserve(&small, 25, {}));
    QCOMPARE(budget.ReadersWaiting(), 0);
}

void TestReadingShares::HealthyReadsBesideCrawlers_data()
{
    // Crawling links each send the start of a crawl picture; the healthy
    // device sends whole pictures of healthySize.
    QTest::addColumn<QByteArray>("crawl");
    QTest::addColumn<QSize>("healthySize");
    QTest::addColumn<int>("crawlers");
    QTest::addColumn<int>("holding"); // the others wait
    QTest::addColumn<qsizetype>("bound");
    const QByteArray large = GreyBmp32(QSize(1200, 800));
    const qsizetype largeReading = ReadingOf(large);
    // Two crawlers hold past the bound, the third waits.
    QTest::newRow("larger crawlers, past the bound")
        << large << QSize(800, 600) << 3 << 2 << largeReading + largeReading / 4;
    // Twice the bound has no room for the healthy picture: it goes within
    // its share.
    QTest::newRow("larger crawlers fill twice the bound")
        << large << QSize(400, 300) << 3 << 2 << largeReading + largeReading / 50;
    // Crawlers of the healthy device's size fill the bound and keep it full.
    const QSize size(800, 600);
    const QByteArray same = BmpBytes(NoisePicture(size, 11));
    const qsizetype sameReading = ReadingOf(same);
    QTest::newRow("crawlers of its size fill the bound")
        << same << size << 3 << 3 << 3 * sameReading + sameReading / 2;
    QTest::newRow("crawlers of its size past the bound")
        << same << size << 5 << 5 << 3 * sameReading + sameReading / 2;
}

void TestReadingShares::HealthyReadsBesideCrawlers()
{
    // Crawling links have reserved their pictures and keep them; a healthy
    // device's pictures are read beside them all along.
    QFETCH(QByteArray, crawl);
    QFETCH(QSize, healthySize);
    QFETCH(int, crawlers);
    QFETCH(int, holding);
    QFETCH(qsizetype, bound);
    const qsizetype crawlReading = ReadingOf(crawl);
    const QImage healthyPicture = NoisePicture(healthySize);
    const QByteArray healthy = BmpBytes(healthyPicture);
    const QImage expected = BmpDecoder::Decode(healthy).image;
    QVERIFY(!expected.isNull());
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, bound);
    std::vector<std::unique_ptr<LoneReceiver>> crawling;
    std::vector<std::unique_ptr<PicturePush>> crawls;
    for (int i = 0; i < crawlers; ++i) {
        crawling.push_back(std::make_unique<LoneReceiver>(ReaderSetup(i, budget)));
        QVERIFY(crawling.back()->port != 0);
        crawls.push_back(std::make_unique<PicturePush>(ExtenderAddress(i), QHostAddress(PcAddress),
            crawling.back()->port, crawl.first(CrawlStart), false));
        if (i < holding)
            QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), (i + 1) * crawlReading, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(budget.ReadersWaiting(), crawlers - holding, 10000);

    LoneReceiver healthyReader(ReaderSetup(crawlers, budget));
    QVERIFY(healthyReader.port != 0);
    for (int picture = 1; picture <= 3; ++picture) {
        PicturePush push(ExtenderAddress(crawlers), QHostAddress(PcAddress), healthyReader.port, healthy);
        QTRY_COMPARE_WITH_TIMEOUT(healthyReader.delivered->size(), qsizetype(picture), 10000);
        QVERIFY(SameBytes(healthyReader.delivered->last(), expected));
        QTRY_VERIFY_WITH_TIMEOUT(push.closed, 10000);
    }
    QCOMPARE(budget.ReadersWaiting(), crawlers - holding);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), holding * crawlReading, 10000);
    QVERIFY2(budget.ReservedPeak() <= 2 * bound + healthy.size(),
        qPrintable(QString::number(budget.ReservedPeak())));

    // Once the crawls come whole, every picture arrives.
    for (std::unique_ptr<PicturePush>& push : crawls) {
        push->socket.write(crawl.sliced(CrawlStart));
        push->socket.flush();
    }
    for (const std::unique_ptr<LoneReceiver>& crawler : crawling)
        QTRY_COMPARE_WITH_TIMEOUT(crawler->delivered->size(), qsizetype(1), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), qsizetype(0), 10000);
}

QTEST_GUILESS_MAIN(TestReadingShares)
#include "TestReadingShares.moc"
