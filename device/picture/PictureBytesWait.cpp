#include "device/picture/PictureBytesWait.h"

#include <algorithm>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

#include <QObject>
#include <QTimer>

#include "device/picture/PicturePoller.h"

PictureBytesWait::PictureBytesWait(QObject* receiver, std::function<void()> look)
{
    m_look = new QTimer(receiver);
    m_look->setSingleShot(true);
    QObject::connect(m_look, &QTimer::timeout, receiver, std::move(look));
}

PictureBytesWait::~PictureBytesWait() = default;

bool PictureBytesWait::Ready(int fd, PicturePoller& poller, qsizetype need)
{
    // No more than the kernel holds for a connection left unread, its
    // overhead counted.
    int buffer = 0;
    socklen_t length = sizeof buffer;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0 && buffer > 1)
        need = std::min<qsizetype>(need, buffer / 2);
    int queued = 0;
    const bool known = ::ioctl(fd, FIONREAD, &queued) == 0;
    // What Grew measures from: the bytes there when the wait began, not at
    // each look, or a trickle between two looks would never show.
    if (m_queued < 0)
        m_queued = queued;
    pollfd state { fd, POLLRDHUP, 0 };
    // An ended connection is read as it is: what it brought, then its end.
    if (known && queued < need
        && !(::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0)) {
        if (!m_lowWater) {
            // The poller is woken once that much is there, or the connection ends.
            const int mark = int(need);
            m_lowWater = ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0;
            if (m_lowWater)
                return false;
        }
        // Woken before: this socket does not heed the mark. It is looked at
        // again in a while instead, unwatched.
        if (!m_unwatched)
            m_unwatched = poller.SetEnabled(fd, false);
        m_look->start(PollMs);
        return false;
    }
    m_look->stop();
    m_queued = -1;
    if (std::exchange(m_lowWater, false)) {
        const int mark = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
    }
    if (std::exchange(m_unwatched, false))
        poller.SetEnabled(fd, true);
    return true;
}

bool PictureBytesWait::Grew(int fd)
{
    int queued = 0;
    if (m_queued < 0 || ::ioctl(fd, FIONREAD, &queued) != 0)
        return false;
    return std::exchange(m_queued, qsizetype(queued)) < queued;
}

void PictureBytesWait::Reset()
{
    m_queued = -1;
    m_look->stop();
    m_lowWater = false;
    m_unwatched = false;
}
