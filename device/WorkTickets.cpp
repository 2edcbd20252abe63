/*
 * Keeps weak references to an item's tickets so the item can cancel all its runs. Once CancelAll
 * has been called, every later Track cancels its ticket at once.
 */
#include "device/WorkTickets.h"

#include <QDeadlineTimer>

#include <algorithm>

#include "device/WorkTicket.h"

void WorkTickets::Track(const std::shared_ptr<WorkTicket>& ticket)
{
    bool cancelled = false;
    {
        std::lock_guard lock(m_mutex);
        cancelled = m_cancelled;
        // Kept even then: a run that began already is still waited for.
        m_tickets.removeIf([](const std::weak_ptr<WorkTicket>& each) { return each.expired(); });
        m_tickets.append(ticket);
    }
    if (cancelled)
        ticket->Cancel(0);
}

int WorkTickets::CancelAll(int boundMs)
{
    QList<std::shared_ptr<WorkTicket>> tickets;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        for (const std::weak_ptr<WorkTicket>& each : std::as_const(m_tickets)) {
            if (auto ticket = each.lock())
                tickets.append(ticket);
        }
    }
    const QDeadlineTimer deadline
        = boundMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(boundMs);
    int running = 0;
    for (const std::shared_ptr<WorkTicket>& ticket : std::as_const(tickets)) {
        // All tickets share one deadline: with a boundMs of 100, if the first Cancel takes 80 ms
        // the next gets 20, and each one after the deadline gets 0.
        const qint64 left = deadline.isForever() ? -1 : std::max<qint64>(deadline.remainingTime(), 0);
        if (!ticket->Cancel(static_cast<int>(left)))
            ++running;
    }
    // The count of runs still going when their wait ran out, or that were cancelled from inside
    // their own run.
    return running;
}
