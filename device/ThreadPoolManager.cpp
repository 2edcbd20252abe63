/*
 * A process-wide dispatcher thread that hands queued work tickets to a pool of ThreadPoolThread
 * workers. Queue wraps an item in a ticket, records it with the item, creates or restarts the
 * manager via Initialize, appends the ticket and wakes Run. Run, under m_mutex, takes the first
 * ticket whenever a worker is free, drops tickets no longer Queued, and starts the worker with the
 * lock released. Stop sets m_killMe and waits on one deadline for the manager and then the
 * workers; a later Initialize restarts it. The instance pointer has its own mutex, and manager
 * state is guarded by m_mutex, with m_wake as its condition variable.
 */
#include "device/ThreadPoolManager.h"

#include <QDeadlineTimer>

#include <atomic>
#include <chrono>

#include "device/DeviceTimings.h"
#include "device/ThreadPoolThread.h"
#include "device/WorkItem.h"
#include "device/WorkTicket.h"

ThreadPoolManager::ThreadPoolManager() = default;

// Returns a reference so Initialize can set the pointer; callers go through InstanceMutex.
ThreadPoolManager*& ThreadPoolManager::Instance()
{
    // Lives for the whole process; never deleted, so no running thread is
    // destroyed at exit.
    static ThreadPoolManager* instance = nullptr;
    return instance;
}

namespace {
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Counts Stop calls, even those made with no manager; it is read without the lock.
std::atomic<quint64>& StopCounter()
{
    static std::atomic<quint64> count { 0 };
    return count;
}
} // namespace

ThreadPoolManager* ThreadPoolManager::Existing()
{
    std::lock_guard lock(InstanceMutex());
    return Instance();
}

bool ThreadPoolManager::Exists()
{
    return Existing() != nullptr;
}

ThreadPoolManager* ThreadPoolManager::Initialize()
{
    std::lock_guard lock(InstanceMutex());
    ThreadPoolManager*& manager = Instance();
    if (!manager) {
        manager = new ThreadPoolManager;
        // The pool starts with 15 workers.
        manager->InitializePool(15);
        manager->start(QThread::LowPriority);
        return manager;
    }
    // After Stop, the finished thread is joined before start. m_killMe is reset under m_mutex, or
    // Run would exit at once.
    if (!manager->isRunning()) {
        manager->wait();
        {
            std::lock_guard poolLock(manager->m_mutex);
            manager->m_killMe = false;
        }
        manager->start(QThread::LowPriority);
    }
    manager->m_wake.notify_all();
    return manager;
}

void ThreadPoolManager::InitializePool(int count)
{
    for (int i = 0; i < count; ++i)
        m_threadPool.append(new ThreadPoolThread);
}

std::shared_ptr<WorkTicket> ThreadPoolManager::Queue(WorkItem* item)
{
    return QueueTicket(std::make_shared<WorkTicket>(item));
}

std::shared_ptr<WorkTicket> ThreadPoolManager::Queue(std::shared_ptr<WorkItem> item)
{
    return QueueTicket(std::make_shared<WorkTicket>(std::move(item)));
}

std::shared_ptr<WorkTicket> ThreadPoolManager::QueueTicket(std::shared_ptr<WorkTicket> ticket)
{
    WorkItem* item = ticket->Item();
    // The item holds its tickets, so its owner can cancel what is queued.
    item->TrackWork(ticket);
    QObject* remembered = item->QueuedObject();
    ThreadPoolManager* manager = Initialize();
    std::lock_guard lock(manager->m_mutex);
    if (remembered) {
        // m_ksnDevs holds the most recently queued object, and m_ksnDevsArray holds every one
        // still alive.
        manager->m_ksnDevs = remembered;
        manager->m_ksnDevsArray.append(remembered);
    }
    // What has gone is forgotten, so the list stays as long as what lives.
    manager->m_ksnDevsArray.removeIf([](const QPointer<QObject>& queued) { return queued.isNull(); });
    manager->m_workQueue.append(ticket);
    manager->m_wake.notify_all();
    return ticket;
}

void ThreadPoolManager::SetHints(int priority, int poolSize)
{
    ThreadPoolManager* manager = Initialize();
    std::lock_guard lock(manager->m_mutex);
    manager->m_averagePriority = priority;
    manager->m_averagePoolSize = poolSize;
    manager->m_hintsChanged = true;
    manager->m_wake.notify_all();
}

quint64 ThreadPoolManager::StopCount()
{
    return StopCounter().load();
}

void ThreadPoolManager::Stop(int boundMs)
{
    ++StopCounter();
    ThreadPoolManager* manager = Existing();
    if (!manager)
        return;
    // A negative bound uses the default. The single deadline is shared by every wait below, so the
    // total stays within the bound.
    const QDeadlineTimer deadline(boundMs >= 0 ? boundMs : DeviceTimings {}.PoolStopMs);
    QList<ThreadPoolThread*> workers;
    {
        std::lock_guard lock(manager->m_mutex);
        manager->m_killMe = true;
        workers = manager->m_threadPool;
        manager->m_wake.notify_all();
    }
    // The manager is joined first, so it can no longer hand out work when the workers are
    // interrupted.
    manager->wait(deadline);
    for (ThreadPoolThread* worker : workers)
        worker->requestInterruption();
    for (ThreadPoolThread* worker : workers)
        worker->wait(deadline);
}

void ThreadPoolManager::WorkerDone()
{
    ThreadPoolManager* manager = Existing();
    if (!manager)
        return;
    std::lock_guard lock(manager->m_mutex);
    // Notifying under the lock keeps a wake from slipping in between Run's queue check and its
    // wait.
    manager->m_wake.notify_all();
}

ThreadPoolThread* ThreadPoolManager::GetFreeThreadFromPool() const
{
    for (ThreadPoolThread* worker : m_threadPool) {
        if (!worker->IsBusy())
            return worker;
    }
    return nullptr;
}

void ThreadPoolManager::UpdatePool()
{
    for (ThreadPoolThread* worker : m_threadPool) {
        if (!worker->IsBusy())
            worker->SetPriorityHint(m_averagePriority);
    }
    // At most one worker is added per update, and none is removed. With 15 workers and a hint of
    // 20, 14 < 20 gives 16, and the cleared flag stops further growth until the next SetHints.
    if (m_threadPool.size() - 1 < m_averagePoolSize) {
        auto* worker = new ThreadPoolThread;
        worker->SetPriorityHint(m_averagePriority);
        m_threadPool.append(worker);
    }
    m_hintsChanged = false;
}

void ThreadPoolManager::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_killMe) {
        if (m_workQueue.isEmpty()) {
            if (m_hintsChanged)
                UpdatePool();
            // The wait has no timeout. Queue, SetHints, Stop, Initialize and WorkerDone are what
            // wake it.
            m_wake.wait(lock);
            continue;
        }
        ThreadPoolThread* worker = GetFreeThreadFromPool();
        if (!worker) {
            // A worker that finishes wakes us early.
            m_wake.wait_for(lock, std::chrono::milliseconds(1000));
            continue;
        }
        const std::shared_ptr<WorkTicket> ticket = m_workQueue.takeFirst();
        // A cancelled ticket leaves the queue here without using a worker.
        if (ticket->CurrentState() != WorkTicket::State::Queued)
            continue; // cancelled while it waited
        worker->SetWorker(ticket);
        // m_mutex is released while the worker starts, so Queue and the query functions are not
        // held up by it.
        lock.unlock();
        worker->StartWork();
        lock.lock();
        int busy = 0;
        for (ThreadPoolThread* each : m_threadPool)
            busy += each->IsBusy() ? 1 : 0;
        // Keeps the highest number of busy workers seen after any dispatch.
        m_maxNumThreads = std::max(m_maxNumThreads, busy);
    }
}

int ThreadPoolManager::GetQueueSize(const QVariant& tag)
{
    // This counts started workers with the tag, not queued tickets.
    return static_cast<int>(GetThreads(tag).size());
}

QList<ThreadPoolThread*> ThreadPoolManager::GetThreads(const QVariant& tag)
{
    QList<ThreadPoolThread*> selected;
    ThreadPoolManager* manager = Existing();
    if (!manager)
        return selected;
    std::lock_guard lock(manager->m_mutex);
    for (ThreadPoolThread* worker : manager->m_threadPool) {
        if (!worker->WasStarted())
            continue;
        // A null tag selects every started worker.
        if (tag.isNull() || worker->Tag() == tag)
            selected.append(worker);
    }
    return selected;
}

QObject* ThreadPoolManager::KSNDevs()
{
    ThreadPoolManager* manager = Existing();
    if (!manager)
        return nullptr;
    std::lock_guard lock(manager->m_mutex);
    return manager->m_ksnDevs.data();
}

QList<QPointer<QObject>> ThreadPoolManager::KSNDevsArray()
{
    ThreadPoolManager* manager = Existing();
    if (!manager)
        return {};
    std::lock_guard lock(manager->m_mutex);
    QList<QPointer<QObject>> living = manager->m_ksnDevsArray;
    // The copy is filtered, so objects destroyed since the last Queue are not returned.
    living.removeIf([](const QPointer<QObject>& queued) { return queued.isNull(); });
    return living;
}

int ThreadPoolManager::MaxNumThreads()
{
    ThreadPoolManager* manager = Existing();
    if (!manager)
        return 0;
    std::lock_guard lock(manager->m_mutex);
    return manager->m_maxNumThreads;
}

int ThreadPoolManager::PoolSize()
{
    ThreadPoolManager* manager = Existing();
    if (!manager)
        return 0;
    std::lock_guard lock(manager->m_mutex);
    return static_cast<int>(manager->m_threadPool.size());
}
