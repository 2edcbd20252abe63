#pragma once

#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>

#include "device/ThreadWithFinishedEvent.h"

class WorkTicket;

// One worker of the pool: runs one ticket's WorkItem at a time. Owned by the pool
// manager; the object lives on the thread that created the manager.
class ThreadPoolThread final : public ThreadWithFinishedEvent
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadPoolThread)

public:
    explicit ThreadPoolThread(QObject* parent = nullptr);

    void SetWorker(std::shared_ptr<WorkTicket> ticket);
    bool IsBusy() const { return m_busy.load(); }
    bool WasStarted() const { return m_started.load(); }
    QVariant Tag() const;
    void SetTag(const QVariant& tag);
    QString DebugIdentifier() const;
    int PriorityHint() const { return m_priorityHint.load(); }
    void SetPriorityHint(int priority) { m_priorityHint.store(priority); }
    // Called by the manager only, with the item already set.
    void StartWork();

protected:
    void Run() override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<WorkTicket> m_ticket;
    QVariant m_tag;
    QString m_debugIdentifier;
    std::atomic<bool> m_busy { false };
    std::atomic<bool> m_started { false };
    std::atomic<int> m_priorityHint { -1 };
};
