#include "device/picture/PictureConnections.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include "device/picture/PictureMailbox.h"
#include "device/picture/PicturePoller.h"
#include "device/picture/PictureReceiver.h"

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

PictureConnections::PictureConnections(
    QObject* receiver, std::function<void()> arrived, std::function<void()> dropped)
    : m_arrived(std::move(arrived))
    , m_dropped(std::move(dropped))
{
    m_acceptPauseTimer = new QTimer(receiver);
    m_acceptPauseTimer->setSingleShot(true);
    QObject::connect(m_acceptPauseTimer, &QTimer::timeout, receiver, [this] {
        if (m_listenFd < 0 || !m_mailbox)
            return;
        if (m_poller->SetEnabled(m_listenFd, true))
            m_mailbox->accepting = true;
        else
            PauseAccepting(errno);
    });
}

PictureConnections::~PictureConnections() = default;

void PictureConnections::Open(PictureMailbox& mailbox, const PictureLimits& limits,
    const QList<QHostAddress>& allowed, const QString& label)
{
    m_mailbox = &mailbox;
    m_limits = limits;
    m_allowed = allowed;
    m_label = label;
}

void PictureConnections::Listen(int listener, PicturePoller& poller)
{
    m_listenFd = listener;
    m_poller = &poller;
    if (m_poller->Watch(m_listenFd, [this] { TakeConnections(); }))
        m_mailbox->accepting = true;
    else
        PauseAccepting(errno);
}

void PictureConnections::SetAllowed(const QList<QHostAddress>& allowed)
{
    m_allowed = allowed;
}

void PictureConnections::Stop()
{
    m_acceptPauseTimer->stop();
    CloseCurrent();
    for (Connection& waiting : m_waiting)
        CloseHandle(waiting.fd);
    m_waiting.clear();
    // Nothing watches a closed handle: the number may come back for another socket.
    if (m_listenFd >= 0)
        m_poller->Unwatch(m_listenFd);
    CloseHandle(m_listenFd);
    if (m_mailbox) {
        m_mailbox->waiting = 0;
        m_mailbox->accepting = false;
    }
    m_mailbox = nullptr;
}

bool PictureConnections::Allowed(const QHostAddress& peer) const
{
    if (peer.isNull())
        return false;
    return std::any_of(m_allowed.cbegin(), m_allowed.cend(), [&peer](const QHostAddress& address) {
        return address.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
    });
}

void PictureConnections::PublishWaiting()
{
    if (m_mailbox)
        m_mailbox->waiting = int(m_waiting.size());
}

void PictureConnections::TakeConnections()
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
        Queue(fd);
    }
    PublishWaiting();
    m_arrived();
}

bool PictureConnections::Add(int fd)
{
    if (!m_mailbox) {
        CloseHandle(fd);
        return false;
    }
    Queue(fd);
    PublishWaiting();
    return true;
}

void PictureConnections::Queue(int fd)
{
    // The one being read does not wait; beyond the bound a connection is
    // closed at once, or a fast extender exhausts the file handles.
    const int room = m_limits.MaxWaitingConnections + (m_current.fd >= 0 ? 0 : 1);
    if (m_waiting.size() >= room) {
        CloseHandle(fd);
        m_dropped();
        return;
    }
    m_waiting.append({ fd, QDateTime::currentMSecsSinceEpoch() });
}

// Out of file handles (or any other accept failure): accepting rests for a
// while instead of spinning on a listener that stays readable, and comes back
// instead of staying deaf for good.
void PictureConnections::PauseAccepting(int error)
{
    m_poller->SetEnabled(m_listenFd, false);
    m_mailbox->accepting = false;
    {
        std::lock_guard lock(m_mailbox->mutex);
        if (m_mailbox->closed)
            return; // stopped from the device's side: its stop is on its way
    }
    PictureReceiver::Warn(m_label, QStringLiteral("accept"),
        QStringLiteral("Picture connection not accepted for %1 : %2").arg(m_label, qt_error_string(error)));
    m_acceptPauseTimer->start(m_limits.AcceptPauseMs);
}

int PictureConnections::Current() const
{
    return m_current.fd;
}

// A waiting one that has waited too long gives way to a newer one, so the
// tile shows what its extender sends now.
bool PictureConnections::TakeNext()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_waiting.isEmpty() && m_current.fd < 0) {
        Connection next = m_waiting.takeFirst();
        if (!m_waiting.isEmpty() && now - next.acceptedMs > m_limits.MaxPictureAgeMs) {
            CloseHandle(next.fd);
            m_dropped();
            continue;
        }
        m_current = next;
    }
    PublishWaiting();
    return m_current.fd >= 0;
}

void PictureConnections::CloseCurrent()
{
    if (m_current.fd < 0)
        return;
    m_poller->Unwatch(m_current.fd);
    CloseHandle(m_current.fd);
}
