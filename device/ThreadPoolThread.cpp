/*
 * Runs one pool ticket per start. The manager hands over a ticket with SetWorker, then calls
 * StartWork, which starts the QThread again. Run claims the item through the ticket's Begin, runs
 * its three steps, ends the ticket and then reports to the manager. The mutex guards the ticket,
 * tag and label, which other threads may read while the body runs.
 */
#include "device/ThreadPoolThread.h"

#include <exception>
#include <optional>

#include "device/DeviceErrorSink.h"
#include "device/ThreadPoolManager.h"
#include "device/WorkItem.h"
#include "device/WorkTicket.h"

ThreadPoolThread::ThreadPoolThread(QObject* parent)
    : ThreadWithFinishedEvent(parent)
{
}

void ThreadPoolThread::SetWorker(std::shared_ptr<WorkTicket> ticket)
{
    std::lock_guard lock(m_mutex);
    m_ticket = std::move(ticket);
}

QVariant ThreadPoolThread::Tag() const
{
    std::lock_guard lock(m_mutex);
    return m_tag;
}

void ThreadPoolThread::SetTag(const QVariant& tag)
{
    std::lock_guard lock(m_mutex);
    m_tag = tag;
}

QString ThreadPoolThread::DebugIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_debugIdentifier;
}

void ThreadPoolThread::StartWork()
{
    // This blocks until the body of the previous run has returned, so start is never called on a
    // thread that is still running its last ticket.
    wait(); // the previous run has fully returned
    m_busy = true;
    m_started = true;
    const int hint = m_priorityHint.load();
    // The default hint of -1, or any negative hint, keeps the starting thread's priority; a hint
    // of 0 or more is cast to a QThread::Priority.
    start(hint >= 0 ? static_cast<QThread::Priority>(hint) : QThread::InheritPriority);
}

void ThreadPoolThread::Run()
{
    std::shared_ptr<WorkTicket> ticket;
    {
        std::lock_guard lock(m_mutex);
        ticket = m_ticket;
    }
    // Null when the owner cancelled it meanwhile: the item may be gone.
    WorkItem* item = ticket ? ticket->Begin(this) : nullptr;
    try {
        if (item) {
            item->InitializeItem();
            if (std::optional<QString> identifier = item->TakeDebugThreadIdentifier()) {
                std::lock_guard lock(m_mutex);
                m_debugIdentifier = *identifier;
            }
            item->DoWork(this);
            item->WorkCompleted();
        }
    } catch (...) {
        // The worker stays usable; the failure goes to the error sink.
        DeviceErrorSink::Report(std::current_exception(), "ThreadPoolThread::Run");
    }
    // The ticket is ended even when the item threw, so a Cancel waiting on this run is woken.
    if (ticket)
        ticket->End();
    {
        std::lock_guard lock(m_mutex);
        m_ticket.reset();
    }
    m_busy = false;
    ThreadPoolManager::WorkerDone();
}
