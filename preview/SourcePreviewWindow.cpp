/*
 * Runs the main window's wall of device tiles. After the first show it loads the devices through
 * the model, then DoResize(true) creates, wires and places one tile per device and
 * CheckWindowSize(true) fits the window to the screen and sets m_inited, after which each resize
 * only re-lays out the existing tiles. Clicking a tile zooms it over the wall and pauses the rest
 * until Escape; the wheel scrolls them all. A tile's full-resolution grab runs from its request
 * through its device to HiQImageSaver, with m_savingTiles blocking a new grab until the save ends.
 * Closing closes every tile and device and quits.
 */
#include "preview/SourcePreviewWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QtDebug>

#include <exception>

#include "app/App.h"
#include "app/AppPictures.h"
#include "app/DesktopOpener.h"
#include "app/ErrorTimer.h"
#include "app/MainMenuBar.h"
#include "app/MessageService.h"
#include "app/SplashScreen.h"
#include "app/SupportMail.h"
#include "app/VantrelConfig.h"
#include "app/WindowExtensions.h"
#include "device/ThreadPoolManager.h"
#include "device/WallDevice.h"
#include "preview/HiQImageSaver.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/TileGridGeometry.h"
#include "preview/WallModel.h"
#include "preview/WallScrolling.h"
#include "preview/WindowUpdateCheck.h"
#include "setup/SetupWindow.h"
#include "update/UpdateCheckLauncher.h"

namespace {

// Falls back to the primary screen when the window's screen cannot be found.
QScreen* ScreenOf(const QWidget* window)
{
    QScreen* screen = WindowExtensions::GetScreen(window);
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

SourcePreviewWindow::SourcePreviewWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_model(new WallModel(this))
    , m_wall(new QWidget(this))
    , m_updateCheck(new WindowUpdateCheck(this))
{
    connect(m_model, &WallModel::MessageRaised, this, &SourcePreviewWindow::ShowMessage);
    connect(m_model, &WallModel::SettingsFileMissing, this, [this](const QString&, const QString& message) {
        // The sheet opens once the message is dismissed: opened together, the
        // sheet would cover the message and its OK would open nothing.
        QPointer<SourcePreviewWindow> self(this);
        MessageService::Show(this, message, [self] {
            if (!self)
                return;
            // The window shrinks to a content height of five pixels before the sheet opens.
            self->SetContentHeight(5);
            self->OpenSetupSheet();
        });
    });
    // Set by run.sh's demo, so nobody takes its simulated wall for their own.
    const QString demo = qEnvironmentVariableIsSet("VANTREL_DEMO")
        ? QStringLiteral(" - Demo: simulated extenders in a network of their own")
        : QString();
    setWindowTitle(QStringLiteral("Vantrel") + QChar(0x2122) + QStringLiteral(" by Brimvale") + demo);
    setMenuBar(MainMenuBar::Instance());
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    m_wall->setAutoFillBackground(true);
    m_wall->setPalette(black);
    setCentralWidget(m_wall);
    // The wall is black; the menu bar keeps the desktop's colours so it stays readable.
    QPalette menuColours = QGuiApplication::palette();
    for (const auto role : { QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText })
        menuColours.setColor(
            role, menuColours.color(role)); // marks them as set, so the black is not inherited
    menuBar()->setPalette(menuColours);
    // Starts at 480 by 270 of content; the chrome height is added so the menu bar does not eat
    // into it.
    resize(480, 270 + ChromeHeight());
    AddMenuHandlers();
}

void SourcePreviewWindow::AddMenuHandlers()
{
    MainMenuBar* bar = MainMenuBar::Instance();
    // Items missing from the shared menu bar are skipped; found ones are enabled and routed to
    // this window.
    const auto bind = [this, bar](const char* name, void (SourcePreviewWindow::*handler)()) {
        if (QAction* item = bar->Item(QLatin1String(name))) {
            item->setEnabled(true);
            connect(item, &QAction::triggered, this, handler);
        }
    };
    bind("Settings", &SourcePreviewWindow::Settings_Action);
    bind("FileAboutVantrel", &SourcePreviewWindow::FileAboutVantrel_Action);
    bind("CheckForNew", &SourcePreviewWindow::CheckForNew_Action);
    bind("OpenManual", &SourcePreviewWindow::OpenManual_Action);
    bind("EmailSupport", &SourcePreviewWindow::EmailSupport_Action);
}

void SourcePreviewWindow::Settings_Action()
{
    OpenSetupSheet();
}

void SourcePreviewWindow::OpenSetupSheet()
{
    SetupWindow::Instance()->ShowWithin(this, -1);
}

void SourcePreviewWindow::FileAboutVantrel_Action()
{
    // Shown after start-up, the splash opens as the About box.
    SplashScreen* about = SplashScreen::Instance();
    about->show();
    about->raise();
}

void SourcePreviewWindow::CheckForNew_Action()
{
    // The checker reports every outcome itself; a completed download quits
    // through this window's close so the devices are closed first.
    QPointer<SourcePreviewWindow> self(this);
    UpdateCheckLauncher::CheckForNew(this, QRLTransparent(), false, [self] {
        if (self)
            self->close();
    });
}

void SourcePreviewWindow::OpenManual_Action()
{
    const QString manual = QDir::toNativeSeparators(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VantrelManual.pdf")));
    // Checking for the file first separates a missing manual from one that no program can open.
    if (!QFileInfo(manual).isFile()) {
        ShowMessage(
            QStringLiteral("The manual was not found.  It belongs beside the program: %1").arg(manual));
        return;
    }
    QPointer<SourcePreviewWindow> self(this);
    // The result comes back later; self guards against the window having been destroyed by then.
    DesktopOpener::Open(QUrl::fromLocalFile(manual), this, [self, manual](bool opened) {
        if (self && !opened)
            self->ShowMessage(
                QStringLiteral("No program on this computer could open the manual.  It is the PDF file %1")
                    .arg(manual));
    });
}

void SourcePreviewWindow::EmailSupport_Action()
{
    const QString address = VantrelConfig::Current().SupportEmail;
    if (address.isEmpty()) {
        ShowMessage(QStringLiteral("No support e-mail address is configured."));
        return;
    }
    QPointer<SourcePreviewWindow> self(this);
    // Only a non-empty problem text is shown, and only while the window still exists.
    SupportMail::Open(address, this, [self](const QString& problem) {
        if (self && !problem.isEmpty())
            self->ShowMessage(problem);
    });
}

SourcePreviewWindow::~SourcePreviewWindow()
{
    // Closes tiles and devices even when the window is destroyed without a close event.
    CloseAllDevices();
}

void SourcePreviewWindow::SetPictureServerSettings(const PictureServerSettings& settings)
{
    m_serverSettings = settings;
}

int SourcePreviewWindow::DeviceColumns() const
{
    return m_model->DeviceColumns();
}

void SourcePreviewWindow::SetDeviceColumns(int columns)
{
    m_model->SetDeviceColumns(columns);
}

bool SourcePreviewWindow::AllOnScreen() const
{
    return m_model->AllOnScreen();
}

void SourcePreviewWindow::SetAllOnScreen(bool allOnScreen)
{
    m_model->SetAllOnScreen(allOnScreen);
}

QList<KSNSourcePreviewCanvas*> SourcePreviewWindow::PreviewCanvases() const
{
    QList<KSNSourcePreviewCanvas*> tiles;
    // Destroyed tiles leave null pointers in the list; they are left out here, so callers get only
    // live tiles.
    for (const QPointer<KSNSourcePreviewCanvas>& tile : m_previewCanvases)
        if (tile)
            tiles.append(tile);
    return tiles;
}

void SourcePreviewWindow::ShowMessage(const QString& message)
{
    MessageService::Show(this, message);
}

int SourcePreviewWindow::ChromeHeight() const
{
    // A native menu bar lives outside the window and takes none of its height.
    return menuBar() && !menuBar()->isNativeMenuBar() ? menuBar()->sizeHint().height() : 0;
}

void SourcePreviewWindow::SetContentHeight(int height)
{
    resize(width(), height + ChromeHeight());
}

void SourcePreviewWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show opens the wall; the zero-delay timer runs Open after this event returns.
    if (!m_opened) {
        m_opened = true;
        QTimer::singleShot(0, this, &SourcePreviewWindow::Open);
    }
}

void SourcePreviewWindow::Open()
{
    // Set here too, so calling Open directly also keeps a later first show from opening the wall
    // again.
    m_opened = true;
    // The wall's pointer is the finger, over every window of the application;
    // a second open changes it rather than stacking another.
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(QCursor(Qt::PointingHandCursor));
    else
        QGuiApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor));
    // The window takes the full available width of its screen and sits a title bar's height below
    // its top; its height stays until the tiles are laid out.
    const QRect available = ScreenOf(this)->availableGeometry();
    resize(available.width(), height());
    move(available.left(), available.top() + TileGridGeometry::TitleBarHeight);
    ErrorTimer::Suppress = true;
    m_updateCheck->Start();
    // Tiles are created and the window fitted only when the model loaded its data.
    if (LoadData()) {
        DoResize(true);
        CheckWindowSize(true);
    }
}

bool SourcePreviewWindow::LoadData()
{
    return m_model->LoadData();
}

void SourcePreviewWindow::DoResize(bool create)
{
    // Before the first creation pass, re-layout calls have no tiles to place and do nothing.
    if (!m_inited && !create)
        return;
    const QList<WallDevice*> devices = m_model->WallDevices();
    const TileGridGeometry::Layout layout = TileGridGeometry::Compute(
        int(devices.size()), width(), m_model->AllOnScreen(), m_model->DeviceColumns());
    NumberofRows = layout.rows;
    CanvasWidth = layout.tileWidth;
    CanvasHeight = layout.tileHeight;
    qDebug() << "Creating Device Canvases";
    // A creation pass makes one tile per device; a re-layout pass walks the existing tiles,
    // skipping destroyed ones, and only moves and resizes them.
    const int count = create ? int(devices.size()) : int(m_previewCanvases.size());
    for (int i = 0; i < count; ++i) {
        KSNSourcePreviewCanvas* tile = nullptr;
        if (create) {
            qDebug() << "Creating New Canvas";
            // Each tile gets its index with the server address and base port;
            // PictureServerSettings puts tile i on BasePort + i.
            tile = new KSNSourcePreviewCanvas(i, m_wall, m_serverSettings.Address, m_serverSettings.BasePort);
            tile->SetSourceDevice(devices[i]);
            tile->SetupHandler();
            // The window filters the tile's events so wheel turns over a tile scroll the whole
            // wall.
            tile->installEventFilter(this);
            // The full-resolution grab's picture is saved from here, after the
            // device's delivery has returned; the tile's live grab restarts after.
            connect(tile, &KSNSourcePreviewCanvas::HighResGrabRequested, this,
                &SourcePreviewWindow::GrabHighResImage);
            QPointer<KSNSourcePreviewCanvas> grabbing(tile);
            connect(
                devices[i], &WallDevice::HighResPictureReady, tile, [this, grabbing](const QImage& picture) {
                    if (grabbing)
                        SaveHiQCapture(grabbing, picture);
                });
            connect(
                devices[i], &WallDevice::HighResGrabFailed, tile, [this, grabbing](const QString& message) {
                    // A failed grab is reported, then the tile's capture is reset, as after a
                    // finished save.
                    ShowMessage(message);
                    if (grabbing)
                        grabbing->ResetCapture();
                });
            connect(tile, &KSNSourcePreviewCanvas::MouseDown, this,
                [this, tile](int x, int y) { ViewCanvas_MouseDown(tile, x, y); });
        } else {
            qDebug() << "Grabbed Existing Canvas";
            tile = m_previewCanvases[i];
            if (!tile)
                continue;
        }
        tile->SetLabelsOn(m_model->LabelsVisible());
        const QRect cell = layout.TileRect(i);
        tile->setGeometry(cell);
        // These record the tile's grid place and size; un-zooming with Escape returns to them and
        // wheel scrolling updates them.
        tile->CanvasWidth = CanvasWidth;
        tile->CanvasHeight = CanvasHeight;
        tile->OriginalLeft = cell.left();
        tile->OriginalTop = cell.top();
        qDebug() << "Set Canvas Size and Position.";
        if (create) {
            qDebug() << "Setting initial settings";
            WallDevice* device = devices[i];
            tile->OriginalWidth = CanvasWidth;
            tile->OriginalHeight = CanvasHeight;
            // QRect's bottom() is inclusive, so +1 gives the edge: a tile at top 270 with height
            // 270 sets 540. Each created tile sets it, so the last one created decides.
            SetContentHeight(cell.bottom() + 1);
            tile->CaptureTime = CaptureTime;
            m_previewCanvases.append(tile);
            qDebug() << "Setting Attempt Connect Timer";
            // Each device's session starts only after its tile is wired to its signals.
            device->StartLiteSession();
            tile->SetInited(true);
            tile->show();
        }
        qDebug() << "Done with creating canvas.  Step to next item in loop.";
    }
    qDebug() << "Done with DoResize";
}

void SourcePreviewWindow::CheckWindowSize(bool create)
{
    qDebug() << "Starting CheckWindowsize";
    QScreen* screen = ScreenOf(this);
    // The primary screen's available area, or the window's own screen's when there is no primary.
    const QRect screen0 = QGuiApplication::primaryScreen()
        ? QGuiApplication::primaryScreen()->availableGeometry()
        : screen->availableGeometry();
    // The grid's height counts the menu bar too, as the window's height does.
    const QRect bounds = frameGeometry();
    // The wanted frame height is rows times tile height plus the in-window menu bar plus the
    // frame's decoration: two rows of 270 with no in-window menu and a 30-pixel frame ask for 570.
    const QRect target = TileGridGeometry::CheckWindowSize(create, bounds, screen->availableGeometry(),
        screen0, NumberofRows * CanvasHeight + ChromeHeight() + (frameGeometry().height() - height()));
    if (target != bounds) {
        // Margins between frame and client area turn the frame-sized target back into the client
        // geometry setGeometry expects.
        const QMargins frame(geometry().left() - bounds.left(), geometry().top() - bounds.top(),
            bounds.right() - geometry().right(), bounds.bottom() - geometry().bottom());
        setGeometry(target.marginsRemoved(frame));
    }
    if (create) {
        qDebug() << "Setting Inited to True";
        // From here on, resizes re-lay out the tiles.
        m_inited = true;
    }
    qDebug() << "Done with CheckWindowSize";
}

void SourcePreviewWindow::CloseAllDevices()
{
    for (const QPointer<KSNSourcePreviewCanvas>& tile : m_previewCanvases) {
        if (!tile)
            continue;
        // Each device's capture is stopped before its tile closes; the model then closes the
        // devices themselves.
        if (WallDevice* device = tile->SourceDevice()) {
            device->StopCapture();
        }
        tile->Close();
        // deleteLater defers destruction until control returns to the event loop.
        tile->deleteLater();
    }
    m_previewCanvases.clear();
    m_model->CloseAllDevices();
}

void SourcePreviewWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // m_resizing stops re-entry when the re-layout itself resizes the window through
    // CheckWindowSize.
    if (!m_inited || m_resizing)
        return;
    m_resizing = true;
    Event_Resized();
    m_resizing = false;
}

int SourcePreviewWindow::LastCanvasBottom() const
{
    const QList<KSNSourcePreviewCanvas*> tiles = PreviewCanvases();
    return tiles.isEmpty() ? 0 : tiles.last()->y() + tiles.last()->height();
}

int SourcePreviewWindow::FirstCanvasTop() const
{
    const QList<KSNSourcePreviewCanvas*> tiles = PreviewCanvases();
    return tiles.isEmpty() ? 0 : tiles.first()->y();
}

bool SourcePreviewWindow::ViewCanvas_MouseDown(KSNSourcePreviewCanvas* tile, int /*x*/, int /*y*/)
{
    // Clicks from tiles not in the list are ignored.
    const int index = int(m_previewCanvases.indexOf(tile));
    if (index < 0)
        return false;
    for (int p = 0; p < m_previewCanvases.size(); ++p)
        if (p != index && m_previewCanvases[p])
            m_previewCanvases[p]->Pause_or_Restart_Capture(false);
    // The clicked tile fills the wall and is raised above the others, whose captures were just
    // paused.
    tile->setGeometry(0, 0, m_wall->width(), m_wall->height());
    tile->raise();
    m_selectedCanvas = index;
    m_zoomed = true;
    return false;
}

bool SourcePreviewWindow::Event_KeyDown(int key)
{
    if (key != Qt::Key_Escape || !m_zoomed)
        return false;
    // Zoomed with no selected tile, Escape only clears the zoom flag.
    if (m_selectedCanvas == -1) {
        m_zoomed = false;
        return true;
    }
    for (int p = 0; p < m_previewCanvases.size(); ++p) {
        KSNSourcePreviewCanvas* tile = m_previewCanvases[p];
        if (!tile)
            continue;
        if (p == m_selectedCanvas) {
            // The zoomed tile returns to its recorded grid place at the current tile size; every
            // other tile restarts its capture.
            tile->setGeometry(tile->OriginalLeft, tile->OriginalTop, CanvasWidth, CanvasHeight);
            m_selectedCanvas = -1;
        } else {
            tile->Pause_or_Restart_Capture(true);
        }
    }
    m_zoomed = false;
    // True tells keyPressEvent the key was used, so it is not passed on.
    return true;
}

bool SourcePreviewWindow::Event_MouseWheel(int deltaY)
{
    // An empty wall has nothing to scroll.
    if (PreviewCanvases().isEmpty())
        return true;
    // The distance comes from the wall's height, the tiles' extent and the steps; a positive
    // distance moves every tile up.
    const int d = WallScrolling::Distance(m_wall->height(), LastCanvasBottom(), FirstCanvasTop(), deltaY);
    if (d == 0)
        return true;
    for (KSNSourcePreviewCanvas* tile : PreviewCanvases()) {
        tile->move(tile->x(), tile->y() - d);
        // OriginalTop follows the scroll, so a zoomed tile un-zooms to where it now sits.
        tile->OriginalTop = tile->y();
    }
    return true;
}

void SourcePreviewWindow::Event_Resized()
{
    if (!m_inited)
        return;
    DoResize(false);
    CheckWindowSize(false);
}

void SourcePreviewWindow::Event_Minimize()
{
    m_minimizedWin = true;
}

void SourcePreviewWindow::Event_Restore()
{
    m_minimizedWin = false;
    // Every surviving tile restarts its capture on restore, including any paused by a zoom.
    for (KSNSourcePreviewCanvas* tile : PreviewCanvases())
        tile->Pause_or_Restart_Capture(true);
}

void SourcePreviewWindow::wheelEvent(QWheelEvent* event)
{
    // Wheel steps of 120 eighths of a degree; turning toward the user is positive.
    m_wheelRemainder -= event->angleDelta().y();
    // Integer division truncates toward zero, keeping part turns: two deltas of +90 bring the
    // remainder to -180, giving one step of -1 and keeping -60.
    const int steps = m_wheelRemainder / 120;
    m_wheelRemainder -= steps * 120;
    Event_MouseWheel(steps);
    event->accept();
}

bool SourcePreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        // Wheel events from the tiles, which this window filters, go to the window's wheel
        // handling and stop there.
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void SourcePreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (!Event_KeyDown(event->key()))
        QMainWindow::keyPressEvent(event);
}

void SourcePreviewWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Only changes of the minimized bit count; maximizing or leaving full screen triggers neither
    // handler.
    const bool was = change->oldState() & Qt::WindowMinimized;
    const bool is = windowState() & Qt::WindowMinimized;
    if (is && !was)
        Event_Minimize();
    else if (was && !is)
        Event_Restore();
}

void SourcePreviewWindow::SaveHiQCapture(KSNSourcePreviewCanvas* tile, const QImage& picture)
{
    // One save per tile at a time; a second picture arriving during a save is dropped.
    if (!tile || m_savingTiles.contains(tile))
        return;
    m_savingTiles.append(tile);
    QPointer<SourcePreviewWindow> self(this);
    QPointer<KSNSourcePreviewCanvas> saving(tile);
    // The raw pointer is kept as the list key, so the entry is removed even if the tile is
    // destroyed before the save finishes.
    const KSNSourcePreviewCanvas* key = tile;
    HiQImageSaver::SaveHiQCapture(
        this, tile->DeviceName(), picture, [self, saving, key](HiQImageSaver::Result) {
            if (self)
                self->m_savingTiles.removeAll(key);
            if (saving)
                saving->ResetCapture();
        });
}

void SourcePreviewWindow::GrabHighResImage(KSNSourcePreviewCanvas* tile)
{
    WallDevice* device = tile ? tile->SourceDevice() : nullptr;
    // No grab starts while the device already has one pending or the tile's last picture is still
    // being saved.
    if (!device || device->HighResGrabPending() || m_savingTiles.contains(tile))
        return;
    device->GrabHighResImage();
}

bool SourcePreviewWindow::SavingHiQCapture(const KSNSourcePreviewCanvas* tile) const
{
    return m_savingTiles.contains(tile);
}

void SourcePreviewWindow::closeEvent(QCloseEvent* event)
{
    // Tiles and devices close before the thread pool stops, and the application quits once the
    // close is handled.
    CloseAllDevices();
    try {
        ThreadPoolManager::Stop();
    } catch (...) {
        // Stopping the pool must never keep the program from quitting.
    }
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}
