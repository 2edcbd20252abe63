// A tile's picture server while slow clients sit on its port, all from one
// address: slow senders that begin a request and then send one byte a second,
// slow readers that ask for the picture and then read one byte a second, and
// holders that ask, read their whole answer and never close; each opens a new
// connection as soon as its own is closed. One live client on another address
// asks for the picture every interval, each request complete in one segment.
// Prints how each live request ended (answered, reset with no bytes, other
// failure) and how long answers took.
// Usage: QT_QPA_PLATFORM=offscreen picture-server-hold-bench [--slow N]
//        [--slow-readers N] [--holders N] [--requests N] [--interval MS] [--width W]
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
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QTcpServer>
#include <QThread>

#include "preview/HTTPServer.h"

namespace {

const QHostAddress Host(QStringLiteral("127.0.96.1"));
// Where the slow clients and the live client connect from.
const QHostAddress SlowFrom(QStringLiteral("127.0.96.5"));
const QHostAddress LiveFrom(QStringLiteral("127.0.96.6"));
const char Request[] = "GET / HTTP/1.0\r\n\r\n";

sockaddr_in Address(const QHostAddress& host, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host.toIPv4Address());
    return address;
}

int Open(quint16 port, const QHostAddress& from, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in source = Address(from, 0);
    const sockaddr_in address = Address(Host, port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0
        && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

enum class Outcome
{
    Answered,
    ResetWithNoBytes,
    NotConnected,
    TimedOut,
    ClosedWithNoBytes,
    CutShort // ended or reset after some bytes
};

struct LiveResult
{
    Outcome outcome = Outcome::CutShort;
    double ms = 0;
    // From the connect called to the request sent: a client that stalls here
    // can be pushed out before its request has come.
    double sendGapMs = 0;
};

// One live request: connect, ask, read until closed; a failure when no whole
// answer has come within 10 s.
LiveResult LiveRequest(quint16 port)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = Open(port, LiveFrom);
    if (fd < 0)
        return { Outcome::NotConnected, 0, 0 };
    ::send(fd, Request, sizeof Request - 1, MSG_NOSIGNAL);
    const double sendGapMs
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    qsizetype got = 0;
    bool reset = false;
    bool ended = false;
    bool timedOut = false;
    char buffer[65536];
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 10000) <= 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reset = errno == ECONNRESET;
            break;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        got += n;
    }
    ::close(fd);
    LiveResult result;
    result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.sendGapMs = sendGapMs;
    if (ended && got >= 8)
        result.outcome = Outcome::Answered;
    else if (reset && got == 0)
        result.outcome = Outcome::ResetWithNoBytes;
    else if (timedOut)
        result.outcome = Outcome::TimedOut;
    else if (got == 0)
        result.outcome = Outcome::ClosedWithNoBytes;
    else
        result.outcome = Outcome::CutShort;
    return result;
}

enum class Kind
{
    Sender,
    Reader,
    Holder
};

// The slow clients, on one thread: each connection is reopened as soon as the
// server closes it, and every second each sender sends, and each reader reads,
// one byte; a holder reads all that comes.
void RunSlowClients(quint16 port, int senders, int readers, int holders, const std::atomic<bool>& stop,
    std::atomic<int>& reopened)
{
    struct Slow
    {
        int fd = -1;
        Kind kind = Kind::Sender;
    };
    std::vector<Slow> clients(size_t(senders + readers + holders));
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i].kind = int(i) < senders ? Kind::Sender
            : int(i) < senders + readers   ? Kind::Reader
                                           : Kind::Holder;
    const auto open = [port](Slow& client) {
        client.fd = Open(port, SlowFrom, client.kind == Kind::Reader ? 4096 : 0);
        if (client.fd < 0)
            return;
        if (client.kind == Kind::Sender)
            ::send(client.fd, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        else
            ::send(client.fd, Request, sizeof Request - 1, MSG_NOSIGNAL);
    };
    for (Slow& client : clients)
        open(client);
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!stop) {
        std::vector<pollfd> polled;
        std::vector<Slow*> owners;
        for (Slow& client : clients) {
            if (client.fd < 0) {
                open(client);
                continue;
            }
            // A reader is woken only by the end of its connection: it takes its
            // byte on the tick.
            polled.push_back({ client.fd, short(client.kind == Kind::Reader ? POLLRDHUP : POLLIN), 0 });
            owners.push_back(&client);
        }
        ::poll(polled.data(), nfds_t(polled.size()), 50);
        for (size_t i = 0; i < polled.size(); ++i) {
            Slow& client = *owners[i];
            if (polled[i].revents == 0)
                continue;
            bool ended = (polled[i].revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
            if (client.kind != Kind::Reader && !ended) {
                // A sender gets nothing but the end; a holder takes in its answer.
                char buffer[65536];
                ssize_t n = 0;
                while ((n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) { }
                ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
            }
            if (ended) {
                ::close(client.fd);
                ++reopened;
                open(client);
            }
        }
        if (std::chrono::steady_clock::now() >= nextTick) {
            nextTick += std::chrono::seconds(1);
            for (Slow& client : clients) {
                if (client.fd < 0)
                    continue;
                char byte = 0;
                if (client.kind == Kind::Reader)
                    ::recv(client.fd, &byte, 1, MSG_DONTWAIT);
                else if (client.kind == Kind::Sender)
                    ::send(client.fd, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }
    for (const Slow& client : clients)
        if (client.fd >= 0)
            ::close(client.fd);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption slowOption(QStringLiteral("slow"),
        QStringLiteral("Slow senders: a request begun, then a byte a second (default 64)."),
        QStringLiteral("N"), "64");
    const QCommandLineOption readersOption(QStringLiteral("slow-readers"),
        QStringLiteral("Slow readers: a whole request, then a byte a second read (default 0)."),
        QStringLiteral("N"), "0");
    const QCommandLineOption holdersOption(QStringLiteral("holders"),
        QStringLiteral("Holders: a whole request, the answer read, never closed (default 0)."),
        QStringLiteral("N"), "0");
    const QCommandLineOption requestsOption(QStringLiteral("requests"),
        QStringLiteral("Live requests (default 600)."), QStringLiteral("N"), "600");
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
        QStringLiteral("Milliseconds between live requests (default 100)."), QStringLiteral("MS"), "100");
    const QCommandLineOption widthOption(QStringLiteral("width"),
        QStringLiteral("Width of the 16:9 picture served, of random pixels (default 320)."),
        QStringLiteral("W"), "320");
    parser.addOptions(
        { slowOption, readersOption, holdersOption, requestsOption, intervalOption, widthOption });
    parser.process(app);
    const int slowCount = std::max(parser.value(slowOption).toInt(), 0);
    const int readerCount = std::max(parser.value(readersOption).toInt(), 0);
    const int holderCount = std::max(parser.value(holdersOption).toInt(), 0);
    const int requests = std::max(parser.value(requestsOption).toInt(), 1);
    const int interval = std::max(parser.value(intervalOption).toInt(), 0);
    const int width = std::clamp(parser.value(widthOption).toInt(), 16, 7680);

    QTcpServer probe;
    if (!probe.listen(Host, 0)) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(Host.toString()));
        return 2;
    }
    const quint16 port = probe.serverPort();
    probe.close();
    HTTPServer server;
    server.SetAddress(Host);
    server.SetPort(port);
    if (!server.Listen())
        return 2;
    QImage picture(width, width * 9 / 16, QImage::Format_RGB32);
    quint32 noise = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x] = 0xff000000u | (noise >> 8);
        }
    }
    server.SetPicture(picture);
    std::printf("serving on %s port %u\n", qPrintable(Host.toString()), unsigned(port));
    std::fflush(stdout);

    std::atomic<bool> stop { false };
    std::atomic<int> reopened { 0 };
    std::thread slow([&] { RunSlowClients(port, slowCount, readerCount, holderCount, stop, reopened); });

    std::vector<double> times;
    int resets = 0;
    int notConnected = 0;
    int timedOut = 0;
    int closedWithNoBytes = 0;
    int cutShort = 0;
    double longestFailedSendGap = 0;
    std::thread live([&] {
        // The slow clients take their places first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < requests; ++i) {
            const LiveResult result = LiveRequest(port);
            if (result.outcome != Outcome::Answered)
                longestFailedSendGap = std::max(longestFailedSendGap, result.sendGapMs);
            switch (result.outcome) {
            case Outcome::Answered:
                times.push_back(result.ms);
                break;
            case Outcome::ResetWithNoBytes:
                ++resets;
                break;
            case Outcome::NotConnected:
                ++notConnected;
                break;
            case Outcome::TimedOut:
                ++timedOut;
                break;
            case Outcome::ClosedWithNoBytes:
                ++closedWithNoBytes;
                break;
            case Outcome::CutShort:
                ++cutShort;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    live.join();
    stop = true;
    slow.join();

    std::sort(times.begin(), times.end());
    const auto at = [&times](double q) {
        return times.empty() ? -1.0 : times[std::min(times.size() - 1, size_t(q * double(times.size())))];
    };
    std::printf("picture server, from %s: %d slow senders, %d slow readers (a byte a second), %d holders "
                "(answer read, never closed), each reopening when closed; live client from %s; %dx%d "
                "picture, %d cores\n",
        qPrintable(SlowFrom.toString()), slowCount, readerCount, holderCount, qPrintable(LiveFrom.toString()),
        picture.width(), picture.height(), QThread::idealThreadCount());
    std::printf("live requests: %d, answered %d (%.1f %%), reset with no bytes %d, not connected %d, no "
                "answer within 10 s %d, closed with no bytes %d, cut short %d\n",
        requests, int(times.size()), 100.0 * double(times.size()) / double(requests), resets, notConnected,
        timedOut, closedWithNoBytes, cutShort);
    std::printf(
        "longest time from connect called to request sent among the failed: %.1f ms\n", longestFailedSendGap);
    std::printf("answer ms median %.1f, p90 %.1f, max %.1f; slow connections reopened %d\n", at(0.5), at(0.9),
        times.empty() ? -1.0 : times.back(), reopened.load());
    return int(times.size()) == requests ? 0 : 1;
}
