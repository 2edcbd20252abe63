#include "device/session/TCPSocketPlus.h"

#include <QDebug>
#include <QHostAddress>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "device/SingleActionTimer.h"

TCPSocketPlus::TCPSocketPlus(QObject* parent)
    : QTcpSocket(parent)
{
    connect(this, &QTcpSocket::connected, this, &TCPSocketPlus::Event_Connected);
    connect(this, &QTcpSocket::readyRead, this, &TCPSocketPlus::Event_DataAvailable);
    connect(this, &QTcpSocket::errorOccurred, this, &TCPSocketPlus::Event_Error);
    connect(this, &QTcpSocket::bytesWritten, this, &TCPSocketPlus::Event_BytesWritten);
}

TCPSocketPlus::~TCPSocketPlus()
{
    DeInitialize();
}

bool TCPSocketPlus::SockConnected() const
{
    return m_sockConnected && state() == QAbstractSocket::ConnectedState;
}

QByteArray TCPSocketPlus::ReadAll()
{
    return isOpen() ? readAll() : QByteArray();
}

void TCPSocketPlus::Poll()
{
    // Bytes are moved by the event loop; a synchronous reader waits with
    // waitForReadyRead on this socket instead.
}

void TCPSocketPlus::Purge()
{
    if (isOpen())
        readAll();
}

qint64 TCPSocketPlus::BytesStillAvailable()
{
    return bytesAvailable();
}

qint64 TCPSocketPlus::BytesStillLeftToSend()
{
    return bytesToWrite();
}

bool TCPSocketPlus::UnreadBytesWaiting() const
{
    if (bytesAvailable() > 0)
        return true;
    const qintptr fd = socketDescriptor();
    int waiting = 0;
    return fd >= 0 && ioctl(static_cast<int>(fd), FIONREAD, &waiting) == 0 && waiting > 0;
}

QByteArray TCPSocketPlus::Lookahead()
{
    return isOpen() ? peek(bytesAvailable()) : QByteArray();
}

bool TCPSocketPlus::Connect()
{
    // A new attempt on the same object starts from scratch: the dropped attempt's
    // time-out and the dropped session's watchdog must not strike the new one.
    DeInitialize();
    if (state() != QAbstractSocket::UnconnectedState)
        abort();
    SingleActionTimer::CallLater(m_connectTimeoutMs, this, &TCPSocketPlus::ConnectTimeOutTimer_Action);
    m_lastErrorCode = 0;
    m_lastErrorText.clear();
    // A failed bind is already reported as an error and its owner has dealt
    // with it; connecting anyway would open a session nobody listens to.
    if (!BindForConnect())
        return true;
    connectToHost(m_address, m_port);
    return true;
}

void TCPSocketPlus::Write(const QByteArray& data)
{
    if (!SockConnected())
        return;
    if (m_socketUpdateTimer) {
        m_socketUpdateTimer->setInterval(1);
        m_socketUpdateTimer->start();
    }
    write(data);
    if (m_resetOnLostConnect)
        SingleActionTimer::CallLater(m_watchdogMs, this, &TCPSocketPlus::ResetConnection);
    else
        SingleActionTimer::CancelCall(this, &TCPSocketPlus::ResetConnection);
}

void TCPSocketPlus::Close()
{
    m_connectLoopDone = nullptr;
    if (m_connectLoopTimer)
        m_connectLoopTimer->stop();
    SingleActionTimer::CancelCall(this, &TCPSocketPlus::ResetConnection);
    SingleActionTimer::CancelCall(this, &TCPSocketPlus::ConnectTimeOutTimer_Action);
    abort();
}

void TCPSocketPlus::DeInitialize()
{
    SingleActionTimer::CancelCall(this, &TCPSocketPlus::ResetConnection);
    SingleActionTimer::CancelCall(this, &TCPSocketPlus::ConnectTimeOutTimer_Action);
}

void TCPSocketPlus::ResetConnection()
{
    DropAsLost(QStringLiteral("no reply within %1 s").arg(m_watchdogMs / 1000.0));
}

void TCPSocketPlus::DropAsLost(const QString& reason)
{
    m_sockConnected = false;
    Close();
    // A silent peer counts as a lost connection, so the device reconnects.
    m_lastErrorCode = LostConnection;
    m_lastErrorText = reason;
    ErrorMethod();
}

void TCPSocketPlus::SetupUpdateTimer(qint64 totalBytes)
{
    m_socketUpdateTimer = std::make_unique<QTimer>();
    connect(m_socketUpdateTimer.get(), &QTimer::timeout, this, &TCPSocketPlus::SocketUpdateTimerAction);
    m_totalBytes = totalBytes;
}

void TCPSocketPlus::ConnectLoop(std::function<void(bool)> done, int pollMs, int pauseMs)
{
    m_thePort = m_port;
    m_connectLoopTries = 0;
    m_connectLoopPollMs = pollMs;
    m_connectLoopPauseMs = pauseMs;
    m_connectLoopDone = std::move(done);
    if (!m_connectLoopTimer) {
        m_connectLoopTimer = std::make_unique<QTimer>();
        m_connectLoopTimer->setSingleShot(true);
        connect(m_connectLoopTimer.get(), &QTimer::timeout, this, &TCPSocketPlus::ConnectLoopStep);
    }
    ConnectLoopTry();
}

void TCPSocketPlus::ConnectLoopTry()
{
    if (SockConnected()) {
        EndConnectLoop(true);
        return;
    }
    // The plain connect: no connect time-out is armed for the loop's tries.
    if (state() != QAbstractSocket::UnconnectedState)
        abort();
    m_lastErrorCode = 0;
    m_connectLoopPausing = false;
    m_connectLoopTimer->start(m_connectLoopPollMs);
    // A try whose bind fails (the adapter's address gone) connects nowhere: it
    // runs out as a try without a connection, and the next one binds again.
    if (!BindForConnect())
        return;
    connectToHost(m_address, m_port);
}

void TCPSocketPlus::ConnectLoopStep()
{
    if (!m_connectLoopDone)
        return;
    if (m_connectLoopPausing) {
        if (m_connectLoopTries >= 2)
            EndConnectLoop(false);
        else
            ConnectLoopTry();
        return;
    }
    // This try's time is up without a connection.
    abort();
    ++m_connectLoopTries;
    m_connectLoopPausing = true;
    m_connectLoopTimer->start(m_connectLoopPauseMs);
}

void TCPSocketPlus::EndConnectLoop(bool connected)
{
    if (m_connectLoopTimer)
        m_connectLoopTimer->stop();
    auto done = std::move(m_connectLoopDone);
    m_connectLoopDone = nullptr;
    if (done)
        done(connected);
}

// The picture listeners' ports lie in the kernel's ephemeral range, from which
// a session's port comes. The kernel never hands a session a port that a
// listener holds, but a session bound before a listener opens could keep it
// off its port, while it lives and for a minute after it closes. Bound with
// the reuse hint (SO_REUSEADDR), it no longer does: a listener binds beside
// it as beside its own accepted connections, and the two never meet, since a
// connection only takes segments from its one peer. An unbound session is
// bound to every address for the same reason; its source address is still
// the one the routing picks. False when the bind failed, which is reported
// as an error.
bool TCPSocketPlus::BindForConnect()
{
    const QAbstractSocket::BindMode shared
        = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
    if (!m_bindAddress.isEmpty())
        return bind(QHostAddress(m_bindAddress), 0, shared);
    // A name is looked up by the connect, which then picks the kind of socket.
    QHostAddress target;
    if (!target.setAddress(m_address) || target.protocol() != QAbstractSocket::IPv4Protocol)
        return true;
    return bind(QHostAddress(QHostAddress::AnyIPv4), 0, shared);
}

void TCPSocketPlus::EnableKeepAlive()
{
    // A peer that lost power or a pulled cable keeps the session half-open and
    // sends nothing; probes are what notice it when idle, the user time-out
    // when bytes wait for an acknowledgement. Either ends as an error here.
    const qintptr fd = socketDescriptor();
    if (fd < 0)
        return;
    const int on = 1;
    const int idle = m_keepAlive.IdleS;
    const int interval = m_keepAlive.IntervalS;
    const int count = m_keepAlive.Probes;
    const unsigned int userTimeoutMs = static_cast<unsigned int>(idle + interval * count) * 1000U;
    const int sock = static_cast<int>(fd);
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0
        || setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0
        || setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0
        || setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0
        || setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) != 0)
        qWarning() << "TCP keep-alive not set for" << m_address;
}

bool TCPSocketPlus::KernelSaysEstablished() const
{
    const qintptr fd = socketDescriptor();
    if (fd < 0)
        return false;
    tcp_info info {};
    socklen_t size = sizeof info;
    if (getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_ESTABLISHED;
}

void TCPSocketPlus::Event_Connected()
{
    SingleActionTimer::CancelCall(this, &TCPSocketPlus::ConnectTimeOutTimer_Action);
    EnableKeepAlive();
    m_sockConnected = true;
    emit Connected(this);
    if (m_connectLoopDone && !m_connectLoopPausing)
        EndConnectLoop(SockConnected());
}

void TCPSocketPlus::Event_DataAvailable()
{
    if (bytesAvailable() <= 0)
        return;
    if (m_anyDataIsReply)
        ReplyArrived();
    emit DataAvailable(this);
}

void TCPSocketPlus::ReplyArrived()
{
    SingleActionTimer::CancelCall(this, &TCPSocketPlus::ResetConnection);
}

void TCPSocketPlus::Event_Error(QAbstractSocket::SocketError error)
{
    // A synchronous reader's wait ran out; the connection itself is fine. Qt
    // reports an expired keep-alive or user time-out with the same code while
    // still calling the socket connected: that one is a lost connection.
    if (error == QAbstractSocket::SocketTimeoutError && state() == QAbstractSocket::ConnectedState
        && isValid() && KernelSaysEstablished())
        return;
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        m_lastErrorCode = NameResolutionFailed;
        break;
    case QAbstractSocket::AddressInUseError:
        m_lastErrorCode = AddressInUse;
        break;
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::OperationError:
        m_lastErrorCode = InvalidState;
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        m_lastErrorCode = InvalidPort;
        break;
    default:
        // Refused, closed by the peer, reset, unreachable: all worth another try.
        m_lastErrorCode = LostConnection;
        break;
    }
    m_lastErrorText = errorString();
    SingleActionTimer::CancelCall(this, &TCPSocketPlus::ConnectTimeOutTimer_Action);
    ErrorMethod();
}

void TCPSocketPlus::Event_BytesWritten(qint64 bytes)
{
    RaiseSendProgress(bytes, bytesToWrite());
    if (bytesToWrite() == 0) {
        if (m_socketUpdateTimer)
            m_socketUpdateTimer->stop();
        emit SendComplete(this, false);
    }
}

void TCPSocketPlus::ConnectTimeOutTimer_Action()
{
    emit ConnectTimeOut(this);
}

void TCPSocketPlus::ErrorMethod()
{
    if (m_lastErrorCode != 0)
        m_sockConnected = false;
    emit Error(this);
}

void TCPSocketPlus::SocketUpdateTimerAction()
{
    const qint64 left = bytesToWrite();
    RaiseSendProgress(m_totalBytes - left, left);
}

bool TCPSocketPlus::RaiseSendProgress(qint64 sent, qint64 left)
{
    if (!m_sendProgress)
        return false;
    try {
        return m_sendProgress(this, sent, left);
    } catch (...) {
        return false;
    }
}
