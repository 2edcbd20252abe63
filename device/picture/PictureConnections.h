#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

#include "device/picture/PictureLimits.h"

class QObject;
class QTimer;

class PictureMailbox;
class PicturePoller;

// The connections of one device's picture listener: taken as soon as they
// come (only from its addresses), kept waiting unread, so the kernel holds
// their extender back, a few at most, and handed out one at a time to be
// read, a stale one giving way to a newer one. When the system refuses a
// connection (out of file handles), accepting rests a while. It owns every
// handle it holds, the listener's, the waiting ones and the one being read,
// and closes each exactly once. Owned by its receiver, used on the
// receiver's picture thread.
class PictureConnections final
{
public:
    // arrived runs once connections came in; dropped for each connection
    // closed unread. Neither runs after receiver is gone.
    PictureConnections(QObject* receiver, std::function<void()> arrived, std::function<void()> dropped);
    ~PictureConnections();
    PictureConnections(const PictureConnections&) = delete;
    PictureConnections& operator=(const PictureConnections&) = delete;

    // Starts taking connections for mailbox (told how many wait and whether
    // it accepts); label names the device in warnings.
    void Open(PictureMailbox& mailbox, const PictureLimits& limits, const QList<QHostAddress>& allowed,
        const QString& label);
    // Takes over a listening socket (its owner from here on), watched on poller.
    void Listen(int listener, PicturePoller& poller);
    void SetAllowed(const QList<QHostAddress>& allowed);
    // fd, a non-blocking stream connection from a peer checked elsewhere,
    // waits as one the listener accepted; false when it was closed at once,
    // as nothing is open.
    bool Add(int fd);
    // The connection being read; -1 when there is none.
    int Current() const;
    // Unless one is being read, the next waiting one is; false when none is.
    bool TakeNext();
    // Unwatches and closes the connection being read.
    void CloseCurrent();
    // Closes every connection and the listener.
    void Stop();

private:
    struct Connection
    {
        int fd = -1;
        qint64 acceptedMs = 0;
    };

    void TakeConnections();
    void Queue(int fd);
    void PauseAccepting(int error);
    void PublishWaiting();
    bool Allowed(const QHostAddress& peer) const;

    std::function<void()> m_arrived;
    std::function<void()> m_dropped;
    QTimer* m_acceptPauseTimer = nullptr; // the receiver's child
    PictureMailbox* m_mailbox = nullptr; // while open
    PicturePoller* m_poller = nullptr; // the receiver's, once it listens
    PictureLimits m_limits;
    QList<QHostAddress> m_allowed;
    QString m_label;
    int m_listenFd = -1;
    Connection m_current;
    QList<Connection> m_waiting;
};
