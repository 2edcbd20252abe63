#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>

#include "device/picture/BmpDecoder.h"

class QObject;
class QTimer;

class PictureBudget;
class PictureMailbox;
class PicturePoller;

// The memory one picture receiver reserves from its mailbox's PictureBudget
// before it reads a picture's pixels, and the wait for it: while it waits,
// the picture's connection is left unread, so TCP holds its extender back,
// and the mailbox tells the device the picture is held back, not silent.
// The budget watches the mailbox's bytes read while the memory is held, and
// a reading that crawls while others wait is told to give way. Owned by its
// receiver, used on the receiver's picture thread.
class PictureReservation final
{
public:
    // wake runs on receiver's thread once the memory may be had, and now and
    // then while it waits; giveWay when the reading holding the memory is to
    // give way (the receiver drops it, which releases it). Neither runs
    // after receiver is gone.
    PictureReservation(QObject* receiver, std::function<void()> wake, std::function<void()> giveWay);
    ~PictureReservation();
    PictureReservation(const PictureReservation&) = delete;
    PictureReservation& operator=(const PictureReservation&) = delete;

    // What reading a picture holds: the picture, and for one decoded from a
    // buffer its bytes (have of them read so far) beside it.
    static qsizetype BytesFor(const BmpDecoder::Probe& probe, qsizetype have);

    // True once bytes are reserved (or were already); false while it waits
    // for them, fd's watch on poller turned off until they are.
    bool Reserve(PictureMailbox& mailbox, PicturePoller& poller, int fd, qsizetype bytes);
    // Gives the reserved memory back, or stops waiting for it.
    void Release();
    // Told to give way, it finds waitingBytes unread on its connection: true
    // when the budget lets it keep its memory and read on instead.
    bool KeepReading(qsizetype waitingBytes);
    // Its device brought a whole picture (true), or a reading of it gave way
    // or stalled (false): readings of a device not proven share half the
    // budget's bound. Not proven until its first whole picture. Waiting
    // pictures are let in by how recently their devices brought one.
    void SetProven(bool proven);
    // A reading of its device gave way: not proven, and its next readings are
    // judged more patiently.
    void GaveWay();

private:
    // The budget told the reservation of generation to give way.
    void GiveWay(quint64 generation);

    QObject* m_receiver = nullptr;
    std::function<void()> m_wake;
    std::function<void()> m_giveWay;
    // While it waits, it asks again now and then: readings crawl long enough
    // to give way only after a while. The receiver's child.
    QTimer* m_askAgain = nullptr;
    quint64 m_generation = 0; // of the reservation held; a new one for each
    // Where the memory is reserved (or waited for), and how much.
    PictureMailbox* m_mailbox = nullptr;
    qsizetype m_reserved = 0;
    bool m_waiting = false;
    bool m_proven = false;
    int m_gaveWay = 0; // readings that gave way since the last whole picture
    QElapsedTimer m_sinceWhole; // since the last whole picture, or the start
};
