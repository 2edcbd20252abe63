/*
 * Tests PicturePoller, a per-thread watcher that calls a handler when a watched file handle is
 * readable, with Watch, Unwatch and SetEnabled to manage handles. Handles ready in the same batch
 * are handled in turn, and the tests check that a handler changing another handle in that batch
 * stops its stale report. Reporting is level-triggered, so handlers drain their pipe or unwatch
 * it. Other tests check that disabled handles stay silent until enabled, that handlers run on the
 * thread that made the poller, and that a poller made while no file handles were free recovers
 * once they are back.
 */
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "device/picture/PicturePoller.h"
#include "device/picture/PictureThreads.h"
#include "tests/support/MessageCounter.h"
#include "tests/support/NoFileHandlesLeft.h"

namespace {

// What the first handler of a batch does to the other handle, which is ready
// in the same batch.
enum class Meddling
{
    // The other handle is dropped from the poller.
    Unwatch,
    // The other handle stays watched but is switched off.
    Disable,
    // The other handle is closed and its number is given to a fresh pipe with its own watch.
    CloseAndReuseNumber,
};

// A non-blocking pipe whose ends are -1 if pipe2 failed or once closed, so closing twice does
// nothing.
struct Pipe
{
    int read = -1;
    int write = -1;

    Pipe()
    {
        int ends[2] = { -1, -1 };
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Writes one byte to make the read end readable. It returns false if the byte was not written.
    bool Put() const { return ::write(write, "x", 1) == 1; }
    // Bytes taken; level-triggered watches stop reporting once it is empty.
    int Drain() const
    {
        char bytes[16];
        int taken = 0;
        // Reads until read gives 0 at end of stream, or -1 when the non-blocking pipe is empty, so
        // it never blocks.
        for (ssize_t got = 0; (got = ::read(read, bytes, sizeof bytes)) > 0;)
            taken += int(got);
        return taken;
    }
    void CloseRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void CloseWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

} // namespace

class TestPicturePoller : public QObject
{
    Q_OBJECT

private slots:
    void HandleChangedEarlierInBatchIsSkipped_data();
    void HandleChangedEarlierInBatchIsSkipped();
    void DisabledHandleIsNotReported_data();
    void DisabledHandleIsNotReported();
    void HandlersRunOnTheWatchingThread();
    void MadeWithoutHandlesHearsOnceTheyAreBack();
};

void TestPicturePoller::HandleChangedEarlierInBatchIsSkipped_data()
{
    QTest::addColumn<Meddling>("meddling");
    QTest::newRow("unwatched") << Meddling::Unwatch;
    QTest::newRow("disabled") << Meddling::Disable;
    QTest::newRow("closed, number reused") << Meddling::CloseAndReuseNumber;
}

void TestPicturePoller::HandleChangedEarlierInBatchIsSkipped()
{
    QFETCH(Meddling, meddling);
    const std::shared_ptr<PicturePoller> poller = PicturePoller::OfThisThread();
    Pipe pipes[2];
    Pipe fresh; // takes over the other's number
    int calls[2] = { 0, 0 };
    int freshCalls = 0;
    // Index of the handler that ran first, or -1 until then. Later calls return early, so only the
    // first one meddles.
    int first = -1;
    QVERIFY(pipes[0].read >= 0 && pipes[1].read >= 0 && fresh.read >= 0);

    for (int i = 0; i < 2; ++i) {
        QVERIFY(poller->Watch(pipes[i].read, [&, i] {
            ++calls[i];
            pipes[i].Drain();
            if (first >= 0)
                return;
            first = i;
            Pipe& other = pipes[1 - i];
            switch (meddling) {
            case Meddling::Unwatch:
                poller->Unwatch(other.read);
                break;
            case Meddling::Disable:
                poller->SetEnabled(other.read, false);
                break;
            case Meddling::CloseAndReuseNumber:
                // Like a connection closed and the next accept given its number.
                poller->Unwatch(other.read);
                // dup2 closes the other pipe's read end and makes its number refer to the fresh
                // pipe. A stale ready entry for that number must then not reach pipes[other]'s
                // handler.
                if (::dup2(fresh.read, other.read) != other.read)
                    return;
                // The fresh pipe gives up its own number and takes the reused one. Setting
                // other.read to -1 keeps the two destructors from closing the same number twice.
                fresh.CloseRead();
                fresh.read = other.read;
                other.read = -1;
                poller->Watch(fresh.read, [&] {
                    ++freshCalls;
                    fresh.Drain();
                });
                break;
            }
        }));
    }
    // Both are ready before the thread looks, so one batch holds both.
    QVERIFY(pipes[0].Put());
    QVERIFY(pipes[1].Put());
    QTRY_VERIFY(first >= 0);

    // The other handler never ran, though its byte was ready in the same batch. freshCalls is 0
    // because nothing has been written to the fresh pipe yet.
    const int other = 1 - first;
    QCOMPARE(calls[first], 1);
    QCOMPARE(calls[other], 0);
    QCOMPARE(freshCalls, 0);
    switch (meddling) {
    case Meddling::Unwatch:
        // The byte is still there, so nothing read it after the unwatch.
        QCOMPARE(pipes[other].Drain(), 1);
        break;
    case Meddling::Disable:
        // Enabled again, the byte that is still waiting is reported, because reporting is
        // level-triggered.
        QVERIFY(poller->SetEnabled(pipes[other].read, true));
        QTRY_COMPARE(calls[other], 1);
        break;
    case Meddling::CloseAndReuseNumber:
        // The reused number now reports only for the fresh pipe's handler.
        QVERIFY(fresh.Put());
        QTRY_COMPARE(freshCalls, 1);
        QCOMPARE(calls[other], 0);
        poller->Unwatch(fresh.read);
        break;
    }
    poller->Unwatch(pipes[0].read);
    poller->Unwatch(pipes[1].read);
}

void TestPicturePoller::DisabledHandleIsNotReported_data()
{
    QTest::addColumn<bool>("writerCloses");
    QTest::newRow("bytes waiting") << false;
    QTest::newRow("writer closed") << true;
}

void TestPicturePoller::DisabledHandleIsNotReported()
{
    QFETCH(bool, writerCloses);
    const std::shared_ptr<PicturePoller> poller = PicturePoller::OfThisThread();
    Pipe watched;
    // A second pipe whose report shows the poller has gone through a batch, so the check that
    // calls is 0 means the disabled handle was really skipped.
    Pipe marker;
    int calls = 0;
    int markerCalls = 0;
    QVERIFY(poller->Watch(watched.read, [&] {
        ++calls;
        watched.Drain();
        // At its end the handle stays readable: its watcher lets go, as the receiver does.
        if (watched.write < 0)
            poller->Unwatch(watched.read);
    }));
    QVERIFY(poller->Watch(marker.read, [&] { markerCalls += marker.Drain(); }));
    QVERIFY(poller->SetEnabled(watched.read, false));
    if (writerCloses)
        watched.CloseWrite();
    else
        QVERIFY(watched.Put());
    QVERIFY(marker.Put());
    QTRY_COMPARE(markerCalls, 1);
    QCOMPARE(calls, 0);

    // Enabled, it is reported once. The later marker round shows no second report, since the bytes
    // were drained or the handle was unwatched.
    QVERIFY(poller->SetEnabled(watched.read, true));
    QTRY_COMPARE(calls, 1);
    QVERIFY(marker.Put());
    QTRY_COMPARE(markerCalls, 2);
    QCOMPARE(calls, 1);
    poller->Unwatch(watched.read);
    poller->Unwatch(marker.read);
}

void TestPicturePoller::HandlersRunOnTheWatchingThread()
{
    // A picture thread borrowed for this test and given back with Release at its end.
    QThread* thread = PictureThreads::Take();
    auto* context = new QObject;
    context->moveToThread(thread);
    Pipe pipe;
    // Made on the picture thread by OfThisThread there, so its notifier belongs to that thread.
    std::shared_ptr<PicturePoller> poller; // used on thread only
    std::atomic<bool> watching = false;
    std::atomic<QThread*> ranOn = nullptr;
    std::atomic<bool> done = false;
    // Queued to the context's thread, where the poller is made and the watch set up.
    QMetaObject::invokeMethod(context, [&] {
        poller = PicturePoller::OfThisThread();
        watching = poller->Watch(pipe.read, [&] {
            pipe.Drain();
            ranOn = QThread::currentThread();
        });
    });
    QTRY_VERIFY(watching);
    QVERIFY(pipe.Put());
    QTRY_VERIFY(ranOn.load() != nullptr);
    QCOMPARE(ranOn.load(), thread);

    // Let go on its own thread, where its notifier lives.
    QMetaObject::invokeMethod(context, [&] {
        poller->Unwatch(pipe.read);
        poller.reset();
        done = true;
    });
    QTRY_VERIFY(done);
    // The context is deleted by its own thread's event loop before the thread is given back.
    context->deleteLater();
    PictureThreads::Release(thread);
}

QTEST_GUILESS_MAIN(TestPicturePoller)
#include "TestPicturePoller.moc"

void TestPicturePoller::MadeWithoutHandlesHearsOnceTheyAreBack()
{
    Pipe pipe;
    QVERIFY(pipe.read >= 0);
    int calls = 0;
    // Counts each log of this text. Two failing calls must produce it only once.
    MessageCounter cannotWatch(QStringLiteral("Picture connections cannot be watched"));
    std::shared_ptr<PicturePoller> poller;
    int watchError = 0;
    bool watched = true;
    {
        // While in scope it holds every free file handle, so the poller cannot make what it needs.
        NoFileHandlesLeft noHandles;
        QVERIFY(noHandles.Taken() > 0);
        // Made directly rather than through OfThisThread, so it is created while no handles are
        // free.
        poller = std::make_shared<PicturePoller>();
        watched = poller->Watch(pipe.read, [&] { calls += pipe.Drain(); });
        // errno is read straight after Watch, before other calls can change it.
        watchError = errno;
        // Still none free: it stays without a set, and says so once.
        QVERIFY(!poller->SetEnabled(pipe.read, true));
    }
    QVERIFY(!watched);
    QCOMPARE(watchError, EMFILE);
    QCOMPARE(cannotWatch.Count(), 1);

    // Handles are back: the next enable makes the set and the handle is heard.
    QVERIFY(poller->SetEnabled(pipe.read, true));
    QVERIFY(pipe.Put());
    QTRY_COMPARE(calls, 1);
    poller->Unwatch(pipe.read);
}
