/*
 * Supplies the clients, pictures and server the picture server's tests share. Client drives a
 * QTcpSocket through Qt's signals and keeps everything it receives. HalfClosingClient does
 * blocking socket calls on a thread of its own, held back by two semaphores until Start() or the
 * destructor lets it connect. RawClient owns a non-blocking socket that the test drains itself
 * through Receive(), or through ReceiveToEnd(), which wakes on each arrival. The large picture and
 * its PNG are made on first use and kept.
 */
#include "tests/preview/TestHTTPServerClients.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "preview/HTTPServer.h"
#include "tests/support/TestPictures.h"

Client::Client(const QByteArray& request)
{
    // Each readyRead appends what has come, so received holds the whole answer in arrival order.
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    socket.connectToHost(Host, Port);
    if (!request.isEmpty())
        socket.write(request);
}

HalfClosingClient::HalfClosingClient(QByteArray request, quint16 port)
    : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // The thread starts at once (a new thread needs file handles of its own)
    // and connects when told.
    m_thread.reset(QThread::create([this, request, port] {
        // The constructor returns only after this release, so the thread is running; it then waits
        // on m_go.
        m_running.release();
        m_go.acquire();
        Run(request, port);
    }));
    m_thread->start();
    m_running.acquire();
}

HalfClosingClient::~HalfClosingClient()
{
    // Without Start() the thread still waits on m_go; releasing it lets the thread go on into
    // Run(), so wait() can return.
    if (!m_started)
        m_go.release();
    m_thread->wait();
    // Closed only after the thread has ended, so Run() never uses a closed descriptor.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void HalfClosingClient::Start()
{
    m_started = true;
    m_go.release();
}

void HalfClosingClient::Run(const QByteArray& request, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(Host.toIPv4Address());
    // After 20 s without data, recv fails with a code other than EINTR, so the client stops and
    // counts as failed.
    timeval limit { 20, 0 };
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Connect, the whole request, then the write side shut, in that order; a partial send or any
    // failure sets m_failed.
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::send(m_descriptor, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()
        || ::shutdown(m_descriptor, SHUT_WR) != 0) {
        m_failed = true;
        return;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(m_descriptor, buffer, sizeof buffer, 0);
        // Zero bytes is the server's close, the normal end: m_failed stays false.
        if (got == 0)
            return;
        if (got < 0) {
            m_failed = errno != EINTR;
            if (m_failed)
                return;
            continue;
        }
        m_received.append(buffer, got);
    }
}

RawClient::RawClient(int receiveBuffer, const QHostAddress& from)
    : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const int on = 1;
    ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Zero or less keeps the system's receive buffer size.
    if (receiveBuffer > 0)
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (!from.isNull()) {
        address.sin_addr.s_addr = htonl(from.toIPv4Address());
        if (::bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
    }
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(Host.toIPv4Address());
    // Connects while still blocking, so Connected() is settled on return; only afterwards is the
    // socket made non-blocking.
    m_connected = ::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
}

RawClient::~RawClient()
{
    ::close(m_descriptor);
}

bool RawClient::Send(const QByteArray& bytes)
{
    return ::send(m_descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

bool RawClient::Receive(qsizetype limit)
{
    char buffer[65536];
    // At most limit bytes: with limit 1024 and more waiting, one recv of 1024 brings limit to 0
    // and ends the loop with m_ended unchanged. Receive(0) reads nothing and only reports m_ended.
    while (!m_ended && limit > 0) {
        const ssize_t got
            = ::recv(m_descriptor, buffer, size_t(std::min<qsizetype>(limit, sizeof buffer)), 0);
        if (got > 0) {
            m_received.append(buffer, got);
            limit -= got;
            continue;
        }
        // Nothing more for now: not an end.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // A return of zero or any other error ends the connection; only ECONNRESET counts as a
        // reset.
        m_reset = got < 0 && errno == ECONNRESET;
        m_ended = true;
    }
    return m_ended;
}

bool RawClient::ReceiveToEnd(int timeoutMs)
{
    // Already ended: no wait.
    if (Receive())
        return true;
    QEventLoop loop;
    QSocketNotifier arrivals(qintptr(m_descriptor), QSocketNotifier::Read);
    QObject::connect(&arrivals, &QSocketNotifier::activated, &loop, [this, &loop] {
        if (Receive())
            loop.quit();
    });
    // On timeout the loop quits with m_ended still false.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return m_ended;
}

bool RawClient::HeardFromServer() const
{
    char byte = 0;
    const ssize_t got = ::recv(m_descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A peek of zero bytes (a close) or an error other than EAGAIN or EINTR, such as a reset, also
    // counts as heard.
    return m_ended || got >= 0 || (errno != EAGAIN && errno != EINTR);
}

const QImage& LargePicture()
{
    // Made on the first call only; later calls return the same picture.
    static const QImage picture = NoisePicture(QSize(2400, 1350));
    return picture;
}

const QByteArray& LargePng()
{
    static const QByteArray png = HTTPServer::EncodePng(LargePicture());
    return png;
}

QImage Picture(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

std::unique_ptr<HTTPServer> ListeningServer()
{
    auto server = std::make_unique<HTTPServer>();
    server->SetAddress(Host);
    server->SetPort(Port);
    server->SetAnswerLinger(300);
    server->SetAnswerWait(120000);
    // Null rather than a server that is not listening.
    if (!server->Listen())
        return nullptr;
    return server;
}
