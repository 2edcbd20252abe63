// A wall with a shell peer that floods its session.
//
// A few good simulated extenders, each with its device, tile and the tile's
// picture server, and one more extender whose shell, once the wall is up, sends
// endless bytes without a line end (or 1 KB lines every 10 ms). A client thread
// asks every good tile's picture server for its picture every 100 ms and times
// the whole answer; the same thread samples the process's resident memory. See
// bench/README.md.
// Usage: shell-flood-bench [--seconds S] [--devices N] [--lines | --baseline]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QTimer>

#include "app/NetworkAdapter.h"
#include "bench/BenchProbes.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "preview/HTTPServer.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// The wall's own loopback block: the PC is .1, the good extenders .2 upwards,
// the flooding one .200.
const QString PcAddress = QStringLiteral("127.0.95.1");
const QString FloodAddress = QStringLiteral("127.0.95.200");

QString GoodAddress(int i)
{
    return QStringLiteral("127.0.95.%1").arg(i + 2);
}

// A block of ports free on the PC address, below the ephemeral range and away
// from the program's own 8001 and 45000 upwards.
quint16 FreeBlock(int from, int count)
{
    // Searches from `from` up to 32000; main takes a result of 0 as no free block.
    return BenchProbes::FreePortBlock(QHostAddress(PcAddress), count, from, 32000);
}

double RssMb()
{
    // BenchProbes gives kilobytes, so 204800 kB reads as 200.0 MB.
    return double(BenchProbes::ResidentKb()) / 1024.0;
}

// One picture-server request; milliseconds until the answer's last byte, or a
// negative value when no picture came within the time-out.
double AskForPicture(quint16 port, int timeoutMs)
{
    // The clock starts before the socket exists, so connecting and sending count in the time.
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // 5000 ms splits into 5 s and 0 µs, and 1500 ms into 1 s and 500000 µs; these socket time-outs
    // make a stalled send or recv fail instead of blocking the client thread for good.
    timeval tv { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.95.1", &to.sin_addr);
    qint64 received = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        // MSG_NOSIGNAL turns a send to a closed peer into an error rather than a SIGPIPE that
        // would end the process; sizeof request - 1 leaves out the string's terminator.
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == qint64(sizeof request - 1)) {
            char buffer[65536];
            // Reads until the peer closes (0) or an error or time-out (-1), counting bytes only;
            // the data itself is thrown away.
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                received += n;
            }
        }
    }
    ::close(fd);
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // More than 100 bytes counts as a picture; a refused connect, which leaves received at 0,
    // gives -1.
    return received > 100 ? ms : -1;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // The min keeps a p above 1 inside the vector.
    const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[at];
}

// Lets the event loop run (and sleep) until done() or the time-out.
bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    // Polls done() every 50 ms while the loop runs, so queued Qt work on this thread keeps going
    // during the wait.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(50);
    // Ends the loop at the time-out even when done() never holds; the return value then tells
    // which case it was.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Everything one extender needs; main destroys the tile before its device and stops the simulator
// last.
struct Wall
{
    std::unique_ptr<ExtenderSim> sim;
    std::unique_ptr<KSNDevice> device;
    std::unique_ptr<KSNSourcePreviewCanvas> tile;
};

} // namespace

int main(int argc, char** argv)
{
    // Lets the tiles, which are widgets, show without a display, unless the caller already chose a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of the flood (60)."),
        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption devices(QStringLiteral("devices"), QStringLiteral("Good extenders (4)."),
        QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption lines(
        QStringLiteral("lines"), QStringLiteral("Flood 1 KB lines every 10 ms instead of endless bytes."));
    const QCommandLineOption baseline(QStringLiteral("baseline"),
        QStringLiteral("No flood: the same run with a quiet extender, to compare."));
    parser.addOptions({ seconds, devices, lines, baseline });
    parser.process(app);
    // A missing or non-numeric value gives toInt 0, which is lifted to 1 s; extenders are held to
    // 1 through 50.
    const int floodSeconds = std::max(1, parser.value(seconds).toInt());
    const int good = std::clamp(parser.value(devices).toInt(), 1, 50);
    const bool floodLines = parser.isSet(lines);
    const bool quiet = parser.isSet(baseline);

    // Quiet: the flood's own log lines would only slow the run down.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Static and atomic, so only the first 20 warnings or worse are shown, each cut to 200
        // characters; debug messages never show.
        static std::atomic<int> shown { 0 };
        if (type != QtDebugMsg && shown++ < 20)
            std::fprintf(stderr, "log: %s\n", qPrintable(text.left(200)));
    });

    // One port per extender, the flooder included; the listener and server blocks are searched
    // from 21000 and 23000.
    const quint16 listeners = FreeBlock(21000, good + 1);
    const quint16 servers = FreeBlock(23000, good + 1);
    if (listeners == 0 || servers == 0) {
        std::fprintf(stderr, "no free ports on %s\n", qPrintable(PcAddress));
        return 1;
    }
    CaptureControl::Settings capture;
    capture.ReceiverBasePort = listeners;
    // Receiver and transmitter share the base of that one block.
    capture.TransmitterBasePort = listeners;

    const NetworkAdapter adapter { QStringLiteral("lo"), 0, PcAddress, QStringLiteral("255.255.255.0") };
    std::vector<Wall> wall;
    for (int i = 0; i <= good; ++i) {
        // The last index is the flooder, so wall.back() is its entry from here on.
        const bool flooding = i == good;
        const QString address = flooding ? FloodAddress : GoodAddress(i);
        Wall w;
        w.sim = std::make_unique<ExtenderSim>(address);
        if (!w.sim->Start()) {
            std::fprintf(
                stderr, "simulator on %s: %s\n", qPrintable(address), qPrintable(w.sim->ErrorString()));
            return 1;
        }
        w.device = std::make_unique<KSNDevice>(i);
        w.device->SetCaptureSettings(capture);
        w.device->SetIPAddress(address);
        w.device->SetMyName(flooding ? QStringLiteral("Flood") : QStringLiteral("Box %1").arg(i + 1));
        w.device->SetMyNIC(adapter);
        w.tile = std::make_unique<KSNSourcePreviewCanvas>(i, nullptr, QHostAddress(PcAddress), servers);
        w.tile->SetSourceDevice(w.device.get());
        w.tile->SetupHandler();
        w.tile->SetInited(true);
        w.tile->resize(320, 180);
        // Four tiles per row at steps of 330 by 190 pixels, leaving 10 pixels between 320 by 180
        // tiles: index 5 goes to (330, 190).
        w.tile->move(330 * (i % 4), 190 * (i / 4));
        w.tile->show();
        w.device->Session().ConnectNow();
        wall.push_back(std::move(w));
    }

    std::printf("shell-flood-bench: %d good extenders with tiles, 1 flooding %s for %d s, %d cores\n", good,
        quiet            ? "nothing (baseline)"
            : floodLines ? "1 KB lines every 10 ms"
                         : "endless bytes without a line end",
        floodSeconds, int(std::thread::hardware_concurrency()));
    // Up means every device, the flooder included, has its parameters loaded and every good tile
    // holds a picture; the flooder's tile is not checked.
    const bool up = RunUntil(
        [&] {
            for (const Wall& w : wall)
                if (!w.device->Load().AreParametersLoaded())
                    return false;
            for (int i = 0; i < good; ++i)
                if (wall[size_t(i)].tile->HTTPPic().isNull())
                    return false;
            return true;
        },
        60000);
    if (!up) {
        std::fprintf(stderr, "the wall did not come up within 60 s\n");
        return 1;
    }
    // done() is never true, so this just runs the event loop for 2 s.
    RunUntil([] { return false; }, 2000);

    std::vector<quint16> ports;
    for (int i = 0; i < good; ++i)
        ports.push_back(wall[size_t(i)].tile->Server()->Port());

    // Before the flood: the wall as it answers undisturbed.
    std::vector<double> calm;
    // Five rounds over every good port, one request at a time: 4 extenders give 20 calm samples.
    for (int round = 0; round < 5; ++round)
        for (const quint16 port : ports) {
            std::atomic<double> ms { -1 };
            // The request runs on its own thread while the main thread keeps its event loop
            // running through RunUntil; -1 also means a failed ask, which then holds RunUntil to
            // its full 6 s.
            std::thread ask([&] { ms = AskForPicture(port, 5000); });
            RunUntil([&] { return ms.load() != -1; }, 6000);
            ask.join();
            calm.push_back(ms);
        }

    ShellKnobs knobs = wall.back().sim->Shell();
    // Only Flood changes; the other shell settings stay as the flooder already has them.
    knobs.Flood = quiet ? ShellFlood::None : floodLines ? ShellFlood::Lines : ShellFlood::EndlessBytes;
    const double rssStart = RssMb();
    std::atomic<bool> done { false };
    std::mutex resultsMutex;
    std::vector<double> answers;
    int failures = 0;
    double rssMax = rssStart;
    double rssEnd = rssStart;
    // Shares answers, failures, rssMax and rssEnd under resultsMutex, and reports that it is
    // finished through the atomic flag.
    std::thread client([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(floodSeconds);
        while (std::chrono::steady_clock::now() < end) {
            // Rounds start every 100 ms; when asking all ports takes longer, sleep_until returns
            // at once and the next round starts straight away.
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            for (const quint16 port : ports) {
                const double ms = AskForPicture(port, 5000);
                std::lock_guard<std::mutex> lock(resultsMutex);
                if (ms < 0)
                    ++failures;
                else
                    answers.push_back(ms);
            }
            const double rss = RssMb();
            {
                std::lock_guard<std::mutex> lock(resultsMutex);
                rssMax = std::max(rssMax, rss);
                rssEnd = rss;
            }
            std::this_thread::sleep_until(next);
        }
        done = true;
    });
    // The flood begins only after the client thread has been started.
    wall.back().sim->SetShellKnobs(knobs);
    // The time-out leaves 600 s beyond the flood, because an ask started near the end may still
    // wait on its socket time-outs.
    RunUntil([&] { return done.load(); }, floodSeconds * 1000 + 600000);
    client.join();
    // Turns the flood off again before the report and the shutdown.
    knobs.Flood = ShellFlood::None;
    wall.back().sim->SetShellKnobs(knobs);

    std::printf("calm answers: median %.1f ms, worst %.1f ms (%zu)\n", Percentile(calm, 0.5),
        Percentile(calm, 1.0), calm.size());
    std::printf("flood answers: %zu, failed or timed out (5 s): %d\n", answers.size(), failures);
    std::printf("  median %.1f ms, 99th percentile %.1f ms, worst %.1f ms, over 100 ms: %zu\n",
        Percentile(answers, 0.5), Percentile(answers, 0.99), Percentile(answers, 1.0),
        size_t(std::count_if(answers.begin(), answers.end(), [](double ms) { return ms > 100; })));
    std::printf("RSS: start %.1f MB, end %.1f MB, max %.1f MB (max - start %.1f MB)\n", rssStart, rssEnd,
        rssMax, rssMax - rssStart);
    // Whether the flooder's session survived the flood.
    std::printf("flooding device still connected: %s\n", wall.back().device->Connected() ? "yes" : "no");
    std::fflush(stdout);

    // Closes every tile and device first, then runs the loop for 200 ms so that queued work from
    // the close is processed before anything is destroyed.
    for (Wall& w : wall) {
        w.tile->Close();
        w.device->DoClose();
    }
    RunUntil([] { return false; }, 200);
    for (Wall& w : wall) {
        // The tile goes before the device it was given as its source.
        w.tile.reset();
        w.device.reset();
        w.sim->Stop();
    }
    return 0;
}
