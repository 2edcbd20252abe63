/*
 * Shows one device's pictures in a grid tile and serves the newest one over HTTP. Pictures arrive
 * in ProcessFittedCapture, which queues them, hands the original to the picture server and asks
 * for a paint. Each paintEvent takes one picture from the queue and draws it fitted with bars,
 * plus the stale note and frame. While the grab channel is up it also draws the name label and the
 * grab-width overlay. The device's callbacks (connected, parameters loaded, disconnected, timing
 * read) drive InitializeCanvas, which starts the server and registers the tile as a picture
 * receiver. Mouse timers fade the overlay, a click on it picks a grab width and restarts the
 * capture, and Detach tears everything down once.
 */
#include "preview/KSNSourcePreviewCanvas.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QtDebug>

#include "app/VantrelModule.h"
#include "device/WallDevice.h"
#include "preview/GrabWidthOverlay.h"
#include "preview/HTTPServer.h"
#include "preview/TilePainting.h"

// The timers and the server are children of the tile, so Qt deletes them with it; Detach also
// deletes the server explicitly and nulls the pointer.
KSNSourcePreviewCanvas::KSNSourcePreviewCanvas(
    int index, QWidget* parent, const QHostAddress& serverAddress, quint16 serverBasePort)
    : ThreadSafeCanvas(parent)
    , m_stalePictureTimer(new QTimer(this))
    , m_indx(index)
    , m_server(new HTTPServer(this))
    , m_overlayTimer(new QTimer(this))
    , m_mouseMoveTimer(new QTimer(this))
{
    m_stalePictureTimer->setSingleShot(true);
    connect(m_stalePictureTimer, &QTimer::timeout, this, &KSNSourcePreviewCanvas::StalePictureTimerAction);
    m_overlayTimer->setInterval(GrabWidthOverlay::FadeIntervalMs);
    connect(m_overlayTimer, &QTimer::timeout, this, &KSNSourcePreviewCanvas::OverlayTimerAction);
    m_mouseMoveTimer->setInterval(GrabWidthOverlay::MouseIdleMs);
    m_mouseMoveTimer->setSingleShot(true);
    connect(m_mouseMoveTimer, &QTimer::timeout, this, &KSNSourcePreviewCanvas::MouseMoveTimerAction);
    // Started here, so MouseMoveTimerAction runs once after MouseIdleMs and starts the overlay
    // timer even if the mouse never touches the tile.
    m_mouseMoveTimer->start();
    // Mouse tracking delivers moves with no button held, and each move keeps the overlay shown.
    setMouseTracking(true);
    m_attemptingAuxConnect = true;
    m_server->SetAddress(serverAddress);
    // A negative index counts as 0 and the sum is capped at 65535; with the default base of 8001,
    // tile 3 listens on 8004.
    m_server->SetPort(quint16(std::min<int>(serverBasePort + std::max(index, 0), 65535)));
    setAttribute(Qt::WA_NoSystemBackground);
    // Every paint covers the whole tile itself, so nothing beneath is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

KSNSourcePreviewCanvas::~KSNSourcePreviewCanvas()
{
    Detach();
}

WallDevice* KSNSourcePreviewCanvas::SourceDevice() const
{
    return m_sourceDevice;
}

void KSNSourcePreviewCanvas::SetSourceDevice(WallDevice* device)
{
    m_sourceDevice = device;
}

int KSNSourcePreviewCanvas::HRes() const
{
    // Until the device reports its width, 1920 is assumed so the overlay's labels and hit tests
    // have a width to work from.
    return m_hRes == 0 ? 1920 : m_hRes;
}

QString KSNSourcePreviewCanvas::DeviceName() const
{
    return m_sourceDevice ? m_sourceDevice->MyName() : QStringLiteral("Unknown");
}

quintptr KSNSourcePreviewCanvas::ReceiverKey() const
{
    return reinterpret_cast<quintptr>(this);
}

bool KSNSourcePreviewCanvas::GrabChannelUp() const
{
    return m_sourceDevice && m_sourceDevice->GrabSessionUp();
}

void KSNSourcePreviewCanvas::SetupHandler()
{
    WallDevice* device = m_sourceDevice;
    if (!device)
        return;
    connect(device, &WallDevice::BoxDisconnected, this,
        &KSNSourcePreviewCanvas::KSNDeviceDisconnectedEventHandler);
    // These two handlers are plain callbacks, not Qt connections, so nothing disconnects them
    // automatically. The QPointer skips the call if the tile is already deleted, and Detach clears
    // both.
    QPointer<KSNSourcePreviewCanvas> self(this);
    // Both come from this tile's device, which the tile already holds.
    device->SetParametersLoadedHandler([self](KSNDevice*) {
        if (self)
            self->KSNDeviceParametersLoadedEventHandler(self->SourceDevice());
    });
    device->SetConnectedHandler([self](KSNDevice*) {
        if (self)
            self->KSNDeviceConnectedEventHandler(self->SourceDevice());
    });
    connect(device, &WallDevice::TimingInfoRead, this,
        &KSNSourcePreviewCanvas::KSNDeviceTimingInfoReadEventHandler);
    WireStatus(device);
}

void KSNSourcePreviewCanvas::KSNDeviceConnectedEventHandler(WallDevice* /*device*/)
{
    m_deviceConnected = true;
}

void KSNSourcePreviewCanvas::KSNDeviceParametersLoadedEventHandler(WallDevice* device)
{
    // Loaded parameters imply a connection, so the flag is set here too, even if the connected
    // callback has not run.
    m_deviceConnected = true;
    InitializeCanvas();
    m_draw = true;
    // The source's width for the overlay, read without holding the GUI thread;
    // until it is known the overlay offers the widths of 1920.
    if (device && m_hRes == 0) {
        QPointer<KSNSourcePreviewCanvas> self(this);
        // The answer may come after the tile is gone, which self checks; a width of 0 or less is
        // ignored, leaving HRes at its 1920 default.
        device->RequestTiming([self](int width) {
            if (self && width > 0)
                self->m_hRes = width;
        });
    }
}

void KSNSourcePreviewCanvas::KSNDeviceDisconnectedEventHandler()
{
    m_attemptingAuxConnect = false;
    m_deviceConnected = false;
    // The next session may show another source.
    m_hRes = 0;
    m_queue.ClearAll();
    RefreshThreadSafe(0, 0, 0, 0);
}

void KSNSourcePreviewCanvas::KSNDeviceTimingInfoReadEventHandler()
{
    if (WallDevice* device = m_sourceDevice) {
        const int width = device->HRes();
        if (width > 0)
            m_hRes = width;
    }
}

void KSNSourcePreviewCanvas::InitializeCanvas()
{
    // A closed tile never restarts its server or its grab.
    if (m_closed)
        return;
    qDebug() << "Initializing The Canvas";
    if (m_server)
        m_server->Listen();
    WallDevice* device = m_sourceDevice;
    if (!device)
        return;
    device->SetPreviewSize(size());
    if (device->Connected()) {
        // If AddPictureReceiver throws, m_inited stays unchanged, so a tile not yet initialised
        // remains so and a later call tries again.
        try {
            m_attemptingAuxConnect = true;
            device->AddPictureReceiver(this);
        } catch (...) {
            return;
        }
    }
    // On the first successful pass m_attemptingAuxConnect stays true; every pass after that clears
    // it.
    if (m_inited)
        m_attemptingAuxConnect = false;
    m_inited = true;
}

void KSNSourcePreviewCanvas::ProcessImageCapture(const QImage& picture)
{
    ProcessFittedCapture(picture, QImage());
}

void KSNSourcePreviewCanvas::ProcessFittedCapture(const QImage& picture, const QImage& fitted)
{
    // A closed tile takes no more pictures.
    if (m_closed)
        return;
    // The device's scaled copy when it was made for the tile's size now; a
    // picture scaled for the size before a resize is scaled again from the
    // original at the paint.
    const bool fits
        = !fitted.isNull() && fitted.size() == TilePainting::AspectFit(picture.size(), size()).size();
    // The device's copy is queued only when its size equals the aspect fit of the picture into the
    // tile as it is now; otherwise the full picture is queued and PaintPicture scales it.
    m_queue.Push(fits ? fitted : picture);
    m_stalePictureTimer->start(TilePainting::StalePictureMs);
    // The picture server and HTTPPic always get the unscaled original.
    m_httpPic = picture;
    if (m_server)
        m_server->SetPicture(picture);
    if (!m_closing) {
        // Paints combine: pictures that come faster wait in the queue.
        update();
        emit CheckWindowState();
    }
}

void KSNSourcePreviewCanvas::ResetCapture()
{
    if (m_closed)
        return;
    if (WallDevice* device = m_sourceDevice) {
        // The chosen grab width is handed to the device before it restarts its capture.
        device->SetGrabResolution(m_grabResolution);
        device->ResetCapture();
    }
    RefreshThreadSafe(0, 0, 0, 0);
    // paintEvent shows only background while m_draw is false, so the tile draws nothing from the
    // cleared queue until InitializeCanvas has run again.
    m_draw = false;
    m_queue.Clear();
    InitializeCanvas();
    m_draw = true;
}

void KSNSourcePreviewCanvas::Pause_or_Restart_Capture(bool restart)
{
    WallDevice* device = m_sourceDevice;
    // Pausing hides the tile and stops picture delivery. Restarting adds the receiver again and
    // defers ResetCapture to a later event-loop pass through a zero-delay timer.
    if (!restart) {
        setVisible(false);
        m_draw = false;
        if (device)
            device->RemovePictureReceiver(this);
        return;
    }
    if (device)
        device->AddPictureReceiver(this);
    QTimer::singleShot(0, this, &KSNSourcePreviewCanvas::ResetCapture);
    setVisible(true);
}

void KSNSourcePreviewCanvas::Close()
{
    if (m_closed)
        return;
    qDebug() << "Closing down objects";
    Detach();
    QWidget::close();
}

// Runs once, guarded by m_closed. It stops the timers, removes the receiver if the tile was
// initialised and destroys the server. It then drops the device's signal connections and both
// callbacks, closes an initialised device and forgets it. Afterwards every method that checks
// m_closed does nothing.
void KSNSourcePreviewCanvas::Detach()
{
    if (m_closed)
        return;
    m_closed = true;
    m_stalePictureTimer->stop();
    m_overlayTimer->stop();
    m_mouseMoveTimer->stop();
    WallDevice* device = m_sourceDevice;
    if (m_inited && device)
        device->RemovePictureReceiver(this);
    if (m_server) {
        m_server->StopListening();
        delete m_server;
        m_server = nullptr;
    }
    if (device) {
        disconnect(device, nullptr, this, nullptr);
        device->SetParametersLoadedHandler({});
        device->SetConnectedHandler({});
        if (m_inited)
            device->DoClose();
    }
    m_sourceDevice = nullptr;
}

void KSNSourcePreviewCanvas::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // Where nothing else is drawn the tile shows the wall's background.
    const QColor background = palette().color(QPalette::Window);
    WallDevice* device = m_sourceDevice;
    // Until the tile is initialised, has a device and has drawing enabled, it shows only
    // background.
    if (!m_inited || !device || !m_draw) {
        painter.fillRect(rect(), background);
        return;
    }
    const QSize tile = size();
    const QImage picture = m_queue.TakeForPaint();
    // The name label goes over a picture, and over a status only where it
    // leaves the status its room.
    bool nameHasRoom = true;
    if (picture.isNull()) {
        // With no picture queued, the status text is painted instead.
        nameHasRoom = PaintStatusText(painter);
    } else {
        // Still wanted for an overlay scaled into a narrow tile.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        PaintPicture(painter, picture, background);
        PaintPictureNote(painter, tile);
        ++m_currentFrames;
    }
    // One picture leaves the queue per paint: the next one gets a paint of its own.
    if (m_queue.Count() > 0)
        update();
    m_paintedNameLabel = false;
    if (!GrabChannelUp())
        return;
    // Without "Labels Visible" the name fades in and out with the overlay.
    const int nameOpacity = m_labelsOn ? 100 : 2 * m_theFill;
    // Each paint calls CreateControlOverlay, which also advances the fade by one step, whether or
    // not the overlay ends up drawn.
    m_overlay = CreateControlOverlay();
    m_paintedNameLabel = nameOpacity > 0 && nameHasRoom;
    if (m_paintedNameLabel) {
        PrepareNameLabel(tile);
        // 2 * m_theFill turns fill 30 into 60% opacity; from fill 50 up, the cap of 100 leaves the
        // label fully opaque.
        PaintTileText(painter, m_nameLabel, TilePainting::NameLabelOrigin(tile, m_nameWidth),
            std::min(nameOpacity, 100) / 100.0);
    }
    // The overlay's place is stored for the hit tests in Event_MouseDown and ProcessMouseDown.
    const GrabWidthOverlay::Placement placement = GrabWidthOverlay::Place(tile);
    m_overlayLeft = placement.topLeft.x();
    m_overlayTop = placement.topLeft.y();
    // At fill 0 the overlay is fully faded and not drawn, though its place is still recorded.
    if (m_theFill > 0)
        painter.drawImage(QRect(placement.topLeft, placement.drawn), m_overlay);
}

void KSNSourcePreviewCanvas::resizeEvent(QResizeEvent* event)
{
    // The device is told the new size so it can fit later pictures to it; ProcessFittedCapture
    // rejects copies made for the old size.
    ThreadSafeCanvas::resizeEvent(event);
    if (WallDevice* device = m_sourceDevice; device && !m_closed)
        device->SetPreviewSize(size());
}

void KSNSourcePreviewCanvas::PaintPicture(QPainter& painter, const QImage& picture, const QColor& background)
{
    const QSize tile = size();
    // Scaled once per picture and tile size; a paint only copies it.
    if (picture.cacheKey() != m_scaledKey || tile != m_scaledFor) {
        m_scaled = TilePainting::ScaleToFit(picture, tile);
        m_scaledKey = picture.cacheKey();
        m_scaledFor = tile;
    }
    const QRect fitted = TilePainting::AspectFit(picture.size(), tile);
    // With WA_OpaquePaintEvent nothing clears the tile beforehand, so a picture with alpha, or
    // none at all, needs the whole tile filled first.
    if (m_scaled.isNull() || m_scaled.hasAlphaChannel()) {
        painter.fillRect(rect(), background);
    } else {
        // Only the bars beside the picture.
        for (const QRect& bar : QRegion(rect()).subtracted(QRegion(fitted)))
            painter.fillRect(bar, background);
    }
    if (!m_scaled.isNull())
        painter.drawImage(fitted.topLeft(), m_scaled);
}

void KSNSourcePreviewCanvas::PaintTileText(
    QPainter& painter, const QStaticText& text, const QPointF& baseline, qreal opacity)
{
    painter.setFont(m_nameFont);
    QColor colour = VantrelModule::TextColors;
    // Opacity from 0 to 1 becomes the colour's alpha. The caller passes a baseline, and moving up
    // by the font's ascent gives the text's top edge, which is what DrawText receives.
    colour.setAlphaF(opacity);
    TilePainting::DrawText(painter, baseline - QPointF(0, m_nameAscent), text, colour);
}

void KSNSourcePreviewCanvas::PaintPictureNote(QPainter& painter, const QSize& tile)
{
    // Drawn on the picture itself, whatever the label setting: a frozen
    // picture must never pass for a live one.
    const WallDevice* device = m_sourceDevice;
    const DeviceStatus status = device ? device->Status() : DeviceStatus();
    // The frame says it on a tile of any size, also where no line fits.
    m_paintedStaleFrame = TilePainting::PictureIsOld(status);
    if (m_paintedStaleFrame)
        TilePainting::DrawStaleFrame(painter, rect(), VantrelModule::TextColors);
    const QString note = TilePainting::PictureNoteText(status);
    m_paintedPictureNote = note;
    m_paintedPictureNoteLines.clear();
    if (note.isEmpty())
        return;
    // The note uses the name label's font, so that font is prepared for this tile first.
    PrepareNameLabel(tile);
    // Laid out again only when the text or the tile's size changes.
    if (note != m_pictureNoteText || tile != m_pictureNoteSize) {
        m_pictureNoteText = note;
        m_pictureNoteSize = tile;
        m_pictureNoteLines.clear();
        m_pictureNoteLineTexts = TilePainting::PictureNoteLines(note, QFontMetricsF(m_nameFont), tile);
        for (const QString& line : std::as_const(m_pictureNoteLineTexts)) {
            QStaticText& laid = m_pictureNoteLines.emplace_back(line);
            laid.setTextFormat(Qt::PlainText);
            laid.prepare(QTransform(), m_nameFont);
        }
    }
    // Recorded each paint for PaintedPictureNoteLines, even when the cached layout was reused.
    m_paintedPictureNoteLines = m_pictureNoteLineTexts;
    QPointF baseline = TilePainting::StalePictureOrigin(tile);
    const qreal lineStep = QFontMetricsF(m_nameFont).lineSpacing();
    for (const QStaticText& line : std::as_const(m_pictureNoteLines)) {
        PaintTileText(painter, line, baseline, 1.0);
        // Lines stack downward from StalePictureOrigin by the font's line spacing.
        baseline.ry() += lineStep;
    }
}

QString KSNSourcePreviewCanvas::CurrentPictureNote() const
{
    const WallDevice* device = m_sourceDevice;
    return device ? TilePainting::PictureNoteText(device->Status()) : QString();
}

void KSNSourcePreviewCanvas::StalePictureTimerAction()
{
    // Each new picture restarts this timer with StalePictureMs. After that it repaints and rearms
    // every 1000 ms, and stops once the tile is closed or holds no last picture.
    if (m_closed || m_queue.LastPicture().isNull())
        return;
    // Once a second while the picture stays old, so its age keeps counting.
    update();
    m_stalePictureTimer->start(1000);
}

void KSNSourcePreviewCanvas::PrepareNameLabel(const QSize& tile)
{
    const QString name = DeviceName();
    // The rounded pixel size, at least 1, forms the cache key together with the name and the tile
    // width; any change lays the label out again.
    const int pixelSize = std::max(qRound(TilePainting::NameLabelSize(tile.width())), 1);
    if (pixelSize == m_namePixelSize && name == m_labelName && tile.width() == m_labelTileWidth)
        return;
    m_nameFont = TilePainting::TileFont(TilePainting::NameLabelSize(tile.width()));
    m_namePixelSize = pixelSize;
    m_labelName = name;
    m_labelTileWidth = tile.width();
    const QString shown = TilePainting::NameLabelText(name, QFontMetricsF(m_nameFont, this), tile.width());
    const QFontMetrics metrics(m_nameFont, this);
    m_nameWidth = metrics.horizontalAdvance(shown);
    m_nameAscent = metrics.ascent();
    m_nameLabel.setTextFormat(Qt::PlainText);
    m_nameLabel.setText(shown);
    m_nameLabel.prepare(QTransform(), m_nameFont);
}

QImage KSNSourcePreviewCanvas::CreateControlOverlay()
{
    // StepFade takes the current fill and m_moused and gives the next fill and whether fading is
    // finished, in which case the repaint timer stops.
    const GrabWidthOverlay::Fade fade = GrabWidthOverlay::StepFade(m_theFill, m_moused);
    m_theFill = fade.fill;
    if (fade.stopTimer)
        m_overlayTimer->stop();
    const int hRes = HRes();
    // Recomputed on every call, even when the cached image is returned below.
    m_filledOption = GrabWidthOverlay::FilledOption(hRes, m_grabResolution);
    // Most paints change none of what the picture shows.
    const QRgb text = VantrelModule::TextColors.rgba();
    if (!m_overlay.isNull() && m_overlayFill == m_theFill && m_overlayHRes == hRes
        && m_overlayOption == m_filledOption && m_overlayText == text)
        return m_overlay;
    m_overlayFill = m_theFill;
    m_overlayHRes = hRes;
    m_overlayOption = m_filledOption;
    m_overlayText = text;

    QImage overlay(GrabWidthOverlay::Width, GrabWidthOverlay::Height, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    // At fill 0 a fully transparent image is built and cached.
    if (m_theFill == 0)
        return overlay;
    const auto withOpacity = [](QColor colour, int percent) {
        colour.setAlphaF(std::clamp(percent, 0, 100) / 100.0);
        return colour;
    };
    QPainter painter(&overlay);
    painter.setRenderHint(QPainter::Antialiasing);
    // The panel is inset 5 px. Its outline uses twice the fill as a percentage of opacity, its
    // body the fill itself, both clamped to 0 to 100.
    const QRectF panel(5, 5, GrabWidthOverlay::PanelWidth, GrabWidthOverlay::PanelHeight);
    const QColor textColour = VantrelModule::TextColors;
    TilePainting::DrawOutlined(painter, withOpacity(textColour, 2 * m_theFill), 2.5,
        withOpacity(QColor(0xCC, 0xCC, 0xCC), m_theFill), [&] { painter.drawRoundedRect(panel, 7.5, 7.5); });

    const auto drawCentred = [&painter](const QString& label, qreal x, qreal baseline) {
        const qreal width = painter.fontMetrics().horizontalAdvance(label);
        TilePainting::DrawText(painter, QPointF(x - width / 2, baseline), label, painter.pen().color());
    };
    QFont font = painter.font();
    font.setPixelSize(GrabWidthOverlay::TitleTextSize);
    painter.setFont(font);
    painter.setPen(withOpacity(textColour, 2 * m_theFill));
    drawCentred(GrabWidthOverlay::Title(), GrabWidthOverlay::TitleX, GrabWidthOverlay::TitleY);
    font.setPixelSize(GrabWidthOverlay::LabelTextSize);
    painter.setFont(font);
    const QStringList labels = GrabWidthOverlay::Labels(hRes);
    // One centred label and one circle per option; only the circle of m_filledOption is filled,
    // the rest are just outlined.
    for (int k = 0; k < GrabWidthOverlay::Options; ++k) {
        painter.setPen(withOpacity(textColour, 2 * m_theFill));
        drawCentred(labels[k], GrabWidthOverlay::LabelX(k), GrabWidthOverlay::LabelY);
        const qreal r = GrabWidthOverlay::CircleSize / 2.0;
        const QPointF centre(GrabWidthOverlay::CircleX(k, labels[k]), GrabWidthOverlay::CircleY);
        TilePainting::DrawOutlined(painter, withOpacity(textColour, 2 * m_theFill), 2,
            k == m_filledOption ? withOpacity(textColour, 2 * m_theFill) : QColor(Qt::transparent),
            [&] { painter.drawEllipse(centre, r, r); });
    }
    return overlay;
}

void KSNSourcePreviewCanvas::Event_MouseEnter()
{
    m_moused = true;
    // Entering or moving restarts both timers: the fade keeps running and the idle countdown
    // starts over, so the overlay stays while the mouse moves.
    m_overlayTimer->start();
    m_mouseMoveTimer->start();
}

void KSNSourcePreviewCanvas::Event_MouseMove()
{
    Event_MouseEnter();
}

void KSNSourcePreviewCanvas::Event_MouseExit()
{
    m_moused = false;
    m_overlayTimer->start();
}

void KSNSourcePreviewCanvas::MouseMoveTimerAction()
{
    // No movement for MouseIdleMs counts as leaving: the overlay fades out even though the pointer
    // is still over the tile.
    m_moused = false;
    m_overlayTimer->start();
}

void KSNSourcePreviewCanvas::OverlayTimerAction()
{
    // Each tick only asks for a paint; the fade advances in CreateControlOverlay during that
    // paint.
    update();
}

void KSNSourcePreviewCanvas::Event_MouseDown(int x, int y)
{
    // The hit test uses the overlay's place from the latest paint, and a click elsewhere goes to
    // the MouseDown signal.
    if (!m_overlay.isNull() && GrabWidthOverlay::Contains(OverlayTopLeft(), x, y)) {
        ProcessMouseDown(x, y);
        return;
    }
    emit MouseDown(x, y);
}

void KSNSourcePreviewCanvas::ProcessMouseDown(int x, int y)
{
    if (m_overlay.isNull())
        return;
    // Coordinates are made relative to the overlay's top-left corner; a negative result means no
    // option was hit.
    const int option = GrabWidthOverlay::HitOption(x - m_overlayLeft, y - m_overlayTop, width(), HRes());
    if (option < 0)
        return;
    m_filledOption = option;
    // A new width restarts the device's grab with it.
    m_grabResolution = GrabWidthOverlay::WidthFor(option, HRes());
    ResetCapture();
}

QStringList KSNSourcePreviewCanvas::ContextMenuItems()
{
    return { QStringLiteral("Grab High Quality Full Resolution Image"), QStringLiteral("Reset Connection"),
        QStringLiteral("Reboot") };
}

void KSNSourcePreviewCanvas::ConstructContextualMenu(QMenu* menu)
{
    for (const QString& text : ContextMenuItems())
        menu->addAction(text);
}

void KSNSourcePreviewCanvas::ContextualMenuAction(const QString& text)
{
    const QStringList items = ContextMenuItems();
    WallDevice* device = m_sourceDevice;
    // Items are matched by their text, ignoring case, in ContextMenuItems order; any other text
    // does nothing.
    if (text.compare(items[0], Qt::CaseInsensitive) == 0) {
        // The window runs the grab: it knows whether a save is still open.
        emit HighResGrabRequested(this);
    } else if (text.compare(items[1], Qt::CaseInsensitive) == 0) {
        // The device drops its picture connections and grab session and starts them again.
        ResetCapture();
    } else if (text.compare(items[2], Qt::CaseInsensitive) == 0) {
        if (device)
            device->Reboot();
    }
}

void KSNSourcePreviewCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    ConstructContextualMenu(menu);
    QPointer<KSNSourcePreviewCanvas> self(this);
    // The menu is a child of the tile and deletes itself on close; the QPointer skips the action
    // if the tile is gone.
    connect(menu, &QMenu::triggered, this, [self](QAction* action) {
        if (self)
            self->ContextualMenuAction(action->text());
    });
    // Not exec(): the menu must not run an event loop of its own.
    menu->popup(event->globalPos());
}

void KSNSourcePreviewCanvas::mousePressEvent(QMouseEvent* event)
{
    // A contextual click belongs to the context menu.
    if (event->button() != Qt::LeftButton) {
        // An ignored press is passed on to the parent widget.
        event->ignore();
        return;
    }
    // position() is fractional and is truncated to whole pixels for the overlay hit test.
    Event_MouseDown(int(event->position().x()), int(event->position().y()));
}

void KSNSourcePreviewCanvas::mouseMoveEvent(QMouseEvent* /*event*/)
{
    Event_MouseMove();
}

void KSNSourcePreviewCanvas::enterEvent(QEnterEvent* /*event*/)
{
    Event_MouseEnter();
}

void KSNSourcePreviewCanvas::leaveEvent(QEvent* /*event*/)
{
    Event_MouseExit();
}
