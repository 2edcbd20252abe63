/*
 * Sets up and tears down what a wall test runs in: a fresh data home and settings folder, a reset
 * module, a message collector, and blocks of free ports on the PC address for the tiles' picture
 * servers and the devices' picture listeners. A test class calls MoveListeners once, Begin before
 * each test function and End after it. In between, WriteSettings and OpenWall are used, and
 * OpenWall goes through Attach to hand the window the fixture's adapter, Timings, Capture and
 * servers. End waits until the listener ports that MoveListeners chose have no sockets left.
 */
#include "tests/preview/WallFixture.h"

#include <QDir>
#include <QHostAddress>
#include <QTest>
#include <QWidget>

#include "app/MessageService.h"
#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "preview/SourcePreviewWindow.h"
#include "preview/WallModel.h"
#include "setup/SettingsFile.h"
#include "tests/support/FreePorts.h"
#include "tests/support/ProcessSockets.h"
#include "tests/support/TestDataHome.h"

WallFixture::WallFixture(QString pcAddress)
    : m_pcAddress(std::move(pcAddress))
{
}

WallFixture::~WallFixture() = default;

bool WallFixture::MoveListeners(int count)
{
    const quint16 listeners = FreePortBlock(QHostAddress(m_pcAddress), count);
    // A 0 from FreePortBlock means no block was found, and ReceiverBasePort is then left as it
    // was.
    if (listeners == 0)
        return false;
    Capture.ReceiverBasePort = listeners;
    // End waits on ReceiverBasePort through ReceiverBasePort + count - 1; if MoveListeners was
    // never called this stays 0 and End waits on nothing.
    m_listenerCount = count;
    return true;
}

bool WallFixture::Begin(int serverPorts)
{
    m_home = std::make_unique<TestDataHome>();
    // A default DeviceTimings, so timings one test changed do not reach the next.
    Timings = DeviceTimings {};
    VantrelModule::Reset();
    const bool made = QDir().mkpath(m_home->SettingsFolder());
    VantrelModule::SettingsFolder = m_home->SettingsFolder();
    Messages.clear();
    MessageService::SetPresenter(MessageService::Collector(&Messages));
    m_serverPort = serverPorts > 0 ? FreePortBlock(QHostAddress(m_pcAddress), serverPorts) : 0;
    // Asking for 0 server ports leaves m_serverPort at 0 and still succeeds; a failed mkpath fails
    // Begin either way.
    return made && (serverPorts == 0 || m_serverPort != 0);
}

bool WallFixture::End()
{
    MessageService::SetPresenter({});
    VantrelModule::Reset();
    m_home.reset();
    // A closed device's listener is closed on its picture thread, a moment later.
    return QTest::qWaitFor(
        [this] {
            // For example, base 40000 and three listeners checks ports 40000, 40001 and 40002 on
            // each poll, for up to 10 seconds.
            for (int i = 0; i < m_listenerCount; ++i) {
                if (!OwnSocketsOnPort(quint16(Capture.ReceiverBasePort + i)).isEmpty())
                    return false;
            }
            return true;
        },
        10000);
}

NetworkAdapterList WallFixture::Adapters() const
{
    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.Index = 0;
    adapter.IPAddress = m_pcAddress;
    adapter.SubnetMask = QStringLiteral("255.255.255.0");
    return { adapter };
}

PictureServerSettings WallFixture::Servers() const
{
    PictureServerSettings servers;
    servers.Address = QHostAddress(m_pcAddress);
    servers.BasePort = m_serverPort;
    return servers;
}

QString WallFixture::SettingsFolder() const
{
    return m_home ? m_home->SettingsFolder() : QString();
}

QString WallFixture::SettingsPath() const
{
    return QDir(SettingsFolder()).filePath(QStringLiteral("VantrelSettings"));
}

bool WallFixture::WriteSettings(const QStringList& addresses, int columns, bool allOnScreen) const
{
    SettingsData data;
    data.NicIndex = 0;
    data.NumberOfDevices = static_cast<int>(addresses.size());
    data.NumberOfColumns = columns;
    data.AllOnScreen = allOnScreen;
    data.LabelsVisible = true;
    for (int i = 0; i < addresses.size(); ++i)
        data.Devices.append({ QStringLiteral("Box %1").arg(i + 1), addresses[i] });
    return SettingsFile::Write(SettingsPath(), data).Ok;
}

void WallFixture::Attach(SourcePreviewWindow& window) const
{
    // The provider captures this, so the fixture must outlive the window's model.
    window.Model().SetAdapterListProvider([this] { return Adapters(); });
    window.Model().SetDeviceTimings(Timings);
    window.Model().SetCaptureSettings(Capture);
    window.SetPictureServerSettings(Servers());
}

std::unique_ptr<SourcePreviewWindow> WallFixture::OpenWall() const
{
    auto window = std::make_unique<SourcePreviewWindow>();
    Attach(*window);
    window->show();
    // On timeout this only warns, and the window is still returned.
    if (!QTest::qWaitFor([&] { return window->Inited(); }, 5000))
        qWarning("the wall did not open");
    return window;
}

void WallFixture::Screenshot(QWidget* widget, const QString& name, int settleMs)
{
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    // With no folder set nothing is saved and settleMs is not waited.
    if (folder.isEmpty())
        return;
    if (settleMs > 0)
        QTest::qWait(settleMs);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
