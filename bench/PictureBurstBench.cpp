// A hostile sender's burst of huge pictures and what memory the program keeps
// after it. The program's own picture path (KSNDevice listeners, picture
// threads, mailbox) receives on 127.0.92.1; each device's tile is played by a
// receiver that holds the newest picture, as a tile does. The senders run in a
// child process (this program again, with --send), so their bytes are not
// counted: the burst of --burst pictures per device, back to back, then
// normal 1920 x 1080 pictures at --rate a second for --after seconds (0: none,
// the extender goes quiet). --burst-seconds sends the burst for that long
// instead of a count; --good adds extenders that send normal pictures at
// --rate throughout, to see whether their tiles keep up (--good-width W: their
// 16:9 pictures W wide, 1920 unless given). --crawl S makes the
// burst one picture per device whose link crawls: its headers and 1000 bytes
// (--crawl-first B: B bytes), then a byte every S seconds for --burst-seconds;
// with --crawl-again 1 a crawler whose connection is closed connects anew and
// crawls again, as an extender behind such a link would; with --crawl-whole N
// each crawler first pushes N whole pictures (its device is then proven) and
// the crawl's clock starts once all have. --pace B makes each burst device's
// sender write its pictures at a steady B bytes a second instead, each over a
// connection of its own, the next once the program has closed the last, for
// --burst-seconds (--paces B,B: each device's in turn); --crawl-whole N then
// pushes N whole pictures first, as for crawlers. --good-late S starts the
// good extenders S seconds into the burst instead of before it, so they come
// to a program the burst already holds. --slow-from ADDR adds an extender on
// a slow link: its sender runs as its own child behind --slow-via (a command,
// e.g. nsenter into the network namespace behind a shaped veth, see
// slow-link.sh) and pushes 1920 x 1080 pictures one after another to the
// program on --slow-pc for --slow-seconds; its pictures shown, its pushes cut
// and its first picture's time are reported. --depths 16,24 gives each
// burst device its depth in turn (16: 5-6-5; 32x: 32-bit with its channels in
// another order, decoded from its bytes, so reading it holds them beside the
// picture), --sizes WxH,WxH its size. The memory held by pictures being
// read at once is the program's most.
//   build/bench/picture-burst-bench [--devices 1] [--burst 20] [--size 16384x2441]
//                                   [--sizes S,S] [--depth 24] [--depths D,D] [--burst-seconds 0]
//                                   [--crawl 0] [--crawl-first 1000] [--crawl-again 0]
//                                   [--crawl-whole 0] [--pace 0] [--paces B,B]
//                                   [--good 0] [--good-width 1920] [--good-late 0] [--rate 10]
//                                   [--slow-from A --slow-pc A --slow-via CMD --slow-seconds 90]
//                                   [--after 60]
//                                   [--every 5]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QtEndian>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "app/NetworkAdapter.h"
#include "bench/BenchProbes.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/picture/CaptureImageReceiver.h"
#include "device/picture/PictureBudget.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

const QString PcAddress = QStringLiteral("127.0.92.1");

QString ExtenderAddress(int index)
{
    return QStringLiteral("127.0.92.%1").arg(10 + index);
}

struct Options
{
    int devices = 1;
    int good = 0;
    int goodWidth = 1920;
    int burst = 20;
    int burstSeconds = 0; // 0: --burst pictures
    QSize size { 16384, 2441 };
    QList<QSize> sizes; // per burst device, in turn; empty: size
    int depth = 24; // 33: 32-bit in another channel order
    QList<int> depths; // per burst device, in turn; empty: depth
    int crawlSeconds = 0; // 0: no crawl
    int crawlFirst = 1000; // bytes past the headers a crawler sends at once
    bool crawlAgain = false; // a crawler whose connection is closed crawls anew
    int crawlWhole = 0; // whole pictures a crawler or paced sender pushes first
    qint64 pace = 0; // bytes a second a burst device's sender writes; 0: no pace
    QList<qint64> paces; // per burst device, in turn; empty: pace
    int goodLate = 0; // seconds into the burst the good extenders start; 0: before it
    QString slowFrom; // the slow extender's address; empty: none
    QString slowPc; // the program's address on the slow link
    QString slowVia; // the command the slow sender runs behind
    int slowSeconds = 90;
    int rate = 10;
    int after = 60;
    int every = 5;
};

// The tile: it keeps the newest picture (for its picture server and the
// full-resolution save), and when each came.
struct Tile final : CaptureImageReceiver
{
    const QElapsedTimer* clock = nullptr;
    QImage newest;
    qint64 pictures = 0;
    std::vector<qint64> shownMs;

    void ProcessImageCapture(const QImage& picture) override
    {
        newest = picture;
        ++pictures;
        shownMs.push_back(clock->elapsed());
    }
};

// A tile's pictures a second between fromMs and toMs, and the longest span
// in it without one.
struct Pace
{
    double perSecond = 0;
    qint64 longestGapMs = 0;
};

Pace PaceOf(const Tile& tile, qint64 fromMs, qint64 toMs)
{
    Pace pace;
    qint64 last = fromMs;
    qint64 count = 0;
    for (const qint64 at : tile.shownMs) {
        if (at < fromMs || at > toMs)
            continue;
        ++count;
        pace.longestGapMs = std::max(pace.longestGapMs, at - last);
        last = at;
    }
    pace.longestGapMs = std::max(pace.longestGapMs, toMs - last);
    pace.perSecond = toMs > fromMs ? count * 1000.0 / double(toMs - fromMs) : 0;
    return pace;
}

// A 16- (5-6-5), 24- or 32-bit bottom-up BMP of any size, grey: what a
// hostile sender may claim. Depth 33: 32-bit, red in the low byte.
QByteArray LargeBmp(const QSize& size, int depth)
{
    const bool swapped = depth == 33;
    if (swapped)
        depth = 32;
    const qint64 stride = ((qint64(size.width()) * depth + 31) / 32) * 4;
    const qint64 pixels = stride * size.height();
    const int masks = depth == 16 || swapped ? 12 : 0;
    QByteArray file(54 + masks + pixels, char(0x80));
    auto put32 = [&file](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, quint32(file.size()));
    put32(6, 0);
    put32(10, 54 + masks);
    put32(14, 40);
    put32(18, quint32(size.width()));
    put32(22, quint32(size.height()));
    file[26] = 1;
    file[27] = 0;
    file[28] = char(depth);
    file[29] = 0;
    for (int at = 30; at < 54; at += 4)
        put32(at, 0);
    if (depth == 16) {
        put32(30, 3); // the channels' masks follow the header
        put32(54, 0xF800);
        put32(58, 0x07E0);
        put32(62, 0x001F);
    } else if (swapped) {
        put32(30, 3);
        put32(54, 0x000000FF);
        put32(58, 0x0000FF00);
        put32(62, 0x00FF0000);
    }
    return file;
}

// One connection that carries bytes and closes; the receiver may close first
// (a refused picture).
void Push(const QString& from, quint16 port, const QByteArray& bytes)
{
    const int fd = BenchProbes::ConnectFrom(htonl(QHostAddress(from).toIPv4Address()),
        htonl(QHostAddress(PcAddress).toIPv4Address()), htons(port), 10);
    if (fd < 0)
        return;
    for (qint64 sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    ::close(fd);
}

// How a picture pushed whole ended, and how long after its connection opened.
struct Pushed
{
    enum Outcome
    {
        Whole,
        Cut,
        Unfinished,
        Refused
    } outcome
        = Refused;
    qint64 ms = 0;
};

// One picture over a connection of its own, waiting for the program to close
// it: after every byte was read (whole), or before (cut); unfinished when end
// came first. With a pace (bytes a second) its bytes are written no faster.
Pushed PushWhole(const QString& from, const QString& to, quint16 port, const QByteArray& bytes,
    std::chrono::steady_clock::time_point end, qint64 pace = 0)
{
    const auto start = std::chrono::steady_clock::now();
    auto ended = [start](Pushed::Outcome outcome) {
        return Pushed { outcome,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count() };
    };
    // Sends and reads wait a second at most, so end is kept.
    const int fd = BenchProbes::ConnectFrom(
        htonl(QHostAddress(from).toIPv4Address()), htonl(QHostAddress(to).toIPv4Address()), htons(port), 1);
    if (fd < 0)
        return ended(Pushed::Refused);
    auto retry = [] { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; };
    Pushed::Outcome outcome = Pushed::Unfinished;
    qint64 sent = 0;
    // A paced link held back does not catch up faster than its pace: at most
    // 100 ms of it saved up.
    qint64 credit = 0;
    auto paced = start;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < end) {
        qint64 step = bytes.size() - sent;
        if (pace > 0) {
            const auto now = std::chrono::steady_clock::now();
            const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(now - paced).count();
            paced = now;
            credit = std::min(pace / 10, credit + pace * us / 1'000'000);
            if (credit < std::max<qint64>(1, pace / 100)) { // steps of 10 ms or more
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            step = std::min(step, credit);
        }
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(step), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            credit -= n;
        } else if (n == 0 || !retry()) {
            outcome = Pushed::Cut;
            break;
        }
    }
    if (sent == bytes.size()) {
        ::shutdown(fd, SHUT_WR);
        char byte = 0;
        while (std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::recv(fd, &byte, 1, 0);
            if (n == 0 || (n < 0 && !retry())) {
                // A reset: the program closed with bytes unread.
                outcome = n == 0 ? Pushed::Whole : Pushed::Cut;
                break;
            }
        }
    }
    ::close(fd);
    return ended(outcome);
}

// One picture whose link crawls: its headers and the first bytes, then a
// byte every crawl until end, never fast enough to finish. True when the
// program closed the connection before the end.
bool Crawl(const QString& from, quint16 port, const QByteArray& bytes, qint64 first,
    std::chrono::seconds crawl, std::chrono::steady_clock::time_point end)
{
    const int fd = BenchProbes::ConnectFrom(htonl(QHostAddress(from).toIPv4Address()),
        htonl(QHostAddress(PcAddress).toIPv4Address()), htons(port), 10);
    if (fd < 0) {
        std::this_thread::sleep_until(std::min(end, std::chrono::steady_clock::now() + crawl));
        return true;
    }
    qint64 sent = std::min<qint64>(bytes.size(), qFromLittleEndian<quint32>(bytes.constData() + 10) + first);
    bool closed = ::send(fd, bytes.constData(), size_t(sent), MSG_NOSIGNAL) != sent;
    for (auto next = std::chrono::steady_clock::now() + crawl; !closed && next < end && sent < bytes.size();
         next += crawl) {
        std::this_thread::sleep_until(next);
        closed = ::send(fd, bytes.constData() + sent, 1, MSG_NOSIGNAL) != 1;
        sent += closed ? 0 : 1;
    }
    ::close(fd);
    return closed;
}

int DepthOf(const Options& options, int device)
{
    return options.depths.isEmpty() ? options.depth : options.depths.at(device % options.depths.size());
}

qint64 BytesPerSecondOf(const Options& options, int device)
{
    return options.paces.isEmpty() ? options.pace : options.paces.at(device % options.paces.size());
}

QSize SizeOf(const Options& options, int device)
{
    return options.sizes.isEmpty() ? options.size : options.sizes.at(device % options.sizes.size());
}

int ReadDepth(const QString& text)
{
    if (text == QLatin1String("32x"))
        return 33;
    return text.toInt() == 32 || text.toInt() == 16 ? text.toInt() : 24;
}

QSize ReadSize(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts.at(0).toInt(), parts.at(1).toInt()) : QSize();
}

// The slow extender's sender, in a child of its own behind --slow-via: the
// test pattern pushed whole, one after another, each push reported.
int SendSlow(const Options& options, quint16 port)
{
    const QByteArray picture = TestPatternBmp::Make(1920, 1);
    std::printf("slow started\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.slowSeconds);
    static const char* const Outcomes[] = { "whole", "cut", "unfinished", "refused" };
    while (std::chrono::steady_clock::now() < end) {
        const Pushed pushed = PushWhole(options.slowFrom, options.slowPc, port, picture, end);
        std::printf("slow push %s %lld\n", Outcomes[pushed.outcome], static_cast<long long>(pushed.ms));
        std::fflush(stdout);
        if (pushed.outcome == Pushed::Refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// The child: every device's sender, as threads.
int Send(const Options& options, quint16 base)
{
    // Devices of one size and depth share their picture's bytes: 150 large
    // ones apart would take gigabytes and seconds to build.
    QMap<std::pair<int, qint64>, QByteArray> built;
    QList<QByteArray> large;
    for (int d = 0; d < options.devices; ++d) {
        const QSize size = SizeOf(options, d);
        const auto key = std::make_pair(DepthOf(options, d), qint64(size.width()) << 32 | size.height());
        if (!built.contains(key))
            built.insert(key, LargeBmp(size, DepthOf(options, d)));
        large.append(built.value(key));
    }
    const QByteArray normal = TestPatternBmp::Make(1920, 1);
    const QByteArray goodPicture = TestPatternBmp::Make(options.goodWidth, 1);
    const auto period = std::chrono::microseconds(1'000'000 / std::max(options.rate, 1));
    auto normalUntil = [&](int d, std::chrono::steady_clock::time_point end) {
        const QByteArray& picture = d < options.devices ? normal : goodPicture;
        for (auto next = std::chrono::steady_clock::now(); next < end; next += period) {
            std::this_thread::sleep_until(next);
            Push(ExtenderAddress(d), quint16(base + d), picture);
        }
    };
    // The burst's clock starts once the pictures are built, and for crawlers
    // or paced senders that push whole pictures first, once all have.
    std::chrono::steady_clock::time_point burstStart;
    std::chrono::steady_clock::time_point burstEnd;
    std::atomic<bool> burstStarted { false };
    auto startBurst = [&]() noexcept {
        std::printf("burst started\n");
        std::fflush(stdout);
        burstStart = std::chrono::steady_clock::now();
        burstEnd = burstStart + std::chrono::seconds(options.burstSeconds);
        burstStarted = true;
    };
    const bool crawl = options.crawlSeconds > 0;
    const bool paced = !crawl && (options.pace > 0 || !options.paces.isEmpty());
    if (!crawl && !paced)
        startBurst();
    std::barrier crawlStart(crawl || paced ? options.devices : 1, startBurst);
    std::atomic<int> wholeRead { 0 };
    std::atomic<int> pacedPushes[4] {}; // by Pushed::Outcome
    const auto allEnd
        = [&] { return std::chrono::steady_clock::now() + std::chrono::seconds(options.after); };
    std::atomic<bool> burstDone { false };
    std::vector<std::thread> good;
    if (options.rate > 0) {
        for (int g = 0; g < options.good; ++g) {
            good.emplace_back([&, g] {
                if (options.goodLate > 0) {
                    while (!burstStarted.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    std::this_thread::sleep_until(burstStart + std::chrono::seconds(options.goodLate));
                }
                while (!burstDone.load())
                    normalUntil(
                        options.devices + g, std::chrono::steady_clock::now() + std::chrono::seconds(1));
                normalUntil(options.devices + g, allEnd());
            });
        }
    }
    std::vector<std::thread> senders;
    for (int d = 0; d < options.devices; ++d) {
        senders.emplace_back([&, d] {
            if (crawl || paced) {
                for (int i = 0; i < options.crawlWhole; ++i) {
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    if (PushWhole(ExtenderAddress(d), PcAddress, quint16(base + d), large.at(d), limit)
                            .outcome
                        == Pushed::Whole)
                        ++wholeRead;
                }
                crawlStart.arrive_and_wait();
                while (paced && std::chrono::steady_clock::now() < burstEnd) {
                    const Pushed pushed = PushWhole(ExtenderAddress(d), PcAddress, quint16(base + d),
                        large.at(d), burstEnd, BytesPerSecondOf(options, d));
                    ++pacedPushes[pushed.outcome];
                    if (pushed.outcome == Pushed::Refused)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                while (crawl
                    && Crawl(ExtenderAddress(d), quint16(base + d), large.at(d), options.crawlFirst,
                        std::chrono::seconds(options.crawlSeconds), burstEnd)
                    && options.crawlAgain && std::chrono::steady_clock::now() < burstEnd) { }
                return;
            }
            for (int i = 0;
                 options.burstSeconds > 0 ? std::chrono::steady_clock::now() < burstEnd : i < options.burst;
                 ++i)
                Push(ExtenderAddress(d), quint16(base + d), large.at(d));
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    if (options.crawlWhole > 0)
        std::printf("whole pictures read before the %s: %d of %d\n", crawl ? "crawl" : "paced pushes",
            wholeRead.load(), options.devices * options.crawlWhole);
    if (paced)
        std::printf("paced pushes: whole %d, cut %d, unfinished at the end %d, refused %d\n",
            pacedPushes[Pushed::Whole].load(), pacedPushes[Pushed::Cut].load(),
            pacedPushes[Pushed::Unfinished].load(), pacedPushes[Pushed::Refused].load());
    std::printf("burst done\n");
    std::fflush(stdout);
    burstDone = true;
    senders.clear();
    if (options.rate > 0) {
        for (int d = 0; d < options.devices; ++d)
            senders.emplace_back([&, d] { normalUntil(d, allEnd()); });
    }
    for (std::thread& sender : senders)
        sender.join();
    for (std::thread& sender : good)
        sender.join();
    return 0;
}

Options ReadOptions(const QStringList& args)
{
    Options options;
    for (int i = 1; i + 1 < args.size(); ++i) {
        const QString& name = args.at(i);
        const QString& value = args.at(i + 1);
        if (name == QLatin1String("--devices"))
            options.devices = std::max(1, value.toInt());
        else if (name == QLatin1String("--good"))
            options.good = std::max(0, value.toInt());
        else if (name == QLatin1String("--good-width"))
            options.goodWidth = std::clamp(value.toInt(), 16, 4096);
        else if (name == QLatin1String("--burst"))
            options.burst = std::max(0, value.toInt());
        else if (name == QLatin1String("--burst-seconds"))
            options.burstSeconds = std::max(0, value.toInt());
        else if (name == QLatin1String("--depth"))
            options.depth = ReadDepth(value);
        else if (name == QLatin1String("--depths")) {
            for (const QString& depth : value.split(QLatin1Char(',')))
                options.depths.append(ReadDepth(depth));
        } else if (name == QLatin1String("--sizes")) {
            for (const QString& size : value.split(QLatin1Char(',')))
                if (const QSize read = ReadSize(size); read.isValid())
                    options.sizes.append(read);
        } else if (name == QLatin1String("--crawl"))
            options.crawlSeconds = std::max(0, value.toInt());
        else if (name == QLatin1String("--crawl-first"))
            options.crawlFirst = std::max(0, value.toInt());
        else if (name == QLatin1String("--crawl-again"))
            options.crawlAgain = value.toInt() != 0;
        else if (name == QLatin1String("--crawl-whole"))
            options.crawlWhole = std::max(0, value.toInt());
        else if (name == QLatin1String("--pace"))
            options.pace = std::max<qint64>(0, value.toLongLong());
        else if (name == QLatin1String("--paces")) {
            for (const QString& pace : value.split(QLatin1Char(',')))
                options.paces.append(std::max<qint64>(1, pace.toLongLong()));
        } else if (name == QLatin1String("--good-late"))
            options.goodLate = std::max(0, value.toInt());
        else if (name == QLatin1String("--slow-from"))
            options.slowFrom = value;
        else if (name == QLatin1String("--slow-pc"))
            options.slowPc = value;
        else if (name == QLatin1String("--slow-via"))
            options.slowVia = value;
        else if (name == QLatin1String("--slow-seconds"))
            options.slowSeconds = std::max(1, value.toInt());
        else if (name == QLatin1String("--every"))
            options.every = std::max(1, value.toInt());
        else if (name == QLatin1String("--rate"))
            options.rate = std::max(0, value.toInt());
        else if (name == QLatin1String("--after"))
            options.after = std::max(0, value.toInt());
        else if (name == QLatin1String("--size")) {
            if (const QSize read = ReadSize(value); read.isValid())
                options.size = read;
        } else
            continue;
        ++i;
    }
    return options;
}

double Mb(long kb)
{
    return double(kb) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const Options options = ReadOptions(args);
    if (const qsizetype at = args.indexOf(QStringLiteral("--send")); at >= 0 && at + 1 < args.size())
        return Send(options, quint16(args.at(at + 1).toUInt()));
    if (const qsizetype at = args.indexOf(QStringLiteral("--send-slow")); at >= 0 && at + 1 < args.size())
        return SendSlow(options, quint16(args.at(at + 1).toUInt()));

    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.0.0.0");
    CaptureControl::Settings capture;
    const int extenders = options.devices + options.good;
    const bool slow = !options.slowFrom.isEmpty();
    const int slowIndex = extenders; // its tile comes after the others
    NetworkAdapter slowAdapter = adapter;
    slowAdapter.IPAddress = options.slowPc;
    const quint16 base
        = BenchProbes::FreePortBlock(QHostAddress(PcAddress), extenders + (slow ? 1 : 0), 52000, 60000);
    if (base == 0) {
        std::fprintf(stderr, "no free port block on %s\n", qPrintable(PcAddress));
        return 1;
    }
    capture.ReceiverBasePort = base;
    capture.TransmitterBasePort = base;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Tile>> tiles;
    std::vector<std::unique_ptr<KSNDevice>> devices;
    for (int d = 0; d < extenders + (slow ? 1 : 0); ++d) {
        auto device = std::make_unique<KSNDevice>(d);
        device->SetCaptureSettings(capture);
        device->SetIPAddress(d == slowIndex ? options.slowFrom : ExtenderAddress(d));
        device->SetMyName(QStringLiteral("Box %1").arg(d));
        device->SetMyNIC(d == slowIndex ? slowAdapter : adapter);
        device->SetPreviewSize(QSize(480, 270));
        tiles.push_back(std::make_unique<Tile>());
        tiles.back()->clock = &clock;
        device->AddPictureReceiver(tiles.back().get());
        device->Capture().RestartCapture();
        if (!device->Capture().PictureListening()) {
            std::fprintf(stderr, "device %d is not listening\n", d);
            return 1;
        }
        devices.push_back(std::move(device));
    }
    QStringList kinds;
    for (int d = 0; d < options.devices; ++d) {
        const QSize size = SizeOf(options, d);
        const int bits = DepthOf(options, d);
        kinds.append(QStringLiteral("%1x%2 %3")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(bits == 33 ? QStringLiteral("32x") : QString::number(bits)));
    }
    kinds.removeDuplicates();
    const QByteArray kind = kinds.join(QLatin1Char('/')).toLatin1();
    if (options.crawlSeconds > 0)
        std::printf(
            "devices %d, each a %s-bit picture whose link crawls (%d bytes, then a byte every %d s%s) "
            "for %d s",
            options.devices, kind.constData(), options.crawlFirst, options.crawlSeconds,
            options.crawlAgain ? ", again once closed" : "", options.burstSeconds);
    else if (options.pace > 0 || !options.paces.isEmpty()) {
        QStringList paces;
        for (const qint64 pace : options.paces.isEmpty() ? QList<qint64> { options.pace } : options.paces)
            paces.append(QString::number(pace));
        std::printf("devices %d, %s-bit pictures written at %s bytes/s each (in turn) for %d s",
            options.devices, kind.constData(), qPrintable(paces.join(QLatin1Char('/'))),
            options.burstSeconds);
    } else if (options.burstSeconds > 0)
        std::printf("devices %d, burst of %s-bit pictures for %d s each", options.devices, kind.constData(),
            options.burstSeconds);
    else
        std::printf(
            "devices %d, burst %d pictures of %s-bit each", options.devices, options.burst, kind.constData());
    std::printf(", then %d/s of 1920x1080 for %d s; %d good extenders of %dx%d at %d/s %s\n", options.rate,
        options.after, options.good, options.goodWidth, TestPatternBmp::HeightFor(options.goodWidth),
        options.rate,
        options.goodLate > 0 ? qPrintable(QStringLiteral("from %1 s into the burst").arg(options.goodLate))
                             : "throughout");
    if (slow)
        std::printf("a slow extender on %s pushes 1920x1080 pictures one after another to %s for %d s\n",
            qPrintable(options.slowFrom), qPrintable(options.slowPc), options.slowSeconds);

    long before = 0;
    long peak = 0;
    long atBurstEnd = -1;
    qint64 burstEndMs = -1;
    qint64 startMs = -1;
    std::vector<std::pair<int, long>> afterBurst; // seconds after the burst, RSS
    // Pictures of tiles first to last-1, as "total (fewest..most per tile)".
    auto shown = [&tiles](int first, int last) {
        qint64 total = 0;
        qint64 fewest = -1;
        qint64 most = 0;
        for (int t = first; t < last; ++t) {
            const qint64 count = tiles[size_t(t)]->pictures;
            total += count;
            fewest = fewest < 0 ? count : std::min(fewest, count);
            most = std::max(most, count);
        }
        return QStringLiteral("%1 (%2..%3 a tile)").arg(total).arg(std::max<qint64>(fewest, 0)).arg(most);
    };
    auto pictures = [&] {
        QString text = QStringLiteral("burst tiles ") + shown(0, options.devices);
        if (options.good > 0)
            text += QStringLiteral(", good tiles ") + shown(options.devices, extenders);
        if (slow)
            text += QStringLiteral(", slow tile %1").arg(tiles[size_t(slowIndex)]->pictures);
        return text;
    };

    // The slow extender's pushes, from its sender's lines.
    QProcess slowSender;
    slowSender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    qint64 slowStartMs = -1;
    QByteArray slowSaid;
    std::vector<qint64> cutMs;
    int slowWhole = 0;
    int slowRefused = 0;
    int slowUnfinished = 0;
    QObject::connect(&slowSender, &QProcess::readyReadStandardOutput, &app, [&] {
        slowSaid += slowSender.readAllStandardOutput();
        for (qsizetype end = slowSaid.indexOf('\n'); end >= 0; end = slowSaid.indexOf('\n')) {
            const QList<QByteArray> words = slowSaid.left(end).split(' ');
            slowSaid.remove(0, end + 1);
            if (words.value(0) == "slow" && words.value(1) == "started")
                slowStartMs = clock.elapsed();
            if (words.size() < 4 || words.at(1) != "push")
                continue;
            if (words.at(2) == "cut")
                cutMs.push_back(words.at(3).toLongLong());
            slowWhole += words.at(2) == "whole" ? 1 : 0;
            slowRefused += words.at(2) == "refused" ? 1 : 0;
            slowUnfinished += words.at(2) == "unfinished" ? 1 : 0;
        }
    });
    auto startSlow = [&] {
        if (!slow)
            return;
        QStringList command = QProcess::splitCommand(options.slowVia);
        command << QCoreApplication::applicationFilePath() << args.mid(1) << QStringLiteral("--send-slow")
                << QString::number(base + slowIndex);
        slowSender.start(command.takeFirst(), command);
    };

    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&sender, &QProcess::readyReadStandardOutput, &app, [&] {
        const QByteArray said = sender.readAllStandardOutput();
        if (said.contains("burst started") && startMs < 0) {
            startMs = clock.elapsed();
            startSlow();
        }
        for (const QByteArray& line : said.split('\n'))
            if (line.startsWith("whole pictures") || line.startsWith("paced pushes"))
                std::printf("%6.1f s  %s\n", clock.elapsed() / 1000.0, line.constData());
        if (said.contains("burst done") && burstEndMs < 0) {
            burstEndMs = clock.elapsed();
            atBurstEnd = BenchProbes::ResidentKb();
            std::printf("%6.1f s  burst sent, RSS %.0f MB, pictures shown: %s\n", burstEndMs / 1000.0,
                Mb(atBurstEnd), qPrintable(pictures()));
            std::fflush(stdout);
        }
    });
    QTimer sample;
    int lastReported = -1;
    int lastDuring = -1;
    QObject::connect(&sample, &QTimer::timeout, &app, [&] {
        const long rss = BenchProbes::ResidentKb();
        peak = std::max(peak, rss);
        if (startMs < 0)
            return;
        if (burstEndMs < 0) {
            const int since = int((clock.elapsed() - startMs) / 1000);
            if (since != lastDuring && since % options.every == 0) {
                lastDuring = since;
                std::printf("%6.1f s  +%2d s into the burst, RSS %.0f MB, pictures shown: %s\n",
                    clock.elapsed() / 1000.0, since, Mb(rss), qPrintable(pictures()));
                std::fflush(stdout);
            }
            return;
        }
        const int since = int((clock.elapsed() - burstEndMs) / 1000);
        if (since != lastReported && (since % options.every == 0)) {
            lastReported = since;
            afterBurst.emplace_back(since, rss);
            std::printf("%6.1f s  +%2d s after the burst, RSS %.0f MB, pictures shown: %s\n",
                clock.elapsed() / 1000.0, since, Mb(rss), qPrintable(pictures()));
            std::fflush(stdout);
        }
        if (since >= options.after && slowSender.state() == QProcess::NotRunning)
            app.quit();
    });
    QTimer::singleShot(1000, &app, [&] {
        before = BenchProbes::ResidentKb();
        peak = before;
        std::printf("%6.1f s  before, RSS %.0f MB\n", clock.elapsed() / 1000.0, Mb(before));
        QStringList childArgs = args.mid(1);
        childArgs << QStringLiteral("--send") << QString::number(base);
        sender.start(QCoreApplication::applicationFilePath(), childArgs);
        sample.start(100);
    });
    app.exec();
    sender.waitForFinished(5000);
    slowSender.waitForFinished(5000);
    long last = afterBurst.empty() ? -1 : afterBurst.back().second;
    std::printf("\nRSS MB: before %.0f, peak %.0f, at the burst's end %.0f, %d s after %.0f "
                "(pictures shown: %s)\n",
        Mb(before), Mb(peak), Mb(atBurstEnd), options.after, Mb(last), qPrintable(pictures()));
    // The good tiles through the burst, once its pictures are under way, or
    // from their late start: their first picture's wait counts.
    const int fromSeconds = std::max(2, options.goodLate);
    const qint64 fromMs = startMs + fromSeconds * 1000;
    if (options.good > 0 && burstEndMs > fromMs) {
        std::printf("good tiles from %d s into the burst to its end (%.1f s):", fromSeconds,
            (burstEndMs - fromMs) / 1000.0);
        for (int t = options.devices; t < extenders; ++t) {
            const Pace pace = PaceOf(*tiles[size_t(t)], fromMs, burstEndMs);
            std::printf(" %.1f/s (longest gap %.1f s)", pace.perSecond, pace.longestGapMs / 1000.0);
        }
        std::printf("\n");
    }
    const PictureBudget& budget = PictureBudget::Program();
    if (slow && slowStartMs >= 0) {
        const Tile& tile = *tiles[size_t(slowIndex)];
        const qint64 endMs = slowStartMs + options.slowSeconds * 1000;
        const auto shownInTime = std::count_if(tile.shownMs.cbegin(), tile.shownMs.cend(),
            [&](qint64 at) { return at >= slowStartMs && at <= endMs; });
        std::sort(cutMs.begin(), cutMs.end());
        std::printf("slow extender in %d s: %lld pictures shown, first %s; pushes whole %d, cut %zu",
            options.slowSeconds, static_cast<long long>(shownInTime),
            tile.shownMs.empty() ? "never"
                                 : qPrintable(QStringLiteral("at %1 s").arg(
                                     (tile.shownMs.front() - slowStartMs) / 1000.0, 0, 'f', 1)),
            slowWhole, cutMs.size());
        if (!cutMs.empty())
            std::printf(" (%.1f..%.1f s in)", cutMs.front() / 1000.0, cutMs.back() / 1000.0);
        std::printf(", unfinished at the end %d, refused %d\n", slowUnfinished, slowRefused);
    }
    std::printf("memory read at once: most %.1f MiB\n", double(budget.ReadingPeak()) / (1024.0 * 1024.0));
    return 0;
}
