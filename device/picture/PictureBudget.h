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
// gigabytes between them. Neither makes one device wait for another's link.
// - Pictures waiting for their tiles in every device's mailbox: past the
//   bound the oldest are dropped first, but only of the mailboxes holding
//   more than an equal share, so a few hostile or huge senders cannot starve
//   the other tiles; the picture whose adding makes the check is kept (one
//   another thread added at the same moment may go, if it is the oldest
//   over its share). One warning per episode of dropping.
// - Full-size memory kept free for reuse (the picture threads' rings and
//   spare read buffers): past the bound it is let go instead of kept.
// The memory of the pictures being read is each device's own (one picture
// at a time, within the size limits); it is only counted here.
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
    // An episode of dropping ends once this long has passed without a drop.
    static constexpr qint64 QuietMs = 10000;

    using Clock = std::function<qint64()>; // milliseconds, never decreasing
    // Without a clock the monotonic clock is used.
    explicit PictureBudget(
        qsizetype maxBytes = MaxWaitingBytes, Clock clock = {}, qsizetype maxSpareBytes = MaxSpareBytes);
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

    // Counts the memory a reading took for its picture, or gave back.
    void ReadingTook(qsizetype bytes);
    void ReadingGave(qsizetype bytes);
    // Memory the pictures being read hold now, and the most they held at once.
    qsizetype Reading() const;
    qsizetype ReadingPeak() const;

    qsizetype MaxBytes() const;
    // Bytes of the pictures waiting now, in every mailbox.
    qsizetype Waiting() const;
    // Pictures dropped for the bound so far.
    qint64 Dropped() const;

private:
    // With m_mutex held: drops one picture, false when none may go.
    bool DropOne(quint64 keep);

    const qsizetype m_maxBytes;
    const qsizetype m_maxSpareBytes;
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

    std::atomic<qsizetype> m_reading { 0 };
    std::atomic<qsizetype> m_readingPeak { 0 };
};
