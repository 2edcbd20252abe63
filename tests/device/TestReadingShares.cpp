// The memory of pictures being read is bounded and reserved only for pictures
// whose bytes are there to read, and readings whose links crawl give way to
// the pictures waiting for it: healthy devices read beside any number of
// crawlers, of any size. A crawler whose bytes never come holds nothing and
// ends as a stalled reading does; a slow link keeps its memory while nobody
// waits, and fast senders of large pictures never give way.
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureReservation.h"
#include "tests/support/LoneReceiver.h"
#include "tests/support/MessageCounter.h"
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
    std::fill_n(bytes.data(), 54, char(0));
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

// A crawling link's headers and first rows: more than a picture waits for
// before it is read, so it is read, and then crawls.
constexpr qsizetype CrawlStart = 80 * 1024;
// A link that crawls from its start: its headers and a few rows, less than a
// picture waits for before it is read.
constexpr qsizetype FewBytes = 4096;

// Short enough for a test, long beside any pause of a working link's reading.
constexpr qint64 TestWindowMs = 500;

// A reading held at a fake time, with what its reader has read.
struct HeldReading
{
    int reader = 0;
    std::atomic<qint64> progress { 0 };
    bool toldToGiveWay = false;

    PictureBudget::Reading Reading()
    {
        return { &progress, [this] { toldToGiveWay = true; } };
    }
};

// A 16-bit picture: decoded from its bytes, read into a buffer beside it.
QByteArray Bmp16(const QSize& size)
{
    BmpForm form;
    form.bits = 16;
    form.size = size;
    return FormedBmp(form);
}

// Devices played on a budget with a fake clock, as their receivers drive it:
// each asks for its picture's memory, holds it once let in (reading what its
// link brings), and gives it back once told to give way, then asks anew for
// its next picture.
struct PlayedWall
{
    struct Device
    {
        HeldReading reading;
        qsizetype bytes = 0;
        bool proven = true;
        qint64 wholeMs = 0; // when it last brought a whole picture
        bool holding = false;
        bool asking = false;
        qint64 admittedMs = -1; // its last picture's, once let in
    };

    std::shared_ptr<qint64> now = std::make_shared<qint64>(1000);
    PictureBudget budget;
    std::vector<std::unique_ptr<Device>> devices;
    int admissions = 0; // pictures let in so far

    PlayedWall(qsizetype bound, qint64 windowMs)
        : budget(
            PictureBudget::MaxWaitingBytes, [now = now] { return *now; }, PictureBudget::MaxSpareBytes, bound,
            windowMs)
    {
    }

    Device& Add(qsizetype bytes, bool proven, qint64 wholeMs)
    {
        devices.push_back(std::make_unique<Device>());
        Device& device = *devices.back();
        device.bytes = bytes;
        device.proven = proven;
        device.wholeMs = wholeMs;
        device.asking = true;
        return device;
    }

    // The device asks for its picture's memory; true once it holds it.
    bool Ask(Device& device)
    {
        if (!device.asking)
            return device.holding;
        PictureBudget::Reading reading = device.reading.Reading();
        reading.proven = device.proven;
        reading.sinceWholeMs = *now - device.wholeMs;
        if (!budget.Reserve(
                &device.reading.reader, device.bytes, [] {}, reading))
            return false;
        device.asking = false;
        device.holding = true;
        device.admittedMs = *now;
        ++admissions;
        return true;
    }

    // The device's picture is whole: it gives its memory back and asks for
    // its next one.
    void Whole(Device& device)
    {
        budget.Unreserve(&device.reading.reader);
        device.holding = false;
        device.proven = true;
        device.wholeMs = *now;
        device.asking = true;
    }

    // Those told to give way give their memory back; their devices, no
    // longer proven, ask anew for their next pictures.
    void GiveWay()
    {
        for (const std::unique_ptr<Device>& device : devices) {
            if (!std::exchange(device->reading.toldToGiveWay, false))
                continue;
            budget.Unreserve(&device->reading.reader);
            device->holding = false;
            device->proven = false;
            device->asking = true;
        }
    }
};

// A link bringing a picture's bytes steadily at 1 Mbit/s over push, from
// once it is connected: each look sends what is due by then, so a late one
// catches up.
struct SteadyLink
{
    static constexpr qint64 BytesPerSecond = 1000 * 1000 / 8;

    PicturePush& push;
    QByteArray bytes;
    QElapsedTimer sending;
    qsizetype sent = 0;
    QTimer pace;

    SteadyLink(PicturePush& to, const QByteArray& picture)
        : push(to)
        , bytes(picture)
    {
        QObject::connect(&pace, &QTimer::timeout, [this] { Send(); });
        pace.start(20);
    }

    void Send()
    {
        if (!sending.isValid()) {
            if (push.socket.state() != QAbstractSocket::ConnectedState)
                return;
            sending.start();
        }
        const qsizetype due = std::min<qsizetype>(bytes.size(), sending.elapsed() * BytesPerSecond / 1000);
        if (due > sent) {
            push.socket.write(bytes.sliced(sent, due - sent));
            sent = due;
        }
    }
};

// What gives way to a waiting picture: readings held a window of a budget
// with a window of 1000 ms (so crawling is less than 32 KiB read over it).
constexpr qint64 UnitWindowMs = 1000;
constexpr qint64 Crawl = 4 * 1024; // read over the window, crawling over a quarter of it too
constexpr qint64 Fast = 4 * 1024 * 1024;

// A whole picture that proves a link works.
QByteArray SmallPicture()
{
    return BmpBytes(NoisePicture(QSize(64, 48), 5));
}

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
    void Admission_data();
    void Admission();
    void GivingWay_data();
    void GivingWay();
    void MemoryGivenBackIsKeptForTheWaiter();
    void HealthyReadsBesideCrawlers_data();
    void HealthyReadsBesideCrawlers();
    void SlowLinkKeepsItsMemoryWhileNobodyWaits();
    void FastSendersOfLargePicturesNeverGiveWay();
    void PictureWithoutItsBytesHoldsNothing_data();
    void PictureWithoutItsBytesHoldsNothing();
    void CrawlersWithoutTheirBytesMakeNoneGiveWay();
    void HealthyReadsBesideMixedCrawlers_data();
    void HealthyReadsBesideMixedCrawlers();
    void ReadingsNotProvenShareHalf_data();
    void ReadingsNotProvenShareHalf();
    void HealthyNeverWaitsForLinksThatCrawlAgain();
    void ReadingsNotProvenAreJudgedSooner_data();
    void ReadingsNotProvenAreJudgedSooner();
    void SteadySlowLinkNeverGivesWay_data();
    void SteadySlowLinkNeverGivesWay();
    void SteadySlowLinkKeepsItsPictureWhileOthersWait();
    void HealthyGoesBeforeCrawlersThatWaited_data();
    void HealthyGoesBeforeCrawlersThatWaited();
    void NoWaiterWaitsForEver_data();
    void NoWaiterWaitsForEver();
    void ReadingReadLateKeepsItsMemory_data();
    void ReadingReadLateKeepsItsMemory();
    void SlowLinkOnABusyThreadKeepsItsPicture();
};

void TestReadingShares::Admission_data()
{
    // A bound of 100 bytes; each holding is one reader's, taken in order.
    QTest::addColumn<QList<qsizetype>>("holdings");
    QTest::addColumn<qsizetype>("asked");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("alone, larger than the bound") << QList<qsizetype> {} << qsizetype(150) << true;
    QTest::newRow("fits beside another") << QList<qsizetype> { 60 } << qsizetype(40) << true;
    QTest::newRow("no larger than one being read, past the bound")
        << QList<qsizetype> { 60 } << qsizetype(41) << false;
    QTest::newRow("of the size being read, the bound full")
        << QList<qsizetype> { 25, 25, 25, 25 } << qsizetype(25) << false;
    QTest::newRow("small, beside a large one past the bound")
        << QList<qsizetype> { 150 } << qsizetype(1) << false;
}

void TestReadingShares::Admission()
{
    QFETCH(QList<qsizetype>, holdings);
    QFETCH(qsizetype, asked);
    QFETCH(bool, admitted);
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, 100);
    std::vector<int> readers(holdings.size() + 1);
    for (qsizetype i = 0; i < holdings.size(); ++i)
        QVERIFY(budget.Reserve(&readers[size_t(i)], holdings.at(i), {}));
    QCOMPARE(budget.Reserve(&readers.back(), asked, [] {}), admitted);
}

void TestReadingShares::GivingWay_data()
{
    // A bound of 100 bytes; each holding (its bytes, what it read over the
    // window) is one reader's, held a whole window (or, young, half of one)
    // before a picture of asked bytes waits.
    QTest::addColumn<QList<qsizetype>>("holdings");
    QTest::addColumn<QList<qint64>>("read");
    QTest::addColumn<bool>("young");
    QTest::addColumn<qsizetype>("asked");
    QTest::addColumn<QList<int>>("givingWay");
    QTest::newRow("a crawler gives way") << QList<qsizetype> { 60, 40 } << QList<qint64> { Crawl, Fast }
                                         << false << qsizetype(30) << QList<int> { 0 };
    QTest::newRow("the one that read least goes")
        << QList<qsizetype> { 30, 30, 40 } << QList<qint64> { Crawl, 0, Crawl / 2 } << false << qsizetype(30)
        << QList<int> { 1 };
    QTest::newRow("as many as the waiter needs")
        << QList<qsizetype> { 25, 25, 25, 25 } << QList<qint64> { 0, 10, 20, Crawl } << false << qsizetype(60)
        << QList<int> { 0, 1, 2 };
    QTest::newRow("all crawlers, for a picture larger than the bound") << QList<qsizetype> { 50,
        50 } << QList<qint64> { 0, Fast } << false << qsizetype(150) << QList<int> { 0 };
    QTest::newRow("a fast reader of a large picture")
        << QList<qsizetype> { 90 } << QList<qint64> { Fast } << false << qsizetype(20) << QList<int> {};
    QTest::newRow("just above the crawling rate")
        << QList<qsizetype> { 90 }
        << QList<qint64> { PictureBudget::CrawlBytesPerSecond * UnitWindowMs / 1000 } << false
        << qsizetype(20) << QList<int> {};
    QTest::newRow("crawlers held less than the window")
        << QList<qsizetype> { 60, 40 } << QList<qint64> { 0, 0 } << true << qsizetype(30) << QList<int> {};
    QTest::newRow("the waiter fits beside them")
        << QList<qsizetype> { 60 } << QList<qint64> { 0 } << false << qsizetype(40) << QList<int> {};
}

void TestReadingShares::GivingWay()
{
    QFETCH(QList<qsizetype>, holdings);
    QFETCH(QList<qint64>, read);
    QFETCH(bool, young);
    QFETCH(qsizetype, asked);
    QFETCH(QList<int>, givingWay);
    auto now = std::make_shared<qint64>(1000);
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, [now] { return *now; }, PictureBudget::MaxSpareBytes, 100,
        UnitWindowMs);
    MessageCounter episodes(QStringLiteral("give way to pictures waiting"));
    std::vector<std::unique_ptr<HeldReading>> held;
    for (qsizetype i = 0; i < holdings.size(); ++i) {
        held.push_back(std::make_unique<HeldReading>());
        QVERIFY(budget.Reserve(&held.back()->reader, holdings.at(i), {}, held.back()->Reading()));
    }
    *now += young ? UnitWindowMs / 2 : UnitWindowMs;
    for (qsizetype i = 0; i < holdings.size(); ++i)
        held[size_t(i)]->progress += read.at(i);
    int waiter = 0;
    // A picture that fits is let in: nothing gives way to it.
    const bool fits = givingWay.isEmpty()
        && asked + std::accumulate(holdings.cbegin(), holdings.cend(), qsizetype(0)) <= 100;
    QCOMPARE(budget.Reserve(&waiter, asked, [] {}), fits);
    QList<int> gave;
    for (qsizetype i = 0; i < holdings.size(); ++i)
        if (held[size_t(i)]->toldToGiveWay)
            gave.append(int(i));
    QCOMPARE(gave, givingWay);
    QCOMPARE(budget.GaveWay(), qint64(givingWay.size()));
    QCOMPARE(episodes.Count(), givingWay.isEmpty() ? 0 : 1);
    // Told once: asking again makes no more give way for it.
    if (!fits) {
        QVERIFY(!budget.Reserve(&waiter, asked, [] {}));
        QCOMPARE(budget.GaveWay(), qint64(givingWay.size()));
    }
}

void TestReadingShares::MemoryGivenBackIsKeptForTheWaiter()
{
    // A crawler gives way to a waiting picture; the memory it gives back is
    // the waiter's, not a newcomer's, until the waiter has it.
    auto now = std::make_shared<qint64>(1000);
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, [now] { return *now; }, PictureBudget::MaxSpareBytes, 100,
        UnitWindowMs);
    HeldReading crawler;
    HeldReading fast;
    QVERIFY(budget.Reserve(&crawler.reader, 60, {}, crawler.Reading()));
    QVERIFY(budget.Reserve(&fast.reader, 40, {}, fast.Reading()));
    int waiter = 0;
    int woken = 0;
    QVERIFY(!budget.Reserve(&waiter, 50, [&woken] { ++woken; }));
    QVERIFY(!crawler.toldToGiveWay);
    // Nothing crawls yet; once the window has passed, asking again finds it.
    QCOMPARE(budget.Crawling(), 0);
    *now += UnitWindowMs;
    fast.progress += Fast;
    QCOMPARE(budget.Crawling(), 1);
    QVERIFY(!crawler.toldToGiveWay);
    QVERIFY(!budget.Reserve(&waiter, 50, [&woken] { ++woken; }));
    QVERIFY(crawler.toldToGiveWay);
    QVERIFY(!fast.toldToGiveWay);
    budget.Unreserve(&crawler.reader);
    QCOMPARE(woken, 1);
    int newcomer = 0;
    QVERIFY(!budget.Reserve(&newcomer, 20, [] {}));
    QVERIFY(budget.Reserve(&waiter, 50, {}));
    QCOMPARE(budget.Reserved(), qsizetype(90));
    // Once the waiter has it, what is left is anyone's.
    budget.StopWaiting(&newcomer);
    QVERIFY(budget.Reserve(&newcomer, 10, {}));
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
    // One crawler holds nearly all the bound, the others wait.
    QTest::newRow("larger crawlers") << large << QSize(800, 600) << 3 << 1
                                     << largeReading + largeReading / 50;
    // Crawlers of the healthy device's size fill the bound and keep it full.
    const QSize size(800, 600);
    const QByteArray same = BmpBytes(NoisePicture(size, 11));
    const qsizetype sameReading = ReadingOf(same);
    QTest::newRow("crawlers of its size fill the bound")
        << same << size << 2 << 2 << 2 * sameReading + sameReading / 2;
    QTest::newRow("crawlers of its size, more waiting")
        << same << size << 6 << 2 << 2 * sameReading + sameReading / 2;
}

void TestReadingShares::HealthyReadsBesideCrawlers()
{
    // Crawling links have reserved their pictures and keep them as long as
    // nobody waits; a healthy device's picture waits, they give way, and it
    // is read.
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
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, bound, TestWindowMs);
    MessageCounter episodes(QStringLiteral("give way to pictures waiting"));
    std::vector<std::unique_ptr<LoneReceiver>> crawling;
    std::vector<std::unique_ptr<PicturePush>> crawls;
    for (int i = 0; i < crawlers; ++i) {
        crawling.push_back(std::make_unique<LoneReceiver>(ReaderSetup(i, budget)));
        QVERIFY(crawling.back()->port != 0);
        // Links that worked until now: their readings may take the whole bound.
        QVERIFY(crawling.back()->Prove(SmallPicture()));
        crawls.push_back(std::make_unique<PicturePush>(ExtenderAddress(i), QHostAddress(PcAddress),
            crawling.back()->port, crawl.first(CrawlStart), false));
        if (i < holding)
            QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), (i + 1) * crawlReading, 10000);
    }
    // Every crawler holds, waits, or gave way to another: none of them is
    // read whole, and one that gave way does not push again.
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved() / crawlReading + budget.ReadersWaiting() + budget.GaveWay(),
        qint64(crawlers), 10000);

    LoneReceiver healthyReader(ReaderSetup(crawlers, budget));
    QVERIFY(healthyReader.port != 0);
    for (int picture = 1; picture <= 3; ++picture) {
        PicturePush push(ExtenderAddress(crawlers), QHostAddress(PcAddress), healthyReader.port, healthy);
        QTRY_COMPARE_WITH_TIMEOUT(healthyReader.delivered->size(), qsizetype(picture), 20000);
        QVERIFY(SameBytes(healthyReader.delivered->last(), expected));
        QTRY_VERIFY_WITH_TIMEOUT(push.closed, 10000);
    }
    // Those that gave way: their links closed, their pictures dropped.
    const qint64 gaveWay = budget.GaveWay();
    QVERIFY(gaveWay >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(
        qint64(std::count_if(crawls.cbegin(), crawls.cend(), [](const auto& push) { return push->closed; })),
        gaveWay, 10000);
    for (const std::unique_ptr<LoneReceiver>& crawler : crawling)
        QVERIFY(crawler->delivered->isEmpty());
    QCOMPARE(episodes.Count(), 1);
    QVERIFY2(budget.ReservedPeak() <= bound, qPrintable(QString::number(budget.ReservedPeak())));
}

void TestReadingShares::SlowLinkKeepsItsMemoryWhileNobodyWaits()
{
    // A link crawls with nobody waiting: TCP holds it back, its memory stays,
    // and once the rest comes its picture is whole.
    const QByteArray crawl = GreyBmp32(QSize(1200, 800));
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, ReadingOf(crawl), TestWindowMs);
    LoneReceiver reader(ReaderSetup(0, budget));
    QVERIFY(reader.port != 0);
    PicturePush push(
        ExtenderAddress(0), QHostAddress(PcAddress), reader.port, crawl.first(CrawlStart), false);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), ReadingOf(crawl), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Crawling(), 1, 10000);
    push.socket.write(crawl.sliced(CrawlStart));
    push.socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(reader.delivered->size(), qsizetype(1), 20000);
    QVERIFY(SameBytes(reader.delivered->at(0), BmpDecoder::Decode(crawl).image));
    QCOMPARE(budget.GaveWay(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), qsizetype(0), 10000);
}

void TestReadingShares::FastSendersOfLargePicturesNeverGiveWay()
{
    // Room for one large picture at a time; devices whose pictures came
    // whole send them as fast as they are read, one after another, beside a
    // healthy device's small ones: all wait their turns and every picture
    // comes. Judged over the program's own window, as proven links are.
    const QByteArray large = GreyBmp32(QSize(1600, 1200));
    const QByteArray small = BmpBytes(NoisePicture(QSize(320, 240)));
    constexpr int Senders = 3;
    constexpr int Pictures = 4;
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes,
        ReadingOf(large) + ReadingOf(small));
    std::vector<std::unique_ptr<LoneReceiver>> readers;
    for (int i = 0; i <= Senders; ++i) {
        readers.push_back(std::make_unique<LoneReceiver>(ReaderSetup(20 + i, budget)));
        QVERIFY(readers.back()->port != 0);
        QVERIFY(readers.back()->Prove(SmallPicture()));
    }
    for (int picture = 1; picture <= Pictures; ++picture) {
        std::vector<std::unique_ptr<PicturePush>> pushes;
        for (int i = 0; i <= Senders; ++i)
            pushes.push_back(std::make_unique<PicturePush>(ExtenderAddress(20 + i), QHostAddress(PcAddress),
                readers[size_t(i)]->port, i < Senders ? large : small));
        for (int i = 0; i <= Senders; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(readers[size_t(i)]->delivered->size(), qsizetype(picture), 20000);
    }
    QCOMPARE(budget.GaveWay(), qint64(0));
    QVERIFY2(
        budget.ReservedPeak() <= budget.ReadingBound(), qPrintable(QString::number(budget.ReservedPeak())));
}

void TestReadingShares::PictureWithoutItsBytesHoldsNothing_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<qsizetype>("sent");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("index"); // a device of its own: warnings of one are summarised
    const QByteArray rows = BmpBytes(NoisePicture(QSize(800, 600), 5));
    const QByteArray decoded = Bmp16(QSize(800, 600));
    QTest::newRow("rows, headers only") << rows << qsizetype(54) << false << 0;
    QTest::newRow("rows, a few") << rows << FewBytes << false << 1;
    QTest::newRow("decoded, a few") << decoded << FewBytes << false << 2;
    QTest::newRow("rows, a few, then the peer closes") << rows << FewBytes << true << 3;
}

void TestReadingShares::PictureWithoutItsBytesHoldsNothing()
{
    // A picture whose bytes do not come reserves nothing and waits for
    // nothing; it ends as a stalled reading does, or as a cut one when its
    // peer closes.
    QFETCH(QByteArray, picture);
    QFETCH(qsizetype, sent);
    QFETCH(bool, peerCloses);
    QFETCH(int, index);
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, ReadingOf(picture), TestWindowMs);
    MessageCounter stalled(QStringLiteral("Picture connection stalled for"));
    LoneReceiver::Setup setup = ReaderSetup(index, budget);
    setup.limits.StallTimeoutMs = 2 * int(TestWindowMs);
    LoneReceiver reader(setup);
    QVERIFY(reader.port != 0);
    PicturePush push(
        ExtenderAddress(index), QHostAddress(PcAddress), reader.port, picture.first(sent), peerCloses);
    const auto unreadable = [&reader] {
        std::lock_guard lock(reader.mailbox->mutex);
        return reader.mailbox->unreadable;
    };
    QTRY_COMPARE_WITH_TIMEOUT(unreadable(), QStringLiteral("the picture ends early"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(push.closed, 10000);
    QCOMPARE(stalled.Count(), peerCloses ? 0 : 1);
    // One whose peer closed is read as it is, what it brought and its end.
    if (!peerCloses)
        QCOMPARE(budget.ReservedPeak(), qsizetype(0));
    QCOMPARE(budget.ReadersWaiting(), 0);
    QVERIFY(reader.delivered->isEmpty());
}

void TestReadingShares::CrawlersWithoutTheirBytesMakeNoneGiveWay()
{
    // Two crawlers were read and hold the bound; more crawl before their
    // bytes are there: they wait for nothing, so none gives way to them, and
    // they end as stalled readings do. Then a healthy picture waits, the
    // holders give way, and it has their memory.
    const QSize size(800, 600);
    const QByteArray crawl = BmpBytes(NoisePicture(size, 11));
    const qsizetype reading = ReadingOf(crawl);
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes,
        2 * reading + reading / 2, TestWindowMs);
    MessageCounter stalled(QStringLiteral("Picture connection stalled for"));
    constexpr int Holders = 2;
    constexpr int Unready = 3;
    std::vector<std::unique_ptr<LoneReceiver>> crawling;
    std::vector<std::unique_ptr<PicturePush>> crawls;
    for (int i = 0; i < Holders + Unready; ++i) {
        LoneReceiver::Setup setup = ReaderSetup(40 + i, budget);
        if (i >= Holders)
            setup.limits.StallTimeoutMs = 6 * int(TestWindowMs);
        crawling.push_back(std::make_unique<LoneReceiver>(setup));
        QVERIFY(crawling.back()->port != 0);
        if (i < Holders)
            QVERIFY(crawling.back()->Prove(SmallPicture()));
        crawls.push_back(std::make_unique<PicturePush>(ExtenderAddress(40 + i), QHostAddress(PcAddress),
            crawling.back()->port, crawl.first(i < Holders ? CrawlStart : FewBytes), false));
        if (i < Holders)
            QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), (i + 1) * reading, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(stalled.Count(), Unready, 20000);
    QCOMPARE(budget.GaveWay(), qint64(0));
    QCOMPARE(budget.ReservedPeak(), Holders * reading);
    for (int i = 0; i < Holders; ++i)
        QVERIFY(!crawls[size_t(i)]->closed);

    const QImage healthyPicture = NoisePicture(size, 12);
    LoneReceiver healthyReader(ReaderSetup(40 + Holders + Unready, budget));
    QVERIFY(healthyReader.port != 0);
    PicturePush push(ExtenderAddress(40 + Holders + Unready), QHostAddress(PcAddress), healthyReader.port,
        BmpBytes(healthyPicture));
    QTRY_COMPARE_WITH_TIMEOUT(healthyReader.delivered->size(), qsizetype(1), 20000);
    QVERIFY(SameBytes(healthyReader.delivered->at(0), BmpDecoder::Decode(BmpBytes(healthyPicture)).image));
    QCOMPARE(budget.GaveWay(), qint64(1));
    QVERIFY2(
        budget.ReservedPeak() <= budget.ReadingBound(), qPrintable(QString::number(budget.ReservedPeak())));
}

void TestReadingShares::HealthyReadsBesideMixedCrawlers_data()
{
    QTest::addColumn<QSize>("healthySize");
    QTest::newRow("small healthy pictures") << QSize(320, 240);
    QTest::newRow("large healthy pictures") << QSize(1200, 800);
}

void TestReadingShares::HealthyReadsBesideMixedCrawlers()
{
    // Crawlers of every kind and size, some read before they crawl, most
    // crawling from their start, each pushing anew once its connection is
    // closed (as an extender does at its next grab), beside a healthy device:
    // every picture of the healthy device is read.
    QFETCH(QSize, healthySize);
    const QList<QByteArray> kinds { GreyBmp32(QSize(1200, 800)), BmpBytes(NoisePicture(QSize(800, 600), 3)),
        Bmp16(QSize(1000, 700)) };
    qsizetype largest = 0;
    for (const QByteArray& kind : kinds)
        largest = std::max(largest, ReadingOf(kind));
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, 2 * largest, TestWindowMs);
    constexpr int Crawlers = 72;
    constexpr int Pictures = 5;
    LoneReceiver healthyReader(ReaderSetup(60 + Crawlers, budget));
    QVERIFY(healthyReader.port != 0);
    std::vector<std::unique_ptr<LoneReceiver>> crawling;
    std::vector<std::unique_ptr<PicturePush>> crawls;
    const auto crawl = [&kinds, &crawling](int i) {
        const QByteArray& kind = kinds.at(i % kinds.size());
        return std::make_unique<PicturePush>(ExtenderAddress(60 + i), QHostAddress(PcAddress),
            crawling[size_t(i)]->port, kind.first(i % 4 == 0 ? CrawlStart : FewBytes), false);
    };
    for (int i = 0; i < Crawlers; ++i) {
        crawling.push_back(std::make_unique<LoneReceiver>(ReaderSetup(60 + i, budget)));
        QVERIFY(crawling.back()->port != 0);
        crawls.push_back(crawl(i));
    }
    QTRY_VERIFY_WITH_TIMEOUT(budget.Reserved() > 0, 10000);
    // The healthy pictures come while the crawlers push anew.
    const auto delivered = [&crawls, &crawl, &healthyReader] {
        for (size_t i = 0; i < crawls.size(); ++i)
            if (crawls[i]->closed)
                crawls[i] = crawl(int(i));
        return healthyReader.delivered->size();
    };

    for (int picture = 1; picture <= Pictures; ++picture) {
        const QImage healthyPicture = NoisePicture(healthySize, quint32(picture));
        PicturePush push(ExtenderAddress(60 + Crawlers), QHostAddress(PcAddress), healthyReader.port,
            BmpBytes(healthyPicture));
        QTRY_COMPARE_WITH_TIMEOUT(delivered(), qsizetype(picture), 20000);
        QVERIFY(
            SameBytes(healthyReader.delivered->last(), BmpDecoder::Decode(BmpBytes(healthyPicture)).image));
    }
    QVERIFY2(
        budget.ReservedPeak() <= budget.ReadingBound(), qPrintable(QString::number(budget.ReservedPeak())));
}

void TestReadingShares::ReadingsNotProvenShareHalf_data()
{
    // A bound of 100 bytes, 50 for the readings of devices not proven; each
    // holding (its bytes, whether proven, what it read over the window) is one
    // reader's, held a whole window before a picture of asked bytes asks.
    QTest::addColumn<QList<qsizetype>>("holdings");
    QTest::addColumn<QList<bool>>("proven");
    QTest::addColumn<QList<qint64>>("read");
    QTest::addColumn<qsizetype>("asked");
    QTest::addColumn<bool>("askedProven");
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<QList<int>>("givingWay");
    QTest::newRow("not proven, within half")
        << QList<qsizetype> { 30 } << QList<bool> { false } << QList<qint64> { Fast } << qsizetype(20)
        << false << true << QList<int> {};
    QTest::newRow("not proven, past half")
        << QList<qsizetype> { 30 } << QList<bool> { false } << QList<qint64> { Fast } << qsizetype(21)
        << false << false << QList<int> {};
    QTest::newRow("proven, past half")
        << QList<qsizetype> { 50 } << QList<bool> { false } << QList<qint64> { Fast } << qsizetype(50) << true
        << true << QList<int> {};
    QTest::newRow("not proven, alone, larger than half")
        << QList<qsizetype> {} << QList<bool> {} << QList<qint64> {} << qsizetype(80) << false << true
        << QList<int> {};
    QTest::newRow("not proven, beside proven ones")
        << QList<qsizetype> { 60 } << QList<bool> { true } << QList<qint64> { Fast } << qsizetype(40) << false
        << true << QList<int> {};
    QTest::newRow("not proven, the bound full")
        << QList<qsizetype> { 70 } << QList<bool> { true } << QList<qint64> { Fast } << qsizetype(40) << false
        << false << QList<int> {};
    QTest::newRow("a crawler not proven gives way to one not proven")
        << QList<qsizetype> { 40, 50 } << QList<bool> { false, true } << QList<qint64> { Crawl, Fast }
        << qsizetype(20) << false << false << QList<int> { 0 };
    QTest::newRow("a proven crawler makes no room in the half")
        << QList<qsizetype> { 50, 40 } << QList<bool> { false, true } << QList<qint64> { Fast, 0 }
        << qsizetype(10) << false << false << QList<int> {};
    QTest::newRow("in the half, the crawler not proven goes though it read more")
        << QList<qsizetype> { 30, 20, 40 } << QList<bool> { false, false, true }
        << QList<qint64> { Crawl, Fast, 0 } << qsizetype(30) << false << false << QList<int> { 0 };
    QTest::newRow("a proven crawler gives way to a proven waiter")
        << QList<qsizetype> { 50, 40 } << QList<bool> { false, true } << QList<qint64> { Fast, 0 }
        << qsizetype(20) << true << false << QList<int> { 1 };
}

void TestReadingShares::ReadingsNotProvenShareHalf()
{
    QFETCH(QList<qsizetype>, holdings);
    QFETCH(QList<bool>, proven);
    QFETCH(QList<qint64>, read);
    QFETCH(qsizetype, asked);
    QFETCH(bool, askedProven);
    QFETCH(bool, admitted);
    QFETCH(QList<int>, givingWay);
    auto now = std::make_shared<qint64>(1000);
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, [now] { return *now; }, PictureBudget::MaxSpareBytes, 100,
        UnitWindowMs);
    std::vector<std::unique_ptr<HeldReading>> held;
    for (qsizetype i = 0; i < holdings.size(); ++i) {
        held.push_back(std::make_unique<HeldReading>());
        PictureBudget::Reading reading = held.back()->Reading();
        reading.proven = proven.at(i);
        QVERIFY(budget.Reserve(&held.back()->reader, holdings.at(i), {}, reading));
    }
    *now += UnitWindowMs;
    for (qsizetype i = 0; i < holdings.size(); ++i)
        held[size_t(i)]->progress += read.at(i);
    HeldReading waiter;
    PictureBudget::Reading reading = waiter.Reading();
    reading.proven = askedProven;
    QCOMPARE(budget.Reserve(
                 &waiter.reader, asked, [] {}, reading),
        admitted);
    QList<int> gave;
    for (qsizetype i = 0; i < holdings.size(); ++i)
        if (held[size_t(i)]->toldToGiveWay)
            gave.append(int(i));
    QCOMPARE(gave, givingWay);
}

void TestReadingShares::HealthyNeverWaitsForLinksThatCrawlAgain()
{
    // Devices whose pictures came whole until their links crawled hold the
    // bound; a healthy device's pictures make them give way one by one, and
    // each pushes anew and crawls again (as an extender does at its next
    // grab). Having given way, they read in half the bound between them, so
    // the healthy device's pictures are then read without waiting at all.
    const QSize size(800, 600);
    const QByteArray crawl = BmpBytes(NoisePicture(size, 11));
    const qsizetype reading = ReadingOf(crawl);
    constexpr int Crawlers = 4;
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes,
        Crawlers * reading + reading / 2, TestWindowMs);
    std::vector<std::unique_ptr<LoneReceiver>> crawling;
    std::vector<std::unique_ptr<PicturePush>> crawls;
    const auto crawlAgain = [&](int i) {
        crawls[size_t(i)] = std::make_unique<PicturePush>(ExtenderAddress(80 + i), QHostAddress(PcAddress),
            crawling[size_t(i)]->port, crawl.first(CrawlStart), false);
    };
    for (int i = 0; i < Crawlers; ++i) {
        crawling.push_back(std::make_unique<LoneReceiver>(ReaderSetup(80 + i, budget)));
        QVERIFY(crawling.back()->port != 0);
        QVERIFY(crawling.back()->Prove(SmallPicture()));
        crawls.emplace_back();
        crawlAgain(i);
        QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), (i + 1) * reading, 10000);
    }
    LoneReceiver healthyReader(ReaderSetup(80 + Crawlers, budget));
    QVERIFY(healthyReader.port != 0);
    QVERIFY(healthyReader.Prove(SmallPicture()));

    // Pushes a healthy picture until it is read; whether it waited for memory.
    int pictures = 0;
    std::vector<bool> gaveWay(Crawlers, false);
    const auto healthyPicture = [&] {
        const QImage picture = NoisePicture(size, quint32(++pictures));
        PicturePush push(
            ExtenderAddress(80 + Crawlers), QHostAddress(PcAddress), healthyReader.port, BmpBytes(picture));
        bool waited = false;
        const bool read = QTest::qWaitFor(
            [&] {
                waited = waited || healthyReader.mailbox->waitingForMemory.load();
                for (int i = 0; i < Crawlers; ++i) {
                    if (crawls[size_t(i)]->closed) {
                        gaveWay[size_t(i)] = true;
                        crawlAgain(i);
                    }
                }
                return healthyReader.delivered->size() == pictures && push.closed;
            },
            20000);
        return read && SameBytes(healthyReader.delivered->last(), BmpDecoder::Decode(BmpBytes(picture)).image)
            ? std::optional<bool>(waited)
            : std::nullopt;
    };
    // At first the crawlers hold the bound: each healthy picture waits, and
    // one gives way to it. Those that gave way then share half of it, so once
    // one proven crawler is left, nothing waits, whenever they push anew.
    for (int round = 0;
         round < 4 * Crawlers && std::count(gaveWay.cbegin(), gaveWay.cend(), true) < Crawlers - 1; ++round)
        QVERIFY(healthyPicture().has_value());
    QCOMPARE(std::count(gaveWay.cbegin(), gaveWay.cend(), true), Crawlers - 1);
    // Every crawler is back, holding memory or waiting for it.
    const auto crawlersBack = [&] {
        for (int i = 0; i < Crawlers; ++i)
            if (crawls[size_t(i)]->closed)
                crawlAgain(i);
        return budget.Reserved() + budget.ReadersWaiting() * reading == Crawlers * reading;
    };
    for (int picture = 0; picture < 3; ++picture) {
        QTRY_VERIFY_WITH_TIMEOUT(crawlersBack(), 10000);
        const std::optional<bool> waited = healthyPicture();
        QVERIFY(waited.has_value());
        QVERIFY2(!*waited, qPrintable(QStringLiteral("picture %1 waited for memory").arg(pictures)));
    }
    QVERIFY2(
        budget.ReservedPeak() <= budget.ReadingBound(), qPrintable(QString::number(budget.ReservedPeak())));
}

void TestReadingShares::ReadingsNotProvenAreJudgedSooner_data()
{
    // A reading that read next to nothing, held this long (the window is
    // 1000 ms, a sixth of it below the floor of 250 ms) when a picture waits.
    // Each reading of its device that gave way since its last whole picture
    // doubles the short window, up to the window.
    QTest::addColumn<bool>("proven");
    QTest::addColumn<int>("gaveWay");
    QTest::addColumn<qint64>("heldMs");
    QTest::addColumn<bool>("givesWay");
    QTest::newRow("not proven, held the short window") << false << 0 << qint64(250) << true;
    QTest::newRow("not proven, held less") << false << 0 << qint64(200) << false;
    QTest::newRow("proven, held the short window") << true << 0 << qint64(250) << false;
    QTest::newRow("proven, held the window") << true << 0 << qint64(1000) << true;
    QTest::newRow("gave way once, held the short window") << false << 1 << qint64(250) << false;
    QTest::newRow("gave way once, held twice that") << false << 1 << qint64(500) << true;
    QTest::newRow("gave way twice, held less than the window") << false << 2 << qint64(900) << false;
    QTest::newRow("gave way 40 times, held the window") << false << 40 << qint64(1000) << true;
}

void TestReadingShares::ReadingsNotProvenAreJudgedSooner()
{
    QFETCH(bool, proven);
    QFETCH(int, gaveWay);
    QFETCH(qint64, heldMs);
    QFETCH(bool, givesWay);
    auto now = std::make_shared<qint64>(1000);
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, [now] { return *now; }, PictureBudget::MaxSpareBytes, 100,
        UnitWindowMs);
    HeldReading held;
    PictureBudget::Reading reading = held.Reading();
    reading.proven = proven;
    reading.gaveWay = gaveWay;
    QVERIFY(budget.Reserve(&held.reader, 60, {}, reading));
    *now += heldMs;
    held.progress += 1024;
    int waiter = 0;
    QVERIFY(!budget.Reserve(&waiter, 50, [] {}));
    QCOMPARE(held.toldToGiveWay, givesWay);
    QVERIFY(budget.AskAgainMs() <= 250 / 4);
}

void TestReadingShares::SteadySlowLinkNeverGivesWay_data()
{
    // A 1920 x 1080 picture's reading (6 MiB) on a link bringing bytesPerSecond
    // steadily (first: bytes at once), beside a picture waiting all the while,
    // with the program's own windows.
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<bool>("proven");
    QTest::addColumn<bool>("givesWay");
    constexpr qint64 MbitPerSecond = 1000 * 1000 / 8;
    QTest::newRow("1 Mbit/s, not proven") << qint64(0) << MbitPerSecond << false << false;
    QTest::newRow("1 Mbit/s, proven") << qint64(0) << MbitPerSecond << true << false;
    QTest::newRow("2 Mbit/s, not proven") << qint64(0) << 2 * MbitPerSecond << false << false;
    QTest::newRow("2 Mbit/s, proven") << qint64(0) << 2 * MbitPerSecond << true << false;
    QTest::newRow("a few bytes a second, not proven") << qint64(0) << qint64(3) << false << true;
    QTest::newRow("a few bytes a second, proven") << qint64(0) << qint64(3) << true << true;
    QTest::newRow("70,000 bytes, then a byte every 3 s, not proven")
        << qint64(70000) << qint64(0) << false << true;
    QTest::newRow("70,000 bytes, then a byte every 3 s, proven")
        << qint64(70000) << qint64(0) << true << true;
}

void TestReadingShares::SteadySlowLinkNeverGivesWay()
{
    QFETCH(qint64, first);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(bool, proven);
    QFETCH(bool, givesWay);
    constexpr qsizetype Picture = qsizetype(1920) * 1080 * 3;
    PlayedWall wall(Picture + Picture / 2, PictureBudget::CrawlWindowMs);
    PlayedWall::Device& slow = wall.Add(Picture, proven, *wall.now - 1000);
    QVERIFY(wall.Ask(slow));
    PlayedWall::Device& waiting = wall.Add(Picture, true, *wall.now);
    const qint64 startMs = *wall.now;
    slow.reading.progress += first;
    // Until the slow picture is whole, or gave way.
    const qint64 step = wall.budget.AskAgainMs();
    while (slow.holding && slow.reading.progress < Picture) {
        *wall.now += step;
        const qint64 elapsed = *wall.now - startMs;
        slow.reading.progress = std::max(slow.reading.progress.load(),
            first + (bytesPerSecond > 0 ? bytesPerSecond * elapsed / 1000 : elapsed / 3000));
        QVERIFY(!wall.Ask(waiting));
        wall.GiveWay();
    }
    QCOMPARE(!slow.holding, givesWay);
    QCOMPARE(wall.budget.GaveWay(), qint64(givesWay ? 1 : 0));
}

void TestReadingShares::SteadySlowLinkKeepsItsPictureWhileOthersWait()
{
    // A device not yet proven, on a steady link of 1 Mbit/s, reads its
    // picture while another waits for memory all along: it never gives way,
    // and the other is read once it is whole.
    const QByteArray slowBytes = GreyBmp32(QSize(400, 300));
    const QByteArray waitingBytes = GreyBmp32(QSize(320, 240));
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes,
        ReadingOf(slowBytes) + ReadingOf(waitingBytes) / 2);
    LoneReceiver slowReader(ReaderSetup(100, budget));
    LoneReceiver waitingReader(ReaderSetup(101, budget));
    QVERIFY(slowReader.port != 0 && waitingReader.port != 0);
    QVERIFY(waitingReader.Prove(SmallPicture()));
    PicturePush slow(ExtenderAddress(100), QHostAddress(PcAddress), slowReader.port, {}, false);
    SteadyLink link(slow, slowBytes);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), ReadingOf(slowBytes), 20000);
    PicturePush other(ExtenderAddress(101), QHostAddress(PcAddress), waitingReader.port, waitingBytes);
    // Until it is whole, or cut.
    bool waited = false;
    QTRY_VERIFY_WITH_TIMEOUT((waited = waited || waitingReader.mailbox->waitingForMemory.load(),
                                 !slowReader.delivered->isEmpty() || slow.closed),
        60000);
    QVERIFY(waited);
    QVERIFY(!slowReader.delivered->isEmpty());
    QVERIFY(SameBytes(slowReader.delivered->at(0), BmpDecoder::Decode(slowBytes).image));
    QTRY_COMPARE_WITH_TIMEOUT(waitingReader.delivered->size(), qsizetype(1), 20000);
    QVERIFY(SameBytes(waitingReader.delivered->at(0), BmpDecoder::Decode(waitingBytes).image));
    QCOMPARE(budget.GaveWay(), qint64(0));
}

void TestReadingShares::HealthyGoesBeforeCrawlersThatWaited_data()
{
    // Ten proven crawlers hold the bound, 100 more wait before a healthy
    // device's picture asks; their devices brought their last whole pictures
    // this long before they began to crawl.
    QTest::addColumn<qint64>("crawlersWholeAgoMs");
    QTest::newRow("whole just before") << qint64(0);
    QTest::newRow("whole a minute before") << qint64(60000);
}

void TestReadingShares::HealthyGoesBeforeCrawlersThatWaited()
{
    QFETCH(qint64, crawlersWholeAgoMs);
    constexpr qsizetype Unit = 1024 * 1024;
    constexpr int Holders = 10;
    constexpr int Waiting = 100;
    PlayedWall wall(Holders * Unit, UnitWindowMs);
    const qint64 crawlStartMs = *wall.now;
    std::vector<PlayedWall::Device*> crawlers;
    for (int i = 0; i < Holders + Waiting; ++i) {
        crawlers.push_back(&wall.Add(Unit, true, crawlStartMs - crawlersWholeAgoMs));
        QCOMPARE(wall.Ask(*crawlers.back()), i < Holders);
    }
    // The healthy device's picture comes a little later: its last one was
    // whole a moment ago.
    const qint64 step = wall.budget.AskAgainMs();
    *wall.now += 100;
    PlayedWall::Device& healthy = wall.Add(Unit, true, *wall.now);
    const qint64 arrivedMs = *wall.now;
    // Every crawler asks before it at each turn, once memory was given back.
    while (!wall.Ask(healthy) && *wall.now - arrivedMs < 60 * UnitWindowMs) {
        *wall.now += step;
        wall.GiveWay();
        for (PlayedWall::Device* crawler : crawlers)
            wall.Ask(*crawler);
    }
    QVERIFY(healthy.holding);
    QVERIFY2(healthy.admittedMs - arrivedMs <= UnitWindowMs + 2 * step,
        qPrintable(QStringLiteral("waited %1 ms").arg(healthy.admittedMs - arrivedMs)));
    QVERIFY(wall.budget.ReservedPeak() <= wall.budget.ReadingBound());
}

void TestReadingShares::NoWaiterWaitsForEver_data()
{
    // A picture of a device that brought none for a minute waits while
    // others go before it: devices fresh from a whole picture, one every
    // window, each crawling once read (room for one picture); or small
    // pictures of healthy devices that always fit beside each other, one
    // read whole at every turn and its next one asking at once.
    QTest::addColumn<bool>("freshCrawlers");
    QTest::newRow("fresh devices that crawl go before it") << true;
    QTest::newRow("small pictures keep the room it needs") << false;
}

void TestReadingShares::NoWaiterWaitsForEver()
{
    // It is let in all the same, once it has waited its time.
    QFETCH(bool, freshCrawlers);
    constexpr qsizetype Unit = 1024 * 1024;
    constexpr int Small = 4;
    PlayedWall wall(freshCrawlers ? Unit : 5 * Unit, UnitWindowMs);
    if (freshCrawlers) {
        QVERIFY(wall.Ask(wall.Add(Unit, true, *wall.now)));
    } else {
        for (int i = 0; i < Small; ++i)
            QVERIFY(wall.Ask(wall.Add(Unit, true, *wall.now)));
    }
    PlayedWall::Device& stale = wall.Add(freshCrawlers ? Unit : 3 * Unit, true, *wall.now - 60000);
    const qint64 arrivedMs = *wall.now;
    QVERIFY(!wall.Ask(stale));
    const int admittedBefore = wall.admissions;
    const qint64 step = wall.budget.AskAgainMs();
    const qint64 limitMs = (PictureBudget::OverdueWindows + 3) * UnitWindowMs;
    qint64 nextFreshMs = *wall.now;
    for (int turn = 0; !stale.holding && *wall.now - arrivedMs < 60 * UnitWindowMs; ++turn) {
        *wall.now += step;
        wall.GiveWay();
        if (!freshCrawlers) {
            PlayedWall::Device& whole = *wall.devices[size_t(turn % Small)];
            if (whole.holding)
                wall.Whole(whole);
        } else if (*wall.now >= nextFreshMs) {
            wall.Add(Unit, true, *wall.now);
            nextFreshMs += UnitWindowMs;
        }
        for (const std::unique_ptr<PlayedWall::Device>& device : wall.devices) {
            if (device.get() == &stale)
                continue;
            if (!freshCrawlers)
                device->reading.progress += Fast;
            wall.Ask(*device);
        }
        wall.Ask(stale);
    }
    QVERIFY(stale.holding);
    QVERIFY2(stale.admittedMs - arrivedMs <= limitMs,
        qPrintable(QStringLiteral("waited %1 ms").arg(stale.admittedMs - arrivedMs)));
    // Others went before it meanwhile, stale's own turn aside.
    QVERIFY(wall.admissions - admittedBefore - 1 >= PictureBudget::OverdueWindows / 2);
    QVERIFY(wall.budget.ReservedPeak() <= wall.budget.ReadingBound());
}

void TestReadingShares::ReadingReadLateKeepsItsMemory_data()
{
    // A reading told to give way finds this much unread on its connection
    // (the window is 1000 ms: a proven link crawls under 32 KiB over it, one
    // not proven under 8 KiB over 250 ms).
    QTest::addColumn<bool>("proven");
    QTest::addColumn<qsizetype>("unread");
    QTest::addColumn<bool>("keeps");
    QTest::addColumn<qint64>("windowMs");
    QTest::newRow("proven, a window's crawl unread") << true << qsizetype(32 * 1024) << true << UnitWindowMs;
    QTest::newRow("proven, less") << true << qsizetype(32 * 1024 - 1) << false << UnitWindowMs;
    QTest::newRow("not proven, its window's crawl unread")
        << false << qsizetype(8 * 1024) << true << qint64(250);
    QTest::newRow("not proven, a few bytes") << false << qsizetype(3) << false << qint64(250);
}

void TestReadingShares::ReadingReadLateKeepsItsMemory()
{
    QFETCH(bool, proven);
    QFETCH(qsizetype, unread);
    QFETCH(bool, keeps);
    QFETCH(qint64, windowMs);
    PlayedWall wall(100, UnitWindowMs);
    PlayedWall::Device& late = wall.Add(60, proven, *wall.now);
    QVERIFY(wall.Ask(late));
    PlayedWall::Device& waiting = wall.Add(50, true, *wall.now);
    *wall.now += UnitWindowMs;
    QVERIFY(!wall.Ask(waiting));
    QVERIFY(late.reading.toldToGiveWay);
    QCOMPARE(wall.budget.KeepsReading(&late.reading.reader, unread), keeps);
    QCOMPARE(wall.budget.GaveWay(), qint64(keeps ? 0 : 1));
    if (!keeps)
        return;
    // Judged afresh: not again within its window, though it reads nothing.
    late.reading.toldToGiveWay = false;
    *wall.now += windowMs / 2;
    QVERIFY(!wall.Ask(waiting));
    QVERIFY(!late.reading.toldToGiveWay);
    *wall.now += windowMs;
    QVERIFY(!wall.Ask(waiting));
    QVERIFY(late.reading.toldToGiveWay);
}

void TestReadingShares::SlowLinkOnABusyThreadKeepsItsPicture()
{
    // A device not yet proven on a steady 1 Mbit/s link holds its picture's
    // memory while another picture waits, and its picture thread is kept
    // busy long enough for the reading to look as if it crawled: told to give
    // way, it finds its link's bytes unread, reads on, and its picture comes
    // whole.
    const QByteArray slowBytes = GreyBmp32(QSize(400, 300));
    PictureBudget budget(
        PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, ReadingOf(slowBytes) + 1024);
    LoneReceiver slowReader(ReaderSetup(102, budget));
    QVERIFY(slowReader.port != 0);
    PicturePush slow(ExtenderAddress(102), QHostAddress(PcAddress), slowReader.port, {}, false);
    SteadyLink link(slow, slowBytes);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reserved(), ReadingOf(slowBytes), 20000);
    // Its thread busy until released.
    auto busy = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        slowReader.receiver,
        [busy, entered] {
            entered->release();
            busy->acquire();
        },
        Qt::QueuedConnection);
    QVERIFY(entered->tryAcquire(1, 20000));
    // A picture waits until the reading is told to give way.
    int waiter = 0;
    QTRY_VERIFY_WITH_TIMEOUT((budget.Reserve(&waiter, 2048, [] {}), budget.GaveWay() == 1), 20000);
    busy->release();
    QTRY_VERIFY_WITH_TIMEOUT(!slowReader.delivered->isEmpty() || slow.closed, 60000);
    QVERIFY(!slowReader.delivered->isEmpty());
    QVERIFY(SameBytes(slowReader.delivered->at(0), BmpDecoder::Decode(slowBytes).image));
    budget.StopWaiting(&waiter);
    QCOMPARE(budget.GaveWay(), qint64(0));
}

QTEST_GUILESS_MAIN(TestReadingShares)
#include "TestReadingShares.moc"
