#pragma once

#include <QtGlobal>

// What one device's picture receiver keeps to: how many connections wait,
// how long a picture may take, and the memory it holds.
struct PictureLimits
{
    int MaxWaitingConnections = 4;
    int MaxPictureAgeMs = 1000;
    int StallTimeoutMs = 10000;
    int AcceptPauseMs = 1000;
    // Memory of the pictures in the mailbox, at least the newest: eight of
    // the largest common ones (1920 x 1200, 32-bit) fit, two of the
    // largest an extender sends.
    qsizetype MaxMailboxBytes = qsizetype(80) * 1024 * 1024;
    // Quiet this long after a connection, with the thread's other devices
    // quiet too, the picture memory nobody holds is freed: a burst of
    // large pictures followed by silence keeps nothing.
    int IdleMemoryMs = 10000;
    // A picture's memory is taken only once this much of it (or all that
    // is left, if less) waits to be read: a link that brings less holds
    // none. 64 KiB comes within half a second from any working link and
    // fits what the kernel holds for a connection left unread.
    qsizetype ReadyBytes = qsizetype(64) * 1024;
};
