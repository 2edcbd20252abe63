#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/TileGridGeometry.h"
#include "preview/TilePainting.h"
#include "setup/SetupRules.h"
#include "tests/preview/ShownTile.h"
#include "tests/preview/TileLines.h"
#include "tests/support/FakeWallDevice.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoadedDevice.h"
#include "tests/support/LoopbackAdapter.h"
#include "tests/support/MessageCounter.h"
#include "tests/support/PicturePush.h"
#include "tools/extender-sim/ExtenderSim.h"
#include "tools/extender-sim/TestPatternBmp.h"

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

// A tile of a wall this many columns wide in a window this wide.
QSize TileOf(int windowWidth, int columns)
{
    const TileGridGeometry::Layout layout = TileGridGeometry::Compute(columns, windowWidth, false, columns);
    return QSize(layout.tileWidth, layout.tileHeight);
}

// A tile of a wall this many columns wide in a window 1920 pixels wide.
QSize TileOfColumns(int columns)
{
    return TileOf(1920, columns);
}

// What a tile says of an extender that stopped answering after a failed attempt.
DeviceStatus NotAnswering()
{
    DeviceStatus status;
    status.Name = QStringLiteral("Box 1");
    status.SessionUp = true;
    status.AnswerOverdue = true;
    status.FailedAttempts = 1;
    return status;
}

// Height of the topmost run of pixel rows holding text: the first line's.
int FirstLineHeight(const QImage& image)
{
    int height = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) > 128;
        if (ink)
            ++height;
        else if (height > 0)
            break;
    }
    return height;
}

// A tile of a wall three columns wide on a screen 1600 pixels wide.
QSize ThreeColumnTile()
{
    const TileGridGeometry::Layout layout = TileGridGeometry::Compute(6, 1600, false, 3);
    return QSize(layout.tileWidth, layout.tileHeight);
}

// Every line fits the room, and together the lines hold the whole text.
bool WrappedWhole(const QStringList& lines, const QString& text, const QFont& font, qreal width)
{
    const QFontMetricsF metrics(font);
    for (const QString& line : lines)
        if (metrics.horizontalAdvance(line) > width) {
            qWarning() << "wider than" << width << ":" << line << metrics.horizontalAdvance(line);
            return false;
        }
    const auto letters = [](QString all) { return all.remove(QLatin1Char(' ')).remove(QLatin1Char('\n')); };
    if (letters(lines.join(QString())) != letters(text)) {
        qWarning() << "lost text:" << lines << "of" << text;
        return false;
    }
    return true;
}

// A ladder whose waits last long enough for the tile to show each of them,
// however busy the machine: a text that lasts a few milliseconds may be
// replaced before it is ever painted.
DeviceTimings SteadyLadder(DeviceTimings timings)
{
    timings.FirstReconnectMs = 500;
    timings.ReconnectLadderMs = { 500, 600, 700 };
    timings.LadderFallbackMs = 700;
    return timings;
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
    void VanishedAdapterIsTheLastLine_data();
    void VanishedAdapterIsTheLastLine();
    void VanishedAdapterIsSaidOnTheTile();
    void SilentPictureStreamKeepsTheTextTrue();
    void UnreadablePicturesSayWhy();
    void LongTextsWrapWithinTheTile_data();
    void LatePictureKeepsTheShellStateInSight();
    void LongTextsWrapWithinTheTile();
    void WrapNeverCutsACharacterInTwo();
    void TilePaintsLongTextsWrapped_data();
    void TilePaintsLongTextsWrapped();
    void TextsStayReadableOnNarrowTiles_data();
    void TextsStayReadableOnNarrowTiles();
    void NarrowTilePaintsReadableText();
    void TileTooLowForALineSaysItIsNoPicture_data();
    void TileTooLowForALineSaysItIsNoPicture();

private:
    // A device named "Lobby" on the extender's address and its tile, shown.
    void MakeTile(const DeviceTimings& timings, const NetworkAdapter& adapter = Adapter());
    // Waits until the tile has been given text (or a text that fits) after the
    // text waited for last.
    bool WaitForShown(const QString& text, int timeoutMs = 10000);
    bool WaitForShown(const std::function<bool(const QString&)>& fits, int timeoutMs = 10000);
    // For a text that lasts: waits until the tile has painted it.
    bool WaitForPainted(const QString& text, int timeoutMs = 10000);

    quint16 m_shellPort = 0;
    // The picture listeners on free ports of the test's address.
    CaptureControl::Settings m_capture;
    std::unique_ptr<KSNDevice> m_device;
    std::unique_ptr<KSNSourcePreviewCanvas> m_tile;
    // Every text the tile was given, in order: on a busy machine a state may
    // pass before anything looks at the tile, or before it is painted at all.
    QStringList m_shown;
    qsizetype m_waitedFor = 0;
};

void TestTileStatusText::initTestCase()
{
    const quint16 listeners = FreePortBlock(QHostAddress(PcAddress), 2);
    QVERIFY(listeners != 0);
    m_capture.ReceiverBasePort = listeners;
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

void TestTileStatusText::MakeTile(const DeviceTimings& timings, const NetworkAdapter& adapter)
{
    DeviceTimings t = timings;
    t.ShellPort = m_shellPort;
    t.AlternativeShellPort = quint16(m_shellPort + 1);
    m_device = std::make_unique<KSNDevice>(0);
    m_device->SetCaptureSettings(m_capture);
    m_device->SetTimings(t);
    m_device->SetIPAddress(ExtenderAddress);
    m_device->SetMyName(QStringLiteral("Lobby"));
    m_device->SetMyNIC(adapter);
    m_device->Load().SetConnectLite(true);
    m_tile = ShowTile(*m_device, PcAddress);
    QVERIFY(m_tile);
    m_shown = QStringList { m_tile->CurrentStatusText() };
    m_waitedFor = 0;
    connect(m_device.get(), &KSNDevice::StatusChanged, m_tile.get(), [this] {
        const QString text = m_tile->CurrentStatusText();
        if (m_shown.last() != text)
            m_shown.append(text);
    });
}

bool TestTileStatusText::WaitForShown(const QString& text, int timeoutMs)
{
    return WaitForShown([&text](const QString& shown) { return shown == text; }, timeoutMs);
}

bool TestTileStatusText::WaitForShown(const std::function<bool(const QString&)>& fits, int timeoutMs)
{
    // Nothing here changes the tile's text: the device's own state changes must.
    qsizetype at = m_waitedFor;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (; at < m_shown.size(); ++at)
                if (fits(m_shown.at(at)))
                    return true;
            return false;
        },
        timeoutMs);
    if (!shown) {
        qWarning() << "shown:" << m_shown.mid(m_waitedFor);
        return false;
    }
    m_waitedFor = at + 1;
    return true;
}

bool TestTileStatusText::WaitForPainted(const QString& text, int timeoutMs)
{
    const bool painted = QTest::qWaitFor([&] { return m_tile->PaintedStatusText() == text; }, timeoutMs);
    if (!painted)
        qWarning() << "painted:" << m_tile->PaintedStatusText() << "now:" << m_tile->CurrentStatusText();
    return painted;
}

void TestTileStatusText::RefusingExtenderKeepsTheTextCurrent()
{
    // Nothing listens on the extender's port: every attempt is refused.
    DeviceTimings timings = SteadyLadder(LoadedDevice::Timings(0.01));
    MakeTile(timings);
    QVERIFY(WaitForShown(QStringLiteral("Disconnected From Lobby")));
    m_device->Session().ConnectNow();
    QVERIFY(WaitForShown(QStringLiteral("Disconnected From Lobby\n1 attempt failed, trying again")));
    // The ladder goes on, and the tile follows every attempt.
    QVERIFY(WaitForShown(QStringLiteral("Disconnected From Lobby\n3 attempts failed, trying again")));
    QVERIFY(ShowsText(*m_tile));
}

void TestTileStatusText::ConnectionThatNeverCompletesSaysAttemptsFailed()
{
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Hang));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    DeviceTimings timings = SteadyLadder(LoadedDevice::Timings(0.01));
    timings.ConnectTimeoutMs = 400;
    MakeTile(timings);
    m_tile->resize(ThreeColumnTile());
    const int before = m_tile->StatusPaints();
    m_device->Session().ConnectNow();
    QVERIFY(WaitForShown(QStringLiteral("Connecting to Lobby")));
    // Once the first attempt has timed out the tile no longer says it is connecting.
    QVERIFY(WaitForShown(QStringLiteral("Disconnected From Lobby\n1 attempt failed, trying again")));
    QVERIFY(WaitForShown(QStringLiteral("Connecting to Lobby\n1 attempt failed")));
    // On a busy machine the second failure may be counted with the next
    // attempt already under way, so the tile never says "2 attempts failed,
    // trying again"; a later count says as much.
    const QRegularExpression failed(
        QStringLiteral("^Disconnected From Lobby\n(\\d+) attempts failed, trying again$"));
    QVERIFY(
        WaitForShown([&failed](const QString& text) { return failed.match(text).captured(1).toInt() >= 2; }));
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->StatusPaints() >= before + 4, 10000);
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
    m_device->Session().ConnectNow();
    QVERIFY(WaitForShown(QStringLiteral("Logging in to Lobby")));
    QVERIFY(WaitForPainted(QStringLiteral("No answer from Lobby")));
    // Never a black tile without a word.
    QVERIFY(ShowsText(*m_tile));
    QVERIFY(m_device->Connected());
}

void TestTileStatusText::ListenerThatCannotListenSaysWhy()
{
    // Something else already holds the device's picture port.
    const quint16 picturePort = CaptureControl::ListenerPort(m_capture, false, 0).value_or(0);
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress(PcAddress), picturePort));
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    MakeTile(LoadedDevice::Timings(0.01));
    CaptureControl::Settings capture = m_capture;
    capture.ListenRetryMs = 200;
    m_device->SetCaptureSettings(capture);
    m_device->Session().ConnectNow();
    const QString busy = QStringLiteral("Cannot listen for pictures: port %1 in use").arg(picturePort);
    QVERIFY(WaitForPainted(busy));
    QVERIFY(ShowsText(*m_tile));
    // Tries while the port is still held keep saying why.
    QTest::qWait(600);
    QCOMPARE(m_tile->CurrentStatusText(), busy);
    // The port comes free: a retry takes it and the reason goes away.
    squatter.close();
    QTRY_VERIFY_WITH_TIMEOUT(m_device->Capture().PictureListening(), 5000);
    QVERIFY(m_device->Capture().PictureListenError().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentStatusText() != busy, 5000);
}

void TestTileStatusText::VanishedAdapterIsTheLastLine_data()
{
    QTest::addColumn<bool>("attempting");
    QTest::addColumn<bool>("sessionUp");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("expected");
    const QString gone = QStringLiteral("\nAdapter 192.168.1.5 is gone; using the system's route");
    QTest::newRow("connecting") << true << false << false << 0 << QStringLiteral("192.168.1.5")
                                << QStringLiteral("Connecting to Lobby") + gone;
    QTest::newRow("failing") << false << false << false << 2 << QStringLiteral("192.168.1.5")
                             << QStringLiteral("Disconnected From Lobby\n2 attempts failed") + gone;
    QTest::newRow("logging in") << false << true << false << 0 << QStringLiteral("192.168.1.5")
                                << QStringLiteral("Logging in to Lobby") + gone;
    QTest::newRow("waiting") << false << true << true << 0 << QStringLiteral("192.168.1.5")
                             << QStringLiteral("Starting the picture grab on Lobby") + gone;
    QTest::newRow("adapter present") << false << true << true << 0 << QString()
                                     << QStringLiteral("Starting the picture grab on Lobby");
}

void TestTileStatusText::VanishedAdapterIsTheLastLine()
{
    QFETCH(bool, attempting);
    QFETCH(bool, sessionUp);
    QFETCH(bool, loaded);
    QFETCH(int, failed);
    QFETCH(QString, missing);
    QFETCH(QString, expected);
    DeviceStatus state;
    state.Name = QStringLiteral("Lobby");
    state.AttemptingLogin = attempting;
    state.SessionUp = sessionUp;
    state.Answered = sessionUp;
    state.ParametersLoaded = loaded;
    state.FailedAttempts = failed;
    state.MissingAdapter = missing;
    QCOMPARE(TilePainting::StatusText(state), expected);
}

void TestTileStatusText::VanishedAdapterIsSaidOnTheTile()
{
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    PictureKnobs late;
    late.PushDelayMs = 60000; // the tile keeps its text while the test looks
    sim.SetPictureKnobs(late);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    // The settings' adapter address is on no interface of this machine.
    const NetworkAdapter gone { QStringLiteral("eth9"), 0, QStringLiteral("192.0.2.77"),
        QStringLiteral("255.255.255.0") };
    MakeTile(LoadedDevice::Timings(0.01), gone);
    m_device->Session().ConnectNow();
    const QString line = QStringLiteral("\nAdapter 192.0.2.77 is gone; using the system's route");
    // The session runs unbound, and the tile says why from the first attempt on.
    QVERIFY(QTest::qWaitFor([&] { return m_tile->PaintedStatusText().endsWith(line); }, 10000));
    // And goes on saying it once the session is up, whatever else it says.
    QTRY_VERIFY_WITH_TIMEOUT(m_device->Load().AreParametersLoaded(), 10000);
    QVERIFY(m_tile->CurrentStatusText().endsWith(line));
    QCOMPARE(m_device->Session().ShellBindAddress(), QString());
}

void TestTileStatusText::SilentPictureStreamKeepsTheTextTrue()
{
    // The extender answers every line but pushes no picture.
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    PictureKnobs none;
    none.NoPush = true;
    sim.SetPictureKnobs(none);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    MakeTile(LoadedDevice::Timings(0.01));
    CaptureControl::Settings capture = m_capture;
    capture.PictureWatchdogMs = 300;
    m_device->SetCaptureSettings(capture);
    int grabSessions = 0;
    // Goes before what it writes to: the device outlives this test.
    QObject watching;
    connect(&m_device->Capture(), &KSNDeviceCapture::GrabSessionChanged, &watching,
        [&grabSessions](bool up) { grabSessions += up; });
    const qsizetype connecting = m_shown.size();
    m_device->Session().ConnectNow();
    QVERIFY(WaitForShown(QStringLiteral("Waiting for pictures from Lobby")));
    // The capture is restarted again and again; the tile never says the
    // extender is gone while it answers.
    QTRY_VERIFY_WITH_TIMEOUT(grabSessions >= 5, 20000);
    const QStringList texts = m_shown.mid(connecting);
    for (const QString& text : texts)
        QVERIFY2(!text.startsWith(QStringLiteral("Disconnected From")), qPrintable(texts.join(" | ")));
    QVERIFY(m_device->Connected());
    QVERIFY(sim.Sessions().at(0).Open);
    QVERIFY(WaitForPainted(QStringLiteral("Waiting for pictures from Lobby")));
}

void TestTileStatusText::UnreadablePicturesSayWhy()
{
    // Every picture the extender pushes is something else than a picture.
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    PictureKnobs garbage;
    garbage.TruncateAt = 0;
    garbage.TrailingGarbage = QByteArrayLiteral("HTTP/1.0 404 Not Found\r\n\r\n");
    garbage.PushDelayMs = 20;
    sim.SetPictureKnobs(garbage);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    MakeTile(LoadedDevice::Timings(0.01));
    const QSize tile = ThreeColumnTile();
    m_tile->resize(tile);
    CaptureControl::Settings capture = m_capture;
    capture.PictureWatchdogMs = 300;
    m_device->SetCaptureSettings(capture);
    m_device->Session().ConnectNow();
    const QString unreadable = QStringLiteral("Cannot read pictures from Lobby: not a BMP file");
    QVERIFY(WaitForPainted(unreadable));
    QVERIFY(ShowsText(*m_tile));
    // The whole reason reads on the tile, none of it past its edge.
    QCOMPARE(m_tile->size(), tile);
    QVERIFY(WrappedWhole(m_tile->PaintedStatusLines(), unreadable,
        TilePainting::TileFont(TilePainting::StatusTextSize(tile.width())),
        TilePainting::StatusTextWidth(tile)));
    // It stays while the capture is restarted over the unreadable pictures.
    QStringList texts;
    QObject watching;
    connect(m_device.get(), &KSNDevice::StatusChanged, &watching,
        [&] { texts.append(m_tile->CurrentStatusText()); });
    QSignalSpy grab(&m_device->Capture(), &KSNDeviceCapture::GrabSessionChanged);
    QTRY_VERIFY_WITH_TIMEOUT(grab.count() >= 4, 20000);
    for (const QString& text : std::as_const(texts))
        QVERIFY2(text == unreadable, qPrintable(texts.join(" | ")));
    // Readable pictures again: the reason goes.
    sim.SetPictureKnobs(PictureKnobs());
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentFrames() >= 1, 20000);
    QVERIFY(m_device->Status().PictureError.isEmpty());
}

void TestTileStatusText::LongTextsWrapWithinTheTile_data()
{
    QTest::addColumn<bool>("note");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minLines");
    QTest::newRow("unreadable pictures")
        << false << QStringLiteral("Cannot read pictures from Box 1: unsupported bits per pixel") << 2;
    QTest::newRow("listener and adapter")
        << false
        << QStringLiteral("Cannot listen for pictures: port 50001: Cannot assign requested address "
                          "(192.0.2.77)\nAdapter 192.0.2.77 is gone; using the system's route")
        << 3;
    QTest::newRow("short lines stay")
        << false << QStringLiteral("Disconnected From Box 1\n2 attempts failed") << 2;
    QTest::newRow("a name without spaces")
        << false << QStringLiteral("Connecting to ") + QString(80, QLatin1Char('W')) << 2;
    QString faces;
    for (int i = 0; i < 60; ++i)
        faces += QString::fromUcs4(U"\U0001F600");
    QTest::newRow("a name of characters in two halves")
        << false << QStringLiteral("Connecting to ") + faces << 2;
    QTest::newRow("old picture, unreadable")
        << true << TilePainting::StalePictureText(12000, QStringLiteral("unsupported bits per pixel")) << 2;
    QTest::newRow("old picture") << true << TilePainting::StalePictureText(12000) << 1;
}

void TestTileStatusText::WrapNeverCutsACharacterInTwo()
{
    // A name of characters beyond the basic plane, each two UTF-16 halves,
    // cut at every width a tile may give it.
    QString name;
    for (const char32_t c : { U'\U0001F600', U'\U0001D11E', U'A', U'\U00020000' })
        for (int i = 0; i < 12; ++i)
            name += QString::fromUcs4(&c, 1);
    const QFontMetricsF metrics(QFont(QStringLiteral("DejaVu Sans"), 12));
    for (qreal width = 1; width < 400; width += 3) {
        const QStringList lines = TilePainting::WrapLines(name, metrics, width);
        QCOMPARE(lines.join(QString()), name);
        for (const QString& line : lines)
            QVERIFY2(!line.back().isHighSurrogate() && !line.front().isLowSurrogate(),
                qPrintable(QStringLiteral("width %1").arg(width)));
    }
}

void TestTileStatusText::LongTextsWrapWithinTheTile()
{
    QFETCH(bool, note);
    QFETCH(QString, text);
    QFETCH(int, minLines);
    const QSize tile = ThreeColumnTile();
    const QFont font = TilePainting::TileFont(
        note ? TilePainting::NameLabelSize(tile.width()) : TilePainting::StatusTextSize(tile.width()));
    const qreal width = note ? TilePainting::StalePictureWidth(tile) : TilePainting::StatusTextWidth(tile);
    const QStringList lines = TilePainting::WrapLines(text, QFontMetricsF(font), width);
    QVERIFY(WrappedWhole(lines, text, font, width));
    QVERIFY2(lines.size() >= minLines, qPrintable(lines.join(QLatin1Char('|'))));
    // A character is never cut in two.
    for (const QString& line : lines)
        QVERIFY(!line.isEmpty() && !line.back().isHighSurrogate() && !line.front().isLowSurrogate());
    // Words are kept whole where they fit.
    if (!text.contains(QStringLiteral("WWW")) && !text.contains(QString::fromUcs4(U"\U0001F600")))
        QCOMPARE(lines.join(QLatin1Char(' ')), QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    // Nor does a line reach below the tile.
    const qreal below
        = note ? TilePainting::StalePictureOrigin(tile).y() : TilePainting::StatusTextOrigin(tile).y();
    QVERIFY(below + (lines.size() - 1) * QFontMetricsF(font).lineSpacing() < tile.height());
}

void TestTileStatusText::TilePaintsLongTextsWrapped_data()
{
    QTest::addColumn<bool>("note");
    QTest::addColumn<DeviceStatus>("status");
    QTest::addColumn<int>("minLines");
    DeviceStatus listener;
    listener.Name = QStringLiteral("Lobby");
    listener.SessionUp = true;
    listener.Answered = true;
    listener.ParametersLoaded = true;
    listener.GrabSessionUp = true;
    listener.ListenError = QStringLiteral("port 50001: Cannot assign requested address (192.0.2.77)");
    listener.MissingAdapter = QStringLiteral("192.0.2.77");
    QTest::newRow("status text") << false << listener << 3;
    DeviceStatus stale = listener;
    stale.ListenError.clear();
    stale.MissingAdapter.clear();
    stale.SessionUp = false;
    stale.GrabSessionUp = false;
    stale.FailedAttempts = 2;
    stale.RetryPending = true;
    stale.PictureAgeMs = 12000;
    stale.PictureError = QStringLiteral("unsupported bits per pixel");
    QTest::newRow("note on an old picture") << true << stale << 4;
}

void TestTileStatusText::TilePaintsLongTextsWrapped()
{
    QFETCH(bool, note);
    QFETCH(DeviceStatus, status);
    QFETCH(int, minLines);
    FakeWallDevice device;
    DeviceStatus grabbing = status;
    grabbing.SessionUp = true;
    grabbing.GrabSessionUp = true;
    grabbing.PictureAgeMs = 0;
    device.SetStatus(note ? grabbing : status);
    const std::unique_ptr<KSNSourcePreviewCanvas> tile = ShowTile(device, PcAddress);
    QVERIFY(tile);
    const auto closeTile = qScopeGuard([&tile] { tile->Close(); });
    if (note) {
        device.LoadParameters();
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        device.HandOut(picture);
        QTRY_VERIFY_WITH_TIMEOUT(tile->CurrentFrames() > 0, 10000);
        device.SetStatus(status);
    }
    // What the tile lays out when it paints, not what the wrap alone makes.
    const QString text = note ? TilePainting::PictureNoteText(status) : TilePainting::StatusText(status);
    const auto painted = [&] { return note ? tile->PaintedPictureNote() : tile->PaintedStatusText(); };
    QTRY_COMPARE_WITH_TIMEOUT(painted(), text, 10000);
    const QStringList lines = note ? tile->PaintedPictureNoteLines() : tile->PaintedStatusLines();
    const QSize size = tile->size();
    const QFont font = TilePainting::TileFont(
        note ? TilePainting::NameLabelSize(size.width()) : TilePainting::StatusTextSize(size.width()));
    const qreal width = note ? TilePainting::StalePictureWidth(size) : TilePainting::StatusTextWidth(size);
    QVERIFY(WrappedWhole(lines, text, font, width));
    QVERIFY2(lines.size() >= minLines, qPrintable(lines.join(QLatin1Char('|'))));
}

void TestTileStatusText::LatePictureKeepsTheShellStateInSight()
{
    ExtenderSim sim(ExtenderAddress);
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    PictureKnobs paced;
    paced.PushDelayMs = 40;
    sim.SetPictureKnobs(paced);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    DeviceTimings timings = SteadyLadder(LoadedDevice::Timings(0.01));
    timings.ConnectTimeoutMs = 400;
    MakeTile(timings);
    m_tile->resize(ThreeColumnTile());
    CaptureControl::Settings capture = m_capture;
    capture.PictureWatchdogMs = 300;
    m_device->SetCaptureSettings(capture);
    m_device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentFrames() >= 1, 20000);
    QVERIFY(m_tile->PaintedPictureNote().isEmpty());

    // The pictures stop, then the shell session goes and stays away: nothing
    // answers its attempts, as after a pulled cable.
    PictureKnobs none;
    none.NoPush = true;
    sim.SetPictureKnobs(none);
    QSignalSpy grab(&m_device->Capture(), &KSNDeviceCapture::GrabSessionChanged);
    QTRY_VERIFY_WITH_TIMEOUT(grab.count() >= 2, 20000);
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Hang));
    QVERIFY(sim.SetPortMode(quint16(m_shellPort + 1), PortMode::Hang));
    sim.DropSessions();
    QVERIFY(WaitForShown(QStringLiteral("Disconnected From Lobby\n1 attempt failed, trying again")));
    QVERIFY(m_device->Capture().PictureListening());

    // A picture still on its way comes in late: no recovery, and the tile
    // goes on saying what the shell session is doing beside it.
    MessageCounter recovery(QStringLiteral("Pictures from Lobby"));
    const int frames = m_tile->CurrentFrames();
    PicturePush late(ExtenderAddress, QHostAddress(PcAddress), m_device->Capture().PictureListenerPort(),
        TestPatternBmp::Make(320, 9));
    QTRY_VERIFY_WITH_TIMEOUT(m_tile->CurrentFrames() > frames, 20000);
    QVERIFY(!m_device->Connected());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_tile->PaintedPictureNote().startsWith(QStringLiteral("Disconnected From Lobby\n")), 10000);
    QVERIFY2(m_tile->PaintedPictureNote().contains(QStringLiteral("trying again")),
        qPrintable(m_tile->PaintedPictureNote()));
    // The ladder's next attempts show on the picture too; each count lasts
    // one step, so what is looked for is one that only grows.
    const QRegularExpression failed(QStringLiteral("(\\d+) attempts failed"));
    QTRY_VERIFY_WITH_TIMEOUT(failed.match(m_tile->PaintedPictureNote()).captured(1).toInt() >= 3, 20000);
    QCOMPARE(recovery.Count(), 0);
    recovery.Stop();
    const QSize tile = ThreeColumnTile();
    QVERIFY(WrappedWhole(m_tile->PaintedPictureNoteLines(), m_tile->PaintedPictureNote(),
        TilePainting::TileFont(TilePainting::NameLabelSize(tile.width())),
        TilePainting::StalePictureWidth(tile)));

    // The session comes back: the note goes once the picture is new again.
    sim.SetPictureKnobs(paced);
    QVERIFY(sim.SetPortMode(m_shellPort, PortMode::Listen));
    QTRY_VERIFY_WITH_TIMEOUT(m_device->Connected(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_tile->PaintedPictureNote().isEmpty() && m_tile->CurrentFrames() > frames + 2, 20000);
}

void TestTileStatusText::TextsStayReadableOnNarrowTiles_data()
{
    QTest::addColumn<bool>("note");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("whole"); // the tile holds all of it
    for (const bool note : { false, true }) {
        for (const int columns : { 3, 8, 16 })
            QTest::addRow("%s, %d columns", note ? "note" : "status", columns) << note << columns << true;
        // Narrower, up to as many as a wall takes: not even the smallest
        // text fits there whole. Below the name label of the lowest tiles
        // no line of the note fits at all; their frame says it instead.
        for (const int columns : { 32, 64, SetupRules::MaxColumns })
            QTest::addRow("%s, %d columns", note ? "note" : "status", columns) << note << columns << false;
    }
}

void TestTileStatusText::TextsStayReadableOnNarrowTiles()
{
    QFETCH(bool, note);
    QFETCH(int, columns);
    QFETCH(bool, whole);
    DeviceStatus status = NotAnswering();
    status.PictureAgeMs = 12000;
    const QString text = note ? TilePainting::PictureNoteText(status) : TilePainting::StatusText(status);
    const QSize tile = TileOfColumns(columns);
    const double size
        = note ? TilePainting::NameLabelSize(tile.width()) : TilePainting::StatusTextSize(tile.width());
    QVERIFY2(size >= TilePainting::SmallestTextSize, qPrintable(QString::number(size)));
    const QFont font = TilePainting::TileFont(size);
    const QFontMetricsF metrics(font);
    const qreal width = note ? TilePainting::StalePictureWidth(tile) : TilePainting::StatusTextWidth(tile);
    const qreal first
        = note ? TilePainting::StalePictureOrigin(tile).y() : TilePainting::StatusTextOrigin(tile).y();
    const QStringList lines = note ? TilePainting::PictureNoteLines(text, metrics, tile)
                                   : TilePainting::LinesInTile(text, metrics, width, first, tile.height());
    const QString joined = lines.join(QLatin1Char('|'));
    // The first line's top is on the tile; the others are whole on it. A
    // note's lines are all whole on it.
    QVERIFY2(first - metrics.ascent() >= 0 || !whole, qPrintable(joined));
    if (lines.size() > 1 || (note && !lines.isEmpty()))
        QVERIFY2(first + (lines.size() - 1) * metrics.lineSpacing() + metrics.descent() <= tile.height(),
            qPrintable(joined));
    if (whole) {
        QVERIFY(WrappedWhole(lines, text, font, width));
        return;
    }
    if (note && lines.isEmpty())
        return;
    // Cut with a mark, after what the tile holds of each paragraph's start:
    // the failed attempt still in sight where a second line fits.
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                 [](const QString& line) { return line.endsWith(QChar(0x2026)); }),
        qPrintable(joined));
    QVERIFY2(HoldsEachParagraphsStart(lines, text), qPrintable(joined));
    if (lines.size() > 1)
        QVERIFY2(std::any_of(lines.begin() + 1, lines.end(),
                     [](const QString& line) { return line.startsWith(QStringLiteral("1 ")); }),
            qPrintable(joined));
}

void TestTileStatusText::NarrowTilePaintsReadableText()
{
    FakeWallDevice device;
    device.SetStatus(NotAnswering());
    const std::unique_ptr<KSNSourcePreviewCanvas> tile = ShowTile(device, PcAddress);
    QVERIFY(tile);
    const auto closeTile = qScopeGuard([&tile] { tile->Close(); });
    const QSize size = TileOfColumns(16);
    tile->resize(size);
    const QString text = QStringLiteral("No answer from Box 1\n1 attempt failed");
    QTRY_VERIFY_WITH_TIMEOUT(tile->PaintedStatusText() == text && tile->size() == size, 10000);
    // Painted once more at the size it has now.
    const int paints = tile->StatusPaints();
    tile->update();
    QTRY_VERIFY_WITH_TIMEOUT(tile->StatusPaints() > paints, 10000);
    const QImage image = tile->grab().toImage();
    const QString shots = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(image.save(QDir(shots).filePath(QStringLiteral("tile-16-columns.png"))));
    // The first line's letters stand at least two thirds of the smallest text size tall.
    const int height = FirstLineHeight(image);
    QVERIFY2(height >= TilePainting::SmallestTextSize * 2 / 3, qPrintable(QString::number(height)));
    QVERIFY(WrappedWhole(tile->PaintedStatusLines(), text,
        TilePainting::TileFont(TilePainting::StatusTextSize(size.width())),
        TilePainting::StatusTextWidth(size)));
}

void TestTileStatusText::TileTooLowForALineSaysItIsNoPicture_data()
{
    QTest::addColumn<QSize>("size");
    // A line of the status fits: high enough for one, and wide enough for
    // the first letters of its state ("Disc…", "Wait…").
    QTest::addColumn<bool>("line");
    for (const int window : { 1280, 1920 })
        for (const int columns : { 32, 40, 44, 48, 56, 64, 80, SetupRules::MaxColumns })
            QTest::addRow("%d columns in %d", columns, window)
                << TileOf(window, columns) << (columns <= (window == 1280 ? 32 : 48));
}

void TestTileStatusText::TileTooLowForALineSaysItIsNoPicture()
{
    QFETCH(QSize, size);
    QFETCH(bool, line);
    // Once with the extender gone, once on the way to its first picture.
    DeviceStatus failing;
    failing.Name = QStringLiteral("Box 1");
    failing.FailedAttempts = 3;
    failing.RetryPending = true;
    DeviceStatus waiting;
    waiting.Name = QStringLiteral("Box 1");
    waiting.SessionUp = true;
    waiting.Answered = true;
    waiting.ParametersLoaded = true;
    waiting.GrabSessionUp = true;
    QList<QImage> shown;
    for (const DeviceStatus& status : { failing, waiting }) {
        FakeWallDevice device;
        device.SetStatus(status);
        const std::unique_ptr<KSNSourcePreviewCanvas> tile = ShowTile(device, PcAddress);
        QVERIFY(tile);
        const auto closeTile = qScopeGuard([&tile] { tile->Close(); });
        tile->SetLabelsOn(true);
        tile->resize(size);
        QTRY_VERIFY_WITH_TIMEOUT(tile->size() == size, 10000);
        const int paints = tile->StatusPaints();
        tile->update();
        QTRY_VERIFY_WITH_TIMEOUT(tile->StatusPaints() > paints, 10000);
        // The mark goes where no line fits, and only there.
        QCOMPARE(tile->PaintedStatusLines().isEmpty(), !line);
        QCOMPARE(tile->PaintedStatusMark(), !line);
        if (!line)
            QVERIFY(ShowsText(*tile));
        shown.append(tile->grab().toImage());
    }
    // Where a line fits it says which; where none does, the mark does.
    QVERIFY(shown[0] != shown[1]);
}

QTEST_MAIN(TestTileStatusText)
#include "TestTileStatusText.moc"
