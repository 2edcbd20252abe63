// Each device reads its pictures with memory of its own: a device's pictures
// keep coming however other devices' links behave (crawling, trickling
// steadily, stalling), and the devices here share one picture thread, the
// hardest case. A reading takes its picture's memory only once its pixels are
// there to read, a crawler holds no more than its own picture, and a slow
// link shows every picture it completes.
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureThreads.h"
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

// One device's picture receiver, counted in a budget of the test's, its
// pictures taken as they are handed over.
LoneReceiver::Setup ReaderSetup(int index, PictureBudget& budget, int stallMs = 120000)
{
    LoneReceiver::Setup setup { QStringLiteral("Reader"), index, QHostAddress(PcAddress),
        QHostAddress(ExtenderAddress(index)), {}, true, &budget };
    setup.limits.StallTimeoutMs = stallMs;
    return setup;
}

// A grey bottom-up 32-bit BMP: its rows are read straight into the picture,
// so reading it holds the picture alone.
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

// A 16-bit picture: decoded from its bytes, read into a buffer beside it.
QByteArray Bmp16(const QSize& size)
{
    BmpForm form;
    form.bits = 16;
    form.size = size;
    return FormedBmp(form);
}

// The largest picture an extender sends: 37.5 MiB to read.
const QSize LargestSize(4096, 2400);
constexpr qsizetype LargestReading = qsizetype(4096) * 2400 * 4;

// The headers and first rows: past what a reading waits for before it takes
// its memory.
constexpr qsizetype PastTheMark = 80 * 1024;
// The headers and a few rows: less than that.
constexpr qsizetype FewBytes = 4096;

// A link that brings a picture's bytes steadily from once it is connected:
// each look sends what is due by then, so a late one catches up.
struct SteadyLink
{
    PicturePush& push;
    QByteArray bytes;
    qint64 bytesPerSecond = 0;
    QElapsedTimer sending;
    qsizetype sent = 0;
    QTimer pace;

    SteadyLink(PicturePush& to, const QByteArray& picture, qint64 rate)
        : push(to)
        , bytes(picture)
        , bytesPerSecond(rate)
    {
        QObject::connect(&pace, &QTimer::timeout, [this] { Send(); });
        pace.start(20);
    }

    bool Done() const { return sent == bytes.size(); }

    void Send()
    {
        if (!sending.isValid()) {
            if (push.socket.state() != QAbstractSocket::ConnectedState)
                return;
            sending.start();
        }
        const qsizetype due = std::min<qsizetype>(bytes.size(), sending.elapsed() * bytesPerSecond / 1000);
        if (due > sent) {
            push.socket.write(bytes.sliced(sent, due - sent));
            sent = due;
        }
    }
};

// A link that brings the start of a picture, then a byte every CrawlMs.
struct Crawl
{
    static constexpr int CrawlMs = 200;

    PicturePush push;
    QByteArray rest;
    QTimer pace;

    Crawl(int index, quint16 port, const QByteArray& picture, qsizetype start)
        : push(ExtenderAddress(index), QHostAddress(PcAddress), port, picture.first(start), false)
        , rest(picture.sliced(start))
    {
        QObject::connect(&pace, &QTimer::timeout, [this] {
            if (push.socket.state() != QAbstractSocket::ConnectedState || rest.isEmpty())
                return;
            push.socket.write(rest.first(1));
            rest.remove(0, 1);
        });
        pace.start(CrawlMs);
    }
};

// How the other devices' links behave beside a healthy one.
enum class Others
{
    Crawl, // their pixels came, then a byte now and then
    CrawlFromStart, // a byte now and then before their pixels are there
    Trickle, // 64 KiB a second, steadily
    Stall, // their pixels came, then nothing
};

qsizetype MemoryOf(const LoneReceiver& reader)
{
    return reader.mailbox->readingMemory.load();
}

QString UnreadableOf(const LoneReceiver& reader)
{
    std::lock_guard lock(reader.mailbox->mutex);
    return reader.mailbox->unreadable;
}

} // namespace

class TestReadingApart final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void PicturesComeBesideOthersReadings_data();
    void PicturesComeBesideOthersReadings();
    void CrawlerHoldsOnlyItsOwnPicture_data();
    void CrawlerHoldsOnlyItsOwnPicture();
    void SlowLinkShowsEveryPictureItCompletes_data();
    void SlowLinkShowsEveryPictureItCompletes();
    void PictureWithoutItsPixelsHoldsNothing_data();
    void PictureWithoutItsPixelsHoldsNothing();
    void TrickleBeforeThePixelsIsNoStall();
};

void TestReadingApart::initTestCase()
{
    // Every device on one picture thread.
    QVERIFY(PictureThreads::SetCount(1));
}

void TestReadingApart::PicturesComeBesideOthersReadings_data()
{
    QTest::addColumn<Others>("others");
    QTest::newRow("others crawl") << Others::Crawl;
    QTest::newRow("others crawl from their start") << Others::CrawlFromStart;
    QTest::newRow("others trickle steadily") << Others::Trickle;
    QTest::newRow("others stall") << Others::Stall;
}

void TestReadingApart::PicturesComeBesideOthersReadings()
{
    // Eight devices of the largest pictures read at once, more than any
    // program-wide share would let in, while a healthy device's pictures
    // come one after another: each of them comes, and none of the others is
    // cut for it.
    QFETCH(Others, others);
    constexpr int Count = 8;
    constexpr int Pictures = 5;
    constexpr int StallMs = 1000;
    const QByteArray largest = GreyBmp32(LargestSize);
    PictureBudget budget;
    std::vector<std::unique_ptr<LoneReceiver>> readers;
    std::vector<std::unique_ptr<Crawl>> crawls;
    std::vector<std::unique_ptr<PicturePush>> pushes;
    std::vector<std::unique_ptr<SteadyLink>> links;
    for (int i = 0; i < Count; ++i) {
        readers.push_back(std::make_unique<LoneReceiver>(
            ReaderSetup(i, budget, others == Others::Stall ? StallMs : 120000)));
        QVERIFY(readers.back()->port != 0);
        switch (others) {
        case Others::Crawl:
        case Others::Stall:
            crawls.push_back(std::make_unique<Crawl>(i, readers.back()->port, largest, PastTheMark));
            if (others == Others::Stall)
                crawls.back()->pace.stop();
            break;
        case Others::CrawlFromStart:
            crawls.push_back(std::make_unique<Crawl>(i, readers.back()->port, largest, FewBytes));
            break;
        case Others::Trickle:
            pushes.push_back(std::make_unique<PicturePush>(
                ExtenderAddress(i), QHostAddress(PcAddress), readers.back()->port, QByteArray(), false));
            links.push_back(std::make_unique<SteadyLink>(*pushes.back(), largest, 64 * 1024));
            break;
        }
    }
    // Those whose pixels are there hold their pictures, all at once.
    if (others == Others::Crawl || others == Others::Trickle)
        QTRY_COMPARE_WITH_TIMEOUT(budget.Reading(), Count * LargestReading, 30000);

    LoneReceiver healthy(ReaderSetup(Count, budget));
    QVERIFY(healthy.port != 0);
    for (int picture = 1; picture <= Pictures; ++picture) {
        const QImage sent = NoisePicture(QSize(640, 480), quint32(picture));
        PicturePush push(ExtenderAddress(Count), QHostAddress(PcAddress), healthy.port, BmpBytes(sent));
        QTRY_COMPARE_WITH_TIMEOUT(healthy.delivered->size(), qsizetype(picture), 30000);
        QVERIFY(SameBytes(healthy.delivered->last(), BmpDecoder::Decode(BmpBytes(sent)).image));
        QTRY_VERIFY_WITH_TIMEOUT(push.closed, 30000);
    }

    for (int i = 0; i < Count; ++i) {
        const LoneReceiver& reader = *readers[size_t(i)];
        QVERIFY(reader.delivered->isEmpty());
        switch (others) {
        case Others::Crawl:
            QVERIFY2(!crawls[size_t(i)]->push.closed, "a crawler was cut");
            QCOMPARE(MemoryOf(reader), LargestReading);
            break;
        case Others::CrawlFromStart:
            QVERIFY2(!crawls[size_t(i)]->push.closed, "a crawler was cut");
            QCOMPARE(MemoryOf(reader), qsizetype(0));
            break;
        case Others::Trickle:
            QVERIFY2(!pushes[size_t(i)]->closed, "a steady link was cut");
            QCOMPARE(MemoryOf(reader), LargestReading);
            break;
        case Others::Stall:
            // Each ends as stalled, and its tile is told so.
            QTRY_COMPARE_WITH_TIMEOUT(UnreadableOf(reader), QStringLiteral("nothing came for 1 s"), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(crawls[size_t(i)]->push.closed, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(MemoryOf(reader), qsizetype(0), 30000);
            break;
        }
    }
    // Nothing is held but what the others hold of their own.
    qsizetype held = 0;
    for (const std::unique_ptr<LoneReceiver>& reader : readers)
        held += MemoryOf(*reader);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reading(), held, 30000);
}

void TestReadingApart::CrawlerHoldsOnlyItsOwnPicture_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<qsizetype>("sent");
    QTest::addColumn<bool>("holds");
    const QByteArray largest = GreyBmp32(LargestSize);
    const QByteArray rows24 = BmpBytes(NoisePicture(QSize(1920, 1080), 3));
    const QByteArray decoded = Bmp16(QSize(1000, 700));
    QTest::newRow("headers only") << largest << qsizetype(54) << false;
    QTest::newRow("below the mark") << largest << FewBytes << false;
    QTest::newRow("largest, past the mark") << largest << PastTheMark << true;
    QTest::newRow("24-bit rows, past the mark") << rows24 << PastTheMark << true;
    QTest::newRow("decoded from its bytes, past the mark") << decoded << PastTheMark << true;
}

void TestReadingApart::CrawlerHoldsOnlyItsOwnPicture()
{
    // A crawler beside another device's reading: each holds its own picture
    // (and the bytes of one decoded from them), or nothing while its pixels
    // are not there; one that ends gives its own back and no more.
    QFETCH(QByteArray, picture);
    QFETCH(qsizetype, sent);
    QFETCH(bool, holds);
    const QImage decodedPicture = BmpDecoder::Decode(picture).image;
    QVERIFY(!decodedPicture.isNull());
    const BmpDecoder::Probe probe = BmpDecoder::Examine(picture);
    const qsizetype own = !holds ? 0
        : probe.rowsAsImage      ? decodedPicture.sizeInBytes()
                                 : decodedPicture.sizeInBytes() + picture.size();
    const QByteArray neighbourPicture = GreyBmp32(QSize(1200, 800));
    const qsizetype neighbours = qsizetype(1200) * 800 * 4;
    PictureBudget budget;
    LoneReceiver neighbour(ReaderSetup(20, budget));
    LoneReceiver crawler(ReaderSetup(21, budget));
    QVERIFY(neighbour.port != 0 && crawler.port != 0);
    Crawl neighbourCrawl(20, neighbour.port, neighbourPicture, PastTheMark);
    QTRY_COMPARE_WITH_TIMEOUT(MemoryOf(neighbour), neighbours, 30000);
    auto crawl = std::make_unique<Crawl>(21, crawler.port, picture, sent);
    if (holds) {
        QTRY_COMPARE_WITH_TIMEOUT(MemoryOf(crawler), own, 30000);
    } else {
        // Its bytes are there, below the mark.
        QTRY_VERIFY_WITH_TIMEOUT(crawler.mailbox->waitingForBytes.load(), 30000);
        QCOMPARE(MemoryOf(crawler), qsizetype(0));
    }
    QCOMPARE(MemoryOf(neighbour), neighbours);
    QCOMPARE(budget.Reading(), neighbours + own);

    crawl.reset();
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reading(), neighbours, 30000);
    QCOMPARE(MemoryOf(crawler), qsizetype(0));
    QCOMPARE(MemoryOf(neighbour), neighbours);
    QVERIFY(!neighbourCrawl.push.closed);
}

void TestReadingApart::SlowLinkShowsEveryPictureItCompletes_data()
{
    QTest::addColumn<bool>("beside");
    QTest::newRow("alone") << false;
    QTest::newRow("beside crawlers and large senders") << true;
}

void TestReadingApart::SlowLinkShowsEveryPictureItCompletes()
{
    // A device on a steady 1 Mbit/s link pushes its pictures one after
    // another, alone or beside crawlers of the largest pictures and devices
    // that send large ones as fast as they are read: each of its pictures
    // comes, whole.
    QFETCH(bool, beside);
    constexpr int Crawlers = 7;
    constexpr int Senders = 3;
    constexpr int Pictures = 2;
    constexpr qint64 OneMbit = 1000 * 1000 / 8;
    PictureBudget budget;
    std::vector<std::unique_ptr<LoneReceiver>> crawling;
    std::vector<std::unique_ptr<Crawl>> crawls;
    std::vector<std::unique_ptr<LoneReceiver>> sending;
    std::vector<std::unique_ptr<PicturePush>> sends;
    const QByteArray large = GreyBmp32(QSize(1600, 1200));
    const std::function<void()> sendAgain = [&] {
        for (size_t i = 0; i < sends.size(); ++i)
            if (sends[i]->closed)
                sends[i] = std::make_unique<PicturePush>(
                    ExtenderAddress(50 + int(i)), QHostAddress(PcAddress), sending[i]->port, large);
    };
    if (beside) {
        const QByteArray largest = GreyBmp32(LargestSize);
        for (int i = 0; i < Crawlers; ++i) {
            crawling.push_back(std::make_unique<LoneReceiver>(ReaderSetup(40 + i, budget)));
            QVERIFY(crawling.back()->port != 0);
            crawls.push_back(std::make_unique<Crawl>(40 + i, crawling.back()->port, largest, PastTheMark));
        }
        QTRY_COMPARE_WITH_TIMEOUT(budget.Reading(), Crawlers * LargestReading, 30000);
        for (int i = 0; i < Senders; ++i) {
            sending.push_back(std::make_unique<LoneReceiver>(ReaderSetup(50 + i, budget)));
            QVERIFY(sending.back()->port != 0);
            sends.push_back(std::make_unique<PicturePush>(
                ExtenderAddress(50 + i), QHostAddress(PcAddress), sending.back()->port, large));
        }
    }
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, sendAgain);
    again.start(10);

    LoneReceiver slow(ReaderSetup(60, budget));
    QVERIFY(slow.port != 0);
    for (int picture = 1; picture <= Pictures; ++picture) {
        const QByteArray bytes = GreyBmp32(QSize(256, 192));
        PicturePush push(ExtenderAddress(60), QHostAddress(PcAddress), slow.port, QByteArray(), false);
        SteadyLink link(push, bytes, OneMbit);
        QTRY_VERIFY_WITH_TIMEOUT(link.Done(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(slow.delivered->size(), qsizetype(picture), 30000);
        QVERIFY(SameBytes(slow.delivered->last(), BmpDecoder::Decode(bytes).image));
    }
    again.stop();
    for (size_t i = 0; i < crawls.size(); ++i) {
        QVERIFY2(!crawls[i]->push.closed, "a crawler was cut");
        QCOMPARE(MemoryOf(*crawling[i]), LargestReading);
    }
    for (const std::unique_ptr<LoneReceiver>& sender : sending)
        QTRY_VERIFY_WITH_TIMEOUT(!sender->delivered->isEmpty(), 30000);
}

void TestReadingApart::PictureWithoutItsPixelsHoldsNothing_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<qsizetype>("sent");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("index"); // a device of its own: warnings of one are summarised
    const QByteArray rows = BmpBytes(NoisePicture(QSize(800, 600), 5));
    const QByteArray decoded = Bmp16(QSize(800, 600));
    QTest::newRow("rows, headers only") << rows << qsizetype(54) << false << 70;
    QTest::newRow("rows, a few") << rows << FewBytes << false << 71;
    QTest::newRow("decoded, a few") << decoded << FewBytes << false << 72;
    QTest::newRow("rows, a few, then the peer closes") << rows << FewBytes << true << 73;
}

void TestReadingApart::PictureWithoutItsPixelsHoldsNothing()
{
    // A picture whose pixels do not come takes no memory; it ends as stalled
    // once nothing comes for the stall limit, or as cut when its peer closes.
    QFETCH(QByteArray, picture);
    QFETCH(qsizetype, sent);
    QFETCH(bool, peerCloses);
    QFETCH(int, index);
    PictureBudget budget;
    MessageCounter stalled(QStringLiteral("Picture connection stalled for"));
    LoneReceiver reader(ReaderSetup(index, budget, 1000));
    QVERIFY(reader.port != 0);
    PicturePush push(
        ExtenderAddress(index), QHostAddress(PcAddress), reader.port, picture.first(sent), peerCloses);
    QTRY_COMPARE_WITH_TIMEOUT(UnreadableOf(reader),
        peerCloses ? QStringLiteral("the picture ends early") : QStringLiteral("nothing came for 1 s"),
        30000);
    QTRY_VERIFY_WITH_TIMEOUT(push.closed, 30000);
    QCOMPARE(stalled.Count(), peerCloses ? 0 : 1);
    // One whose peer closed is read as it is, what it brought and its end.
    if (!peerCloses)
        QCOMPARE(budget.ReadingPeak(), qsizetype(0));
    QCOMPARE(budget.Reading(), qsizetype(0));
    QVERIFY(reader.delivered->isEmpty());
}

void TestReadingApart::TrickleBeforeThePixelsIsNoStall()
{
    // Bytes that come one by one before the pixels are there to read, for
    // longer than the stall limit: the reading waits on, holding nothing, and
    // the picture is whole once the rest comes.
    constexpr int StallMs = 2000;
    const QImage sent = NoisePicture(QSize(640, 480), 9);
    const QByteArray bytes = BmpBytes(sent);
    PictureBudget budget;
    MessageCounter stalled(QStringLiteral("Picture connection stalled for"));
    LoneReceiver reader(ReaderSetup(80, budget, StallMs));
    QVERIFY(reader.port != 0);
    Crawl crawl(80, reader.port, bytes, FewBytes);
    crawl.pace.setInterval(StallMs / 20);
    QTRY_VERIFY_WITH_TIMEOUT(reader.mailbox->waitingForBytes.load(), 30000);
    QElapsedTimer trickling;
    trickling.start();
    QTRY_VERIFY_WITH_TIMEOUT(trickling.elapsed() > 2 * StallMs + StallMs / 2, 30000);
    QCOMPARE(stalled.Count(), 0);
    QVERIFY(!crawl.push.closed);
    QCOMPARE(budget.ReadingPeak(), qsizetype(0));
    crawl.pace.stop();
    crawl.push.socket.write(crawl.rest);
    QTRY_COMPARE_WITH_TIMEOUT(reader.delivered->size(), qsizetype(1), 30000);
    QVERIFY(SameBytes(reader.delivered->at(0), BmpDecoder::Decode(bytes).image));
    QCOMPARE(stalled.Count(), 0);
}

QTEST_GUILESS_MAIN(TestReadingApart)
#include "TestReadingApart.moc"
