// An extender named by host name: the shell and the pictures both work.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

#include "device/CaptureControl.h"
#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/picture/CaptureImageReceiver.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// 127.0.0.1 carries every unbound loopback connection of the machine, so a
// port picked from the ephemeral range can be taken as a source port before
// the listener binds it; one below that range cannot.
quint16 PortBelowEphemeralRange()
{
    const int start = int(QCoreApplication::applicationPid() % 10000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(20000 + (start + attempt * 31) % 12000);
        QTcpServer probe;
        if (probe.listen(QHostAddress(QHostAddress::LocalHost), port))
            return port;
    }
    return 0;
}

struct Receiver final : CaptureImageReceiver
{
    int pictures = 0;
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

DeviceTimings FastTimings()
{
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    t.ConnectTimeoutMs = 300;
    t.LoginGraceMs = 300;
    return t;
}

std::unique_ptr<KSNDevice> MakeDevice(const QString& address)
{
    auto device = std::make_unique<KSNDevice>(0);
    device->SetTimings(FastTimings());
    device->SetIPAddress(address);
    device->SetMyName(QStringLiteral("Named"));
    device->Load().SetConnectLite(true);
    return device;
}
} // namespace

class TestKSNDeviceHostName : public QObject
{
    Q_OBJECT

private slots:
    void PicturesComeFromTheResolvedAddress();
    void UnknownNameTakesTheNameResolutionPath();
    void LookupCutShortByClose();
};

void TestKSNDeviceHostName::PicturesComeFromTheResolvedAddress()
{
    ExtenderSim sim(QStringLiteral("localhost"));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(QStringLiteral("localhost"));
    device->SetMyNIC(
        NetworkAdapter { QStringLiteral("lo"), 0, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0") });
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
    QTRY_VERIFY(device->Session().ExtenderAddresses().contains(QHostAddress(QHostAddress::LocalHost)));
    // "localhost" is 127.0.0.1: the listener takes a free port there, never the
    // program's, and one picked once the shell session holds its own.
    const quint16 base = PortBelowEphemeralRange();
    QVERIFY(base != 0);
    CaptureControl::Settings capture;
    capture.ReceiverBasePort = base;
    capture.TransmitterBasePort = base;
    device->SetCaptureSettings(capture);

    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures >= 2, 20000);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceHostName::UnknownNameTakesTheNameResolutionPath()
{
    auto device = MakeDevice(QStringLiteral("no-such-extender.invalid"));
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 10000);
    QVERIFY(device->Session().ReconnectPending());
    QVERIFY(device->Session().ExtenderAddresses().isEmpty());
    QVERIFY(!device->Session().IsExtenderAddress(QHostAddress(QHostAddress::LocalHost)));
    device->DoClose();
}

void TestKSNDeviceHostName::LookupCutShortByClose()
{
    // The device closes, or goes, while its name is still being looked up: the
    // lookup's result reaches nobody and nothing of it is left behind (the
    // sanitizer build's leak check at exit watches the second half).
    for (int round = 0; round < 4; ++round) {
        auto device = MakeDevice(QStringLiteral("no-such-extender-%1.invalid").arg(round));
        device->Session().ConnectNow();
        // Closed as soon as the attempt has started the lookup.
        QVERIFY(QTest::qWaitFor([&device] { return !device->Session().ConnectionAttemptPending(); }, 5000));
        if (round % 2 == 0)
            device->DoClose();
        device.reset();
    }
    // The lookups end on their own time; none of them may call a gone device.
    QTest::qWait(500);
}

QTEST_GUILESS_MAIN(TestKSNDeviceHostName)
#include "TestKSNDeviceHostName.moc"
