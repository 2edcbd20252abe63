/*
 * Keeps program-wide counts of waiting, spare and reading picture bytes, and drops waiting
 * pictures once the waiting total passes its bound. Mailboxes join and leave a list guarded by
 * m_mutex. Enforce takes that mutex and then each mailbox's in turn, so the budget's lock always
 * comes first. The spare and reading counts take no lock; their compare-and-swap loops keep the
 * spare bound and the reading peak right when threads race. The shedding flag and the clock mark
 * an episode of dropping, so there is one warning at its start and one summary at its end.
 */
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
    // Integer division truncates: 256 MiB gives "256", and 1.5 MiB gives "1".
    return QString::number(bytes / (1024 * 1024));
}

QString DroppedWords(qint64 pictures)
{
    return pictures == 1 ? QStringLiteral("1 was dropped") : QStringLiteral("%1 were dropped").arg(pictures);
}

} // namespace

// A waiting bound under 1 becomes 1, and a negative spare bound becomes 0, which makes KeepSpare
// refuse any positive amount.
PictureBudget::PictureBudget(qsizetype maxBytes, Clock clock, qsizetype maxSpareBytes)
    : m_maxBytes(std::max<qsizetype>(maxBytes, 1))
    , m_maxSpareBytes(std::max<qsizetype>(maxSpareBytes, 0))
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        // Held by a shared_ptr so every copy of the lambda keeps the timer alive; time counts from
        // construction.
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
    // Pre-increment makes the first sequence 1, leaving 0 free to mean "none that may go" in
    // DropOne.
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
    // On failure compare_exchange_weak reloads spare, so the bound is checked again against the
    // current total. A refusal leaves m_spare as it was: with 500 MiB kept and a 512 MiB bound,
    // asking for 16 MiB gives 516 > 512 and returns false.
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

void PictureBudget::ReadingTook(qsizetype bytes)
{
    const qsizetype now = m_reading += bytes;
    qsizetype peak = m_readingPeak.load();
    // Retries only while now still exceeds the reloaded peak; a larger peak stored by another
    // thread ends the loop.
    while (now > peak && !m_readingPeak.compare_exchange_weak(peak, now)) { }
}

void PictureBudget::ReadingGave(qsizetype bytes)
{
    m_reading -= bytes;
}

qsizetype PictureBudget::Reading() const
{
    return m_reading.load();
}

qsizetype PictureBudget::ReadingPeak() const
{
    return m_readingPeak.load();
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
        // Stops once the bound holds or no mailbox has a picture that may go, even if the total is
        // still over.
        while (m_waiting.load() > m_maxBytes && DropOne(keep))
            ++drops;
        if (drops > 0) {
            m_dropped += drops;
            m_lastDropMs = now;
            m_episodeDrops += drops;
            // exchange returns the old flag, so only the first dropping call of an episode builds
            // the warning.
            if (!m_shedding.exchange(true))
                started = QStringLiteral("Pictures waiting for their tiles passed %1 MiB in all: the oldest "
                                         "are dropped")
                              .arg(Mib(m_maxBytes));
        } else if (m_shedding.load() && m_waiting.load() <= m_maxBytes && now - m_lastDropMs >= QuietMs) {
            m_shedding = false;
            ended = QStringLiteral("Pictures waiting for their tiles are within %1 MiB again; %2")
                        .arg(Mib(m_maxBytes), DroppedWords(std::exchange(m_episodeDrops, 0)));
        }
    }
    // Logged after the mutex is released.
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
    // With 256 MiB and four mailboxes holding pictures, the share is 64 MiB: one holding 70 MiB
    // may lose a picture, one holding 60 MiB may not.
    const qsizetype share = m_maxBytes / qsizetype(holdings.size());
    const Holding* victim = nullptr;
    for (const Holding& holding : holdings) {
        if (holding.bytes > share && holding.oldest != 0 && (!victim || holding.oldest < victim->oldest))
            victim = &holding;
    }
    if (!victim)
        return false;
    // Relocked because the mailbox's lock was released after it was surveyed; DropOldest's result
    // decides whether Enforce goes on.
    std::lock_guard lock(victim->mailbox->mutex);
    return victim->mailbox->DropOldest(keep);
}
