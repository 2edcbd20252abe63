// Device work and the GUI thread: a task against a silent extender never stalls
// the event loop, and closing a device while its work item runs or waits leaves
// nothing running on it.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/ThreadPoolManager.h"
#include "device/WorkTicket.h"
#include "tests/support/BusyPool.h"
#include "tests/support/LoadedDevice.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
QString Address(int host)
{
    return QStringLiteral("127.0.27.%1").arg(host);
}

// The longest gap between ticks of a repeating 10 ms timer while it runs.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.restart());
            ++m_ticks;
        });
        m_sinceTick.start();
        m_timer.start();
    }
    qint64 Longest() const { return m_longest; }
    int Ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    int m_ticks = 0;
};

} // namespace

class TestDeviceWork : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void SerialModeTaskOnSilentExtenderKeepsGuiResponsive();
    void CloseWhileWorkItemRuns();
    void CloseCancelsQueuedWorkItem();
    void HorizontalResolutionFromAWorker();
};

void TestDeviceWork::cleanupTestCase()
{
    // Nothing of the tests still runs when the process ends.
    QVERIFY(BusyPool::WaitIdle());
    ThreadPoolManager::Stop();
}

void TestDeviceWork::SerialModeTaskOnSilentExtenderKeepsGuiResponsive()
{
    ExtenderSim sim(Address(2));
    QVERIFY(sim.SetProfile(QStringLiteral("hw2")));
    QVERIFY(sim.Start());
    DeviceTimings t = LoadedDevice::Timings(0.04); // LoopForData 80 ms: 57 waits in all
    auto device = LoadedDevice::Connect(Address(2), t);
    QVERIFY(device);
    sim.SetSilent(true);

    // A device that blocked would stall the loop for the whole read (over four
    // seconds here); a busy machine's scheduler stalls it for a tenth of that
    // at worst.
    const int sent = static_cast<int>(sim.Transcript(0).size());
    StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    device->SetWorkToDo(KSNDevice::WorkTasks::ReadSerialMode);
    const std::shared_ptr<WorkTicket> ticket = ThreadPoolManager::Queue(device.get());
    QTRY_VERIFY(device->Load().ShellReadPending());
    QTRY_VERIFY_WITH_TIMEOUT(!device->Load().ShellReadPending(), 60000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(meter.Ticks() > 10);
    // Ended in its time-out: 19 rounds of three waits, each to its deadline.
    QVERIFY(elapsed >= 19 * 3 * t.LoopForDataMs - 5);
    QTRY_COMPARE(sim.Transcript(0).mid(sent).count(QStringLiteral("astparam g soip_guest_on")), 19);
    QCOMPARE(device->Load().SerialModeEntries(), 0);
    QVERIFY(device->Parameters().RS232Mode.isEmpty());
    QVERIFY2(
        meter.Longest() < 1000, qPrintable(QStringLiteral("event loop stalled %1 ms").arg(meter.Longest())));
    QTRY_COMPARE(ticket->CurrentState(), WorkTicket::State::Finished);
    device->DoClose();
}

void TestDeviceWork::CloseWhileWorkItemRuns()
{
    // Neither port answers: the login loop keeps its worker busy.
    ExtenderSim sim(Address(3));
    QVERIFY(sim.SetPortMode(23, PortMode::Hang));
    QVERIFY(sim.SetPortMode(24, PortMode::Hang));
    QVERIFY(sim.Start());
    auto device = std::make_unique<KSNDevice>();
    DeviceTimings t = DeviceTimings().Scaled(0.05);
    t.LoginLoopMs = 20000;
    device->SetTimings(t);
    device->SetIPAddress(Address(3));
    device->SetWorkToDo(KSNDevice::WorkTasks::LoginLoop);
    QSignalSpy failed(&device->Session(), &KSNDeviceSession::ConnectionFailed);
    const auto ticket = ThreadPoolManager::Queue(device.get());
    QTRY_COMPARE(ticket->CurrentState(), WorkTicket::State::Running);
    // An attempt has timed out and the loop goes on asking for more.
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 10000);
    QCOMPARE(ticket->CurrentState(), WorkTicket::State::Running);

    const int failedBeforeClose = static_cast<int>(failed.count());
    QElapsedTimer clock;
    clock.start();
    device->DoClose();
    QVERIFY2(clock.elapsed() < t.CloseWaitMs, "DoClose waited past its bound");
    // The run has ended; what it posted is dropped, and no attempt fails later.
    QCOMPARE(ticket->CurrentState(), WorkTicket::State::Finished);
    QTest::qWait(50);
    QCOMPARE(failed.count(), failedBeforeClose);
    device.reset();

    const int sessions = sim.SessionCount();
    QTest::qWait(300);
    QCOMPARE(sim.SessionCount(), sessions);
}

void TestDeviceWork::CloseCancelsQueuedWorkItem()
{
    // Every worker busy: the device's item waits in the queue.
    BusyPool busy;
    QVERIFY(busy.WaitAllHeld());
    auto device = std::make_unique<KSNDevice>();
    device->SetIPAddress(Address(250)); // nothing listens
    device->SetWorkToDo(KSNDevice::WorkTasks::Reboot);
    const auto ticket = ThreadPoolManager::Queue(device.get());
    QTest::qWait(20);
    QCOMPARE(ticket->CurrentState(), WorkTicket::State::Queued);
    device->DoClose();
    QCOMPARE(ticket->CurrentState(), WorkTicket::State::Cancelled);
    // Queued after the close: never started either.
    const auto late = ThreadPoolManager::Queue(device.get());
    QCOMPARE(late->CurrentState(), WorkTicket::State::Cancelled);
    device.reset();
    busy.Release();
    // The pool takes the ticket and skips it.
    QTRY_COMPARE(ThreadPoolManager::GetQueueSize(), ThreadPoolManager::PoolSize());
    QTest::qWait(100);
    QCOMPARE(ticket->CurrentState(), WorkTicket::State::Cancelled);
}

void TestDeviceWork::HorizontalResolutionFromAWorker()
{
    ExtenderSim sim(Address(4));
    QVERIFY(sim.SetProfile(QStringLiteral("timing1280")));
    QVERIFY(sim.Start());
    DeviceTimings t = LoadedDevice::Timings(0.01);
    t.TimingReadMs = 2000;
    auto device = LoadedDevice::Connect(Address(4), t);
    QVERIFY(device);
    // On its own thread the device never waits: the known width, 0 for now.
    std::atomic<int> width { -1 };
    std::thread worker([&width, raw = device.get()] { width = raw->GetHorizontalResolution(); });
    QTRY_VERIFY_WITH_TIMEOUT(width.load() != -1, 5000);
    worker.join();
    QCOMPARE(width.load(), 1280);
    QCOMPARE(device->GetHorizontalResolution(), 1280);
    device->DoClose();
}

QTEST_GUILESS_MAIN(TestDeviceWork)
#include "TestDeviceWork.moc"
