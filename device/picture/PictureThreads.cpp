/*
 * Keeps a lazily started pool of picture threads and a receiver count for each, all under one
 * mutex. Take starts the pool if needed and picks the thread with the lowest count; Release lowers
 * that count again. Stop empties the pool under the lock, then quits and joins the threads outside
 * it, so a later Take builds a new pool.
 */
#include "device/picture/PictureThreads.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace {

struct Pool
{
    std::mutex mutex;
    int wanted = 0; // 0: from the core count
    QList<QThread*> threads;
    QList<int> loads;
};

Pool& ThePool()
{
    static Pool pool;
    return pool;
}

// Called with the pool's mutex held.
void StartThreads(Pool& pool)
{
    if (!pool.threads.isEmpty())
        return;
    // Half the ideal thread count, at least 1: 8 gives 4, and 1 gives max(1, 0) = 1.
    const int count = pool.wanted > 0 ? pool.wanted : std::max(1, QThread::idealThreadCount() / 2);
    for (int i = 0; i < count; ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("Pictures %1").arg(i + 1));
        thread->start();
        pool.threads.append(thread);
        pool.loads.append(0);
    }
    // The post routine stops the pool when the application object is destroyed.
    qAddPostRoutine(PictureThreads::Stop);
}

} // namespace

void PictureThreads::Stop()
{
    Pool& pool = ThePool();
    QList<QThread*> threads;
    {
        std::lock_guard lock(pool.mutex);
        // The threads are taken out under the lock but joined outside it, so other calls are not
        // held up by the joins.
        threads.swap(pool.threads);
        pool.loads.clear();
    }
    // Every thread is told to quit before any is waited on, so they wind down together.
    for (QThread* thread : std::as_const(threads))
        thread->quit();
    for (QThread* thread : std::as_const(threads)) {
        thread->wait();
        delete thread;
    }
}

bool PictureThreads::SetCount(int count)
{
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    // The size can be set only before the pool starts and must be at least 1.
    if (!pool.threads.isEmpty() || count < 1)
        return false;
    pool.wanted = count;
    return true;
}

int PictureThreads::Count()
{
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    StartThreads(pool);
    return int(pool.threads.size());
}

QThread* PictureThreads::Take()
{
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    StartThreads(pool);
    // On a tie, the thread that comes first in the pool wins.
    const auto least = std::min_element(pool.loads.begin(), pool.loads.end());
    ++*least;
    return pool.threads.at(least - pool.loads.begin());
}

void PictureThreads::Release(QThread* thread)
{
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    const qsizetype index = pool.threads.indexOf(thread);
    // A thread that is no longer in the pool (after Stop) is ignored, and a count never drops
    // below zero.
    if (index >= 0 && pool.loads.at(index) > 0)
        --pool.loads[index];
}

QList<int> PictureThreads::Loads()
{
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    return pool.loads;
}
