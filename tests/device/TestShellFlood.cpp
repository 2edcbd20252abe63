// A shell peer that floods its session: what the device keeps of it stays
// bounded, the drop is told once, and a command sent during the flood still
// gets its reply.
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

#include "device/KSNDevice.h"
#include "device/KSNDeviceSession.h"
#include "tests/support/LoadedDevice.h"
#include "tests/support/MessageCounter.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// This test executable's own loopback block.
QString Address(int host)
{
    return QStringLiteral("127.0.117.%1").arg(host);
}

constexpr qsizetype PendingLimit = 256 * 1024;
constexpr qsizetype IdleKeep = 16 * 1024;

DeviceTimings Timings()
{
    DeviceTimings t = LoadedDevice::Timings(0.01);
    t.ShellPendingLimitBytes = PendingLimit;
    t.ShellReplyBytes = IdleKeep;
    t.TimingReadMs = 20000; // a reply behind a flood may take a while on a loaded machine
    return t;
}

void StartFlood(ExtenderSim& sim, ShellFlood flood)
{
    ShellKnobs knobs = sim.Shell();
    knobs.Flood = flood;
    knobs.FloodIntervalMs = 1;
    // Fast enough for a flood, gentle enough for the tests running alongside.
    knobs.FloodBytesPerSecond = 32 * 1024 * 1024;
    sim.SetShellKnobs(knobs);
}

} // namespace

class TestShellFlood : public QObject
{
    Q_OBJECT

private slots:
    void FloodKeepsTheSessionBoundedAndIsToldOnce_data();
    void FloodKeepsTheSessionBoundedAndIsToldOnce();
    void CommandDuringAFloodGetsItsReply_data();
    void CommandDuringAFloodGetsItsReply();
};

void TestShellFlood::FloodKeepsTheSessionBoundedAndIsToldOnce_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("flood");
    QTest::addColumn<qint64>("floodBytes");
    // One line without an end, many times the bound, and the chatty logger's 1 KB lines.
    QTest::newRow("endless bytes") << 2 << int(ShellFlood::EndlessBytes) << qint64(4) * 1024 * 1024;
    QTest::newRow("1 KB lines") << 3 << int(ShellFlood::Lines) << qint64(1024) * 1024;
}

void TestShellFlood::FloodKeepsTheSessionBoundedAndIsToldOnce()
{
    QFETCH(int, host);
    QFETCH(int, flood);
    QFETCH(qint64, floodBytes);
    ExtenderSim sim(Address(host));
    QVERIFY(sim.Start());
    auto device = LoadedDevice::Connect(Address(host), Timings());
    QVERIFY(device);
    QCOMPARE(device->Session().ShellBytesDropped(), 0);

    MessageCounter dropWarnings(QStringLiteral("Dropping shell output"));
    StartFlood(sim, ShellFlood(flood));
    // Nothing waits on the session: all but the newest text goes as it comes.
    qint64 most = 0;
    const bool flooded = QTest::qWaitFor(
        [&] {
            most = std::max(most, device->Session().ShellPendingBytes());
            return device->Session().ShellBytesDropped() >= floodBytes;
        },
        120000);
    StartFlood(sim, ShellFlood::None);
    dropWarnings.Stop();
    QVERIFY2(
        flooded, qPrintable(QStringLiteral("dropped %1 bytes").arg(device->Session().ShellBytesDropped())));
    QVERIFY2(most <= IdleKeep, qPrintable(QStringLiteral("kept %1 bytes").arg(most)));
    QVERIFY(device->Session().ShellPendingBytes() <= IdleKeep);
    QCOMPARE(dropWarnings.Count(), 1);
    QVERIFY(device->Connected());
    device->DoClose();
}

void TestShellFlood::CommandDuringAFloodGetsItsReply_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("flood");
    QTest::newRow("endless bytes") << 10 << int(ShellFlood::EndlessBytes);
    QTest::newRow("1 KB lines") << 11 << int(ShellFlood::Lines);
}

void TestShellFlood::CommandDuringAFloodGetsItsReply()
{
    QFETCH(int, host);
    QFETCH(int, flood);
    ExtenderSim sim(Address(host));
    ExtenderProfile profile = sim.Profile();
    profile.TimingWidth = 1280;
    sim.SetProfile(profile);
    QVERIFY(sim.Start());
    auto device = LoadedDevice::Connect(Address(host), Timings());
    QVERIFY(device);

    StartFlood(sim, ShellFlood(flood));
    // Well past the bound before the command goes out.
    QTRY_VERIFY_WITH_TIMEOUT(device->Session().ShellBytesDropped() >= 2 * PendingLimit, 60000);
    int width = -1;
    qint64 most = 0;
    device->RequestTiming([&width](int w) { width = w; });
    QVERIFY(QTest::qWaitFor(
        [&] {
            most = std::max(most, device->Session().ShellPendingBytes());
            return width >= 0;
        },
        30000));
    StartFlood(sim, ShellFlood::None);
    QCOMPARE(width, 1280);
    QVERIFY2(most <= PendingLimit, qPrintable(QStringLiteral("kept %1 bytes").arg(most)));
    QVERIFY(device->Connected());
    device->DoClose();
}

QTEST_GUILESS_MAIN(TestShellFlood)
#include "TestShellFlood.moc"
