/*
 * Reserves a picture's memory from the shared budget, or waits for it with the connection's watch
 * turned off. Reserve either takes the memory, tagging the reservation with a new generation, or
 * starts a retry timer and marks the mailbox as waiting for memory. The budget calls back from any
 * thread: wake and give-way requests are queued onto the receiver, and a give-way is acted on only
 * if its generation is the one still held. Release ends both the hold and the wait. SetProven and
 * GaveWay feed the budget's judgment of the device.
 */
#include "device/picture/PictureReservation.h"

#include <algorithm>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "device/picture/ImageRing.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureMailbox.h"
#include "device/picture/PicturePoller.h"

PictureReservation::PictureReservation(
    QObject* receiver, std::function<void()> wake, std::function<void()> giveWay)
    : m_receiver(receiver)
    , m_wake(std::move(wake))
    , m_giveWay(std::move(giveWay))
    , m_askAgain(new QTimer(receiver))
{
    // Started here, so an unproven device's age counts from construction.
    m_sinceWhole.start();
    m_askAgain->setSingleShot(true);
    // A timeout after the wait ended does nothing.
    QObject::connect(m_askAgain, &QTimer::timeout, receiver, [this] {
        if (m_waiting)
            m_wake();
    });
}

PictureReservation::~PictureReservation()
{
    Release();
}

qsizetype PictureReservation::BytesFor(const BmpDecoder::Probe& probe, qsizetype have)
{
    qsizetype bytes = ImageRing::BytesFor(probe.size, probe.format);
    // A picture decoded from a buffer also holds its bytes. max keeps the count at least what is
    // already read: an image of N bytes with totalBytes 1000 and have 1200 counts N + 1200.
    if (!probe.rowsAsImage)
        bytes += std::max(probe.totalBytes, have);
    return bytes;
}

bool PictureReservation::Reserve(PictureMailbox& mailbox, PicturePoller& poller, int fd, qsizetype bytes)
{
    // A reservation already held is kept as it is, even if bytes differs.
    if (m_reserved > 0)
        return true;
    m_mailbox = &mailbox;
    PictureBudget& budget = mailbox.Budget();
    // The generation is committed only if the reservation succeeds. Until then, a give-way for it
    // fails the check in GiveWay.
    const quint64 generation = m_generation + 1;
    // Any thread, the budget's lock held. The calls go with the receiver;
    // one for a reservation given back since is ignored.
    auto giveWay = [receiver = m_receiver, this, generation] {
        QMetaObject::invokeMethod(
            receiver, [this, generation] { GiveWay(generation); }, Qt::QueuedConnection);
    };
    const bool reserved = budget.Reserve(this, bytes,
        [receiver = m_receiver, wake = m_wake] {
            // The receiver stops waiting before it goes.
            QMetaObject::invokeMethod(receiver, wake, Qt::QueuedConnection);
        },
        { &mailbox.bytesRead, giveWay, m_proven, m_sinceWhole.elapsed(), m_gaveWay });
    if (!reserved) {
        // The next attempt comes after the budget's delay, capped at one minute.
        m_askAgain->start(int(std::min<qint64>(budget.AskAgainMs(), 60000)));
        // Only the first refusal turns off the watch and sets the flag; later refusals leave them
        // as they are.
        if (!std::exchange(m_waiting, true)) {
            // Left unread, the connection's bytes fill the kernel's buffers
            // and TCP holds its extender back.
            poller.SetEnabled(fd, false);
            mailbox.waitingForMemory.store(true, std::memory_order_relaxed);
        }
        return false;
    }
    m_reserved = bytes;
    m_generation = generation;
    m_askAgain->stop();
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
    // Clears the wait and the hold independently. With no mailbox recorded, nothing was asked of
    // any budget.
    if (std::exchange(m_waiting, false)) {
        m_askAgain->stop();
        budget.StopWaiting(this);
        m_mailbox->waitingForMemory.store(false, std::memory_order_relaxed);
    }
    if (std::exchange(m_reserved, 0) > 0)
        budget.Unreserve(this);
    m_mailbox = nullptr;
}

bool PictureReservation::KeepReading(qsizetype waitingBytes)
{
    // A reading that holds nothing is never allowed to keep reading.
    return m_reserved > 0 && m_mailbox->Budget().KeepsReading(this, waitingBytes);
}

void PictureReservation::SetProven(bool proven)
{
    m_proven = proven;
    if (proven) {
        // A whole picture restarts the clock and clears the count of readings that gave way.
        m_sinceWhole.start();
        m_gaveWay = 0;
    }
}

void PictureReservation::GaveWay()
{
    SetProven(false);
    ++m_gaveWay;
}

void PictureReservation::GiveWay(quint64 generation)
{
    // The request is dropped if the memory was released, or reserved again under a newer
    // generation, since it was sent.
    if (m_reserved > 0 && generation == m_generation)
        m_giveWay();
}
