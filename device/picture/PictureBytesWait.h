#pragma once

#include <QtGlobal>

#include <functional>

class QObject;
class QTimer;

class PicturePoller;

// The wait, holding no memory, until a picture's next bytes are there to read
// on its connection: a picture's memory is taken only once it will be read at
// once, so a link that crawls from its start holds none. Where the
// socket heeds a low-water mark (TCP), its poller wakes the receiver once the
// bytes are there; elsewhere the connection is left unwatched and looked at
// again every PollMs. Owned by its receiver, used on the receiver's picture
// thread.
class PictureBytesWait final
{
public:
    // How soon it looks again where the low-water mark is not heeded.
    static constexpr int PollMs = 20;

    // look runs on receiver's thread when it is time to look again; not
    // after receiver is gone.
    PictureBytesWait(QObject* receiver, std::function<void()> look);
    ~PictureBytesWait();
    PictureBytesWait(const PictureBytesWait&) = delete;
    PictureBytesWait& operator=(const PictureBytesWait&) = delete;

    // True once need bytes (no more than the kernel holds for a connection
    // left unread) wait on fd, or its connection ended: fd's mark and watch on
    // poller are then as before the wait. False while it waits: fd's watch
    // or look wakes the receiver, which asks again.
    bool Ready(int fd, PicturePoller& poller, qsizetype need);
    // While a wait is on: whether more bytes wait on fd than when the wait
    // began or Grew last looked.
    bool Grew(int fd);
    // Stops waiting: the connection is done with.
    void Reset();

private:
    QTimer* m_look = nullptr; // the receiver's child
    bool m_lowWater = false; // the connection's low-water mark is raised
    bool m_unwatched = false; // its watch is off while m_look looks
    qsizetype m_queued = -1; // bytes waiting when the wait began or Grew looked; -1: no wait
};
