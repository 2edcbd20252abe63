#include "device/picture/PictureBudget.h"

#include <algorithm>
#include <limits>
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
    qsizetype maxBytes, Clock clock, qsizetype maxSpareBytes, qsizetype maxReadingBytes, qint64 crawlWindowMs)
    : m_maxBytes(std::max<qsizetype>(maxBytes, 1))
    , m_maxSpareBytes(std::max<qsizetype>(maxSpareBytes, 0))
    , m_maxReadingBytes(std::max<qsizetype>(maxReadingBytes, 1))
    , m_clock(std::move(clock))
    , m_crawlWindowMs(std::max<qint64>(crawlWindowMs, 4))
    , m_unprovenWindowMs(
          std::max(m_crawlWindowMs / UnprovenWindowDivisor, std::min(m_crawlWindowMs, UnprovenWindowFloorMs)))
    , m_overdueMs(OverdueWindows * m_crawlWindowMs)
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
    return Reserve(reader, bytes, std::move(waker), Reading());
}

bool PictureBudget::Reserve(const void* reader, qsizetype bytes, Waker waker, Reading reading)
{
    QString started;
    QString ended;
    QString gaveWay;
    QString gaveWayEnded;
    bool reserved = false;
    {
        std::lock_guard lock(m_readingMutex);
        const qint64 now = m_clock();
        auto waiting = std::find_if(m_waiters.begin(), m_waiters.end(),
            [reader](const Waiter& waiter) { return waiter.reader == reader; });
        // A newcomer is judged where it would wait.
        Waiter newcomer { reader, {}, false, 0, bytes, reading.proven, now,
            reading.sinceWholeMs >= 0 ? now - reading.sinceWholeMs : std::numeric_limits<qint64>::min() };
        Waiter& asking = waiting != m_waiters.end() ? *waiting : newcomer;
        asking.bytes = bytes;
        asking.proven = reading.proven;
        if (Admits(asking, now)) {
            reserved = true;
            m_reserved += bytes;
            if (!reading.proven)
                m_unprovenReserved += bytes;
            const qint64 progress = reading.progress ? reading.progress->load() : 0;
            m_holdings.push_back({ reader, bytes, now, std::move(reading), { { now, progress } } });
            m_reservedPeak = std::max(m_reservedPeak, m_reserved);
            if (waiting != m_waiters.end())
                m_waiters.erase(waiting);
            if (m_readersWaited && m_waiters.empty() && now - m_lastWaitMs >= QuietMs) {
                m_readersWaited = false;
                ended = QStringLiteral("Pictures being read are within %1 MiB again")
                            .arg(Mib(m_maxReadingBytes));
            }
        } else {
            if (waiting == m_waiters.end()) {
                m_waiters.push_back(std::move(newcomer));
                waiting = m_waiters.end() - 1;
            }
            waiting->waker = std::move(waker);
            waiting->woken = false;
            m_lastWaitMs = now;
            if (!std::exchange(m_readersWaited, true))
                started = QStringLiteral("Pictures being read passed %1 MiB in all: the next wait unread")
                              .arg(Mib(m_maxReadingBytes));
            NoteProgress(now);
            if (const int gave = GiveWayTo(*waiting, now); gave > 0) {
                m_gaveWay += gave;
                m_episodeGaveWay += gave;
                m_lastGiveWayMs = now;
                if (!std::exchange(m_givingWay, true))
                    gaveWay = QStringLiteral("Pictures whose links crawl give way to pictures waiting to be "
                                             "read: they are dropped and their connections closed");
            }
        }
        if (m_givingWay && now - m_lastGiveWayMs >= QuietMs) {
            m_givingWay = false;
            gaveWayEnded = QStringLiteral("No picture whose link crawls held others back for a while; %1 "
                                          "gave way")
                               .arg(std::exchange(m_episodeGaveWay, 0));
        }
    }
    if (!started.isEmpty())
        qWarning().noquote() << started;
    if (!gaveWay.isEmpty())
        qWarning().noquote() << gaveWay;
    if (!ended.isEmpty())
        qInfo().noquote() << ended;
    if (!gaveWayEnded.isEmpty())
        qInfo().noquote() << gaveWayEnded;
    return reserved;
}

bool PictureBudget::Overdue(const Waiter& waiter, qint64 now) const
{
    return now - waiter.sinceMs >= m_overdueMs;
}

bool PictureBudget::Before(const Waiter& first, const Waiter& second, qint64 now) const
{
    const bool firstOverdue = Overdue(first, now);
    const bool secondOverdue = Overdue(second, now);
    if (firstOverdue != secondOverdue)
        return firstOverdue;
    if (!firstOverdue && first.wholeMs != second.wholeMs)
        return first.wholeMs > second.wholeMs;
    if (first.sinceMs != second.sinceMs)
        return first.sinceMs < second.sinceMs;
    return first.claim != 0 && (second.claim == 0 || first.claim < second.claim);
}

qsizetype PictureBudget::KeptBefore(
    const Waiter& self, qint64 now, qsizetype* keptUnproven, bool unclaimedToo) const
{
    // Memory given back by readings that gave way is kept for the pictures
    // they gave way to, the first in order first; all memory given back is
    // kept for overdue pictures.
    qsizetype kept = 0;
    qsizetype unproven = 0;
    for (const Waiter& waiter : m_waiters) {
        if ((waiter.claim != 0 || unclaimedToo || Overdue(waiter, now)) && &waiter != &self
            && Before(waiter, self, now)) {
            kept += waiter.proven ? waiter.bytes : 0;
            unproven += waiter.proven ? 0 : waiter.bytes;
        }
    }
    *keptUnproven = unproven;
    if (self.proven)
        unproven = std::min(unproven, std::max<qsizetype>(m_maxReadingBytes / 2 - m_unprovenReserved, 0));
    return kept + unproven;
}

bool PictureBudget::Admits(const Waiter& asking, qint64 now) const
{
    qsizetype keptUnproven = 0;
    const qsizetype kept = KeptBefore(asking, now, &keptUnproven);
    if (m_reserved == 0 && kept == 0)
        return true;
    return m_reserved + kept + asking.bytes <= m_maxReadingBytes
        && (asking.proven || m_unprovenReserved + keptUnproven + asking.bytes <= m_maxReadingBytes / 2);
}

void PictureBudget::NoteProgress(qint64 now)
{
    for (Holding& holding : m_holdings) {
        if (!holding.reading.progress)
            continue;
        std::vector<ProgressSample>& samples = holding.samples;
        const qint64 window = WindowOf(holding);
        if (samples.empty() || now - samples.back().ms >= window / 4)
            samples.push_back({ now, holding.reading.progress->load() });
        // The newest sample a whole window old is the one to measure from.
        while (samples.size() >= 2 && samples[1].ms <= now - window)
            samples.erase(samples.begin());
    }
}

qint64 PictureBudget::Crawled(const Holding& holding, qint64 now) const
{
    const qint64 window = WindowOf(holding);
    if (!holding.reading.progress || !holding.reading.giveWay || holding.givingWay
        || now - holding.sinceMs < window || holding.samples.empty()
        || holding.samples.front().ms > now - window)
        return -1;
    // Measured from a sample at least a window old: a reading that read
    // this little since then read no more over the last window.
    const qint64 read = holding.reading.progress->load() - holding.samples.front().progress;
    return read < CrawlBytesPerSecond * window / 1000 ? read : -1;
}

qint64 PictureBudget::WindowOf(const Holding& holding) const
{
    if (holding.reading.proven)
        return m_crawlWindowMs;
    return std::min(m_crawlWindowMs, m_unprovenWindowMs << std::clamp(holding.reading.gaveWay, 0, 16));
}

int PictureBudget::GiveWayTo(Waiter& waiter, qint64 now)
{
    // Enough gives way for every waiter before it too, which then claim it.
    qsizetype keptUnproven = 0;
    const qsizetype kept = KeptBefore(waiter, now, &keptUnproven, true);
    qsizetype freeing = 0;
    qsizetype freeingUnproven = 0;
    for (const Holding& holding : m_holdings) {
        if (holding.givingWay) {
            freeing += holding.bytes;
            freeingUnproven += holding.reading.proven ? 0 : holding.bytes;
        }
    }
    qsizetype missing = m_reserved - freeing + kept + waiter.bytes - m_maxReadingBytes;
    // A picture not proven needs room in the half such pictures share too,
    // which only readings not proven can make.
    qsizetype missingUnproven = waiter.proven
        ? 0
        : m_unprovenReserved - freeingUnproven + keptUnproven + waiter.bytes - m_maxReadingBytes / 2;
    int gave = 0;
    while (missing > 0 || missingUnproven > 0) {
        Holding* slowest = nullptr;
        qint64 least = 0;
        for (Holding& holding : m_holdings) {
            if (missingUnproven > 0 && holding.reading.proven)
                continue;
            const qint64 read = Crawled(holding, now);
            if (read >= 0 && (!slowest || read < least)) {
                slowest = &holding;
                least = read;
            }
        }
        if (!slowest)
            break;
        slowest->givingWay = true;
        slowest->reading.giveWay();
        missing -= slowest->bytes;
        if (!slowest->reading.proven)
            missingUnproven -= slowest->bytes;
        ++gave;
    }
    // What they give back is kept for the waiter, and for those before it in
    // order: a waiter's asking makes it go, not its place.
    if (gave > 0) {
        for (Waiter& other : m_waiters)
            if (other.claim == 0 && (&other == &waiter || Before(other, waiter, now)))
                other.claim = ++m_claims;
    }
    return gave;
}

void PictureBudget::WakeWaiters()
{
    // Every waiter asks again; whichever is let in first reads first, so a
    // small picture is not held back behind a large one. One without a
    // waker never asks: forgotten.
    m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                        [](const Waiter& waiter) { return !waiter.waker; }),
        m_waiters.end());
    const qint64 now = m_clock();
    std::stable_sort(m_waiters.begin(), m_waiters.end(),
        [this, now](const Waiter& first, const Waiter& second) { return Before(first, second, now); });
    for (Waiter& waiter : m_waiters)
        if (!std::exchange(waiter.woken, true))
            waiter.waker();
}

void PictureBudget::Unreserve(const void* reader)
{
    std::lock_guard lock(m_readingMutex);
    const auto held = std::find_if(m_holdings.begin(), m_holdings.end(),
        [reader](const Holding& holding) { return holding.reader == reader; });
    if (held == m_holdings.end())
        return;
    m_reserved -= held->bytes;
    if (!held->reading.proven)
        m_unprovenReserved -= held->bytes;
    m_holdings.erase(held);
    WakeWaiters();
}

bool PictureBudget::KeepsReading(const void* reader, qsizetype waitingBytes)
{
    std::lock_guard lock(m_readingMutex);
    const auto held = std::find_if(m_holdings.begin(), m_holdings.end(),
        [reader](const Holding& holding) { return holding.reader == reader; });
    if (held == m_holdings.end() || !held->givingWay
        || waitingBytes < CrawlBytesPerSecond * WindowOf(*held) / 1000)
        return false;
    const qint64 now = m_clock();
    held->givingWay = false;
    held->sinceMs = now;
    held->samples = { { now, held->reading.progress ? held->reading.progress->load() : 0 } };
    --m_gaveWay;
    m_episodeGaveWay = std::max<qint64>(m_episodeGaveWay - 1, 0);
    return true;
}

void PictureBudget::StopWaiting(const void* reader)
{
    std::lock_guard lock(m_readingMutex);
    const auto gone = std::remove_if(m_waiters.begin(), m_waiters.end(),
        [reader](const Waiter& waiter) { return waiter.reader == reader; });
    if (gone == m_waiters.end())
        return;
    m_waiters.erase(gone, m_waiters.end());
    // The memory kept for it is free for the others.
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

qint64 PictureBudget::CrawlWindow() const
{
    return m_crawlWindowMs;
}

qint64 PictureBudget::AskAgainMs() const
{
    return std::max<qint64>(m_unprovenWindowMs / 4, 1);
}

int PictureBudget::Crawling()
{
    std::lock_guard lock(m_readingMutex);
    const qint64 now = m_clock();
    NoteProgress(now);
    return int(std::count_if(m_holdings.begin(), m_holdings.end(),
        [this, now](const Holding& holding) { return Crawled(holding, now) >= 0; }));
}

qint64 PictureBudget::GaveWay() const
{
    std::lock_guard lock(m_readingMutex);
    return m_gaveWay;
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
