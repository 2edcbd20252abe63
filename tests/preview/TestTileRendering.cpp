/*
 * Qt tests of how a preview tile paints pictures, status text, its name label and the grab-width
 * overlay over a black wall widget. Each test builds a fresh tile through MakeTile and feeds it
 * pictures, either raw through ProcessImageCapture or pre-fitted through ProcessFittedCapture. The
 * tests then grab the wall at the tile's rectangle and compare it pixel by pixel with a reference
 * that Expected paints independently, or measure the contrast of texts and shapes against the
 * ground. initTestCase reserves the ports and the shell listener once for the whole run, init
 * resets module state before each test, and cleanup tears the tile, wall, device and shell
 * sessions down in that order.
 */
#include <QLinearGradient>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/picture/PicturePreparer.h"
#include "preview/GrabWidthOverlay.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/TilePainting.h"
#include "tests/support/ColourContrast.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoopbackAdapter.h"
#include "tests/support/TestPictures.h"

namespace {

// Loopback block of this test executable: the PC is .1, the extender .2.
const QString PcAddress = QStringLiteral("127.0.172.1");
// The shell listener in initTestCase listens on this address, and MakeTile gives it to the device
// as the extender's IP address.
const QString ExtenderAddress = QStringLiteral("127.0.172.2");

// Gradients, hard edges and a one-pixel grid, so a different scaler shows.
QImage Pattern(const QSize& size)
{
    // The gradient fills the whole image, so the uninitialised RGB32 pixel data never reaches the
    // comparison.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(250, 20, 40));
    gradient.setColorAt(0.5, QColor(30, 200, 90));
    gradient.setColorAt(1, QColor(20, 60, 240));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    // White vertical lines every 7 pixels over the top third; a 320-wide picture gets lines at x
    // 0, 7, …, 315, 46 in all.
    for (int x = 0; x < size.width(); x += 7)
        painter.drawLine(x, 0, x, size.height() / 3);
    // A black block a quarter of each side, placed at the centre: for 320x180 it covers QRect(160,
    // 90, 80, 45).
    painter.fillRect(
        QRect(size.width() / 2, size.height() / 2, size.width() / 4, size.height() / 4), Qt::black);
    return image;
}

// How the tile used to paint over the black wall: the picture drawn smoothly
// into its fitted place, the name label (outlined, as every tile text is) shaped
// at the paint, the overlay on top.
QImage Expected(const KSNSourcePreviewCanvas& tile, const QImage& picture, bool label)
{
    // The reference starts from the wall's black, so a tile that paints any other background shows
    // up as differing pixels.
    const QSize size = tile.size();
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    // A null picture selects the status path: each newline-separated line of the tile's status
    // text is drawn and then moved down by one line spacing.
    if (picture.isNull()) {
        QFont font(QStringLiteral("Helvetica"));
        // The pixel size is clamped to at least 1, because a very narrow tile can round its text
        // size to 0.
        font.setPixelSize(std::max(qRound(TilePainting::StatusTextSize(size.width())), 1));
        painter.setFont(font);
        QPoint origin = TilePainting::StatusTextOrigin(size);
        for (const QString& line : tile.CurrentStatusText().split(QLatin1Char('\n'))) {
            TilePainting::DrawText(painter, origin, line, VantrelModule::TextColors);
            origin.ry() += painter.fontMetrics().lineSpacing();
        }
        return expected;
    }
    // Smooth scaling here, with Differing's 3-per-channel tolerance, lets the tile's own smooth
    // scaler match despite rounding.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(TilePainting::AspectFit(picture.size(), size), picture);
    // Without the label neither the name nor the overlay is drawn; the overlay is only expected in
    // tiles that also show their name.
    if (!label)
        return expected;
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(std::max(qRound(TilePainting::NameLabelSize(size.width())), 1));
    painter.setFont(font);
    const QString name = tile.DeviceName();
    TilePainting::DrawText(painter,
        TilePainting::NameLabelOrigin(size, painter.fontMetrics().horizontalAdvance(name)), name,
        VantrelModule::TextColors);
    // The overlay counts only once its fill has risen above zero, and it is drawn into the
    // rectangle GrabWidthOverlay::Place gives for this tile size.
    if (tile.TheFill() > 0) {
        const GrabWidthOverlay::Placement placement = GrabWidthOverlay::Place(size);
        painter.drawImage(QRect(placement.topLeft, placement.drawn), tile.Overlay());
    }
    return expected;
}

// Pixels that differ by more than a smooth scaler's rounding, in any channel.
int Differing(const QImage& a, const QImage& b)
{
    // A size mismatch returns one more than the pixel count, so no comparison with 0 passes; for
    // two 240x135 images of different sizes this would be 32401.
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    // Converting both images to RGB32 lets each scanline be read as an array of QRgb.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // A pixel counts only if some channel differs by more than 3: (100,100,100) against
            // (103,97,100) passes, while (104,100,100) counts.
            if (std::abs(qRed(p[col]) - qRed(q[col])) > 3 || std::abs(qGreen(p[col]) - qGreen(q[col])) > 3
                || std::abs(qBlue(p[col]) - qBlue(q[col])) > 3)
                ++differing;
        }
    }
    return differing;
}

// Pixels of the area that stand out from the ground as large text must.
int Readable(const QImage& image, const QRect& area, QRgb ground)
{
    // The loops below use QRect's inclusive right and bottom, so every pixel of the area is
    // tested; 3:1 is the contrast ratio required of large text.
    const QImage x = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = area.top(); row <= area.bottom(); ++row)
        for (int col = area.left(); col <= area.right(); ++col)
            if (ContrastRatio(x.pixel(col, row), ground) >= 3.0)
                ++count;
    return count;
}

} // namespace

class TestTileRendering : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void LooksAsItDid_data();
    void LooksAsItDid();
    void PictureIsScaledOncePerPictureAndSize_data();
    void PictureIsScaledOncePerPictureAndSize();
    void PicturesInABurstArePaintedInTurn();
    void DeviceScaledPictureLooksAsItDid_data();
    void DeviceScaledPictureLooksAsItDid();
    void RecycledPicturesStayWholeInTheQueue();
    void TextsReadOverAPictureOfTheirOwnColour_data();
    void TextsReadOverAPictureOfTheirOwnColour();
    void OverlayShapesStandOutOnAnyPicture_data();
    void OverlayShapesStandOutOnAnyPicture();

private:
    // A tile on a black wall with a device that has not connected; with
    // grabChannel its grab session is connected to a listener that says nothing.
    void MakeTile(const QSize& size, bool grabChannel);
    // Grabbing the wall rather than the tile yields what is actually composed on screen at the
    // tile's place, wall background included.
    QImage Shown() const { return m_wall->grab(m_tile->geometry()).toImage(); }

    // Listens on the extender's address for the device's shell connections; sessions it accepts
    // are kept open but never written to.
    QTcpServer m_shell;
    // Accepted shell sessions, owned here and deleted in cleanup.
    QList<QTcpSocket*> m_sessions;
    // The wall is the tile's parent, so resetting it deletes the tile; m_tile is only a non-owning
    // pointer.
    std::unique_ptr<QWidget> m_wall;
    // The picture listeners on free ports of the test's address.
    CaptureControl::Settings m_capture;
    // Reset after the wall in cleanup, so the tile, which holds this device as its source, is gone
    // before the device is.
    std::unique_ptr<KSNDevice> m_device;
    KSNSourcePreviewCanvas* m_tile = nullptr;
};

void TestTileRendering::initTestCase()
{
    // Two consecutive free ports on the PC address; the receiver and the transmitter both take the
    // block's first port as their base.
    const quint16 listeners = FreePortBlock(QHostAddress(PcAddress), 2);
    QVERIFY(listeners != 0);
    m_capture.ReceiverBasePort = listeners;
    m_capture.TransmitterBasePort = listeners;
    const quint16 shellPort = FreePortBlock(QHostAddress(ExtenderAddress), 1);
    QVERIFY(shellPort != 0);
    // The listener is set up once for the whole run, and every device MakeTile builds connects to
    // it.
    QVERIFY(m_shell.listen(QHostAddress(ExtenderAddress), shellPort));
    // Every pending connection is drained in one signal, since several may queue up before the
    // slot runs.
    connect(&m_shell, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* session = m_shell.nextPendingConnection())
            m_sessions.append(session);
    });
}

void TestTileRendering::init()
{
    // Runs before every test function and every data row, because rows change module-wide state
    // such as VantrelModule::TextColors.
    VantrelModule::Reset();
}

void TestTileRendering::cleanup()
{
    // The tile is closed while the wall, its parent, still exists; only then is the wall deleted
    // and the stale pointer cleared.
    if (m_tile)
        m_tile->Close();
    m_wall.reset();
    m_tile = nullptr;
    m_device.reset();
    // The shell sessions are freed last, after the device that opened them is gone.
    qDeleteAll(m_sessions);
    m_sessions.clear();
}

void TestTileRendering::MakeTile(const QSize& size, bool grabChannel)
{
    DeviceTimings timings;
    // The main and the alternative shell port both lead to the same listener.
    timings.ShellPort = m_shell.serverPort();
    timings.AlternativeShellPort = m_shell.serverPort();
    m_device = std::make_unique<KSNDevice>(0);
    m_device->SetCaptureSettings(m_capture);
    m_device->SetTimings(timings);
    m_device->SetIPAddress(ExtenderAddress);
    m_device->SetMyName(QStringLiteral("Lobby"));
    m_device->SetMyNIC(LoopbackAdapter(PcAddress));
    // A free port for the tile's own server on the PC address; 0 means none was found.
    const quint16 serverPort = FreePortBlock(QHostAddress(PcAddress), 1);
    QVERIFY(serverPort != 0);

    // Black like the main window's wall.
    m_wall = std::make_unique<QWidget>();
    QPalette black = m_wall->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_wall->setPalette(black);
    m_wall->setAutoFillBackground(true);
    // A 20-pixel margin on every side: the tile sits at (20, 20) inside a wall 40 pixels wider and
    // taller.
    m_wall->resize(size.width() + 40, size.height() + 40);
    // Parenting the tile to the wall hands its ownership to the wall.
    m_tile = new KSNSourcePreviewCanvas(0, m_wall.get(), QHostAddress(PcAddress), serverPort);
    m_tile->setGeometry(QRect(QPoint(20, 20), size));
    m_tile->SetSourceDevice(m_device.get());
    m_tile->SetInited(true);
    m_wall->show();
    // Grabs are only meaningful once the window is exposed and has painted.
    QVERIFY(QTest::qWaitForWindowExposed(m_wall.get()));
    if (grabChannel) {
        // With the grab channel the capture is restarted and the test waits until the device
        // reports its grab session up.
        m_device->Capture().RestartCapture();
        QTRY_VERIFY(m_device->GrabSessionUp());
    }
}

void TestTileRendering::LooksAsItDid_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<QSize>("resizedTo");
    QTest::addColumn<bool>("grabChannel");
    QTest::addColumn<bool>("overlay");

    // An invalid QSize in the picture column means no picture, and in the resizedTo column it
    // means no resize step.
    const QSize none;
    QTest::newRow("same ratio, scaled down") << QSize(320, 180) << QSize(240, 135) << none << false << false;
    QTest::newRow("4:3, bars left and right") << QSize(320, 240) << QSize(480, 270) << none << false << false;
    QTest::newRow("wide, bars above and below")
        << QSize(320, 120) << QSize(480, 270) << none << false << false;
    QTest::newRow("1920 into a small tile") << QSize(1920, 1080) << QSize(240, 135) << none << false << false;
    // An odd width of 481 makes the fitted rectangle depend on rounding.
    QTest::newRow("scaled up") << QSize(160, 90) << QSize(481, 270) << none << false << false;
    QTest::newRow("resized wider") << QSize(320, 180) << QSize(240, 135) << QSize(480, 200) << false << false;
    QTest::newRow("resized smaller") << QSize(480, 270) << QSize(480, 270) << QSize(200, 150) << false
                                     << false;
    QTest::newRow("name label") << QSize(320, 180) << QSize(480, 270) << none << true << false;
    QTest::newRow("name label after a resize")
        << QSize(320, 180) << QSize(480, 270) << QSize(640, 360) << true << false;
    QTest::newRow("overlay over a wide tile") << QSize(320, 180) << QSize(640, 360) << none << true << true;
    QTest::newRow("overlay scaled into a narrow tile")
        << QSize(320, 240) << QSize(400, 300) << none << true << true;
    // No picture, so the tile must show its status text instead.
    QTest::newRow("status text, no picture") << QSize() << QSize(480, 270) << none << false << false;
    QTest::newRow("status text after a resize")
        << QSize() << QSize(480, 270) << QSize(300, 200) << false << false;
}

void TestTileRendering::LooksAsItDid()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, tile);
    QFETCH(QSize, resizedTo);
    QFETCH(bool, grabChannel);
    QFETCH(bool, overlay);

    MakeTile(tile, grabChannel);
    // Labels are switched on only when the grab channel is up, matching Expected, which draws the
    // name only in that case.
    m_tile->SetLabelsOn(grabChannel);
    const QImage image = picture.isValid() ? Pattern(picture) : QImage();
    if (!image.isNull())
        m_tile->ProcessImageCapture(image);
    if (overlay) {
        // Every paint steps the fade; enough of them bring it to its top.
        m_tile->Event_MouseEnter();
        // Each repaint steps the fade by FadeStep, so FadeMax / FadeStep + 1 repaints are enough
        // to reach FadeMax from zero.
        for (int i = 0; i < GrabWidthOverlay::FadeMax / GrabWidthOverlay::FadeStep + 1; ++i)
            m_tile->repaint();
        QCOMPARE(m_tile->TheFill(), GrabWidthOverlay::FadeMax);
    }
    QImage shown = Shown();
    QCOMPARE(Differing(shown, Expected(*m_tile, image, grabChannel)), 0);
    if (resizedTo.isValid()) {
        // After the resize the reference is repainted at the new size, so the picture must be
        // refitted and the texts re-placed.
        m_tile->resize(resizedTo);
        shown = Shown();
        QCOMPARE(shown.size(), resizedTo);
        QCOMPARE(Differing(shown, Expected(*m_tile, image, grabChannel)), 0);
    }
    // In the status case the tile must have painted its status at least once, not merely left the
    // wall black.
    if (image.isNull())
        QVERIFY(m_tile->StatusPaints() > 0);
}

void TestTileRendering::TextsReadOverAPictureOfTheirOwnColour_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("overlay");
    QTest::newRow("white name over white bars") << QColor(Qt::white) << false;
    QTest::newRow("red name over red") << QColor(Qt::red) << false;
    QTest::newRow("black name over black") << QColor(Qt::black) << false;
    QTest::newRow("white overlay over white") << QColor(Qt::white) << true;
    QTest::newRow("red overlay over red") << QColor(Qt::red) << true;
}

void TestTileRendering::TextsReadOverAPictureOfTheirOwnColour()
{
    QFETCH(QColor, colour);
    QFETCH(bool, overlay);

    // The text colour matches the picture, so only the texts' outlines can make them readable.
    VantrelModule::TextColors = colour;
    const QSize size(640, 360);
    MakeTile(size, true);
    m_tile->SetLabelsOn(true);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    m_tile->ProcessImageCapture(picture);
    // The top fifth of the tile, 640x72 here.
    QRect area(0, 0, size.width(), size.height() / 5); // the name's band
    if (overlay) {
        m_tile->Event_MouseEnter();
        for (int i = 0; i < GrabWidthOverlay::FadeMax / GrabWidthOverlay::FadeStep + 1; ++i)
            m_tile->repaint();
        const GrabWidthOverlay::Placement placement = GrabWidthOverlay::Place(size);
        // With the overlay the test looks only at the overlay's own rectangle.
        area = QRect(placement.topLeft, placement.drawn);
    }
    // A text in the picture's own colour shows only by its edge: a name of a
    // few letters gives well over a hundred such pixels.
    QVERIFY2(Readable(Shown(), area, colour.rgb()) > 100, qPrintable(colour.name()));
}

void TestTileRendering::OverlayShapesStandOutOnAnyPicture_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("picture");
    QTest::newRow("white shapes over white") << QColor(Qt::white) << QColor(Qt::white);
    QTest::newRow("white shapes over black") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("black shapes over white") << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("black shapes over black") << QColor(Qt::black) << QColor(Qt::black);
}

void TestTileRendering::OverlayShapesStandOutOnAnyPicture()
{
    QFETCH(QColor, text);
    QFETCH(QColor, picture);

    VantrelModule::TextColors = text;
    const QSize size(640, 360);
    MakeTile(size, true);
    QImage filled(size, QImage::Format_RGB32);
    filled.fill(picture);
    m_tile->ProcessImageCapture(filled);
    m_tile->Event_MouseEnter();
    for (int i = 0; i < GrabWidthOverlay::FadeMax / GrabWidthOverlay::FadeStep + 1; ++i)
        m_tile->repaint();
    // Hovering must have left one of the options chosen as the filled one.
    QVERIFY(m_tile->FilledOption() >= 0);
    const GrabWidthOverlay::Placement placement = GrabWidthOverlay::Place(size);
    // At 640x360 the overlay is drawn at its full size, unscaled, so the overlay coordinates below
    // map 1:1 to pixels.
    QCOMPARE(placement.drawn, QSize(GrabWidthOverlay::Width, GrabWidthOverlay::Height));
    const QImage shown = Shown().convertToFormat(QImage::Format_RGB32);
    // Maps overlay coordinates to the grabbed image.
    const auto at = [&](int x, int y) { return shown.pixel(placement.topLeft + QPoint(x, y)); };
    // Pixels of the area (overlay coordinates) that stand out from the ground
    // as a graphic must (3:1).
    const auto standingOut = [&](const QRect& area, QRgb ground) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (ContrastRatio(at(x, y), ground) >= 3.0)
                    ++count;
        return count;
    };

    // The frame (its line runs at x 5), where it crosses the middle of the left
    // side: its outer half against the picture, its inner half against the panel.
    QVERIFY2(standingOut(QRect(0, 45, 5, 1), picture.rgb()) > 0, "frame lost in the picture");
    // The inner half is judged against the panel colour sampled at x 12, just inside the frame.
    QVERIFY2(standingOut(QRect(5, 45, 8, 1), at(12, 45)) > 0, "frame lost in the panel");

    // Each circle, against the panel just below it: a ring of about thirty
    // pixels shows by well over half of them.
    const QStringList labels = GrabWidthOverlay::Labels(m_tile->HRes());
    // Circle radius, used to box each ring and to sample the panel below it.
    const int r = GrabWidthOverlay::CircleSize / 2;
    for (int k = 0; k < GrabWidthOverlay::Options; ++k) {
        const int cx = qRound(GrabWidthOverlay::CircleX(k, labels[k]));
        const int cy = GrabWidthOverlay::CircleY;
        // The ground is sampled 8 pixels below the ring's bottom edge, on the panel.
        const QRgb ground = at(cx, cy + r + 8);
        // The box reaches 3 pixels past the radius on every side, so it is 2r + 7 pixels across
        // and holds the whole ring with its outline.
        const int shown = standingOut(QRect(cx - r - 3, cy - r - 3, 2 * r + 7, 2 * r + 7), ground);
        QVERIFY2(shown >= 20, qPrintable(QStringLiteral("circle %1: %2 pixels").arg(k + 1).arg(shown)));
        // Only the chosen width's circle is filled.
        const bool centreIsGround = ContrastRatio(at(cx, cy), ground) < 1.1;
        QCOMPARE(centreIsGround, k != m_tile->FilledOption());
    }
}

void TestTileRendering::PictureIsScaledOncePerPictureAndSize_data()
{
    QTest::addColumn<bool>("grabChannel");
    QTest::newRow("picture only") << false;
    QTest::newRow("with name label and overlay") << true;
}

void TestTileRendering::PictureIsScaledOncePerPictureAndSize()
{
    QFETCH(bool, grabChannel);
    // A 240x135 tile receives 320x180 pictures, which need scaling down.
    MakeTile(QSize(240, 135), grabChannel);
    m_tile->SetLabelsOn(true);
    // Letting the first paint happen first keeps any scaling it does out of the count taken next.
    QTest::qWait(20); // the first paint of the wall
    const quint64 before = TilePainting::PicturesScaled();
    m_tile->ProcessImageCapture(Pattern(QSize(320, 180)));
    // Waiting until the queue is empty means the picture has been taken out and painted.
    QTRY_COMPARE(m_tile->PictureQueue().Count(), 0);
    for (int i = 0; i < 10; ++i)
        m_tile->repaint();
    m_tile->update();
    QTest::qWait(20);
    // Ten repaints and an update of the same picture at the same size cost exactly one scaling.
    QCOMPARE(TilePainting::PicturesScaled(), before + 1);

    m_tile->resize(300, 200);
    for (int i = 0; i < 5; ++i)
        m_tile->repaint();
    // A new size costs one more scaling, however many repaints follow.
    QCOMPARE(TilePainting::PicturesScaled(), before + 2);

    // A picture that already fits is drawn as it is.
    m_tile->resize(320, 180);
    // A 320x180 picture in a 320x180 tile already fits, so the count stays at before + 2.
    m_tile->ProcessImageCapture(Pattern(QSize(320, 180)));
    QTRY_COMPARE(m_tile->PictureQueue().Count(), 0);
    m_tile->repaint();
    QCOMPARE(TilePainting::PicturesScaled(), before + 2);
}

void TestTileRendering::PicturesInABurstArePaintedInTurn()
{
    MakeTile(QSize(320, 180), false);
    QTest::qWait(20);
    const int frames = m_tile->CurrentFrames();
    const QRgb colours[] = { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255) };
    for (const QRgb colour : colours) {
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(colour);
        m_tile->ProcessImageCapture(picture);
    }
    // Requests made together give one paint; the rest follow, one picture each.
    QCOMPARE(m_tile->PictureQueue().Count(), 3);
    // Queued pictures leave one per paint, so all three must drain without further requests.
    QTRY_COMPARE(m_tile->PictureQueue().Count(), 0);
    // Each picture in the burst counts as its own frame.
    QCOMPARE(m_tile->CurrentFrames(), frames + 3);
    // The last picture taken out is the blue one, in submission order, and it is what the screen
    // shows.
    QCOMPARE(m_tile->PictureQueue().LastPicture().pixel(0, 0), colours[2]);
    QCOMPARE(Shown().pixel(10, 10), colours[2]);
}

void TestTileRendering::DeviceScaledPictureLooksAsItDid_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<QSize>("scaledFor");
    QTest::addColumn<bool>("scaledHere");
    QTest::newRow("1920 into a small tile")
        << QSize(1920, 1080) << QSize(240, 135) << QSize(240, 135) << false;
    QTest::newRow("4:3, bars left and right")
        << QSize(640, 480) << QSize(480, 270) << QSize(480, 270) << false;
    QTest::newRow("scaled up") << QSize(160, 90) << QSize(481, 270) << QSize(481, 270) << false;
    // Made for the size before a resize: the tile scales the picture itself, once.
    QTest::newRow("scaled for the old size") << QSize(960, 540) << QSize(480, 270) << QSize(240, 135) << true;
}

void TestTileRendering::DeviceScaledPictureLooksAsItDid()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, tile);
    QFETCH(QSize, scaledFor);
    QFETCH(bool, scaledHere);
    MakeTile(tile, false);
    QTest::qWait(20); // the first paint of the wall
    // The preparer fits the picture from BMP bytes for the scaledFor size, as the device side
    // would.
    PicturePreparer preparer;
    const QImage image = Pattern(picture);
    const PicturePreparer::Prepared prepared = preparer.Prepare(BmpBytes(image), scaledFor);
    QVERIFY(!prepared.fitted.isNull());
    const quint64 before = TilePainting::PicturesScaled();
    // The tile receives both the original and the fitted picture.
    m_tile->ProcessFittedCapture(prepared.picture, prepared.fitted);
    const QImage shown = Shown();
    // A device-fitted picture must match the tile's own smooth scaling within Differing's
    // tolerance.
    QCOMPARE(Differing(shown, Expected(*m_tile, image, false)), 0);
    // Only a picture fitted for a different size costs the tile one scaling of its own.
    QCOMPARE(TilePainting::PicturesScaled(), before + (scaledHere ? 1 : 0));
}

void TestTileRendering::RecycledPicturesStayWholeInTheQueue()
{
    // More pictures wait for their paints than the device's rings hold: none
    // of them is overwritten while it waits.
    MakeTile(QSize(320, 180), false);
    QTest::qWait(20);
    PicturePreparer preparer;
    QList<QRgb> colours;
    // One picture per queue slot, each in a distinct colour; for i = 2 that is qRgb(60, 195, 100).
    for (int i = 0; i < TilePictureQueue::DefaultCapacity; ++i) {
        colours.append(qRgb(30 * i, 255 - 30 * i, 100));
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(colours.last());
        // Each picture is fitted for the tile's current size, so the tile does no scaling of its
        // own.
        const PicturePreparer::Prepared prepared = preparer.Prepare(BmpBytes(picture), m_tile->size());
        m_tile->ProcessFittedCapture(prepared.picture, prepared.fitted);
    }
    // All pictures are waiting; none has been painted yet.
    QCOMPARE(m_tile->PictureQueue().Count(), colours.size());
    for (const QRgb colour : std::as_const(colours)) {
        m_tile->repaint();
        // Each repaint takes out the next picture in order, and it still holds the colour it was
        // filled with.
        QCOMPARE(m_tile->PictureQueue().LastPicture().pixel(10, 10), colour);
    }
    // After the last paint the screen shows the last colour.
    QCOMPARE(Shown().pixel(10, 10), colours.last());
}

// QTEST_MAIN builds the application these widget tests need and runs every private slot in
// declaration order, each with its data rows.
QTEST_MAIN(TestTileRendering)
#include "TestTileRendering.moc"
