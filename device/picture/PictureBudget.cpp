#include "device/picture/PictureBudget.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QElapsedTimer>
#include <QtDebug>

#include "device/picture/PictureMailbox.h"

namespace {

QString Mib(qsizetype bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

} // namespace

PictureBudget::PictureBudget(
    qsizetype maxBytes, Clock clock, qsizetype maxSpareBytes, qsizetype maxReadingBytes)
    : m_maxBytes(std::max<qsizetype>(maxBytes, 1))
    , m_maxSpareBytes(std::max<qsizetype>(maxSpareBytes, 0))
    , m_maxReadingBytes(std::max<qsizetype>(maxReadingBytes, 1))
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

PictureBudget& PictureBudget::Program()
{
    // Never destroyed: rings and mailboxes may go after the statics do.
    static auto* budget = new PictureBudget;
    return *budget;
}

void PictureBudget::Join(PictureMailbox* mailbox)
{
    std::lock_guard lock(m_mutex);
    m_mailboxes.push_back(mailbox);
}

void PictureBudget::Leave(PictureMailbox* mailbox)
{
    std::lock_guard lock(m_mutex);
    m_mailboxes.erase(std::remove(m_mailboxes.begin(), m_mailboxes.end(), mailbox), m_mailboxes.end());
}

quint64 PictureBudget::NextSequence()
{
    return ++m_sequence;
}

void PictureBudget::Added(qsizetype bytes)
{
    m_waiting += bytes;
}

void PictureBudget::Removed(qsizetype bytes)
{
    m_waiting -= bytes;
}

bool PictureBudget::KeepSpare(qsizetype bytes)
{
    qsizetype spare = m_spare.load();
    do {
        if (spare + bytes > m_maxSpareBytes)
            return false;
    } while (!m_spare.compare_exchange_weak(spare, spare + bytes));
    return true;
}

void PictureBudget::UnkeepSpare(qsizetype bytes)
{
    m_spare -= bytes;
}

qsizetype PictureBudget::Spare() const
{
    return m_spare.load();
}

bool PictureBudget::Reserve(const void* reader, qsizetype bytes, Waker waker)
{
    QString started;
    QString ended;
    bool reserved = false;
    {
        std::lock_guard lock(m_readingMutex);
        const qint64 now = m_clock();
        const auto waiting = std::find_if(m_waiters.begin(), m_waiters.end(),
            [reader](const Waiter& waiter) { return waiter.reader == reader; });
        if (Admits(bytes, waiting != m_waiters.end())) {
            reserved = true;
            m_reserved += bytes;
            m_holdings.insert(bytes);
            m_reservedPeak = std::max(m_reservedPeak, m_reserved);
            if (waiting != m_waiters.end())
                m_waiters.erase(waiting);
            if (m_readersWaited && m_waiters.empty() && now - m_lastWaitMs >= QuietMs) {
                m_readersWaited = false;
                ended = QStringLiteral("Pictures being read are within %1 MiB again")
                            .arg(Mib(m_maxReadingBytes));
            }
        } else {
            if (waiting != m_waiters.end())
                *waiting = { reader, std::move(waker) };
            else
                m_waiters.push_back({ reader, std::move(waker) });
            m_lastWaitMs = now;
            if (!std::exchange(m_readersWaited, true))
                started = QStringLiteral("Pictures being read passed %1 MiB in all: the next wait unread")
                              .arg(Mib(m_maxReadingBytes));
        }
    }
    if (!started.isEmpty())
        qWarning().noquote() << started;
    if (!ended.isEmpty())
        qInfo().noquote() << ended;
    return reserved;
}

bool PictureBudget::Admits(qsizetype bytes, bool waiting) const
{
    if (m_reserved == 0 || m_reserved + bytes <= m_maxReadingBytes)
        return true;
    // A crawling link keeps its reservation as long as it crawls: a picture
    // of the size the crawlers hold must not wait for them.
    const qsizetype most = 2 * m_maxReadingBytes;
    if (!m_holdings.empty() && bytes <= *m_holdings.rbegin() && m_reserved + bytes <= most)
        return true;
    // Crawlers of large pictures may have filled that room; a small one
    // within its share still goes. The devices holding or waiting, the
    // asking one among them.
    const qsizetype readers = qsizetype(m_holdings.size()) + qsizetype(m_waiters.size()) + (waiting ? 0 : 1);
    return bytes <= m_maxReadingBytes / readers && m_reserved <= most;
}

void PictureBudget::WakeWaiters()
{
    // Every waiter asks again; whichever is let in first reads first, so a
    // small picture is not held back behind a large one. Until they ask they
    // still count for the shares; one without a waker never asks: forgotten.
    m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                        [](const Waiter& waiter) { return !waiter.waker; }),
        m_waiters.end());
    for (Waiter& waiter : m_waiters)
        if (!std::exchange(waiter.woken, true))
            waiter.waker();
}

void PictureBudget::Unreserve(qsizetype bytes)
{
    std::lock_guard lock(m_readingMutex);
    m_reserved -= bytes;
    if (const auto held = m_holdings.find(bytes); held != m_holdings.end())
        m_holdings.erase(held);
    WakeWaiters();
}

void PictureBudget::StopWaiting(const void* reader)
{
    std::lock_guard lock(m_readingMutex);
    const auto gone = std::remove_if(m_waiters.begin(), m_waiters.end(),
        [reader](const Waiter& waiter) { return waiter.reader == reader; });
    if (gone == m_waiters.end())
        return;
    m_waiters.erase(gone, m_waiters.end());
    // One reader fewer: the others' shares grew.
    WakeWaiters();
}

qsizetype PictureBudget::Reserved() const
{
    std::lock_guard lock(m_readingMutex);
    return m_reserved;
}

qsizetype PictureBudget::ReservedPeak() const
{
    std::lock_guard lock(m_readingMutex);
    return m_reservedPeak;
}

int PictureBudget::ReadersWaiting() const
{
    std::lock_guard lock(m_readingMutex);
    return int(m_waiters.size());
}

qsizetype PictureBudget::ReadingBound() const
{
    return m_maxReadingBytes;
}

qsizetype PictureBudget::MaxBytes() const
{
    return m_maxBytes;
}

qsizetype PictureBudget::Waiting() const
{
    return m_waiting.load();
}

qint64 PictureBudget::Dropped() const
{
    return m_dropped.load();
}

void PictureBudget::Enforce(quint64 keep)
{
    // The common case costs one load: within the bound, no episode to end.
    if (m_waiting.load() <= m_maxBytes && !m_shedding.load())
        return;
    QString started;
    QString ended;
    {
        std::lock_guard lock(m_mutex);
        const qint64 now = m_clock();
        qint64 drops = 0;
        while (m_waiting.load() > m_maxBytes && DropOne(keep))
            ++drops;
        if (drops > 0) {
            m_dropped += drops;
            m_lastDropMs = now;
            m_episodeDrops += drops;
            if (!m_shedding.exchange(true))
                started = QStringLiteral("Pictures waiting for their tiles passed %1 MiB in all: the oldest "
                                         "are dropped")
                              .arg(Mib(m_maxBytes));
        } else if (m_shedding.load() && m_waiting.load() <= m_maxBytes && now - m_lastDropMs >= QuietMs) {
            m_shedding = false;
            ended
                = QStringLiteral("Pictures waiting for their tiles are within %1 MiB again; %2 were dropped")
                      .arg(Mib(m_maxBytes))
                      .arg(std::exchange(m_episodeDrops, 0));
        }
    }
    if (!started.isEmpty())
        qWarning().noquote() << started;
    if (!ended.isEmpty())
        qInfo().noquote() << ended;
}

bool PictureBudget::DropOne(quint64 keep)
{
    // Every mailbox holding pictures may keep an equal share; of those over
    // it, the picture that has waited longest goes.
    struct Holding
    {
        PictureMailbox* mailbox = nullptr;
        qsizetype bytes = 0;
        quint64 oldest = 0; // 0: none that may go
    };
    std::vector<Holding> holdings;
    holdings.reserve(m_mailboxes.size());
    for (PictureMailbox* mailbox : m_mailboxes) {
        std::lock_guard lock(mailbox->mutex);
        if (mailbox->Bytes() > 0)
            holdings.push_back({ mailbox, mailbox->Bytes(), mailbox->OldestSequence(keep) });
    }
    if (holdings.empty())
        return false;
    const qsizetype share = m_maxBytes / qsizetype(holdings.size());
    const Holding* victim = nullptr;
    for (const Holding& holding : holdings) {
        if (holding.bytes > share && holding.oldest != 0 && (!victim || holding.oldest < victim->oldest))
            victim = &holding;
    }
    if (!victim)
        return false;
    std::lock_guard lock(victim->mailbox->mutex);
    return victim->mailbox->DropOldest(keep);
}
