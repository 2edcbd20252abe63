// A tile's picture server while slow clients sit on its port: 64 clients that
// begin a request and then send one byte a second, opening a new connection at
// once whenever theirs is closed, and one live client asking for the picture
// every 200 ms. Prints how long each live request took, and how many failed.
// Usage: QT_QPA_PLATFORM=offscreen picture-server-hold-bench [--slow N] [--requests N]
#include <arpa/inet.h>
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

int Open(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(Host.toIPv4Address());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// One live request: connect, ask, read until closed. Milliseconds, or -1 when
// it got no picture within 5 s.
double LiveRequest(quint16 port)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = Open(port);
    if (fd < 0)
        return -1;
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    qsizetype got = 0;
    char buffer[65536];
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got < 8)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption slowOption(
        QStringLiteral("slow"), QStringLiteral("Slow clients (default 64)."), QStringLiteral("N"), "64");
    const QCommandLineOption requestsOption(
        QStringLiteral("requests"), QStringLiteral("Live requests (default 50)."), QStringLiteral("N"), "50");
    parser.addOptions({ slowOption, requestsOption });
    parser.process(app);
    const int slowCount = std::max(parser.value(slowOption).toInt(), 0);
    const int requests = std::max(parser.value(requestsOption).toInt(), 1);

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
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(qRgb(40, 90, 160));
    server.SetPicture(picture);

    std::atomic<bool> stop { false };
    std::atomic<int> reopened { 0 };
    std::thread slow([&] {
        std::vector<int> fds(size_t(slowCount), -1);
        while (!stop) {
            for (int& fd : fds) {
                char probeByte = 0;
                if (fd >= 0 && ::recv(fd, &probeByte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
                    ::close(fd);
                    fd = -1;
                    ++reopened;
                }
                if (fd < 0)
                    fd = Open(port);
                if (fd >= 0)
                    ::send(fd, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });

    std::vector<double> times;
    int failed = 0;
    std::thread live([&] {
        // The slow clients take their places first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < requests; ++i) {
            const double ms = LiveRequest(port);
            if (ms < 0)
                ++failed;
            else
                times.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    std::printf("picture server, %d slow clients (one byte a second, reopening when closed), %d cores\n",
        slowCount, QThread::idealThreadCount());
    std::printf("live requests: %d answered, %d failed; ms median %.1f, p90 %.1f, max %.1f; slow "
                "connections reopened %d\n",
        int(times.size()), failed, at(0.5), at(0.9), times.empty() ? -1.0 : times.back(), reopened.load());
    return failed == 0 ? 0 : 1;
}
