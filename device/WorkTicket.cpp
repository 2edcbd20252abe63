/*
 * Keeps one run's state under a mutex. Queued becomes Running only in Begin, and Cancelled only in
 * Cancel; Running becomes Finished in End, which wakes every Cancel waiting for the run to leave
 * Running.
 */
#include "device/WorkTicket.h"

#include <QThread>

#include <chrono>

#include "device/WorkItem.h"

WorkTicket::WorkTicket(WorkItem* item)
    : m_item(item)
{
}

WorkTicket::WorkTicket(std::shared_ptr<WorkItem> item)
    : m_item(item.get())
    , m_owned(std::move(item))
{
}

WorkTicket::State WorkTicket::CurrentState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool WorkTicket::Cancel(int boundMs)
{
    std::unique_lock lock(m_mutex);
    m_cancelRequested = true;
    if (m_state == State::Queued) {
        m_state = State::Cancelled;
        return true;
    }
    if (m_state != State::Running)
        return true;
    // From another thread, Cancel sets the worker's interruption flag and waits. From the worker's
    // own thread, that wait could never end, so Cancel returns false at once.
    if (m_worker && m_worker != QThread::currentThread())
        m_worker->requestInterruption();
    else if (m_worker)
        return false; // asked from inside its own run: it ends when it returns
    const auto notRunning = [this] { return m_state != State::Running; };
    if (boundMs < 0) {
        m_ended.wait(lock, notRunning);
        return true;
    }
    // With a boundMs of 0 this only checks the state, and is true only if the run has already
    // ended.
    return m_ended.wait_for(lock, std::chrono::milliseconds(boundMs), notRunning);
}

WorkItem* WorkTicket::Begin(QThread* worker)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Queued)
        return nullptr;
    m_state = State::Running;
    m_worker = worker;
    return m_item;
}

void WorkTicket::End()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Running)
            m_state = State::Finished;
        m_worker = nullptr;
    }
    m_ended.notify_all();
}
