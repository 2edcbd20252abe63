// A wall of extenders pushing pictures as fast as they can: every device's
// tile must keep getting new pictures, with bounded file handles and memory.
// The extenders run in a separate extender-sim process, as they would on the
// LAN. Run under the usual limit:
//   bash -c 'ulimit -n 1024; bench/wall-flood-bench SIM [devices=20] [seconds=60]'
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchProbes.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/picture/CaptureImageReceiver.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// Bench loopback block: the PC is 127.0.93.1, extenders 127.0.93.2 upwards.
const QString PcAddress = QStringLiteral("127.0.93.1");

// Records when each picture arrives on the shared clock, to find empty 10-s windows, the longest
// gap and the lag behind the extender.
struct Tile final : CaptureImageReceiver
{
    // Set by main before connecting; every tile points at the same clock, so windows line up
    // across tiles.
    QElapsedTimer* clock = nullptr;
    std::vector<int> perWindow; // pictures per 10-s window
    // Stays -1 until the first picture, so no gap is measured before it.
    qint64 last = -1;
    qint64 maxGap = 0;
    qint64 pictures = 0;
    // How late each picture is behind its extender: the simulator numbers
    // frames with the wall clock's milliseconds (low 24 bits).
    std::vector<qint64> lags;

    void ProcessImageCapture(const QImage& picture) override
    {
        const qint64 now = clock->elapsed();
        // Lag is taken only once 10 s have passed, and only for pictures whose frame number can be
        // read.
        if (const std::optional<quint32> frame = TestPatternBmp::FrameNumber(picture);
            frame && now >= 10000) {
            const quint32 wall = quint32(QDateTime::currentMSecsSinceEpoch()) & 0xFFFFFF;
            // Masking the difference keeps it right across the 24-bit wrap: wall 5 and frame
            // 0xFFFFFE give 7 ms.
            lags.push_back(qint64((wall - *frame) & 0xFFFFFF));
        }
        // A picture at 25300 ms falls in window 2; resize fills windows that got nothing with 0.
        const size_t window = size_t(now / 10000);
        if (perWindow.size() <= window)
            perWindow.resize(window + 1, 0);
        ++perWindow[window];
        if (last >= 0)
            maxGap = std::max(maxGap, now - last);
        last = now;
        ++pictures;
    }
};

int OpenFiles()
{
    // Counts the entries of /proc/self/fd, one per open descriptor.
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

quint16 FreeBase(int count)
{
    // One port per device, searched from 52000 up to 60000.
    return BenchProbes::FreePortBlock(QHostAddress(PcAddress), count, 52000, 60000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: wall-flood-bench EXTENDER_SIM [devices] [seconds]\n");
        return 2;
    }
    const int devices = args.size() > 2 ? args.at(2).toInt() : 20;
    const int seconds = args.size() > 3 ? args.at(3).toInt() : 60;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(args.at(1),
        { QStringLiteral("--count"), QString::number(devices), QStringLiteral("--first"),
            QStringLiteral("127.0.93.2"), QStringLiteral("--flood"), QStringLiteral("--fast"),
            QStringLiteral("--clock-frames") });
    if (!sim.waitForStarted(5000)) {
        std::fprintf(stderr, "extender-sim did not start\n");
        return 1;
    }
    // The simulator says "serving" once per extender when it is ready.
    int serving = 0;
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, &app, [&] {
        // Counts each "serving" in the chunk just read and stops waiting once there is one per
        // device.
        serving += int(sim.readAllStandardOutput().count("serving"));
        if (serving >= devices)
            app.quit();
    });
    QTimer settleLimit;
    settleLimit.setSingleShot(true);
    QObject::connect(&settleLimit, &QTimer::timeout, &app, &QCoreApplication::quit);
    // Ends the wait after 10 s even if not every extender has reported.
    settleLimit.start(10000);
    app.exec();
    settleLimit.stop();
    // Detached so that later simulator output cannot quit the event loop of the measuring run.
    QObject::disconnect(&sim, nullptr, &app, nullptr);
    if (serving < devices) {
        std::fprintf(stderr, "extender-sim serves %d of %d extenders\n", serving, devices);
        return 1;
    }

    CaptureControl::Settings capture;
    capture.ReceiverBasePort = FreeBase(devices);
    // Receiver and transmitter take the same base.
    capture.TransmitterBasePort = capture.ReceiverBasePort;
    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.255.255.0");

    QElapsedTimer clock;
    std::vector<std::unique_ptr<KSNDevice>> wall;
    std::vector<std::unique_ptr<Tile>> tiles;
    for (int i = 0; i < devices; ++i) {
        auto device = std::make_unique<KSNDevice>(i);
        device->SetCaptureSettings(capture);
        device->SetIPAddress(QStringLiteral("127.0.93.%1").arg(i + 2));
        device->SetMyName(QStringLiteral("Box %1").arg(i));
        device->SetMyNIC(adapter);
        device->Load().SetConnectLite(true);
        auto tile = std::make_unique<Tile>();
        tile->clock = &clock;
        KSNDevice* raw = device.get();
        Tile* rawTile = tile.get();
        // Pictures reach the tile only after the device's parameters load; the tiles vector keeps
        // rawTile alive for the whole run.
        device->SetParametersLoadedHandler([rawTile](KSNDevice* d) { d->AddPictureReceiver(rawTile); });
        Q_UNUSED(raw);
        device->Session().ConnectNow();
        wall.push_back(std::move(device));
        tiles.push_back(std::move(tile));
    }

    int maxFiles = 0;
    long maxRss = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // Sampled every 200 ms, keeping only the highest counts of open files and resident memory.
        maxFiles = std::max(maxFiles, OpenFiles());
        maxRss = std::max(maxRss, BenchProbes::ResidentKb());
    });
    sampler.start(200);
    const long rssStart = BenchProbes::ResidentKb();
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    clock.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // Seconds and microseconds are subtracted separately, and a negative microsecond part is
    // offset by the seconds: 1.9 s before and 3.1 s after give 2 - 0.8 = 1.2 s.
    const double cpu = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec)
        + double(after.ru_stime.tv_sec - before.ru_stime.tv_sec)
        + double(after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6
        + double(after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;

    // Only whole windows count: 65 s gives 6.
    const size_t windows = size_t(seconds / 10);
    int liveTiles = 0;
    qint64 dropped = 0;
    qint64 worstLag = 0;
    for (int i = 0; i < devices; ++i) {
        const Tile& tile = *tiles[size_t(i)];
        int emptyWindows = 0;
        int minWindow = INT_MAX;
        for (size_t w = 1; w < windows; ++w) { // the first window holds the connects
            // A window the tile never reached reads as 0, so a tile that stopped early shows empty
            // windows.
            const int n = w < tile.perWindow.size() ? tile.perWindow[w] : 0;
            emptyWindows += n == 0 ? 1 : 0;
            minWindow = std::min(minWindow, n);
        }
        // A tile is live only with pictures in each window from the second on.
        liveTiles += emptyWindows == 0 ? 1 : 0;
        dropped += wall[size_t(i)]->Capture().PicturesDropped();
        std::vector<qint64> lags = tile.lags;
        std::sort(lags.begin(), lags.end());
        const qint64 medianLag = lags.empty() ? -1 : lags[lags.size() / 2];
        // Uses index size * 99 / 100, so 1000 lags give index 990; a tile without lags reports -1.
        const qint64 p99Lag = lags.empty() ? -1 : lags[lags.size() * 99 / 100];
        const qint64 maxLag = lags.empty() ? -1 : lags.back();
        // worstLag starts at 0, so tiles with no lags leave it unchanged.
        worstLag = std::max(worstLag, maxLag);
        std::printf("tile %2d: %6lld pictures, fewest per 10 s %5d, longest gap %5lld ms, lag median %4lld "
                    "p99 %4lld max %4lld ms, dropped %lld\n",
            i, static_cast<long long>(tile.pictures), minWindow, static_cast<long long>(tile.maxGap),
            static_cast<long long>(medianLag), static_cast<long long>(p99Lag), static_cast<long long>(maxLag),
            static_cast<long long>(wall[size_t(i)]->Capture().PicturesDropped()));
    }
    std::printf("tiles with pictures in every 10-s window: %d of %d\n", liveTiles, devices);
    std::printf("latest picture behind its extender: at most %lld ms (after the first 10 s)\n",
        static_cast<long long>(worstLag));
    // The limit is the soft RLIMIT_NOFILE, the one that the ulimit in the usage sets.
    std::printf("open files: max %d (limit %ld)\n", maxFiles, [] {
        rlimit l {};
        getrlimit(RLIMIT_NOFILE, &l);
        return long(l.rlim_cur);
    }());
    std::printf("memory: %ld kB at start, max %ld kB, %ld kB at the end\n", rssStart, maxRss,
        BenchProbes::ResidentKb());
    // 100% means one core fully busy over the run; more means several cores.
    std::printf("cpu: %.1f s over %d s (%.0f%% of one core)\n", cpu, seconds, 100.0 * cpu / seconds);
    std::printf("pictures dropped unread: %lld\n", static_cast<long long>(dropped));

    // The devices close before the simulator is stopped.
    for (auto& device : wall)
        device->DoClose();
    sim.terminate();
    sim.waitForFinished(3000);
    // Exits with success only when every tile is live.
    return liveTiles == devices ? 0 : 1;
}
