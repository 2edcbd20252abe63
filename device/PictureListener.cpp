/*
 * Keeps a device's listening socket on the device's thread and passes it, with a fresh shared
 * mailbox, to a PictureReceiver through queued calls, so connections are read on the receiver's
 * own thread. Open asks the place callback where to listen, builds the socket, and on failure logs
 * each distinct reason once and restarts the retry timer. CloseSocket marks the mailbox closed,
 * folds its drop and byte counts into running totals, shuts the socket for reading and queues the
 * receiver's Stop. Take drains pictures and counters under the mailbox mutex and clears the
 * notified flag, so the receiver can post again.
 */
#include "device/PictureListener.h"

#include <optional>
#include <utility>

#include <sys/socket.h>

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtDebug>

#include "device/CaptureControl.h"
#include "device/DeviceContext.h"
#include "device/picture/CaptureSockets.h"
#include "device/picture/PortHolders.h"

PictureListener::PictureListener(const DeviceContext& context, std::function<Place()> place, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_place(std::move(place))
{
    // The receiver gets no parent because its constructor moves it to a picture thread; the
    // destructor hands it to deleteLater instead of deleting it here.
    m_receiver = new PictureReceiver(m_context.Name);
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    // Single-shot, so each failed Open schedules exactly one next try.
    connect(m_retryTimer, &QTimer::timeout, this, &PictureListener::Open);
}

PictureListener::~PictureListener()
{
    // Nothing it still decodes reaches the device; it goes on its own thread.
    CloseSocket();
    m_receiver->deleteLater();
}

QHostAddress PictureListener::Address() const
{
    // m_address and m_port keep their last values after closing, so the listening check decides
    // what is reported.
    return m_listenFd >= 0 ? m_address : QHostAddress();
}

quint16 PictureListener::Port() const
{
    return m_listenFd >= 0 ? m_port : quint16(0);
}

void PictureListener::SetTileSize(const QSize& size)
{
    m_tileSize = size;
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->tileSize = size;
    }
}

qint64 PictureListener::BytesRead() const
{
    // The live mailbox's counter is read with relaxed order while the picture thread adds to it,
    // so the sum may trail the reads by a little.
    return m_bytesReadBefore + (m_mailbox ? m_mailbox->bytesRead.load(std::memory_order_relaxed) : 0);
}

PictureListener::Arrivals PictureListener::Take()
{
    Arrivals arrivals;
    if (!m_mailbox)
        return arrivals;
    std::lock_guard lock(m_mailbox->mutex);
    arrivals.Pictures = m_mailbox->Take();
    arrivals.Unreadable = std::exchange(m_mailbox->unreadable, QString());
    arrivals.Connections = std::exchange(m_mailbox->connections, 0);
    // Drops move out of the mailbox into m_dropped, so Dropped() only grows, across takes and
    // openings alike.
    m_dropped += std::exchange(m_mailbox->dropped, qint64(0));
    // Finish posts deliver only while notified is false; without this reset PicturesArrived would
    // never be raised again for this mailbox.
    m_mailbox->notified = false;
    return arrivals;
}

void PictureListener::Stop()
{
    m_retryTimer->stop();
    SetError(QString());
    CloseSocket();
}

// The picture thread closes the socket and its connections.
void PictureListener::CloseSocket()
{
    // Under the mutex, closed makes Finish discard anything still decoded. The counters are folded
    // into the totals before the mailbox is released, and pending pictures are taken only to be
    // thrown away.
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->closed = true;
        m_dropped += m_mailbox->dropped;
        m_mailbox->dropped = 0;
        m_mailbox->Take();
        m_bytesReadBefore += m_mailbox->bytesRead.load(std::memory_order_relaxed);
    }
    m_mailbox.reset();
    if (m_listenFd < 0)
        return;
    ::shutdown(m_listenFd, SHUT_RD);
    m_listenFd = -1;
    PictureReceiver* receiver = m_receiver;
    QMetaObject::invokeMethod(
        receiver, [receiver] { receiver->Stop(); }, Qt::QueuedConnection);
}

void PictureListener::SetError(const QString& error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit ListenFailed(error);
}

void PictureListener::Open()
{
    m_retryTimer->stop();
    // No try and no retry once the device is closed, since the timer was stopped just above.
    if (m_context.Closed.load())
        return;
    const std::optional<quint16> port
        = CaptureControl::ListenerPort(m_context.Capture, m_context.Parameters.TX, m_context.Index);
    const Place place = m_place();
    if (!port) {
        PictureReceiver::Warn(m_context.Name + ' ' + m_context.Parameters.IPAddress, QStringLiteral("port"),
            QStringLiteral("Picture listener port out of range for %1 %2 %3")
                .arg(m_context.Name, m_context.Parameters.IPAddress)
                .arg(m_context.Index));
        return;
    }
    // Same port and address while listening: the socket and any connection being read are kept,
    // and only the new peer list is queued to the receiver.
    if (m_listenFd >= 0 && m_port == *port && m_address == place.Address) {
        PictureReceiver* receiver = m_receiver;
        QMetaObject::invokeMethod(
            receiver, [receiver, peers = place.Peers] { receiver->SetAllowed(peers); }, Qt::QueuedConnection);
        return;
    }
    // Any old socket and mailbox are closed before the new socket is made.
    CloseSocket();
    const CaptureSockets::ListenResult listened = CaptureSockets::ListenOn(place.Address, *port);
    if (listened.fd < 0) {
        ReportListenError(listened, place.Address, *port);
        m_retryTimer->start(m_context.Capture.ListenRetryMs);
        return;
    }
    m_listenFd = listened.fd;
    m_address = place.Address;
    m_port = *port;
    // The "again" line is written only after a logged failure; the exchange also clears
    // m_loggedError, so a later failure with the same reason is logged afresh.
    if (!std::exchange(m_loggedError, QString()).isEmpty())
        qInfo().noquote() << "Listening for pictures again:" << m_context.Name
                          << m_context.Parameters.IPAddress << m_context.Index << m_address.toString()
                          << m_port;
    // Each opening gets its own mailbox, so the deliver closure and holders of Mailbox() can tell
    // openings apart.
    m_mailbox = std::make_shared<PictureReceiver::Mailbox>();
    m_mailbox->tileSize = m_tileSize;
    // Batched with every other device's; a mailbox replaced meanwhile is not drained.
    m_mailbox->deliver = [self = QPointer<PictureListener>(this), box = std::weak_ptr(m_mailbox)] {
        const std::shared_ptr<PictureReceiver::Mailbox> mailbox = box.lock();
        if (self && mailbox && self->m_mailbox == mailbox)
            emit self->PicturesArrived();
    };
    SetError(QString());
    const CaptureControl::Settings& settings = m_context.Capture;
    PictureReceiver::Limits limits;
    limits.MaxWaitingConnections = settings.MaxWaitingConnections;
    limits.MaxPictureAgeMs = settings.MaxPictureAgeMs;
    limits.StallTimeoutMs = settings.StallTimeoutMs;
    limits.AcceptPauseMs = settings.AcceptPauseMs;
    PictureReceiver* receiver = m_receiver;
    // Queued after the Stop that CloseSocket may have queued; queued calls to one object run in
    // order, so the old socket is dropped before this one is adopted.
    QMetaObject::invokeMethod(
        receiver,
        [receiver, fd = qintptr(listened.fd), limits, peers = place.Peers, mailbox = m_mailbox,
            label = m_context.Name + ' ' + m_context.Parameters.IPAddress] {
            receiver->Adopt(fd, limits, peers, mailbox, label);
        },
        Qt::QueuedConnection);
}

void PictureListener::ReportListenError(
    const CaptureSockets::ListenResult& listened, const QHostAddress& address, quint16 port)
{
    // The address says which adapter is gone when it is no longer on the machine.
    const QString errorString = QStringLiteral("%1 (%2)").arg(listened.errorString, address.toString());
    // For example, port 5000 in use gives "port 5000 in use"; any other failure gives "port 5000:
    // <reason> (<address>)". Equal texts count as one failure for logging.
    const QString portText = QString::number(port);
    const bool inUse = listened.error == QAbstractSocket::AddressInUseError;
    const QString error = inUse ? QStringLiteral("port %1 in use").arg(portText)
                                : QStringLiteral("port %1: %2").arg(portText, errorString);
    if (error != m_loggedError) {
        // Every failure names its reason, also those without a message of their own.
        QString message = CaptureSockets::ListenerErrorMessage(listened.error);
        if (message.isEmpty())
            message = QStringLiteral("Cannot listen for pictures: ") + errorString;
        QString holders;
        if (inUse) {
            const QStringList holding = PortHolders::Describe(address, port);
            holders = holding.isEmpty()
                ? QStringLiteral(" (no socket on it found)")
                : QStringLiteral(" (held by ") + holding.join(QStringLiteral("; ")) + QLatin1Char(')');
        }
        qCritical().noquote() << message + ' ' + m_context.Name + ' ' + m_context.Parameters.IPAddress + ' '
                + QString::number(m_context.Index) + ' ' + portText + holders;
        m_loggedError = error;
    }
    // Set on every failure, but SetError emits only when the text changes.
    SetError(error);
}
