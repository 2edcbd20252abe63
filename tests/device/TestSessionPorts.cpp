// The devices' sessions and the picture listeners share the kernel's ephemeral
// port range: the listeners' ports lie in it. This test runs in a network of
// its own and narrows that range, so a session can only get the ports it is
// meant to show.
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/picture/CaptureImageReceiver.h"
#include "device/picture/PortHolders.h"
#include "device/session/TCPSocketPlus.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoadedDevice.h"
#include "tests/support/LoopbackAdapter.h"
#include "tests/support/MessageCounter.h"
#include "tests/support/ProcessSockets.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// Loopback block of this test: the PC is .1, extenders .2 upwards.
const QString PcAddress = QStringLiteral("127.0.37.1");
constexpr int Devices = 4;
constexpr quint16 ShellPort = 23;

QString SimAddress(int index)
{
    return QStringLiteral("127.0.37.%1").arg(index + 2);
}

const QString RangeFile = QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range");

QByteArray ReadRange()
{
    QFile file(RangeFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().simplified() : QByteArray();
}

bool WriteRange(const QByteArray& range)
{
    QFile file(RangeFile);
    return file.open(QIODevice::WriteOnly) && file.write(range + '\n') > 0 && file.flush();
}

bool SetRange(quint16 low, quint16 high)
{
    return WriteRange(QByteArray::number(low) + ' ' + QByteArray::number(high));
}

struct Receiver final : CaptureImageReceiver
{
    int pictures = 0;
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

std::unique_ptr<KSNDevice> MakeDevice(int index, const CaptureControl::Settings& capture)
{
    auto device = std::make_unique<KSNDevice>(index);
    device->SetCaptureSettings(capture);
    device->SetIPAddress(SimAddress(index));
    device->SetMyName(QStringLiteral("Box %1").arg(index));
    device->SetMyNIC(LoopbackAdapter(PcAddress));
    device->Load().SetConnectLite(true);
    return device;
}

// Connects each device and waits until every one has loaded.
bool ConnectAll(const std::vector<std::unique_ptr<KSNDevice>>& devices)
{
    const auto loaded = std::make_shared<int>(0);
    for (const auto& device : devices) {
        device->SetParametersLoadedHandler([loaded](KSNDevice*) { ++*loaded; });
        device->Session().ConnectNow();
    }
    return QTest::qWaitFor([&] { return *loaded == int(devices.size()); }, 15000);
}

// This process's sessions to an extender's shell whose local port is this one.
int SessionsOnPort(quint16 port)
{
    int sessions = 0;
    for (const OwnSocket& socket : OwnSocketsOnPort(port))
        sessions += socket.remotePort == ShellPort ? 1 : 0;
    return sessions;
}

} // namespace

class TestSessionPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void ListenersGetThePortsSessionsSitOn();
    void ListenersGetThePortsClosedSessionsLeft();
    void StarvedRangeFailuresAreLoggedAndOutlived();

private:
    // Devices from firstIndex on, connected while the range holds only their
    // listeners' ports; none when they could not connect.
    std::vector<std::unique_ptr<KSNDevice>> ConnectOnListenerPorts(int firstIndex);
    void CheckPicturesCome(const std::vector<std::unique_ptr<KSNDevice>>& devices);

    QByteArray m_range;
    std::vector<std::unique_ptr<ExtenderSim>> m_sims;
    CaptureControl::Settings m_capture;
};

void TestSessionPorts::initTestCase()
{
    // The range is this network's alone; elsewhere it is the machine's.
    if (!qEnvironmentVariableIsSet("VANTREL_OWN_NETWORK"))
        QSKIP("changes the ephemeral port range: runs only in a network of its own");
    m_range = ReadRange();
    QVERIFY(!m_range.isEmpty());
    // Each test's devices have listener ports of their own.
    const quint16 base = FreePortBlock(QHostAddress(PcAddress), 2 * Devices);
    QVERIFY(base != 0);
    m_capture.ReceiverBasePort = base;
    m_capture.TransmitterBasePort = base;
    for (int i = 0; i < 2 * Devices; ++i) {
        m_sims.push_back(std::make_unique<ExtenderSim>(QHostAddress(SimAddress(i))));
        QVERIFY2(m_sims.back()->Start(), qPrintable(m_sims.back()->ErrorString()));
    }
}

void TestSessionPorts::cleanup()
{
    if (!m_range.isEmpty())
        QVERIFY(WriteRange(m_range));
}

void TestSessionPorts::ListenersGetThePortsSessionsSitOn()
{
    // The shell sessions connect while the range holds only the listeners'
    // ports, as a wall's sessions may by chance: each sits on one of them.
    std::vector<std::unique_ptr<KSNDevice>> devices = ConnectOnListenerPorts(0);
    QVERIFY(!devices.empty());
    int onListenerPorts = 0;
    for (int i = 0; i < Devices; ++i)
        onListenerPorts += SessionsOnPort(quint16(m_capture.ReceiverBasePort + i));
    QCOMPARE(onListenerPorts, Devices);
    QVERIFY(WriteRange(m_range));

    // Every listener opens on its port all the same, and pictures come.
    CheckPicturesCome(devices);
}

void TestSessionPorts::ListenersGetThePortsClosedSessionsLeft()
{
    // Sessions closed while they sat on the listeners' ports, as when the
    // program ends: the kernel goes on closing them for a minute. Their peers
    // say nothing and never close, so each close ends on our side.
    const quint16 first = quint16(m_capture.ReceiverBasePort + Devices);
    QVERIFY(SetRange(first, quint16(first + Devices - 1)));
    QTcpServer peers[Devices];
    std::vector<std::unique_ptr<TCPSocketPlus>> sessions;
    for (int i = 0; i < Devices; ++i) {
        QVERIFY(peers[i].listen(QHostAddress(QStringLiteral("127.0.37.%1").arg(100 + i)), ShellPort));
        sessions.push_back(std::make_unique<TCPSocketPlus>());
        sessions.back()->SetLocalAddressToBind(PcAddress);
        sessions.back()->SetAddress(peers[i].serverAddress().toString());
        sessions.back()->SetPort(ShellPort);
        sessions.back()->Connect();
    }
    for (const auto& session : sessions)
        QTRY_VERIFY(session->SockConnected());
    for (const auto& session : sessions)
        session->disconnectFromHost();
    const auto closing = [first] {
        QStringList left;
        for (int i = 0; i < Devices; ++i)
            left += PortHolders::Describe(QHostAddress(PcAddress), quint16(first + i));
        return left.filter(QStringLiteral("no program's"));
    };
    QTRY_COMPARE(closing().size(), Devices);
    QVERIFY(WriteRange(m_range));

    // The next start's listeners open on those ports, and pictures come.
    std::vector<std::unique_ptr<KSNDevice>> devices;
    for (int i = Devices; i < 2 * Devices; ++i)
        devices.push_back(MakeDevice(i, m_capture));
    QVERIFY(ConnectAll(devices));
    CheckPicturesCome(devices);
}

void TestSessionPorts::StarvedRangeFailuresAreLoggedAndOutlived()
{
    // The range's one port is held: no session finds a local port to bind.
    QTcpServer holder;
    const quint16 held = FreePortBlock(QHostAddress(PcAddress), 1);
    QVERIFY(held != 0);
    QVERIFY(holder.listen(QHostAddress(PcAddress), held));
    auto device = MakeDevice(0, m_capture);
    device->SetTimings(LoadedDevice::Timings(0.01));
    const QString name = QStringLiteral("Box 0 ") + SimAddress(0);

    // The shell session: its failure is said once, with its reason, and the
    // ladder goes on trying.
    QVERIFY(SetRange(held, held));
    auto shellFailures = std::make_unique<MessageCounter>(QStringLiteral("Cannot connect to ") + name + ':');
    const auto loaded = std::make_shared<int>(0);
    device->SetParametersLoadedHandler([loaded](KSNDevice*) { ++*loaded; });
    device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(device->Session().ReconnectAttempts() >= 3, 20000);
    QCOMPARE(shellFailures->Count(), 1);
    shellFailures.reset();
    QVERIFY(WriteRange(m_range));
    QTRY_COMPARE_WITH_TIMEOUT(*loaded, 1, 20000);

    // The picture grab session, the same.
    QVERIFY(SetRange(held, held));
    auto grabFailures = std::make_unique<MessageCounter>(
        QStringLiteral("Cannot connect to ") + name + QStringLiteral(" (picture grab session):"));
    TCPSocketPlus* grabSession = device->Capture().findChild<TCPSocketPlus*>();
    QVERIFY(grabSession);
    QSignalSpy grabErrors(grabSession, &TCPSocketPlus::Error);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    // A few tries of the grab session's own ladder.
    QTRY_VERIFY_WITH_TIMEOUT(grabErrors.count() >= 3, 20000);
    QCOMPARE(grabFailures->Count(), 1);
    grabFailures.reset();
    QVERIFY(WriteRange(m_range));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures > 0, 20000);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

std::vector<std::unique_ptr<KSNDevice>> TestSessionPorts::ConnectOnListenerPorts(int firstIndex)
{
    std::vector<std::unique_ptr<KSNDevice>> devices;
    const quint16 first = quint16(m_capture.ReceiverBasePort + firstIndex);
    if (!SetRange(first, quint16(first + Devices - 1)))
        return devices;
    for (int i = firstIndex; i < firstIndex + Devices; ++i)
        devices.push_back(MakeDevice(i, m_capture));
    if (!ConnectAll(devices))
        devices.clear();
    return devices;
}

void TestSessionPorts::CheckPicturesCome(const std::vector<std::unique_ptr<KSNDevice>>& devices)
{
    std::vector<Receiver> receivers(devices.size());
    for (size_t i = 0; i < devices.size(); ++i)
        devices[i]->AddPictureReceiver(&receivers[i]);
    for (size_t i = 0; i < devices.size(); ++i) {
        QTRY_VERIFY2_WITH_TIMEOUT(receivers[i].pictures > 0,
            qPrintable(
                devices[i]->MyName() + QStringLiteral(": ") + devices[i]->Capture().PictureListenError()),
            20000);
        QVERIFY(devices[i]->Capture().PictureListening());
    }
    for (size_t i = 0; i < devices.size(); ++i)
        devices[i]->RemovePictureReceiver(&receivers[i]);
}

QTEST_MAIN(TestSessionPorts)
#include "TestSessionPorts.moc"
