/*
 * Drives a preview wall end to end against simulated extenders listening on loopback addresses.
 * Each test writes wall settings through WallFixture, opens a SourcePreviewWindow and works its
 * tiles by mouse, keys, wheel and context-menu actions. It then checks the tiles' state, the
 * device captures and the shell lines each ExtenderSim recorded. HiQImageSaver's file dialog is
 * swapped for scripted callbacks so saving needs no user, and cleanup removes that hook before
 * WallFixture::End. Pictures travel over real sockets, so the live tests wait with long QTRY
 * timeouts, and each one closes all devices before its locals go out of scope.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/MainMenuBar.h"
#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/ThreadWithFinishedEvent.h"
#include "preview/GrabWidthOverlay.h"
#include "preview/HiQImageSaver.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/SourcePreviewWindow.h"
#include "preview/WallModel.h"
#include "preview/WindowUpdateCheck.h"
#include "tests/preview/WallFixture.h"
#include "tools/extender-sim/ExtenderSim.h"
#include "update/UpdateCheckClass.h"

namespace {

// Loopback block of this test executable: the PC is .1, extenders .2 upwards.
const QString PcAddress = QStringLiteral("127.0.113.1");

// Maps index i to host part i + 2, so index 0 is the first extender after the PC. Every test
// derives extender addresses only through this, keeping settings and simulators in step.
QString ExtenderAddress(int i)
{
    return QStringLiteral("127.0.113.%1").arg(i + 2);
}

// Saved after the window has settled.
void Screenshot(QWidget* window, const QString& name)
{
    WallFixture::Screenshot(window, name, 300);
}

// Counts only lines that equal the text exactly. A longer line that merely contains it is not
// counted.
int Count(const QStringList& lines, const QString& line)
{
    return int(lines.count(line));
}

// Answers every save dialog from a list of chosen paths ("" cancels) and
// records what it was asked.
struct ScriptedDialog
{
    QStringList answers;
    QStringList titles;
    QStringList suggestions;

    // The returned callback captures this, so the ScriptedDialog must outlive every save that can
    // still open a dialog.
    HiQImageSaver::FileDialog Dialog()
    {
        return [this](QWidget*, const QString& title, const QString& suggested,
                   std::function<void(const QString&)> done) {
            titles.append(title);
            suggestions.append(suggested);
            // Answers in order and calls done before returning, so a save finishes inside
            // SaveHiQCapture. Once the answers run out, each further dialog gets an empty path and
            // is treated as cancelled. Titles grow by one per dialog opened, which tests use to
            // count openings.
            done(answers.isEmpty() ? QString() : answers.takeFirst());
        };
    }
};

// Started extenders on the first addresses, and a wall of their tiles, each
// showing a picture. The window goes before the extenders.
struct LiveWall
{
    // Declared before window, so it is destroyed after it. That is the order the comment above
    // requires.
    std::vector<std::unique_ptr<ExtenderSim>> sims;
    std::unique_ptr<SourcePreviewWindow> window;
    QList<KSNSourcePreviewCanvas*> tiles;
};

} // namespace

class TestTileInteractions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ZoomPausesOthersAndEscapeRestartsThem();
    void WheelScrollsTallGridAlsoOverTiles();
    void RestoreRestartsEveryTile();
    void OverlayFadesAndChoosesWidth();
    void ClickOutsideOverlayRaisesMouseDown();
    void TileLearnsTheSourceWidthWithoutWaiting();
    void ContextMenuHasThreeItemsWhateverTheState();
    void ResetConnectionReopensSecondSession();
    void RebootTouchesOnlyItsTile();
    void SaveWritesPngAndJpeg_data();
    void SaveWritesPngAndJpeg();
    void SaveRefusesUnknownExtensionAndOffersAgain();
    void SaveCancelledOrFailed();
    void WindowSavesOnePictureThenRestartsTheTile();
    void FullResolutionGrabSavesOnePicture();
    void FullResolutionPictureThatNeverComes();
    void UpdateCheckControls();
    void CheckForNewReportsWithoutBlocking();

private:
    void WriteSettings(int devices, int columns, bool allOnScreen);
    // False, with the reason in the log, when the wall did not come up.
    bool OpenLiveWall(LiveWall& wall, int count);

    // Declared before m_messages, so the fixture already exists when the reference below is bound
    // to its Messages list.
    WallFixture m_wall { PcAddress };
    QStringList& m_messages = m_wall.Messages;
};

void TestTileInteractions::initTestCase()
{
    // Runs once for the whole test case, before init starts each test with the same count.
    QVERIFY(m_wall.MoveListeners(8));
}

void TestTileInteractions::init()
{
    QVERIFY(m_wall.Begin(8));
}

void TestTileInteractions::cleanup()
{
    // Removes the dialog hook first, because several tests install lambdas that capture their
    // locals by reference, and those locals are gone once the test returns.
    HiQImageSaver::SetFileDialog({});
    QVERIFY(m_wall.End());
}

void TestTileInteractions::WriteSettings(int devices, int columns, bool allOnScreen)
{
    QStringList addresses;
    for (int i = 0; i < devices; ++i)
        addresses.append(ExtenderAddress(i));
    QVERIFY(m_wall.WriteSettings(addresses, columns, allOnScreen));
}

// Each simulator is started before the settings are written and the wall is opened, so the tiles
// connect to extenders that already listen. On a failure it returns at once. The simulators
// started so far stay in wall and are destroyed with it.
bool TestTileInteractions::OpenLiveWall(LiveWall& wall, int count)
{
    QStringList addresses;
    for (int i = 0; i < count; ++i) {
        addresses.append(ExtenderAddress(i));
        wall.sims.push_back(std::make_unique<ExtenderSim>(addresses.last()));
        if (!wall.sims.back()->Start()) {
            qWarning() << "the simulated extender" << addresses.last()
                       << "did not start:" << wall.sims.back()->ErrorString();
            return false;
        }
    }
    // One extender is laid out as a single fixed column, not all on screen. Any other count uses 2
    // columns with all on screen.
    if (!m_wall.WriteSettings(addresses, count == 1 ? 1 : 2, count != 1)) {
        qWarning() << "the wall's settings were not written";
        return false;
    }
    wall.window = m_wall.OpenWall();
    wall.tiles = wall.window->PreviewCanvases();
    if (wall.tiles.size() != count) {
        qWarning() << "the wall has" << wall.tiles.size() << "tiles, not" << count;
        return false;
    }
    // Succeeds only when every tile holds a non-null picture, so the live tests start from a wall
    // that is really streaming. It waits up to 20 seconds.
    const bool shown = QTest::qWaitFor(
        [&wall] {
            return std::all_of(wall.tiles.cbegin(), wall.tiles.cend(),
                [](const KSNSourcePreviewCanvas* tile) { return !tile->HTTPPic().isNull(); });
        },
        20000);
    if (!shown)
        qWarning() << "not every tile showed a picture";
    return shown;
}

void TestTileInteractions::ZoomPausesOthersAndEscapeRestartsThem()
{
    LiveWall wall;
    QVERIFY(OpenLiveWall(wall, 2));
    ExtenderSim& second = *wall.sims[1];
    KSNDevice* other = wall.window->Model().Devices()[1];
    // Before any zoom, the second tile's device has exactly one picture receiver.
    QCOMPARE(other->Capture().PictureReceiverCount(), 1);
    // Records the first tile's grid cell so that, after Escape, the test can check it returns to
    // the same place.
    const QRect cell = wall.tiles[0]->geometry();

    // A contextual click does not zoom.
    QTest::mouseClick(wall.tiles[0], Qt::RightButton, {}, QPoint(5, 5));
    // The right click must go to the context menu, so the window stays unzoomed.
    QVERIFY(!wall.window->Zoomed());
    // A click away from the overlay zooms the first tile.
    QTest::mouseClick(wall.tiles[0], Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(wall.window->Zoomed());
    QCOMPARE(wall.window->SelectedCanvas(), 0);
    // Zooming gives the selected tile the whole central widget and hides the other tile.
    QCOMPARE(wall.tiles[0]->geometry(), wall.window->centralWidget()->rect());
    Screenshot(wall.window.get(), QStringLiteral("zoomed-tile"));
    QVERIFY(wall.tiles[0]->isVisible());
    QVERIFY(!wall.tiles[1]->isVisible());
    // The paused tile has left its device, whose listener closed with it.
    QCOMPARE(other->Capture().PictureReceiverCount(), 0);
    QVERIFY(!other->Capture().PictureListening());

    // Escape puts it back and restarts the other.
    const int sessionsBefore = second.SessionCount();
    // The session count is read before clearing. After the clear, the line awaited below can only
    // come from a session opened after Escape.
    second.ClearSessions();
    QTest::keyClick(wall.window.get(), Qt::Key_Escape);
    QVERIFY(!wall.window->Zoomed());
    QCOMPARE(wall.window->SelectedCanvas(), -1);
    QCOMPARE(wall.tiles[0]->geometry(), cell);
    QVERIFY(wall.tiles[1]->isVisible());
    QCOMPARE(other->Capture().PictureReceiverCount(), 1);
    // A new second session asks for pictures at the tile's width again.
    QTRY_VERIFY_WITH_TIMEOUT(second.SessionCount() > sessionsBefore, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(second.AllLines().contains(QStringLiteral("echo 320 1 > /dev/videoip")), 15000);
    const int pictures = second.PicturesSent();
    // A growing picture count shows that pictures flow again, not merely that the command was
    // sent.
    QTRY_VERIFY_WITH_TIMEOUT(second.PicturesSent() > pictures, 20000);

    // Escape without a zoom, and other keys, are not handled.
    QVERIFY(!wall.window->Event_KeyDown(Qt::Key_Escape));
    QVERIFY(!wall.window->Event_KeyDown(Qt::Key_A));
    // Closes the devices while the window, tiles and simulators still exist.
    wall.window->CloseAllDevices();
}

void TestTileInteractions::WheelScrollsTallGridAlsoOverTiles()
{
    // Unreachable extenders: the tiles exist and lay out all the same.
    WriteSettings(6, 1, false);
    std::unique_ptr<SourcePreviewWindow> window = m_wall.OpenWall();
    const QList<KSNSourcePreviewCanvas*> tiles = window->PreviewCanvases();
    QCOMPARE(tiles.size(), 6);
    const int height = window->centralWidget()->height();
    QVERIFY2(window->LastCanvasBottom() > height, "the grid must be taller than the window");
    QCOMPARE(window->FirstCanvasTop(), 0);

    // Over a tile, one notch toward the user moves every tile up 6 pixels.
    const QPointF at(10, 10);
    QWheelEvent notch(at, tiles[0]->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(tiles[0], &notch);
    // The notch is delivered to a tile, not to the window, and still scrolls the grid by 6 pixels.
    QCOMPARE(window->FirstCanvasTop(), -6);
    // OriginalTop follows the scrolled position rather than keeping the first layout's top.
    QCOMPARE(tiles[2]->OriginalTop, tiles[2]->y());
    // Far down: the last tile's bottom stops exactly at the window's bottom.
    window->Event_MouseWheel(100000);
    QCOMPARE(window->LastCanvasBottom(), height);
    window->Event_MouseWheel(3);
    QCOMPARE(window->LastCanvasBottom(), height);
    // And back: the first tile's top stops at the window's top.
    window->Event_MouseWheel(-100000);
    QCOMPARE(window->FirstCanvasTop(), 0);
    // A zero step still counts as handled.
    QVERIFY(window->Event_MouseWheel(0));

    // Zoomed: the wheel still moves every tile and Escape uses the recorded top.
    window->ViewCanvas_MouseDown(tiles[1], 5, 5);
    // Two steps move the grid by 2 × 6 = 12 pixels, the same distance per step as the notch above.
    window->Event_MouseWheel(2);
    QCOMPARE(tiles[1]->y(), -12);
    QCOMPARE(tiles[1]->OriginalTop, -12);
    // While zoomed, Escape puts the tile back at its recorded OriginalTop of -12 and restores the
    // grid's CanvasWidth.
    QVERIFY(window->Event_KeyDown(Qt::Key_Escape));
    QCOMPARE(tiles[1]->y(), -12);
    QCOMPARE(tiles[1]->width(), window->CanvasWidth);

    // Resizing lays the grid out again: the scroll offset is lost.
    window->resize(window->width() - 20, window->height());
    // The relayout after a resize may happen later, hence the retrying compare.
    QTRY_COMPARE(window->FirstCanvasTop(), 0);
    window->CloseAllDevices();
}

void TestTileInteractions::RestoreRestartsEveryTile()
{
    // Three devices on screen in three columns share one row.
    WriteSettings(3, 3, true);
    std::unique_ptr<SourcePreviewWindow> window = m_wall.OpenWall();
    const QList<KSNSourcePreviewCanvas*> tiles = window->PreviewCanvases();
    QCOMPARE(tiles.size(), 3);
    window->ViewCanvas_MouseDown(tiles[2], 1, 1);
    // Zooming the third tile hides the other two.
    QVERIFY(!tiles[0]->isVisible() && !tiles[1]->isVisible());
    window->Event_Minimize();
    QVERIFY(window->MinimizedWin());
    window->Event_Restore();
    QVERIFY(!window->MinimizedWin());
    for (int i = 0; i < tiles.size(); ++i) {
        // Restoring from minimized shows every tile again and reconnects each tile's device
        // receiver, even though the zoom remains. Escape, by contrast, ends the zoom.
        QVERIFY(tiles[i]->isVisible());
        QCOMPARE(window->Model().Devices()[i]->Capture().PictureReceiverCount(), 1);
    }
    // The zoom is kept until Escape.
    QVERIFY(window->Zoomed());
    QCOMPARE(window->SelectedCanvas(), 2);
    window->CloseAllDevices();
}

void TestTileInteractions::OverlayFadesAndChoosesWidth()
{
    LiveWall wall;
    QVERIFY(OpenLiveWall(wall, 1));
    ExtenderSim& sim = *wall.sims[0];
    KSNSourcePreviewCanvas* tile = wall.tiles[0];
    // The tile starts grabbing at 320 from a source 1920 wide.
    QCOMPARE(tile->GrabResolution(), 320);
    QCOMPARE(tile->HRes(), 1920);

    // Pointer over the tile: the fade runs in, one step per build.
    tile->Event_MouseEnter();
    QVERIFY(tile->Moused());
    QVERIFY(tile->OverlayTimer()->isActive());
    // The fill rises to 50, and the timer stops once it gets there. FilledOption 1 marks the 320
    // the tile grabs at.
    QTRY_COMPARE_WITH_TIMEOUT(tile->TheFill(), 50, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->OverlayTimer()->isActive(), 10000);
    QCOMPARE(tile->FilledOption(), 1);
    QVERIFY(!tile->Overlay().isNull());
    // The overlay image is 510 × 90, the area scanned below.
    QCOMPARE(tile->Overlay().size(), QSize(510, 90));
    tile->Event_MouseMove();
    Screenshot(wall.window.get(), QStringLiteral("grab-width-overlay"));

    // A choice on the first option: 240 wide on a new second session.
    const QPoint corner = tile->OverlayTopLeft();
    int dx = -1;
    int dy = -1;
    // Finds the first overlay pixel that hits option 0, then moves 2 pixels right and down to land
    // inside it. The hit is checked again before clicking.
    for (int y = 0; y < 90 && dx < 0; ++y)
        for (int x = 0; x < 510 && dx < 0; ++x)
            if (GrabWidthOverlay::HitOption(x, y, tile->width(), 1920) == 0) {
                dx = x + 2;
                dy = y + 2;
            }
    QVERIFY(dx > 0);
    QCOMPARE(GrabWidthOverlay::HitOption(dx, dy, tile->width(), 1920), 0);
    const int sessions = sim.SessionCount();
    // A click inside the overlay chooses a width instead of zooming the tile. For a 1920 source,
    // option 0 is the 240 that the tile takes below.
    QTest::mouseClick(tile, Qt::LeftButton, {}, corner + QPoint(dx, dy));
    QVERIFY(!wall.window->Zoomed());
    QCOMPARE(tile->GrabResolution(), 240);
    QCOMPARE(tile->FilledOption(), 0);
    // The new width takes effect on a new grab session, which sends the 240 line.
    QTRY_VERIFY_WITH_TIMEOUT(sim.SessionCount() > sessions, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.GrabWidth(), 240, 15000);
    QVERIFY(sim.AllLines().contains(QStringLiteral("echo 240 1 > /dev/videoip")));

    // Idle: 3 s after the last move the fade runs out again.
    tile->MouseMoveTimerAction();
    QVERIFY(!tile->Moused());
    QTRY_COMPARE_WITH_TIMEOUT(tile->TheFill(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!tile->OverlayTimer()->isActive(), 10000);
    // The idle timer itself is armed by every move.
    tile->Event_MouseMove();
    QVERIFY(tile->MouseMoveTimer()->isActive());
    QCOMPARE(tile->MouseMoveTimer()->interval(), 3000);
    tile->Event_MouseExit();
    QVERIFY(!tile->Moused());
    wall.window->CloseAllDevices();
}

void TestTileInteractions::TileLearnsTheSourceWidthWithoutWaiting()
{
    ExtenderSim sim(ExtenderAddress(0));
    ExtenderProfile profile = sim.Profile();
    profile.TimingWidth = 1280;
    // The extender reports a 1280-wide source, but only 2 seconds after it is asked.
    sim.SetProfile(profile);
    ShellKnobs slow = sim.Shell();
    slow.TimingDelayMs = 2000;
    sim.SetShellKnobs(slow);
    QVERIFY(sim.Start());
    WriteSettings(1, 1, false);
    std::unique_ptr<SourcePreviewWindow> window = m_wall.OpenWall();
    KSNSourcePreviewCanvas* tile = window->PreviewCanvases().value(0);
    QVERIFY(tile);
    const QString timing = QStringLiteral("cat /sys/devices/platform/display/timing_info");
    // Waits until the width query has gone out, so the slow reply is pending while the ticks are
    // counted.
    QTRY_VERIFY_WITH_TIMEOUT(sim.AllLines().contains(timing), 20000);
    // While the extender takes its time the GUI thread goes on: a timer of 50 ms
    // keeps firing and the overlay offers the widths of 1920.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer clock;
    clock.start();
    // The retrying check spins the event loop, which lets the 50 ms timer fire. A sleep would not
    // let it fire.
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 1000, 5000);
    // Checked only while the tile still shows the default 1920, that is, while the reply has not
    // yet arrived. Then at least 5 ticks in over a second show that the GUI thread was not
    // blocked.
    if (tile->HRes() == 1920)
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QTRY_COMPARE_WITH_TIMEOUT(tile->HRes(), 1280, 15000);
    // The labels equal the source width divided by 8, 6, 4, 2 and 1, with 1280 / 6 rounded down to
    // 213.
    QCOMPARE(GrabWidthOverlay::Labels(tile->HRes()), (QStringList { "160", "213", "320", "640", "1280" }));
    // Read once in the session.
    QTest::qWait(300);
    // Waits a little, then expects the query to have been sent exactly once in the session.
    QCOMPARE(int(sim.AllLines().count(timing)), 1);
    window->CloseAllDevices();
}

void TestTileInteractions::ClickOutsideOverlayRaisesMouseDown()
{
    // A tile with no window or parent, built directly to test its own mouse signal.
    KSNSourcePreviewCanvas tile(0, nullptr, QHostAddress(PcAddress), m_wall.Servers().BasePort);
    tile.resize(640, 360);
    QList<QPoint> raised;
    connect(
        &tile, &KSNSourcePreviewCanvas::MouseDown, this, [&](int x, int y) { raised.append(QPoint(x, y)); });
    // Before any overlay has been built every click raises MouseDown.
    tile.Event_MouseDown(100, 300);
    QCOMPARE(raised.size(), 1);
    // A right click raises nothing here: it belongs to the context menu.
    QTest::mouseClick(&tile, Qt::RightButton, {}, QPoint(20, 20));
    QCOMPARE(raised.size(), 1);
    // Closes the tile before it is destroyed at the end of scope.
    tile.Close();
}

void TestTileInteractions::ContextMenuHasThreeItemsWhateverTheState()
{
    const QStringList expected { QStringLiteral("Grab High Quality Full Resolution Image"),
        QStringLiteral("Reset Connection"), QStringLiteral("Reboot") };
    QCOMPARE(KSNSourcePreviewCanvas::ContextMenuItems(), expected);
    // A tile whose extender cannot be reached gets the same menu, all enabled.
    WriteSettings(1, 1, false);
    std::unique_ptr<SourcePreviewWindow> window = m_wall.OpenWall();
    KSNSourcePreviewCanvas* tile = window->PreviewCanvases().value(0);
    QVERIFY(tile);
    QMenu menu;
    tile->ConstructContextualMenu(&menu);
    QStringList texts;
    for (QAction* action : menu.actions()) {
        QVERIFY(action->isEnabled());
        // Each of the three items is a plain action: no separator, check mark or submenu.
        QVERIFY(!action->isSeparator() && !action->isCheckable() && !action->menu());
        texts.append(action->text());
    }
    QCOMPARE(texts, expected);
    // Texts compare without regard to case; any other text does nothing. The
    // grab goes out even though the extender cannot be reached.
    tile->ContextualMenuAction(QStringLiteral("Something Else"));
    QVERIFY(!tile->SourceDevice()->HighResGrabPending());
    tile->ContextualMenuAction(QStringLiteral("grab high quality full resolution image"));
    QVERIFY(tile->SourceDevice()->HighResGrabPending());
    window->CloseAllDevices();
}

void TestTileInteractions::ResetConnectionReopensSecondSession()
{
    LiveWall wall;
    QVERIFY(OpenLiveWall(wall, 1));
    ExtenderSim& sim = *wall.sims[0];
    KSNSourcePreviewCanvas* tile = wall.tiles[0];
    const int sessions = sim.SessionCount();
    // Sends the same text as the menu item, without opening the menu.
    tile->ContextualMenuAction(QStringLiteral("Reset Connection"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.SessionCount() > sessions, 15000);
    const int pictures = sim.PicturesSent();
    QTRY_VERIFY_WITH_TIMEOUT(sim.PicturesSent() > pictures, 20000);
    // After the reset, pictures come back at the tile's 320 width.
    QCOMPARE(sim.GrabWidth(), 320);
    wall.window->CloseAllDevices();
}

void TestTileInteractions::RebootTouchesOnlyItsTile()
{
    LiveWall wall;
    QVERIFY(OpenLiveWall(wall, 2));
    ExtenderSim& first = *wall.sims[0];
    ExtenderSim& second = *wall.sims[1];
    const int secondSessions = second.SessionCount();
    // Reboots only the first tile's extender.
    wall.tiles[0]->ContextualMenuAction(QStringLiteral("Reboot"));
    QTRY_COMPARE_WITH_TIMEOUT(first.Reboots(), 1, 10000);
    // The reboot goes out exactly once, only to the first extender. The second extender gets no
    // new session, and its tile stays shown.
    QVERIFY(Count(first.AllLines(), QStringLiteral("reboot")) == 1);
    QCOMPARE(second.Reboots(), 0);
    QCOMPARE(Count(second.AllLines(), QStringLiteral("reboot")), 0);
    QCOMPARE(second.SessionCount(), secondSessions);
    QVERIFY(wall.tiles[1]->isVisible());
    wall.window->CloseAllDevices();
}

void TestTileInteractions::SaveWritesPngAndJpeg_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("format");
    // The extension chooses the format: .jpg and upper-case .JPEG both give JPEG, and a name
    // without an extension gets .png appended.
    QTest::newRow("png") << "grab.png"
                         << "grab.png" << QByteArray("png");
    QTest::newRow("jpg") << "grab.jpg"
                         << "grab.jpg" << QByteArray("jpeg");
    QTest::newRow("jpeg upper case") << "grab.JPEG"
                                     << "grab.JPEG" << QByteArray("jpeg");
    QTest::newRow("no extension") << "ScreenGrab Box 1"
                                  << "ScreenGrab Box 1.png" << QByteArray("png");
}

void TestTileInteractions::SaveWritesPngAndJpeg()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(QByteArray, format);
    QTemporaryDir folder;
    ScriptedDialog dialog;
    dialog.answers = { folder.filePath(chosen) };
    HiQImageSaver::SetFileDialog(dialog.Dialog());
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QList<HiQImageSaver::Result> results;
    // The dialog answers at once, so the save and its single result complete within this call.
    HiQImageSaver::SaveHiQCapture(nullptr, QStringLiteral("Box 1"), picture,
        [&](HiQImageSaver::Result result) { results.append(result); });
    QCOMPARE(results, QList<HiQImageSaver::Result> { HiQImageSaver::Result::Saved });
    QCOMPARE(dialog.titles, QStringList { QStringLiteral("Save Hi Q Image") });
    // Suggests "ScreenGrab" plus the source name, then a date and a time whose fields are joined
    // by underscores.
    QVERIFY(QRegularExpression(QStringLiteral("^ScreenGrab Box 1 \\d{4}-\\d\\d-\\d\\d \\d\\d_\\d\\d_\\d\\d$"))
                .match(dialog.suggestions.value(0))
                .hasMatch());
    QImageReader reader(folder.filePath(written));
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), QSize(1920, 1080));
    // A successful save shows no message.
    QVERIFY(m_messages.isEmpty());
}

void TestTileInteractions::SaveRefusesUnknownExtensionAndOffersAgain()
{
    QTemporaryDir folder;
    ScriptedDialog dialog;
    dialog.answers
        = { folder.filePath(QStringLiteral("grab.gif")), folder.filePath(QStringLiteral("grab.png")) };
    HiQImageSaver::SetFileDialog(dialog.Dialog());
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QList<HiQImageSaver::Result> results;
    HiQImageSaver::SaveHiQCapture(nullptr, QStringLiteral("Box 1"), picture,
        [&](HiQImageSaver::Result result) { results.append(result); });
    // The refusal shows one message naming the file and both accepted formats, then opens the
    // dialog again. Only the second file is written, and a single Saved result is reported.
    QCOMPARE(dialog.titles.size(), 2);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].contains(QStringLiteral("grab.gif")));
    QVERIFY(m_messages[0].contains(QStringLiteral("JPEG")) && m_messages[0].contains(QStringLiteral("PNG")));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("grab.gif"))));
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("grab.png"))));
    QCOMPARE(results, QList<HiQImageSaver::Result> { HiQImageSaver::Result::Saved });
}

void TestTileInteractions::SaveCancelledOrFailed()
{
    ScriptedDialog dialog;
    HiQImageSaver::SetFileDialog(dialog.Dialog());
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QList<HiQImageSaver::Result> results;
    const auto record = [&](HiQImageSaver::Result result) { results.append(result); };

    // Cancelled: nothing saved, nothing said.
    HiQImageSaver::SaveHiQCapture(nullptr, QStringLiteral("Box 1"), picture, record);
    QCOMPARE(results, QList<HiQImageSaver::Result> { HiQImageSaver::Result::Cancelled });
    QVERIFY(m_messages.isEmpty());

    // A folder that does not exist: the path and the reason are reported.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("missing/grab.png"));
    dialog.answers = { path };
    HiQImageSaver::SaveHiQCapture(nullptr, QStringLiteral("Box 1"), picture, record);
    // A folder that does not exist makes the write fail. The message holds the path plus more than
    // 40 further characters of explanation.
    QCOMPARE(results.last(), HiQImageSaver::Result::Failed);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].contains(path));
    QVERIFY(m_messages[0].size() > path.size() + 40);

    // No picture: no dialog.
    const int asked = int(dialog.titles.size());
    // An empty picture opens no dialog but still reports a result, the third one.
    HiQImageSaver::SaveHiQCapture(nullptr, QStringLiteral("Box 1"), QImage(), record);
    QCOMPARE(int(dialog.titles.size()), asked);
    QCOMPARE(results.size(), 3);
}

void TestTileInteractions::WindowSavesOnePictureThenRestartsTheTile()
{
    LiveWall wall;
    QVERIFY(OpenLiveWall(wall, 1));
    ExtenderSim& sim = *wall.sims[0];
    KSNSourcePreviewCanvas* tile = wall.tiles[0];

    // The dialog answers later, as the user would.
    std::function<void(const QString&)> pending;
    int asked = 0;
    HiQImageSaver::SetFileDialog([&](QWidget* parent, const QString&, const QString& suggested,
                                     std::function<void(const QString&)> done) {
        ++asked;
        // The dialog is parented to the wall's window.
        QCOMPARE(parent, wall.window.get());
        QVERIFY(suggested.startsWith(QStringLiteral("ScreenGrab Box 1 ")));
        pending = std::move(done);
    });
    const QImage picture = tile->HTTPPic();
    wall.window->SaveHiQCapture(tile, picture);
    wall.window->SaveHiQCapture(tile, picture);
    // A second save for the same tile while the first is waiting opens no second dialog.
    QCOMPARE(asked, 1);
    QVERIFY(wall.window->SavingHiQCapture(tile));

    const int sessions = sim.SessionCount();
    QTemporaryDir folder;
    // Answering without an extension writes a PNG, ends the pending save and restarts the tile's
    // grab.
    pending(folder.filePath(QStringLiteral("grab")));
    QVERIFY(!wall.window->SavingHiQCapture(tile));
    QVERIFY(QImageReader(folder.filePath(QStringLiteral("grab.png"))).canRead());
    // The tile's live grab restarts on a new second session.
    QTRY_VERIFY_WITH_TIMEOUT(sim.SessionCount() > sessions, 15000);
    wall.window->CloseAllDevices();
}

void TestTileInteractions::FullResolutionGrabSavesOnePicture()
{
    // The grab's own time limit is another test's; a starved machine may take
    // longer than the program's 10 s to bring a full picture.
    m_wall.Timings.HighResGrabMs = 60000;
    LiveWall wall;
    QVERIFY(OpenLiveWall(wall, 2));
    ExtenderSim& first = *wall.sims[0];
    ExtenderSim& second = *wall.sims[1];

    QTemporaryDir folder;
    std::function<void(const QString&)> pending;
    int asked = 0;
    HiQImageSaver::SetFileDialog(
        [&](QWidget*, const QString& title, const QString&, std::function<void(const QString&)> done) {
            ++asked;
            QCOMPARE(title, QStringLiteral("Save Hi Q Image"));
            pending = std::move(done);
        });
    KSNDevice* device = wall.window->Model().Devices()[0];
    const int otherSessions = second.SessionCount();
    QList<int> tileWidths;
    // Each finished grab records the tile's picture width at that moment, and the tile must
    // already show the grabbed picture.
    connect(&device->Capture(), &KSNDeviceCapture::ScreenGrabComplete, this, [&](const QImage& picture) {
        tileWidths.append(wall.tiles[0]->HTTPPic().width());
        QCOMPARE(wall.tiles[0]->HTTPPic(), picture);
    });
    first.ClearSessions();
    wall.tiles[0]->ContextualMenuAction(QStringLiteral("Grab High Quality Full Resolution Image"));
    // A second grab while the first is under way changes nothing.
    wall.tiles[0]->ContextualMenuAction(QStringLiteral("Grab High Quality Full Resolution Image"));
    QVERIFY(!device->GrabSessionUp());
    QTRY_VERIFY_WITH_TIMEOUT(asked == 1 || !m_messages.isEmpty(), 60000);
    // If no dialog came, the failure shows the messages collected instead.
    QVERIFY2(asked == 1, qPrintable(m_messages.join(QLatin1Char('\n'))));
    // Both lines went out on the main session, the first one of the extender.
    const QStringList main = first.Transcript(0);
    QVERIFY(main.contains(QStringLiteral("echo 1920 0 > /dev/videoip")));
    QVERIFY(main.contains(QStringLiteral("cat /dev/videoip | nc %1 %2")
                              .arg(device->Capture().PictureListenerAddress().toString())
                              .arg(device->Capture().PictureListenerPort())));
    // The picture reached the tile too.
    QVERIFY(tileWidths.contains(1920));
    // A third request while the dialog is still unanswered opens nothing, which the short wait
    // confirms.
    wall.tiles[0]->ContextualMenuAction(QStringLiteral("Grab High Quality Full Resolution Image"));
    QTest::qWait(200);
    QCOMPARE(asked, 1);

    // Answering .jpg writes a JPEG at the full 1920 width.
    pending(folder.filePath(QStringLiteral("hi.jpg")));
    QImageReader saved(folder.filePath(QStringLiteral("hi.jpg")));
    QCOMPARE(saved.format(), QByteArray("jpeg"));
    QCOMPARE(saved.size().width(), 1920);
    // The live grab comes back at the tile's width; the other tile was not touched.
    QTRY_VERIFY_WITH_TIMEOUT(device->GrabSessionUp(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(first.GrabWidth(), 320, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(wall.tiles[0]->HTTPPic().width(), 320, 20000);
    QCOMPARE(second.SessionCount(), otherSessions);
    QCOMPARE(asked, 1);
    QVERIFY(m_messages.isEmpty());
    wall.window->CloseAllDevices();
}

void TestTileInteractions::FullResolutionPictureThatNeverComes()
{
    // Set before the wall opens, so a full picture has only 1.5 seconds to arrive.
    m_wall.Timings.HighResGrabMs = 1500;
    LiveWall wall;
    QVERIFY(OpenLiveWall(wall, 1));
    ExtenderSim& sim = *wall.sims[0];
    KSNSourcePreviewCanvas* tile = wall.tiles[0];
    int asked = 0;
    HiQImageSaver::SetFileDialog(
        [&](QWidget*, const QString&, const QString&, std::function<void(const QString&)> done) {
            ++asked;
            // Cancels at once if it is ever opened. The count below shows it never is.
            done(QString());
        });
    // From now on the extender takes far too long with every picture.
    PictureKnobs late;
    // Pictures now take far longer than the 1.5-second limit.
    late.PushDelayMs = 60000;
    sim.SetPictureKnobs(late);
    sim.ClearSessions();
    tile->ContextualMenuAction(QStringLiteral("Grab High Quality Full Resolution Image"));
    // The timeout shows one message naming the source and clears the pending grab. The full-width
    // request had still been sent.
    QTRY_COMPARE_WITH_TIMEOUT(m_messages.size(), 1, 15000);
    QVERIFY(m_messages[0].contains(QStringLiteral("Box 1")));
    QVERIFY(!tile->SourceDevice()->HighResGrabPending());
    QVERIFY(sim.AllLines().contains(QStringLiteral("echo 1920 0 > /dev/videoip")));
    // The live grab restarts on a new second session; no dialog is opened.
    QTRY_VERIFY_WITH_TIMEOUT(tile->SourceDevice()->GrabSessionUp(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.AllLines().contains(QStringLiteral("echo 320 1 > /dev/videoip")), 15000);
    QCOMPARE(asked, 0);
    wall.window->CloseAllDevices();
}

void TestTileInteractions::UpdateCheckControls()
{
    QVERIFY(WindowUpdateCheck::UpdateCheckLine().startsWith(QStringLiteral("TQVersion  1.2.0 ")));
    SourcePreviewWindow window;
    // Gives the window's model the fixture's adapters instead of the machine's.
    window.Model().SetAdapterListProvider([this] { return m_wall.Adapters(); });
    QCOMPARE(window.UpdateCheckMembers().UpdateCheck()->Port(), quint16(64999));
    QVERIFY(window.UpdateCheckMembers().UpdateCheck()->MyVersion().isEmpty());
    QVERIFY(window.UpdateCheckMembers().UpdateCheck()->MyApplication().isEmpty());
    QVERIFY(!window.UpdateCheckMembers().UpdateCheck()->ConnectError());
    // The timer is a single-shot of 500 ms, and it is not running until Open.
    QVERIFY(!window.UpdateCheckMembers().UpdateCheckTimer()->isActive());
    QCOMPARE(window.UpdateCheckMembers().UpdateCheckTimer()->interval(), 500);
    window.Open();
    // Fires once, 500 ms after the window opened, and starts nothing.
    QVERIFY(window.UpdateCheckMembers().UpdateCheckTimer()->isActive());
    QVERIFY(window.UpdateCheckMembers().UpdateCheckTimer()->isSingleShot());
    QTRY_COMPARE(window.UpdateCheckMembers().UpdateCheckTimerFirings(), 1);
    // After a further 700 ms there is still only one firing. The thread has neither run nor
    // finished, and the socket never connected, so the firing started nothing.
    QTest::qWait(700);
    QCOMPARE(window.UpdateCheckMembers().UpdateCheckTimerFirings(), 1);
    QVERIFY(!window.UpdateCheckMembers().UpdateCheckThread()->isRunning());
    QVERIFY(!window.UpdateCheckMembers().UpdateCheckThread()->isFinished());
    QCOMPARE(window.UpdateCheckMembers().UpdateCheck()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(window.UpdateCheckMembers().UpdateCheck()->MyVersion().isEmpty());
}

void TestTileInteractions::CheckForNewReportsWithoutBlocking()
{
    // No update server configured: the check says so and the window goes on.
    SourcePreviewWindow window;
    // Fires the menu item by its name, as a user's choice would.
    MainMenuBar::Instance()->Item(QStringLiteral("CheckForNew"))->trigger();
    // One message, not a blocked window, is what the check produces within 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m_messages.size(), 1, 10000);
    QVERIFY(!m_messages[0].isEmpty());
}

QTEST_MAIN(TestTileInteractions)
#include "TestTileInteractions.moc"
