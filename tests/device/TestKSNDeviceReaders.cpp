// Stand-alone readers and the small commands, against the simulated extender.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "device/DeviceOperations.h"
#include "device/DeviceReaders.h"
#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
// Each test passes its own host number, so every simulator listens on an address of its own in the
// loopback range; host 23, for example, gives 127.0.13.23.
QString Address(int host)
{
    return QStringLiteral("127.0.13.%1").arg(host);
}

// Connect and login run at 1% of their usual times, with 300 ms floors, so a test reaches a loaded
// device quickly. The reads under test keep their unscaled deadlines, and the watchdog is set to a
// minute.
DeviceTimings ReaderTimings()
{
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    t.ConnectTimeoutMs = 300;
    t.LoginGraceMs = 300;
    // Replies come in pieces: give the readers their full time.
    t.TimingReadMs = DeviceTimings().TimingReadMs;
    t.LoopForDataMs = DeviceTimings().LoopForDataMs;
    t.ReplyReadMs = DeviceTimings().ReplyReadMs;
    t.HostNameReadMs = DeviceTimings().HostNameReadMs;
    t.WatchdogMs = 60000;
    return t;
}

// A simulator and a device whose lite load has finished and whose shell is quiet.
struct Rig
{
    // Device is declared after Sim, so it is destroyed first and the simulator outlives the device
    // that talks to it.
    std::unique_ptr<ExtenderSim> Sim;
    std::unique_ptr<KSNDevice> Device;
};

// Starts the simulator, then connects a lite-loading device to it. It waits up to 30 s for the
// parameters and for at least three prompts in the session's lookahead, polling every 10 ms. The
// rig is returned even when that wait runs out, so callers check AreParametersLoaded themselves.
Rig Loaded(int host, const QString& profile, ReplySplit split = ReplySplit::Normal,
    const DeviceTimings& timings = ReaderTimings())
{
    Rig rig;
    rig.Sim = std::make_unique<ExtenderSim>(Address(host));
    rig.Sim->SetProfile(profile);
    rig.Sim->SetReplySplit(split);
    // A simulator that fails to start yields a rig with both members null, which the callers'
    // QVERIFY on rig.Device catches.
    if (!rig.Sim->Start())
        return {};
    rig.Device = std::make_unique<KSNDevice>(0);
    rig.Device->SetTimings(timings);
    rig.Device->SetIPAddress(Address(host));
    rig.Device->Load().SetConnectLite(true);
    rig.Device->Session().ConnectNow();
    QElapsedTimer clock;
    clock.start();
    // qWait spins the event loop, so the session's sockets and timers make progress while this
    // loop polls.
    while (clock.elapsed() < 30000
        && !(rig.Device->Load().AreParametersLoaded()
            && rig.Device->Session().Lookahead().count("/usr/local/bin #") >= 3))
        QTest::qWait(10);
    return rig;
}
// Runs an asynchronous read to its end; nullopt when it never ends.
template <typename T, typename Start> std::optional<T> Await(Start start, int timeoutMs = 20000)
{
    // Stays empty until the read's callback runs, and its emptiness is what the wait below tests.
    std::optional<T> result;
    start([&result](const T& value) { result = value; });
    // qWaitFor processes events while it polls, which lets a callback that the device delivers
    // from its event loop run here.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, timeoutMs))
        return std::nullopt;
    return result;
}

// The same as Await, for reads whose callback carries no value and only reports that they have
// finished.
bool AwaitDone(const std::function<void(std::function<void()>)>& start, int timeoutMs = 20000)
{
    bool done = false;
    start([&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, timeoutMs);
}

// Yields -1 when RequestTiming never answers, which keeps a read that hangs apart from one that
// answers 0.
int Width(KSNDevice& device)
{
    return Await<int>([&device](auto done) { device.RequestTiming(done); }).value_or(-1);
}
} // namespace

class TestKSNDeviceReaders : public QObject
{
    Q_OBJECT

private slots:
    void HResReadsTheTimingBlock_data();
    void HResReadsTheTimingBlock();
    void HResOfSilentShellIsZero();
    void ZeroWidthIsAskedOncePerSession();
    void HResOfClosedSessionSendsNothing();
    void SerialPortParameters();
    void SerialMode_data();
    void SerialMode();
    void DeviceNameAndTransmitter();
    void MacAddress();
    void TonwellAndAudioDelay();
    void LoopForDataFindsOnlyFromStart();
    void RebootAndReset_data();
    void RebootAndReset();
    void RebootWhileDownIsSentOnConnect();
    void AudioDelayTexts();
    void AddressTexts();
    void ClosingTheLoadPartDropsItsReads();
};

// The split column is stored as an int and cast back to ReplySplit in the test. With no timing
// block, the read answers 1920 and emits no TimingInfoRead.
void TestKSNDeviceReaders::HResReadsTheTimingBlock_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("split");
    QTest::newRow("1280 block") << QStringLiteral("timing1280") << 1280 << 1 << int(ReplySplit::Normal);
    QTest::newRow("1280 block byte by byte")
        << QStringLiteral("timing1280") << 1280 << 1 << int(ReplySplit::ByteByByte);
    QTest::newRow("echo and prompt only")
        << QStringLiteral("notiming") << 1920 << 0 << int(ReplySplit::Coalesced);
}

void TestKSNDeviceReaders::HResReadsTheTimingBlock()
{
    QFETCH(QString, profile);
    QFETCH(int, width);
    QFETCH(int, events);
    QFETCH(int, split);
    // The counter is pre-incremented, so the three rows use hosts 2 to 4, below the 20 and up used
    // by the other tests.
    static int host = 1;
    // A block that comes a byte at a time, each a wake-up of both ends, may
    // take a busy machine longer than the extender's own time: how it is read
    // is what counts here, so the read may wait until the block has come.
    DeviceTimings timings = ReaderTimings();
    timings.TimingReadMs = 15000;
    Rig rig = Loaded(++host, profile, static_cast<ReplySplit>(split), timings);
    // Fails here when the simulator did not start or the load did not finish within Loaded's wait.
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    QSignalSpy timing(rig.Device.get(), &KSNDevice::TimingInfoRead);
    QCOMPARE(Width(*rig.Device), width);
    QCOMPARE(timing.count(), events);
    // Known now: a second read asks nothing.
    const int lines = static_cast<int>(rig.Sim->Transcript(0).size());
    QCOMPARE(Width(*rig.Device), width);
    QCOMPARE(rig.Device->HRes(), width);
    // Gives a command from the second read time to reach the simulator before the transcript is
    // compared.
    QTest::qWait(50);
    QCOMPARE(rig.Sim->Transcript(0).size(), lines);
    QCOMPARE(
        rig.Sim->Transcript(0).count(QStringLiteral("cat /sys/devices/platform/display/timing_info")), 1);
    rig.Device->DoClose();
}

void TestKSNDeviceReaders::HResOfSilentShellIsZero()
{
    Rig rig = Loaded(20, QStringLiteral("hw2"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // Set only after loading, so the login and load still got their replies and only the timing
    // read meets silence.
    rig.Sim->SetSilent(true);
    QElapsedTimer clock;
    clock.start();
    // A silent shell makes the read end on its deadline with 0, not with -1: the callback is still
    // answered.
    QCOMPARE(Width(*rig.Device), 0);
    // The device's deadline and this clock are both whole milliseconds that
    // truncate at different instants: allow that one millisecond.
    QVERIFY(clock.elapsed() >= ReaderTimings().TimingReadMs - 1);
    rig.Device->DoClose();
}

void TestKSNDeviceReaders::ZeroWidthIsAskedOncePerSession()
{
    // The same profile as hw2 but reporting a width of 0, to show that a zero answer is
    // remembered.
    ExtenderProfile profile = *ExtenderProfile::Named(QStringLiteral("hw2"));
    profile.TimingWidth = 0;
    auto sim = std::make_unique<ExtenderSim>(Address(23));
    sim->SetProfile(profile);
    QVERIFY(sim->Start());
    KSNDevice device(0);
    device.SetTimings(ReaderTimings());
    device.SetIPAddress(Address(23));
    device.Load().SetConnectLite(true);
    device.Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(
        device.Load().AreParametersLoaded() && device.Session().Lookahead().count("/usr/local/bin #") >= 3,
        5000);
    QCOMPARE(Width(device), 0);
    // The second read also gives 0, and the transcript check below shows that it sent no second
    // cat.
    QCOMPARE(Width(device), 0);
    QCOMPARE(device.HRes(), 0);
    QTest::qWait(50);
    QCOMPARE(sim->Transcript(0).count(QStringLiteral("cat /sys/devices/platform/display/timing_info")), 1);
    device.DoClose();
}

void TestKSNDeviceReaders::HResOfClosedSessionSendsNothing()
{
    Rig rig = Loaded(21, QStringLiteral("hw2"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // A copy of every byte the simulator had received on the first session before the close.
    const QByteArray received = rig.Sim->Sessions().at(0).Received;
    rig.Device->DoClose();
    // After DoClose the read still answers, with 0, and the session sends nothing.
    QCOMPARE(Width(*rig.Device), 0);
    QCOMPARE(rig.Device->HRes(), 0);
    QCOMPARE(rig.Device->GetHorizontalResolution(), 0);
    QTest::qWait(50);
    QCOMPARE(rig.Sim->Sessions().at(0).Received, received);
}

void TestKSNDeviceReaders::SerialPortParameters()
{
    Rig rig = Loaded(22, QStringLiteral("hw2+undefined"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // The hw2+undefined profile gives the serial values as two entries, baud rate then frame
    // format.
    QVERIFY(AwaitDone([&rig](auto done) { rig.Device->Load().GetSerialPortParameters(done); }));
    QCOMPARE(rig.Device->Parameters().RS232Values, (QStringList { "115200", "8N1" }));
    // The pass counter is back at 0 once the read has finished, and WorkToDo is left at NoAction3.
    QCOMPARE(rig.Device->Load().CheckSerialPortPasses(), 0);
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::NoAction3));
    QVERIFY(rig.Sim->Transcript(0).contains(QStringLiteral("astparam r s0_baudrate")));
    rig.Device->DoClose();
}

void TestKSNDeviceReaders::SerialMode_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("mode");
    QTest::newRow("guest") << QStringLiteral("rs232-guest") << QStringLiteral("Guest");
    QTest::newRow("type 2") << QStringLiteral("rs232-dumb") << QStringLiteral("Binary Type 2");
    QTest::newRow("off") << QStringLiteral("rs232-off") << QStringLiteral("Simple Type 1");
    // With neither answer found the mode stays empty; the test below pins the number of asks at
    // 19.
    QTest::newRow("undefined") << QStringLiteral("undefined") << QString(); // y and n: asks to its limit
}

void TestKSNDeviceReaders::SerialMode()
{
    QFETCH(QString, profile);
    QFETCH(QString, mode);
    // Rows take hosts 31 to 34, below the 40 used by the next test.
    static int host = 30;
    Rig rig = Loaded(++host, profile);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    QVERIFY(AwaitDone([&rig](auto done) { rig.Device->Load().GetSerialMode(done); }));
    QCOMPARE(rig.Device->Parameters().RS232Mode, mode);
    // The entry count returns to 0 after the read, whether or not a mode was found.
    QCOMPARE(rig.Device->Load().SerialModeEntries(), 0);
    if (mode.isEmpty())
        QCOMPARE(rig.Sim->Transcript(0).count(QStringLiteral("astparam r soip_guest_on")), 19);
    rig.Device->DoClose();
}

void TestKSNDeviceReaders::DeviceNameAndTransmitter()
{
    Rig rig = Loaded(40, QStringLiteral("transmitter"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    QCOMPARE(Await<QString>([&rig](auto done) { rig.Device->Load().GetDeviceName(done); }),
        QStringLiteral("ast-gateway0A1B2C"));
    // Reading the name of the transmitter profile also sets TX and leaves WorkToDo at Idle.
    QVERIFY(rig.Device->Parameters().TX);
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    rig.Device->DoClose();
    // A default-constructed device that was never given an address or connected still answers the
    // name read, with the text "Uknown".
    KSNDevice down;
    QCOMPARE(
        Await<QString>([&down](auto done) { down.Load().GetDeviceName(done); }), QStringLiteral("Uknown"));
}

void TestKSNDeviceReaders::MacAddress()
{
    Rig rig = Loaded(41, QStringLiteral("hw2"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // Reused for both reads; the second one, after the shell falls silent, gets the fallback text.
    auto mac = [&rig](auto done) { rig.Device->Load().GetMACAddress(true, done); };
    QCOMPARE(Await<QString>(mac), QStringLiteral("02:4B:53:0A:1B:2C"));
    rig.Sim->SetSilent(true);
    QCOMPARE(Await<QString>(mac), QStringLiteral("Mac Address Not Found"));
    rig.Device->DoClose();
}

void TestKSNDeviceReaders::TonwellAndAudioDelay()
{
    Rig tonwell = Loaded(42, QStringLiteral("tonwell"));
    QVERIFY(tonwell.Device && tonwell.Device->Load().AreParametersLoaded());
    QCOMPARE(Await<bool>([&tonwell](auto done) { tonwell.Device->Load().ConfirmTonwell(done); }), true);
    QCOMPARE(Await<QString>([&tonwell](auto done) { tonwell.Device->Load().ReadLumoAudioDelay(done); }),
        QStringLiteral("7"));
    tonwell.Device->DoClose();
    // The hw0 profile is not a tonwell: the confirm is false and the delay read gives "0x".
    Rig plain = Loaded(43, QStringLiteral("hw0"));
    QVERIFY(plain.Device && plain.Device->Load().AreParametersLoaded());
    QCOMPARE(Await<bool>([&plain](auto done) { plain.Device->Load().ConfirmTonwell(done); }), false);
    QCOMPARE(Await<QString>([&plain](auto done) { plain.Device->Load().ReadLumoAudioDelay(done); }),
        QStringLiteral("0x"));
    plain.Device->DoClose();
}

void TestKSNDeviceReaders::LoopForDataFindsOnlyFromStart()
{
    Rig rig = Loaded(44, QStringLiteral("hw2"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // A snapshot of what the session holds unread, taken before any LoopForData call.
    const QString pending = QString::fromUtf8(rig.Device->Session().Lookahead());
    // LoopForData reports a find as its index plus one, so a prompt at index 0 gives 1. It reports
    // -1 for no find, and the -2 below marks a read that never answered.
    const int first = static_cast<int>(pending.indexOf(QStringLiteral("/usr/local/bin #"))) + 1;
    QVERIFY(first > 0);
    auto loop = [&rig](const QString& find, int start) {
        return Await<int>([&](auto done) { rig.Device->Load().LoopForData(find, start, done); }).value_or(-2);
    };
    QCOMPARE(loop(QStringLiteral("/usr/local/bin #"), 0), first);
    // Only a find at or after the start counts.
    const int later = loop(QStringLiteral("/usr/local/bin #"), first + 1);
    QVERIFY(later > first);
    QCOMPARE(loop(QStringLiteral("never sent"), 0), -1);
    rig.Device->DoClose();
}

void TestKSNDeviceReaders::RebootAndReset_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("cleared");
    // A reboot clears the stored address, mask and gateway only for a link-local 169.254 address,
    // while a reset clears them for any address.
    QTest::newRow("reboot") << false << QStringLiteral("10.0.0.20") << false;
    QTest::newRow("reboot link-local") << false << QStringLiteral("169.254.10.20") << true;
    QTest::newRow("reset") << true << QStringLiteral("10.0.0.20") << true;
}

void TestKSNDeviceReaders::RebootAndReset()
{
    QFETCH(bool, reset);
    QFETCH(QString, address);
    QFETCH(bool, cleared);
    static int host = 50;
    Rig rig = Loaded(++host, QStringLiteral("hw2"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // Changes the stored address while the open session keeps talking to the simulator's address.
    rig.Device->SetIPAddress(address); // the session stays on the socket it has
    rig.Device->Parameters().SubnetMask = QStringLiteral("255.255.0.0");
    rig.Device->Parameters().Gateway = QStringLiteral("10.0.0.1");
    if (reset)
        rig.Device->Reset();
    else
        rig.Device->Reboot();
    // Rebooting is set and the parameters count as unloaded as soon as the call returns, before
    // the simulator has seen anything.
    QVERIFY(rig.Device->Context().Rebooting);
    QVERIFY(!rig.Device->Load().AreParametersLoaded());
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    QCOMPARE(rig.Device->Parameters().IPAddress.isEmpty(), cleared);
    QCOMPARE(rig.Device->Parameters().SubnetMask.isEmpty(), cleared);
    QCOMPARE(rig.Device->Parameters().Gateway.isEmpty(), cleared);
    QCOMPARE(rig.Device->Context().Changed, reset ? KSNDevice::Change::Reset : KSNDevice::Change::None);
    QTRY_COMPARE(rig.Sim->Reboots(), 1);
    const QStringList lines = rig.Sim->Transcript(0);
    if (reset)
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList { "./reset_to_default.sh", "reboot" }));
    else
        QCOMPARE(lines.last(), QStringLiteral("reboot"));
    rig.Device->DoClose();
}

void TestKSNDeviceReaders::RebootWhileDownIsSentOnConnect()
{
    ExtenderSim sim(Address(60));
    QVERIFY(sim.Start());
    KSNDevice device(0);
    device.SetTimings(ReaderTimings());
    device.SetIPAddress(Address(60));
    device.Load().SetConnectLite(true);
    // Called before any connect, so the command waits in the login's queue.
    device.Reboot();
    QCOMPARE(device.Session().Login().Queued(), QStringList { "reboot" });
    QTRY_COMPARE_WITH_TIMEOUT(sim.Reboots(), 1, 5000);
    // Once the simulator has rebooted, the queue is empty, so the command is not sent a second
    // time.
    QVERIFY(device.Session().Login().Queued().isEmpty());
    device.DoClose();
}

void TestKSNDeviceReaders::AudioDelayTexts()
{
    // No simulator listens here: the commands only queue, which shows their text.
    KSNDevice device;
    device.SetIPAddress(Address(250));
    device.Load().Operations().SetAudioDelay(0);
    device.Load().Operations().SetAudioDelay(-5);
    QCOMPARE(
        device.Session().Login().Queued(), (QStringList { "AUD_DLY_SET_VALUE 0", "AUD_DLY_SET_VALUE -5" }));
    device.DoClose();
}

void TestKSNDeviceReaders::AddressTexts()
{
    // Bytes become uppercase hex pairs joined by colons, and no bytes give an empty string.
    QCOMPARE(DeviceReaders::HardwareAddress(QByteArray::fromHex("001aff")), QStringLiteral("00:1A:FF"));
    QCOMPARE(DeviceReaders::HardwareAddress({}), QString());
    // The address is picked out of surrounding text, and text without one gives the fallback
    // message.
    QCOMPARE(DeviceReaders::CountSemiColons(QStringLiteral("HWaddr 02:4B:53:0A:1B:2C  ")),
        QStringLiteral("02:4B:53:0A:1B:2C"));
    QCOMPARE(DeviceReaders::CountSemiColons(QStringLiteral("nothing here")),
        QStringLiteral("Mac Address Not Found"));
}

void TestKSNDeviceReaders::ClosingTheLoadPartDropsItsReads()
{
    Rig rig = Loaded(70, QStringLiteral("hw2"));
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    auto* load = &rig.Device->Load();
    QVERIFY(load);
    // A silent shell: the first read waits on its deadline, the second for its turn.
    rig.Sim->SetSilent(true);
    int answered = 0;
    load->RequestTiming([&answered](int) { ++answered; });
    load->GetMACAddress(true, [&answered](const QString&) { ++answered; });
    // Checked before the close, so the check after it shows the close cleared a pending read.
    QVERIFY(load->ShellReadPending());
    load->Close();
    // Neither read goes on, and every timer the part made stops.
    QVERIFY(!load->ShellReadPending());
    QVERIFY(!load->ShellStepWaiting());
    // Only the timers made directly by the load part are checked.
    for (const QTimer* timer : load->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        QVERIFY(!timer->isActive());
    // Close drops both callbacks without calling either, not even with a failure value.
    QCOMPARE(answered, 0);
    rig.Device->DoClose();
}

// Runs the slots under a QCoreApplication, whose event loop the waits above spin.
QTEST_GUILESS_MAIN(TestKSNDeviceReaders)
#include "TestKSNDeviceReaders.moc"
