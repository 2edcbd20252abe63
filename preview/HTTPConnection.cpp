#include "preview/HTTPConnection.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpSocket>

namespace {
// How long a client may keep its side open once the whole answer has gone.
constexpr int LingerMs = 2000;
} // namespace

HTTPConnection::HTTPConnection(QTcpSocket* socket, int idleTimeoutMs, int requestDeadlineMs, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &HTTPConnection::Close);
    // Counted from the connect, never restarted by bytes: a client sending a
    // byte now and then cannot hold its slot for long.
    m_requestDeadline.setSingleShot(true);
    connect(&m_requestDeadline, &QTimer::timeout, this, &HTTPConnection::Close);
    m_requestDeadline.start(requestDeadlineMs);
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

void HTTPConnection::ReadArrival()
{
    if (m_closed || !m_socket)
        return;
    m_idleTimer.start();
    const QByteArray arrival = m_socket->readAll();
    if (!arrival.isEmpty())
        emit DataAvailable(arrival);
}

void HTTPConnection::SendAndClose(const QByteArray& answer)
{
    if (m_closed || m_answerDone)
        return;
    if (m_descriptor < 0 && !TakeOverDescriptor()) {
        Close();
        return;
    }
    m_answering = true;
    m_requestDeadline.stop();
    m_pending += answer;
    m_idleTimer.start();
    SendPending();
}

bool HTTPConnection::AwaitAnswer()
{
    if (m_closed || m_answerDone)
        return false;
    if (m_descriptor < 0 && !TakeOverDescriptor()) {
        Close();
        return false;
    }
    m_answering = true;
    m_requestDeadline.stop();
    m_idleTimer.start();
    return true;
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
                return;
            }
            Close();
            return;
        }
        m_sent += written;
        m_idleTimer.start();
    }
    m_writeNotifier->setEnabled(false);
    m_pending.clear();
    m_answerDone = true;
    // End of the answer; the descriptor stays open until the client has closed
    // too, so unread request bytes cannot reset the connection under the answer.
    ::shutdown(m_descriptor, SHUT_WR);
    if (m_peerDone) {
        Close();
        return;
    }
    m_idleTimer.start(std::min(m_idleTimer.interval(), LingerMs));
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
                emit DataAvailable(QByteArray(buffer, got));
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

void HTTPConnection::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer.stop();
    m_requestDeadline.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    CloseDescriptor();
    emit Closed();
    deleteLater();
}
