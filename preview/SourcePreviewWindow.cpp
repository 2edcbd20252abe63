#include "preview/SourcePreviewWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <exception>

#include "app/AppPictures.h"
#include "app/ErrorTimer.h"
#include "app/MainMenuBar.h"
#include "app/SplashScreen.h"
#include "app/SupportMail.h"
#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"
#include "app/WindowExtensions.h"
#include "device/KSNDevice.h"
#include "device/ThreadPoolManager.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/PreviewWallHost.h"
#include "preview/TileGridGeometry.h"
#include "setup/ProfilesFile.h"
#include "setup/SettingsFile.h"
#include "update/UpdateCheckLauncher.h"

namespace {

SourcePreviewWindow::MessagePresenter& Presenter()
{
    static SourcePreviewWindow::MessagePresenter presenter = [](QWidget* parent, const QString& message) {
        QMessageBox::information(parent, QStringLiteral("Vantrel"), message);
    };
    return presenter;
}

QScreen* ScreenOf(const QWidget* window)
{
    QScreen* screen = WindowExtensions::GetScreen(window);
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

SourcePreviewWindow::SourcePreviewWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_wall(new QWidget(this))
    , m_adapters(&SystemNetworkAdapters)
{
    setWindowTitle(QStringLiteral("Vantrel") + QChar(0x2122) + QStringLiteral(" by Brimvale"));
    setMenuBar(MainMenuBar());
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
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText})
        menuColours.setColor(role, menuColours.color(role)); // marks them as set, so the black is not inherited
    menuBar()->setPalette(menuColours);
    resize(480, 270 + ChromeHeight());
    AddMenuHandlers();
}

void SourcePreviewWindow::AddMenuHandlers()
{
    class MainMenuBar* bar = MainMenuBar();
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
    PreviewWallHost::OpenSetupSheet(this);
}

void SourcePreviewWindow::FileAboutVantrel_Action()
{
    // Shown after start-up, the splash opens as the About box.
    class SplashScreen* about = SplashScreen();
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
    const QString manual = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VantrelManual.pdf"));
    if (QFileInfo(manual).isFile())
        QDesktopServices::openUrl(QUrl::fromLocalFile(manual));
}

void SourcePreviewWindow::EmailSupport_Action()
{
    const QString address = VantrelConfig::Current().SupportEmail;
    if (address.isEmpty()) {
        ShowMessage(QStringLiteral("No support e-mail address is configured."));
        return;
    }
    const QString problem = SupportMail::Open(address);
    if (!problem.isEmpty())
        ShowMessage(problem);
}

SourcePreviewWindow::~SourcePreviewWindow()
{
    CloseAllDevices();
}

SourcePreviewWindow::MessagePresenter SourcePreviewWindow::SetMessagePresenter(MessagePresenter presenter)
{
    MessagePresenter previous = Presenter();
    Presenter() = std::move(presenter);
    return previous;
}

void SourcePreviewWindow::SetAdapterListProvider(AdapterListProvider provider)
{
    m_adapters = std::move(provider);
}

void SourcePreviewWindow::SetPictureServerEndpoint(const QHostAddress& address, quint16 basePort)
{
    m_serverAddress = address;
    m_serverBasePort = basePort;
}

QList<KSNSourcePreviewCanvas*> SourcePreviewWindow::PreviewCanvases() const
{
    QList<KSNSourcePreviewCanvas*> tiles;
    for (const QPointer<KSNSourcePreviewCanvas>& tile : m_previewCanvases)
        if (tile)
            tiles.append(tile);
    return tiles;
}

void SourcePreviewWindow::ShowMessage(const QString& message)
{
    if (Presenter())
        Presenter()(this, message);
}

int SourcePreviewWindow::ChromeHeight() const
{
    return menuBar() && !menuBar()->isNativeMenuBar() ? menuBar()->sizeHint().height() : 0;
}

void SourcePreviewWindow::SetContentHeight(int height)
{
    resize(width(), height + ChromeHeight());
}

void SourcePreviewWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        QTimer::singleShot(0, this, &SourcePreviewWindow::Open);
    }
}

void SourcePreviewWindow::Open()
{
    m_opened = true;
    qDebug() << "Opening SourcePreviewWindow";
    const QRect available = ScreenOf(this)->availableGeometry();
    qDebug() << "Checking Screen Width";
    resize(available.width(), height());
    qDebug() << "Checking the left position";
    qDebug() << "Setting the top";
    move(available.left(), available.top() + TileGridGeometry::TitleBarHeight);
    ErrorTimer::Suppress = true;
    qDebug() << "Loading Data";
    if (LoadData()) {
        DoResize(true);
        qDebug() << "DoResize Done.  Now CheckWindowSize";
        CheckWindowSize(true);
    }
}

void SourcePreviewWindow::LoadProfile()
{
    const QString path = ProfilesFile::PathIn(VantrelModule::SettingsFolder);
    if (path.isEmpty())
        return;
    const ProfilesFile::ReadResult profiles = ProfilesFile::Read(path);
    if (profiles.Status != ProfilesFile::ReadStatus::Read) {
        if (profiles.Status == ProfilesFile::ReadStatus::CannotRead)
            ShowMessage(QStringLiteral("Invalid data in profile settings.") + QStringLiteral("\n\n") + profiles.Problem);
        return;
    }
    if (!profiles.Problem.isEmpty())
        ShowMessage(QStringLiteral("Invalid data in profile settings.") + QStringLiteral("\n\n") + profiles.Problem);
    if (const std::optional<QString> selected = profiles.SelectedPath())
        VantrelModule::SettingsFile = *selected;
}

bool SourcePreviewWindow::LoadData()
{
    qDebug() << "Loading the current profile";
    LoadProfile();
    const QString path = VantrelModule::EffectiveSettingsFile();
    if (path.isEmpty())
        return false;
    const SettingsFile::ReadResult settings = SettingsFile::Read(path);
    switch (settings.Status) {
    case SettingsFile::ReadStatus::NoFileNamed:
        return false;
    case SettingsFile::ReadStatus::Missing:
        ShowMessage(QStringLiteral("Vantrel Settings File Not Found.\n\nPress OK to Open the Settings Window."));
        SetContentHeight(5);
        PreviewWallHost::OpenSetupSheet(this);
        return false;
    case SettingsFile::ReadStatus::CannotRead:
        ShowMessage(settings.Problem);
        return false;
    case SettingsFile::ReadStatus::Read:
        break;
    }
    if (!settings.Problem.isEmpty())
        ShowMessage(settings.Problem);

    const SettingsData& data = settings.Data;
    VantrelModule::SelectedNic = SettingsFile::AdapterAt(data.NicIndex, m_adapters ? m_adapters() : NetworkAdapterList{});
    DeviceColumns = data.NumberOfColumns;
    AllOnScreen = data.AllOnScreen;
    if (data.LabelsVisible)
        LabelsVisible = *data.LabelsVisible;
    if (data.TextColor)
        VantrelModule::TextColors = *data.TextColor;
    qDebug() << "About to create the KSN Devices...";
    int index = 0;
    for (const SettingsData::Device& line : data.Devices) {
        auto* device = new KSNDevice(index++, this);
        device->SetMyName(line.Name);
        device->SetIPAddress(line.IPAddress);
        device->SetMyNIC(VantrelModule::SelectedNic);
        m_devices.append(device);
        VantrelModule::KSNDeviceArray.append(device);
    }
    return true;
}

void SourcePreviewWindow::DoResize(bool create)
{
    qDebug() << "Starting Do Resize";
    if (!m_inited && !create) {
        qDebug() << "Done with DoResize";
        return;
    }
    const QList<KSNDevice*> devices = VantrelModule::KSNDeviceArray;
    const TileGridGeometry::Layout layout =
        TileGridGeometry::Compute(int(devices.size()), width(), AllOnScreen, DeviceColumns);
    NumberofRows = layout.rows;
    CanvasWidth = layout.tileWidth;
    CanvasHeight = layout.tileHeight;
    qDebug() << "Creating Device Canvases";
    const int count = create ? int(devices.size()) : int(m_previewCanvases.size());
    for (int i = 0; i < count; ++i) {
        KSNSourcePreviewCanvas* tile = nullptr;
        if (create) {
            qDebug() << "Creating New Canvas";
            tile = new KSNSourcePreviewCanvas(i, m_wall, m_serverAddress, m_serverBasePort);
            tile->SetSourceDevice(devices[i]);
            tile->SetupHandler();
        } else {
            qDebug() << "Grabbed Existing Canvas";
            tile = m_previewCanvases[i];
            if (!tile)
                continue;
        }
        tile->SetLabelsOn(LabelsVisible);
        const QRect cell = layout.TileRect(i);
        tile->setGeometry(cell);
        tile->CanvasWidth = CanvasWidth;
        tile->CanvasHeight = CanvasHeight;
        tile->OriginalLeft = cell.left();
        tile->OriginalTop = cell.top();
        qDebug() << "Set Canvas Size and Position.";
        if (create) {
            qDebug() << "Setting initial settings";
            KSNDevice* device = devices[i];
            device->SetWorkToDo(0);
            device->SetConnectLite(true);
            tile->OriginalWidth = CanvasWidth;
            tile->OriginalHeight = CanvasHeight;
            SetContentHeight(cell.bottom() + 1);
            tile->CaptureTime = CaptureTime;
            m_previewCanvases.append(tile);
            qDebug() << "Setting Attempt Connect Timer";
            device->ConnectNow();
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
    const QRect screen0 = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                           : screen->availableGeometry();
    // The grid's height counts the menu bar too, as the window's height does.
    const QRect bounds = frameGeometry();
    const QRect target = TileGridGeometry::CheckWindowSize(create, bounds, screen->availableGeometry(), screen0,
                                                           NumberofRows * CanvasHeight + ChromeHeight()
                                                               + (frameGeometry().height() - height()));
    if (target != bounds) {
        const QMargins frame(geometry().left() - bounds.left(), geometry().top() - bounds.top(),
                             bounds.right() - geometry().right(), bounds.bottom() - geometry().bottom());
        setGeometry(target.marginsRemoved(frame));
    }
    if (create) {
        qDebug() << "Setting Inited to True";
        m_inited = true;
    }
    qDebug() << "Done with CheckWindowSize";
}

void SourcePreviewWindow::CloseAllDevices()
{
    for (const QPointer<KSNSourcePreviewCanvas>& tile : m_previewCanvases) {
        if (!tile)
            continue;
        if (KSNDevice* device = tile->SourceDevice()) {
            device->StopCapture();
        }
        tile->Close();
        tile->deleteLater();
    }
    for (const QPointer<KSNDevice>& device : m_devices) {
        if (device) {
            device->DoClose();
            device->deleteLater();
        }
    }
    m_devices.clear();
    VantrelModule::KSNDeviceArray.clear();
    m_previewCanvases.clear();
}

void SourcePreviewWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!m_inited || m_resizing)
        return;
    m_resizing = true;
    DoResize(false);
    m_resizing = false;
}

void SourcePreviewWindow::closeEvent(QCloseEvent* event)
{
    CloseAllDevices();
    try {
        ThreadPoolManager::Stop();
    } catch (...) {
        // Stopping the pool must never keep the program from quitting.
    }
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}
