#include "device/picture/PictureHandOver.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QTimer>

namespace {

std::mutex g_mutex;
// Guarded by g_mutex: what waits, and when a run was last asked for (by a
// queued call or a frame's wait).
QList<std::function<void()>> g_pending;
qint64 g_askedAt = 0;
PictureHandOver::Clock g_clock;
PictureHandOver::Wait g_wait;
std::atomic<quint64> g_handOvers { 0 };

// Caller holds g_mutex.
qint64 Now()
{
    if (g_clock)
        return g_clock();
    static const QElapsedTimer steady = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return steady.elapsed();
}

void Run();

void Ask()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), Run, Qt::QueuedConnection);
}

void Run()
{
    // Application's thread only.
    static std::optional<qint64> last;
    QList<std::function<void()>> deliveries;
    int waitMs = 0;
    PictureHandOver::Wait wait;
    {
        std::lock_guard lock(g_mutex);
        // A second run asked for the same pictures finds them gone.
        if (g_pending.isEmpty())
            return;
        // The clock is read once: read again after a delay, the rest of the
        // frame could come out negative, and a timer refuses that.
        const qint64 now = Now();
        const qint64 since = last ? now - *last : qint64(PictureHandOver::FrameMs);
        if (since >= 0 && since < PictureHandOver::FrameMs) {
            waitMs = int(PictureHandOver::FrameMs - since);
            g_askedAt = now;
            wait = g_wait;
        } else {
            last = now;
            deliveries.swap(g_pending);
        }
    }
    if (waitMs > 0) {
        if (wait)
            wait(waitMs, Run);
        else
            QTimer::singleShot(waitMs, QCoreApplication::instance(), Run);
        return;
    }
    ++g_handOvers;
    for (const std::function<void()>& deliver : std::as_const(deliveries))
        deliver();
}

} // namespace

void PictureHandOver::Post(const std::function<void()>& deliver)
{
    if (!QCoreApplication::instance() || !deliver)
        return;
    {
        std::lock_guard lock(g_mutex);
        const bool first = g_pending.isEmpty();
        g_pending.append(deliver);
        const qint64 now = Now();
        // What waits already has a run on its way, unless that was asked for
        // so long ago that the call or its timer must have been lost.
        if (!first && now >= g_askedAt && now - g_askedAt < AskAgainMs)
            return;
        g_askedAt = now;
    }
    Ask();
}

quint64 PictureHandOver::HandOvers()
{
    return g_handOvers.load();
}

int PictureHandOver::Pending()
{
    std::lock_guard lock(g_mutex);
    return int(g_pending.size());
}

void PictureHandOver::SetClock(Clock clock)
{
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

void PictureHandOver::SetWait(Wait wait)
{
    std::lock_guard lock(g_mutex);
    g_wait = std::move(wait);
}
