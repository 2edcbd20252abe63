/*
 * Tests ErrorTimer's static message queue against a recording presenter instead of real dialogs.
 * init clears the record, resets ErrorTimer and installs a presenter that logs each message, list
 * and calling thread; cleanup removes it and resets again, so no state leaks between slots. The
 * tests pin down the rules: DisplayMessage only queues and a timer delivers later on the main
 * thread; plain messages collapse to the latest one; composite rows accumulate and are shown as
 * one list; Suppress, read when the timer fires, holds the list unless a call overrides it; a box
 * still open holds further messages until it is dismissed.
 */
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <thread>

#include "app/ErrorTimer.h"

// What the presenter was asked to show, and on which thread.
struct Shown
{
    // Each show of either kind adds one entry to Threads, in the order shown.
    QStringList Messages;
    QList<QStringList> Lists;
    QList<QThread*> Threads;
};

class TestErrorTimer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    // First, so that the instance is created on the worker thread.
    void CallFromWorkerThreadShownOnMainThread();
    void TwoPlainMessagesGiveOneBoxWithTheSecond();
    void CompositeMessagesListedInCallOrder();
    void SuppressHoldsCompositeUntilOverride();
    void SuppressHoldsCompositeUntilCleared();
    void SuppressIsReadWhenTheTimerFires();
    void PlainAfterCompositeLeavesCompositeWaiting();
    void CompositeAfterPlainLeavesPlainUnshown();
    void MessageDuringOpenBoxWaitsForIt();
    void MessageWaitsForABoxThatStaysOpen();

private:
    Shown m_shown;
};

void TestErrorTimer::init()
{
    // The fixture object lives for the whole run, so the record from the previous slot must be
    // cleared here.
    m_shown = {};
    ErrorTimer::Reset();
    ErrorTimer::Presenter presenter;
    presenter.ShowMessage = [this](const QString& message, std::function<void()> dismissed) {
        m_shown.Messages.append(message);
        m_shown.Threads.append(QThread::currentThread());
        // Reporting the dismissal at once closes the box immediately, so later messages are not
        // held behind it.
        dismissed();
    };
    presenter.ShowList = [this](const QStringList& rows) {
        m_shown.Lists.append(rows);
        m_shown.Threads.append(QThread::currentThread());
    };
    ErrorTimer::SetPresenter(presenter);
}

void TestErrorTimer::cleanup()
{
    ErrorTimer::SetPresenter({});
    ErrorTimer::Reset();
}

void TestErrorTimer::TwoPlainMessagesGiveOneBoxWithTheSecond()
{
    ErrorTimer::DisplayMessage(QStringLiteral("first"), false, false);
    ErrorTimer::DisplayMessage(QStringLiteral("second"), false, false);
    // DisplayMessage only queues; the presenter runs later from the event loop.
    QVERIFY(m_shown.Messages.isEmpty()); // never shown inside the caller
    QTRY_COMPARE(m_shown.Messages, QStringList { QStringLiteral("second") });
    // Waits beyond the first delivery to prove that "first" is not shown afterwards.
    QTest::qWait(50);
    QCOMPARE(m_shown.Messages.size(), 1);
    QCOMPARE(ErrorTimer::Message(), QStringLiteral("second")); // never cleared
}

void TestErrorTimer::CompositeMessagesListedInCallOrder()
{
    for (const char* text : { "a", "b", "c" })
        ErrorTimer::DisplayMessage(QLatin1String(text), true, false);
    QTRY_COMPARE(m_shown.Lists.size(), 1);
    QCOMPARE(m_shown.Lists.at(0), (QStringList { "a", "b", "c" }));
    // Once the list is shown the row array is emptied, so the next composite call starts a new
    // list.
    QVERIFY(ErrorTimer::MessageArray().isEmpty());
    QVERIFY(m_shown.Messages.isEmpty());
}

void TestErrorTimer::SuppressHoldsCompositeUntilOverride()
{
    ErrorTimer::Suppress = true;
    ErrorTimer::DisplayMessage(QStringLiteral("held 1"), true, false);
    // Lets the timer fire while Suppress is set, which must keep the rows queued.
    QTest::qWait(30);
    ErrorTimer::DisplayMessage(QStringLiteral("held 2"), true, false);
    QTest::qWait(30);
    QVERIFY(m_shown.Lists.isEmpty());
    QCOMPARE(ErrorTimer::MessageArray(), (QStringList { "held 1", "held 2" }));

    // The third argument overrides Suppress, so the held rows are shown together with the new one,
    // oldest first.
    ErrorTimer::DisplayMessage(QStringLiteral("forced"), true, true);
    QTRY_COMPARE(m_shown.Lists.size(), 1);
    QCOMPARE(m_shown.Lists.at(0), (QStringList { "held 1", "held 2", "forced" }));
}

void TestErrorTimer::SuppressHoldsCompositeUntilCleared()
{
    ErrorTimer::Suppress = true;
    ErrorTimer::DisplayMessage(QStringLiteral("held"), true, false);
    QTest::qWait(30);
    QVERIFY(m_shown.Lists.isEmpty());
    // With Suppress cleared, the next composite call shows the held row and its own row together.
    ErrorTimer::Suppress = false;
    ErrorTimer::DisplayMessage(QStringLiteral("next"), true, false);
    QTRY_COMPARE(m_shown.Lists.size(), 1);
    QCOMPARE(m_shown.Lists.at(0), (QStringList { "held", "next" }));
}

void TestErrorTimer::SuppressIsReadWhenTheTimerFires()
{
    ErrorTimer::Suppress = true;
    ErrorTimer::Suppress = false;
    ErrorTimer::DisplayMessage(QStringLiteral("late"), true, false);
    // Setting Suppress after the call but before the timer fires still holds the row, because the
    // flag is read at delivery time.
    ErrorTimer::Suppress = true; // before the timer fires
    QTest::qWait(50);
    QVERIFY(m_shown.Lists.isEmpty());
    QCOMPARE(ErrorTimer::MessageArray(), QStringList { QStringLiteral("late") });
}

void TestErrorTimer::PlainAfterCompositeLeavesCompositeWaiting()
{
    ErrorTimer::DisplayMessage(QStringLiteral("row"), true, false);
    // The latest call is plain, so only the box is shown and the composite row stays queued.
    ErrorTimer::DisplayMessage(QStringLiteral("box"), false, false);
    QTRY_COMPARE(m_shown.Messages, QStringList { QStringLiteral("box") });
    QTest::qWait(30);
    QVERIFY(m_shown.Lists.isEmpty());
    QCOMPARE(ErrorTimer::MessageArray(), QStringList { QStringLiteral("row") });
}

void TestErrorTimer::CompositeAfterPlainLeavesPlainUnshown()
{
    ErrorTimer::DisplayMessage(QStringLiteral("box"), false, false);
    // Here the latest call is composite, so the list is shown and the earlier plain text is never
    // shown.
    ErrorTimer::DisplayMessage(QStringLiteral("row"), true, false);
    QTRY_COMPARE(m_shown.Lists.size(), 1);
    QTest::qWait(30);
    QVERIFY(m_shown.Messages.isEmpty());
    QCOMPARE(m_shown.Lists.at(0), QStringList { QStringLiteral("row") });
}

void TestErrorTimer::MessageDuringOpenBoxWaitsForIt()
{
    // A box runs its own loop; errors that repeat meanwhile must not stack
    // boxes inside it without end.
    int depth = 0;
    // deepest records the highest nesting of ShowMessage; staying at 1 proves no box was opened
    // inside another.
    int deepest = 0;
    ErrorTimer::Presenter presenter;
    presenter.ShowMessage = [&](const QString& message, std::function<void()> dismissed) {
        m_shown.Messages.append(message);
        deepest = qMax(deepest, ++depth);
        if (message == QLatin1String("first")) {
            QEventLoop box;
            // Both calls arrive while the first box's own loop is running: "second" at once,
            // "third" 20 ms later; only the latest plain text should follow.
            QTimer::singleShot(0, [] { ErrorTimer::DisplayMessage(QStringLiteral("second"), false, false); });
            QTimer::singleShot(20, [] { ErrorTimer::DisplayMessage(QStringLiteral("third"), false, false); });
            // Closes the nested loop after 100 ms, well after both queued calls.
            QTimer::singleShot(100, &box, &QEventLoop::quit);
            box.exec();
        }
        --depth;
        dismissed();
    };
    ErrorTimer::SetPresenter(presenter);
    ErrorTimer::DisplayMessage(QStringLiteral("first"), false, false);
    QTRY_COMPARE(m_shown.Messages, (QStringList { QStringLiteral("first"), QStringLiteral("third") }));
    QTest::qWait(50);
    QCOMPARE(m_shown.Messages.size(), 2);
    QCOMPARE(deepest, 1);
}

void TestErrorTimer::MessageWaitsForABoxThatStaysOpen()
{
    // The box does not block: its presenter returns at once and reports the
    // dismissal later. Messages meanwhile wait, and only the latest follows.
    std::function<void()> dismissFirst;
    ErrorTimer::Presenter presenter;
    presenter.ShowMessage = [&](const QString& message, std::function<void()> dismissed) {
        m_shown.Messages.append(message);
        // Keeps the first dismissal to call by hand later; any later box dismisses itself at once.
        if (!dismissFirst)
            dismissFirst = std::move(dismissed);
        else
            dismissed();
    };
    ErrorTimer::SetPresenter(presenter);
    ErrorTimer::DisplayMessage(QStringLiteral("first"), false, false);
    QTRY_COMPARE(m_shown.Messages, QStringList { QStringLiteral("first") });
    ErrorTimer::DisplayMessage(QStringLiteral("second"), false, false);
    QTest::qWait(20);
    ErrorTimer::DisplayMessage(QStringLiteral("third"), false, false);
    QTest::qWait(50);
    // Nothing further is shown while the first box has not reported its dismissal.
    QCOMPARE(m_shown.Messages, QStringList { QStringLiteral("first") });
    dismissFirst();
    QTRY_COMPARE(m_shown.Messages, (QStringList { QStringLiteral("first"), QStringLiteral("third") }));
    QTest::qWait(50);
    QCOMPARE(m_shown.Messages.size(), 2);
}

void TestErrorTimer::CallFromWorkerThreadShownOnMainThread()
{
    std::thread worker([] {
        ErrorTimer::DisplayMessage(QStringLiteral("from worker"), false, false);
        // A composite call with override, so the list is shown whatever Suppress holds.
        ErrorTimer::DisplayMessage(QStringLiteral("worker row"), true, true);
    });
    worker.join();
    QTRY_COMPARE(m_shown.Lists.size(), 1);
    QCOMPARE(m_shown.Lists.at(0), QStringList { QStringLiteral("worker row") });
    // The latest call was composite, so the plain text waits for the next plain call.
    ErrorTimer::DisplayMessage(QStringLiteral("from main"), false, false);
    QTRY_COMPARE(m_shown.Messages, QStringList { QStringLiteral("from main") });
    // Every recorded show, from both the worker's calls and the main thread's call, ran on the
    // application's main thread.
    for (QThread* thread : std::as_const(m_shown.Threads))
        QCOMPARE(thread, QCoreApplication::instance()->thread());
}

QTEST_GUILESS_MAIN(TestErrorTimer)
#include "TestErrorTimer.moc"
