#pragma once

#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "device/picture/PictureBytesWait.h"
#include "device/picture/PictureConnections.h"
#include "device/picture/PictureLimits.h"
#include "device/picture/PictureMailbox.h"
#include "device/picture/PicturePreparer.h"
#include "device/picture/PictureReading.h"

class QThread;
class QTimer;

class PicturePoller;

// One device's picture listener, off the GUI thread: it accepts the extender's
// picture connections (PictureConnections: only from its addresses, a few
// kept waiting), reads the newest one with plain non-blocking reads
// (PictureReading: the rows of a 24-bit or plain 32-bit picture straight
// into its image, any other kind into a reused buffer to decode) with memory
// of its own, taken only once its pixels are there to read
// (PictureBytesWait), and hands the picture (with its copy scaled to the
// tile) to the device through a bounded mailbox. No device's reading waits
// for another's. Each receiver lives on one thread of the picture pool
// (PictureThreads), its handles watched by that thread's PicturePoller; the
// device talks to it only through queued calls and the mailbox.
class PictureReceiver final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureReceiver)

public:
    using Limits = PictureLimits;

    // What the receiver hands to the device.
    using Mailbox = PictureMailbox;

    // Thread-safe; repeats of one kind from one device are summarised.
    static void Warn(const QString& device, const QString& kind, const QString& text);

    // Made on any thread; it moves itself to the least loaded picture thread.
    // label names the device in warnings.
    explicit PictureReceiver(const QString& label);
    ~PictureReceiver() override;

    // The members below run on the picture thread (queued calls).
    // Takes over a listening socket (its owner from here on) and reads its
    // connections into mailbox.
    void Adopt(qintptr listener, const Limits& limits, const QList<QHostAddress>& allowed,
        const std::shared_ptr<Mailbox>& mailbox, const QString& label);
    void SetAllowed(const QList<QHostAddress>& allowed);
    // Reads fd, a non-blocking stream connection from a peer checked
    // elsewhere, as one its listener accepted; its owner from here on.
    void TakeConnection(int fd);
    // Drops every connection and closes the listener.
    void Stop();

private:
    // How far the current connection's picture is read.
    enum class Reading
    {
        Headers, // until its layout is known
        Bytes, // waits, holding no memory, until its pixels are there to read
        Pixels, // into its image or buffer
    };
    // What one step of reading came to.
    enum class ReadStep
    {
        Continue, // the next stage reads on
        Wait, // nothing more to read yet
        Ended, // the connection ended before the picture was whole
        Finished, // the picture was handed on or dropped
    };

    void ReadCurrent();
    ReadStep ReadHeaders();
    ReadStep AwaitBytes();
    ReadStep ReadPixels();
    // Forgets the picture being read, handing its memory back.
    void ResetPicture();
    void QueueNext();
    // The current connection ended before its picture was whole: cut by its
    // extender, or for why (which the tile is told).
    void CurrentEnded(const QString& why = QString());
    // The current connection's bytes make up one whole picture.
    void PictureComplete();
    void Deliver(const PicturePreparer::Prepared& result);
    QSize TileSize() const;
    // One connection finished: with a picture, or (null) without one.
    // failure: why a connection that brought bytes brought no picture.
    void Finish(const QImage& picture, bool droppedUnread, const QImage& fitted = QImage(),
        const QString& failure = QString());
    // The thread's memory is let go of once a whole period passes without a
    // connection here or a memory use on the thread.
    void StartIdleCheck();
    void DropCurrent();

    QString m_label;
    QThread* m_thread = nullptr;
    std::shared_ptr<PicturePoller> m_poller; // this thread's, from the first Adopt on
    QTimer* m_stallTimer = nullptr;
    QTimer* m_idleMemoryTimer = nullptr;
    quint64 m_memoryUses = 0; // the thread's picture memory uses when the idle check started
    bool m_connectionsSinceIdleCheck = false;
    Limits m_limits;
    std::shared_ptr<Mailbox> m_mailbox;
    PictureConnections m_connections;
    PictureBytesWait m_bytes;
    Reading m_reading = Reading::Headers;
    PicturePreparer m_preparer;
    PictureReading m_picture; // into m_preparer's memory
    bool m_nextQueued = false;
};
