#include "device/KSNDevice.h"

#include <algorithm>
#include <sys/socket.h>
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
#include "device/RepeatedWarnings.h"
#include "device/TCPSocketPlus.h"

namespace {

// Bad peers send bad pictures by the thousand: one line per kind and device
// every few seconds, with a count.
void PictureWarning(const QString& device, const QString& kind, const QString& text)
{
    static RepeatedWarnings warnings;
    warnings.Warn(device, kind, text);
}

// Read buffers: small while a connection waits its turn, bounded while it is read.
constexpr qint64 WaitingReadBuffer = 64 * 1024;
constexpr qint64 CurrentReadBuffer = 1024 * 1024;
constexpr int PairsPerBatch = 100;
// Decoded pictures waiting for delivery.
constexpr qsizetype MaxPendingPictures = 8;

void DropConnection(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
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

CaptureControl::Settings& CaptureControl::Defaults()
{
    static Settings settings;
    return settings;
}

std::optional<quint16> CaptureControl::ListenerPort(bool transmitter, int index)
{
    const int base = transmitter ? Defaults().TransmitterBasePort : Defaults().ReceiverBasePort;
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
    if (!receiver || m_closed || m_captureImageReceivers.contains(receiver))
        return;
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

bool KSNDevice::PictureListening() const
{
    return m_picSock && m_picSock->isListening();
}

QHostAddress KSNDevice::PictureListenerAddress() const
{
    return m_picSock ? m_picSock->serverAddress() : QHostAddress();
}

quint16 KSNDevice::PictureListenerPort() const
{
    return m_picSock ? m_picSock->serverPort() : quint16(0);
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
    m_pictureStallTimer->stop();
    m_listenRetryTimer->stop();
    m_acceptPauseTimer->stop();
    SetPictureListenError(QString());
    DropConnection(m_pictureConnection);
    m_pictureConnection = nullptr;
    for (const WaitingPicture& waiting : std::as_const(m_waitingPictureConnections))
        DropConnection(waiting.connection);
    m_waitingPictureConnections.clear();
    if (!m_picSock)
        return;
    while (QTcpSocket* pending = m_picSock->nextPendingConnection())
        DropConnection(pending);
    m_picSock->close();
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
    m_acceptPauseTimer = makeTimer([this] {
        if (m_picSock->isListening())
            m_picSock->resumeAccepting();
    });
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
    // Out of file handles (or any accept failure): the server pauses itself;
    // it resumes after a pause instead of staying deaf for good.
    connect(m_picSock, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        PictureWarning(m_myName + ' ' + m_p.IPAddress, QStringLiteral("accept"),
            QStringLiteral("Picture connection not accepted for %1 %2 : %3")
                .arg(m_myName, m_p.IPAddress, m_picSock->errorString()));
        m_picSock->pauseAccepting();
        m_acceptPauseTimer->start(CaptureControl::Defaults().AcceptPauseMs);
    });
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
        qWarning().noquote() << "No picture for" << CaptureControl::Defaults().PictureWatchdogMs << "ms from"
                             << m_myName << m_p.IPAddress << "- restarting the capture";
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
    if (!m_picSock || !m_auxSocket)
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
    if (!m_picSock)
        return;
    // Wired afresh so a second call never doubles the handler.
    disconnect(m_picSock, &QTcpServer::newConnection, this, nullptr);
    connect(m_picSock, &QTcpServer::newConnection, this, &KSNDevice::PicSockDataAvailable);

    m_listenRetryTimer->stop();
    if (m_closed)
        return;
    const std::optional<quint16> port = CaptureControl::ListenerPort(TX(), m_indx);
    const QHostAddress bindAddress
        = m_myNIC ? QHostAddress(m_myNIC->IPAddress) : QHostAddress(QHostAddress::AnyIPv4);
    if (!port) {
        PictureWarning(m_myName + ' ' + m_p.IPAddress, QStringLiteral("port"),
            QStringLiteral("Picture listener port out of range for %1 %2 %3")
                .arg(m_myName, m_p.IPAddress)
                .arg(m_indx));
    } else if (!(m_picSock->isListening() && m_picSock->serverPort() == *port
                   && m_picSock->serverAddress() == bindAddress)) {
        m_picSock->close();
        if (m_picSock->listen(bindAddress, *port)) {
            SetPictureListenError(QString());
        } else {
            PicSockError();
            m_listenRetryTimer->start(CaptureControl::Defaults().ListenRetryMs);
        }
    }
}

void KSNDevice::GrabHighResImage()
{
    if (m_closed || m_highResPending)
        return;
    // The live grab stops: no further batch, its pictures drained, its session closed.
    CancelCaptureImageMethod();
    StopPictureListener();
    m_picData.clear();
    if (m_auxSocket)
        m_auxSocket->Close();
    SetGrabSessionUp(false);
    m_highResPending = true;
    m_highResTimer->start();
    GrabPicture(1920, true);
}

void KSNDevice::GrabPicture(int width, bool fullResolution)
{
    m_highResWidth = width;
    OpenPictureListener();
    QHostAddress address = PictureListenerAddress();
    if (address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4)
        || address == QHostAddress(QHostAddress::Any))
        address = m_tcpSock ? m_tcpSock->localAddress() : QHostAddress();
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
    m_pictureWatchdog->start(CaptureControl::Defaults().PictureWatchdogMs);
    m_captureCallTimer->start();
    SetGrabSessionUp(true);
}

int KSNDevice::WaitingPictureConnections() const
{
    return int(std::count_if(m_waitingPictureConnections.cbegin(), m_waitingPictureConnections.cend(),
        [](const WaitingPicture& waiting) { return !waiting.connection.isNull(); }));
}

void KSNDevice::DropPictureUnread(QTcpSocket* connection)
{
    DropConnection(connection);
    ++m_picturesDropped;
    CountPictureConnection();
}

// The next connection to read: a waiting one that has waited too long gives
// way to a newer one, so the tile shows what its extender sends now.
void KSNDevice::TakeNextPictureConnection()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 maxAge = CaptureControl::Defaults().MaxPictureAgeMs;
    while (!m_waitingPictureConnections.isEmpty() && !m_pictureConnection) {
        const WaitingPicture next = m_waitingPictureConnections.takeFirst();
        if (!next.connection)
            continue;
        if (WaitingPictureConnections() > 0 && now - next.acceptedMs > maxAge) {
            DropPictureUnread(next.connection);
            continue;
        }
        m_pictureConnection = next.connection;
    }
}

void KSNDevice::CaptureImageMethod()
{
    // The full-resolution grab has the listener to itself.
    if (m_highResPending)
        return;
    if (m_auxSocket && m_auxSocket->SockConnected() && m_picSock) {
        // The address the extender must reach: the listener's own, or, when it
        // listens on every adapter, the one the second session runs over.
        QHostAddress address = m_picSock->serverAddress();
        if (address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4)
            || address == QHostAddress(QHostAddress::Any))
            address = m_auxSocket->localAddress();
        const QByteArray grab = "echo " + QByteArray::number(m_grabResolution) + " 1 > /dev/videoip\n";
        const QByteArray pipe = "cat /dev/videoip | nc " + address.toString().toLatin1() + ' '
            + QByteArray::number(m_picSock->serverPort()) + '\n';
        QByteArray batch;
        batch.reserve((grab.size() + pipe.size()) * PairsPerBatch);
        for (int i = 0; i < PairsPerBatch; ++i)
            batch += grab + pipe;
        m_grabCommandBytes += batch.size();
        m_pairsOutstanding += PairsPerBatch;
        m_imagePulls = 0;
        m_batchIdleTimer->start(CaptureControl::Defaults().BatchIdleMs);
        m_auxSocket->Write(batch);
    }
    if (m_auxSocket && m_auxSocket->SockConnected() && !m_captureImageReceivers.isEmpty())
        return;
    CancelCaptureImageMethod();
    StopPictureListener();
}

void KSNDevice::PicSockDataAvailable()
{
    if (!m_picSock)
        return;
    // Connections are taken as soon as they come, while their peer is still
    // known; each then waits its turn with a small read buffer, so the kernel
    // holds back what its extender sends until its picture is read.
    while (QTcpSocket* candidate = m_picSock->nextPendingConnection()) {
        if (!IsExtenderAddress(candidate->peerAddress())) {
            PictureWarning(m_myName + ' ' + m_p.IPAddress, QStringLiteral("refused"),
                QStringLiteral("Picture connection refused from %1 for %2 %3")
                    .arg(candidate->peerAddress().toString(), m_myName, m_p.IPAddress));
            DropConnection(candidate);
            continue;
        }
        // The one being read does not wait; beyond the bound a connection is
        // closed at once, or a fast extender exhausts the file handles.
        const int room = CaptureControl::Defaults().MaxWaitingConnections + (m_pictureConnection ? 0 : 1);
        if (WaitingPictureConnections() >= room) {
            DropPictureUnread(candidate);
            continue;
        }
        candidate->setReadBufferSize(WaitingReadBuffer);
        m_waitingPictureConnections.append({ candidate, QDateTime::currentMSecsSinceEpoch() });
    }
    if (!m_pictureConnection) {
        TakeNextPictureConnection();
        if (!m_pictureConnection)
            return;
        m_pictureConnection->setReadBufferSize(CurrentReadBuffer);
        m_picData.clear();
        connect(m_pictureConnection, &QTcpSocket::readyRead, this, &KSNDevice::PicSockDataAvailable);
        connect(m_pictureConnection, &QTcpSocket::disconnected, this, &KSNDevice::PicSockError);
        if (m_pictureConnection->state() != QAbstractSocket::ConnectedState) {
            // It ended while waiting: what it left is all there is.
            QTimer::singleShot(0, this, &KSNDevice::PicSockError);
        }
    }
    QTcpSocket* connection = m_pictureConnection;
    m_pictureStallTimer->start(CaptureControl::Defaults().StallTimeoutMs);

    // Read no further than the picture reaches, so at most one picture is held.
    BmpDecoder::Probe probe = BmpDecoder::Examine(m_picData);
    while (probe.status == BmpDecoder::Status::NeedMore && connection->bytesAvailable() > 0) {
        const qsizetype want = probe.totalBytes > 0 ? probe.totalBytes - m_picData.size()
                                                    : BmpDecoder::MaxHeaderBytes - m_picData.size();
        if (probe.totalBytes > 0 && m_picData.capacity() < probe.totalBytes)
            m_picData.reserve(probe.totalBytes);
        m_picData += connection->read(std::max<qsizetype>(want, 1));
        probe = BmpDecoder::Examine(m_picData);
    }
    if (probe.status == BmpDecoder::Status::NeedMore)
        return;

    BmpDecoder::Result result;
    if (probe.status == BmpDecoder::Status::Complete)
        result = BmpDecoder::Decode(m_picData);
    else
        result.status = probe.status, result.error = probe.error;
    m_picData.clear();
    m_picData.squeeze();
    // The picture's connection ends with it: anything behind it is dropped, and an
    // invalid picture takes its connection along so the next one can come.
    m_pictureStallTimer->stop();
    DropConnection(connection);
    m_pictureConnection = nullptr;
    if (result.status != BmpDecoder::Status::Complete) {
        PictureWarning(m_myName + ' ' + m_p.IPAddress, QStringLiteral("invalid"),
            QStringLiteral("Invalid picture dropped for %1 %2 : %3")
                .arg(m_myName, m_p.IPAddress, result.error));
        CountPictureConnection();
        QTimer::singleShot(0, this, &KSNDevice::PicSockDataAvailable);
        return;
    }

    const bool batchWasDue = m_captureCallTimer->isActive();
    CountPictureConnection();
    m_pictureSilences = 0;
    if (GrabSessionUp())
        m_pictureWatchdog->start(CaptureControl::Defaults().PictureWatchdogMs);
    // Delivered in order; pictures decoded faster than they are delivered are
    // held up to a bound, the oldest giving way.
    m_pendingPictures.append({ result.image, !batchWasDue && m_captureCallTimer->isActive() });
    if (m_pendingPictures.size() > MaxPendingPictures) {
        m_pendingPictures.removeFirst();
        ++m_picturesDropped;
    }
    QTimer::singleShot(0, this, &KSNDevice::DeliverPendingPicture);
    // Take the next waiting connection, if any.
    QTimer::singleShot(0, this, &KSNDevice::PicSockDataAvailable);
}

void KSNDevice::DeliverPendingPicture()
{
    if (m_closed || m_pendingPictures.isEmpty())
        return;
    const PendingPicture next = m_pendingPictures.takeFirst();
    // A batch scheduled along with this picture goes out ahead of its delivery.
    if (next.batchFirst && m_captureCallTimer->isActive()) {
        m_captureCallTimer->stop();
        CaptureImageMethod();
    }
    PicProcessMethod(next.picture);
}

void KSNDevice::PicSockError()
{
    if (!m_picSock)
        return;
    if (m_pictureConnection && m_pictureConnection->state() != QAbstractSocket::ConnectedState) {
        // The connection ended before its picture was whole.
        if (m_pictureConnection->bytesAvailable() > 0)
            PicSockDataAvailable();
        if (m_pictureConnection) {
            if (!m_picData.isEmpty())
                PictureWarning(m_myName + ' ' + m_p.IPAddress, QStringLiteral("truncated"),
                    QStringLiteral("Truncated picture dropped for %1 %2").arg(m_myName, m_p.IPAddress));
            m_picData.clear();
            m_picData.squeeze();
            m_pictureStallTimer->stop();
            DropConnection(m_pictureConnection);
            m_pictureConnection = nullptr;
            CountPictureConnection();
        }
        QTimer::singleShot(0, this, &KSNDevice::PicSockDataAvailable);
        return;
    }
    if (!m_picSock->isListening() && m_picSock->serverError() != QAbstractSocket::UnknownSocketError) {
        const QString message = ListenerErrorMessage(m_picSock->serverError());
        qCritical().noquote() << message + ' ' + m_myName + ' ' + m_p.IPAddress + ' '
                + QString::number(m_indx) + ' '
                + QString::number(CaptureControl::ListenerPort(TX(), m_indx).value_or(0));
        const QString port = QString::number(CaptureControl::ListenerPort(TX(), m_indx).value_or(0));
        SetPictureListenError(m_picSock->serverError() == QAbstractSocket::AddressInUseError
                ? QStringLiteral("port %1 in use").arg(port)
                : QStringLiteral("port %1: %2").arg(port, m_picSock->errorString()));
    }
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
    m_batchIdleTimer->start(CaptureControl::Defaults().BatchIdleMs);
    if (--m_pairsOutstanding == 1)
        m_captureCallTimer->start();
}

void KSNDevice::PicProcessMethod(const QImage& picture)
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
            receiver->ProcessImageCapture(picture);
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
    m_picData.clear();
    if (m_auxSocket)
        m_auxSocket->Close();
    SetGrabSessionUp(false);
    if (m_tcpSock && m_tcpSock->SockConnected())
        InitializeCapture(true);
}
