// A hostile sender's burst of huge pictures and what memory the program keeps
// after it. The program's own picture path (KSNDevice listeners, picture
// threads, mailbox) receives on 127.0.92.1; each device's tile is played by a
// receiver that holds the newest picture, as a tile does. The senders run in a
// child process (this program again, with --send), so their bytes are not
// counted: the burst of --burst pictures per device, back to back, then
// normal 1920 x 1080 pictures at --rate a second for --after seconds (0: none,
// the extender goes quiet).
//   build/bench/picture-burst-bench [--devices 1] [--burst 20] [--size 16384x2441]
//                                   [--rate 10] [--after 60]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QSize>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    int burst = 20;
    QSize size { 16384, 2441 };
    int rate = 10;
    int after = 60;
};

// The tile: it keeps the newest picture (for its picture server and the
// full-resolution save).
struct Tile final : CaptureImageReceiver
{
    QImage newest;
    qint64 pictures = 0;

    void ProcessImageCapture(const QImage& picture) override
    {
        newest = picture;
        ++pictures;
    }
};

// A 24-bit bottom-up BMP of any size, grey: what a hostile sender may claim.
QByteArray LargeBmp(const QSize& size)
{
    const qint64 stride = ((qint64(size.width()) * 24 + 31) / 32) * 4;
    const qint64 pixels = stride * size.height();
    QByteArray file(54 + pixels, char(0x80));
    auto put32 = [&file](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, quint32(file.size()));
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(size.width()));
    put32(22, quint32(size.height()));
    file[26] = 1;
    file[27] = 0;
    file[28] = 24;
    file[29] = 0;
    for (int at = 30; at < 54; at += 4)
        put32(at, 0);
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

// The child: every device's sender, as threads.
int Send(const Options& options, quint16 base)
{
    const QByteArray large = LargeBmp(options.size);
    const QByteArray normal = TestPatternBmp::Make(1920, 1);
    std::vector<std::thread> senders;
    for (int d = 0; d < options.devices; ++d) {
        senders.emplace_back([&, d] {
            for (int i = 0; i < options.burst; ++i)
                Push(ExtenderAddress(d), quint16(base + d), large);
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    std::printf("burst done\n");
    std::fflush(stdout);
    senders.clear();
    if (options.rate <= 0)
        return 0;
    const auto period = std::chrono::microseconds(1'000'000 / options.rate);
    for (int d = 0; d < options.devices; ++d) {
        senders.emplace_back([&, d] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.after);
            for (auto next = std::chrono::steady_clock::now(); next < end; next += period) {
                std::this_thread::sleep_until(next);
                Push(ExtenderAddress(d), quint16(base + d), normal);
            }
        });
    }
    for (std::thread& sender : senders)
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
        else if (name == QLatin1String("--burst"))
            options.burst = std::max(0, value.toInt());
        else if (name == QLatin1String("--rate"))
            options.rate = std::max(0, value.toInt());
        else if (name == QLatin1String("--after"))
            options.after = std::max(0, value.toInt());
        else if (name == QLatin1String("--size")) {
            const QStringList parts = value.split(QLatin1Char('x'));
            if (parts.size() == 2)
                options.size = QSize(parts.at(0).toInt(), parts.at(1).toInt());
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

    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.0.0.0");
    CaptureControl::Settings capture;
    const quint16 base = BenchProbes::FreePortBlock(QHostAddress(PcAddress), options.devices, 52000, 60000);
    if (base == 0) {
        std::fprintf(stderr, "no free port block on %s\n", qPrintable(PcAddress));
        return 1;
    }
    capture.ReceiverBasePort = base;
    capture.TransmitterBasePort = base;
    std::vector<std::unique_ptr<Tile>> tiles;
    std::vector<std::unique_ptr<KSNDevice>> devices;
    for (int d = 0; d < options.devices; ++d) {
        auto device = std::make_unique<KSNDevice>(d);
        device->SetCaptureSettings(capture);
        device->SetIPAddress(ExtenderAddress(d));
        device->SetMyName(QStringLiteral("Box %1").arg(d));
        device->SetMyNIC(adapter);
        device->SetPreviewSize(QSize(480, 270));
        tiles.push_back(std::make_unique<Tile>());
        device->AddPictureReceiver(tiles.back().get());
        device->Capture().RestartCapture();
        if (!device->Capture().PictureListening()) {
            std::fprintf(stderr, "device %d is not listening\n", d);
            return 1;
        }
        devices.push_back(std::move(device));
    }
    std::printf("devices %d, burst %d pictures of %dx%d each, then %d/s of 1920x1080 for %d s\n",
        options.devices, options.burst, options.size.width(), options.size.height(), options.rate,
        options.after);

    QElapsedTimer clock;
    clock.start();
    long before = 0;
    long peak = 0;
    long atBurstEnd = -1;
    qint64 burstEndMs = -1;
    std::vector<std::pair<int, long>> afterBurst; // seconds after the burst, RSS
    auto pictures = [&tiles] {
        qint64 total = 0;
        for (const auto& tile : tiles)
            total += tile->pictures;
        return total;
    };

    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&sender, &QProcess::readyReadStandardOutput, &app, [&] {
        if (sender.readAllStandardOutput().contains("burst done") && burstEndMs < 0) {
            burstEndMs = clock.elapsed();
            atBurstEnd = BenchProbes::ResidentKb();
            std::printf("%6.1f s  burst sent, RSS %.0f MB, %lld pictures shown\n", burstEndMs / 1000.0,
                Mb(atBurstEnd), static_cast<long long>(pictures()));
        }
    });
    QTimer sample;
    int lastReported = -1;
    QObject::connect(&sample, &QTimer::timeout, &app, [&] {
        const long rss = BenchProbes::ResidentKb();
        peak = std::max(peak, rss);
        if (burstEndMs < 0)
            return;
        const int since = int((clock.elapsed() - burstEndMs) / 1000);
        if (since != lastReported && (since % 5 == 0)) {
            lastReported = since;
            afterBurst.emplace_back(since, rss);
            std::printf("%6.1f s  +%2d s after the burst, RSS %.0f MB, %lld pictures shown\n",
                clock.elapsed() / 1000.0, since, Mb(rss), static_cast<long long>(pictures()));
        }
        if (since >= options.after)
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
    long last = afterBurst.empty() ? -1 : afterBurst.back().second;
    std::printf("\nRSS MB: before %.0f, peak %.0f, at the burst's end %.0f, %d s after %.0f "
                "(%lld pictures shown)\n",
        Mb(before), Mb(peak), Mb(atBurstEnd), options.after, Mb(last), static_cast<long long>(pictures()));
    return 0;
}
