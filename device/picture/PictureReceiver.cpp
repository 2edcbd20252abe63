#include "device/picture/PictureReceiver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include <QDateTime>
#include <QImage>
#include <QRgb>
#include <QThread>
#include <QTimer>

#include "device/RepeatedWarnings.h"
#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureHandOver.h"
#include "device/picture/PicturePoller.h"
#include "device/picture/PictureThreads.h"

namespace {

void CloseHandle(int& fd)
{
    if (fd < 0)
        return;
    // Never retried: on Linux the handle is gone even when close reports EINTR.
    ::close(fd);
    fd = -1;
}

// Errors of a connection that went away before it was taken: try the next one.
bool PeerGaveUp(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case EPERM:
        return true;
    default:
        return false;
    }
}

// A 32-bit picture without alpha read as it came: its unused byte made opaque,
// as the decoder makes it.
void SetOpaque(QImage& image)
{
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] |= 0xFF000000u;
    }
}

} // namespace

void PictureReceiver::Warn(const QString& device, const QString& kind, const QString& text)
{
    // Bad peers send bad pictures by the thousand: one line per kind and device
    // every few seconds, with a count.
    static RepeatedWarnings warnings;
    warnings.Warn(device, kind, text);
}

PictureReceiver::PictureReceiver(const QString& label)
    : m_label(label)
    , m_reservation(
          this,
          [this] {
              if (m_reading == Reading::Memory && m_current.fd >= 0)
                  ReadCurrent();
          },
          [this] { GiveWay(); })
{
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        qWarning().noquote() << "Picture connection stalled for" << m_label;
        CurrentEnded();
    });
    m_bytesTimer = new QTimer(this);
    m_bytesTimer->setSingleShot(true);
    connect(m_bytesTimer, &QTimer::timeout, this, [this] {
        if (m_reading == Reading::Bytes && m_current.fd >= 0)
            ReadCurrent();
    });
    m_acceptPauseTimer = new QTimer(this);
    m_acceptPauseTimer->setSingleShot(true);
    connect(m_acceptPauseTimer, &QTimer::timeout, this, [this] {
        if (m_listenFd < 0 || !m_mailbox)
            return;
        if (m_poller->SetEnabled(m_listenFd, true))
            m_mailbox->accepting = true;
        else
            PauseAccepting(errno);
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
        if (m_preparer.MemoryUses() == m_memoryUses)
            m_preparer.LetGoOfFreeMemory();
    });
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
    Stop();
    m_limits = limits;
    m_allowed = allowed;
    m_mailbox = mailbox;
    m_label = label;
    if (listener < 0) {
        qWarning().noquote() << "Picture listener not taken over for" << m_label;
        return;
    }
    m_listenFd = int(listener);
    if (!m_poller)
        m_poller = PicturePoller::OfThisThread();
    if (m_poller->Watch(m_listenFd, [this] { TakeConnections(); }))
        m_mailbox->accepting = true;
    else
        PauseAccepting(errno);
}

void PictureReceiver::SetAllowed(const QList<QHostAddress>& allowed)
{
    m_allowed = allowed;
}

void PictureReceiver::Stop()
{
    m_stallTimer->stop();
    m_acceptPauseTimer->stop();
    m_idleMemoryTimer->stop();
    DropCurrent();
    for (Connection& waiting : m_waiting)
        CloseHandle(waiting.fd);
    m_waiting.clear();
    // Nothing watches a closed handle: the number may come back for another socket.
    if (m_listenFd >= 0)
        m_poller->Unwatch(m_listenFd);
    CloseHandle(m_listenFd);
    ResetPicture();
    if (m_mailbox) {
        m_mailbox->waiting = 0;
        m_mailbox->accepting = false;
    }
    m_mailbox.reset();
}

bool PictureReceiver::Allowed(const QHostAddress& peer) const
{
    if (peer.isNull())
        return false;
    return std::any_of(m_allowed.cbegin(), m_allowed.cend(), [&peer](const QHostAddress& address) {
        return address.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
    });
}

void PictureReceiver::PublishWaiting()
{
    if (m_mailbox)
        m_mailbox->waiting = int(m_waiting.size());
}

void PictureReceiver::TakeConnections()
{
    if (!m_mailbox || m_listenFd < 0)
        return;
    // Connections are taken as soon as they come, while their peer is still
    // known; each then waits its turn unread, so the kernel holds back what
    // its extender sends until its picture is read.
    for (;;) {
        sockaddr_storage peer {};
        socklen_t peerSize = sizeof peer;
        int fd = ::accept4(
            m_listenFd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || PeerGaveUp(error))
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                PauseAccepting(error);
            break;
        }
        const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
        if (!Allowed(address)) {
            PictureReceiver::Warn(m_label, QStringLiteral("refused"),
                QStringLiteral("Picture connection refused from %1 for %2").arg(address.toString(), m_label));
            CloseHandle(fd);
            continue;
        }
        Queue(fd);
    }
    PublishWaiting();
    ReadCurrent();
}

void PictureReceiver::TakeConnection(int fd)
{
    if (!m_mailbox) {
        CloseHandle(fd);
        return;
    }
    Queue(fd);
    PublishWaiting();
    ReadCurrent();
}

void PictureReceiver::Queue(int fd)
{
    // The one being read does not wait; beyond the bound a connection is
    // closed at once, or a fast extender exhausts the file handles.
    const int room = m_limits.MaxWaitingConnections + (m_current.fd >= 0 ? 0 : 1);
    if (m_waiting.size() >= room) {
        CloseHandle(fd);
        Finish(QImage(), true);
        return;
    }
    m_waiting.append({ fd, QDateTime::currentMSecsSinceEpoch() });
}

// Out of file handles (or any other accept failure): accepting rests for a
// while instead of spinning on a listener that stays readable, and comes back
// instead of staying deaf for good.
void PictureReceiver::PauseAccepting(int error)
{
    m_poller->SetEnabled(m_listenFd, false);
    m_mailbox->accepting = false;
    {
        std::lock_guard lock(m_mailbox->mutex);
        if (m_mailbox->closed)
            return; // stopped from the device's side: its stop is on its way
    }
    PictureReceiver::Warn(m_label, QStringLiteral("accept"),
        QStringLiteral("Picture connection not accepted for %1 : %2").arg(m_label, qt_error_string(error)));
    m_acceptPauseTimer->start(m_limits.AcceptPauseMs);
}

// The next connection to read: a waiting one that has waited too long gives
// way to a newer one, so the tile shows what its extender sends now.
void PictureReceiver::TakeNext()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_waiting.isEmpty() && m_current.fd < 0) {
        Connection next = m_waiting.takeFirst();
        if (!m_waiting.isEmpty() && now - next.acceptedMs > m_limits.MaxPictureAgeMs) {
            CloseHandle(next.fd);
            Finish(QImage(), true);
            continue;
        }
        m_current = next;
    }
    PublishWaiting();
}

void PictureReceiver::QueueNext()
{
    // Queued, so the other devices on this thread get their turn between two pictures.
    if (m_nextQueued)
        return;
    m_nextQueued = true;
    QMetaObject::invokeMethod(this, &PictureReceiver::ReadCurrent, Qt::QueuedConnection);
}

void PictureReceiver::ReadCurrent()
{
    m_nextQueued = false;
    if (!m_mailbox)
        return;
    if (m_current.fd < 0) {
        TakeNext();
        if (m_current.fd < 0)
            return;
        ResetPicture();
        if (!m_poller->Watch(m_current.fd, [this] { ReadCurrent(); })) {
            const int error = errno;
            PictureReceiver::Warn(m_label, QStringLiteral("watch"),
                QStringLiteral("Picture connection not read for %1 : %2")
                    .arg(m_label, qt_error_string(error)));
            CurrentEnded();
            return;
        }
    }
    // A picture whose bytes do not come stalls as one being read does; what
    // trickles in meanwhile is no progress.
    if (m_reading != Reading::Bytes)
        m_stallTimer->start(m_limits.StallTimeoutMs);

    ReadStep step = ReadStep::Continue;
    while (step == ReadStep::Continue) {
        switch (m_reading) {
        case Reading::Headers:
            step = ReadHeaders();
            break;
        case Reading::Bytes:
            step = AwaitBytes();
            break;
        case Reading::Memory:
            step = StartPixels(m_layout);
            break;
        case Reading::Buffer:
            step = ReadBuffer();
            break;
        case Reading::Rows:
            step = ReadRows();
            break;
        }
    }
    if (step == ReadStep::Wait) {
        // Waiting for memory is no stall: the extender is held back here.
        if (m_reading == Reading::Memory)
            m_stallTimer->stop();
        return;
    }
    if (step == ReadStep::Ended) {
        CurrentEnded();
        return;
    }
    ResetPicture();
    QueueNext();
}

PictureReceiver::ReadStep PictureReceiver::ReadHeaders()
{
    if (m_header.isEmpty())
        m_header.resize(BmpDecoder::MaxHeaderBytes);
    for (;;) {
        const QByteArrayView have(m_header.constData(), m_have);
        const BmpDecoder::Probe probe = BmpDecoder::Examine(have);
        if (probe.status == BmpDecoder::Status::Complete) {
            // A picture small enough to come whole with its headers.
            PictureComplete(have);
            return ReadStep::Finished;
        }
        if (probe.status == BmpDecoder::Status::Invalid) {
            DropCurrent();
            Deliver({ probe.status, probe.error, {}, {} });
            return ReadStep::Finished;
        }
        if (probe.totalBytes > 0) {
            m_layout = probe;
            m_reading = Reading::Bytes;
            return ReadStep::Continue;
        }
        if (m_have >= m_header.size()) {
            DropCurrent();
            Deliver({ BmpDecoder::Status::Invalid, QStringLiteral("BMP headers too long"), {}, {} });
            return ReadStep::Finished;
        }
        const ssize_t got = ::read(m_current.fd, m_header.data() + m_have, size_t(m_header.size() - m_have));
        if (const std::optional<ReadStep> step = AfterRead(got))
            return *step;
    }
}

PictureReceiver::ReadStep PictureReceiver::AwaitBytes()
{
    // Memory is reserved only for a picture whose bytes are there to read:
    // one whose link crawls holds none, so it keeps none from the others, and
    // a picture waiting for memory is one that will be read at once.
    const int fd = m_current.fd;
    qsizetype need = std::min(m_layout.totalBytes - m_have, std::max<qsizetype>(m_limits.ReadyBytes, 1));
    // No more than the kernel holds for a connection left unread, its
    // overhead counted.
    int buffer = 0;
    socklen_t length = sizeof buffer;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0 && buffer > 1)
        need = std::min<qsizetype>(need, buffer / 2);
    int queued = 0;
    const bool known = ::ioctl(fd, FIONREAD, &queued) == 0;
    pollfd state { fd, POLLRDHUP, 0 };
    // An ended connection is read as it is: what it brought, then its end.
    if (known && queued < need
        && !(::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0)) {
        m_mailbox->waitingForBytes.store(true, std::memory_order_relaxed);
        if (!m_lowWater) {
            // The poller is woken once that much is there, or the connection ends.
            const int mark = int(need);
            m_lowWater = ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0;
            if (m_lowWater)
                return ReadStep::Wait;
        }
        // Woken before: this socket does not heed the mark. It is looked at
        // again in a while instead, unwatched.
        if (!m_bytesUnwatched)
            m_bytesUnwatched = m_poller->SetEnabled(fd, false);
        m_bytesTimer->start(BytesPollMs);
        return ReadStep::Wait;
    }
    m_bytesTimer->stop();
    m_mailbox->waitingForBytes.store(false, std::memory_order_relaxed);
    if (std::exchange(m_lowWater, false)) {
        const int mark = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
    }
    if (std::exchange(m_bytesUnwatched, false))
        m_poller->SetEnabled(fd, true);
    // Its bytes came: the stall limit counts from here.
    m_stallTimer->start(m_limits.StallTimeoutMs);
    m_reading = Reading::Memory;
    return ReadStep::Continue;
}

PictureReceiver::ReadStep PictureReceiver::StartPixels(const BmpDecoder::Probe& probe)
{
    m_layout = probe;
    if (!m_reservation.Reserve(
            *m_mailbox, *m_poller, m_current.fd, PictureReservation::BytesFor(probe, m_have))) {
        m_reading = Reading::Memory;
        return ReadStep::Wait;
    }
    // Rows whose bytes are the picture's own (24-bit, and 32-bit in the
    // image's byte order) go straight into its image when its rows are laid
    // out as the file's, padding and all: no second copy of the picture.
    if (probe.rowsAsImage) {
        QImage rows = m_preparer.PictureFor(probe.size, probe.format);
        if (!rows.isNull() && rows.bytesPerLine() == probe.rowBytes) {
            m_rows = std::move(rows);
            m_reading = Reading::Rows;
            // What came in with the headers and belongs to the rows.
            for (qsizetype at = probe.pixelOffset; at < m_have;) {
                qsizetype length = 0;
                uchar* row = RowBytesAt(at, length);
                length = std::min(length, m_have - at);
                std::memcpy(row, m_header.constData() + at, size_t(length));
                at += length;
            }
            return ReadStep::Continue;
        }
    }
    const qsizetype bytes = std::max(probe.totalBytes, m_have);
    m_buffer = m_preparer.TakeBuffer(bytes);
    m_buffer.resize(bytes);
    std::memcpy(m_buffer.data(), m_header.constData(), size_t(m_have));
    m_reading = Reading::Buffer;
    return ReadStep::Continue;
}

PictureReceiver::ReadStep PictureReceiver::ReadBuffer()
{
    // Read no further than the picture reaches.
    while (m_have < m_layout.totalBytes) {
        const ssize_t got
            = ::read(m_current.fd, m_buffer.data() + m_have, size_t(m_layout.totalBytes - m_have));
        if (const std::optional<ReadStep> step = AfterRead(got))
            return *step;
    }
    PictureComplete(QByteArrayView(m_buffer.constData(), m_have));
    return ReadStep::Finished;
}

std::optional<PictureReceiver::ReadStep> PictureReceiver::AfterRead(ssize_t got)
{
    if (got > 0) {
        m_have += got;
        m_mailbox->bytesRead.fetch_add(got, std::memory_order_relaxed);
        m_mailbox->readingBytes.store(m_have, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (got < 0 && errno == EINTR)
        return std::nullopt;
    // Zero: the extender closed; an error other than "nothing yet": reset or gone.
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? ReadStep::Ended : ReadStep::Wait;
}

uchar* PictureReceiver::RowBytesAt(qsizetype at, qsizetype& length)
{
    Q_ASSERT(at >= m_layout.pixelOffset && at < m_layout.totalBytes);
    const qsizetype fromPixels = at - m_layout.pixelOffset;
    const int fileRow = int(fromPixels / m_layout.rowBytes);
    const qsizetype inRow = fromPixels % m_layout.rowBytes;
    const int imageRow = m_layout.topDown ? fileRow : m_rows.height() - 1 - fileRow;
    length = m_layout.rowBytes - inRow;
    return m_rows.scanLine(imageRow) + inRow;
}

PictureReceiver::ReadStep PictureReceiver::ReadRows()
{
    // Rows per read: enough to empty a socket's buffer of a large picture in one call.
    constexpr int MaxSlices = 64;
    const qsizetype total = m_layout.totalBytes;
    while (m_have < total) {
        std::array<iovec, MaxSlices> slices {};
        int count = 0;
        qsizetype at = m_have;
        // A gap between the headers and the rows (up to a MiB): read into the
        // header buffer, over and over, and let go. The rows start only where
        // the gap ends.
        while (count < MaxSlices && at < m_layout.pixelOffset) {
            const qsizetype gap = std::min(m_layout.pixelOffset - at, m_header.size());
            slices[count++] = { m_header.data(), size_t(gap) };
            at += gap;
        }
        while (count < MaxSlices && at < total) {
            qsizetype length = 0;
            uchar* row = RowBytesAt(at, length);
            slices[count++] = { row, size_t(length) };
            at += length;
        }
        const ssize_t got = ::readv(m_current.fd, slices.data(), count);
        if (const std::optional<ReadStep> step = AfterRead(got))
            return *step;
    }
    // The picture's connection ends with it: anything behind it is dropped.
    DropCurrent();
    if (m_layout.setOpaque)
        SetOpaque(m_rows);
    Deliver(m_preparer.PrepareDecoded(std::exchange(m_rows, QImage()), TileSize()));
    return ReadStep::Finished;
}

void PictureReceiver::ResetPicture()
{
    m_reservation.Release();
    m_bytesTimer->stop();
    m_lowWater = false;
    m_bytesUnwatched = false;
    if (m_mailbox)
        m_mailbox->waitingForBytes.store(false, std::memory_order_relaxed);
    m_have = 0;
    m_reading = Reading::Headers;
    m_layout = BmpDecoder::Probe();
    // The ring takes the image back once nobody holds it.
    m_rows = QImage();
    if (!m_buffer.isEmpty())
        m_preparer.GiveBuffer(std::exchange(m_buffer, QByteArray()));
}

QSize PictureReceiver::TileSize() const
{
    if (!m_mailbox)
        return {};
    std::lock_guard lock(m_mailbox->mutex);
    return m_mailbox->tileSize;
}

void PictureReceiver::PictureComplete(QByteArrayView bytes)
{
    // The picture's connection ends with it: anything behind it is dropped.
    DropCurrent();
    Deliver(m_preparer.Prepare(bytes, TileSize()));
}

void PictureReceiver::Deliver(const PicturePreparer::Prepared& result)
{
    if (result.status != BmpDecoder::Status::Complete) {
        PictureReceiver::Warn(m_label, QStringLiteral("invalid"),
            QStringLiteral("Invalid picture dropped for %1 : %2").arg(m_label, result.error));
        Finish(QImage(), false, QImage(), result.error);
        return;
    }
    m_reservation.SetProven(true);
    Finish(result.picture, false, result.fitted);
}

void PictureReceiver::DropCurrent()
{
    m_stallTimer->stop();
    if (m_mailbox)
        m_mailbox->readingBytes.store(0, std::memory_order_relaxed);
    if (m_current.fd < 0)
        return;
    m_poller->Unwatch(m_current.fd);
    CloseHandle(m_current.fd);
}

void PictureReceiver::CurrentEnded()
{
    if (m_current.fd < 0 || !m_mailbox)
        return;
    const bool truncated = m_have > 0;
    if (truncated) {
        m_reservation.SetProven(false);
        PictureReceiver::Warn(m_label, QStringLiteral("truncated"),
            QStringLiteral("Truncated picture dropped for %1").arg(m_label));
    }
    ResetPicture();
    DropCurrent();
    Finish(QImage(), false, QImage(), truncated ? QStringLiteral("the picture ends early") : QString());
    QueueNext();
}

void PictureReceiver::GiveWay()
{
    if (m_current.fd < 0 || !m_mailbox)
        return;
    // The budget warns once for every reading that gives way.
    m_reservation.SetProven(false);
    ResetPicture();
    DropCurrent();
    Finish(QImage(), false, QImage(), QStringLiteral("the picture came too slowly while others waited"));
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
        if (box.closed)
            return;
        ++box.connections;
        if (droppedUnread)
            ++box.dropped;
        if (!failure.isEmpty())
            box.unreadable = failure;
        if (!picture.isNull()) {
            box.unreadable.clear();
            added = box.Add(picture, fitted, m_limits.MaxMailboxBytes);
        }
        notify = !box.notified;
        box.notified = true;
    }
    // Outside this mailbox's lock: the budget may drop from any mailbox.
    if (added != 0)
        m_mailbox->Budget().Enforce(added);
    if (notify)
        PictureHandOver::Post(m_mailbox->deliver);
}
