// A pulled cable: the kernel drops every packet to and from the extender and
// closes nothing, as when a cable is pulled or an extender loses power. The
// faults are made with nft and ip inside the network namespace that
// tests/support/own-network.sh gives this test, never on the machine's own.
#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>
#include <utility>

#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "tests/preview/ShownTile.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoadedDevice.h"
#include "tests/support/LoopbackAdapter.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// The PC's adapter address and the extender's, both on this namespace's loopback.
const QString PcAddress = QStringLiteral("10.77.0.1");
const QString ExtenderAddress = QStringLiteral("10.77.0.2");

bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(' ') << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

// Drops, both ways, what matches one nft expression; Restore lets it through again.
bool Pull(const QString& outgoing, const QString& incoming)
{
    return Run(QStringLiteral("nft"), { "add", "table", "inet", "cable" })
        && Run(QStringLiteral("nft"),
            { "add", "chain", "inet", "cable", "out", "{ type filter hook output priority 0; }" })
        && Run(QStringLiteral("nft"),
            { "add", "chain", "inet", "cable", "in", "{ type filter hook input priority 0; }" })
        && Run(QStringLiteral("nft"),
            QStringList { "add", "rule", "inet", "cable", "out" } + outgoing.split(' '))
        && Run(QStringLiteral("nft"),
            QStringList { "add", "rule", "inet", "cable", "in" } + incoming.split(' '));
}

bool Restore()
{
    return Run(QStringLiteral("nft"), { "delete", "table", "inet", "cable" });
}

bool OwnNetwork()
{
    return qEnvironmentVariable("VANTREL_OWN_NETWORK") == QStringLiteral("1");
}

bool SetPcAddress(bool present)
{
    return Run(QStringLiteral("ip"),
        { "addr", present ? "add" : "del", PcAddress + QStringLiteral("/32"), "dev", "lo" });
}

enum class Fault
{
    Pulled, // the extender's packets dropped, then let through
    Replaced, // while pulled its process goes; a new one answers after
    AdapterGone, // the PC's adapter address removed, then put back
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestPulledCable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void TileComesBack_data();
    void TileComesBack();
    void OldPictureSaysHowOld();
    void AddressGoneBeforeTheBindIsTriedAgain();
    void UnacknowledgedWritesEndTheSession();

private:
    void MakeTile(bool pictures);
    bool WaitForFrames(int count);

    quint16 m_shellPort = 0;
    // The picture listeners on free ports of the test's address.
    CaptureControl::Settings m_capture;
    std::unique_ptr<ExtenderSim> m_sim;
    std::unique_ptr<KSNDevice> m_device;
    std::unique_ptr<KSNSourcePreviewCanvas> m_tile;
};

void TestPulledCable::initTestCase()
{
    // Never outside a namespace of its own: the rules would hit the machine's network.
    if (!OwnNetwork())
        QSKIP("needs a network namespace of its own: run through tests/support/own-network.sh");
    QVERIFY(
        Run(QStringLiteral("ip"), { "addr", "add", ExtenderAddress + QStringLiteral("/32"), "dev", "lo" }));
    QVERIFY(SetPcAddress(true));
    const quint16 listeners = FreePortBlock(QHostAddress(PcAddress), 2);
    QVERIFY(listeners != 0);
    m_capture.ReceiverBasePort = listeners;
    m_capture.ListenRetryMs = 200;
}

void TestPulledCable::init()
{
    m_shellPort = FreePortBlock(QHostAddress(ExtenderAddress), 2);
    QVERIFY(m_shellPort != 0);
    m_sim = std::make_unique<ExtenderSim>(ExtenderAddress);
    QVERIFY(m_sim->SetPortMode(23, PortMode::Refuse));
    QVERIFY(m_sim->SetPortMode(m_shellPort, PortMode::Listen));
    PictureKnobs paced;
    paced.PushDelayMs = 40;
    m_sim->SetPictureKnobs(paced);
    QVERIFY2(m_sim->Start(), qPrintable(m_sim->ErrorString()));
}

void TestPulledCable::cleanup()
{
    // Whatever a failed test left pulled is let through again.
    if (OwnNetwork())
        Run(QStringLiteral("nft"), { "flush", "ruleset" });
    if (OwnNetwork() && !QNetworkInterface::allAddresses().contains(QHostAddress(PcAddress)))
        SetPcAddress(true);
    if (m_tile)
        m_tile->Close();
    m_tile.reset();
    m_device.reset();
    m_sim.reset();
}

void TestPulledCable::MakeTile(bool pictures)
{
    DeviceTimings t = LoadedDevice::Timings(0.01);
    t.ShellPort = m_shellPort;
    t.AlternativeShellPort = quint16(m_shellPort + 1);
    // Dead within about 3 s of the last answer.
    t.KeepAliveIdleS = 1;
    t.KeepAliveIntervalS = 1;
    t.KeepAliveProbes = 2;
    m_device = std::make_unique<KSNDevice>(0);
    m_device->SetCaptureSettings(m_capture);
    m_device->SetTimings(t);
    m_device->SetIPAddress(ExtenderAddress);
    m_device->SetMyName(QStringLiteral("Box 1"));
    m_device->SetMyNIC(LoopbackAdapter(PcAddress));
    m_device->Load().SetConnectLite(true);
    m_tile = ShowTile(*m_device, PcAddress);
    QVERIFY(m_tile);
    QSignalSpy loaded(&m_device->Load(), &KSNDeviceLoad::ParametersLoaded);
    m_device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 15000);
    if (pictures)
        QVERIFY(WaitForFrames(1));
    else
        m_device->RemovePictureReceiver(m_tile.get());
}

bool TestPulledCable::WaitForFrames(int count)
{
    KSNSourcePreviewCanvas* tile = m_tile.get();
    const bool shown = QTest::qWaitFor([tile, count] { return tile->CurrentFrames() >= count; }, 30000);
    if (!shown)
        qWarning() << "frames:" << tile->CurrentFrames() << "status:" << tile->CurrentStatusText();
    return shown;
}

void TestPulledCable::TileComesBack_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("pictures");
    QTest::newRow("shell session, cable pulled") << Fault::Pulled << false;
    QTest::newRow("grab session, cable pulled") << Fault::Pulled << true;
    QTest::newRow("extender replaced while pulled") << Fault::Replaced << true;
    QTest::newRow("adapter address removed") << Fault::AdapterGone << true;
}

void TestPulledCable::TileComesBack()
{
    QFETCH(Fault, fault);
    QFETCH(bool, pictures);
    MakeTile(pictures);
    QSignalSpy disconnected(m_device.get(), &KSNDevice::BoxDisconnected);
    QSignalSpy loaded(&m_device->Load(), &KSNDeviceLoad::ParametersLoaded);
    if (fault == Fault::AdapterGone)
        QVERIFY(SetPcAddress(false));
    else
        QVERIFY(Pull(QStringLiteral("ip daddr ") + ExtenderAddress + QStringLiteral(" drop"),
            QStringLiteral("ip saddr ") + ExtenderAddress + QStringLiteral(" drop")));

    // Keep-alive finds the dead session; the tile says so.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 30000);
    if (fault != Fault::AdapterGone) {
        QTRY_VERIFY_WITH_TIMEOUT(
            m_tile->PaintedStatusText().startsWith(QStringLiteral("Disconnected From Box 1")), 10000);
        QVERIFY(!m_device->Connected());
    }
    if (fault == Fault::Replaced) {
        // The extender restarts: its old sessions are gone without a word.
        m_sim->Stop();
        QVERIFY2(m_sim->Start(), qPrintable(m_sim->ErrorString()));
    }
    const int framesBefore = m_tile->CurrentFrames();
    if (fault == Fault::AdapterGone)
        QVERIFY(SetPcAddress(true));
    else
        QVERIFY(Restore());

    // The ladder takes it from there: a new session, loaded, and pictures again.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_device->Connected(), 30000);
    if (pictures)
        QVERIFY(WaitForFrames(framesBefore + 3));
}

void TestPulledCable::OldPictureSaysHowOld()
{
    MakeTile(true);
    QVERIFY(m_tile->PaintedPictureNote().isEmpty());
    // Only the pictures stop; the shell session stays up.
    const QString port = QString::number(m_capture.ReceiverBasePort);
    QVERIFY(Pull(QStringLiteral("tcp dport ") + port + QStringLiteral(" drop"),
        QStringLiteral("tcp sport ") + port + QStringLiteral(" drop")));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_tile->PaintedPictureNote().startsWith(QStringLiteral("No new picture for ")), 20000);
    const QString first = m_tile->PaintedPictureNote();
    // Its age keeps counting while nothing new comes.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_tile->PaintedPictureNote() != first && !m_tile->PaintedPictureNote().isEmpty(), 20000);
    QVERIFY(m_device->Connected());
    QVERIFY(Restore());
    const int frames = m_tile->CurrentFrames();
    QVERIFY(WaitForFrames(frames + 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->PaintedPictureNote().isEmpty(), 20000);
}

void TestPulledCable::AddressGoneBeforeTheBindIsTriedAgain()
{
    DeviceTimings t = LoadedDevice::Timings(0.01);
    t.ShellPort = m_shellPort;
    t.AlternativeShellPort = quint16(m_shellPort + 1);
    m_device = std::make_unique<KSNDevice>(0);
    m_device->SetTimings(t);
    m_device->SetIPAddress(ExtenderAddress);
    m_device->SetMyName(QStringLiteral("Box 1"));
    m_device->SetMyNIC(LoopbackAdapter(PcAddress));
    m_device->Load().SetConnectLite(true);
    // The extender's mask is asked for after the adapter address was found on
    // the machine and before the socket binds to it: the address goes there,
    // so the bind fails as when it vanishes at that moment.
    int asks = 0;
    bool removed = false;
    m_device->Session().SetKSNNetworkPairHandler([&asks, &removed]() {
        if (asks++ == 0)
            removed = SetPcAddress(false);
        return std::optional<QString>(QStringLiteral("255.255.255.0"));
    });
    QSignalSpy disconnected(m_device.get(), &KSNDevice::BoxDisconnected);
    QSignalSpy loaded(&m_device->Load(), &KSNDeviceLoad::ParametersLoaded);
    m_device->Session().ConnectNow();

    // The failed bind is a lost connection; the next attempt goes unbound.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 30000);
    QVERIFY(removed);
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(m_device->Connected());
    QVERIFY(m_device->Session().ShellBindAddress().isEmpty());
    // Only the new attempt reached the extender, not the socket that failed.
    QCOMPARE(m_sim->SessionCount(), 1);
}

void TestPulledCable::UnacknowledgedWritesEndTheSession()
{
    // Keep-alive probes never go while written bytes wait for their
    // acknowledgement: behind a pulled cable only the time-out on them ends a
    // session that has just written, long before the reply watchdog would.
    DeviceTimings t = LoadedDevice::Timings(0.01);
    t.ShellPort = m_shellPort;
    t.AlternativeShellPort = quint16(m_shellPort + 1);
    t.KeepAliveIdleS = 5;
    t.KeepAliveIntervalS = 1;
    t.KeepAliveProbes = 1;
    std::unique_ptr<KSNDevice> device = LoadedDevice::Connect(ExtenderAddress, t, 3, 15000);
    QVERIFY(device);
    QVERIFY(t.WatchdogMs >= 60000);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    QVERIFY(Pull(QStringLiteral("ip daddr ") + ExtenderAddress + QStringLiteral(" drop"),
        QStringLiteral("ip saddr ") + ExtenderAddress + QStringLiteral(" drop")));
    QVERIFY(device->Session().Write(QStringLiteral("hostname")));
    // Idle 5 s plus one probe of 1 s.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 20000);
    QVERIFY(!device->Connected());
    device->DoClose();
}

QTEST_MAIN(TestPulledCable)
#include "TestPulledCable.moc"
