// Deferred calls: per object and method, cancellable, safe against teardown.
#include <QList>
#include <QTest>

#include <memory>

#include "device/SingleActionTimer.h"

namespace {
// A QObject that counts calls of M and N and can cancel or refile its own filed calls of M while M
// runs.
class Counter : public QObject
{
public:
    int m = 0;
    int n = 0;
    // Calls of M still filed as each call of M ran.
    QList<int> pendingAtM;
    QVariant tag;
    bool cancelSelf = false;
    bool refileSelf = false;
    void M()
    {
        ++m;
        // Records how many calls of M are still filed while this one runs.
        // TwoCallsOfOneMethodRunInTurn expects the running call not to be counted.
        pendingAtM.append(SingleActionTimer::PendingCalls(this, &Counter::M));
        if (cancelSelf)
            SingleActionTimer::CancelCall(this, &Counter::M);
        // The flag is cleared before refiling, so the refiled call runs M once more and stops
        // there. The count ends at 2.
        if (refileSelf) {
            refileSelf = false;
            SingleActionTimer::CallLater(10, this, &Counter::M);
        }
    }
    void N() { ++n; }
    void Tagged(const QVariant& value) { tag = value; }
};
} // namespace

class TestSingleActionTimer : public QObject
{
    Q_OBJECT

private slots:
    void CancelTouchesOnlyItsOwnObject();
    void CancelTouchesOnlyItsOwnMethod();
    void TwoCallsOfOneMethodRunInTurn();
    void CallsRunOnlyFromTheEventLoop();
    void CalledMethodMayRefileOrCancelItself();
    void TagReachesTheMethod();
    void CallWithoutMethodRaisesAction();
    void CallOfDeletedObjectIsDropped();
};

void TestSingleActionTimer::CancelTouchesOnlyItsOwnObject()
{
    Counter a;
    Counter b;
    SingleActionTimer::CallLater(30, &a, &Counter::M);
    SingleActionTimer::CallLater(30, &b, &Counter::M);
    // Cancelling a's call of M leaves b's call of the same method filed.
    SingleActionTimer::CancelCall(&a, &Counter::M);
    QCOMPARE(SingleActionTimer::PendingCalls(&a, &Counter::M), 0);
    QTRY_COMPARE(b.m, 1);
    QCOMPARE(a.m, 0);
    // PendingCount spans every object and method. It is 0 once b's call has run and a's has been
    // cancelled.
    QCOMPARE(SingleActionTimer::PendingCount(), 0);
}

void TestSingleActionTimer::CancelTouchesOnlyItsOwnMethod()
{
    Counter a;
    SingleActionTimer::CallLater(20, &a, &Counter::M);
    // Cancelling M must leave the call of N on the same object to run at 40 ms.
    SingleActionTimer::CallLater(40, &a, &Counter::N);
    SingleActionTimer::CancelCall(&a, &Counter::M);
    QTRY_COMPARE(a.n, 1);
    QCOMPARE(a.m, 0);
}

void TestSingleActionTimer::TwoCallsOfOneMethodRunInTurn()
{
    Counter a;
    SingleActionTimer::CallLater(10, &a, &Counter::M);
    SingleActionTimer::CallLater(200, &a, &Counter::M);
    QCOMPARE(SingleActionTimer::PendingCalls(&a, &Counter::M), 2);
    // Seen from the calls themselves: a busy machine may run both in one pass
    // of the event loop, still one after the other, the second kept filed.
    QTRY_COMPARE(a.m, 2);
    // The first run sees the 200 ms call still filed (1). The second run sees nothing left (0).
    QCOMPARE(a.pendingAtM, QList<int>({ 1, 0 }));
    QCOMPARE(SingleActionTimer::PendingCalls(&a, &Counter::M), 0);
}

void TestSingleActionTimer::CallsRunOnlyFromTheEventLoop()
{
    Counter a;
    SingleActionTimer::CallLater(0, &a, &Counter::M);
    // Even a zero delay does not run inside CallLater: m is still 0 until the event loop turns.
    QCOMPARE(a.m, 0);
    QTRY_COMPARE(a.m, 1);
    // Nothing pending, or never filed: cancelling does nothing.
    SingleActionTimer::CancelCall(&a, &Counter::N);
}

void TestSingleActionTimer::CalledMethodMayRefileOrCancelItself()
{
    Counter a;
    a.refileSelf = true;
    SingleActionTimer::CallLater(5, &a, &Counter::M);
    QTRY_COMPARE(a.m, 2);
    Counter b;
    b.cancelSelf = true;
    // The 5 ms call cancels the 50 ms one from inside M. The 100 ms wait after that shows the
    // second never runs.
    SingleActionTimer::CallLater(5, &b, &Counter::M);
    SingleActionTimer::CallLater(50, &b, &Counter::M);
    QTRY_COMPARE(b.m, 1);
    QTest::qWait(100);
    QCOMPARE(b.m, 1);
}

void TestSingleActionTimer::TagReachesTheMethod()
{
    Counter a;
    SingleActionTimer::CallLater(5, &a, &Counter::Tagged, QVariant(QStringLiteral("tag-1")));
    QTRY_COMPARE(a.tag.toString(), QStringLiteral("tag-1"));
}

void TestSingleActionTimer::CallWithoutMethodRaisesAction()
{
    // The call names no object, only a value. It is counted while filed and the count falls back
    // to 0 once its time has passed.
    SingleActionTimer::CallLater(5, QVariant(7));
    QCOMPARE(SingleActionTimer::PendingCount(), 1);
    QTRY_COMPARE(SingleActionTimer::PendingCount(), 0);
}

void TestSingleActionTimer::CallOfDeletedObjectIsDropped()
{
    auto a = std::make_unique<Counter>();
    SingleActionTimer::CallLater(5, a.get(), &Counter::M);
    // The object is destroyed before its 5 ms call comes due. The filed call must still leave the
    // pending count.
    a.reset();
    QTRY_COMPARE(SingleActionTimer::PendingCount(), 0);
}

QTEST_GUILESS_MAIN(TestSingleActionTimer)
#include "TestSingleActionTimer.moc"
