#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include "app/MainMenuBar.h"
#include "app/MessageService.h"
#include "app/SplashScreen.h"
#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/session/TCPSocketPlus.h"
#include "preview/HTTPServer.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/SourcePreviewWindow.h"
#include "preview/WallModel.h"
#include "setup/SetupWindow.h"
#include "setup/WallHost.h"
#include "tests/preview/WallFixture.h"
#include "tools/extender-sim/ExtenderSim.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// Loopback block of this test executable: the PC is .1, extenders .2 upwards.
const QString PcAddress = QStringLiteral("127.0.33.1");

// Everything a client gets from one GET on a tile's port.
QByteArray Fetch(quint16 port)
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress(PcAddress), port);
    socket.write("GET / HTTP/1.0\r\n\r\n");
    if (!QTest::qWaitFor([&] { return closed; }, 10000))
        return "no answer";
    return received;
}

} // namespace

class TestSourcePreviewWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void WallShowsPicturesAndServesThem();
    void MissingSettingsFileCutsWindowAndBuildsNothing();
    void SheetWaitsForTheMissingFileMessage();
    void ClosedTileGetsNothing();
    void RebuildingTheWallRepeatedlyKeepsItWorking();
    void TileIsLiveAgainAfterItsExtenderComesBack_data();
    void TileIsLiveAgainAfterItsExtenderComesBack();
    void MenuItemsAreBoundByName();
    void EveryWindowShowsTheFingerPointer();
    void TitleSaysWhenTheWallIsTheDemo_data();
    void TitleSaysWhenTheWallIsTheDemo();

private:
    void WriteSettings(int devices);

    WallFixture m_wall { PcAddress };
    QStringList& m_messages = m_wall.Messages;
    quint16 m_serverPort = 0;
};

void TestSourcePreviewWindow::initTestCase()
{
    // The devices' picture listeners, on this test's address too.
    QVERIFY(m_wall.MoveListeners(2));
}

void TestSourcePreviewWindow::init()
{
    // Free ports on this test's own address, never the program's 8001 upwards.
    QVERIFY(m_wall.Begin(2));
    m_serverPort = m_wall.Servers().BasePort;
}

void TestSourcePreviewWindow::cleanup()
{
    QVERIFY(m_wall.End());
    // An opened wall leaves the application's cursor set.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void TestSourcePreviewWindow::WriteSettings(int devices)
{
    QStringList addresses;
    for (int i = 0; i < devices; ++i)
        addresses.append(QStringLiteral("127.0.33.%1").arg(i + 2));
    QVERIFY(m_wall.WriteSettings(addresses, 2, true));
}

void TestSourcePreviewWindow::WallShowsPicturesAndServesThem()
{
    ExtenderSim first(QStringLiteral("127.0.33.2"));
    ExtenderSim second(QStringLiteral("127.0.33.3"));
    PictureKnobs slow;
    slow.PushDelayMs = 1500; // time to ask for a picture before there is one
    first.SetPictureKnobs(slow);
    QVERIFY(first.Start());
    QVERIFY(second.Start());
    WriteSettings(2);

    SourcePreviewWindow window;
    m_wall.Attach(window);
    window.Open();
    QVERIFY(window.Inited());
    const QList<KSNSourcePreviewCanvas*> tiles = window.PreviewCanvases();
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[0]->indx(), 0);
    QCOMPARE(tiles[1]->indx(), 1);
    QCOMPARE(tiles[0]->Server()->Port(), m_serverPort);
    QCOMPARE(tiles[1]->Server()->Port(), quint16(m_serverPort + 1));
    // One device list, the model's, and each tile shows its device from it.
    QCOMPARE(window.Model().Devices().size(), 2);
    QCOMPARE(tiles[0]->SourceDevice(), window.Model().WallDevices()[0]);
    QCOMPARE(tiles[1]->SourceDevice(), window.Model().WallDevices()[1]);
    QCOMPARE(tiles[0]->SourceDevice()->MyName(), QStringLiteral("Box 1"));

    // The first tile's server listens once its device has loaded; no picture yet.
    QTRY_VERIFY_WITH_TIMEOUT(tiles[0]->Server()->IsListening(), 15000);
    QVERIFY(tiles[0]->HTTPPic().isNull());
    QCOMPARE(Fetch(m_serverPort), QByteArray("Error 404."));

    // Pictures reach both tiles, in order.
    QTRY_VERIFY_WITH_TIMEOUT(!tiles[0]->HTTPPic().isNull() && !tiles[1]->HTTPPic().isNull(), 20000);
    const quint32 before = TestPatternBmp::FrameNumber(tiles[1]->HTTPPic()).value_or(0);
    QTRY_VERIFY_WITH_TIMEOUT(TestPatternBmp::FrameNumber(tiles[1]->HTTPPic()).value_or(0) > before, 20000);

    const QByteArray png = Fetch(m_serverPort + 1);
    QVERIFY(png.startsWith("\x89PNG"));
    const QImage served = QImage::fromData(png, "PNG");
    QCOMPARE(served.size(), QSize(320, 180));
    QVERIFY(TestPatternBmp::FrameNumber(served).value_or(0) >= before);

    window.CloseAllDevices();
    QVERIFY(window.PreviewCanvases().isEmpty() || !window.PreviewCanvases()[0]->Server());
    QVERIFY(window.Model().Devices().isEmpty());
    // The ports are free again.
    QTRY_VERIFY(first.OpenSessionCount() == 0 && second.OpenSessionCount() == 0);
}

void TestSourcePreviewWindow::MissingSettingsFileCutsWindowAndBuildsNothing()
{
    SourcePreviewWindow window;
    window.Model().SetAdapterListProvider([this] { return m_wall.Adapters(); });
    window.Open();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].startsWith(QStringLiteral("Vantrel Settings File Not Found.")));
    // The message names the file it looked for.
    QVERIFY(m_messages[0].contains(m_wall.SettingsPath()));
    QVERIFY(window.PreviewCanvases().isEmpty());
    QVERIFY(!window.Inited());
    // Cut down as far as the window allows.
    QVERIFY(window.height() <= window.minimumHeight());
    // Then the setup sheet asks for the settings.
    QVERIFY(SetupWindow::Current() != nullptr);
    QCOMPARE(SetupWindow::Current()->CallingWindow()->HostWindow(), &window);
    SetupWindow::Current()->reject();
}

void TestSourcePreviewWindow::SheetWaitsForTheMissingFileMessage()
{
    // A presenter that keeps the message open until the test dismisses it.
    QStringList shown;
    std::function<void()> dismiss;
    const MessageService::Presenter before = MessageService::SetPresenter(
        [&](QWidget*, const QString& message, std::function<void()> dismissed) {
            shown.append(message);
            dismiss = std::move(dismissed);
        });
    const auto restore = qScopeGuard([&] { MessageService::SetPresenter(before); });
    SourcePreviewWindow window;
    window.Model().SetAdapterListProvider([this] { return m_wall.Adapters(); });
    window.Open();
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown[0].startsWith(QStringLiteral("Vantrel Settings File Not Found.")));
    // Nothing covers the message while it is up.
    QCOMPARE(SetupWindow::Current(), nullptr);
    QVERIFY(dismiss);
    dismiss();
    QVERIFY(SetupWindow::Current() != nullptr);
    QVERIFY(SetupWindow::Current()->isVisible());
    QVERIFY(window.height() <= window.minimumHeight());
    SetupWindow::Current()->reject();
}

void TestSourcePreviewWindow::ClosedTileGetsNothing()
{
    KSNSourcePreviewCanvas tile(0, nullptr, QHostAddress(PcAddress), m_serverPort);
    QImage picture(16, 9, QImage::Format_RGB32);
    picture.fill(Qt::red);
    tile.ProcessImageCapture(picture);
    QCOMPARE(tile.PictureQueue().Count(), 1);
    tile.Close();
    tile.ProcessImageCapture(picture);
    QCOMPARE(tile.PictureQueue().Count(), 1);
}

void TestSourcePreviewWindow::RebuildingTheWallRepeatedlyKeepsItWorking()
{
    ExtenderSim first(QStringLiteral("127.0.33.2"));
    ExtenderSim second(QStringLiteral("127.0.33.3"));
    // Slow pictures, so a rebuild finds one half sent.
    PictureKnobs slow;
    slow.ChunkSize = 4096;
    slow.ChunkDelayMs = 20;
    first.SetPictureKnobs(slow);
    QVERIFY(first.Start());
    QVERIFY(second.Start());
    WriteSettings(2);

    SourcePreviewWindow window;
    m_wall.Attach(window);
    window.Open();
    for (int round = 0; round < 3; ++round) {
        const QList<KSNSourcePreviewCanvas*> tiles = window.PreviewCanvases();
        QCOMPARE(tiles.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!tiles[0]->HTTPPic().isNull() && !tiles[1]->HTTPPic().isNull(), 20000);
        QVERIFY(Fetch(m_serverPort).startsWith("\x89PNG"));
        QVERIFY(Fetch(m_serverPort + 1).startsWith("\x89PNG"));

        // A settings change, as the setup sheet makes it through the window's
        // host interface: everything closed and built again from the file.
        WallHost& host = window;
        QCOMPARE(host.HostWindow(), &window);
        host.CloseAllDevices();
        QVERIFY(window.Model().Devices().isEmpty());
        host.SetDeviceColumns(round + 1);
        host.SetAllOnScreen(false);
        QVERIFY(host.LoadData());
        // The file's options win over the ones set before loading.
        QCOMPARE(host.DeviceColumns(), 2);
        QVERIFY(host.AllOnScreen());
        host.DoResize(true);
        host.CheckWindowSize(true);
        QCoreApplication::processEvents();
    }
    window.CloseAllDevices();
    QTRY_VERIFY_WITH_TIMEOUT(first.OpenSessionCount() == 0 && second.OpenSessionCount() == 0, 10000);
}

void TestSourcePreviewWindow::TileIsLiveAgainAfterItsExtenderComesBack_data()
{
    QTest::addColumn<bool>("freeze");
    QTest::newRow("power lost and back") << false;
    QTest::newRow("frozen, then answering again") << true;
}

void TestSourcePreviewWindow::TileIsLiveAgainAfterItsExtenderComesBack()
{
    QFETCH(bool, freeze);
    ExtenderSim sim(QStringLiteral("127.0.33.2"));
    QVERIFY(sim.Start());
    WriteSettings(1);
    CaptureControl::Settings capture = m_wall.Capture;
    capture.PictureWatchdogMs = 1000;

    SourcePreviewWindow window;
    m_wall.Attach(window);
    window.Model().SetCaptureSettings(capture);
    window.Open();
    const QList<KSNSourcePreviewCanvas*> tiles = window.PreviewCanvases();
    QCOMPARE(tiles.size(), 1);
    KSNDevice* device = window.Model().Devices()[0];
    QTRY_VERIFY_WITH_TIMEOUT(!tiles[0]->HTTPPic().isNull(), 20000);

    // The shell session goes (a second silence of a frozen extender drops it too)
    // and comes back with a new load: the tile must get pictures again, not stay
    // at "Starting the picture grab".
    if (freeze)
        sim.SetFrozen(true);
    else
        sim.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!device->Connected(), 20000);
    if (freeze)
        sim.SetFrozen(false);
    else
        QVERIFY(sim.Start());
    QTRY_VERIFY_WITH_TIMEOUT(device->Connected() && device->Load().AreParametersLoaded(), 30000);
    QSignalSpy pictures(&device->Capture(), &KSNDeviceCapture::ScreenGrabComplete);
    QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 2, 20000);
    QVERIFY(device->GrabSessionUp());
    window.CloseAllDevices();
}

void TestSourcePreviewWindow::MenuItemsAreBoundByName()
{
    SourcePreviewWindow window;
    MainMenuBar* bar = MainMenuBar::Instance();
    QCOMPARE(window.menuBar(), bar);
    for (const char* name : { "FileAboutVantrel", "CheckForNew", "OpenManual", "EmailSupport" })
        QVERIFY2(bar->Item(QLatin1String(name))->isEnabled(), name);
    // The configuration item opens the setup sheet within the window.
    QVERIFY(bar->Item(QStringLiteral("Settings"))->isEnabled());
    bar->Item(QStringLiteral("Settings"))->trigger();
    QVERIFY(SetupWindow::Current() != nullptr);
    QCOMPARE(SetupWindow::Current()->parentWidget(), &window);
    QVERIFY(SetupWindow::Current()->isVisible());
    SetupWindow::Current()->reject();

    // No manual beside the program: the user is told where it belongs.
    bar->Item(QStringLiteral("OpenManual"))->trigger();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].startsWith(QStringLiteral("The manual was not found.")));
    QVERIFY(m_messages[0].contains(QCoreApplication::applicationDirPath()));
    m_messages.clear();

    // No support address configured: the user is told instead of an empty mail.
    bar->Item(QStringLiteral("EmailSupport"))->trigger();
    QCOMPARE(m_messages, QStringList { QStringLiteral("No support e-mail address is configured.") });

    // After start-up the splash opens as the About box, without blocking.
    VantrelModule::SplashOpened = true;
    bar->Item(QStringLiteral("FileAboutVantrel"))->trigger();
    SplashScreen* about = SplashScreen::Instance();
    QVERIFY(about->isVisible());
    QVERIFY(about->IsAboutBox());
    QVERIFY(!about->isModal());
    about->close();
}

void TestSourcePreviewWindow::EveryWindowShowsTheFingerPointer()
{
    QVERIFY(!QGuiApplication::overrideCursor());
    SourcePreviewWindow window;
    window.Model().SetAdapterListProvider([this] { return m_wall.Adapters(); });
    window.Open();
    // The application's cursor: it holds over every window, the sheet included.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    if (SetupWindow::Current())
        SetupWindow::Current()->reject();
    // Opening again keeps one cursor, not a stack of them.
    window.Open();
    if (SetupWindow::Current())
        SetupWindow::Current()->reject();
    QGuiApplication::restoreOverrideCursor();
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestSourcePreviewWindow::TitleSaysWhenTheWallIsTheDemo_data()
{
    QTest::addColumn<bool>("demo");
    QTest::newRow("own extenders") << false;
    QTest::newRow("demo") << true;
}

void TestSourcePreviewWindow::TitleSaysWhenTheWallIsTheDemo()
{
    QFETCH(bool, demo);
    if (demo)
        qputenv("VANTREL_DEMO", "1");
    const auto unset = qScopeGuard([] { qunsetenv("VANTREL_DEMO"); });
    SourcePreviewWindow window;
    QVERIFY(window.windowTitle().startsWith(QStringLiteral("Vantrel") + QChar(0x2122) + " by Brimvale"));
    QCOMPARE(window.windowTitle().contains(QStringLiteral("Demo")), demo);
}

QTEST_MAIN(TestSourcePreviewWindow)
#include "TestSourcePreviewWindow.moc"
