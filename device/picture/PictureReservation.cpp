#include "device/picture/PictureReservation.h"

#include <algorithm>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "device/picture/ImageRing.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureMailbox.h"
#include "device/picture/PicturePoller.h"

PictureReservation::PictureReservation(QObject* receiver, std::function<void()> wake)
    : m_receiver(receiver)
    , m_wake(std::move(wake))
{
}

PictureReservation::~PictureReservation()
{
    Release();
}

qsizetype PictureReservation::BytesFor(const BmpDecoder::Probe& probe, qsizetype have)
{
    qsizetype bytes = ImageRing::BytesFor(probe.size, probe.format);
    if (!probe.rowsAsImage)
        bytes += std::max(probe.totalBytes, have);
    return bytes;
}

bool PictureReservation::Reserve(PictureMailbox& mailbox, PicturePoller& poller, int fd, qsizetype bytes)
{
    if (m_reserved > 0)
        return true;
    m_mailbox = &mailbox;
    const bool reserved = mailbox.Budget().Reserve(this, bytes, [receiver = m_receiver, wake = m_wake] {
        // Any thread, the budget's lock held; the receiver stops waiting
        // before it goes, and the call goes with it.
        QMetaObject::invokeMethod(receiver, wake, Qt::QueuedConnection);
    });
    if (!reserved) {
        if (!std::exchange(m_waiting, true)) {
            // Left unread, the connection's bytes fill the kernel's buffers
            // and TCP holds its extender back.
            poller.SetEnabled(fd, false);
            mailbox.waitingForMemory.store(true, std::memory_order_relaxed);
        }
        return false;
    }
    m_reserved = bytes;
    if (std::exchange(m_waiting, false)) {
        mailbox.waitingForMemory.store(false, std::memory_order_relaxed);
        // Should the kernel refuse, the stall limit ends the connection.
        poller.SetEnabled(fd, true);
    }
    return true;
}

void PictureReservation::Release()
{
    if (!m_mailbox)
        return;
    PictureBudget& budget = m_mailbox->Budget();
    if (std::exchange(m_waiting, false)) {
        budget.StopWaiting(this);
        m_mailbox->waitingForMemory.store(false, std::memory_order_relaxed);
    }
    if (m_reserved > 0)
        budget.Unreserve(std::exchange(m_reserved, 0));
    m_mailbox = nullptr;
}
