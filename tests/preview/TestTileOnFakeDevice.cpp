#include <QDir>
#include <QTest>

#include <memory>

#include "app/VantrelModule.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/TileGridGeometry.h"
#include "preview/TilePainting.h"
#include "setup/SetupRules.h"
#include "tests/preview/ShownTile.h"
#include "tests/support/FakeWallDevice.h"

namespace {

// Loopback block of this test executable: the PC is .1.
const QString PcAddress = QStringLiteral("127.0.114.1");

DeviceStatus Lobby()
{
    DeviceStatus status;
    status.Name = QStringLiteral("Lobby");
    return status;
}

// A loaded session with the grab up: where pictures come.
DeviceStatus Grabbing()
{
    DeviceStatus status = Lobby();
    status.SessionUp = true;
    status.Answered = true;
    status.ParametersLoaded = true;
    status.GrabSessionUp = true;
    return status;
}

// A tile of a wall this many columns wide in a window this wide.
QSize TileOf(int windowWidth, int columns)
{
    const TileGridGeometry::Layout layout = TileGridGeometry::Compute(columns, windowWidth, false, columns);
    return QSize(layout.tileWidth, layout.tileHeight);
}

// Every row and every column of area, less its outer pixel all round where it
// has room for more, holds a pixel of colour.
bool CrossedEverywhereBy(const QImage& image, QRect area, QRgb colour)
{
    if (!area.adjusted(1, 1, -1, -1).isEmpty())
        area.adjust(1, 1, -1, -1);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool found = false;
        for (int x = area.left(); x <= area.right() && !found; ++x)
            found = image.pixel(x, y) == colour;
        if (!found)
            return false;
    }
    for (int x = area.left(); x <= area.right(); ++x) {
        bool found = false;
        for (int y = area.top(); y <= area.bottom() && !found; ++y)
            found = image.pixel(x, y) == colour;
        if (!found)
            return false;
    }
    return true;
}

// The pointer over a tile just shown fades its grab-width panel in; the
// pictures here are looked at with the pointer gone and the panel faded out.
void HideGrabWidthPanel(KSNSourcePreviewCanvas& tile)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&tile, &leave);
    QTRY_COMPARE_WITH_TIMEOUT(tile.TheFill(), 0, 10000);
}

} // namespace

// The tile knows its device only as a WallDevice: a fake one, driven through
// its states, shows what the tile makes of each.
class TestTileOnFakeDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ShowsWhatItsDeviceStatusSays_data();
    void ShowsWhatItsDeviceStatusSays();
    void OldPictureSaysTheAgeItsDeviceGives_data();
    void OldPictureSaysTheAgeItsDeviceGives();
    void OldPictureIsMarkedAtEverySize_data();
    void OldPictureIsMarkedAtEverySize();
    void LongNameEndsWithAMarkShortOfTheEdge_data();
    void LongNameEndsWithAMarkShortOfTheEdge();
    void SmallTileDrawsNameAndStatusApart_data();
    void SmallTileDrawsNameAndStatusApart();
    void LoadedDeviceWithASessionSendsItsPictures_data();
    void LoadedDeviceWithASessionSendsItsPictures();
    void MenuActsThroughItsDevice_data();
    void MenuActsThroughItsDevice();
    void CloseUnhooksAndClosesItsDeviceOnce();
    void DeviceGoneFirstLeavesTheTileQuiet();

private:
    std::unique_ptr<FakeWallDevice> m_device;
    std::unique_ptr<KSNSourcePreviewCanvas> m_tile;
};

void TestTileOnFakeDevice::init()
{
    m_device = std::make_unique<FakeWallDevice>();
    m_device->SetStatus(Lobby());
    m_tile = ShowTile(*m_device, PcAddress);
    QVERIFY(m_tile);
}

void TestTileOnFakeDevice::cleanup()
{
    if (m_tile)
        m_tile->Close();
    m_tile.reset();
    m_device.reset();
}

void TestTileOnFakeDevice::ShowsWhatItsDeviceStatusSays_data()
{
    QTest::addColumn<DeviceStatus>("status");
    QTest::addColumn<QString>("expected");
    DeviceStatus connecting = Lobby();
    connecting.AttemptingLogin = true;
    connecting.FailedAttempts = 2;
    DeviceStatus failing = Lobby();
    failing.FailedAttempts = 1;
    failing.RetryPending = true;
    DeviceStatus silent = Lobby();
    silent.SessionUp = true;
    silent.AnswerOverdue = true;
    DeviceStatus busyPort = Grabbing();
    busyPort.ListenError = QStringLiteral("port 45003 in use");
    DeviceStatus gone = Grabbing();
    gone.MissingAdapter = QStringLiteral("192.0.2.77");
    QTest::newRow("connecting again") << connecting << "Connecting to Lobby\n2 attempts failed";
    QTest::newRow("retrying") << failing << "Disconnected From Lobby\n1 attempt failed, trying again";
    QTest::newRow("silent session") << silent << "No answer from Lobby";
    QTest::newRow("grab up") << Grabbing() << "Waiting for pictures from Lobby";
    QTest::newRow("listener busy") << busyPort << "Cannot listen for pictures: port 45003 in use";
    QTest::newRow("adapter gone")
        << gone << "Waiting for pictures from Lobby\nAdapter 192.0.2.77 is gone; using the system's route";
}

void TestTileOnFakeDevice::ShowsWhatItsDeviceStatusSays()
{
    QFETCH(DeviceStatus, status);
    QFETCH(QString, expected);
    QTRY_COMPARE_WITH_TIMEOUT(m_tile->PaintedStatusText(), QStringLiteral("Disconnected From Lobby"), 10000);
    // The device's signal alone asks for the paint: no event loop runs before
    // the paint requests are served.
    m_device->SetStatus(status);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCOMPARE(m_tile->PaintedStatusText(), expected);
}

void TestTileOnFakeDevice::OldPictureSaysTheAgeItsDeviceGives_data()
{
    QTest::addColumn<qint64>("ageMs");
    // 0: the shell session up; 1: down, retrying; 2: an attempt under way.
    QTest::addColumn<int>("shell");
    QTest::addColumn<QString>("note");
    QTest::newRow("new") << qint64(0) << 0 << QString();
    QTest::newRow("just short of old") << qint64(2999) << 0 << QString();
    QTest::newRow("old") << qint64(3000) << 0 << QStringLiteral("No new picture for 3 s");
    QTest::newRow("a minute") << qint64(65400) << 0 << QStringLiteral("No new picture for 65 s");
    // A picture that comes while the shell session is down never hides it.
    QTest::newRow("shell down, new picture")
        << qint64(0) << 1 << QStringLiteral("Disconnected From Lobby\n2 attempts failed, trying again");
    QTest::newRow("shell down, old picture")
        << qint64(5000) << 1
        << QStringLiteral("Disconnected From Lobby\n2 attempts failed, trying again\nNo new picture for 5 s");
    QTest::newRow("shell connecting") << qint64(
        5000) << 2 << QStringLiteral("Connecting to Lobby\n2 attempts failed\nNo new picture for 5 s");
}

void TestTileOnFakeDevice::OldPictureSaysTheAgeItsDeviceGives()
{
    QFETCH(qint64, ageMs);
    QFETCH(int, shell);
    QFETCH(QString, note);
    DeviceStatus status = Grabbing();
    status.PictureAgeMs = 0;
    m_device->SetStatus(status);
    m_device->LoadParameters();
    QCOMPARE(m_device->Receivers.size(), 1);
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    m_device->HandOut(picture);
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentFrames() > 0, 10000);
    status.PictureAgeMs = ageMs;
    if (shell > 0) {
        status.SessionUp = false;
        status.GrabSessionUp = false;
        status.AttemptingLogin = shell == 2;
        status.FailedAttempts = 2;
        status.RetryPending = true;
    }
    m_device->SetStatus(status);
    // The status alone asks for the paint of a note. Where none is due, none
    // was painted before either: a paint of the new status must show none.
    QTRY_COMPARE_WITH_TIMEOUT(m_tile->PaintedPictureNote(), note, 10000);
    if (note.isEmpty()) {
        m_tile->repaint();
        QCOMPARE(m_tile->PaintedPictureNote(), note);
    }
}

void TestTileOnFakeDevice::OldPictureIsMarkedAtEverySize_data()
{
    QTest::addColumn<QSize>("size");
    for (const int columns : { 1, 16, 32, 48, 64, SetupRules::MaxColumns })
        QTest::addRow("%d columns in 1920", columns) << TileOf(1920, columns);
    // The narrowest window's smallest tile that still has a pixel.
    QTest::addRow("32 columns in 64") << TileOf(64, 32);
}

void TestTileOnFakeDevice::OldPictureIsMarkedAtEverySize()
{
    QFETCH(QSize, size);
    m_tile->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(m_tile->size(), size, 10000);
    DeviceStatus status = Grabbing();
    status.PictureAgeMs = 0;
    m_device->SetStatus(status);
    m_device->LoadParameters();
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 60));
    m_device->HandOut(picture);
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentFrames() > 0, 10000);
    HideGrabWidthPanel(*m_tile);
    if (QTest::currentTestFailed())
        return;
    const QRgb text = VantrelModule::TextColors.rgb();
    const QImage live = m_tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!m_tile->PaintedStaleFrame());
    QVERIFY(!CrossedEverywhereBy(live, live.rect(), text));

    // Minutes old: the status alone asks for the paint that marks it.
    status.PictureAgeMs = 754000;
    m_device->SetStatus(status);
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->PaintedStaleFrame(), 10000);
    // Rendered with a margin round it, as on the wall among other tiles.
    const QRgb wall = qRgb(255, 0, 255);
    const QRect where(QPoint(5, 5), size);
    QImage image(size + QSize(10, 10), QImage::Format_RGB32);
    image.fill(wall);
    m_tile->render(&image, where.topLeft());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!where.contains(x, y))
                QVERIFY2(
                    image.pixel(x, y) == wall, qPrintable(QStringLiteral("painted at %1,%2").arg(x).arg(y)));
    // The frame in the text colour crosses every row and column of the tile,
    // and the picture within it is dimmed.
    QVERIFY(CrossedEverywhereBy(image, where, text));
    // Looked at where no text goes: the picture's corner just within the frame.
    const int frame = TilePainting::StaleFrameWidth(size) + 2;
    if (std::min(size.width(), size.height()) > 2 * frame) {
        const QPoint corner = QPoint(size.width(), size.height()) - QPoint(frame + 1, frame + 1);
        QVERIFY(qGray(image.pixel(where.topLeft() + corner)) < qGray(live.pixel(corner)));
    }
}

void TestTileOnFakeDevice::LongNameEndsWithAMarkShortOfTheEdge_data()
{
    QTest::addColumn<int>("columns");
    for (const int columns : { 3, 16, 64, SetupRules::MaxColumns })
        QTest::addRow("%d columns", columns) << columns;
}

void TestTileOnFakeDevice::LongNameEndsWithAMarkShortOfTheEdge()
{
    QFETCH(int, columns);
    const QSize size = TileOf(1920, columns);
    m_tile->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(m_tile->size(), size, 10000);
    m_tile->SetLabelsOn(true);
    // The longest name the setup sheet takes, of the widest letters.
    DeviceStatus status = Grabbing();
    status.Name = QString(SetupRules::MaxNameLength, QLatin1Char('M'));
    m_device->SetStatus(status);
    m_device->LoadParameters();
    // As wide as the tile: no bar of the window's colour beside it.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::black);
    m_device->HandOut(picture);
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentFrames() > 0, 10000);
    HideGrabWidthPanel(*m_tile);
    if (QTest::currentTestFailed())
        return;
    const QImage image = m_tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString shown = m_tile->NameLabelText();
    QVERIFY2(shown.endsWith(QChar(0x2026)) && status.Name.startsWith(shown.chopped(1)), qPrintable(shown));
    // The name stops before the tile's edge: its last column holds none of it.
    for (int y = 0; y < image.height(); ++y)
        QVERIFY2(qGray(image.pixel(size.width() - 1, y)) < 100, qPrintable(QStringLiteral("row %1").arg(y)));
}

void TestTileOnFakeDevice::SmallTileDrawsNameAndStatusApart_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("pictureError");
    QTest::addColumn<bool>("label");
    // Where the label has room above the status, and where the status needs it.
    QTest::newRow("16 columns, waiting") << 16 << QString() << true;
    QTest::newRow("20 columns, waiting") << 20 << QString() << true;
    QTest::newRow("20 columns, unreadable") << 20 << QStringLiteral("not a BMP file") << false;
    QTest::newRow("32 columns, waiting") << 32 << QString() << false;
}

void TestTileOnFakeDevice::SmallTileDrawsNameAndStatusApart()
{
    QFETCH(int, columns);
    QFETCH(QString, pictureError);
    QFETCH(bool, label);
    const QSize size = TileOf(1920, columns);
    m_tile->resize(size);
    m_tile->SetLabelsOn(true);
    DeviceStatus status = Grabbing();
    status.Name = QStringLiteral("Box 12");
    status.PictureError = pictureError;
    m_device->SetStatus(status);
    const QString text = TilePainting::StatusText(status);
    HideGrabWidthPanel(*m_tile);
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->PaintedStatusText() == text && m_tile->size() == size, 10000);
    const QImage image = m_tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const TilePainting::StatusLayout layout = TilePainting::LayOutStatus(size, text, status.Name);
    QCOMPARE(m_tile->PaintedStatusLines(), layout.status.lines);
    QCOMPARE(m_tile->PaintedNameLabel(), label);
    QCOMPARE(!layout.name.lines.isEmpty(), label);
    QVERIFY(!layout.status.lines.isEmpty());
    // Every pixel of text lies in the box of the text it belongs to, and the
    // boxes lie apart: no letter of one text is drawn over another.
    const QRect statusBox = layout.status.Box().toAlignedRect();
    const QRect nameBox = label ? layout.name.Box().toAlignedRect() : QRect();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 60)
                continue;
            ++inked;
            QVERIFY2(statusBox.contains(x, y) != nameBox.contains(x, y),
                qPrintable(QStringLiteral("text at %1,%2").arg(x).arg(y)));
        }
    QVERIFY(inked > 0);
    const QString shots = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(image.save(QDir(shots).filePath(
            QStringLiteral("tile-%1-columns-%2.png").arg(columns).arg(QTest::currentDataTag()))));
}

void TestTileOnFakeDevice::LoadedDeviceWithASessionSendsItsPictures_data()
{
    QTest::addColumn<bool>("sessionUp");
    QTest::addColumn<int>("receivers");
    QTest::newRow("session up") << true << 1;
    QTest::newRow("session gone before the load was told") << false << 0;
}

void TestTileOnFakeDevice::LoadedDeviceWithASessionSendsItsPictures()
{
    QFETCH(bool, sessionUp);
    DeviceStatus status = Grabbing();
    status.SessionUp = sessionUp;
    m_device->SetStatus(status);
    m_device->SetHRes(0);
    m_device->LoadParameters();
    QTEST(int(m_device->Receivers.size()), "receivers");
    // The overlay offers the source's widths once the device has read them.
    QCOMPARE(m_tile->HRes(), 1920);
    m_device->AnswerTiming(1280);
    QCOMPARE(m_tile->HRes(), 1280);
}

void TestTileOnFakeDevice::MenuActsThroughItsDevice_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("reboots");
    QTest::addColumn<int>("resets");
    QTest::newRow("reboot") << QStringLiteral("Reboot") << 1 << 0;
    QTest::newRow("reset connection") << QStringLiteral("Reset Connection") << 0 << 1;
}

void TestTileOnFakeDevice::MenuActsThroughItsDevice()
{
    QFETCH(QString, item);
    m_tile->ContextualMenuAction(item);
    QTEST(m_device->Reboots, "reboots");
    QTEST(m_device->CaptureResets, "resets");
    // A reset restarts the grab at the tile's width.
    QCOMPARE(m_device->GrabResolutions, m_device->CaptureResets ? QList<int> { 320 } : QList<int> {});
}

void TestTileOnFakeDevice::CloseUnhooksAndClosesItsDeviceOnce()
{
    m_device->SetStatus(Grabbing());
    m_device->LoadParameters();
    QVERIFY(m_device->HasParametersLoadedHandler() && m_device->HasConnectedHandler());
    QCOMPARE(m_device->Receivers.size(), 1);
    m_tile->Close();
    m_tile->Close();
    QCOMPARE(m_device->Closes, 1);
    QVERIFY(m_device->Receivers.isEmpty());
    QVERIFY(!m_device->HasParametersLoadedHandler() && !m_device->HasConnectedHandler());
    // A closed tile no longer follows its device.
    const int paints = m_tile->StatusPaints();
    m_device->SetStatus(Lobby());
    QCoreApplication::processEvents();
    QCOMPARE(m_tile->StatusPaints(), paints);
}

void TestTileOnFakeDevice::DeviceGoneFirstLeavesTheTileQuiet()
{
    m_device.reset();
    QCOMPARE(m_tile->SourceDevice(), nullptr);
    QCOMPARE(m_tile->CurrentStatusText(), QString());
    QCOMPARE(m_tile->DeviceName(), QStringLiteral("Unknown"));
    m_tile->repaint();
    m_tile->Close();
}

QTEST_MAIN(TestTileOnFakeDevice)
#include "TestTileOnFakeDevice.moc"
