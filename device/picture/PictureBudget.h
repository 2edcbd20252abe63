#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class PictureMailbox;

// The bounds on the picture path's memory beyond what each device needs for
// the picture its tile holds and the one it reads, program-wide: each
// device's own bounds let sixteen extenders of the largest pictures hold
// gigabytes between them.
// - Pictures waiting for their tiles in every device's mailbox: past the
//   bound the oldest are dropped first, but only of the mailboxes holding
//   more than an equal share, so a few hostile or huge senders cannot starve
//   the other tiles; the picture whose adding makes the check is kept (one
//   another thread added at the same moment may go, if it is the oldest
//   over its share). One warning per episode of dropping.
// - Full-size memory kept free for reuse (the picture threads' rings and
//   spare read buffers): past the bound it is let go instead of kept.
// - Pictures being read: a device reserves a picture's memory before it reads
//   its pixels, and only once they are there to read (its receiver asks when
//   the next 64 KiB of them, or the rest, wait on its connection): a link that
//   crawls from its start holds nothing and waits for nothing, so every picture
//   waiting here is one to be read at once. A picture is let in while it fits
//   within the bound, or alone while nothing is reserved; otherwise it waits,
//   its connection unread (TCP holds its extender back), until reserved memory
//   is given back, with one warning per episode of waiting. So never more than
//   the bound is reserved (256 MiB), or one picture alone (at most 75 MiB: a
//   32-bit 4096 x 2400 picture decoded from its bytes). A link that crawls once
//   admitted would keep its reservation as long as it crawls, and enough of
//   them would keep every other picture waiting. So while a picture waits, a
//   reading that crawls gives way: one that has held its memory for the crawl
//   window (3 s) and read less than 32 KiB a second over it. No working link
//   falls that low: the slowest an extender is watched over, 1 Mbit/s, brings
//   122 KiB a second, nearly four times as much, and at 32 KiB a second a
//   1920 x 1080 picture would take over three minutes. Of those, the one
//   that read least goes first, as many as the waiting picture needs: its
//   memory is given back, its picture dropped and its connection closed (its
//   extender pushes anew at the next grab), with one warning per episode of
//   giving way. The memory they give back is kept for the picture they gave
//   way to (and the ones before it in the waiting order), so a newcomer
//   behind it does not take it. A reading that is only slow while nobody
//   waits keeps its memory and TCP's back-pressure, and a fast sender of
//   large pictures is no crawler. What it reads is what its thread took: a
//   reading told to give way whose connection holds at least the crawl
//   window's share unread was only read too late (its thread busy with
//   others' pictures), so it keeps its memory and is judged afresh.
//   A link may crawl again at each new connection, and many such links could
//   keep the memory going round them: readings of a device that has brought no
//   whole picture since it started, or since a reading of it gave way or
//   stalled, share half the bound between them (one picture still fits:
//   75 MiB), so devices whose pictures come whole always have the other half.
//   Such readings are judged over 500 ms, not 3 s, so many of them take turns
//   fast enough for a healthy device's first picture to be read soon; twice
//   as long after each reading of the device that gave way, up to 3 s, so a
//   slow link that TCP held up once (a lost packet waits out a full queue) is
//   not cut over and over.
//   Waiting pictures are let in by how recently their devices brought a whole
//   picture, the most recent first: a crawler has brought none since it began
//   to crawl, so a device whose pictures come whole goes before any number of
//   crawlers that waited before it, and waits about one crawl window at most.
//   A picture that has waited ten crawl windows goes before those that have
//   not, in the order they came, and all memory given back is kept for it,
//   so no picture waits for ever.
// Thread-safe; every picture thread shares the program's one.
class PictureBudget final
{
public:
    // The GUI thread takes every mailbox once a frame, so pictures pile up only
    // while it lags, and a tile shows only the newest of them: what waits
    // beyond that is shown late or not at all. 256 MiB keeps the newest
    // 1920 x 1080 picture (24-bit, 6 MiB) of 40 devices, or six of the largest
    // an extender sends (4096 x 2400, 32-bit, 37.5 MiB).
    static constexpr qsizetype MaxWaitingBytes = qsizetype(256) * 1024 * 1024;
    // Memory kept only to spare the next pictures an allocation. A steady
    // stream keeps about one free picture per device (the one its tile let go
    // of, and for pictures decoded from a buffer the buffer): 512 MiB keeps
    // that for a wall of 64 at 1920 x 1080 (24-bit, 6 MiB), or for thirteen
    // devices at the largest size (37.5 MiB); past it a picture costs fresh
    // memory (page faults), not a drop.
    static constexpr qsizetype MaxSpareBytes = qsizetype(512) * 1024 * 1024;
    // Every device reads one picture at a time, but sixteen of the largest
    // (37.5 MiB decoded, and pictures decoded from a buffer hold their bytes
    // beside it) would hold over 1.2 GB while read. 256 MiB reads six of the
    // largest at once, or forty devices' 1920 x 1080 pictures (24-bit, 6 MiB);
    // a picture takes a fraction of a second to read, so the others wait
    // about that long.
    static constexpr qsizetype MaxReadingBytes = qsizetype(256) * 1024 * 1024;
    // A reading crawls when it has held its memory this long and read less
    // than CrawlBytesPerSecond over it.
    static constexpr qint64 CrawlWindowMs = 3000;
    static constexpr qsizetype CrawlBytesPerSecond = qsizetype(32) * 1024;
    // A reading of a device not proven is judged over a sixth of the window
    // (but no less than 250 ms, or the window): with nothing known of its link,
    // many of them at once must not keep a healthy device's first picture
    // waiting long for its turn.
    static constexpr qint64 UnprovenWindowDivisor = 6;
    static constexpr qint64 UnprovenWindowFloorMs = 250;
    // A picture that has waited this many crawl windows goes before those
    // that have not, whatever their devices brought.
    static constexpr qint64 OverdueWindows = 10;
    // An episode of dropping (or of waiting to read) ends once this long has
    // passed without a drop (or a wait).
    static constexpr qint64 QuietMs = 10000;

    using Clock = std::function<qint64()>; // milliseconds, never decreasing
    using Waker = std::function<void()>;

    // What the budget watches of a reading to tell whether it crawls.
    struct Reading
    {
        // Bytes its reader has read; never decreasing while it holds memory.
        const std::atomic<qint64>* progress = nullptr;
        // Called once, on any thread with the budget's lock held (it may only
        // post), when the reading is to give way: its reader then gives its
        // memory back. Without it the reading never gives way.
        std::function<void()> giveWay;
        // False while its device has brought no whole picture since it
        // started, or since a reading of it gave way or stalled: such readings
        // share half the bound between them.
        bool proven = true;
        // How long ago its device last brought a whole picture, or started
        // if it has brought none: of the waiting pictures, those of devices
        // that brought one most recently are let in first. Negative: not
        // known, after every one known.
        qint64 sinceWholeMs = -1;
        // Readings of its device that gave way since its last whole picture
        // (or its start): each doubles the window a reading not proven is
        // judged over, up to the whole window, so a working link that a
        // lost packet held up once is not cut over and over.
        int gaveWay = 0;
    };

    // Without a clock the monotonic clock is used. The crawl window scales
    // the rate's window (tests shorten it).
    explicit PictureBudget(qsizetype maxBytes = MaxWaitingBytes, Clock clock = {},
        qsizetype maxSpareBytes = MaxSpareBytes, qsizetype maxReadingBytes = MaxReadingBytes,
        qint64 crawlWindowMs = CrawlWindowMs);
    PictureBudget(const PictureBudget&) = delete;
    PictureBudget& operator=(const PictureBudget&) = delete;

    // The one every mailbox of the program uses.
    static PictureBudget& Program();

    // A mailbox is made or gone; not with its mutex held.
    void Join(PictureMailbox* mailbox);
    void Leave(PictureMailbox* mailbox);

    // Orders the pictures of every mailbox: a smaller one waits longer.
    quint64 NextSequence();
    // A mailbox took in or gave up bytes of pictures; with its mutex held.
    void Added(qsizetype bytes);
    void Removed(qsizetype bytes);

    // After a picture was added (its sequence: keep), not with any mailbox's
    // mutex held: drops the oldest waiting pictures of the mailboxes over
    // their share until the bound holds.
    void Enforce(quint64 keep);

    // Counts bytes of memory kept free for reuse; false, counting nothing,
    // when they would pass the bound: let them go instead.
    bool KeepSpare(qsizetype bytes);
    // Kept bytes were used again or let go.
    void UnkeepSpare(qsizetype bytes);
    // Bytes kept free for reuse now.
    qsizetype Spare() const;

    // Reserves bytes of memory for the picture reader is about to read (a
    // reader holds one reservation at a time): true when they fit within the
    // bound beside the memory kept for the waiters before it, or nothing is
    // reserved (see above). Otherwise false, reserving nothing: reader
    // waits, readings that crawl give way to it, and waker is called once
    // (on any thread, with the budget's lock held: it may only post) when
    // reserved memory has been given back or another waiter left; then ask
    // again. A waiter asks again every AskAgainMs() too, so a reading that
    // has crawled long enough since gives way.
    bool Reserve(const void* reader, qsizetype bytes, Waker waker, Reading reading);
    // A reading that never gives way.
    bool Reserve(const void* reader, qsizetype bytes, Waker waker);
    // reader's reservation is given back, whole.
    void Unreserve(const void* reader);
    // reader, told to give way, finds waitingBytes unread on its connection:
    // its link brought them while its thread was too busy to read, so it did
    // not crawl. True, and it keeps its memory and is judged afresh, when
    // they are at least what the crawl rate brings over its window.
    bool KeepsReading(const void* reader, qsizetype waitingBytes);
    // reader waits no longer; its waker is not called after this returns.
    void StopWaiting(const void* reader);
    // Bytes reserved now, the most reserved at once so far, and the readers
    // waiting now.
    qsizetype Reserved() const;
    qsizetype ReservedPeak() const;
    int ReadersWaiting() const;
    qsizetype ReadingBound() const;
    qint64 CrawlWindow() const;
    // How often a waiting picture asks again: a quarter of the shortest
    // window a reading is judged over.
    qint64 AskAgainMs() const;
    // Readings that crawl now (whether or not anyone waits), and those that
    // gave way so far.
    int Crawling();
    qint64 GaveWay() const;

    qsizetype MaxBytes() const;
    // Bytes of the pictures waiting now, in every mailbox.
    qsizetype Waiting() const;
    // Pictures dropped for the bound so far.
    qint64 Dropped() const;

private:
    // With m_mutex held: drops one picture, false when none may go.
    bool DropOne(quint64 keep);
    struct Waiter
    {
        const void* reader = nullptr;
        Waker waker;
        bool woken = false; // its waker was called; it has not asked again yet
        // Readings gave way to it: the memory it asks for is kept for it,
        // and for the claims before it in the waiting order.
        quint64 claim = 0;
        qsizetype bytes = 0;
        bool proven = true;
        qint64 sinceMs = 0; // when it began to wait
        // When its device last brought a whole picture (the lowest value: not known).
        qint64 wholeMs = 0;
    };
    struct ProgressSample
    {
        qint64 ms = 0;
        qint64 progress = 0;
    };
    struct Holding
    {
        const void* reader = nullptr;
        qsizetype bytes = 0;
        qint64 sinceMs = 0;
        Reading reading;
        std::vector<ProgressSample> samples; // oldest first, the newest at most a quarter window apart
        bool givingWay = false;
    };

    // The members below with m_readingMutex held.
    // Whether asking's bytes may be reserved now, beside what is kept for
    // the waiters before it.
    bool Admits(const Waiter& asking, qint64 now) const;
    // It has waited OverdueWindows crawl windows: memory given back is kept
    // for it, as for a claim.
    bool Overdue(const Waiter& waiter, qint64 now) const;
    // Whether first is let in before second: overdue pictures first, in the
    // order they came; then those whose devices brought a whole picture most
    // recently.
    bool Before(const Waiter& first, const Waiter& second, qint64 now) const;
    // Memory kept for the claims and overdue waiters before self
    // (unclaimedToo: for every waiter before it), as a picture proven or not
    // counts it: of what is kept for pictures not proven, a proven one counts
    // only what fits in their half.
    qsizetype KeptBefore(
        const Waiter& self, qint64 now, qsizetype* keptUnproven, bool unclaimedToo = false) const;
    // Every waiter asks again, the first in order first.
    void WakeWaiters();
    // Notes every holding's progress now.
    void NoteProgress(qint64 now);
    // The bytes a holding read over the crawl window, -1 while it does not
    // crawl (or cannot give way).
    qint64 Crawled(const Holding& holding, qint64 now) const;
    // The window holding is judged over.
    qint64 WindowOf(const Holding& holding) const;
    // Readings that crawl give way until waiter fits, or none crawls; how many
    // did. Waiter (one of m_waiters) and those before it claim what they give back.
    int GiveWayTo(Waiter& waiter, qint64 now);

    const qsizetype m_maxBytes;
    const qsizetype m_maxSpareBytes;
    const qsizetype m_maxReadingBytes;
    Clock m_clock;
    std::atomic<qsizetype> m_spare { 0 };
    std::atomic<qsizetype> m_waiting { 0 };
    std::atomic<quint64> m_sequence { 0 };
    std::atomic<qint64> m_dropped { 0 };
    std::atomic<bool> m_shedding { false };
    std::mutex m_mutex; // taken before any mailbox's
    std::vector<PictureMailbox*> m_mailboxes;
    qint64 m_lastDropMs = 0;
    qint64 m_episodeDrops = 0;

    const qint64 m_crawlWindowMs;
    const qint64 m_unprovenWindowMs;
    const qint64 m_overdueMs;
    mutable std::mutex m_readingMutex; // of the members below
    qsizetype m_reserved = 0;
    qsizetype m_unprovenReserved = 0; // of it, by readings not proven
    std::vector<Holding> m_holdings;
    qsizetype m_reservedPeak = 0;
    std::vector<Waiter> m_waiters;
    quint64 m_claims = 0; // the last claim's number
    bool m_readersWaited = false; // an episode of waiting is on
    qint64 m_lastWaitMs = 0;
    bool m_givingWay = false; // an episode of giving way is on
    qint64 m_lastGiveWayMs = 0;
    qint64 m_episodeGaveWay = 0;
    qint64 m_gaveWay = 0;
};
