/*
 * Opens IPv4 TCP listeners with POSIX calls, checks through getpeername whether a Qt socket's
 * connect has finished, and maps listener errors to user texts. ListenOn returns either an open
 * descriptor, which the caller then owns, or a Qt error code with the system's text.
 * ListenerErrorMessage turns such a code into the message shown.
 */
#include "device/picture/CaptureSockets.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>

namespace CaptureSockets {

ListenResult ListenOn(const QHostAddress& address, quint16 port)
{
    ListenResult result;
    bool ipv4 = false;
    const quint32 host = address.toIPv4Address(&ipv4);
    if (!ipv4) {
        result.error = QAbstractSocket::UnsupportedSocketOperationError;
        result.errorString = QStringLiteral("not an IPv4 address");
        return result;
    }
    // The socket is non-blocking and close-on-exec from creation, so accept never blocks and child
    // processes do not inherit the descriptor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(host);
    // SO_REUSEADDR lets the port be bound again while earlier connections on it still linger in
    // TIME_WAIT.
    const int on = 1;
    // A batch's pushes may all connect at once: a backlog shorter than the
    // batch has the kernel drop connects, which come back seconds later.
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
        && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0
        && ::listen(fd, 256) == 0) {
        result.fd = fd;
        return result;
    }
    // errno is saved before close, which may overwrite it; a failed socket() also arrives here
    // with its own errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    // Errors with no matching Qt code become UnknownSocketError, still carrying the system's text.
    switch (error) {
    case EADDRINUSE:
        result.error = QAbstractSocket::AddressInUseError;
        break;
    case EACCES:
        result.error = QAbstractSocket::SocketAccessError;
        break;
    case EADDRNOTAVAIL:
        result.error = QAbstractSocket::SocketAddressNotAvailableError;
        break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        result.error = QAbstractSocket::SocketResourceError;
        break;
    default:
        result.error = QAbstractSocket::UnknownSocketError;
        break;
    }
    result.errorString = QString::fromLocal8Bit(std::strerror(error));
    return result;
}

bool ConnectCompleted(const QTcpSocket& socket)
{
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0 || socket.state() == QAbstractSocket::UnconnectedState)
        return false;
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    // getpeername succeeds only once the socket has a connected peer, so a connect still in
    // progress gives false.
    return getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

QString ListenerErrorMessage(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The connection experienced a \"name resolution error.\"  Please double check "
                              "the IP address(es) and try again.");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral(
            "The specified port is already in use.  Something else is using the specified connection.");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("There was an attempt to bind to an invalid port.  Please check the port "
                              "numbers or your permissions.");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("Out of Memory Error");
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::OperationError:
        return QStringLiteral("The TCP Connection is in an invalid state.");
    default:
        // Errors with no text of their own give an empty string.
        return {};
    }
}

} // namespace CaptureSockets
