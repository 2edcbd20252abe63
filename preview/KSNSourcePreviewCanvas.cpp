#include "preview/KSNSourcePreviewCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QtDebug>

#include "app/VantrelModule.h"
#include "device/KSNDevice.h"
#include "preview/HTTPServer.h"
#include "preview/TilePainting.h"

KSNSourcePreviewCanvas::KSNSourcePreviewCanvas(int index, QWidget* parent, const QHostAddress& serverAddress,
                                               quint16 serverBasePort)
    : ThreadSafeCanvas(parent)
    , m_indx(index)
    , m_server(new HTTPServer(this))
{
    m_attemptingAuxConnect = true;
    m_server->SetAddress(serverAddress);
    m_server->SetPort(quint16(std::min<int>(serverBasePort + std::max(index, 0), 65535)));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

KSNSourcePreviewCanvas::~KSNSourcePreviewCanvas()
{
    Detach();
}

KSNDevice* KSNSourcePreviewCanvas::SourceDevice() const
{
    return m_sourceDevice;
}

void KSNSourcePreviewCanvas::SetSourceDevice(KSNDevice* device)
{
    m_sourceDevice = device;
}

int KSNSourcePreviewCanvas::HRes() const
{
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
    KSNDevice* device = m_sourceDevice;
    if (!device)
        return;
    connect(device, &KSNDevice::BoxDisconnected, this, &KSNSourcePreviewCanvas::KSNDeviceDisconnectedEventHandler);
    QPointer<KSNSourcePreviewCanvas> self(this);
    device->SetParametersLoadedHandler([self](KSNDevice* d) {
        if (self)
            self->KSNDeviceParametersLoadedEventHandler(d);
    });
    device->SetConnectedHandler([self](KSNDevice* d) {
        if (self)
            self->KSNDeviceConnectedEventHandler(d);
    });
    connect(device, &KSNDevice::TimingInfoRead, this, &KSNSourcePreviewCanvas::KSNDeviceTimingInfoReadEventHandler);
    WireStatus(device);
}

void KSNSourcePreviewCanvas::KSNDeviceConnectedEventHandler(KSNDevice* /*device*/)
{
    m_deviceConnected = true;
}

void KSNSourcePreviewCanvas::KSNDeviceParametersLoadedEventHandler(KSNDevice* /*device*/)
{
    m_deviceConnected = true;
    InitializeCanvas();
    m_draw = true;
}

void KSNSourcePreviewCanvas::KSNDeviceDisconnectedEventHandler()
{
    m_attemptingAuxConnect = false;
    m_deviceConnected = false;
    m_queue.ClearAll();
    RefreshThreadSafe(0, 0, 0, 0);
}

void KSNSourcePreviewCanvas::KSNDeviceTimingInfoReadEventHandler() {}

void KSNSourcePreviewCanvas::InitializeCanvas()
{
    if (m_closed)
        return;
    qDebug() << "Initializing The Canvas";
    if (m_server)
        m_server->Listen();
    KSNDevice* device = m_sourceDevice;
    if (!device)
        return;
    if (device->Connected()) {
        try {
            m_attemptingAuxConnect = true;
            device->AddPictureReceiver(this);
            // The width is only offered by the grab-width overlay; asking the
            // extender here would hold the GUI thread for up to 3 s per tile.
            m_hRes = 0;
        } catch (...) {
            return;
        }
    }
    if (m_inited)
        m_attemptingAuxConnect = false;
    qDebug() << "Setting up String Shapes";
    m_inited = true;
}

void KSNSourcePreviewCanvas::ProcessImageCapture(const QImage& picture)
{
    // A closed tile takes no more pictures.
    if (m_closed)
        return;
    m_queue.Push(picture);
    m_httpPic = picture;
    if (m_server)
        m_server->SetPicture(picture);
    if (!m_closing) {
        repaint();
        emit CheckWindowState();
    }
}

void KSNSourcePreviewCanvas::ResetCapture()
{
    if (m_closed)
        return;
    if (KSNDevice* device = m_sourceDevice) {
        device->SetGrabResolution(m_grabResolution);
        device->ResetCapture();
    }
    RefreshThreadSafe(0, 0, 0, 0);
    m_draw = false;
    m_queue.Clear();
    InitializeCanvas();
    m_draw = true;
}

void KSNSourcePreviewCanvas::Pause_or_Restart_Capture(bool restart)
{
    KSNDevice* device = m_sourceDevice;
    if (!restart) {
        setVisible(false);
        m_draw = false;
        if (device)
            device->RemovePictureReceiver(this);
        return;
    }
    if (device)
        device->AddPictureReceiver(this);
    m_workToDo = TaskResetCapture;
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

void KSNSourcePreviewCanvas::Detach()
{
    if (m_closed)
        return;
    m_closed = true;
    KSNDevice* device = m_sourceDevice;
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

void KSNSourcePreviewCanvas::WorkCompleted()
{
    m_workToDo = TaskWorkCompleted;
}

void KSNSourcePreviewCanvas::DoWork(ThreadWithFinishedEvent* /*thread*/)
{
    // Device work belongs on the GUI thread; a worker only asks for it.
    const int task = m_workToDo;
    QPointer<KSNSourcePreviewCanvas> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, task] {
            if (!self)
                return;
            if (task == TaskParametersLoaded)
                self->KSNDeviceParametersLoadedEventHandler(self->SourceDevice());
            else if (task == TaskResetCapture)
                self->ResetCapture();
        },
        Qt::QueuedConnection);
}

void KSNSourcePreviewCanvas::paintEvent(QPaintEvent* /*event*/)
{
    KSNDevice* device = m_sourceDevice;
    if (!m_inited || !device || !m_draw)
        return;
    QPainter painter(this);
    const QSize tile = size();
    const QImage picture = m_queue.TakeForPaint();
    if (picture.isNull()) {
        PaintStatusText(painter);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(TilePainting::AspectFit(picture.size(), tile), picture);
        ++m_currentFrames;
    }
    if (!GrabChannelUp() || !m_labelsOn)
        return;
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(std::max(qRound(TilePainting::NameLabelSize(tile.width())), 1));
    painter.setFont(font);
    painter.setPen(VantrelModule::TextColors);
    const QString name = DeviceName();
    const qreal textWidth = painter.fontMetrics().horizontalAdvance(name);
    painter.drawText(TilePainting::NameLabelOrigin(tile, textWidth), name);
}

void KSNSourcePreviewCanvas::mousePressEvent(QMouseEvent* event)
{
    emit MouseDown(int(event->position().x()), int(event->position().y()));
}
