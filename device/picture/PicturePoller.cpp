#include "device/picture/PicturePoller.h"

#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

#include <QSocketNotifier>
#include <QThread>
#include <QtDebug>

namespace {

// Events taken per wake-up; more ready handles keep the set readable, so the
// thread's loop comes back for them after its other work.
constexpr int BatchSize = 64;

quint64 EventData(int fd, quint32 generation)
{
    return (quint64(generation) << 32) | quint32(fd);
}

} // namespace

std::shared_ptr<PicturePoller> PicturePoller::OfThisThread()
{
    thread_local std::weak_ptr<PicturePoller> threadPoller;
    std::shared_ptr<PicturePoller> poller = threadPoller.lock();
    if (!poller) {
        poller = std::make_shared<PicturePoller>();
        threadPoller = poller;
    }
    return poller;
}

PicturePoller::PicturePoller()
    : m_thread(QThread::currentThread())
{
    MakeSet();
}

bool PicturePoller::MakeSet()
{
    if (m_epollFd >= 0)
        return true;
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd < 0) {
        const int error = errno;
        // Said once per outage: every later watch tries again.
        if (!std::exchange(m_setFailed, true))
            qWarning().noquote() << "Picture connections cannot be watched:" << qt_error_string(error);
        errno = error;
        return false;
    }
    m_setFailed = false;
    m_notifier = std::make_unique<QSocketNotifier>(m_epollFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Dispatch(); });
    return true;
}

PicturePoller::~PicturePoller()
{
    // The notifier goes before the handle it watches.
    m_notifier.reset();
    if (m_epollFd >= 0)
        ::close(m_epollFd);
}

bool PicturePoller::Watch(int fd, Handler handler)
{
    Q_ASSERT(QThread::currentThread() == m_thread);
    Unwatch(fd);
    Watched& watched = m_watched[fd];
    watched.handler = std::move(handler);
    watched.generation = ++m_nextGeneration;
    return Enable(fd, watched);
}

bool PicturePoller::SetEnabled(int fd, bool enabled)
{
    Q_ASSERT(QThread::currentThread() == m_thread);
    const auto found = m_watched.find(fd);
    if (found == m_watched.end() || found->second.enabled == enabled)
        return true;
    if (enabled)
        return Enable(fd, found->second);
    // Taken out of the set rather than left with no events: the kernel
    // reports a hang-up even then, and the thread would spin on it.
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    found->second.enabled = false;
    return true;
}

void PicturePoller::Unwatch(int fd)
{
    Q_ASSERT(QThread::currentThread() == m_thread);
    const auto found = m_watched.find(fd);
    if (found == m_watched.end())
        return;
    if (found->second.enabled)
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    m_watched.erase(found);
}

bool PicturePoller::Enable(int fd, Watched& watched)
{
    // A set that could not be made (no file handle was free) is made now.
    if (!MakeSet())
        return false;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = EventData(fd, watched.generation);
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    watched.enabled = true;
    return true;
}

void PicturePoller::Dispatch()
{
    // A handler may let go of the last other holder of this poller.
    const std::shared_ptr<PicturePoller> keep = weak_from_this().lock();
    std::array<epoll_event, BatchSize> events;
    int ready = -1;
    do
        ready = ::epoll_wait(m_epollFd, events.data(), BatchSize, 0);
    while (ready < 0 && errno == EINTR);
    for (int i = 0; i < ready; ++i) {
        const int fd = int(quint32(events[i].data.u64));
        const quint32 generation = quint32(events[i].data.u64 >> 32);
        // An earlier handler of this batch may have unwatched or disabled the
        // handle, or closed it and watched a new one on the same number.
        const auto found = m_watched.find(fd);
        if (found == m_watched.end() || found->second.generation != generation || !found->second.enabled)
            continue;
        // A copy: the handler may unwatch its own handle.
        const Handler handler = found->second.handler;
        handler();
    }
}
