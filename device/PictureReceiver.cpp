#include "device/PictureReceiver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "device/BmpDecoder.h"
#include "device/PictureHandOver.h"
#include "device/RepeatedWarnings.h"

namespace {

// Read buffers: small while a connection waits its turn, bounded while it is read.
constexpr qint64 WaitingReadBuffer = 64 * 1024;
constexpr qint64 CurrentReadBuffer = 1024 * 1024;

void DropConnection(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

QThread* g_thread = nullptr;

void EndThread()
{
    if (!g_thread)
        return;
    g_thread->quit();
    g_thread->wait();
    delete g_thread;
    g_thread = nullptr;
}

} // namespace

void PictureReceiver::Warn(const QString& device, const QString& kind, const QString& text)
{
    // Bad peers send bad pictures by the thousand: one line per kind and device
    // every few seconds, with a count.
    static RepeatedWarnings warnings;
    warnings.Warn(device, kind, text);
}

QThread* PictureReceiver::Thread()
{
    // Made and ended on the application's thread.
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("Pictures"));
        g_thread->start();
        qAddPostRoutine(EndThread);
    }
    return g_thread;
}

PictureReceiver::PictureReceiver(const QString& label)
    : m_label(label)
{
    m_server = new QTcpServer(this);
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        qWarning().noquote() << "Picture connection stalled for" << m_label;
        if (m_current)
            m_current->abort();
        CurrentEnded();
    });
    m_acceptPauseTimer = new QTimer(this);
    m_acceptPauseTimer->setSingleShot(true);
    connect(m_acceptPauseTimer, &QTimer::timeout, this, [this] {
        if (m_server->isListening())
            m_server->resumeAccepting();
    });
    connect(m_server, &QTcpServer::newConnection, this, &PictureReceiver::TakeConnections);
    // Out of file handles (or any accept failure): the server pauses itself;
    // it resumes after a pause instead of staying deaf for good.
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        if (!m_mailbox)
            return;
        {
            std::lock_guard lock(m_mailbox->mutex);
            if (m_mailbox->closed)
                return; // stopped from the device's side
        }
        PictureReceiver::Warn(m_label, QStringLiteral("accept"),
            QStringLiteral("Picture connection not accepted for %1 : %2")
                .arg(m_label, m_server->errorString()));
        m_server->pauseAccepting();
        m_acceptPauseTimer->start(m_limits.AcceptPauseMs);
    });
}

PictureReceiver::~PictureReceiver()
{
    Stop();
}

void PictureReceiver::Adopt(qintptr listener, const Limits& limits, const QList<QHostAddress>& allowed,
    const std::shared_ptr<Mailbox>& mailbox, const QString& label)
{
    Stop();
    m_limits = limits;
    m_allowed = allowed;
    m_mailbox = mailbox;
    m_label = label;
    if (!m_server->setSocketDescriptor(listener))
        qWarning().noquote() << "Picture listener not taken over for" << m_label << m_server->errorString();
}

void PictureReceiver::SetAllowed(const QList<QHostAddress>& allowed)
{
    m_allowed = allowed;
}

void PictureReceiver::Stop()
{
    m_stallTimer->stop();
    m_acceptPauseTimer->stop();
    DropConnection(m_current);
    m_current = nullptr;
    for (const Waiting& waiting : std::as_const(m_waiting))
        DropConnection(waiting.connection);
    m_waiting.clear();
    while (QTcpSocket* pending = m_server->nextPendingConnection())
        DropConnection(pending);
    m_server->close();
    m_have = 0;
    if (m_mailbox)
        m_mailbox->waiting = 0;
    m_mailbox.reset();
}

bool PictureReceiver::Allowed(const QHostAddress& peer) const
{
    if (peer.isNull())
        return false;
    return std::any_of(m_allowed.cbegin(), m_allowed.cend(), [&peer](const QHostAddress& address) {
        return address.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
    });
}

int PictureReceiver::WaitingCount() const
{
    return int(std::count_if(m_waiting.cbegin(), m_waiting.cend(),
        [](const Waiting& waiting) { return !waiting.connection.isNull(); }));
}

void PictureReceiver::TakeConnections()
{
    if (!m_mailbox)
        return;
    // Connections are taken as soon as they come, while their peer is still
    // known; each then waits its turn with a small read buffer, so the kernel
    // holds back what its extender sends until its picture is read.
    while (QTcpSocket* candidate = m_server->nextPendingConnection()) {
        if (!Allowed(candidate->peerAddress())) {
            PictureReceiver::Warn(m_label, QStringLiteral("refused"),
                QStringLiteral("Picture connection refused from %1 for %2")
                    .arg(candidate->peerAddress().toString(), m_label));
            DropConnection(candidate);
            continue;
        }
        // The one being read does not wait; beyond the bound a connection is
        // closed at once, or a fast extender exhausts the file handles.
        const int room = m_limits.MaxWaitingConnections + (m_current ? 0 : 1);
        if (WaitingCount() >= room) {
            DropConnection(candidate);
            Finish(QImage(), true);
            continue;
        }
        candidate->setReadBufferSize(WaitingReadBuffer);
        m_waiting.append({ candidate, QDateTime::currentMSecsSinceEpoch() });
    }
    m_mailbox->waiting = WaitingCount();
    ReadCurrent();
}

// The next connection to read: a waiting one that has waited too long gives
// way to a newer one, so the tile shows what its extender sends now.
void PictureReceiver::TakeNext()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_waiting.isEmpty() && !m_current) {
        const Waiting next = m_waiting.takeFirst();
        if (!next.connection)
            continue;
        if (WaitingCount() > 0 && now - next.acceptedMs > m_limits.MaxPictureAgeMs) {
            DropConnection(next.connection);
            Finish(QImage(), true);
            continue;
        }
        m_current = next.connection;
    }
    if (m_mailbox)
        m_mailbox->waiting = WaitingCount();
}

void PictureReceiver::ReadCurrent()
{
    m_nextQueued = false;
    if (!m_mailbox)
        return;
    if (!m_current) {
        TakeNext();
        if (!m_current)
            return;
        m_current->setReadBufferSize(CurrentReadBuffer);
        m_have = 0;
        connect(m_current, &QTcpSocket::readyRead, this, &PictureReceiver::ReadCurrent);
        connect(m_current, &QTcpSocket::disconnected, this, &PictureReceiver::CurrentEnded);
        if (m_current->state() != QAbstractSocket::ConnectedState) {
            // It ended while waiting: what it left is all there is.
            QTimer::singleShot(0, this, &PictureReceiver::CurrentEnded);
        }
    }
    QTcpSocket* connection = m_current;
    m_stallTimer->start(m_limits.StallTimeoutMs);

    // Read no further than the picture reaches, straight into the reused buffer.
    BmpDecoder::Probe probe = BmpDecoder::Examine(QByteArrayView(m_buffer.constData(), m_have));
    while (probe.status == BmpDecoder::Status::NeedMore && connection->bytesAvailable() > 0) {
        const qsizetype want
            = probe.totalBytes > 0 ? probe.totalBytes - m_have : BmpDecoder::MaxHeaderBytes - m_have;
        const qsizetype need = m_have + std::max<qsizetype>(want, 1);
        if (m_buffer.size() < need)
            m_buffer.resize(std::max(need, probe.totalBytes));
        const qint64 got = connection->read(m_buffer.data() + m_have, need - m_have);
        if (got <= 0)
            break;
        m_have += got;
        probe = BmpDecoder::Examine(QByteArrayView(m_buffer.constData(), m_have));
    }
    if (probe.status == BmpDecoder::Status::NeedMore)
        return;

    PicturePreparer::Prepared result;
    if (probe.status == BmpDecoder::Status::Complete) {
        QSize tile;
        {
            std::lock_guard lock(m_mailbox->mutex);
            tile = m_mailbox->tileSize;
        }
        result = m_preparer.Prepare(QByteArrayView(m_buffer.constData(), m_have), tile);
    } else {
        result.status = probe.status, result.error = probe.error;
    }
    m_have = 0;
    // The picture's connection ends with it: anything behind it is dropped, and an
    // invalid picture takes its connection along so the next one can come.
    DropCurrent();
    if (result.status != BmpDecoder::Status::Complete) {
        PictureReceiver::Warn(m_label, QStringLiteral("invalid"),
            QStringLiteral("Invalid picture dropped for %1 : %2").arg(m_label, result.error));
        Finish(QImage(), false);
    } else {
        Finish(result.picture, false, result.fitted);
    }
    // Take the next waiting connection, if any.
    if (!m_nextQueued) {
        m_nextQueued = true;
        QTimer::singleShot(0, this, &PictureReceiver::ReadCurrent);
    }
}

void PictureReceiver::DropCurrent()
{
    m_stallTimer->stop();
    DropConnection(m_current);
    m_current = nullptr;
}

void PictureReceiver::CurrentEnded()
{
    if (!m_current || !m_mailbox)
        return;
    if (m_current->state() == QAbstractSocket::ConnectedState)
        return;
    // The connection ended: what it left may still finish its picture.
    if (m_current->bytesAvailable() > 0)
        ReadCurrent();
    if (m_current && m_current->state() != QAbstractSocket::ConnectedState) {
        if (m_have > 0)
            PictureReceiver::Warn(m_label, QStringLiteral("truncated"),
                QStringLiteral("Truncated picture dropped for %1").arg(m_label));
        m_have = 0;
        DropCurrent();
        Finish(QImage(), false);
    }
    if (!m_nextQueued) {
        m_nextQueued = true;
        QTimer::singleShot(0, this, &PictureReceiver::ReadCurrent);
    }
}

void PictureReceiver::Finish(const QImage& picture, bool droppedUnread, const QImage& fitted)
{
    if (!m_mailbox)
        return;
    bool notify = false;
    {
        Mailbox& box = *m_mailbox;
        std::lock_guard lock(box.mutex);
        if (box.closed)
            return;
        ++box.connections;
        if (droppedUnread)
            ++box.dropped;
        if (!picture.isNull()) {
            box.pictures.append({ picture, fitted, box.connections });
            box.connections = 0;
            // Delivered in order; the oldest gives way when the device falls behind.
            if (box.pictures.size() > Mailbox::MaxPictures) {
                const int connections = box.pictures.takeFirst().connections;
                box.pictures.first().connections += connections;
                ++box.dropped;
            }
        }
        notify = !box.notified;
        box.notified = true;
    }
    if (notify)
        PictureHandOver::Post(m_mailbox->deliver);
}
