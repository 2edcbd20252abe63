/*
 * Occupies the process-wide ThreadPoolManager with Gate work items that spin until their release
 * flag is set, so that work queued meanwhile stays waiting. The constructor queues the gates,
 * WaitAllHeld polls until every gate has started, and Release, also run by the destructor, sets
 * every release flag. WaitIdle is separate: it polls every pool thread until none is busy.
 */
#include "tests/support/BusyPool.h"

#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>

#include "device/ThreadPoolManager.h"
#include "device/ThreadPoolThread.h"
#include "device/WorkItem.h"

// Holds a worker until released.
class BusyPool::Gate final : public WorkItem
{
public:
    void InitializeItem() override { }
    void WorkCompleted() override { }
    void DoWork(ThreadWithFinishedEvent*) override
    {
        started = true;
        // Polls every 2 ms. Both flags are atomic because the test thread sets release while a
        // worker thread reads it.
        while (!release)
            QThread::msleep(2);
    }
    std::atomic<bool> started { false };
    std::atomic<bool> release { false };
};

BusyPool::BusyPool()
{
    // Queues the larger of PoolSize() and 15 gates, for example 15 for a pool of 4 and 20 for a
    // pool of 20.
    for (int i = 0; i < ThreadPoolManager::PoolSize() || i < 15; ++i) {
        m_gates.append(std::make_shared<Gate>());
        ThreadPoolManager::Queue(m_gates.last());
    }
}

BusyPool::~BusyPool()
{
    Release();
}

bool BusyPool::WaitAllHeld(int timeoutMs) const
{
    // qWaitFor processes events between checks and returns false once timeoutMs passes.
    return QTest::qWaitFor(
        [this] {
            return std::all_of(
                m_gates.begin(), m_gates.end(), [](const auto& gate) { return gate->started.load(); });
        },
        timeoutMs);
}

void BusyPool::Release()
{
    // Only sets the flags; it does not wait for the gates to finish, which is what WaitIdle is
    // for.
    for (const auto& gate : std::as_const(m_gates))
        gate->release = true;
}

bool BusyPool::WaitIdle(int timeoutMs)
{
    return QTest::qWaitFor(
        [] {
            const QList<ThreadPoolThread*> workers = ThreadPoolManager::GetThreads();
            return std::none_of(workers.begin(), workers.end(),
                [](const ThreadPoolThread* worker) { return worker->IsBusy(); });
        },
        timeoutMs);
}
