#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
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
// - Pictures being read: a device reserves a picture's memory before it
//   reads its pixels. Any picture is let in within the bound, and one is
//   always let in while nothing is reserved. Past the bound, a picture no
//   larger than one being read is let in up to twice the bound (512 MiB): a
//   link that crawls keeps its reservation as long as it crawls, and links
//   crawling with pictures of a healthy device's size must not stop it (85
//   of 1920 x 1080 24-bit, or 12 of the largest, 37.5 MiB, leave it room).
//   Crawlers of large pictures may fill that room; a picture within its
//   device's equal share of the bound (over every device reading or waiting
//   to) is still let in while no more than twice the bound is reserved. So
//   however many links crawl, never more than twice the bound and one
//   picture's reservation is reserved (587 MiB: a 32-bit 4096 x 2400
//   picture decoded from its bytes reserves 75 MiB), or one picture alone.
//   Otherwise a picture waits, its connection unread (TCP holds its extender
//   back), until reserved memory is given back or a waiter leaves: beside
//   crawlers that hold twice the bound in pictures of its size, until a
//   crawl ends. One warning per episode of waiting.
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
    // about that long. Pictures no larger than one being read, or within
    // their device's share, may pass it, up to twice the bound and a picture.
    static constexpr qsizetype MaxReadingBytes = qsizetype(256) * 1024 * 1024;
    // An episode of dropping (or of waiting to read) ends once this long has
    // passed without a drop (or a wait).
    static constexpr qint64 QuietMs = 10000;

    using Clock = std::function<qint64()>; // milliseconds, never decreasing
    using Waker = std::function<void()>;

    // Without a clock the monotonic clock is used.
    explicit PictureBudget(qsizetype maxBytes = MaxWaitingBytes, Clock clock = {},
        qsizetype maxSpareBytes = MaxSpareBytes, qsizetype maxReadingBytes = MaxReadingBytes);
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
    // bound, no larger than a picture being read within twice the bound,
    // within reader's share, or nothing is reserved (see above). Otherwise
    // false, reserving nothing: reader waits, and waker is called once (on
    // any thread, with the budget's lock held: it may only post) when
    // reserved memory has been given back or another waiter left; then ask
    // again.
    bool Reserve(const void* reader, qsizetype bytes, Waker waker);
    // A reservation is given back, whole.
    void Unreserve(qsizetype bytes);
    // reader waits no longer; its waker is not called after this returns.
    void StopWaiting(const void* reader);
    // Bytes reserved now, the most reserved at once so far, and the readers
    // waiting now.
    qsizetype Reserved() const;
    qsizetype ReservedPeak() const;
    int ReadersWaiting() const;
    qsizetype ReadingBound() const;

    qsizetype MaxBytes() const;
    // Bytes of the pictures waiting now, in every mailbox.
    qsizetype Waiting() const;
    // Pictures dropped for the bound so far.
    qint64 Dropped() const;

private:
    // With m_mutex held: drops one picture, false when none may go.
    bool DropOne(quint64 keep);
    // With m_readingMutex held: whether bytes may be reserved for a reader
    // that is not among the waiters (asking) or is.
    bool Admits(qsizetype bytes, bool waiting) const;
    // With m_readingMutex held: every waiter asks again.
    void WakeWaiters();

    struct Waiter
    {
        const void* reader = nullptr;
        Waker waker;
        bool woken = false; // its waker was called; it has not asked again yet
    };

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

    mutable std::mutex m_readingMutex; // of the members below
    qsizetype m_reserved = 0;
    std::multiset<qsizetype> m_holdings; // the reservations held
    qsizetype m_reservedPeak = 0;
    std::vector<Waiter> m_waiters;
    bool m_readersWaited = false; // an episode of waiting is on
    qint64 m_lastWaitMs = 0;
};
