#include <QDir>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <utility>

#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoadedDevice.h"
#include "tests/support/LoopbackAdapter.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// Loopback block of this test executable: the PC is .1, the extender .2.
const QString PcAddress = QStringLiteral("127.0.111.1");
const QString ExtenderAddress = QStringLiteral("127.0.111.2");

NetworkAdapter Adapter()
{
    return LoopbackAdapter(PcAddress);
}

// True when the tile's rendered picture holds a pixel of the text colour.
bool ShowsText(QWidget& tile)
{
    const QImage image = tile.grab().toImage();
    const QRgb text = VantrelModule::TextColors.rgb();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (text & 0xffffff))
                return true;
    return false;
}

} // namespace

class TestTileStatusText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void RefusingExtenderKeepsTheTextCurrent();
    void ConnectionThatNeverCompletesSaysAttemptsFailed();
    void FrozenExtenderSaysItDoesNotAnswer();
    void ListenerThatCannotListenSaysWhy();

private:
    // A device named "Lobby" on the extender's address and its tile, shown.
    void MakeTile(const DeviceTimings& timings);
    bool WaitForPainted(const QString& text, int timeoutMs = 10000);

    quint16 m_shellPort = 0;
    std::unique_ptr<KSNDevice> m_device;
    std::unique_ptr<KSNSourcePreviewCanvas> m_tile;
};

void TestTileStatusText::initTestCase()
{
    const quint16 listeners = FreePortBlock(QHostAddress(PcAddress), 2);
    QVERIFY(listeners != 0);
    CaptureControl::Defaults().ReceiverBasePort = listeners;
}

void TestTileStatusText::init()
{
    m_shellPort = FreePortBlock(QHostAddress(ExtenderAddress), 2);
    QVERIFY(m_shellPort != 0);
}

void TestTileStatusText::cleanup()
{
    if (m_tile)
        m_tile->Close();
    m_tile.reset();
    m_device.reset();
}

void TestTileStatusText::MakeTile(const DeviceTimings& timings)
{
    DeviceTimings t = timings;
    t.ShellPort = m_shellPort;
    t.AlternativeShellPort = quint16(m_shellPort + 1);
    m_device = std::make_unique<KSNDevice>(0);
    m_device->SetTimings(t);
    m_device->SetIPAddress(ExtenderAddress);
    m_device->SetMyName(QStringLiteral("Lobby"));
    m_device->SetMyNIC(Adapter());
    m_device->SetConnectLite(true);
    const quint16 serverPort = FreePortBlock(QHostAddress(PcAddress), 1);
    QVERIFY(serverPort != 0);
    m_tile = std::make_unique<KSNSourcePreviewCanvas>(0, nullptr, QHostAddress(PcAddress), serverPort);
    m_tile->SetSourceDevice(m_device.get());
    m_tile->SetupHandler();
    m_tile->SetInited(true);
    m_tile->resize(480, 270);
    m_tile->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tile.get()));
}

bool TestTileStatusText::WaitForPainted(const QString& text, int timeoutMs)
{
    // Nothing here repaints the tile: the device's own state changes must.
    const bool painted = QTest::qWaitFor([&] { return m_tile->PaintedStatusText() == text; }, timeoutMs);
    if (!painted)
        qWarning() << "painted:" << m_tile->PaintedStatusText() << "now:" << m_tile->CurrentStatusText();
    return painted;
}

void TestTileStatusText::RefusingExtenderKeepsTheTextCurrent()
{
    // Nothing listens on the extender's port: every attempt is refused.
    DeviceTimings timings = LoadedDevice::Timings(0.01);
    MakeTile(timings);
    QVERIFY(WaitForPainted(QStringLiteral("Disconnected From Lobby")));
    m_device->ConnectNow();
    QVERIFY(WaitForPainted(QStringLiteral("Disconnected From Lobby\n1 attempt failed, trying again")));
    // The ladder goes on, and the tile follows every attempt.
    QVERIFY(WaitForPainted(QStringLiteral("Disconnected From Lobby\n3 attempts failed, trying again")));
    QVERIFY(ShowsText(*m_tile));
}

void TestTileStatusText::ConnectionThatNeverCompletesSaysAttemptsFailed()
{
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Hang));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    DeviceTimings timings = LoadedDevice::Timings(0.01);
    timings.ConnectTimeoutMs = 400;
    MakeTile(timings);
    const int before = m_tile->StatusPaints();
    m_device->ConnectNow();
    QVERIFY(WaitForPainted(QStringLiteral("Connecting to Lobby")));
    // Once the first attempt has timed out the tile no longer says it is connecting.
    QVERIFY(WaitForPainted(QStringLiteral("Disconnected From Lobby\n1 attempt failed, trying again")));
    QVERIFY(WaitForPainted(QStringLiteral("Connecting to Lobby\n1 attempt failed")));
    QVERIFY(WaitForPainted(QStringLiteral("Disconnected From Lobby\n2 attempts failed, trying again")));
    QVERIFY(m_tile->StatusPaints() >= before + 4);
    QVERIFY(ShowsText(*m_tile));
    // VANTREL_SCREENSHOT_DIR: where to keep a picture of the tile, to look at it.
    const QString shots = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(
            m_tile->grab().save(QDir(shots).filePath(QStringLiteral("tile-connection-never-completes.png"))));
}

void TestTileStatusText::FrozenExtenderSaysItDoesNotAnswer()
{
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    sim.SetFrozen(true);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    MakeTile(LoadedDevice::Timings(0.01));
    m_device->ConnectNow();
    QVERIFY(WaitForPainted(QStringLiteral("Logging in to Lobby")));
    QVERIFY(WaitForPainted(QStringLiteral("No answer from Lobby")));
    // Never a black tile without a word.
    QVERIFY(ShowsText(*m_tile));
    QVERIFY(m_device->Connected());
}

void TestTileStatusText::ListenerThatCannotListenSaysWhy()
{
    // Something else already holds the device's picture port.
    const quint16 picturePort = CaptureControl::ListenerPort(false, 0).value_or(0);
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress(PcAddress), picturePort));
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    const int retry = std::exchange(CaptureControl::Defaults().ListenRetryMs, 200);
    MakeTile(LoadedDevice::Timings(0.01));
    m_device->ConnectNow();
    const QString busy = QStringLiteral("Cannot listen for pictures: port %1 in use").arg(picturePort);
    QVERIFY(WaitForPainted(busy));
    QVERIFY(ShowsText(*m_tile));
    // Tries while the port is still held keep saying why.
    QTest::qWait(600);
    QCOMPARE(m_tile->CurrentStatusText(), busy);
    // The port comes free: a retry takes it and the reason goes away.
    squatter.close();
    QTRY_VERIFY_WITH_TIMEOUT(m_device->PictureListening(), 5000);
    QVERIFY(m_device->PictureListenError().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentStatusText() != busy, 5000);
    CaptureControl::Defaults().ListenRetryMs = retry;
}

QTEST_MAIN(TestTileStatusText)
#include "TestTileStatusText.moc"
