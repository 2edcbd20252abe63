#include "device/KSNDeviceCapture.h"

#include <algorithm>
#include <utility>

#include <sys/socket.h>

#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include "device/CaptureControl.h"
#include "device/DeviceContext.h"
#include "device/DeviceErrorSink.h"
#include "device/GrabLoop.h"
#include "device/picture/BmpDecoder.h"
#include "device/picture/CaptureImageReceiver.h"
#include "device/picture/CaptureSockets.h"
#include "device/picture/PictureReceiver.h"
#include "device/picture/PortHolders.h"
#include "device/session/ShellLine.h"
#include "device/session/TCPSocketPlus.h"

namespace {

constexpr int PairsPerBatch = 100;

} // namespace

std::optional<quint16> CaptureControl::ListenerPort(const Settings& settings, bool transmitter, int index)
{
    const int base = transmitter ? settings.TransmitterBasePort : settings.ReceiverBasePort;
    const qint64 port = qint64(base) + index;
    if (index < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

KSNDeviceCapture::KSNDeviceCapture(DeviceContext& context, ShellLine& line, QObject* parent)
    : DevicePart(context, parent)
    , m_line(line)
{
    m_auxSocket = new TCPSocketPlus(this);
    // Nothing on the grab session is read, but the shell answers every line:
    // dropped as it comes, or it piles up for as long as the wall runs.
    // What it says still shows that the extender answers.
    connect(m_auxSocket, &TCPSocketPlus::DataAvailable, this, [this](TCPSocketPlus* socket) {
        m_answeredInSilence = true;
        socket->Purge();
    });
    connect(m_auxSocket, &TCPSocketPlus::Connected, this, &KSNDeviceCapture::AuxSocket_Connected);

    // The picture listener; its connections are wired below.
    m_pictureReceiver = new PictureReceiver(m_context.Name);
    m_captureCallTimer = MakeTimer(0, true);
    connect(m_captureCallTimer, &QTimer::timeout, this, &KSNDeviceCapture::CaptureImageMethod);
    m_highResTimer = MakeTimer(0, true);
    connect(m_highResTimer, &QTimer::timeout, this, [this] {
        if (!m_highResPending)
            return;
        m_highResPending = false;
        m_highResWriteTimer->stop();
        StopPictureListener();
        emit HighResGrabFailed(
            QStringLiteral("No full resolution picture came from %1 (%2) within %3 seconds.")
                .arg(m_context.Name, m_context.Parameters.IPAddress)
                .arg(m_context.Timings.HighResGrabMs / 1000.0));
    });
    m_highResWriteTimer = MakeTimer(0, true);
    connect(m_highResWriteTimer, &QTimer::timeout, this, [this] {
        for (const QString& line : m_highResLines.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            m_line.Write(line);
    });
    ApplySessionTimings();
    auto makeTimer = [this](auto action) {
        QTimer* timer = MakeTimer(0, true);
        connect(timer, &QTimer::timeout, this, action);
        return timer;
    };
    m_listenRetryTimer = makeTimer(&KSNDeviceCapture::OpenPictureListener);
    m_grabReconnectTimer = makeTimer(&KSNDeviceCapture::ReconnectGrabSession);
    m_pictureWatchdog = makeTimer(&KSNDeviceCapture::PictureWatchdogAction);
    // Pushes that never connect would leave the batch owed for good.
    m_batchIdleTimer = makeTimer([this] {
        if (m_pairsOutstanding <= 0 || !GrabSessionUp() || m_captureImageReceivers.isEmpty())
            return;
        m_pairsOutstanding = 0;
        m_captureCallTimer->start();
    });

    // A grab session that fails to connect, is dropped or stops answering
    // comes back on its own; the tile would stay black otherwise.
    connect(m_auxSocket, &TCPSocketPlus::Error, this, &KSNDeviceCapture::GrabSessionLost);
    connect(m_auxSocket, &TCPSocketPlus::ConnectTimeOut, this, [this](TCPSocketPlus*) {
        // On a busy event loop the time-out can come before the news that the
        // connect has completed: that session is kept, or the extender holds
        // one it never hears from again and the next one is a stranger.
        if (!m_auxSocket->SockConnected() && !CaptureSockets::ConnectCompleted(*m_auxSocket))
            GrabSessionLost();
    });
}

void KSNDeviceCapture::ShellSessionEnded()
{
    // What the pictures were like then says nothing of the next session's.
    SetGrabSessionUp(false);
    SetPicturesUnreadable(QString());
}

KSNDeviceCapture::~KSNDeviceCapture()
{
    // Sockets and timers are children; their pending calls die with them.
    m_auxSocket->disconnect(this);
    // Nothing it still decodes reaches this part; it goes on its own thread.
    CloseListenerSocket();
    m_pictureReceiver->disconnect(this);
    m_pictureReceiver->deleteLater();
}

void KSNDeviceCapture::ApplySessionTimings()
{
    const DeviceTimings& timings = m_context.Timings;
    m_auxSocket->SetConnectTimeoutMs(timings.ConnectTimeoutMs);
    m_auxSocket->SetWatchdogMs(timings.WatchdogMs);
    m_auxSocket->SetKeepAlive(
        { timings.KeepAliveIdleS, timings.KeepAliveIntervalS, timings.KeepAliveProbes });
    m_highResTimer->setInterval(timings.HighResGrabMs);
    m_highResWriteTimer->setInterval(timings.HighResWriteDelayMs);
}

void KSNDeviceCapture::CloseOwnWork()
{
    StopPictureListener();
    m_auxSocket->DeInitialize();
    m_auxSocket->SetResetOnLostConnect(false);
    m_auxSocket->Close();
}

void KSNDeviceCapture::DropGrabSession()
{
    m_auxSocket->SetSockConnected(false);
    m_auxSocket->Close();
}

bool KSNDeviceCapture::ShellUp() const
{
    return m_line.Connected1().value_or(false);
}

void KSNDeviceCapture::CancelCaptureImageMethod()
{
    m_captureCallTimer->stop();
}

void KSNDeviceCapture::AddPictureReceiver(CaptureImageReceiver* receiver)
{
    if (!receiver || m_context.Closed.load())
        return;
    if (m_captureImageReceivers.contains(receiver)) {
        // A tile that asks again after a new load: its capture went with the
        // old shell session and nothing else brings it back.
        if (m_line.Connected() && GrabSessionClosed() && !m_highResPending)
            InitializeCapture(true);
        return;
    }
    m_captureImageReceivers.append(receiver);
    if (m_line.Connected())
        InitializeCapture(false);
}

// The one place where the capture ends because nobody watches any more.
void KSNDeviceCapture::RemovePictureReceiver(CaptureImageReceiver* receiver)
{
    if (!m_captureImageReceivers.removeOne(receiver))
        return;
    if (m_captureImageReceivers.isEmpty())
        StopCapture();
}

void KSNDeviceCapture::RestartCapture()
{
    if (m_context.Closed.load())
        return;
    InitializeCapture(true);
}

void KSNDeviceCapture::StopCapture()
{
    m_pictureWatchdog->stop();
    m_pictureSilences = 0;
    SetPicturesUnreadable(QString());
    m_batchIdleTimer->stop();
    CancelCaptureImageMethod();
    StopPictureListener();
}

void KSNDeviceCapture::SetPreviewSize(const QSize& size)
{
    m_previewSize = size;
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->tileSize = size;
    }
}

QHostAddress KSNDeviceCapture::PictureListenerAddress() const
{
    return m_listenFd >= 0 ? m_listenAddress : QHostAddress();
}

quint16 KSNDeviceCapture::PictureListenerPort() const
{
    return m_listenFd >= 0 ? m_listenPort : quint16(0);
}

bool KSNDeviceCapture::GrabSessionUp() const
{
    return m_auxSocket && m_auxSocket->SockConnected();
}

bool KSNDeviceCapture::GrabSessionClosed() const
{
    return !m_auxSocket || m_auxSocket->state() == QAbstractSocket::UnconnectedState;
}

qint64 KSNDeviceCapture::GrabSessionUnreadBytes() const
{
    return m_auxSocket ? m_auxSocket->bytesAvailable() : 0;
}

// Drops the connection being read and every one waiting behind it, and stops listening.
void KSNDeviceCapture::StopPictureListener()
{
    m_listenRetryTimer->stop();
    SetPictureListenError(QString());
    CloseListenerSocket();
}

// The listener stops at once: new connects are refused from here on, and
// nothing its connections still bring reaches the device. The picture thread
// closes the socket and its connections.
void KSNDeviceCapture::CloseListenerSocket()
{
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->closed = true;
        m_picturesDropped += m_mailbox->dropped;
        m_mailbox->dropped = 0;
        m_mailbox->pictures.clear();
    }
    m_mailbox.reset();
    if (m_listenFd < 0)
        return;
    ::shutdown(m_listenFd, SHUT_RD);
    m_listenFd = -1;
    PictureReceiver* receiver = m_pictureReceiver;
    QMetaObject::invokeMethod(
        receiver, [receiver] { receiver->Stop(); }, Qt::QueuedConnection);
}

void KSNDeviceCapture::SetGrabSessionUp(bool up)
{
    if (!up)
        m_pictureWatchdog->stop();
    if (m_grabSessionReported == up)
        return;
    m_grabSessionReported = up;
    emit GrabSessionChanged(up);
}

void KSNDeviceCapture::GrabSessionLost()
{
    m_auxSocket->SetSockConnected(false);
    m_auxSocket->Close();
    SetGrabSessionUp(false);
    if (m_context.Closed.load() || m_captureImageReceivers.isEmpty() || !ShellUp())
        return;
    // 3 s, then the main session's ladder.
    m_grabReconnectPeriod = m_grabReconnectPeriod <= 0
        ? m_context.Timings.FirstReconnectMs
        : m_context.Timings.NextReconnectPeriod(m_grabReconnectPeriod);
    m_grabReconnectTimer->start(m_grabReconnectPeriod);
}

void KSNDeviceCapture::ReconnectGrabSession()
{
    if (m_context.Closed.load() || m_highResPending || m_captureImageReceivers.isEmpty() || !ShellUp())
        return;
    if (m_auxSocket->state() == QAbstractSocket::UnconnectedState)
        InitializeCapture(true);
}

// A picture stream that stops is restarted as often as it takes while the
// extender answers. A frozen one keeps its connections half-open and answers
// nothing: a silence in which neither session heard from it counts as a lost
// shell session, so the reconnect ladder takes over.
void KSNDeviceCapture::PictureWatchdogAction()
{
    if (m_context.Closed.load() || m_highResPending || m_captureImageReceivers.isEmpty() || !GrabSessionUp())
        return;
    const int shellArrivals = (m_arrivalsHandled ? m_arrivalsHandled() : 0);
    if (m_pictureSilences > 0 && !m_answeredInSilence && shellArrivals == m_shellArrivalsAtSilence) {
        m_pictureSilences = 0;
        // The session's loss is logged with this reason.
        if (ShellUp())
            m_line.ResetShellSession(QStringLiteral("no picture and no answer within %1 s")
                                         .arg(m_context.Capture.PictureWatchdogMs / 1000.0));
        return;
    }
    // Said once for a silence, however many restarts it takes.
    if (m_pictureSilences++ == 0)
        qWarning().noquote() << "No picture for" << m_context.Capture.PictureWatchdogMs << "ms from"
                             << m_context.Name << m_context.Parameters.IPAddress
                             << "- restarting the capture";
    m_answeredInSilence = false;
    m_shellArrivalsAtSilence = shellArrivals;
    ResetCapture();
}

void KSNDeviceCapture::SetPicturesUnreadable(const QString& reason)
{
    if (reason == m_picturesUnreadable)
        return;
    m_picturesUnreadable = reason;
    emit PicturesUnreadable(reason);
}

void KSNDeviceCapture::SetPictureListenError(const QString& error)
{
    if (error == m_pictureListenError)
        return;
    m_pictureListenError = error;
    emit PictureListenFailed(error);
}

void KSNDeviceCapture::InitializeCapture(bool force)
{
    // A tile that joins a running capture does not restart it.
    if (m_captureImageReceivers.count() > 1 && !force)
        return;
    if (!m_auxSocket)
        return;

    OpenPictureListener();

    // The second session is opened once; a call while it is open or opening
    // leaves it alone.
    if (m_auxSocket->state() == QAbstractSocket::UnconnectedState) {
        m_auxSocket->SetAddress(m_line.ShellAddress());
        m_auxSocket->SetPort(m_context.Timings.ShellPort);
        m_auxSocket->SetLocalAddressToBind(m_line.MyNIC() ? m_line.MyNIC()->IPAddress : QString());
        m_auxSocket->SetConnectTimeoutMs(m_context.Timings.ConnectTimeoutMs);
        m_auxSocket->Connect();
    }
}

void KSNDeviceCapture::OpenPictureListener()
{
    m_listenRetryTimer->stop();
    if (m_context.Closed.load())
        return;
    const std::optional<quint16> port
        = CaptureControl::ListenerPort(m_context.Capture, m_context.Parameters.TX, m_context.Index);
    const QHostAddress bindAddress
        = m_line.MyNIC() ? QHostAddress(m_line.MyNIC()->IPAddress) : QHostAddress(QHostAddress::AnyIPv4);
    if (!port) {
        PictureReceiver::Warn(m_context.Name + ' ' + m_context.Parameters.IPAddress, QStringLiteral("port"),
            QStringLiteral("Picture listener port out of range for %1 %2 %3")
                .arg(m_context.Name, m_context.Parameters.IPAddress)
                .arg(m_context.Index));
        return;
    }
    if (m_listenFd >= 0 && m_listenPort == *port && m_listenAddress == bindAddress) {
        PictureReceiver* receiver = m_pictureReceiver;
        QMetaObject::invokeMethod(
            receiver, [receiver, peers = m_line.PicturePeers()] { receiver->SetAllowed(peers); },
            Qt::QueuedConnection);
        return;
    }
    CloseListenerSocket();
    const CaptureSockets::ListenResult listened = CaptureSockets::ListenOn(bindAddress, *port);
    if (listened.fd < 0) {
        m_listenSocketError = listened.error;
        // The address says which adapter is gone when it is no longer on the machine.
        m_listenErrorString = QStringLiteral("%1 (%2)").arg(listened.errorString, bindAddress.toString());
        m_listenPortHolders = listened.error == QAbstractSocket::AddressInUseError
            ? PortHolders::Describe(bindAddress, *port)
            : QStringList();
        PicSockError();
        m_listenRetryTimer->start(m_context.Capture.ListenRetryMs);
        return;
    }
    m_listenFd = listened.fd;
    m_listenAddress = bindAddress;
    m_listenPort = *port;
    m_mailbox = std::make_shared<PictureReceiver::Mailbox>();
    m_mailbox->tileSize = m_previewSize;
    // Batched with every other device's; a mailbox replaced meanwhile is not drained.
    m_mailbox->deliver = [self = QPointer<KSNDeviceCapture>(this), box = std::weak_ptr(m_mailbox)] {
        const std::shared_ptr<PictureReceiver::Mailbox> mailbox = box.lock();
        if (self && mailbox && self->m_mailbox == mailbox)
            self->DrainPictures();
    };
    SetPictureListenError(QString());
    const CaptureControl::Settings& settings = m_context.Capture;
    PictureReceiver::Limits limits;
    limits.MaxWaitingConnections = settings.MaxWaitingConnections;
    limits.MaxPictureAgeMs = settings.MaxPictureAgeMs;
    limits.StallTimeoutMs = settings.StallTimeoutMs;
    limits.AcceptPauseMs = settings.AcceptPauseMs;
    PictureReceiver* receiver = m_pictureReceiver;
    QMetaObject::invokeMethod(
        receiver,
        [receiver, fd = qintptr(listened.fd), limits, peers = m_line.PicturePeers(), mailbox = m_mailbox,
            label = m_context.Name + ' ' + m_context.Parameters.IPAddress] {
            receiver->Adopt(fd, limits, peers, mailbox, label);
        },
        Qt::QueuedConnection);
}

void KSNDeviceCapture::GrabHighResImage()
{
    if (m_context.Closed.load() || m_highResPending)
        return;
    // The live grab stops: no further batch, its pictures drained, its session closed.
    CancelCaptureImageMethod();
    StopPictureListener();
    if (m_auxSocket)
        m_auxSocket->Close();
    SetGrabSessionUp(false);
    m_highResPending = true;
    m_highResTimer->start();
    GrabPicture(1920, true);
}

// The address the extender must reach: the listener's own, or, when it listens
// on every adapter, the one the session that carries the grab line runs over.
QHostAddress KSNDeviceCapture::PictureReturnAddress(const QHostAddress& sessionLocal) const
{
    const QHostAddress address = PictureListenerAddress();
    if (!address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4)
        && address != QHostAddress(QHostAddress::Any))
        return address;
    return sessionLocal;
}

void KSNDeviceCapture::GrabPicture(int width, bool fullResolution)
{
    m_highResWidth = width;
    OpenPictureListener();
    const QHostAddress address = PictureReturnAddress(QHostAddress(m_line.ShellLocalAddress()));
    m_highResLines = QStringLiteral("echo %1 %2 > /dev/videoip\ncat /dev/videoip | nc %3 %4\n")
                         .arg(width)
                         .arg(fullResolution ? QStringLiteral("0") : QStringLiteral("1"))
                         .arg(address.toString())
                         .arg(PictureListenerPort());
    // The listener gets a head start on a timer, not a sleep.
    m_highResWriteTimer->start();
}

void KSNDeviceCapture::AuxSocket_Connected()
{
    // A new session: whatever the last one still owed died with it.
    m_pairsOutstanding = 0;
    m_imagePulls = 0;
    m_grabReconnectPeriod = 0;
    m_grabReconnectTimer->stop();
    m_pictureWatchdog->start(m_context.Capture.PictureWatchdogMs);
    m_captureCallTimer->start();
    SetGrabSessionUp(true);
}

void KSNDeviceCapture::CaptureImageMethod()
{
    // The full-resolution grab has the listener to itself.
    if (m_highResPending)
        return;
    if (m_auxSocket && m_auxSocket->SockConnected() && PictureListening()) {
        const QHostAddress address = PictureReturnAddress(m_auxSocket->localAddress());
        const QByteArray grab = "echo " + QByteArray::number(m_grabResolution) + " 1 > /dev/videoip\n";
        const QByteArray pipe = "cat /dev/videoip | nc " + address.toString().toLatin1() + ' '
            + QByteArray::number(PictureListenerPort()) + '\n';
        QByteArray batch;
        batch.reserve((grab.size() + pipe.size()) * PairsPerBatch);
        for (int i = 0; i < PairsPerBatch; ++i)
            batch += grab + pipe;
        m_grabCommandBytes += batch.size();
        m_pairsOutstanding += PairsPerBatch;
        m_imagePulls = 0;
        m_batchIdleTimer->start(m_context.Capture.BatchIdleMs);
        m_auxSocket->Write(batch);
    }
    if (m_auxSocket && m_auxSocket->SockConnected() && !m_captureImageReceivers.isEmpty())
        return;
    CancelCaptureImageMethod();
    StopPictureListener();
}

void KSNDeviceCapture::DrainPictures()
{
    if (m_context.Closed.load() || !m_mailbox)
        return;
    QList<PictureReceiver::Mailbox::Entry> pictures;
    int connections = 0;
    QString unreadable;
    {
        std::lock_guard lock(m_mailbox->mutex);
        pictures.swap(m_mailbox->pictures);
        unreadable = std::exchange(m_mailbox->unreadable, QString());
        connections = std::exchange(m_mailbox->connections, 0);
        m_picturesDropped += std::exchange(m_mailbox->dropped, qint64(0));
        m_mailbox->notified = false;
    }
    // Kept alive while pictures go out: a receiver may stop the capture.
    const std::shared_ptr<PictureReceiver::Mailbox> mailbox = m_mailbox;
    for (const PictureReceiver::Mailbox::Entry& entry : std::as_const(pictures)) {
        if (m_context.Closed.load() || m_mailbox != mailbox)
            return; // stopped meanwhile: the rest is not delivered
        bool batchFirst = false;
        for (int i = 0; i < entry.connections; ++i) {
            const bool batchWasDue = m_captureCallTimer->isActive();
            CountPictureConnection();
            batchFirst = batchFirst || (!batchWasDue && m_captureCallTimer->isActive());
        }
        if (std::exchange(m_pictureSilences, 0) > 0)
            qInfo().noquote() << "Pictures from" << m_context.Name << m_context.Parameters.IPAddress
                              << "again";
        if (GrabSessionUp())
            m_pictureWatchdog->start(m_context.Capture.PictureWatchdogMs);
        // A batch scheduled along with this picture goes out ahead of its delivery.
        if (batchFirst && m_captureCallTimer->isActive()) {
            m_captureCallTimer->stop();
            CaptureImageMethod();
        }
        PicProcessMethod(entry.picture, entry.fitted);
    }
    if (m_context.Closed.load() || m_mailbox != mailbox)
        return;
    // The newest connection decides: a picture read clears the reason, one
    // that could not be read gives it.
    if (!pictures.isEmpty() || !unreadable.isEmpty())
        SetPicturesUnreadable(unreadable);
    for (int i = 0; i < connections; ++i)
        CountPictureConnection();
}

void KSNDeviceCapture::PicSockError()
{
    if (m_listenFd >= 0 || m_listenSocketError == QAbstractSocket::UnknownSocketError)
        return;
    // Every failure names its reason, also those without a message of their own.
    QString message = CaptureSockets::ListenerErrorMessage(m_listenSocketError);
    if (message.isEmpty())
        message = QStringLiteral("Cannot listen for pictures: ") + m_listenErrorString;
    const QString port = QString::number(
        CaptureControl::ListenerPort(m_context.Capture, m_context.Parameters.TX, m_context.Index)
            .value_or(0));
    QString holders;
    if (m_listenSocketError == QAbstractSocket::AddressInUseError)
        holders = m_listenPortHolders.isEmpty() ? QStringLiteral(" (no socket on it found)")
                                                : QStringLiteral(" (held by ")
                + m_listenPortHolders.join(QStringLiteral("; ")) + QLatin1Char(')');
    qCritical().noquote() << message + ' ' + m_context.Name + ' ' + m_context.Parameters.IPAddress + ' '
            + QString::number(m_context.Index) + ' ' + port + holders;
    SetPictureListenError(m_listenSocketError == QAbstractSocket::AddressInUseError
            ? QStringLiteral("port %1 in use").arg(port)
            : QStringLiteral("port %1: %2").arg(port, m_listenErrorString));
}

void KSNDeviceCapture::CountPictureConnection()
{
    // Each pair of a batch brings one connection; a bad or dropped one used its
    // pair up too, so it counts, or a few bad pictures would starve the next
    // batch. The next batch goes out when only the last pair is left, which
    // keeps the extender busy without ever owing more than one batch.
    ++m_imagePulls;
    if (m_pairsOutstanding <= 0)
        return;
    m_batchIdleTimer->start(m_context.Capture.BatchIdleMs);
    if (--m_pairsOutstanding == 1)
        m_captureCallTimer->start();
}

void KSNDeviceCapture::PicProcessMethod(const QImage& picture, const QImage& fitted)
{
    if (m_captureImageReceivers.isEmpty()) {
        CancelCaptureImageMethod();
        StopPictureListener();
        return;
    }
    // A snapshot: a receiver may remove itself while it is being served.
    const QList<CaptureImageReceiver*> receivers = m_captureImageReceivers;
    for (CaptureImageReceiver* receiver : receivers) {
        if (!m_captureImageReceivers.contains(receiver))
            continue;
        try {
            receiver->ProcessFittedCapture(picture, fitted);
        } catch (...) {
            DeviceErrorSink::Report(std::current_exception(), "ProcessImageCapture");
        }
    }
    emit ScreenGrabComplete(picture);
    // A picture at the live grab's width is a leftover of that grab still on
    // its way, not the one asked for.
    if (m_highResPending && !(picture.width() == m_grabResolution && picture.width() != m_highResWidth)) {
        // One grab hands out one picture, after the delivery has returned.
        m_highResPending = false;
        m_highResTimer->stop();
        QTimer::singleShot(0, this, [this, picture] { emit HighResPictureReady(picture); });
    }
}

void KSNDeviceCapture::ResetCapture()
{
    if (m_context.Closed.load())
        return;
    m_captureImage = QImage();
    StopPictureListener();
    if (m_auxSocket)
        m_auxSocket->Close();
    SetGrabSessionUp(false);
    if (ShellUp())
        InitializeCapture(true);
}

void KSNDeviceCapture::SendGrabPass(int width, int divisor)
{
    // A pass whose predecessor has not left yet is skipped, so a short period
    // cannot pile lines up in the socket.
    if (!m_auxSocket || !m_auxSocket->SockConnected() || m_auxSocket->bytesToWrite() != 0)
        return;
    const QHostAddress address = PictureReturnAddress(m_auxSocket->localAddress());
    const QByteArray lines = GrabLoop::GrabLine(GrabLoop::WidthText(width, divisor))
        + GrabLoop::PipeLine(address.toString(), PictureListenerPort());
    m_grabCommandBytes += lines.size();
    m_auxSocket->Write(lines);
}
