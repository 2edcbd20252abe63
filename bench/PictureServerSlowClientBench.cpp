// A tile's picture server with one client and nobody else on its port, reading
// its answer at a fixed rate as over a slow remote link, or a burst now and
// then; the server may be stopped meanwhile, as when the program ends. Prints
// the PNG's size, the bytes the client took, whether the answer came whole,
// was cut short (closed or reset), or was still coming at the time limit, and
// when.
// Usage: QT_QPA_PLATFORM=offscreen picture-server-slow-client-bench [--rate KIB]
//        [--burst KIB --every S] [--stop-after S] [--width W] [--limit S]
//        [--receive-buffer BYTES] [--serve-only]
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
#include <QTimer>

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

// How the client takes its answer: at a steady rate, or a burst of bytes at
// the start and then every so many seconds.
struct Pace
{
    double bytesPerSecond = 0;
    long long burst = 0;
    double everyS = 0;

    long long DueBy(double seconds) const
    {
        if (burst > 0)
            return burst * (1 + static_cast<long long>(seconds / everyS));
        return static_cast<long long>(bytesPerSecond * seconds);
    }
};

// Asks once and takes the answer no faster than its pace allows; the kernel's
// buffers are its own (autotuned, as for any client) unless one is given.
Result SlowClient(quint16 port, const Pace& pace, int limitS, int receiveBuffer, long long whole)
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
        const long long allowed = std::min<long long>(pace.DueBy(since()) - result.received, 16384);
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
    const QCommandLineOption burstOption(QStringLiteral("burst"),
        QStringLiteral("KiB the client takes at once, at the start and every --every seconds, "
                       "instead of a steady rate."),
        QStringLiteral("KIB"), "0");
    const QCommandLineOption everyOption(QStringLiteral("every"),
        QStringLiteral("Seconds between the client's bursts (default 20)."), QStringLiteral("S"), "20");
    const QCommandLineOption stopOption(QStringLiteral("stop-after"),
        QStringLiteral("Seconds after the request at which the server stops, as when the program ends "
                       "(default: never)."),
        QStringLiteral("S"), "0");
    const QCommandLineOption serveOnlyOption(QStringLiteral("serve-only"),
        QStringLiteral("No client of the bench's own: serves for --limit seconds, for a client such as "
                       "curl, and prints where."));
    parser.addOptions({ rateOption, widthOption, limitOption, bufferOption, burstOption, everyOption,
        stopOption, serveOnlyOption });
    parser.process(app);
    const double rate = std::clamp(parser.value(rateOption).toDouble(), 1.0, 1048576.0) * 1024;
    Pace pace;
    pace.bytesPerSecond = rate;
    pace.burst = std::clamp(parser.value(burstOption).toLongLong(), 0LL, 1048576LL) * 1024;
    pace.everyS = std::clamp(parser.value(everyOption).toDouble(), 0.1, 3600.0);
    const double stopAfterS = std::clamp(parser.value(stopOption).toDouble(), 0.0, 3600.0);
    const int width = std::clamp(parser.value(widthOption).toInt(), 16, 7680);
    const int limitS = std::clamp(parser.value(limitOption).toInt(), 1, 3600);
    const int receiveBuffer = std::max(parser.value(bufferOption).toInt(), 0);

    HTTPServer server;
    const QImage picture = ServedPicture::Noisy(width);
    const quint16 port = ServedPicture::Serve(server, Host, picture);
    if (port == 0)
        return 2;
    const long long whole = HTTPServer::EncodePng(picture).size();

    // As the program does when it ends or the tile goes.
    if (stopAfterS > 0) {
        QTimer::singleShot(
            static_cast<int>(stopAfterS * 1000), &server, [&server] { server.StopListening(); });
    }
    if (parser.isSet(serveOnlyOption)) {
        std::printf("serving a PNG of %lld bytes on %s port %u\n", whole, qPrintable(Host.toString()), port);
        std::fflush(stdout);
        QTimer::singleShot(limitS * 1000, &app, &QCoreApplication::quit);
        return app.exec();
    }
    Result result;
    std::thread client([&] {
        result = SlowClient(port, pace, limitS, receiveBuffer, whole);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();

    const QString reading = pace.burst > 0
        ? QStringLiteral("%1 KiB every %2 s").arg(pace.burst / 1024).arg(pace.everyS)
        : QStringLiteral("%1 KiB/s").arg(rate / 1024);
    const QString stop
        = stopAfterS > 0 ? QStringLiteral(", server stopped after %1 s").arg(stopAfterS) : QString();
    std::printf("picture server, one client from %s reading %s (receive buffer %s)%s; %dx%d "
                "picture, PNG %lld bytes\n",
        qPrintable(ClientFrom.toString()), qPrintable(reading),
        receiveBuffer > 0 ? qPrintable(QString::number(receiveBuffer)) : "the system's", qPrintable(stop),
        picture.width(), picture.height(), whole);
    std::printf("received %lld bytes (%.1f %%), %s after %.1f s (first byte after %.2f s)\n", result.received,
        100.0 * double(result.received) / double(std::max(whole, 1LL)), Name(result.end), result.endS,
        result.firstByteS);
    return result.end == End::Whole ? 0 : 1;
}
