// Worker pool and the thread that reports its end on the main thread.
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "device/DeviceErrorSink.h"
#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/ThreadPoolManager.h"
#include "device/ThreadWithFinishedEvent.h"
#include "device/WorkItem.h"
#include "tests/support/BusyPool.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
// g_orderMutex guards g_order, which GateItem::DoWork appends to on worker threads while Order
// reads it on the test thread. Nothing clears g_order between tests, so ItemsStartFirstInFirstOut
// compares only the relative positions of A, B and C.
std::mutex g_orderMutex;
QStringList g_order;

// Runs until released; records when it starts.
class GateItem : public WorkItem
{
public:
    // With throws set, DoWork records the name and m_started and then throws before the wait loop.
    // SurvivesAThrowingItem expects m_completed to stay false in that case.
    explicit GateItem(QString name, bool throws = false)
        : m_name(std::move(name))
        , m_throws(throws)
    {
    }
    void InitializeItem() override { }
    void WorkCompleted() override { m_completed = true; }
    // DoWork keeps its worker thread busy until the test stores true in m_release. It polls every
    // 2 ms instead of blocking, so a plain atomic store from another thread is enough to let it
    // finish.
    void DoWork(ThreadWithFinishedEvent*) override
    {
        {
            std::lock_guard lock(g_orderMutex);
            g_order.append(m_name);
        }
        m_started = true;
        if (m_throws)
            throw std::runtime_error("work failed");
        while (!m_release)
            QThread::msleep(2);
    }
    QString m_name;
    bool m_throws = false;
    // These flags are atomic because a worker thread writes them while the test thread polls them
    // in QTRY loops.
    std::atomic<bool> m_started { false };
    std::atomic<bool> m_release { false };
    std::atomic<bool> m_completed { false };
};

// An item the pool remembers while it lives.
class RememberedItem : public QObject, public WorkItem
{
public:
    void InitializeItem() override { }
    void WorkCompleted() override { m_completed = true; }
    void DoWork(ThreadWithFinishedEvent*) override { }
    // Returning this lets the pool remember the item as a QObject. KSNDevsArray hands these back
    // as QPointer, which becomes null once the object is destroyed.
    QObject* QueuedObject() override { return this; }
    std::atomic<bool> m_completed { false };
};

// Order returns a copy taken under the lock, so the caller can read it while workers keep
// appending.
QStringList Order()
{
    std::lock_guard lock(g_orderMutex);
    return g_order;
}
} // namespace

class TestThreadPoolManager : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void StopWithoutPoolDoesNothing();
    void ThreadReportsItsEndOnTheMainThread();
    void FailingThreadReportsNoEnd();
    void ItemsStartFirstInFirstOut();
    void SurvivesAThrowingItem();
    void StopIsBoundedWhileAWorkerIsBusy();
    void DeviceWorkRunsOnTheDeviceThread();
    void ForgetsQueuedObjectsThatHaveGone();
    void LoginLoopTaskConnectsTheDevice();
    void LoginLoopTaskGivesUp();
};

// cleanup runs after every test. It clears the error sink handler so that a lambda holding a
// finished test's locals is never called later.
void TestThreadPoolManager::cleanup()
{
    DeviceErrorSink::SetHandler(nullptr);
}

// Qt runs test slots in declaration order, so this test runs before anything has been queued. With
// no pool, Stop must not create one, and the queue size and KSNDevs read as empty.
void TestThreadPoolManager::StopWithoutPoolDoesNothing()
{
    QVERIFY(!ThreadPoolManager::Exists());
    ThreadPoolManager::Stop();
    QVERIFY(!ThreadPoolManager::Exists());
    QCOMPARE(ThreadPoolManager::GetQueueSize(), 0);
    QCOMPARE(ThreadPoolManager::KSNDevs(), nullptr);
}

// ThreadFinished is connected with this as context, so the lambda runs on the test's thread;
// QTRY_COMPARE spins the event loop, which delivers the signal. The second start checks that the
// same object can be restarted and runs the handler installed between the two runs exactly once.
void TestThreadPoolManager::ThreadReportsItsEndOnTheMainThread()
{
    ThreadWithFinishedEvent thread;
    QSignalSpy finished(&thread, &ThreadWithFinishedEvent::ThreadFinished);
    QThread* reportedOn = nullptr;
    connect(&thread, &ThreadWithFinishedEvent::ThreadFinished, this,
        [&reportedOn] { reportedOn = QThread::currentThread(); });
    thread.start(); // no Run handler: ends at once
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(reportedOn, QThread::currentThread());
    std::atomic<int> runs { 0 };
    thread.SetRunHandler([&runs](ThreadWithFinishedEvent*) { ++runs; });
    // QThread::start does nothing on a thread that is still running, so the second start waits
    // until the first run has fully ended.
    thread.wait();
    thread.start();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(runs.load(), 1);
}

// A body that throws is reported once to DeviceErrorSink and emits no ThreadFinished. The 20 ms
// wait gives a queued signal time to arrive before the count is checked.
void TestThreadPoolManager::FailingThreadReportsNoEnd()
{
    std::atomic<int> reported { 0 };
    DeviceErrorSink::SetHandler([&reported](std::exception_ptr, const char*) { ++reported; });
    ThreadWithFinishedEvent thread;
    QSignalSpy finished(&thread, &ThreadWithFinishedEvent::ThreadFinished);
    thread.SetRunHandler([](ThreadWithFinishedEvent*) { throw std::runtime_error("body failed"); });
    thread.start();
    QTRY_COMPARE(reported.load(), 1);
    thread.wait();
    QTest::qWait(20);
    QCOMPARE(finished.count(), 0);
}

void TestThreadPoolManager::ItemsStartFirstInFirstOut()
{
    // Fill every worker, then queue three more: they wait and start in order.
    QList<GateItem*> busy;
    GateItem a(QStringLiteral("A"));
    GateItem b(QStringLiteral("B"));
    GateItem c(QStringLiteral("C"));
    const QList<GateItem*> queued { &a, &b, &c };
    // However the test ends, no worker is left running an item it frees.
    const auto release = qScopeGuard([&] {
        for (GateItem* item : busy + queued)
            item->m_release = true;
        if (BusyPool::WaitIdle())
            qDeleteAll(busy);
    });
    // The 15 blocking items fill the pool exactly; the PoolSize check confirms 15 workers. A, B
    // and C can then only wait in the queue, which the 50 ms wait verifies.
    for (int i = 0; i < 15; ++i) {
        busy.append(new GateItem(QStringLiteral("busy%1").arg(i)));
        ThreadPoolManager::Queue(busy.last());
    }
    QCOMPARE(ThreadPoolManager::PoolSize(), 15);
    QTRY_VERIFY(std::all_of(busy.begin(), busy.end(), [](GateItem* item) { return item->m_started.load(); }));
    for (GateItem* item : queued)
        ThreadPoolManager::Queue(item);
    QTest::qWait(50);
    QVERIFY(!a.m_started && !b.m_started && !c.m_started);
    // One worker comes free at a time: the item that waited longest takes it.
    const auto started = [&] {
        return std::count_if(
            queued.begin(), queued.end(), [](GateItem* item) { return item->m_started.load(); });
    };
    // Pass i frees busy item i and waits for it to complete. Exactly i + 1 queued items must then
    // have started, and the newest must be queued item i. If not, the message prints the recorded
    // start order.
    for (int i = 0; i < 3; ++i) {
        busy.at(i)->m_release = true;
        QTRY_VERIFY(busy.at(i)->m_completed.load());
        QTRY_COMPARE(started(), i + 1);
        QVERIFY2(queued.at(i)->m_started, qPrintable(Order().join(QLatin1Char(' '))));
    }
    const QStringList order = Order();
    QVERIFY(order.indexOf(QStringLiteral("A")) < order.indexOf(QStringLiteral("B")));
    QVERIFY(order.indexOf(QStringLiteral("B")) < order.indexOf(QStringLiteral("C")));
    QVERIFY(ThreadPoolManager::MaxNumThreads() >= 15);
    for (GateItem* item : busy + queued)
        item->m_release = true;
    QTRY_VERIFY(
        std::all_of(busy.begin(), busy.end(), [](GateItem* item) { return item->m_completed.load(); }));
    QTRY_VERIFY(a.m_completed && b.m_completed && c.m_completed);
}

void TestThreadPoolManager::SurvivesAThrowingItem()
{
    std::atomic<int> reported { 0 };
    QByteArray where;
    std::mutex whereMutex;
    // The handler runs on the worker thread. It rethrows the exception_ptr to check its type,
    // counts only runtime_error, and stores the reported place under whereMutex.
    DeviceErrorSink::SetHandler([&](std::exception_ptr error, const char* place) {
        try {
            std::rethrow_exception(error);
        } catch (const std::runtime_error&) {
            std::lock_guard lock(whereMutex);
            where = place;
            ++reported;
        }
    });
    GateItem failing(QStringLiteral("F"), true);
    ThreadPoolManager::Queue(&failing);
    QTRY_COMPARE(reported.load(), 1);
    QVERIFY(!failing.m_completed);
    {
        std::lock_guard lock(whereMutex);
        QCOMPARE(where, QByteArray("ThreadPoolThread::Run"));
    }
    // A second, pre-released item completing shows the pool still takes work after an item has
    // thrown.
    GateItem next(QStringLiteral("after failure"));
    next.m_release = true;
    ThreadPoolManager::Queue(&next);
    QTRY_VERIFY(next.m_completed.load());
    QVERIFY(BusyPool::WaitIdle()); // the worker has left the item's body
}

// Stop(300) must return well within 3 s even though a worker is still inside DoWork, and it must
// leave that item running; the item completes only after its release. Queuing afterwards brings
// the pool back with 15 workers.
void TestThreadPoolManager::StopIsBoundedWhileAWorkerIsBusy()
{
    GateItem stuck(QStringLiteral("stuck"));
    ThreadPoolManager::Queue(&stuck);
    QTRY_VERIFY(stuck.m_started.load());
    QElapsedTimer clock;
    clock.start();
    ThreadPoolManager::Stop(300);
    QVERIFY2(clock.elapsed() < 3000, "Stop waited past its bound");
    QVERIFY(!stuck.m_completed);
    stuck.m_release = true;
    QTRY_VERIFY(stuck.m_completed.load());
    QVERIFY(BusyPool::WaitIdle());
    // A new request starts the same pool again.
    GateItem again(QStringLiteral("again"));
    again.m_release = true;
    ThreadPoolManager::Queue(&again);
    QTRY_VERIFY(again.m_completed.load());
    QCOMPARE(ThreadPoolManager::PoolSize(), 15);
    QVERIFY(BusyPool::WaitIdle());
}

void TestThreadPoolManager::DeviceWorkRunsOnTheDeviceThread()
{
    KSNDevice device;
    device.SetIPAddress(QStringLiteral("127.0.14.250")); // nothing listens
    device.SetDebugThreadIdentifier(QStringLiteral("reboot worker"));
    device.SetWorkToDo(KSNDevice::WorkTasks::Reboot);
    // KSNDevs returns the device as soon as Queue returns, before any work has run. The Reboot
    // task then queues a single "reboot" through the login, sets Rebooting, and resets the debug
    // identifier. After DoClose, the pool still remembers exactly one object.
    ThreadPoolManager::Queue(&device);
    QCOMPARE(ThreadPoolManager::KSNDevs(), &device);
    QTRY_COMPARE(device.Session().Login().Queued(), QStringList { "reboot" });
    QVERIFY(device.Context().Rebooting);
    QTRY_COMPARE(device.DebugThreadIdentifier(), QStringLiteral("Nothing - reset from ThreadPoolThread.run"));
    QTRY_VERIFY(device.WorkThread() != nullptr);
    QVERIFY(BusyPool::WaitIdle());
    device.DoClose();
    QCOMPARE(ThreadPoolManager::KSNDevsArray().size(), 1);
}

void TestThreadPoolManager::ForgetsQueuedObjectsThatHaveGone()
{
    // Once gone is destroyed, KSNDevs reads null through its QPointer. Queuing living afterwards
    // leaves exactly one remembered entry, so the dead one has been dropped rather than kept as
    // null.
    auto gone = std::make_unique<RememberedItem>();
    ThreadPoolManager::Queue(gone.get());
    QTRY_VERIFY(gone->m_completed.load());
    QVERIFY(ThreadPoolManager::KSNDevsArray().contains(gone.get()));
    gone.reset();
    QCOMPARE(ThreadPoolManager::KSNDevs(), nullptr);

    RememberedItem living;
    ThreadPoolManager::Queue(&living);
    QTRY_VERIFY(living.m_completed.load());
    const QList<QPointer<QObject>> remembered = ThreadPoolManager::KSNDevsArray();
    QCOMPARE(remembered.size(), 1);
    QCOMPARE(remembered.first().data(), &living);
}

void TestThreadPoolManager::LoginLoopTaskConnectsTheDevice()
{
    // Against the simulator, with timings scaled to 0.05, the LoginLoop task must connect within 5
    // s, load the parameters once and return to Idle. The simulator must have seen only one
    // session.
    ExtenderSim sim(QStringLiteral("127.0.14.2"));
    QVERIFY(sim.Start());
    KSNDevice device;
    device.SetTimings(DeviceTimings().Scaled(0.05));
    device.SetIPAddress(QStringLiteral("127.0.14.2"));
    device.Load().SetConnectLite(true);
    device.SetWorkToDo(KSNDevice::WorkTasks::LoginLoop);
    QSignalSpy loaded(&device.Load(), &KSNDeviceLoad::ParametersLoaded);
    ThreadPoolManager::Queue(&device);
    QTRY_VERIFY_WITH_TIMEOUT(device.Connected(), 5000);
    QTRY_COMPARE(loaded.count(), 1);
    QTRY_COMPARE(device.WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    QCOMPARE(sim.SessionCount(), 1);
    QTest::qWait(50);
    device.DoClose();
}

void TestThreadPoolManager::LoginLoopTaskGivesUp()
{
    ExtenderSim sim(QStringLiteral("127.0.14.3"));
    // With ports 23 and 24 set to hang, every attempt fails. The loop must give up, leaving the
    // device Idle and not connected, with at least one ConnectionFailed.
    QVERIFY(sim.SetPortMode(23, PortMode::Hang));
    QVERIFY(sim.SetPortMode(24, PortMode::Hang));
    QVERIFY(sim.Start());
    KSNDevice device;
    DeviceTimings t = DeviceTimings().Scaled(0.05);
    t.LoginLoopMs = 2000; // room for attempts to fail on a busy machine
    device.SetTimings(t);
    device.SetIPAddress(QStringLiteral("127.0.14.3"));
    device.SetWorkToDo(KSNDevice::WorkTasks::LoginLoop);
    QSignalSpy failed(&device.Session(), &KSNDeviceSession::ConnectionFailed);
    ThreadPoolManager::Queue(&device);
    QTRY_COMPARE_WITH_TIMEOUT(device.WorkToDo(), int(KSNDevice::WorkTasks::Idle), 5000);
    QVERIFY(failed.count() >= 1);
    QVERIFY(!device.Connected());
    QTest::qWait(50);
    device.DoClose();
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication, so the signal and QTRY checks have an
// event loop without a GUI.
QTEST_GUILESS_MAIN(TestThreadPoolManager)
#include "TestThreadPoolManager.moc"
