#pragma once

#include <QList>
#include <QPointer>
#include <QVariant>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "device/ThreadWithFinishedEvent.h"

class ThreadPoolThread;
class WorkItem;
class WorkTicket;

// The process-wide worker pool: one manager thread handing queued WorkItems,
// first in first out, to 15 workers. Queue, SetHints and Stop may be called from
// any thread. Every run goes through a WorkTicket: an item queued by pointer
// may be freed once its ticket is cancelled (a device does so in DoClose); an
// item queued by shared pointer lives as long as its ticket. Stop is
// cooperative and bounded: no thread is killed.
class ThreadPoolManager final : public ThreadWithFinishedEvent
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadPoolManager)

public:
    static std::shared_ptr<WorkTicket> Queue(WorkItem* item);
    static std::shared_ptr<WorkTicket> Queue(std::shared_ptr<WorkItem> item);
    static void SetHints(int priority, int poolSize);
    // Ends the manager's loop and asks the workers to end; returns within boundMs.
    static void Stop(int boundMs = -1);
    // How often Stop has been called; work that outlives its worker watches it.
    static quint64 StopCount();
    static int GetQueueSize(const QVariant& tag = {});
    static QList<ThreadPoolThread*> GetThreads(const QVariant& tag = {});
    // The item last queued that named an object to remember (WorkItem::QueuedObject),
    // while it lives, and every such object still living, in queue order.
    static QObject* KSNDevs();
    static QList<QPointer<QObject>> KSNDevsArray();
    static int MaxNumThreads();
    static int PoolSize();
    static bool Exists();
    // Called by a worker when its body has returned.
    static void WorkerDone();

protected:
    void Run() override;

private:
    ThreadPoolManager();

    static ThreadPoolManager* Initialize();
    static ThreadPoolManager*& Instance();
    // The manager if one was made, without making one.
    static ThreadPoolManager* Existing();
    void InitializePool(int count);
    void UpdatePool();
    ThreadPoolThread* GetFreeThreadFromPool() const;
    static std::shared_ptr<WorkTicket> QueueTicket(std::shared_ptr<WorkTicket> ticket);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<ThreadPoolThread*> m_threadPool;
    QList<std::shared_ptr<WorkTicket>> m_workQueue;
    int m_averagePoolSize = 0;
    int m_averagePriority = 0;
    bool m_hintsChanged = false;
    int m_maxNumThreads = 0;
    bool m_killMe = false;
    QPointer<QObject> m_ksnDevs;
    QList<QPointer<QObject>> m_ksnDevsArray;
};
