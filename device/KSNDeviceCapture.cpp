#include "device/KSNDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include "device/BmpDecoder.h"
#include "device/CaptureControl.h"
#include "device/CaptureImageReceiver.h"
#include "device/DeviceErrorSink.h"
#include "device/PictureReceiver.h"
#include "device/TCPSocketPlus.h"

namespace {

constexpr int PairsPerBatch = 100;

struct ListenResult
{
    int fd = -1;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorString;
};

// A listening socket made without blocking, so the device knows its port or
// why it has none at once; the picture thread then reads it.
ListenResult ListenOn(const QHostAddress& address, quint16 port)
{
    ListenResult result;
    bool ipv4 = false;
    const quint32 host = address.toIPv4Address(&ipv4);
    if (!ipv4) {
        result.error = QAbstractSocket::UnsupportedSocketOperationError;
        result.errorString = QStringLiteral("not an IPv4 address");
        return result;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(host);
    const int on = 1;
    // A batch's pushes may all connect at once: a backlog shorter than the
    // batch has the kernel drop connects, which come back seconds later.
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
        && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0
        && ::listen(fd, 256) == 0) {
        result.fd = fd;
        return result;
    }
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    switch (error) {
    case EADDRINUSE:
        result.error = QAbstractSocket::AddressInUseError;
        break;
    case EACCES:
        result.error = QAbstractSocket::SocketAccessError;
        break;
    case EADDRNOTAVAIL:
        result.error = QAbstractSocket::SocketAddressNotAvailableError;
        break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        result.error = QAbstractSocket::SocketResourceError;
        break;
    default:
        result.error = QAbstractSocket::UnknownSocketError;
        break;
    }
    result.errorString = QString::fromLocal8Bit(std::strerror(error));
    return result;
}

// The kernel has finished the connect, whether or not Qt has told us yet.
bool ConnectCompleted(const QTcpSocket& socket)
{
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0 || socket.state() == QAbstractSocket::UnconnectedState)
        return false;
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    return getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

QString ListenerErrorMessage(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The connection experienced a \"name resolution error.\"  Please double check "
                              "the IP address(es) and try again.");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral(
            "The specified port is already in use.  Something else is using the specified connection.");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("There was an attempt to bind to an invalid port.  Please check the port "
                              "numbers or your permissions.");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("Out of Memory Error");
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::OperationError:
        return QStringLiteral("The TCP Connection is in an invalid state.");
    default:
        return {};
    }
}

} // namespace

std::optional<quint16> CaptureControl::ListenerPort(const Settings& settings, bool transmitter, int index)
{
    const int base = transmitter ? settings.TransmitterBasePort : settings.ReceiverBasePort;
    const qint64 port = qint64(base) + index;
    if (index < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

void KSNDevice::CancelCaptureImageMethod()
{
    m_captureCallTimer->stop();
}

void KSNDevice::AddPictureReceiver(CaptureImageReceiver* receiver)
{
    if (!receiver || m_closed)
        return;
    if (m_captureImageReceivers.contains(receiver)) {
        // A tile that asks again after a new load: its capture went with the
        // old shell session and nothing else brings it back.
        if (m_connected && GrabSessionClosed() && !m_highResPending)
            InitializeCapture(true);
        return;
    }
    m_captureImageReceivers.append(receiver);
    if (m_connected)
        InitializeCapture(false);
}

// The one place where the capture ends because nobody watches any more.
void KSNDevice::RemovePictureReceiver(CaptureImageReceiver* receiver)
{
    if (!m_captureImageReceivers.removeOne(receiver))
        return;
    if (m_captureImageReceivers.isEmpty())
        StopCapture();
}

void KSNDevice::RestartCapture()
{
    if (m_closed)
        return;
    InitializeCapture(true);
}

void KSNDevice::StopCapture()
{
    m_pictureWatchdog->stop();
    m_batchIdleTimer->stop();
    CancelCaptureImageMethod();
    StopPictureListener();
}

void KSNDevice::SetPreviewSize(const QSize& size)
{
    m_previewSize = size;
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->tileSize = size;
    }
}

bool KSNDevice::PictureListening() const
{
    return m_listenFd >= 0;
}

QHostAddress KSNDevice::PictureListenerAddress() const
{
    return m_listenFd >= 0 ? m_listenAddress : QHostAddress();
}

quint16 KSNDevice::PictureListenerPort() const
{
    return m_listenFd >= 0 ? m_listenPort : quint16(0);
}

bool KSNDevice::GrabSessionUp() const
{
    return m_auxSocket && m_auxSocket->SockConnected();
}

bool KSNDevice::GrabSessionClosed() const
{
    return !m_auxSocket || m_auxSocket->state() == QAbstractSocket::UnconnectedState;
}

qint64 KSNDevice::GrabSessionUnreadBytes() const
{
    return m_auxSocket ? m_auxSocket->bytesAvailable() : 0;
}

// Drops the connection being read and every one waiting behind it, and stops listening.
void KSNDevice::StopPictureListener()
{
    m_listenRetryTimer->stop();
    SetPictureListenError(QString());
    CloseListenerSocket();
}

// The listener stops at once: new connects are refused from here on, and
// nothing its connections still bring reaches the device. The picture thread
// closes the socket and its connections.
void KSNDevice::CloseListenerSocket()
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

void KSNDevice::WireCapture()
{
    auto makeTimer = [this](auto action) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, action);
        return timer;
    };
    m_listenRetryTimer = makeTimer(&KSNDevice::OpenPictureListener);
    m_grabReconnectTimer = makeTimer(&KSNDevice::ReconnectGrabSession);
    m_pictureWatchdog = makeTimer(&KSNDevice::PictureWatchdogAction);
    // Pushes that never connect would leave the batch owed for good.
    m_batchIdleTimer = makeTimer([this] {
        if (m_pairsOutstanding <= 0 || !GrabSessionUp() || m_captureImageReceivers.isEmpty())
            return;
        m_pairsOutstanding = 0;
        m_captureCallTimer->start();
    });

    // A grab session that fails to connect, is dropped or stops answering
    // comes back on its own; the tile would stay black otherwise.
    connect(m_auxSocket, &TCPSocketPlus::Error, this, &KSNDevice::GrabSessionLost);
    connect(m_auxSocket, &TCPSocketPlus::ConnectTimeOut, this, [this](TCPSocketPlus*) {
        // On a busy event loop the time-out can come before the news that the
        // connect has completed: that session is kept, or the extender holds
        // one it never hears from again and the next one is a stranger.
        if (!m_auxSocket->SockConnected() && !ConnectCompleted(*m_auxSocket))
            GrabSessionLost();
    });
    // The shell session's loss takes the grab session with it.
    connect(this, &KSNDevice::BoxDisconnected, this, [this] { SetGrabSessionUp(false); });
}

void KSNDevice::SetGrabSessionUp(bool up)
{
    if (!up)
        m_pictureWatchdog->stop();
    if (m_grabSessionReported == up)
        return;
    m_grabSessionReported = up;
    emit GrabSessionChanged(up);
}

void KSNDevice::GrabSessionLost()
{
    m_auxSocket->SetSockConnected(false);
    m_auxSocket->Close();
    SetGrabSessionUp(false);
    if (m_closed || m_captureImageReceivers.isEmpty() || !m_tcpSock || !m_tcpSock->SockConnected())
        return;
    // 3 s, then the main session's ladder.
    m_grabReconnectPeriod = m_grabReconnectPeriod <= 0 ? m_timings.FirstReconnectMs
                                                       : NextReconnectPeriod(m_grabReconnectPeriod);
    m_grabReconnectTimer->start(m_grabReconnectPeriod);
}

void KSNDevice::ReconnectGrabSession()
{
    if (m_closed || m_highResPending || m_captureImageReceivers.isEmpty() || !m_tcpSock
        || !m_tcpSock->SockConnected())
        return;
    if (m_auxSocket->state() == QAbstractSocket::UnconnectedState)
        InitializeCapture(true);
}

// A frozen extender keeps its connections half-open and sends nothing: the
// capture is restarted once, and a second silence in a row counts as a lost
// shell session, so the reconnect ladder takes over.
void KSNDevice::PictureWatchdogAction()
{
    if (m_closed || m_highResPending || m_captureImageReceivers.isEmpty() || !GrabSessionUp())
        return;
    if (++m_pictureSilences < 2) {
        qWarning().noquote() << "No picture for" << m_capture.PictureWatchdogMs << "ms from" << m_myName
                             << m_p.IPAddress << "- restarting the capture";
        ResetCapture();
        return;
    }
    m_pictureSilences = 0;
    qWarning().noquote() << "Still no picture from" << m_myName << m_p.IPAddress << "- dropping the session";
    if (m_tcpSock && m_tcpSock->SockConnected())
        m_tcpSock->ResetConnection();
}

void KSNDevice::SetPictureListenError(const QString& error)
{
    if (error == m_pictureListenError)
        return;
    m_pictureListenError = error;
    emit PictureListenFailed(error);
}

void KSNDevice::InitializeCapture(bool force)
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
        m_auxSocket->SetAddress(ShellAddress());
        m_auxSocket->SetPort(m_timings.ShellPort);
        m_auxSocket->SetLocalAddressToBind(m_myNIC ? m_myNIC->IPAddress : QString());
        m_auxSocket->SetConnectTimeoutMs(m_timings.ConnectTimeoutMs);
        m_auxSocket->Connect();
    }
}

void KSNDevice::OpenPictureListener()
{
    m_listenRetryTimer->stop();
    if (m_closed)
        return;
    const std::optional<quint16> port = CaptureControl::ListenerPort(m_capture, TX(), m_indx);
    const QHostAddress bindAddress
        = m_myNIC ? QHostAddress(m_myNIC->IPAddress) : QHostAddress(QHostAddress::AnyIPv4);
    if (!port) {
        PictureReceiver::Warn(m_myName + ' ' + m_p.IPAddress, QStringLiteral("port"),
            QStringLiteral("Picture listener port out of range for %1 %2 %3")
                .arg(m_myName, m_p.IPAddress)
                .arg(m_indx));
        return;
    }
    if (m_listenFd >= 0 && m_listenPort == *port && m_listenAddress == bindAddress) {
        PictureReceiver* receiver = m_pictureReceiver;
        QMetaObject::invokeMethod(
            receiver, [receiver, peers = PicturePeers()] { receiver->SetAllowed(peers); },
            Qt::QueuedConnection);
        return;
    }
    CloseListenerSocket();
    const ListenResult listened = ListenOn(bindAddress, *port);
    if (listened.fd < 0) {
        m_listenSocketError = listened.error;
        // The address says which adapter is gone when it is no longer on the machine.
        m_listenErrorString = QStringLiteral("%1 (%2)").arg(listened.errorString, bindAddress.toString());
        PicSockError();
        m_listenRetryTimer->start(m_capture.ListenRetryMs);
        return;
    }
    m_listenFd = listened.fd;
    m_listenAddress = bindAddress;
    m_listenPort = *port;
    m_mailbox = std::make_shared<PictureReceiver::Mailbox>();
    m_mailbox->tileSize = m_previewSize;
    // Batched with every other device's; a mailbox replaced meanwhile is not drained.
    m_mailbox->deliver = [self = QPointer<KSNDevice>(this), box = std::weak_ptr(m_mailbox)] {
        const std::shared_ptr<PictureReceiver::Mailbox> mailbox = box.lock();
        if (self && mailbox && self->m_mailbox == mailbox)
            self->DrainPictures();
    };
    SetPictureListenError(QString());
    const CaptureControl::Settings& settings = m_capture;
    PictureReceiver::Limits limits;
    limits.MaxWaitingConnections = settings.MaxWaitingConnections;
    limits.MaxPictureAgeMs = settings.MaxPictureAgeMs;
    limits.StallTimeoutMs = settings.StallTimeoutMs;
    limits.AcceptPauseMs = settings.AcceptPauseMs;
    PictureReceiver* receiver = m_pictureReceiver;
    QMetaObject::invokeMethod(
        receiver,
        [receiver, fd = qintptr(listened.fd), limits, peers = PicturePeers(), mailbox = m_mailbox,
            label = m_myName + ' ' + m_p.IPAddress] { receiver->Adopt(fd, limits, peers, mailbox, label); },
        Qt::QueuedConnection);
}

QList<QHostAddress> KSNDevice::PicturePeers() const
{
    QList<QHostAddress> peers;
    if (const QHostAddress literal(ShellAddress()); !literal.isNull())
        return { literal };
    peers = m_resolvedAddresses;
    // The address the shell session reached, should the lookup still be running.
    if (m_tcpSock && m_tcpSock->SockConnected() && m_tcpSock->Address() == ShellAddress())
        peers.append(m_tcpSock->peerAddress());
    return peers;
}

void KSNDevice::GrabHighResImage()
{
    if (m_closed || m_highResPending)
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
QHostAddress KSNDevice::PictureReturnAddress(const QTcpSocket* session) const
{
    const QHostAddress address = PictureListenerAddress();
    if (!address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4)
        && address != QHostAddress(QHostAddress::Any))
        return address;
    return session ? session->localAddress() : QHostAddress();
}

void KSNDevice::GrabPicture(int width, bool fullResolution)
{
    m_highResWidth = width;
    OpenPictureListener();
    const QHostAddress address = PictureReturnAddress(m_tcpSock);
    m_highResLines = QStringLiteral("echo %1 %2 > /dev/videoip\ncat /dev/videoip | nc %3 %4\n")
                         .arg(width)
                         .arg(fullResolution ? QStringLiteral("0") : QStringLiteral("1"))
                         .arg(address.toString())
                         .arg(PictureListenerPort());
    // The listener gets a head start on a timer, not a sleep.
    m_highResWriteTimer->start();
}

void KSNDevice::AuxSocket_Connected(TCPSocketPlus* /*socket*/)
{
    // A new session: whatever the last one still owed died with it.
    m_pairsOutstanding = 0;
    m_imagePulls = 0;
    m_grabReconnectPeriod = 0;
    m_grabReconnectTimer->stop();
    m_pictureWatchdog->start(m_capture.PictureWatchdogMs);
    m_captureCallTimer->start();
    SetGrabSessionUp(true);
}

void KSNDevice::CaptureImageMethod()
{
    // The full-resolution grab has the listener to itself.
    if (m_highResPending)
        return;
    if (m_auxSocket && m_auxSocket->SockConnected() && PictureListening()) {
        const QHostAddress address = PictureReturnAddress(m_auxSocket);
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
        m_batchIdleTimer->start(m_capture.BatchIdleMs);
        m_auxSocket->Write(batch);
    }
    if (m_auxSocket && m_auxSocket->SockConnected() && !m_captureImageReceivers.isEmpty())
        return;
    CancelCaptureImageMethod();
    StopPictureListener();
}

void KSNDevice::DrainPictures()
{
    if (m_closed || !m_mailbox)
        return;
    QList<PictureReceiver::Mailbox::Entry> pictures;
    int connections = 0;
    {
        std::lock_guard lock(m_mailbox->mutex);
        pictures.swap(m_mailbox->pictures);
        connections = std::exchange(m_mailbox->connections, 0);
        m_picturesDropped += std::exchange(m_mailbox->dropped, qint64(0));
        m_mailbox->notified = false;
    }
    // Kept alive while pictures go out: a receiver may stop the capture.
    const std::shared_ptr<PictureReceiver::Mailbox> mailbox = m_mailbox;
    for (const PictureReceiver::Mailbox::Entry& entry : std::as_const(pictures)) {
        if (m_closed || m_mailbox != mailbox)
            return; // stopped meanwhile: the rest is not delivered
        bool batchFirst = false;
        for (int i = 0; i < entry.connections; ++i) {
            const bool batchWasDue = m_captureCallTimer->isActive();
            CountPictureConnection();
            batchFirst = batchFirst || (!batchWasDue && m_captureCallTimer->isActive());
        }
        m_pictureSilences = 0;
        if (GrabSessionUp())
            m_pictureWatchdog->start(m_capture.PictureWatchdogMs);
        // A batch scheduled along with this picture goes out ahead of its delivery.
        if (batchFirst && m_captureCallTimer->isActive()) {
            m_captureCallTimer->stop();
            CaptureImageMethod();
        }
        PicProcessMethod(entry.picture, entry.fitted);
    }
    if (m_closed || m_mailbox != mailbox)
        return;
    for (int i = 0; i < connections; ++i)
        CountPictureConnection();
}

void KSNDevice::PicSockError()
{
    if (m_listenFd >= 0 || m_listenSocketError == QAbstractSocket::UnknownSocketError)
        return;
    // Every failure names its reason, also those without a message of their own.
    QString message = ListenerErrorMessage(m_listenSocketError);
    if (message.isEmpty())
        message = QStringLiteral("Cannot listen for pictures: ") + m_listenErrorString;
    const QString port = QString::number(CaptureControl::ListenerPort(m_capture, TX(), m_indx).value_or(0));
    qCritical().noquote() << message + ' ' + m_myName + ' ' + m_p.IPAddress + ' ' + QString::number(m_indx)
            + ' ' + port;
    SetPictureListenError(m_listenSocketError == QAbstractSocket::AddressInUseError
            ? QStringLiteral("port %1 in use").arg(port)
            : QStringLiteral("port %1: %2").arg(port, m_listenErrorString));
}

void KSNDevice::CountPictureConnection()
{
    // Each pair of a batch brings one connection; a bad or dropped one used its
    // pair up too, so it counts, or a few bad pictures would starve the next
    // batch. The next batch goes out when only the last pair is left, which
    // keeps the extender busy without ever owing more than one batch.
    ++m_imagePulls;
    if (m_pairsOutstanding <= 0)
        return;
    m_batchIdleTimer->start(m_capture.BatchIdleMs);
    if (--m_pairsOutstanding == 1)
        m_captureCallTimer->start();
}

void KSNDevice::PicProcessMethod(const QImage& picture, const QImage& fitted)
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
        QPointer<KSNDevice> self(this);
        QTimer::singleShot(0, this, [self, picture] {
            if (self)
                emit self->HighResPictureReady(picture);
        });
    }
}

void KSNDevice::ResetCapture()
{
    if (m_closed)
        return;
    m_captureImage = QImage();
    StopPictureListener();
    if (m_auxSocket)
        m_auxSocket->Close();
    SetGrabSessionUp(false);
    if (m_tcpSock && m_tcpSock->SockConnected())
        InitializeCapture(true);
}
