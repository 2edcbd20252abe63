// A tile's picture server with one client and nobody else on its port, reading
// its answer at a fixed rate as over a slow remote link. Prints the PNG's size,
// the bytes the client took, whether the answer came whole, was cut short, or
// was still coming at the time limit, and when.
// Usage: QT_QPA_PLATFORM=offscreen picture-server-slow-client-bench [--rate KIB]
//        [--width W] [--limit S] [--receive-buffer BYTES]
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>

#include "bench/ServedPicture.h"
#include "preview/HTTPServer.h"

namespace {

const QHostAddress Host(QStringLiteral("127.0.99.1"));
const QHostAddress ClientFrom(QStringLiteral("127.0.99.5"));
const char Request[] = "GET / HTTP/1.0\r\n\r\n";

enum class End
{
    Whole, // the server closed after the last byte
    Reset,
    Closed, // the server closed early
    NotConnected,
    Limit // still coming when the bench stopped
};

const char* Name(End end)
{
    switch (end) {
    case End::Whole:
        return "closed after the whole answer";
    case End::Reset:
        return "reset";
    case End::Closed:
        return "closed before the whole answer";
    case End::NotConnected:
        return "not connected";
    case End::Limit:
        return "still coming at the time limit";
    }
    return "?";
}

struct Result
{
    End end = End::NotConnected;
    long long received = 0;
    double firstByteS = -1;
    double endS = 0;
};

sockaddr_in Address(const QHostAddress& host, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host.toIPv4Address());
    return address;
}

// Asks once and takes the answer no faster than the rate allows; the kernel's
// buffers are its own (autotuned, as for any client) unless one is given.
Result SlowClient(quint16 port, double bytesPerSecond, int limitS, int receiveBuffer, long long whole)
{
    Result result;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in source = Address(ClientFrom, 0);
    const sockaddr_in address = Address(Host, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ::send(fd, Request, sizeof Request - 1, MSG_NOSIGNAL);
    char buffer[65536];
    result.end = End::Limit;
    while (since() < limitS) {
        // What the link would have carried by now, in reads of at most 16 KiB.
        const long long allowed
            = std::min<long long>(static_cast<long long>(bytesPerSecond * since()) - result.received, 16384);
        if (allowed <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, size_t(allowed), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.end = errno == ECONNRESET ? End::Reset : End::Closed;
            break;
        }
        if (n == 0) {
            result.end = result.received == whole ? End::Whole : End::Closed;
            break;
        }
        if (result.received == 0)
            result.firstByteS = since();
        result.received += n;
    }
    result.endS = since();
    ::close(fd);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption rateOption(QStringLiteral("rate"),
        QStringLiteral("KiB a second the client reads (default 64)."), QStringLiteral("KIB"), "64");
    const QCommandLineOption widthOption(QStringLiteral("width"),
        QStringLiteral("Width of the 16:9 picture served, of random pixels (default 1920)."),
        QStringLiteral("W"), "1920");
    const QCommandLineOption limitOption(QStringLiteral("limit"),
        QStringLiteral("Seconds after which the client stops reading (default 85)."), QStringLiteral("S"),
        "85");
    const QCommandLineOption bufferOption(QStringLiteral("receive-buffer"),
        QStringLiteral("The client's receive buffer in bytes (default: the system's own)."),
        QStringLiteral("BYTES"), "0");
    parser.addOptions({ rateOption, widthOption, limitOption, bufferOption });
    parser.process(app);
    const double rate = std::clamp(parser.value(rateOption).toDouble(), 1.0, 1048576.0) * 1024;
    const int width = std::clamp(parser.value(widthOption).toInt(), 16, 7680);
    const int limitS = std::clamp(parser.value(limitOption).toInt(), 1, 3600);
    const int receiveBuffer = std::max(parser.value(bufferOption).toInt(), 0);

    HTTPServer server;
    const QImage picture = ServedPicture::Noisy(width);
    const quint16 port = ServedPicture::Serve(server, Host, picture);
    if (port == 0)
        return 2;
    const long long whole = HTTPServer::EncodePng(picture).size();

    Result result;
    std::thread client([&] {
        result = SlowClient(port, rate, limitS, receiveBuffer, whole);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();

    std::printf("picture server, one client from %s reading %.0f KiB/s (receive buffer %s); %dx%d "
                "picture, PNG %lld bytes\n",
        qPrintable(ClientFrom.toString()), rate / 1024,
        receiveBuffer > 0 ? qPrintable(QString::number(receiveBuffer)) : "the system's", picture.width(),
        picture.height(), whole);
    std::printf("received %lld bytes (%.1f %%), %s after %.1f s (first byte after %.2f s)\n", result.received,
        100.0 * double(result.received) / double(std::max(whole, 1LL)), Name(result.end), result.endS,
        result.firstByteS);
    return result.end == End::Whole ? 0 : 1;
}
