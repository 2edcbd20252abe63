#include "device/KSNDevice.h"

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
constexpr int PicturesPerBatch = 99;

void DropConnection(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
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
    DropConnection(m_pictureConnection);
    m_pictureConnection = nullptr;
    for (const QPointer<QTcpSocket>& waiting : std::as_const(m_waitingPictureConnections))
        DropConnection(waiting);
    m_waitingPictureConnections.clear();
    if (!m_picSock)
        return;
    while (QTcpSocket* pending = m_picSock->nextPendingConnection())
        DropConnection(pending);
    m_picSock->close();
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
        m_pictureListenError.clear();
        if (!m_picSock->listen(bindAddress, *port))
            PicSockError();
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
    m_captureCallTimer->start();
    emit GrabSessionChanged(true);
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
        candidate->setReadBufferSize(WaitingReadBuffer);
        m_waitingPictureConnections.append(candidate);
    }
    if (!m_pictureConnection) {
        // A waiting connection deleted meanwhile is skipped.
        while (!m_waitingPictureConnections.isEmpty() && !m_pictureConnection)
            m_pictureConnection = m_waitingPictureConnections.takeFirst();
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

    CountPictureConnection();
    QTimer::singleShot(0, this, [this, picture = result.image] {
        // A batch scheduled along with this picture goes out ahead of its delivery.
        if (m_captureCallTimer->isActive()) {
            m_captureCallTimer->stop();
            CaptureImageMethod();
        }
        PicProcessMethod(picture);
    });
    // Take the next waiting connection, if any.
    QTimer::singleShot(0, this, &KSNDevice::PicSockDataAvailable);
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
        m_pictureListenError = m_picSock->serverError() == QAbstractSocket::AddressInUseError
            ? QStringLiteral("port %1 in use").arg(port)
            : QStringLiteral("port %1: %2").arg(port, m_picSock->errorString());
        emit PictureListenFailed(m_pictureListenError);
    }
}

void KSNDevice::CountPictureConnection()
{
    // Each pair of a batch brings one connection; a bad one used its pair up
    // too, so it counts, or a few bad pictures would starve the next batch.
    if (++m_imagePulls >= PicturesPerBatch) {
        m_imagePulls = 0;
        m_captureCallTimer->start();
    }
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
    if (m_auxSocket) {
        m_auxSocket->Close();
        emit GrabSessionChanged(false);
    }
    if (m_tcpSock && m_tcpSock->SockConnected())
        InitializeCapture(true);
}
