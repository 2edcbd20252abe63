#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureMailbox.h"
#include "device/picture/PicturePreparer.h"
#include "device/picture/PictureReservation.h"

class QThread;
class QTimer;

class PicturePoller;

// One device's picture listener, off the GUI thread: it accepts the extender's
// picture connections (only from its addresses), keeps a few waiting, reads
// the newest one with plain non-blocking reads (once the program's
// PictureBudget lets its memory be reserved; the rows of a 24-bit or plain
// 32-bit picture straight into its image, any other kind into a reused buffer
// to decode) and hands the picture (with its copy scaled to the tile) to the
// device through a bounded mailbox. Each receiver lives on one thread of the
// picture pool (PictureThreads), its handles watched by that thread's
// PicturePoller; the device talks to it only through queued calls and the
// mailbox.
class PictureReceiver final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureReceiver)

public:
    struct Limits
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
        // A picture's memory is asked for only once this much of it (or all
        // that is left, if less) waits to be read: a link that brings less
        // keeps none from the pictures whose bytes are there. 64 KiB comes at
        // once from any working link and fits what the kernel holds for a
        // connection left unread.
        qsizetype ReadyBytes = qsizetype(64) * 1024;
    };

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
    // An accepted connection: its file handle, closed exactly once by DropConnection.
    struct Connection
    {
        int fd = -1;
        qint64 acceptedMs = 0;
    };

    // How far the current connection's picture is read.
    enum class Reading
    {
        Headers, // into m_header, until its layout is known
        Bytes, // waits, holding no memory, until its next bytes are there to read
        Memory, // waits for the program's budget to let its pixels be read
        Buffer, // the whole file into m_buffer, to decode
        Rows, // pixel rows straight into m_rows
    };
    // What one step of reading came to.
    enum class ReadStep
    {
        Continue, // the next stage reads on
        Wait, // nothing more to read yet
        Ended, // the connection ended before the picture was whole
        Finished, // the picture was handed on or dropped
    };

    void TakeConnections();
    void Queue(int fd);
    void PauseAccepting(int error);
    void ReadCurrent();
    // How soon it looks again where the low-water mark is not heeded.
    static constexpr int BytesPollMs = 20;

    ReadStep ReadHeaders();
    ReadStep StartPixels(const BmpDecoder::Probe& probe);
    ReadStep AwaitBytes();
    ReadStep ReadBuffer();
    ReadStep ReadRows();
    // Counts what a read took; the step to stop at when it took nothing,
    // nullopt to read on.
    std::optional<ReadStep> AfterRead(ssize_t got);
    // Where the picture's byte at file offset at (one of its rows' bytes) goes,
    // and how many bytes of its row follow it there.
    uchar* RowBytesAt(qsizetype at, qsizetype& length);
    // Forgets the picture being read, handing its memory back.
    void ResetPicture();
    void QueueNext();
    void TakeNext();
    // The current connection ended before its picture was whole.
    void CurrentEnded();
    // The current picture's link crawls while others wait for memory: its
    // memory is given back, the picture dropped and the connection closed.
    void GiveWay();
    // The current connection's bytes make up one whole picture.
    void PictureComplete(QByteArrayView bytes);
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
    void PublishWaiting();
    bool Allowed(const QHostAddress& peer) const;

    QString m_label;
    QThread* m_thread = nullptr;
    int m_listenFd = -1;
    std::shared_ptr<PicturePoller> m_poller; // this thread's, from the first Adopt on
    QTimer* m_stallTimer = nullptr;
    // Looks again whether the picture's bytes are there, on a socket that
    // does not heed a low-water mark.
    QTimer* m_bytesTimer = nullptr;
    bool m_lowWater = false; // the current connection's low-water mark is raised
    bool m_bytesUnwatched = false; // its watch is off while m_bytesTimer looks
    QTimer* m_acceptPauseTimer = nullptr;
    QTimer* m_idleMemoryTimer = nullptr;
    quint64 m_memoryUses = 0; // the thread's picture memory uses when the idle check started
    bool m_connectionsSinceIdleCheck = false;
    Limits m_limits;
    QList<QHostAddress> m_allowed;
    std::shared_ptr<Mailbox> m_mailbox;
    Connection m_current;
    QList<Connection> m_waiting;
    Reading m_reading = Reading::Headers;
    QByteArray m_header; // this receiver's, for the headers of every picture
    QByteArray m_buffer; // from the preparer while a picture is read into it
    QImage m_rows; // from the preparer while a picture's rows are read into it
    BmpDecoder::Probe m_layout; // the current picture's, once its headers are read
    qsizetype m_have = 0; // bytes read of the current connection
    // The current picture's memory, from its mailbox's budget; after
    // m_mailbox, so it goes first.
    PictureReservation m_reservation;
    PicturePreparer m_preparer;
    bool m_nextQueued = false;
};
