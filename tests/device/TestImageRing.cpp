#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QTest>

#include "device/ImageRing.h"

namespace {

void Fill(QImage& image, quint32 value)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        std::fill(row, row + image.width(), value | 0xFF000000u);
    }
}

bool Holds(const QImage& image, quint32 value)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] != (value | 0xFF000000u))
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
    void SteadyStreamAllocatesOnlyItsBuffers();
    void HeldImagesAreNeverWritten_data();
    void HeldImagesAreNeverWritten();
    void ImagesOutliveTheirRing();
};

void TestImageRing::SteadyStreamAllocatesOnlyItsBuffers()
{
    ImageRing ring(3);
    QImage shown;
    const uchar* first = nullptr;
    for (int i = 0; i < 50; ++i) {
        QImage next = ring.Acquire(QSize(320, 180), QImage::Format_RGB32);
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
    QCOMPARE(ring.Acquire(QSize(320, 180), QImage::Format_RGB32).constBits(), first);
}

void TestImageRing::HeldImagesAreNeverWritten_data()
{
    QTest::addColumn<int>("holders");
    QTest::newRow("a tile") << 1;
    QTest::newRow("a tile and a picture-server client") << 2;
}

void TestImageRing::HeldImagesAreNeverWritten()
{
    QFETCH(int, holders);
    ImageRing ring(3);
    std::vector<std::unique_ptr<Holder>> readers;
    for (int i = 0; i < holders; ++i)
        readers.push_back(std::make_unique<Holder>());
    constexpr int Pictures = 400;
    for (int i = 0; i < Pictures; ++i) {
        QImage next = ring.Acquire(QSize(64, 36), QImage::Format_RGB32);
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

QTEST_GUILESS_MAIN(TestImageRing)
#include "TestImageRing.moc"
