// A tile's picture server while slow clients sit on its port, from one address
// or several (each address with the same clients): slow senders that begin a
// request and then send one byte a second, slow readers that ask for the
// picture and then read a few bytes now and then, and holders that ask, read
// their whole answer and never close; each opens a new connection as soon as
// its own is closed. One live client on another address asks for the picture
// every interval, each request complete in one segment; fresh clients, each
// from an address of its own, ask until they are answered. Prints how each
// live request ended (answered, reset with no bytes, other failure), how long
// answers took and how long each fresh client waited for its first answer.
// Usage: QT_QPA_PLATFORM=offscreen picture-server-hold-bench [--slow N]
//        [--slow-readers N] [--holders N] [--slow-addresses N] [--read-bytes N]
//        [--read-interval MS] [--requests N] [--interval MS] [--fresh N]
//        [--fresh-limit S] [--width W]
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
#include <QThread>

#include "bench/ServedPicture.h"
#include "preview/HTTPServer.h"

namespace {

const QHostAddress Host(QStringLiteral("127.0.96.1"));
// Where the slow clients (the first of their addresses) and the live client
// connect from.
const QHostAddress SlowFrom(QStringLiteral("127.0.96.5"));
const QHostAddress LiveFrom(QStringLiteral("127.0.96.6"));

// The slow clients' further addresses, then the fresh clients'.
QHostAddress SlowAddress(int index)
{
    return index == 0 ? SlowFrom : QHostAddress((127u << 24) | (97u << 16) | quint32(index));
}

QHostAddress FreshAddress(int index)
{
    return QHostAddress((127u << 24) | (98u << 16) | quint32(index + 1));
}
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
    // A connect the server's full queue leaves unanswered fails after this,
    // rather than after the system's minutes of retries.
    const timeval connectLimit { 2, 0 };
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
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
LiveResult LiveRequest(quint16 port, const QHostAddress& from = LiveFrom)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = Open(port, from);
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

// What each address's slow clients are and do.
struct SlowClients
{
    int senders = 0;
    int readers = 0;
    int holders = 0;
    int addresses = 1;
    // A reader takes this many bytes every interval.
    int readBytes = 1;
    int readIntervalMs = 1000;
};

// The slow clients, on one thread: each connection is reopened as soon as the
// server closes it, every second each sender sends one byte, every read
// interval each reader reads its bytes, and a holder reads all that comes.
void RunSlowClients(
    quint16 port, const SlowClients& slow, const std::atomic<bool>& stop, std::atomic<int>& reopened)
{
    struct Slow
    {
        int fd = -1;
        Kind kind = Kind::Sender;
        QHostAddress from;
    };
    const int perAddress = slow.senders + slow.readers + slow.holders;
    std::vector<Slow> clients(size_t(perAddress * slow.addresses));
    for (size_t i = 0; i < clients.size(); ++i) {
        const int k = int(i) % perAddress;
        clients[i].kind = k < slow.senders    ? Kind::Sender
            : k < slow.senders + slow.readers ? Kind::Reader
                                              : Kind::Holder;
        clients[i].from = SlowAddress(int(i) / perAddress);
    }
    const auto open = [port](Slow& client) {
        client.fd = Open(port, client.from, client.kind == Kind::Reader ? 4096 : 0);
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
    const auto readInterval = std::chrono::milliseconds(std::max(slow.readIntervalMs, 1));
    auto nextRead = std::chrono::steady_clock::now() + readInterval;
    std::vector<char> taken(size_t(std::max(slow.readBytes, 1)));
    while (!stop) {
        std::vector<pollfd> polled;
        std::vector<Slow*> owners;
        for (Slow& client : clients) {
            if (client.fd < 0) {
                if (!stop)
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
        if (std::chrono::steady_clock::now() >= nextRead) {
            nextRead += readInterval;
            for (Slow& client : clients) {
                if (client.fd >= 0 && client.kind == Kind::Reader)
                    ::recv(client.fd, taken.data(), taken.size(), MSG_DONTWAIT);
            }
        }
        if (std::chrono::steady_clock::now() >= nextTick) {
            nextTick += std::chrono::seconds(1);
            for (Slow& client : clients) {
                if (client.fd >= 0 && client.kind == Kind::Sender)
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
        QStringLiteral("Slow readers: a whole request, then a little read now and then (default 0)."),
        QStringLiteral("N"), "0");
    const QCommandLineOption addressesOption(QStringLiteral("slow-addresses"),
        QStringLiteral("Addresses with these slow clients each (default 1)."), QStringLiteral("N"), "1");
    const QCommandLineOption readBytesOption(QStringLiteral("read-bytes"),
        QStringLiteral("Bytes a slow reader takes each time (default 1)."), QStringLiteral("N"), "1");
    const QCommandLineOption readIntervalOption(QStringLiteral("read-interval"),
        QStringLiteral("Milliseconds between a slow reader's reads (default 1000)."), QStringLiteral("MS"),
        "1000");
    const QCommandLineOption freshOption(QStringLiteral("fresh"),
        QStringLiteral("Fresh clients, one after another, each from a new address, asking until answered "
                       "(default 0)."),
        QStringLiteral("N"), "0");
    const QCommandLineOption freshLimitOption(QStringLiteral("fresh-limit"),
        QStringLiteral("Seconds a fresh client asks before it gives up (default 30)."), QStringLiteral("S"),
        "30");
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
    parser.addOptions({ slowOption, readersOption, holdersOption, addressesOption, readBytesOption,
        readIntervalOption, requestsOption, intervalOption, freshOption, freshLimitOption, widthOption });
    parser.process(app);
    SlowClients slowClients;
    slowClients.senders = std::max(parser.value(slowOption).toInt(), 0);
    slowClients.readers = std::max(parser.value(readersOption).toInt(), 0);
    slowClients.holders = std::max(parser.value(holdersOption).toInt(), 0);
    slowClients.addresses = std::clamp(parser.value(addressesOption).toInt(), 1, 250);
    slowClients.readBytes = std::clamp(parser.value(readBytesOption).toInt(), 1, 1 << 20);
    slowClients.readIntervalMs = std::max(parser.value(readIntervalOption).toInt(), 1);
    const int freshCount = std::clamp(parser.value(freshOption).toInt(), 0, 250);
    const int freshLimitS = std::clamp(parser.value(freshLimitOption).toInt(), 1, 600);
    const int requests = std::max(parser.value(requestsOption).toInt(), 1);
    const int interval = std::max(parser.value(intervalOption).toInt(), 0);
    const int width = std::clamp(parser.value(widthOption).toInt(), 16, 7680);

    HTTPServer server;
    const QImage picture = ServedPicture::Noisy(width);
    const quint16 port = ServedPicture::Serve(server, Host, picture);
    if (port == 0)
        return 2;
    std::printf("serving on %s port %u\n", qPrintable(Host.toString()), unsigned(port));
    std::fflush(stdout);

    std::atomic<bool> stop { false };
    std::atomic<int> reopened { 0 };
    // The PNG is made before anyone else asks: what follows measures the slots,
    // not the first encoding.
    std::atomic<bool> warm { false };
    const auto awaitWarm = [&warm] {
        while (!warm)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::thread slow([&] {
        LiveRequest(port);
        warm = true;
        RunSlowClients(port, slowClients, stop, reopened);
    });

    // The server's loop ends once the live and the fresh clients are all done.
    std::atomic<int> askers { 2 };
    const auto done = [&app, &askers] {
        if (--askers == 0)
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    // Each fresh client asks again at once when it is turned away or cut short.
    std::vector<double> freshWaits;
    std::thread fresh([&] {
        awaitWarm();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < freshCount; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto limit = start + std::chrono::seconds(freshLimitS);
            double waited = -1;
            while (std::chrono::steady_clock::now() < limit) {
                if (LiveRequest(port, FreshAddress(i)).outcome == Outcome::Answered) {
                    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            freshWaits.push_back(waited);
        }
        done();
    });

    std::vector<double> times;
    int resets = 0;
    int notConnected = 0;
    int timedOut = 0;
    int closedWithNoBytes = 0;
    int cutShort = 0;
    double longestFailedSendGap = 0;
    std::thread live([&] {
        // The slow clients take their places first.
        awaitWarm();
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
        done();
    });
    app.exec();
    live.join();
    fresh.join();
    stop = true;
    slow.join();

    std::sort(times.begin(), times.end());
    const auto at = [&times](double q) {
        return times.empty() ? -1.0 : times[std::min(times.size() - 1, size_t(q * double(times.size())))];
    };
    std::printf(
        "picture server, from each of %d addresses (%s up): %d slow senders, %d slow readers (%d bytes "
        "every %d ms), %d holders (answer read, never closed), each reopening when closed; live "
        "client from %s; %dx%d picture (PNG %lld bytes), %d cores\n",
        slowClients.addresses, qPrintable(SlowFrom.toString()), slowClients.senders, slowClients.readers,
        slowClients.readBytes, slowClients.readIntervalMs, slowClients.holders,
        qPrintable(LiveFrom.toString()), picture.width(), picture.height(),
        static_cast<long long>(HTTPServer::EncodePng(picture).size()), QThread::idealThreadCount());
    std::printf("live requests: %d, answered %d (%.1f %%), reset with no bytes %d, not connected %d, no "
                "answer within 10 s %d, closed with no bytes %d, cut short %d\n",
        requests, int(times.size()), 100.0 * double(times.size()) / double(requests), resets, notConnected,
        timedOut, closedWithNoBytes, cutShort);
    std::printf(
        "longest time from connect called to request sent among the failed: %.1f ms\n", longestFailedSendGap);
    std::printf("answer ms median %.1f, p90 %.1f, max %.1f; slow connections reopened %d\n", at(0.5), at(0.9),
        times.empty() ? -1.0 : times.back(), reopened.load());
    if (freshCount > 0) {
        std::printf("fresh clients' first answer after (s; - for none within %d s):", freshLimitS);
        for (const double waited : freshWaits) {
            if (waited < 0)
                std::printf(" -");
            else
                std::printf(" %.2f", waited);
        }
        std::printf("\n");
    }
    const bool freshAnswered
        = std::all_of(freshWaits.cbegin(), freshWaits.cend(), [](double waited) { return waited >= 0; });
    return int(times.size()) == requests && freshAnswered ? 0 : 1;
}
