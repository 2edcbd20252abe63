#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;
class WorkItem;

// One queued run of a WorkItem, shared by the pool and the item's owner. The
// pool starts the item only through Begin, so an owner that has cancelled the
// ticket (and seen Cancel return true) may free the item: nothing runs on it
// afterwards. An item queued with shared ownership is kept alive by its ticket.
class WorkTicket final
{
public:
    enum class State
    {
        Queued,
        Running,
        Finished,
        Cancelled
    };

    explicit WorkTicket(WorkItem* item);
    explicit WorkTicket(std::shared_ptr<WorkItem> item);
    WorkTicket(const WorkTicket&) = delete;
    WorkTicket& operator=(const WorkTicket&) = delete;

    // A queued run never starts; a running one is asked to end (its worker's
    // interruption flag) and waited for up to boundMs (-1: until it ends). True
    // once the item is no longer run.
    bool Cancel(int boundMs);
    bool IsCancelled() const { return m_cancelRequested.load(); }
    State CurrentState() const;
    WorkItem* Item() const { return m_item; }

    // Pool side: the item to run now, or null when the ticket was cancelled.
    WorkItem* Begin(QThread* worker);
    void End();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    State m_state = State::Queued;
    WorkItem* m_item = nullptr;
    std::shared_ptr<WorkItem> m_owned;
    QThread* m_worker = nullptr;
    std::atomic<bool> m_cancelRequested { false };
};
