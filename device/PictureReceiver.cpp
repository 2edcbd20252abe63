#include "device/PictureReceiver.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include <QDateTime>
#include <QThread>
#include <QTimer>

#include "device/BmpDecoder.h"
#include "device/PictureHandOver.h"
#include "device/PicturePoller.h"
#include "device/PictureThreads.h"
#include "device/RepeatedWarnings.h"

namespace {

void CloseHandle(int& fd)
{
    if (fd < 0)
        return;
    // Never retried: on Linux the handle is gone even when close reports EINTR.
    ::close(fd);
    fd = -1;
}

// Errors of a connection that went away before it was taken: try the next one.
bool PeerGaveUp(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case EPERM:
        return true;
    default:
        return false;
    }
}

} // namespace

void PictureReceiver::Warn(const QString& device, const QString& kind, const QString& text)
{
    // Bad peers send bad pictures by the thousand: one line per kind and device
    // every few seconds, with a count.
    static RepeatedWarnings warnings;
    warnings.Warn(device, kind, text);
}

PictureReceiver::PictureReceiver(const QString& label)
    : m_label(label)
{
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        qWarning().noquote() << "Picture connection stalled for" << m_label;
        CurrentEnded();
    });
    m_acceptPauseTimer = new QTimer(this);
    m_acceptPauseTimer->setSingleShot(true);
    connect(m_acceptPauseTimer, &QTimer::timeout, this, [this] {
        if (m_listenFd >= 0 && !m_poller->SetEnabled(m_listenFd, true))
            PauseAccepting(errno);
    });
    m_thread = PictureThreads::Take();
    moveToThread(m_thread);
}

PictureReceiver::~PictureReceiver()
{
    Stop();
    PictureThreads::Release(m_thread);
}

void PictureReceiver::Adopt(qintptr listener, const Limits& limits, const QList<QHostAddress>& allowed,
    const std::shared_ptr<Mailbox>& mailbox, const QString& label)
{
    Stop();
    m_limits = limits;
    m_allowed = allowed;
    m_mailbox = mailbox;
    m_label = label;
    if (listener < 0) {
        qWarning().noquote() << "Picture listener not taken over for" << m_label;
        return;
    }
    m_listenFd = int(listener);
    if (!m_poller)
        m_poller = PicturePoller::OfThisThread();
    if (!m_poller->Watch(m_listenFd, [this] { TakeConnections(); }))
        PauseAccepting(errno);
}

void PictureReceiver::SetAllowed(const QList<QHostAddress>& allowed)
{
    m_allowed = allowed;
}

void PictureReceiver::Stop()
{
    m_stallTimer->stop();
    m_acceptPauseTimer->stop();
    DropCurrent();
    for (Connection& waiting : m_waiting)
        CloseHandle(waiting.fd);
    m_waiting.clear();
    // Nothing watches a closed handle: the number may come back for another socket.
    if (m_listenFd >= 0)
        m_poller->Unwatch(m_listenFd);
    CloseHandle(m_listenFd);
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

void PictureReceiver::PublishWaiting()
{
    if (m_mailbox)
        m_mailbox->waiting = int(m_waiting.size());
}

void PictureReceiver::TakeConnections()
{
    if (!m_mailbox || m_listenFd < 0)
        return;
    // Connections are taken as soon as they come, while their peer is still
    // known; each then waits its turn unread, so the kernel holds back what
    // its extender sends until its picture is read.
    for (;;) {
        sockaddr_storage peer {};
        socklen_t peerSize = sizeof peer;
        int fd = ::accept4(
            m_listenFd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || PeerGaveUp(error))
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                PauseAccepting(error);
            break;
        }
        const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
        if (!Allowed(address)) {
            PictureReceiver::Warn(m_label, QStringLiteral("refused"),
                QStringLiteral("Picture connection refused from %1 for %2").arg(address.toString(), m_label));
            CloseHandle(fd);
            continue;
        }
        // The one being read does not wait; beyond the bound a connection is
        // closed at once, or a fast extender exhausts the file handles.
        const int room = m_limits.MaxWaitingConnections + (m_current.fd >= 0 ? 0 : 1);
        if (m_waiting.size() >= room) {
            CloseHandle(fd);
            Finish(QImage(), true);
            continue;
        }
        m_waiting.append({ fd, QDateTime::currentMSecsSinceEpoch() });
    }
    PublishWaiting();
    ReadCurrent();
}

// Out of file handles (or any other accept failure): accepting rests for a
// while instead of spinning on a listener that stays readable, and comes back
// instead of staying deaf for good.
void PictureReceiver::PauseAccepting(int error)
{
    m_poller->SetEnabled(m_listenFd, false);
    {
        std::lock_guard lock(m_mailbox->mutex);
        if (m_mailbox->closed)
            return; // stopped from the device's side: its stop is on its way
    }
    PictureReceiver::Warn(m_label, QStringLiteral("accept"),
        QStringLiteral("Picture connection not accepted for %1 : %2").arg(m_label, qt_error_string(error)));
    m_acceptPauseTimer->start(m_limits.AcceptPauseMs);
}

// The next connection to read: a waiting one that has waited too long gives
// way to a newer one, so the tile shows what its extender sends now.
void PictureReceiver::TakeNext()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_waiting.isEmpty() && m_current.fd < 0) {
        Connection next = m_waiting.takeFirst();
        if (!m_waiting.isEmpty() && now - next.acceptedMs > m_limits.MaxPictureAgeMs) {
            CloseHandle(next.fd);
            Finish(QImage(), true);
            continue;
        }
        m_current = next;
    }
    PublishWaiting();
}

void PictureReceiver::QueueNext()
{
    // Queued, so the other devices on this thread get their turn between two pictures.
    if (m_nextQueued)
        return;
    m_nextQueued = true;
    QMetaObject::invokeMethod(this, &PictureReceiver::ReadCurrent, Qt::QueuedConnection);
}

void PictureReceiver::ReadCurrent()
{
    m_nextQueued = false;
    if (!m_mailbox)
        return;
    if (m_current.fd < 0) {
        TakeNext();
        if (m_current.fd < 0)
            return;
        m_have = 0;
        if (!m_poller->Watch(m_current.fd, [this] { ReadCurrent(); })) {
            const int error = errno;
            PictureReceiver::Warn(m_label, QStringLiteral("watch"),
                QStringLiteral("Picture connection not read for %1 : %2")
                    .arg(m_label, qt_error_string(error)));
            CurrentEnded();
            return;
        }
    }
    m_stallTimer->start(m_limits.StallTimeoutMs);

    // Read no further than the picture reaches, straight into the reused buffer.
    if (m_have == 0 && m_buffer.isEmpty())
        m_buffer = m_preparer.TakeBuffer();
    bool ended = false;
    BmpDecoder::Probe probe = BmpDecoder::Examine(QByteArrayView(m_buffer.constData(), m_have));
    while (probe.status == BmpDecoder::Status::NeedMore) {
        const qsizetype want
            = probe.totalBytes > 0 ? probe.totalBytes - m_have : BmpDecoder::MaxHeaderBytes - m_have;
        const qsizetype need = m_have + std::max<qsizetype>(want, 1);
        if (m_buffer.size() < need)
            m_buffer.resize(std::max(need, probe.totalBytes));
        const ssize_t got = ::read(m_current.fd, m_buffer.data() + m_have, size_t(need - m_have));
        if (got > 0) {
            m_have += got;
            probe = BmpDecoder::Examine(QByteArrayView(m_buffer.constData(), m_have));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Zero: the extender closed; an error other than "nothing yet": reset or gone.
        ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    if (probe.status == BmpDecoder::Status::NeedMore) {
        if (ended)
            CurrentEnded();
        return;
    }
    if (probe.status == BmpDecoder::Status::Complete) {
        PictureComplete(QByteArrayView(m_buffer.constData(), m_have));
    } else {
        DropCurrent();
        PictureReceiver::Warn(m_label, QStringLiteral("invalid"),
            QStringLiteral("Invalid picture dropped for %1 : %2").arg(m_label, probe.error));
        Finish(QImage(), false);
    }
    m_have = 0;
    m_preparer.GiveBuffer(std::exchange(m_buffer, QByteArray()));
    QueueNext();
}

void PictureReceiver::PictureComplete(QByteArrayView bytes)
{
    // The picture's connection ends with it: anything behind it is dropped.
    DropCurrent();
    QSize tile;
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        tile = m_mailbox->tileSize;
    }
    const PicturePreparer::Prepared result = m_preparer.Prepare(bytes, tile);
    if (result.status != BmpDecoder::Status::Complete) {
        PictureReceiver::Warn(m_label, QStringLiteral("invalid"),
            QStringLiteral("Invalid picture dropped for %1 : %2").arg(m_label, result.error));
        Finish(QImage(), false);
        return;
    }
    Finish(result.picture, false, result.fitted);
}

void PictureReceiver::DropCurrent()
{
    m_stallTimer->stop();
    if (m_current.fd < 0)
        return;
    m_poller->Unwatch(m_current.fd);
    CloseHandle(m_current.fd);
}

void PictureReceiver::CurrentEnded()
{
    if (m_current.fd < 0 || !m_mailbox)
        return;
    if (m_have > 0)
        PictureReceiver::Warn(m_label, QStringLiteral("truncated"),
            QStringLiteral("Truncated picture dropped for %1").arg(m_label));
    m_have = 0;
    m_preparer.GiveBuffer(std::exchange(m_buffer, QByteArray()));
    DropCurrent();
    Finish(QImage(), false);
    QueueNext();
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
