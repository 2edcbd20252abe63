#pragma once

#include <QList>

#include <memory>
#include <mutex>

class WorkTicket;

// The runs queued for one device, so closing the device cancels them. Any
// thread may add a ticket; once CancelAll has run, a ticket added later is
// cancelled at once.
class WorkTickets final
{
public:
    WorkTickets() = default;
    WorkTickets(const WorkTickets&) = delete;
    WorkTickets& operator=(const WorkTickets&) = delete;

    void Track(const std::shared_ptr<WorkTicket>& ticket);
    // Queued runs never start; running ones are asked to end and waited for
    // up to boundMs in all (-1: until each ends). Returns how many still ran.
    int CancelAll(int boundMs);

private:
    std::mutex m_mutex;
    bool m_cancelled = false;
    QList<std::weak_ptr<WorkTicket>> m_tickets;
};
