/*
 * Reads one picture per accepted connection through three stages (headers, a memory-free wait for
 * the pixels, then the pixels) and hands each result to the device's mailbox. ReadCurrent drives
 * the stages in a loop until one has to wait, and the poller or the bytes wait calls it again when
 * more can be read. Each connection ends in Finish, which counts it, stores the picture or the
 * failure under the mailbox's mutex, and posts one notice. A stall timer ends a connection that
 * brings nothing. An idle timer lets go of the thread's free picture memory after a quiet period.
 */
#include "device/picture/PictureReceiver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include <QImage>
#include <QThread>
#include <QTimer>

#include "device/RepeatedWarnings.h"
#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureHandOver.h"
#include "device/picture/PicturePoller.h"
#include "device/picture/PictureThreads.h"

void PictureReceiver::Warn(const QString& device, const QString& kind, const QString& text)
{
    // Bad peers send bad pictures by the thousand: one line per kind and device
    // every few seconds, with a count.
    static RepeatedWarnings warnings;
    warnings.Warn(device, kind, text);
}

// m_preparer is declared before m_picture, so it exists when m_picture binds to it. A connection
// handed on unread finishes as droppedUnread, which counts it in the mailbox's dropped total.
PictureReceiver::PictureReceiver(const QString& label)
    : m_label(label)
    , m_connections(
          this, [this] { ReadCurrent(); }, [this] { Finish(QImage(), true); })
    , m_bytes(this,
          [this] {
              if (m_reading == Reading::Bytes && m_connections.Current() >= 0)
                  ReadCurrent();
          })
    , m_picture(m_preparer)
{
    // Both timers are children of this object, so moveToThread below takes them along; they are
    // started only from the picture thread.
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        // Bytes that came while the pixels were awaited are progress too.
        if (m_reading == Reading::Bytes && m_bytes.Grew(m_connections.Current())) {
            m_stallTimer->start(m_limits.StallTimeoutMs);
            return;
        }
        qWarning().noquote() << "Picture connection stalled for" << m_label;
        // The limit is rounded up to whole seconds: 2500 ms reads "3 s".
        CurrentEnded(QStringLiteral("nothing came for %1 s").arg((m_limits.StallTimeoutMs + 999) / 1000));
    });
    m_idleMemoryTimer = new QTimer(this);
    m_idleMemoryTimer->setSingleShot(true);
    connect(m_idleMemoryTimer, &QTimer::timeout, this, [this] {
        // Connections came during the wait: a quiet spell begins after the
        // last one at the earliest.
        if (std::exchange(m_connectionsSinceIdleCheck, false)) {
            StartIdleCheck();
            return;
        }
        // No picture memory was used on the thread since the check started, so its free memory can
        // go.
        if (m_preparer.MemoryUses() == m_memoryUses)
            m_preparer.LetGoOfFreeMemory();
    });
    // Take counts this receiver on the least loaded thread; the destructor gives that count back
    // after Stop.
    m_thread = PictureThreads::Take();
    moveToThread(m_thread);
}

PictureReceiver::~PictureReceiver()
{
    Stop();
    PictureThreads::Release(m_thread);
}

void PictureReceiver::Adopt(qintptr listener, const Limits& limits, const QList<QHostAddress>& allowed,
    const std::shared_ptr<Mailbox>& mailbox, const QString& label)
{
    // Stop runs first, so the previous mailbox gets back the memory counted to it before it is
    // replaced.
    Stop();
    m_limits = limits;
    m_mailbox = mailbox;
    m_label = label;
    m_connections.Open(*m_mailbox, limits, allowed, label);
    if (listener < 0) {
        qWarning().noquote() << "Picture listener not taken over for" << m_label;
        return;
    }
    // Fetched on the first Adopt, which already runs on this receiver's thread, so this is that
    // thread's poller.
    if (!m_poller)
        m_poller = PicturePoller::OfThisThread();
    m_connections.Listen(int(listener), *m_poller);
}

void PictureReceiver::SetAllowed(const QList<QHostAddress>& allowed)
{
    m_connections.SetAllowed(allowed);
}

void PictureReceiver::Stop()
{
    m_stallTimer->stop();
    m_idleMemoryTimer->stop();
    // The mailbox is dropped last, because ResetPicture gives the reading's memory back through
    // it.
    DropCurrent();
    m_connections.Stop();
    ResetPicture();
    m_mailbox.reset();
}

void PictureReceiver::TakeConnection(int fd)
{
    // Reading starts only when Add returns true.
    if (m_connections.Add(fd))
        ReadCurrent();
}

void PictureReceiver::QueueNext()
{
    // Queued, so the other devices on this thread get their turn between two pictures.
    if (m_nextQueued)
        return;
    // Repeated requests before the queued call runs collapse into one call; ReadCurrent clears the
    // flag.
    m_nextQueued = true;
    QMetaObject::invokeMethod(this, &PictureReceiver::ReadCurrent, Qt::QueuedConnection);
}

void PictureReceiver::ReadCurrent()
{
    m_nextQueued = false;
    // Without a mailbox the receiver is stopped or not yet adopted, and nothing is read.
    if (!m_mailbox)
        return;
    if (m_connections.Current() < 0) {
        if (!m_connections.TakeNext())
            return;
        // A new connection starts from fresh state before its handle is watched. If the watch
        // fails, CurrentEnded drops the connection and queues the next one.
        ResetPicture();
        if (!m_poller->Watch(m_connections.Current(), [this] { ReadCurrent(); })) {
            const int error = errno;
            PictureReceiver::Warn(m_label, QStringLiteral("watch"),
                QStringLiteral("Picture connection not read for %1 : %2")
                    .arg(m_label, qt_error_string(error)));
            CurrentEnded();
            return;
        }
    }
    // While its pixels are awaited the poller wakes it only once they are
    // there: the stall limit looks at what trickled in meanwhile.
    if (m_reading != Reading::Bytes)
        m_stallTimer->start(m_limits.StallTimeoutMs);

    // A stage returns Continue to let the next stage read in the same call. For example, headers
    // give Layout, the bytes are already there, and the pixels are read until they Wait.
    ReadStep step = ReadStep::Continue;
    while (step == ReadStep::Continue) {
        switch (m_reading) {
        case Reading::Headers:
            step = ReadHeaders();
            break;
        case Reading::Bytes:
            step = AwaitBytes();
            break;
        case Reading::Pixels:
            step = ReadPixels();
            break;
        }
    }
    if (step == ReadStep::Wait)
        return;
    if (step == ReadStep::Ended) {
        CurrentEnded();
        return;
    }
    // Finished: the picture was delivered or dropped. The connection is already closed, so the
    // state is cleared and the next connection is queued.
    ResetPicture();
    QueueNext();
}

PictureReceiver::ReadStep PictureReceiver::ReadHeaders()
{
    switch (m_picture.ReadHeaders(m_connections.Current(), *m_mailbox)) {
    case PictureReading::Step::Layout:
        m_reading = Reading::Bytes;
        return ReadStep::Continue;
    case PictureReading::Step::Whole:
        PictureComplete();
        return ReadStep::Finished;
    case PictureReading::Step::Invalid:
        DropCurrent();
        // A picture that can't be read is passed to Deliver as Invalid, which warns and records
        // its error in the mailbox.
        Deliver({ BmpDecoder::Status::Invalid, m_picture.Error(), {}, {} });
        return ReadStep::Finished;
    case PictureReading::Step::Ended:
        return ReadStep::Ended;
    case PictureReading::Step::Wait:
        break;
    }
    return ReadStep::Wait;
}

PictureReceiver::ReadStep PictureReceiver::AwaitBytes()
{
    // Memory is taken only for pixels that are there to read: a link that
    // crawls from its start holds none.
    const qsizetype need = std::min(
        m_picture.Layout().totalBytes - m_picture.Have(), std::max<qsizetype>(m_limits.ReadyBytes, 1));
    const bool ready = m_bytes.Ready(m_connections.Current(), *m_poller, need);
    m_mailbox->waitingForBytes.store(!ready, std::memory_order_relaxed);
    if (!ready)
        return ReadStep::Wait;
    // Its bytes came: the stall limit counts from here.
    m_stallTimer->start(m_limits.StallTimeoutMs);
    m_picture.StartPixels();
    const qsizetype holding = m_picture.Holding();
    m_mailbox->Budget().ReadingTook(holding);
    // readingMemory records exactly what the budget was charged, so ResetPicture gives that amount
    // back.
    m_mailbox->readingMemory.store(holding, std::memory_order_relaxed);
    m_reading = Reading::Pixels;
    return ReadStep::Continue;
}

PictureReceiver::ReadStep PictureReceiver::ReadPixels()
{
    switch (m_picture.ReadPixels(m_connections.Current(), *m_mailbox)) {
    case PictureReading::Step::Whole:
        PictureComplete();
        return ReadStep::Finished;
    case PictureReading::Step::Ended:
        return ReadStep::Ended;
    // This branch also takes Wait.
    default:
        return ReadStep::Wait;
    }
}

void PictureReceiver::ResetPicture()
{
    m_bytes.Reset();
    // The mailbox goes only after this (Stop): what was counted is given back.
    if (m_mailbox) {
        m_mailbox->waitingForBytes.store(false, std::memory_order_relaxed);
        m_mailbox->Budget().ReadingGave(m_mailbox->readingMemory.exchange(0, std::memory_order_relaxed));
    }
    m_reading = Reading::Headers;
    m_picture.Reset();
}

QSize PictureReceiver::TileSize() const
{
    if (!m_mailbox)
        return {};
    // The tile size is read under the mailbox's mutex because the device sets it from its own
    // thread.
    std::lock_guard lock(m_mailbox->mutex);
    return m_mailbox->tileSize;
}

void PictureReceiver::PictureComplete()
{
    // The picture's connection ends with it: anything behind it is dropped.
    DropCurrent();
    Deliver(m_picture.Prepare(TileSize()));
}

void PictureReceiver::Deliver(const PicturePreparer::Prepared& result)
{
    if (result.status != BmpDecoder::Status::Complete) {
        PictureReceiver::Warn(m_label, QStringLiteral("invalid"),
            QStringLiteral("Invalid picture dropped for %1 : %2").arg(m_label, result.error));
        Finish(QImage(), false, QImage(), result.error);
        return;
    }
    Finish(result.picture, false, result.fitted);
}

void PictureReceiver::DropCurrent()
{
    m_stallTimer->stop();
    // Zeroes readingBytes for the connection being closed.
    if (m_mailbox)
        m_mailbox->readingBytes.store(0, std::memory_order_relaxed);
    m_connections.CloseCurrent();
}

void PictureReceiver::CurrentEnded(const QString& why)
{
    if (m_connections.Current() < 0 || !m_mailbox)
        return;
    // Any byte read means a picture was begun and cut short.
    const bool truncated = m_picture.Have() > 0;
    bool closed = false;
    {
        std::lock_guard lock(m_mailbox->mutex);
        closed = m_mailbox->closed;
    }
    // A reading cut by its own device's close (the program's end among them)
    // is none of the extender's doing.
    if (truncated && why.isEmpty() && !closed) {
        PictureReceiver::Warn(m_label, QStringLiteral("truncated"),
            QStringLiteral("Truncated picture dropped for %1").arg(m_label));
    }
    ResetPicture();
    DropCurrent();
    // The failure is the given reason, or "ends early" if bytes came. A connection that brought
    // nothing leaves the stored failure untouched.
    Finish(QImage(), false, QImage(),
        !why.isEmpty()  ? why
            : truncated ? QStringLiteral("the picture ends early")
                        : QString());
    QueueNext();
}

void PictureReceiver::StartIdleCheck()
{
    m_connectionsSinceIdleCheck = false;
    m_memoryUses = m_preparer.MemoryUses();
    m_idleMemoryTimer->start(m_limits.IdleMemoryMs);
}

void PictureReceiver::Finish(
    const QImage& picture, bool droppedUnread, const QImage& fitted, const QString& failure)
{
    if (!m_mailbox)
        return;
    // Not restarted for every picture: a steady stream checks once a period.
    if (m_idleMemoryTimer->isActive())
        m_connectionsSinceIdleCheck = true;
    else
        StartIdleCheck();
    bool notify = false;
    quint64 added = 0;
    {
        Mailbox& box = *m_mailbox;
        std::lock_guard lock(box.mutex);
        // Once the mailbox is closed, nothing is counted, stored or posted.
        if (box.closed)
            return;
        ++box.connections;
        if (droppedUnread)
            ++box.dropped;
        // The failure stays until a later picture clears it.
        if (!failure.isEmpty())
            box.unreadable = failure;
        if (!picture.isNull()) {
            box.unreadable.clear();
            added = box.Add(picture, fitted, m_limits.MaxMailboxBytes);
        }
        // Only a finish that finds notified false posts; later finishes just add to the mailbox
        // until notified is cleared again.
        notify = !box.notified;
        box.notified = true;
    }
    // Outside this mailbox's lock: the budget may drop from any mailbox.
    if (added != 0)
        m_mailbox->Budget().Enforce(added);
    if (notify)
        PictureHandOver::Post(m_mailbox->deliver);
}
