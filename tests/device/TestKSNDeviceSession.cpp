// Session against the simulated extender: connect, login, reconnect, close.
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "app/NetworkAdapter.h"
#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/session/TCPSocketPlus.h"
#include "tests/support/FakeShell.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LogLines.h"
#include "tests/support/MessageCounter.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
// Each host number picks its own address in the 127.0.11.x loopback range, so each simulator can
// listen on ports 23 and 24 of its own address without meeting another's; host 5, for instance,
// gives 127.0.11.5.
QString Address(int host)
{
    return QStringLiteral("127.0.11.%1").arg(host);
}

// Every duration is cut to a hundredth, then two are set by hand: scaling alone would leave a 15
// ms connect timeout (1500 × 0.01), too short on a loaded machine, so the connect gets 150 ms and
// the login grace 300 ms.
DeviceTimings FastTimings()
{
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    t.ConnectTimeoutMs = 150;
    t.LoginGraceMs = 300;
    return t;
}

// Short rungs for a ladder that runs while both shell ports hang.
DeviceTimings LadderTimings()
{
    // Built on FastTimings with a 20 ms connect timeout, so a hanging port gives up quickly;
    // neighbouring rungs all differ, 30 then 40 up to 120 ms, and the first reconnect also waits
    // 30 ms.
    DeviceTimings t = FastTimings();
    t.ConnectTimeoutMs = 20;
    t.FirstReconnectMs = 30;
    t.ReconnectLadderMs = { 30, 40, 50, 60, 70, 80, 90, 100, 110, 120 };
    return t;
}

bool StartHanging(ExtenderSim& sim)
{
    // The && chain stops at the first step that fails, so Start runs only when both port modes
    // were accepted, and the result is false if any step fails.
    return sim.SetPortMode(23, PortMode::Hang) && sim.SetPortMode(24, PortMode::Hang) && sim.Start();
}

std::unique_ptr<KSNDevice> MakeDevice(const QString& address, const DeviceTimings& timings)
{
    // Each device gets the given timings and address, a lite load and ConnectToBox as its work,
    // which is the state the tests below expect a ConnectNow or a queued write to start from.
    auto device = std::make_unique<KSNDevice>(0);
    device->SetTimings(timings);
    device->SetIPAddress(address);
    device->Load().SetConnectLite(true);
    device->SetWorkToDo(KSNDevice::WorkTasks::ConnectToBox);
    return device;
}
} // namespace

// QtTest runs each private slot as a test, with each _data slot supplying the rows of the slot of
// the same name; most tests start their own simulator and device and end with DoClose.
class TestKSNDeviceSession : public QObject
{
    Q_OBJECT

private slots:
    void DefaultsAreTheDocumentedOnes();
    void NewDeviceStartsWithItsDefaults();
    void LiteLoadAnswersLoginOncePerSession_data();
    void LiteLoadAnswersLoginOncePerSession();
    void StartLiteSessionLoadsLiteWhateverWasSet();
    void StatusFollowsTheSession();
    void SilentPort23LandsOnPort24();
    void BothPortsSilentClimbTheLadder();
    void TwoDevicesKeepTheirOwnTimeouts();
    void DroppedSessionReconnectsAndDeliversQueue();
    void QueueWaitsForASlowLoginPrompt();
    void QueueGoesToAShellThatTalksWithoutAPrompt();
    void RefusedConnectionIsTriedAgain();
    void WatchdogResetReconnects();
    void DoCloseDuringLoadStopsEverything();
    void DoCloseDuringLadderStopsAttempts();
    void ClosingTheSessionPartStopsItsLadderAndSocket();
    void AdapterBindingFollowsTheSubnet_data();
    void AdapterBindingFollowsTheSubnet();
    void SoftDisconnectionBlocksReconnection();
    void ConnectReportsLoginAttempt();
    void WriteRefusesControlCharacters_data();
    void WriteRefusesControlCharacters();
    void CallbacksAndSetHandlers();
    void DeviceNameSetsTransmitter();
    void ResetKeepsTryingTheAddressLastReached();
    void LoopbackIsNotBoundForAnExtenderOnTheLan();
    void VanishedAdapterIsReportedOnceAndUnbound();
    void LadderStopsOnceTheSessionIsUp();
    void EachChangeOfTheConnectionIsLoggedOnce();
    void HungExtenderIsOneLineUntilItAnswers();
};

// Checks each default field, then that Scaled(0.01) multiplies durations (1500 becomes 15, 3600000
// becomes 36000) while the shell port stays 23.
void TestKSNDeviceSession::DefaultsAreTheDocumentedOnes()
{
    const DeviceTimings t;
    QCOMPARE(t.ShellPort, quint16(23));
    QCOMPARE(t.AlternativeShellPort, quint16(24));
    QCOMPARE(t.AttemptDelayMs, 10);
    QCOMPARE(t.ConnectTimeoutMs, 1500);
    QCOMPARE(t.WatchdogMs, 10000);
    QCOMPARE(t.FirstReconnectMs, 3000);
    QCOMPARE(t.NameResolutionReconnectMs, 250);
    QCOMPARE(t.ReconnectLadderMs,
        (QList<int> { 3000, 15000, 30000, 60000, 120000, 300000, 600000, 900000, 1800000, 3600000 }));
    QCOMPARE(t.LadderFallbackMs, 15000);
    QCOMPARE(t.ParameterRestartMs, 100000);
    QCOMPARE(t.TimingReadMs, 3000);
    QCOMPARE(t.HostNameReadMs, 3000);
    QCOMPARE(t.LoopForDataMs, 2000);
    QCOMPARE(t.ReplyReadMs, 2000);
    const DeviceTimings scaled = t.Scaled(0.01);
    QCOMPARE(scaled.ConnectTimeoutMs, 15);
    QCOMPARE(scaled.ReconnectLadderMs.last(), 36000);
    QCOMPARE(scaled.ShellPort, quint16(23));
}

// A device built with no argument starts on port 23 with port 24 allowed as a fallback,
// unconnected, with nothing pending and no staggered reconnect; one built with 4 is expected to
// report StaggeredReconnect.
void TestKSNDeviceSession::NewDeviceStartsWithItsDefaults()
{
    KSNDevice device;
    QCOMPARE(device.Session().TelnetPort(), 23);
    QCOMPARE(device.Capture().GrabResolution(), 320);
    QCOMPARE(device.Parameters().Hardware, 3);
    QVERIFY(device.Session().AttemptPort24Connection());
    QCOMPARE(device.Parameters().RS232Values, (QStringList { QString(), QString() }));
    QCOMPARE(device.Parameters().InitialDelay, QStringLiteral("-1"));
    QVERIFY(!device.Connected());
    QVERIFY(!device.Session().StaggeredReconnect());
    QVERIFY(!device.Session().ConnectionAttemptPending());
    QVERIFY(KSNDevice(4).Session().StaggeredReconnect());
}

// Two rows, each on its own host so their simulators do not meet: a shell without a login prompt
// on host 2 and one with it on host 3.
void TestKSNDeviceSession::LiteLoadAnswersLoginOncePerSession_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("host");
    QTest::newRow("no login prompt") << false << 2;
    QTest::newRow("login prompt") << true << 3;
}

// Counts what the device sends in one session: the login answer at most once, and besides it only
// the two line feeds of the lite load.
void TestKSNDeviceSession::LiteLoadAnswersLoginOncePerSession()
{
    QFETCH(bool, login);
    QFETCH(int, host);
    ExtenderSim sim(Address(host));
    sim.SetLoginPrompt(login);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(Address(host), FastTimings());
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy hardware(&device->Load(), &KSNDeviceLoad::HardwareTypeDetermined);
    QSignalSpy connected(&device->Session(), &KSNDeviceSession::BoxConnected);
    // Starts at -1 so a handler that never ran fails the comparison below rather than passing on a
    // default.
    int stepInCallback = -1;
    // Counted when the device's receive handler has finished with an arrival.
    int arrivalsHandledInCallback = -1;
    // The handler reads state at the moment of the callback: step 12 and at least one handled
    // arrival show it ran after the receive handler had finished with the arrival that completed
    // the load.
    device->SetParametersLoadedHandler([&](KSNDevice* d) {
        stepInCallback = d->Parameters().ParameterStep;
        arrivalsHandledInCallback = d->Load().ShellArrivalsHandled();
    });

    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QTRY_COMPARE(hardware.count(), 1);
    QCOMPARE(hardware.at(0).at(0).toInt(), 3);
    // Exactly one BoxConnected and the work back to Idle: the lite load ends the device's task.
    QCOMPARE(connected.count(), 1);
    QVERIFY(device->Load().AreParametersLoaded());
    QVERIFY(!device->Load().LoadingParameters());
    QCOMPARE(device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    // Reported from the event loop, after the receive handler had finished.
    QCOMPARE(stepInCallback, 12);
    QVERIFY(arrivalsHandledInCallback >= 1);
    QCOMPARE(device->Session().TelnetPort(), 23);

    // The login flags are polled, since the login may complete after ParametersLoaded has been
    // seen.
    if (login) {
        QTRY_VERIFY(device->Session().Login().DidLogin());
        QTRY_VERIFY(device->Session().Login().LoggedIn());
    }
    // Give any stray second answer the chance to show.
    QTest::qWait(200);
    QByteArray received = sim.Sessions().at(0).Received;
    QCOMPARE(received.count("root\n\n"), login ? 1 : 0);
    received.replace("root\n\n", "");
    QCOMPARE(received, QByteArray("\n\n"));
    QCOMPARE(sim.SessionCount(), 1);
    device->DoClose();
}

void TestKSNDeviceSession::StartLiteSessionLoadsLiteWhateverWasSet()
{
    // A device left set for a full load and another task: the wall's one intent
    // still brings up the short session a tile needs.
    ExtenderSim sim(Address(13));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(Address(13), FastTimings());
    // The load is set back to full and the work to Reboot after MakeDevice, so StartLiteSession
    // has both to override.
    device->Load().SetConnectLite(false);
    device->SetWorkToDo(KSNDevice::WorkTasks::Reboot);
    int stepInCallback = -1;
    device->SetParametersLoadedHandler([&](KSNDevice* d) { stepInCallback = d->Parameters().ParameterStep; });

    // The test expects StartLiteSession to bring back the lite load and drop the reboot work:
    // ConnectLite ends true, Rebooting stays false and no line the simulator received contains
    // "reboot".
    device->StartLiteSession();
    QTRY_VERIFY_WITH_TIMEOUT(device->Load().AreParametersLoaded(), 5000);
    QTRY_COMPARE(stepInCallback, 12);
    QVERIFY(device->Load().ConnectLite());
    QVERIFY(!device->Context().Rebooting);
    QVERIFY(sim.AllLines().filter(QStringLiteral("reboot")).isEmpty());
    device->DoClose();
}

void TestKSNDeviceSession::StatusFollowsTheSession()
{
    // What a window shows comes from one snapshot, and each change is told.
    ExtenderSim sim(Address(14));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(Address(14), FastTimings());
    device->SetMyName(QStringLiteral("Lobby"));
    QSignalSpy changed(device.get(), &KSNDevice::StatusChanged);
    // The name is in the snapshot before any connect, and SessionUp stays false until ConnectNow.
    QCOMPARE(device->Status().Name, QStringLiteral("Lobby"));
    QVERIFY(!device->Status().SessionUp);

    device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(device->Status().ParametersLoaded, 5000);
    QVERIFY(device->Status().SessionUp);
    QVERIFY(device->Status().ShellArrivalsHandled > 0);
    QVERIFY(!changed.isEmpty());

    // The size taken here lets the test require at least one more StatusChanged after the stop;
    // the snapshot must then show the session down and the parameters no longer loaded.
    const qsizetype before = changed.size();
    sim.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!device->Status().SessionUp, 5000);
    QTRY_VERIFY(changed.size() > before);
    QVERIFY(!device->Status().ParametersLoaded);
    device->DoClose();
}

void TestKSNDeviceSession::SilentPort23LandsOnPort24()
{
    // Port 23 hangs while 24 listens: the 150 ms connect timeout ends the try on 23, port 24 is
    // reached, and no ConnectionFailed is expected since the device still connected.
    ExtenderSim sim(Address(4));
    QVERIFY(sim.SetPortMode(23, PortMode::Hang));
    QVERIFY(sim.SetPortMode(24, PortMode::Listen));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(Address(4), FastTimings());
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy failed(&device->Session(), &KSNDeviceSession::ConnectionFailed);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QCOMPARE(device->Session().TelnetPort(), 24);
    QCOMPARE(sim.Sessions().at(0).Port, quint16(24));
    QCOMPARE(failed.count(), 0);
    device->DoClose();
}

void TestKSNDeviceSession::BothPortsSilentClimbTheLadder()
{
    ExtenderSim sim(Address(5));
    QVERIFY(sim.SetPortMode(23, PortMode::Hang));
    QVERIFY(sim.SetPortMode(24, PortMode::Hang));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    // A ladder of distinct rungs, short enough to climb in a test.
    DeviceTimings t = FastTimings();
    // A 5 ms connect timeout makes each try fail almost at once, so the rungs rather than the
    // timeouts set the pace.
    t.ConnectTimeoutMs = 5;
    t.ReconnectLadderMs = { 60, 70, 80, 90, 100, 110, 120, 130, 140, 150 };
    t.FirstReconnectMs = 60;
    t.LadderFallbackMs = 70;
    auto device = MakeDevice(Address(5), t);
    // The ladder climbs with each tick of its timer; on a busy machine an
    // attempt may still be failing when the next tick comes, so the period is
    // read at every tick as well as at every failure.
    QList<int> periods;
    QList<int> ports;
    // A period is appended only when it differs from the last one recorded, so several ticks or
    // failures at one rung count once; two equal neighbouring rungs would merge, hence the
    // distinct values.
    const auto readPeriod = [&] {
        const int period = device->Session().ReconnectPeriodMs();
        if (periods.isEmpty() || periods.constLast() != period)
            periods.append(period);
    };
    connect(&device->Session(), &KSNDeviceSession::Refresh, this, readPeriod);
    connect(&device->Session(), &KSNDeviceSession::ConnectionFailed, this, [&] {
        readPeriod();
        ports.append(device->Session().TelnetPort());
    });
    device->Session().ConnectNow();
    // Thirteen distinct periods: the ten rungs 60 to 150 ms, then 70, 80 and 90 after the top
    // rung, the first of which equals LadderFallbackMs.
    QTRY_VERIFY_WITH_TIMEOUT(periods.size() >= 13, 20000);
    QCOMPARE(periods.mid(0, 13), (QList<int> { 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 70, 80, 90 }));
    // Every attempt tried 24 after 23.
    for (int port : ports)
        QCOMPARE(port, 24);
    // Still down after thirteen rungs, with the next attempt already scheduled.
    QVERIFY(device->Session().ReconnectPending());
    QVERIFY(!device->Connected());
    device->DoClose();
}

// Two devices with the same timings, one live and one with both ports hanging, connect at once;
// the hanging one's failures must not hold up the live one's load.
void TestKSNDeviceSession::TwoDevicesKeepTheirOwnTimeouts()
{
    ExtenderSim live(Address(6));
    ExtenderSim silent(Address(7));
    QVERIFY(silent.SetPortMode(23, PortMode::Hang));
    QVERIFY(silent.SetPortMode(24, PortMode::Hang));
    QVERIFY(live.Start());
    QVERIFY(silent.Start());
    auto a = MakeDevice(Address(6), FastTimings());
    auto b = MakeDevice(Address(7), FastTimings());
    QSignalSpy aLoaded(&a->Load(), &KSNDeviceLoad::ParametersLoaded);
    QList<int> failedOnPort;
    // Each failure of b records the port it ended on and checks that no login attempt is flagged
    // at that moment; the first failure is expected on port 24, after 23.
    connect(&b->Session(), &KSNDeviceSession::ConnectionFailed, this, [&] {
        failedOnPort.append(b->Session().TelnetPort());
        QVERIFY(!b->Session().AttemptingLogin());
    });
    a->Session().ConnectNow();
    b->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(!failedOnPort.isEmpty(), 5000);
    QCOMPARE(failedOnPort.first(), 24);
    QTRY_COMPARE(aLoaded.count(), 1);
    a->DoClose();
    b->DoClose();
}

void TestKSNDeviceSession::DroppedSessionReconnectsAndDeliversQueue()
{
    ExtenderSim sim(Address(8));
    sim.SetLoginPrompt(true);
    QVERIFY(sim.Start());
    // The first rung is out of the test's reach, so the device is still down
    // when the test looks, however slowly it gets there; the writes' own
    // attempt brings the session back.
    DeviceTimings t = FastTimings();
    t.FirstReconnectMs = 600000;
    // Only the drop ends the first session: a busy machine can keep the
    // simulator's answer longer than a short watchdog waits.
    t.WatchdogMs = 600000;
    auto device = MakeDevice(Address(8), t);
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QTRY_VERIFY(device->Session().Login().LoggedIn());
    QCOMPARE(disconnected.count(), 0);

    // The drop must give exactly one BoxDisconnected and a reconnect scheduled at the first rung
    // of 600000 ms, with the simulator still counting one session.
    sim.DropSessions();
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!device->Connected());
    QVERIFY(device->Session().ReconnectPending());
    QCOMPARE(device->Session().ReconnectPeriodMs(), t.FirstReconnectMs);
    QCOMPARE(sim.SessionCount(), 1);
    // Written while down: kept, in order, for the next session.
    QVERIFY(device->Session().Write(QStringLiteral("echo one")));
    QVERIFY(device->Session().Write(QStringLiteral("echo two")));
    // Both writes are accepted and held in the order written, since no session is open.
    QCOMPARE(device->Session().Login().Queued(), (QStringList { "echo one", "echo two" }));

    // The second session, index 1 in the transcripts, must carry one login answer, then "echo
    // one", then "echo two", and the queue must be empty afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(sim.SessionCount(), 2, 5000);
    QTRY_COMPARE(loaded.count(), 2);
    QTRY_VERIFY(sim.Transcript(1).contains(QStringLiteral("echo two")));
    const QStringList lines = sim.Transcript(1);
    QCOMPARE(lines.count(QStringLiteral("root")), 1);
    QVERIFY(lines.indexOf(QStringLiteral("root")) < lines.indexOf(QStringLiteral("echo one")));
    QVERIFY(lines.indexOf(QStringLiteral("echo one")) < lines.indexOf(QStringLiteral("echo two")));
    QVERIFY(device->Session().Login().Queued().isEmpty());
    QTRY_VERIFY(device->Session().Login().LoggedIn());
    device->DoClose();
}

void TestKSNDeviceSession::QueueWaitsForASlowLoginPrompt()
{
    // The login prompt trickles in a byte every 100 ms: it is whole only well
    // after the grace, and the shell is never quiet for a grace before it.
    // What waits in the queue must follow the login answer; sent into the
    // prompt, it would be taken as the user name and lost.
    ExtenderSim sim(Address(18));
    // The shell sends one byte every 100 ms with the login prompt on, against a grace raised to
    // 1000 ms.
    ShellKnobs knobs = sim.Shell();
    knobs.LoginPrompt = true;
    knobs.Split = ReplySplit::ByteByByte;
    knobs.ByteDelayMs = 100;
    sim.SetShellKnobs(knobs);
    QVERIFY(sim.Start());
    DeviceTimings t = FastTimings();
    t.LoginGraceMs = 1000;
    t.WatchdogMs = 600000; // the trickle, not a watchdog, paces the session
    auto device = MakeDevice(Address(18), t);
    // Written while down: queued, and its own attempt opens the session.
    QVERIFY(device->Session().Write(QStringLiteral("echo one")));
    // 30 s leaves room for the slow prompt and the login; the command must come after "root" and
    // only once, and the joined transcript is printed on failure.
    QTRY_VERIFY_WITH_TIMEOUT(sim.Transcript(0).contains(QStringLiteral("echo one")), 30000);
    const QStringList lines = sim.Transcript(0);
    QVERIFY2(lines.indexOf(QStringLiteral("root")) >= 0, qPrintable(lines.join(u'|')));
    QVERIFY2(lines.indexOf(QStringLiteral("root")) < lines.indexOf(QStringLiteral("echo one")),
        qPrintable(lines.join(u'|')));
    QCOMPARE(lines.count(QStringLiteral("echo one")), 1);
    device->DoClose();
}

void TestKSNDeviceSession::QueueGoesToAShellThatTalksWithoutAPrompt()
{
    // A shell that keeps printing and never shows a login prompt, a prompt or
    // a banner: waiting for it to fall quiet must not hold the queue for ever.
    QTcpServer server;
    // Port 0 lets the system pick a free port on the test's address; both shell ports point at it,
    // so any try reaches this server.
    QVERIFY(server.listen(QHostAddress(Address(19)), 0));
    // QPointer turns null if the accepted socket is deleted, so the chatter timer then writes
    // nothing.
    QPointer<QTcpSocket> peer;
    QByteArray received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, this, [&] { received += peer->readAll(); });
    });
    QTimer chatter;
    // Every 50 ms a line is written, so the shell is never quiet for long and no prompt ever
    // comes.
    connect(&chatter, &QTimer::timeout, this, [&] {
        if (peer)
            peer->write("kernel: eth0 link up\r\n");
    });
    chatter.start(50);
    DeviceTimings t = FastTimings();
    t.ShellPort = server.serverPort();
    t.AlternativeShellPort = server.serverPort();
    t.WatchdogMs = 600000;
    auto device = MakeDevice(Address(19), t);
    QVERIFY(device->Session().Write(QStringLiteral("echo one")));
    // The queued command must still arrive, ended by a line feed, within 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("echo one\n"), 30000);
    device->DoClose();
}

void TestKSNDeviceSession::RefusedConnectionIsTriedAgain()
{
    ExtenderSim sim(Address(9));
    // Only port 23 refuses; port 24 keeps the simulator's default mode.
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.Start());
    auto device = MakeDevice(Address(9), FastTimings());
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    device->Session().ConnectNow();
    // A refusal (an extender rebooting) takes the lost-connection road.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 5000);
    QVERIFY(device->Session().ReconnectPending());
    // Once port 23 listens again, the scheduled reconnect must reach it and complete a load.
    QVERIFY(sim.SetPortMode(23, PortMode::Listen));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    device->DoClose();
}

void TestKSNDeviceSession::WatchdogResetReconnects()
{
    ExtenderSim sim(Address(10));
    QVERIFY(sim.Start());
    DeviceTimings t = FastTimings();
    // A 200 ms watchdog: a silent shell ends the session quickly, while the normal replies before
    // the silence still arrive in time.
    t.WatchdogMs = 200;
    auto device = MakeDevice(Address(10), t);
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QTRY_VERIFY(device->Session().Login().LoggedIn());
    // The prompts for the two line feeds are in: nothing else is on its way.
    QTRY_VERIFY(device->Session().Lookahead().count("/usr/local/bin #") >= 3);
    sim.SetSilent(true);
    // With the session logged in, "hostname" is sent at once rather than queued; the silent shell
    // gives no reply and the watchdog must end the session, after which a second session must load
    // once the shell talks again.
    QVERIFY(device->Session().Write(QStringLiteral("hostname")));
    QCOMPARE(device->Session().Login().Queued(), QStringList());
    QTRY_COMPARE(disconnected.count(), 1);
    sim.SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 2, 5000);
    QVERIFY(sim.SessionCount() >= 2);
    device->DoClose();
}

void TestKSNDeviceSession::DoCloseDuringLoadStopsEverything()
{
    ExtenderSim sim(Address(11));
    sim.SetSilent(true);
    QVERIFY(sim.Start());
    DeviceTimings t = FastTimings();
    // A full load against a silent shell, its parameter step restarting every 50 ms.
    t.ParameterRestartMs = 50;
    // The close, not the silence, ends the session, however slowly the test
    // gets to it.
    t.WatchdogMs = 60000;
    auto device = MakeDevice(Address(11), t);
    device->Load().SetConnectLite(false);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(device->Load().LoadingParameters(), 5000);
    QTRY_VERIFY(!sim.Transcript(0).isEmpty());
    // DoClose must act at once: the disconnect count and Connected1 are checked without waiting,
    // and the simulator must then see the socket closed.
    device->DoClose();
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!device->Connected());
    QVERIFY(!device->Session().Connected1().has_value());
    QTRY_COMPARE(sim.OpenSessionCount(), 0);
    const QByteArray received = sim.Sessions().at(0).Received;
    // Several restart periods pass: nothing more may be written or attempted.
    QTest::qWait(400);
    QCOMPARE(sim.Sessions().at(0).Received, received);
    QCOMPARE(sim.SessionCount(), 1);
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!device->Session().Write(QStringLiteral("reboot")));
}

void TestKSNDeviceSession::DoCloseDuringLadderStopsAttempts()
{
    ExtenderSim sim(Address(12));
    QVERIFY(StartHanging(sim));
    auto device = MakeDevice(Address(12), LadderTimings());
    QSignalSpy failed(&device->Session(), &KSNDeviceSession::ConnectionFailed);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 2, 5000);
    device->DoClose();
    // Attempts and failures are captured right after the close and must not change through 400 ms,
    // which spans several rungs of 30 to 120 ms.
    const int attempts = device->Session().ReconnectAttempts();
    const int failures = static_cast<int>(failed.count());
    QTest::qWait(400);
    QCOMPARE(device->Session().ReconnectAttempts(), attempts);
    QCOMPARE(failed.count(), failures);
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!device->Session().ReconnectPending());
    // A request after the close connects nothing.
    device->Session().ConnectNow();
    QTest::qWait(50);
    QCOMPARE(device->Session().ReconnectAttempts(), attempts);
}

void TestKSNDeviceSession::ClosingTheSessionPartStopsItsLadderAndSocket()
{
    ExtenderSim sim(Address(50));
    QVERIFY(StartHanging(sim));
    auto device = MakeDevice(Address(50), LadderTimings());
    // The session is closed by itself, without DoClose, so the test sees only what the session
    // part stops on its own.
    KSNDeviceSession* session = &device->Session();
    QSignalSpy failed(&device->Session(), &KSNDeviceSession::ConnectionFailed);
    device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1 && session->ReconnectPending(), 5000);
    session->Close();
    // Every timer the part made stops, none of them listed by hand.
    for (const QTimer* timer : session->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(!timer->isActive(), qPrintable(QString::number(timer->interval())));
    QVERIFY(!session->ReconnectPending());
    QVERIFY(session->DoNOTreconnect());
    QVERIFY(!session->Connected1().has_value());
    // Nothing is queued on a closed session.
    QVERIFY(!session->Write(QStringLiteral("echo")));
    QVERIFY(session->Login().Queued().isEmpty());
    device->DoClose();
}

void TestKSNDeviceSession::AdapterBindingFollowsTheSubnet_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("bound");
    QTest::newRow("mask unknown: bound") << QString() << QStringLiteral("127.0.0.1");
    QTest::newRow("same subnet: bound") << QStringLiteral("255.0.0.0") << QStringLiteral("127.0.0.1");
    QTest::newRow("outside the subnet: unbound") << QStringLiteral("255.255.255.0") << QString();
}

void TestKSNDeviceSession::AdapterBindingFollowsTheSubnet()
{
    QFETCH(QString, mask);
    QFETCH(QString, bound);
    // The static counter gives the rows hosts 21, 22 and 23, one simulator address per row.
    static int host = 20;
    const QString address = Address(++host);
    ExtenderSim sim(address);
    QVERIFY(sim.Start());
    auto device = MakeDevice(address, FastTimings());
    const NetworkAdapter loopback { QStringLiteral("lo"), 0, QStringLiteral("127.0.0.1"),
        QStringLiteral("255.0.0.0") };
    int asked = 0;
    // Counts how often the adapter is asked for; the test expects one call for the session.
    device->Session().SetSelectedNICPairHandler([&]() {
        ++asked;
        return std::optional<NetworkAdapter>(loopback);
    });
    // The mask handler returns nothing for the empty row and that row's mask otherwise.
    device->Session().SetKSNNetworkPairHandler(
        [mask]() { return mask.isEmpty() ? std::nullopt : std::optional<QString>(mask); });
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QCOMPARE(asked, 1);
    QCOMPARE(device->Session().MyNIC(), std::optional<NetworkAdapter>(loopback));
    QCOMPARE(device->Session().ShellBindAddress(), bound);
    // When bound, the shell socket's local address must be the adapter's address as well.
    if (!bound.isEmpty())
        QCOMPARE(device->Session().ShellLocalAddress(), bound);
    device->DoClose();
}

void TestKSNDeviceSession::SoftDisconnectionBlocksReconnection()
{
    ExtenderSim sim(Address(30));
    QVERIFY(sim.Start());
    auto device = MakeDevice(Address(30), FastTimings());
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    // A soft disconnection closes the session and sets DoNOTreconnect; a later ConnectNow must
    // leave nothing pending and open no second session.
    device->Session().SoftDisconnection();
    QVERIFY(!device->Connected());
    QVERIFY(device->Session().DoNOTreconnect());
    QTRY_COMPARE(sim.OpenSessionCount(), 0);
    device->Session().ConnectNow();
    QTRY_VERIFY(!device->Session().ConnectionAttemptPending());
    // 100 ms for any stray attempt to show before the session count is checked.
    QTest::qWait(100);
    QCOMPARE(sim.SessionCount(), 1);
    device->DoClose();
}

void TestKSNDeviceSession::ConnectReportsLoginAttempt()
{
    ExtenderSim sim(Address(31));
    QVERIFY(sim.Start());
    auto device = MakeDevice(Address(31), FastTimings());
    QSignalSpy attempt(&device->Session(), &KSNDeviceSession::BoxLoginAttempt);
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    // Connect returns false when it only starts an attempt; BoxLoginAttempt is emitted once for
    // it.
    QVERIFY(!device->Session().Connect()); // the attempt completes later
    QTRY_COMPARE(attempt.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    // Already up: the session is kept and the ladder stops.
    QVERIFY(device->Session().Connect());
    QVERIFY(!device->Session().ReconnectPending());
    QCOMPARE(device->Session().ReconnectPeriodMs(), FastTimings().ReconnectLadderMs.at(1));
    QCOMPARE(sim.SessionCount(), 1);
    device->DoClose();
}

// A lone line feed, the empty string and é are accepted; an embedded line feed, carriage return,
// tab, escape, DEL and the C1 characters U+0085 and U+009B are refused, even with ordinary text
// around them.
void TestKSNDeviceSession::WriteRefusesControlCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain command") << QStringLiteral("astparam g webname") << true;
    QTest::newRow("end of line") << QStringLiteral("\n") << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("embedded line feed") << QStringLiteral("hostname\nreboot") << false;
    QTest::newRow("carriage return") << QStringLiteral("hostname\r") << false;
    QTest::newRow("tab") << QStringLiteral("echo\tx") << false;
    QTest::newRow("escape") << QStringLiteral("echo \x1b[2J") << false;
    QTest::newRow("delete") << QStringLiteral("echo \x7f") << false;
    QTest::newRow("C1 next line") << QStringLiteral("echo x\u0085reboot") << false;
    QTest::newRow("C1 introducer") << QStringLiteral("echo \u009b2J") << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("echo caf\u00e9") << true;
}

void TestKSNDeviceSession::WriteRefusesControlCharacters()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    KSNDevice device;
    device.SetIPAddress(Address(250)); // nothing listens: the text is queued
    // Accepted text becomes one queued entry; refused text leaves the queue empty.
    QCOMPARE(device.Session().Write(text), accepted);
    QCOMPARE(device.Session().Login().Queued().size(), accepted ? 1 : 0);
    device.DoClose();
}

// The signals are emitted by hand with no network: BoxConnected must ask for handlers of kind 0
// and ParametersLoaded for kind 1.
void TestKSNDeviceSession::CallbacksAndSetHandlers()
{
    KSNDevice device;
    QList<int> asked;
    int calls = 0;
    connect(&device, &KSNDevice::SetHandlers, this, [&](int kind) {
        asked.append(kind);
        // The handler for kind 1 installs the parameters-loaded callback while being asked; calls
        // equal to 1 shows it still ran for the load that asked.
        if (kind == 1)
            device.SetParametersLoadedHandler([&calls](KSNDevice*) { ++calls; });
    });
    emit device.Session().BoxConnected();
    emit device.Load().ParametersLoaded();
    QCOMPARE(asked, (QList<int> { 0, 1 }));
    QCOMPARE(calls, 1);
    KSNDevice* failedDevice = nullptr;
    // The failed-connection callback must receive the device itself.
    device.SetConnectionFailedHandler([&failedDevice](KSNDevice* d) { failedDevice = d; });
    emit device.Session().ConnectionFailed();
    QCOMPARE(failedDevice, &device);
    // A callback that throws stays inside the device.
    device.SetConnectedHandler([](KSNDevice*) { throw std::runtime_error("tile failed"); });
    // The test passes only if this emit returns normally.
    emit device.Session().BoxConnected();
}

void TestKSNDeviceSession::DeviceNameSetsTransmitter()
{
    KSNDevice device;
    // Worked example: "ast-gateway-1" sets TX, "ast-1234" clears it.
    device.Parameters().SetDeviceName(QStringLiteral("ast-gateway-1"));
    QVERIFY(device.Parameters().TX);
    device.Parameters().SetDeviceName(QStringLiteral("ast-1234"));
    QVERIFY(!device.Parameters().TX);
}

void TestKSNDeviceSession::ResetKeepsTryingTheAddressLastReached()
{
    ExtenderSim sim(Address(40));
    ShellKnobs knobs = sim.Shell();
    // A reboot takes the simulator down for 100 ms.
    knobs.RebootDowntimeMs = 100;
    sim.SetShellKnobs(knobs);
    QVERIFY(sim.Start());
    auto device = MakeDevice(Address(40), FastTimings());
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QTRY_VERIFY(device->Session().Login().LoggedIn());

    // Reset clears IPAddress and SubnetMask in the parameters, but the session keeps the address
    // it reached, so the reconnect after the reboot still has a target.
    device->Reset();
    // The cleared settings stay cleared for their readers...
    QVERIFY(device->Parameters().IPAddress.isEmpty());
    QVERIFY(device->Parameters().SubnetMask.isEmpty());
    QCOMPARE(device->Session().ShellAddress(), Address(40));
    // ...while the extender, back from its reboot, is reached again.
    QTRY_VERIFY_WITH_TIMEOUT(sim.SessionCount() >= 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 5000);
    // After the new load the address may be refilled or still empty; either is accepted.
    QVERIFY(device->Parameters().IPAddress.isEmpty() || device->Parameters().IPAddress == Address(40));
    device->DoClose();
}

void TestKSNDeviceSession::LoopbackIsNotBoundForAnExtenderOnTheLan()
{
    // A documentation address: nothing answers, only the binding is looked at.
    auto device = MakeDevice(QStringLiteral("192.0.2.10"), FastTimings());
    device->SetMyNIC(
        NetworkAdapter { QStringLiteral("lo"), 0, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0") });
    device->Session().ConnectNow();
    QTRY_VERIFY(!device->Session().MyNIC().has_value());
    QCOMPARE(device->Session().ShellBindAddress(), QString());
    QCOMPARE(device->Session().MissingAdapterAddress(), QString());
    device->DoClose();
}

void TestKSNDeviceSession::VanishedAdapterIsReportedOnceAndUnbound()
{
    ExtenderSim sim(Address(41));
    QVERIFY(sim.Start());
    auto device = MakeDevice(Address(41), FastTimings());
    // An adapter address that is not on this machine, so binding to it cannot succeed.
    const NetworkAdapter gone { QStringLiteral("eth9"), 0, QStringLiteral("192.0.2.77"),
        QStringLiteral("255.255.255.0") };
    device->Session().SetSelectedNICPairHandler([&]() { return std::optional<NetworkAdapter>(gone); });
    device->SetMyName(QStringLiteral("Box 41"));
    // One space between the words, as in every other line.
    MessageCounter vanishedWarnings(
        QStringLiteral("Adapter address 192.0.2.77 is no longer on this machine; Box 41 ") + Address(41)
        + QStringLiteral(" connects unbound"));
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QCOMPARE(device->Session().ShellBindAddress(), QString());
    QCOMPARE(device->Session().MissingAdapterAddress(), gone.IPAddress);
    // The next session falls back the same way without a second report.
    sim.DropSessions();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 5000);
    vanishedWarnings.Stop();
    QCOMPARE(vanishedWarnings.Count(), 1);
    QCOMPARE(device->Session().MissingAdapterAddress(), gone.IPAddress);
    device->DoClose();
}

void TestKSNDeviceSession::LadderStopsOnceTheSessionIsUp()
{
    ExtenderSim sim(Address(15));
    QVERIFY2(StartHanging(sim), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(Address(15), LadderTimings());
    QSignalSpy failed(&device->Session(), &KSNDeviceSession::ConnectionFailed);
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    device->Session().ConnectNow();
    // A few rungs climbed while nothing answers.
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 3, 10000);
    // Time enough for the connect on a busy machine; the rungs stay short.
    DeviceTimings t = LadderTimings();
    t.ConnectTimeoutMs = 1000;
    // The new timeout takes over mid-ladder; port 23 then listens and a later attempt must load.
    device->SetTimings(t);
    QVERIFY(sim.SetPortMode(23, PortMode::Listen));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
    QVERIFY(device->Connected());
    // The ladder is done with once the session is up.
    QVERIFY(!device->Session().ReconnectPending());
    QVERIFY(!device->Status().RetryPending);
    const int sessions = sim.SessionCount();
    const int attempts = device->Session().ReconnectAttempts();

    // Another device, refused on every attempt, climbs the same short rungs:
    // its tries are the clock for several of them.
    ExtenderSim refusing(Address(16));
    QVERIFY(refusing.SetPortMode(23, PortMode::Refuse));
    QVERIFY2(refusing.Start(), qPrintable(refusing.ErrorString()));
    auto clock = MakeDevice(Address(16), LadderTimings());
    // Each refusal of the second device emits BoxDisconnected, so eight of them mean several rungs
    // of 30 ms or more have passed; meanwhile the first device must open no session and start no
    // attempt.
    QSignalSpy ticks(clock.get(), &KSNDevice::BoxDisconnected);
    clock->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 8, 10000);
    QCOMPARE(sim.SessionCount(), sessions);
    QCOMPARE(device->Session().ReconnectAttempts(), attempts);
    QVERIFY(!device->Session().ReconnectPending());
    QVERIFY(device->Connected());
    clock->DoClose();
    device->DoClose();
}

void TestKSNDeviceSession::EachChangeOfTheConnectionIsLoggedOnce()
{
    ExtenderSim sim(Address(17));
    QVERIFY2(StartHanging(sim), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(Address(17), LadderTimings());
    device->SetMyName(QStringLiteral("Box 17"));
    // The log lines are picked out by this name followed by the address.
    const QString name = QStringLiteral("Box 17 ") + Address(17);
    LogLines log(name);
    QSignalSpy failed(&device->Session(), &KSNDeviceSession::ConnectionFailed);
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    device->Session().ConnectNow();
    // Several rungs of the ladder, one line.
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 4, 10000);
    // Four failures or more, one line; 0.02 s is the 20 ms ConnectTimeoutMs of LadderTimings.
    QCOMPARE(log.lines, (QStringList { "Cannot connect to " + name + ": no answer within 0.02 s" }));

    DeviceTimings t = LadderTimings();
    t.ConnectTimeoutMs = 1000;
    device->SetTimings(t);
    QVERIFY(sim.SetPortMode(23, PortMode::Listen));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
    // Reaching the extender adds exactly one "Connected ... again" line, two lines in all.
    QCOMPARE(LogLines::Count("Connected to " + name + " again, after "), 1);
    QCOMPARE(log.lines.size(), 2);

    // Dropped, then refused on every attempt for several rungs.
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(24, PortMode::Refuse));
    const qsizetype before = disconnected.size();
    sim.DropSessions();
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.size() >= before + 4, 10000);
    QCOMPARE(LogLines::Count("Lost the connection to " + name + ": "), 1);
    QCOMPARE(log.lines.size(), 3);
    QVERIFY(sim.SetPortMode(23, PortMode::Listen));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 10000);
    // The second recovery brings the "Connected ... again" lines to two and the log to four lines.
    QCOMPARE(LogLines::Count("Connected to " + name + " again"), 2);
    QCOMPARE(log.lines.size(), 4);
    device->DoClose();
}

void TestKSNDeviceSession::HungExtenderIsOneLineUntilItAnswers()
{
    // A hung extender's kernel still accepts each connect; nothing answers.
    FakeShell shell { QHostAddress(Address(18)) };
    QVERIFY(shell.Start());
    DeviceTimings t = FastTimings();
    // The shell port is the fake shell's; the alternative is a port found free on the same
    // address, and 0 means none was found.
    t.ShellPort = shell.Port();
    t.AlternativeShellPort = FreePortBlock(QHostAddress(Address(18)), 1);
    QVERIFY(t.AlternativeShellPort != 0);
    auto device = MakeDevice(Address(18), t);
    device->SetMyName(QStringLiteral("Box 18"));
    const QString name = QStringLiteral("Box 18 ") + Address(18);
    LogLines log(name);
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    // What the tile is told of each session that has not answered.
    QList<DeviceStatus> silent;
    // Keeps each status in which a session is up but has not answered.
    connect(device.get(), &KSNDevice::StatusChanged, this, [&] {
        const DeviceStatus status = device->Status();
        if (status.SessionUp && !status.Answered)
            silent.append(status);
    });
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);

    // The shell hangs: the next command gets no reply, nor does any session after.
    shell.SetSilent(true);
    silent.clear();
    const int sessions = shell.SessionCount();
    // The write reaches the silent shell; sessions keep being opened and left unanswered until at
    // least four more exist and three attempts have failed.
    QVERIFY(device->Session().Write(QStringLiteral("echo")));
    QTRY_VERIFY_WITH_TIMEOUT(
        shell.SessionCount() >= sessions + 4 && device->Status().FailedAttempts >= 3, 20000);
    // 0.1 s matches the default WatchdogMs of 10000 scaled by 0.01; one line covers every silent
    // session.
    QCOMPARE(log.lines, (QStringList { "Lost the connection to " + name + ": no reply within 0.1 s" }));
    // A session after an unanswered one is not answering from its start.
    const auto overdue
        = [](const DeviceStatus& status) { return status.AnswerOverdue && status.FailedAttempts >= 1; };
    // A later unanswered session must be reported overdue with at least one failed attempt already
    // counted.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(silent.cbegin(), silent.cend(), overdue), 20000);
    QVERIFY(!device->Status().Answered);

    // It answers again: one line, with the attempts that got no answer.
    const int failed = device->Status().FailedAttempts;
    shell.SetSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 20000);
    QCOMPARE(log.lines.size(), 2);
    QVERIFY2(
        log.lines.at(1).startsWith("Connected to " + name + " again, after "), qPrintable(log.lines.at(1)));
    QVERIFY2(log.lines.at(1).endsWith(" failed attempts"), qPrintable(log.lines.at(1)));
    // Worked example: for "... again, after 5 failed attempts", section(' ', -3, -3) picks the
    // third word from the end, "5".
    QVERIFY(log.lines.at(1).section(QLatin1Char(' '), -3, -3).toInt() >= failed);
    // The count must be back to 0 once the shell answers.
    QCOMPARE(device->Status().FailedAttempts, 0);
    QVERIFY(disconnected.count() >= 4);
    device->DoClose();
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, whose event loop drives the sockets,
// timers and QTRY waits; the moc include is needed because the Q_OBJECT class is declared in this
// .cpp.
QTEST_GUILESS_MAIN(TestKSNDeviceSession)
#include "TestKSNDeviceSession.moc"
