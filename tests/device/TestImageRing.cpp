#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QTest>

#include "device/picture/ImageRing.h"
#include "device/picture/PictureBudget.h"

namespace {

// Every pixel set to value, in 24 or 32 bits.
void Fill(QImage& image, quint32 value)
{
    const int pixelBytes = image.depth() / 8;
    const quint32 pixel = value | 0xFF000000u;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            std::memcpy(row + x * pixelBytes, &pixel, size_t(pixelBytes));
    }
}

bool Holds(const QImage& image, quint32 value)
{
    const int pixelBytes = image.depth() / 8;
    const quint32 pixel = value | 0xFF000000u;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (std::memcmp(row + x * pixelBytes, &pixel, size_t(pixelBytes)) != 0)
                return false;
    }
    return true;
}

// Stands for a tile or a picture-server client on a thread of its own: takes
// pictures as they come, reads each whole a few times, then lets go of it.
class Holder
{
public:
    Holder()
        : m_thread([this] { Run(); })
    {
    }
    ~Holder() { Finish(); }

    void Give(const QImage& image, quint32 value)
    {
        std::lock_guard lock(m_mutex);
        m_queue.emplace_back(image, value);
        m_wake.notify_one();
    }
    void Finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    int Overwritten() const { return m_overwritten; }
    int Read() const { return m_read; }

private:
    void Run()
    {
        for (;;) {
            std::pair<QImage, quint32> next;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            for (int pass = 0; pass < 3; ++pass) {
                if (!Holds(next.first, next.second))
                    ++m_overwritten;
                std::this_thread::yield();
            }
            ++m_read;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<QImage, quint32>> m_queue;
    bool m_done = false;
    std::atomic<int> m_overwritten { 0 };
    std::atomic<int> m_read { 0 };
    std::thread m_thread;
};

} // namespace

class TestImageRing : public QObject
{
    Q_OBJECT

private slots:
    void SteadyStreamAllocatesOnlyItsBuffers_data();
    void SteadyStreamAllocatesOnlyItsBuffers();
    void HeldImagesAreNeverWritten_data();
    void HeldImagesAreNeverWritten();
    void ImagesOutliveTheirRing();
    void HeldBuffersOutliveASmallerCapacity();
    void LargeBuffersGoOnceNormalPicturesCome_data();
    void LargeBuffersGoOnceNormalPicturesCome();
    void FreeBuffersKeptWithinTheSpareBound();
};

void TestImageRing::SteadyStreamAllocatesOnlyItsBuffers_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("32-bit") << QImage::Format_RGB32;
    QTest::newRow("24-bit") << QImage::Format_BGR888;
}

void TestImageRing::SteadyStreamAllocatesOnlyItsBuffers()
{
    QFETCH(QImage::Format, format);
    ImageRing ring(3);
    QImage shown;
    const uchar* first = nullptr;
    for (int i = 0; i < 50; ++i) {
        QImage next = ring.Acquire(QSize(321, 180), format);
        QCOMPARE(next.format(), format);
        Fill(next, quint32(i));
        if (i == 0)
            first = next.constBits();
        shown = next; // the one before is let go
    }
    // One buffer for the picture shown, one for the next: no more were made.
    QCOMPARE(ring.Allocations(), quint64(2));
    QCOMPARE(ring.InUse(), 1);
    QVERIFY(Holds(shown, 49));
    shown = QImage();
    QCOMPARE(ring.InUse(), 0);
    QCOMPARE(ring.Acquire(QSize(321, 180), format).constBits(), first);
}

void TestImageRing::HeldImagesAreNeverWritten_data()
{
    QTest::addColumn<int>("holders");
    QTest::addColumn<QImage::Format>("format");
    // Devices come and go on a thread whose pictures share the ring.
    QTest::addColumn<bool>("devicesChange");
    QTest::newRow("a tile") << 1 << QImage::Format_RGB32 << false;
    QTest::newRow("a tile and a picture-server client") << 2 << QImage::Format_RGB32 << false;
    QTest::newRow("24-bit, a tile and a picture-server client") << 2 << QImage::Format_BGR888 << false;
    QTest::newRow("devices come and go") << 2 << QImage::Format_BGR888 << true;
}

void TestImageRing::HeldImagesAreNeverWritten()
{
    QFETCH(int, holders);
    QFETCH(QImage::Format, format);
    QFETCH(bool, devicesChange);
    ImageRing ring(3);
    std::vector<std::unique_ptr<Holder>> readers;
    for (int i = 0; i < holders; ++i)
        readers.push_back(std::make_unique<Holder>());
    constexpr int Pictures = 400;
    for (int i = 0; i < Pictures; ++i) {
        if (devicesChange && i % 7 == 0)
            ring.SetCapacity(1 + (i / 7) % 4);
        QImage next = ring.Acquire(QSize(63, 36), format);
        Fill(next, quint32(i));
        for (const auto& reader : readers)
            reader->Give(next, quint32(i));
    }
    for (const auto& reader : readers) {
        reader->Finish();
        QCOMPARE(reader->Read(), Pictures);
        QCOMPARE(reader->Overwritten(), 0);
    }
    QCOMPARE(ring.InUse(), 0);
}

void TestImageRing::ImagesOutliveTheirRing()
{
    QImage held;
    {
        ImageRing ring(2);
        held = ring.Acquire(QSize(32, 18), QImage::Format_RGB32);
        Fill(held, 7);
    }
    QVERIFY(Holds(held, 7));
    held = QImage();
}

void TestImageRing::HeldBuffersOutliveASmallerCapacity()
{
    ImageRing ring(3);
    QImage first = ring.Acquire(QSize(32, 18), QImage::Format_BGR888);
    QImage second = ring.Acquire(QSize(32, 18), QImage::Format_BGR888);
    Fill(first, 1);
    Fill(second, 2);
    ring.SetCapacity(1);
    QCOMPARE(ring.InUse(), 2);
    // Nothing is free: the next one gets memory of its own.
    const quint64 before = ring.Allocations();
    QImage third = ring.Acquire(QSize(32, 18), QImage::Format_BGR888);
    Fill(third, 3);
    QCOMPARE(ring.Allocations(), before + 1);
    QCOMPARE(ring.InUse(), 2);
    QVERIFY(Holds(first, 1));
    QVERIFY(Holds(second, 2));
    first = QImage();
    second = QImage();
    QCOMPARE(ring.InUse(), 0);
    // One buffer is kept and used again.
    const uchar* kept = ring.Acquire(QSize(32, 18), QImage::Format_BGR888).constBits();
    QCOMPARE(ring.Acquire(QSize(32, 18), QImage::Format_BGR888).constBits(), kept);
    QCOMPARE(ring.Allocations(), before + 1);
    QVERIFY(Holds(third, 3));
}

void TestImageRing::LargeBuffersGoOnceNormalPicturesCome_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("32-bit") << QImage::Format_RGB32;
    QTest::newRow("24-bit") << QImage::Format_BGR888;
}

void TestImageRing::LargeBuffersGoOnceNormalPicturesCome()
{
    QFETCH(QImage::Format, format);
    constexpr int Capacity = 3;
    const QSize large(4096, 2400);
    const QSize normal(320, 180);
    ImageRing ring(Capacity);
    {
        // A burst that grows every buffer, a tile holding one picture and the
        // mailbox another while the next is read.
        QImage a = ring.Acquire(large, format);
        QImage b = ring.Acquire(large, format);
        QImage c = ring.Acquire(large, format);
    }
    const qsizetype largeBytes = ring.Acquire(large, format).sizeInBytes();
    QCOMPARE(ring.BufferBytes(), Capacity * largeBytes);

    // A few normal pictures do not take the buffers away yet: another burst
    // may follow.
    QImage shown;
    for (int i = 0; i < Capacity; ++i)
        shown = ring.Acquire(normal, format);
    QVERIFY(ring.BufferBytes() >= (Capacity - 1) * largeBytes);
    // Normal pictures go on, as a tile shows them: the large buffers go.
    for (int i = 0; i < 2 * ImageRing::ShrinkSpan * Capacity; ++i)
        shown = ring.Acquire(normal, format);
    QVERIFY2(ring.BufferBytes() <= Capacity * shown.sizeInBytes(), QByteArray::number(ring.BufferBytes()));
    QVERIFY(ring.BufferBytes() > 0);
    // The normal stream reuses what is left.
    const quint64 allocations = ring.Allocations();
    for (int i = 0; i < 50; ++i)
        shown = ring.Acquire(normal, format);
    QCOMPARE(ring.Allocations(), allocations);
}

void TestImageRing::FreeBuffersKeptWithinTheSpareBound()
{
    const QSize size(100, 100);
    const qsizetype pictureBytes = qsizetype(size.width()) * size.height() * 4;
    // Room to keep two and a half pictures free, over both rings.
    PictureBudget budget(PictureBudget::MaxWaitingBytes, {}, 5 * pictureBytes / 2);
    {
        ImageRing first(4, &budget);
        ImageRing second(4, &budget);
        std::vector<QImage> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(first.Acquire(size, QImage::Format_RGB32));
        for (int i = 0; i < 2; ++i)
            held.push_back(second.Acquire(size, QImage::Format_RGB32));
        QCOMPARE(budget.Spare(), qsizetype(0));
        QCOMPARE(first.BufferBytes() + second.BufferBytes(), 6 * pictureBytes);

        // Of the six coming back, two are kept; the others are let go.
        held.clear();
        QCOMPARE(budget.Spare(), 2 * pictureBytes);
        QCOMPARE(first.BufferBytes() + second.BufferBytes(), 2 * pictureBytes);

        // A kept buffer taken again is no longer spare; one made afresh never was.
        QImage again = first.Acquire(size, QImage::Format_RGB32);
        QCOMPARE(budget.Spare(), pictureBytes);
        QImage fresh = second.Acquire(size, QImage::Format_RGB32);
        fresh = second.Acquire(size, QImage::Format_RGB32);
        QCOMPARE(budget.Spare(), 2 * pictureBytes);
        again = QImage();
        fresh = QImage();
        QCOMPARE(budget.Spare(), 2 * pictureBytes);
        QCOMPARE(budget.Spare(), first.BufferBytes() + second.BufferBytes());
    }
    // Gone with their rings.
    QCOMPARE(budget.Spare(), qsizetype(0));
}

QTEST_GUILESS_MAIN(TestImageRing)
#include "TestImageRing.moc"
