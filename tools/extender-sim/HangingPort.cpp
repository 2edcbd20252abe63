/*
 * Makes a port whose connects stay pending, using raw POSIX sockets. Open binds a listener with a
 * backlog of 0 and never accepts on it. It then makes non-blocking connects from the same address
 * to itself until one fails to complete within 100 ms, which means the accept queue is full. The
 * filler sockets stay open in m_fillers while the port is open, since closing them would empty the
 * queue again. Close releases fillers and listener and may be called repeatedly.
 */
#include "tools/extender-sim/HangingPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An address with no IPv4 form converts to 0 here.
sockaddr_in SocketAddress(const QHostAddress& address, quint16 port)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address.toIPv4Address());
    return sa;
}

// A non-blocking connect from our own address; true when it completed within
// the wait.
bool ConnectFiller(int fd, const sockaddr_in& from, const sockaddr_in& to, int waitMs)
{
    sockaddr_in local = from;
    // Port 0 lets the kernel choose a port; binding the address makes each filler come from the
    // listener's own address.
    local.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    pollfd p { fd, POLLOUT, 0 };
    // A timeout or poll error counts as not completed, which Open reads as the queue being full.
    if (::poll(&p, 1, waitMs) <= 0) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0;
}

} // namespace

HangingPort::~HangingPort()
{
    Close();
}

bool HangingPort::Open(const QHostAddress& address, quint16 port)
{
    Close();
    const sockaddr_in sa = SocketAddress(address, port);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0
        || ::listen(m_listener, 0) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        Close();
        return false;
    }
    // Fill the accept queue until one of our own connects stays pending.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        m_fillers.append(fd);
        // The first filler that does not complete is left pending and the port is ready. At most 8
        // fillers are tried; if every one completes, or a socket cannot be made, Open fails.
        if (!ConnectFiller(fd, sa, sa, 100)) {
            return true;
        }
    }
    m_error = QStringLiteral("the accept queue did not fill");
    Close();
    return false;
}

bool HangingPort::IsOpen() const
{
    return m_listener >= 0;
}

QString HangingPort::ErrorString() const
{
    return m_error;
}

void HangingPort::Close()
{
    for (int fd : std::as_const(m_fillers)) {
        ::close(fd);
    }
    m_fillers.clear();
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
    }
}
