#include "device/picture/PictureHandOver.h"

#include <atomic>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QTimer>

namespace {

std::mutex g_mutex;
QList<std::function<void()>> g_pending;
bool g_posted = false;
std::atomic<quint64> g_handOvers { 0 };

void Run()
{
    // Application's thread only.
    static QElapsedTimer last;
    if (last.isValid() && last.elapsed() < PictureHandOver::FrameMs) {
        QTimer::singleShot(int(PictureHandOver::FrameMs - last.elapsed()), QCoreApplication::instance(), Run);
        return;
    }
    last.start();
    QList<std::function<void()>> deliveries;
    {
        std::lock_guard lock(g_mutex);
        deliveries.swap(g_pending);
        g_posted = false;
    }
    ++g_handOvers;
    for (const std::function<void()>& deliver : std::as_const(deliveries))
        deliver();
}

} // namespace

void PictureHandOver::Post(const std::function<void()>& deliver)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || !deliver)
        return;
    {
        std::lock_guard lock(g_mutex);
        g_pending.append(deliver);
        if (std::exchange(g_posted, true))
            return;
    }
    QMetaObject::invokeMethod(application, Run, Qt::QueuedConnection);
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
