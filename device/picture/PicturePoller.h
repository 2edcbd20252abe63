#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <unordered_map>

class QSocketNotifier;
class QThread;

// Watches the file handles of every picture receiver on one thread with a
// single epoll set, so a wake-up costs the thread one poll of one handle
// instead of one per listener and connection. Level-triggered, like the
// socket notifiers it replaces. One per thread, made on that thread and
// shared by the receivers there (OfThisThread); used on that thread only.
class PicturePoller final : public std::enable_shared_from_this<PicturePoller>
{
    Q_DISABLE_COPY_MOVE(PicturePoller)

public:
    using Handler = std::function<void()>;

    // This thread's poller, made on first use; it lives as long as anyone holds it.
    static std::shared_ptr<PicturePoller> OfThisThread();

    PicturePoller();
    ~PicturePoller();

    // handler runs on this thread whenever fd is readable (or at its end) while
    // enabled; a new watch starts enabled. False (errno set) when the kernel
    // refused: fd stays watched, disabled. Unwatch before closing fd. A poller
    // made while no file handle was free makes its set at the next watch or
    // enable, so it hears again once handles are.
    bool Watch(int fd, Handler handler);
    // False (errno set) when enabling failed; fd stays disabled.
    bool SetEnabled(int fd, bool enabled);
    // Safe from any handler, also for a handle whose event is due in the same batch.
    void Unwatch(int fd);

private:
    struct Watched
    {
        Handler handler;
        quint32 generation = 0;
        bool enabled = false;
    };

    // The epoll set and its notifier, unless they are there already; false
    // (errno set) when the kernel refused.
    bool MakeSet();
    bool Enable(int fd, Watched& watched);
    void Dispatch();

    QThread* m_thread = nullptr;
    int m_epollFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unordered_map<int, Watched> m_watched;
    // Tells a handle's new watch from an old one on the same number in one batch.
    quint32 m_nextGeneration = 0;
    bool m_setFailed = false; // its warning is out
};
