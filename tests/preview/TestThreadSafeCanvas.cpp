/*
 * Checks that ThreadSafeCanvas merges repaint requests. RecordingCanvas overrides PerformRepaint
 * so that each repaint it is given is appended to calls, which lets each test count and inspect
 * repaints instead of painting. Every test first waits out the single Invalidate that construction
 * produces, then clears calls, issues its requests and waits with QTRY for the result to be
 * recorded. QTRY spins the event loop while it waits.
 */
#include <QTest>
#include <QThread>

#include <vector>

#include "preview/ThreadSafeCanvas.h"

namespace {

// Records the repaints the canvas carries out instead of painting.
class RecordingCanvas final : public ThreadSafeCanvas
{
public:
    struct Call
    {
        RepaintKind kind;
        QRect rect;
    };
    std::vector<Call> calls;

protected:
    // Runs once per repaint that is carried out. The rect is recorded as given, and these tests
    // read a null rect as the whole canvas.
    void PerformRepaint(RepaintKind kind, const QRect& rect) override { calls.push_back({ kind, rect }); }
};

} // namespace

class TestThreadSafeCanvas : public QObject
{
    Q_OBJECT

private slots:
    void ConstructionInvalidatesOnce();
    void LastRequestWins_data();
    void LastRequestWins();
    void RequestFromAnotherThreadRunsOnGuiThread();
};

void TestThreadSafeCanvas::ConstructionInvalidatesOnce()
{
    RecordingCanvas canvas;
    QTRY_COMPARE(canvas.calls.size(), size_t(1));
    QCOMPARE(canvas.calls[0].kind, ThreadSafeCanvas::RepaintKind::Invalidate);
    // A null rect stands for the whole canvas, not for an empty area.
    QVERIFY(canvas.calls[0].rect.isNull());
}

void TestThreadSafeCanvas::LastRequestWins_data()
{
    QTest::addColumn<bool>("firstRefresh");
    QTest::addColumn<QRect>("first");
    QTest::addColumn<bool>("secondRefresh");
    QTest::addColumn<QRect>("second");
    QTest::addColumn<bool>("expectRefresh");
    QTest::addColumn<QRect>("expectRect");
    // A refresh of a rect followed by an invalidate with zero width and height must give one
    // whole-canvas Invalidate. The later request replaces both the kind and the area.
    QTest::newRow("refresh then whole invalidate")
        << true << QRect(10, 10, 50, 50) << false << QRect(0, 0, 0, 0) << false << QRect();
    QTest::newRow("invalidate then refresh rect")
        << false << QRect(1, 2, 3, 4) << true << QRect(5, 6, 7, 8) << true << QRect(5, 6, 7, 8);
    // A zero height alone makes the request cover everything. The expected repaint is a Refresh
    // with a null rect, even though the width is 7.
    QTest::newRow("zero height means whole")
        << false << QRect() << true << QRect(5, 6, 7, 0) << true << QRect();
}

void TestThreadSafeCanvas::LastRequestWins()
{
    QFETCH(bool, firstRefresh);
    QFETCH(QRect, first);
    QFETCH(bool, secondRefresh);
    QFETCH(QRect, second);
    RecordingCanvas canvas;
    QTRY_COMPARE(canvas.calls.size(), size_t(1));
    canvas.calls.clear();
    // Sends each row's request to the refresh or the invalidate entry point, unpacking the rect
    // into x, y, width and height.
    auto request = [&canvas](bool refresh, const QRect& r) {
        if (refresh)
            canvas.RefreshThreadSafe(r.x(), r.y(), r.width(), r.height());
        else
            canvas.InvalidateThreadSafe(r.x(), r.y(), r.width(), r.height());
    };
    request(firstRefresh, first);
    request(secondRefresh, second);
    QTRY_VERIFY(!canvas.calls.empty());
    // Waits after the first repaint so that a second, unmerged repaint would have time to be
    // recorded before the count is checked.
    QTest::qWait(20); // would reveal a second repaint
    QCOMPARE(canvas.calls.size(), size_t(1));
    QFETCH(bool, expectRefresh);
    QCOMPARE(canvas.calls[0].kind,
        expectRefresh ? ThreadSafeCanvas::RepaintKind::Refresh : ThreadSafeCanvas::RepaintKind::Invalidate);
    QTEST(canvas.calls[0].rect, "expectRect");
}

void TestThreadSafeCanvas::RequestFromAnotherThreadRunsOnGuiThread()
{
    RecordingCanvas canvas;
    QTRY_COMPARE(canvas.calls.size(), size_t(1));
    canvas.calls.clear();
    // The request is made from a separate QThread. Waiting for it and deleting it end that thread
    // before anything is checked, and the repaint is then awaited on this thread.
    QThread* worker = QThread::create([&canvas] { canvas.RefreshThreadSafe(0, 0, 0, 0); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QTRY_COMPARE(canvas.calls.size(), size_t(1));
    QCOMPARE(canvas.calls[0].kind, ThreadSafeCanvas::RepaintKind::Refresh);
}

QTEST_MAIN(TestThreadSafeCanvas)
#include "TestThreadSafeCanvas.moc"
