#pragma once

#include <QtGlobal>

#include <functional>

#include "device/picture/BmpDecoder.h"

class QObject;

class PictureBudget;
class PictureMailbox;
class PicturePoller;

// The memory one picture receiver reserves from its mailbox's PictureBudget
// before it reads a picture's pixels, and the wait for it: while it waits,
// the picture's connection is left unread, so TCP holds its extender back,
// and the mailbox tells the device the picture is held back, not silent.
// Owned by its receiver, used on the receiver's picture thread.
class PictureReservation final
{
public:
    // wake runs on receiver's thread once the memory may be had; never after
    // receiver is gone.
    PictureReservation(QObject* receiver, std::function<void()> wake);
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

private:
    QObject* m_receiver = nullptr;
    std::function<void()> m_wake;
    // Where the memory is reserved (or waited for), and how much.
    PictureMailbox* m_mailbox = nullptr;
    qsizetype m_reserved = 0;
    bool m_waiting = false;
};
