#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

#include "device/picture/PictureBudget.h"

// What a device's picture receiver hands to the device: made by the device's
// listener, shared by the picture thread and the device's thread, guarded by
// its mutex. A closed mailbox takes nothing more. Its pictures count against
// a PictureBudget (the program's), which may drop the oldest of them.
class PictureMailbox final
{
public:
    static constexpr qsizetype MaxPictures = 8;
    struct Entry
    {
        QImage picture;
        QImage fitted; // picture scaled to tileSize; null when not scaled
        int connections = 0; // finished connections up to and with this picture
        quint64 sequence = 0; // from the budget: older pictures have smaller ones
    };

    explicit PictureMailbox(PictureBudget& budget = PictureBudget::Program());
    ~PictureMailbox();
    PictureMailbox(const PictureMailbox&) = delete;
    PictureMailbox& operator=(const PictureMailbox&) = delete;

    PictureBudget& Budget() const;

    // The members below with the mutex held.
    // Appends a picture and drops the oldest beyond MaxPictures or maxBytes
    // (the newest stays); the new picture's sequence, for PictureBudget::Enforce.
    quint64 Add(const QImage& picture, const QImage& fitted, qsizetype maxBytes);
    // Every picture, oldest first; the mailbox is empty after.
    QList<Entry> Take();
    const QList<Entry>& Pictures() const;
    // Memory of the pictures waiting.
    qsizetype Bytes() const;
    // The oldest picture's sequence, 0 when there is none or it is keep.
    quint64 OldestSequence(quint64 keep) const;
    // Drops the oldest picture unless it is keep; false when nothing went.
    bool DropOldest(quint64 keep = 0);

    std::mutex mutex;
    // Set before the mailbox is shared: hands its pictures to the device on
    // the application's thread.
    std::function<void()> deliver;
    QSize tileSize; // what pictures are scaled to; empty: not scaled
    bool closed = false;
    bool notified = false;
    int connections = 0; // finished connections behind the last picture
    QString unreadable; // why the newest connection brought no picture; cleared by a picture
    qint64 dropped = 0; // not yet taken by the device
    std::atomic<int> waiting { 0 };
    // The picture thread has taken the listener over and accepts on it;
    // false while accepting pauses.
    std::atomic<bool> accepting { false };
    // Bytes read from the picture connections, and of the one being read
    // now (0 between connections): a picture still on its way tells a
    // slow extender from a stuck one.
    std::atomic<qint64> bytesRead { 0 };
    std::atomic<qint64> readingBytes { 0 };
    // Memory the picture being read holds (0 while none is read, or its
    // pixels are not there yet).
    std::atomic<qsizetype> readingMemory { 0 };
    // The picture being read waits, holding no memory, for its bytes to be
    // there to read before it asks for memory.
    std::atomic<bool> waitingForBytes { false };

private:
    static qsizetype BytesOf(const Entry& entry);

    PictureBudget& m_budget;
    QList<Entry> m_pictures;
    qsizetype m_bytes = 0;
};
