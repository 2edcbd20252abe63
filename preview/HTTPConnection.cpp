#include "preview/HTTPConnection.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpSocket>

namespace {
constexpr QByteArrayView GetMethod = "GET";

QHostAddress PeerOf(const QTcpSocket& socket)
{
    const QHostAddress peer = socket.peerAddress();
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : peer;
}
} // namespace

HTTPConnection::Request HTTPConnection::JudgeRequest(QByteArrayView bytes)
{
    // Four bytes tell: "GET" and then nothing yet, a carriage return or a blank.
    const QByteArrayView start = bytes.first(std::min(bytes.size(), GetMethod.size()));
    if (start.compare(GetMethod.first(start.size()), Qt::CaseInsensitive) != 0)
        return Request::Other;
    if (bytes.size() < GetMethod.size())
        return Request::Incomplete;
    if (bytes.size() == GetMethod.size() || bytes.at(3) == '\r' || bytes.at(3) == ' ')
        return Request::Get;
    return Request::Other;
}

HTTPConnection::HTTPConnection(QTcpSocket* socket, const Timings& timings, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_peer(PeerOf(*socket))
    , m_lingerMs(timings.lingerMs)
    , m_answerDeadlineMs(timings.answerDeadlineMs)
{
    m_socket->setParent(this);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(timings.idleTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &HTTPConnection::IdleTimeout);
    // Counted from the connect, never restarted by bytes: a client sending a
    // byte now and then cannot hold its slot for long.
    m_requestDeadline.setSingleShot(true);
    connect(&m_requestDeadline, &QTimer::timeout, this, &HTTPConnection::Close);
    m_requestDeadline.start(timings.requestDeadlineMs);
    // Only while the answer is made: a PNG that never comes holds no slot for
    // good. Once it is ready, the answer deadline counts afresh, so the time
    // the picture takes to encode on a busy machine is not spent out of it.
    m_answerWait.setSingleShot(true);
    m_answerWait.setInterval(timings.answerWaitMs);
    connect(&m_answerWait, &QTimer::timeout, this, &HTTPConnection::Abort);
    // A slow reader frees too little room for the writer to wake within the
    // idle time, so what the client has taken is looked at now and then; the
    // idle time then counts from its last taking give or take a tenth.
    m_takingWatch.setInterval(std::max(timings.idleTimeoutMs / 10, 1));
    connect(&m_takingWatch, &QTimer::timeout, this, &HTTPConnection::NoteTaking);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPConnection::ReadArrival);
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPConnection::Close);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A client that closes is handled by disconnected(), after its last bytes.
        if (error != QAbstractSocket::RemoteHostClosedError)
            Close();
    });
    m_idleTimer.start();
}

HTTPConnection::~HTTPConnection()
{
    CloseDescriptor();
}

void HTTPConnection::IdleTimeout()
{
    // Bytes taken since the last look are taken within the idle time.
    if (Sending() && NoteTaking())
        return;
    Close();
}

bool HTTPConnection::NoteTaking()
{
    // What the system holds is what it has not sent or the client's side has
    // not acknowledged; that side takes no more once its reader stops.
    int held = 0;
    if (m_descriptor < 0 || ::ioctl(m_descriptor, SIOCOUTQ, &held) != 0)
        return false;
    const qint64 taken = qint64(m_sent) - held;
    if (taken <= m_taken)
        return false;
    m_taken = taken;
    m_idleTimer.start();
    return true;
}

void HTTPConnection::ReadArrival()
{
    if (m_closed || !m_socket)
        return;
    m_idleTimer.start();
    const QByteArray arrival = m_socket->readAll();
    if (!arrival.isEmpty())
        TakeArrival(arrival);
}

void HTTPConnection::TakeArrival(QByteArrayView arrival)
{
    // Only the method matters, so no more than its first bytes are kept; the
    // request deadline ends a start that is never finished.
    m_gathered.append(arrival.first(std::min(arrival.size(), GetMethod.size() + 1)));
    switch (JudgeRequest(m_gathered)) {
    case Request::Incomplete:
        return;
    case Request::Other:
        m_gathered.clear();
        return;
    case Request::Get:
        m_gathered.clear();
        emit GetRequested();
        return;
    }
}

bool HTTPConnection::HoldsRequest() const
{
    // An answered client that lingers holds nothing worth keeping it for.
    if (m_answering)
        return !m_answerDone;
    if (m_closed || !m_socket)
        return false;
    // Bytes that are here but not yet read count too: a newcomer accepted
    // before them must not push out a request that has already come.
    QByteArray start = m_gathered + m_socket->peek(GetMethod.size() + 1);
    const qintptr descriptor = m_socket->socketDescriptor();
    if (start.size() <= GetMethod.size() && descriptor >= 0) {
        char waiting[4];
        const ssize_t got = ::recv(int(descriptor), waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0)
            start.append(waiting, got);
    }
    return JudgeRequest(start) == Request::Get;
}

bool HTTPConnection::AwaitAnswer()
{
    if (m_closed || m_answerDone)
        return false;
    if (m_descriptor < 0 && !TakeOverDescriptor()) {
        Close();
        return false;
    }
    if (!m_answering)
        m_answerWait.start();
    m_answering = true;
    m_requestDeadline.stop();
    m_idleTimer.start();
    return true;
}

void HTTPConnection::SendAndClose(const QByteArray& answer)
{
    if (!AwaitAnswer())
        return;
    if (!m_sendClock.isValid()) {
        m_sendClock.start();
        m_answerWait.stop();
    }
    m_pending += answer;
    SendPending();
}

bool HTTPConnection::Overdue() const
{
    // Never restarted by progress: a client reading a byte now and then cannot
    // keep its slot from a newcomer for long.
    return Sending() && m_sendClock.hasExpired(m_answerDeadlineMs);
}

double HTTPConnection::SendRate() const
{
    if (!m_sendClock.isValid())
        return 0;
    return double(m_sent) / double(std::max<qint64>(m_sendClock.elapsed(), 1));
}

bool HTTPConnection::TakeOverDescriptor()
{
    const qintptr own = m_socket->socketDescriptor();
    if (own < 0 || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const int descriptor = ::fcntl(static_cast<int>(own), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    // Bytes the socket class already took in are requests no longer answered.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_descriptor = descriptor;
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
    // Until the answer is whole, however the descriptor is closed (by us, or
    // by the system when the program ends) the client sees a reset, not an
    // end the system would send after what it still holds, as if whole.
    const linger reset { 1, 0 };
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &HTTPConnection::ReadDescriptor);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &HTTPConnection::SendPending);
    return true;
}

void HTTPConnection::SendPending()
{
    if (m_closed || m_descriptor < 0 || m_answerDone)
        return;
    while (m_sent < m_pending.size()) {
        const ssize_t written = ::send(
            m_descriptor, m_pending.constData() + m_sent, size_t(m_pending.size() - m_sent), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeNotifier->setEnabled(true);
                NoteTaking();
                if (!m_takingWatch.isActive())
                    m_takingWatch.start();
                return;
            }
            Close();
            return;
        }
        m_sent += written;
    }
    m_takingWatch.stop();
    m_writeNotifier->setEnabled(false);
    m_pending.clear();
    m_answerDone = true;
    // Whole and handed to the system: it ends with a normal close from now on.
    const linger normal { 0, 0 };
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &normal, sizeof normal);
    // End of the answer; the descriptor stays open until the client has closed
    // too, so unread request bytes cannot reset the connection under the answer.
    ::shutdown(m_descriptor, SHUT_WR);
    if (m_peerDone) {
        Close();
        return;
    }
    m_idleTimer.start(std::min(m_idleTimer.interval(), m_lingerMs));
}

void HTTPConnection::ReadDescriptor()
{
    if (m_closed || m_descriptor < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(m_descriptor, buffer, sizeof buffer, 0);
        if (got > 0) {
            // Once answered, what still comes is read only to be dropped.
            if (!m_answerDone) {
                m_idleTimer.start();
                TakeArrival(QByteArrayView(buffer, got));
                if (m_closed)
                    return;
            }
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The client has closed its side (or the connection failed): nothing more
        // to read, but what is still to send goes on.
        m_readNotifier->setEnabled(false);
        m_peerDone = true;
        if (got < 0 || m_answerDone)
            Close();
        return;
    }
}

void HTTPConnection::CloseDescriptor()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

void HTTPConnection::Abort()
{
    if (m_descriptor >= 0) {
        // A reset rather than an orphan the system would go on sending for.
        const linger reset { 1, 0 };
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    Close();
}

void HTTPConnection::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer.stop();
    m_requestDeadline.stop();
    m_answerWait.stop();
    m_takingWatch.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    CloseDescriptor();
    emit Closed();
    deleteLater();
}
