// A wall left running: simulated extenders pushing pictures as fast as the
// wall asks for them, three of them dropping, freezing and losing their cable
// on a schedule, while the process's memory, file handles and threads are
// sampled every minute. The pulled cable drops every packet to and from its
// extender with nft, closing nothing; it needs a network namespace of the
// run's own (tests/support/own-network.sh) and is left out without one.
//
// One process: the simulators (each on a loopback address and thread of its
// own), the real main window with its tiles on the offscreen platform, and the
// sampling on the GUI thread. The simulators' Stop/Start/freeze calls wait for
// their threads, so they run on a control thread of their own and the GUI
// thread never waits. See bench/README.md.
// Usage: QT_QPA_PLATFORM=offscreen wall-soak [--minutes N] [--devices N] [--cycle S] [--log FILE]
//        [--max-rss-mb MB]
//        bash tests/support/own-network.sh build/bench/wall-soak ...   (with the pulled cable)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include "app/MessageService.h"
#include "app/VantrelModule.h"
#include "bench/BenchProbes.h"
#include "bench/LoopbackWall.h"
#include "device/KSNDevice.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/SourcePreviewWindow.h"
#include "preview/TilePainting.h"
#include "preview/WallModel.h"
#include "tests/support/TestDataHome.h"
#include "tools/extender-sim/ExtenderSim.h"
#include "tools/extender-sim/PictureKnobs.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// The soak's loopback block: the PC is .1, the extenders .2 upwards.
const QString PcAddress = QStringLiteral("127.0.97.1");
constexpr quint32 PcAddressValue = (127u << 24) | (97u << 8) | 1u;
constexpr quint32 BlockMask = 0xFFFFFF00u;

QString ExtenderAddress(int device)
{
    return QStringLiteral("127.0.97.%1").arg(device + 2);
}

// The schedule: the dropping extender closes everything for DropMs, the frozen
// one keeps its sockets open but answers and pushes nothing for FreezeMs.
constexpr int DropperIndex = 1;
constexpr int FreezerIndex = 2;
constexpr qint64 DropMs = 20000;
constexpr qint64 FreezeMs = 40000;
// The cable of this one is pulled for PullMs: nothing closes, nothing answers.
constexpr int PullerIndex = 3;
constexpr qint64 PullMs = 40000;
// An event is only started when its extender has this long to come back
// before the end.
constexpr qint64 RecoveryReserveMs = 60000;
// A tile is live when its newest picture is younger than this; current when no
// frame newer than the one it shows has existed at its extender for longer
// than CurrentMs.
constexpr qint64 LiveMs = 2000;
constexpr qint64 CurrentMs = 1500;
constexpr int FrameSampleMs = 100;
constexpr qint64 FrameHistoryMs = 60000;
// Growth allowed between minute 1 and the end before the verdict says "grew".
constexpr double RssToleranceMb = 16.0;
constexpr int ThreadTolerance = 2;

// ---- process figures ---------------------------------------------------------

// The /proc files are opened once at the start and read again from offset 0,
// so the figures still come when the process has run out of file handles.
struct ProcFiles
{
    int status = -1;
    int loadavg = -1;
    DIR* fds = nullptr;
};
ProcFiles g_proc;
constexpr int OwnHandles = 3; // the three above, left out of the count

QByteArray ReadProc(int fd)
{
    QByteArray text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        text.append(buffer, qsizetype(n));
        offset += n;
    }
    return text;
}

long StatusField(const char* name)
{
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : ReadProc(g_proc.status).split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

double LoadAverage()
{
    return ReadProc(g_proc.loadavg).split(' ').value(0).toDouble();
}

struct Handles
{
    int fds = 0;
    int wallSockets = 0; // TCP sockets on the PC address: the wall's own
    int wallCloseWait = 0; // of those, closed by the peer and not yet by the wall
    int simSockets = 0; // TCP sockets on an extender's address: the simulators'
};

Handles CountHandles()
{
    Handles h;
    rewinddir(g_proc.fds);
    while (const dirent* entry = readdir(g_proc.fds)) {
        if (entry->d_name[0] == '.')
            continue;
        ++h.fds;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local {};
        socklen_t length = sizeof local;
        int type = 0;
        socklen_t typeLength = sizeof type;
        // The handles are this process's own: ask each socket where it is bound.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET
            || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
            continue;
        const quint32 address = ntohl(local.sin_addr.s_addr);
        if (address == PcAddressValue) {
            ++h.wallSockets;
            tcp_info info {};
            socklen_t infoLength = sizeof info;
            if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0
                && info.tcpi_state == TCP_CLOSE_WAIT)
                ++h.wallCloseWait;
        } else if ((address & BlockMask) == (PcAddressValue & BlockMask)) {
            ++h.simSockets;
        }
    }
    h.fds -= OwnHandles;
    return h;
}

// ---- what the program logs -----------------------------------------------

struct LogCounts
{
    std::mutex mutex;
    std::atomic<qint64> debug { 0 };
    std::atomic<qint64> warnings { 0 }; // warnings, criticals and fatals
    std::map<QString, qint64> kinds; // warning texts with their figures blanked; at most 40
    QFile* file = nullptr;
};
LogCounts g_log;

void CountMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        ++g_log.debug;
    } else {
        ++g_log.warnings;
        static const QRegularExpression figures(QStringLiteral("\\d+"));
        QString kind = text.left(100);
        kind.replace(figures, QStringLiteral("#"));
        std::lock_guard lock(g_log.mutex);
        auto it = g_log.kinds.find(kind);
        if (it != g_log.kinds.end())
            ++it->second;
        else if (g_log.kinds.size() < 40)
            g_log.kinds.emplace(kind, 1);
    }
    if (g_log.file) {
        std::lock_guard lock(g_log.mutex);
        g_log.file->write(text.toUtf8() + '\n');
    }
}

// ---- the run -------------------------------------------------------------

quint16 FreeBlockBelowEphemeral(const QHostAddress& address, int count, quint16 from)
{
    // Below the ephemeral range, so no outgoing connection of this machine can
    // hold one of them while a listener is closed for a restart.
    return BenchProbes::FreePortBlock(address, count, from, 32000);
}

QString Clock(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60, 2).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void Print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

struct Track
{
    std::unique_ptr<ExtenderSim> sim;
    QPointer<KSNSourcePreviewCanvas> tile;
    QPointer<KSNDevice> device;
    qint64 pictures = 0;
    qint64 picturesAtMinute = 0;
    qint64 lastPictureMs = -1;
    std::optional<quint32> lastFrame;
    // (time, the simulator's next frame number), every FrameSampleMs.
    std::deque<std::pair<qint64, quint32>> frames;
    int sentAtMinute = 0;
    int failedAtMinute = 0;
    double worstLagThisMinute = 0;
    // The schedule: when the extender came back, until its tile has a new picture.
    std::optional<qint64> awaitingSince;
    QString awaitingWhat;
    std::vector<double> recoveries;
    int notBack = 0;
};

struct Sample
{
    double minutes = 0; // since the start
    long rssKb = 0;
    int threads = 0;
    Handles handles;
};

// How far the tile is behind its extender, in seconds: how long a frame newer
// than the one it shows has existed (0 when there is none), taken from the
// latest sample at which that newer frame was not made yet, so never less than
// the truth. Empty when that lies beyond the history kept (FrameHistoryMs).
std::optional<double> Lag(const Track& t, qint64 now)
{
    if (!t.lastFrame)
        return std::nullopt;
    const quint32 newer = *t.lastFrame + 1;
    if (t.frames.empty() || t.frames.back().second <= newer)
        return 0.0;
    std::optional<qint64> before;
    for (const auto& [ms, next] : t.frames) {
        if (next > newer)
            break;
        before = ms;
    }
    if (!before)
        return std::nullopt;
    return double(now - *before) / 1000.0;
}

QString Fixed(std::optional<double> value, int width)
{
    return value ? QStringLiteral("%1").arg(*value, width, 'f', 1)
                 : QStringLiteral("%1").arg(QStringLiteral("-"), width);
}

// The pulled cable: nft rules in the run's own network namespace only.
bool OwnNetwork()
{
    return qEnvironmentVariable("VANTREL_OWN_NETWORK") == QStringLiteral("1");
}

bool Nft(const QStringList& arguments)
{
    QProcess nft;
    nft.start(QStringLiteral("nft"), arguments);
    return nft.waitForFinished(20000) && nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
}

bool PullCable(const QString& address)
{
    return Nft({ "add", "table", "inet", "cable" })
        && Nft({ "add", "chain", "inet", "cable", "out", "{ type filter hook output priority 0; }" })
        && Nft({ "add", "chain", "inet", "cable", "in", "{ type filter hook input priority 0; }" })
        && Nft({ "add", "rule", "inet", "cable", "out", "ip", "daddr", address, "drop" })
        && Nft({ "add", "rule", "inet", "cable", "in", "ip", "saddr", address, "drop" });
}

bool PlugCable()
{
    return Nft({ "delete", "table", "inet", "cable" });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak of a wall of flooding simulated extenders."));
    parser.addHelpOption();
    const QCommandLineOption minutesOption(QStringLiteral("minutes"),
        QStringLiteral("Length of the run (default 30)."), QStringLiteral("N"), "30");
    const QCommandLineOption devicesOption(QStringLiteral("devices"),
        QStringLiteral("Extenders (default 12, at least 3)."), QStringLiteral("N"), "12");
    const QCommandLineOption cycleOption(QStringLiteral("cycle"),
        QStringLiteral("Seconds between two drops of the same extender (default 300)."), QStringLiteral("S"),
        "300");
    const QCommandLineOption logOption(QStringLiteral("log"),
        QStringLiteral("Write everything the program logs to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption maxRssOption(QStringLiteral("max-rss-mb"),
        QStringLiteral(
            "Stop early when the process's memory passes this (default 6144), to spare the machine."),
        QStringLiteral("MB"), "6144");
    parser.addOptions({ minutesOption, devicesOption, cycleOption, logOption, maxRssOption });
    parser.process(app);
    const int minutes = std::max(1, parser.value(minutesOption).toInt());
    const int devices = std::clamp(parser.value(devicesOption).toInt(), 3, 250);
    const qint64 cycleMs = std::max<qint64>(90, parser.value(cycleOption).toInt()) * 1000;
    const qint64 endMs = qint64(minutes) * 60000;
    const long maxRssKb = std::max(64L, parser.value(maxRssOption).toLong()) * 1024;

    QFile logFile(parser.value(logOption));
    if (parser.isSet(logOption)) {
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(logFile.fileName()));
            return 2;
        }
        g_log.file = &logFile;
    }
    qInstallMessageHandler(CountMessage);
    g_proc.status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    g_proc.loadavg = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    g_proc.fds = opendir("/proc/self/fd");
    if (g_proc.status < 0 || g_proc.loadavg < 0 || !g_proc.fds) {
        std::fprintf(stderr, "cannot read /proc\n");
        return 2;
    }

    // A settings folder of the run's own, never the user's.
    TestDataHome home;
    VantrelModule::Reset();
    QDir().mkpath(home.SettingsFolder());
    VantrelModule::SettingsFolder = home.SettingsFolder();
    QStringList messages;
    MessageService::SetPresenter(
        [&messages](QWidget*, const QString& message, std::function<void()> dismissed) {
            messages.append(message);
            Print(QStringLiteral("message: ") + message);
            if (dismissed)
                dismissed();
        });

    const QHostAddress pc(PcAddress);
    const quint16 listeners = FreeBlockBelowEphemeral(pc, devices, 21000);
    const quint16 servers
        = FreeBlockBelowEphemeral(pc, devices, quint16(listeners + ((devices + 99) / 100) * 100));
    if (listeners == 0 || servers == 0) {
        std::fprintf(stderr, "no free port block on %s\n", qPrintable(PcAddress));
        return 2;
    }
    QStringList addresses;
    for (int i = 0; i < devices; ++i)
        addresses.append(ExtenderAddress(i));
    if (!LoopbackWall::WriteSettings(home.SettingsFolder(), addresses, 4)) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 2;
    }

    // The simulators, pushing every picture asked for at once.
    std::vector<Track> tracks(static_cast<size_t>(devices));
    PictureKnobs flood;
    flood.Flood = true;
    for (int i = 0; i < devices; ++i) {
        tracks[size_t(i)].sim = std::make_unique<ExtenderSim>(QHostAddress(ExtenderAddress(i)));
        tracks[size_t(i)].sim->SetPictureKnobs(flood);
        if (!tracks[size_t(i)].sim->Start()) {
            std::fprintf(stderr, "extender %s: %s\n", qPrintable(ExtenderAddress(i)),
                qPrintable(tracks[size_t(i)].sim->ErrorString()));
            return 2;
        }
    }
    // Stop/Start/freeze wait for a simulator's thread: done here, off the GUI thread.
    QThread control;
    control.setObjectName(QStringLiteral("soak control"));
    QObject controlContext;
    controlContext.moveToThread(&control);
    control.start();

    Print(QStringLiteral("wall-soak: %1 extenders on %2 upwards, %3 minutes, cycle %4 s, %5 cores, load %6")
              .arg(devices)
              .arg(ExtenderAddress(0))
              .arg(minutes)
              .arg(cycleMs / 1000)
              .arg(QThread::idealThreadCount())
              .arg(LoadAverage(), 0, 'f', 1));
    Print(QStringLiteral("Box %1 drops (stopped %2 s) at %3 + k*%4 s; Box %5 freezes (%6 s) at %7 + k*%4 s")
              .arg(DropperIndex + 1)
              .arg(DropMs / 1000)
              .arg(cycleMs / 5000)
              .arg(cycleMs / 1000)
              .arg(FreezerIndex + 1)
              .arg(FreezeMs / 1000)
              .arg(cycleMs * 3 / 5000));
    Print(OwnNetwork() ? QStringLiteral("Box %1 has its cable pulled (%2 s) at %3 + k*%4 s")
                             .arg(PullerIndex + 1)
                             .arg(PullMs / 1000)
                             .arg(cycleMs * 2 / 5000)
                             .arg(cycleMs / 1000)
                       : QStringLiteral("no network namespace of its own: no pulled cable (see the usage)"));
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    Print(QStringLiteral("picture listeners on %1:%2+, tile servers on %1:%3+, open-file limit %4")
              .arg(PcAddress)
              .arg(listeners)
              .arg(servers)
              .arg(qint64(files.rlim_cur)));

    SourcePreviewWindow window;
    LoopbackWall::Configure(window, PcAddress, listeners, servers);

    QElapsedTimer clock;
    window.Open();
    window.show();
    const QList<KSNSourcePreviewCanvas*> tiles = window.PreviewCanvases();
    if (tiles.size() != devices) {
        std::fprintf(stderr, "the wall has %d tiles for %d extenders\n", int(tiles.size()), devices);
        return 2;
    }
    for (int i = 0; i < devices; ++i) {
        Track& t = tracks[size_t(i)];
        t.tile = tiles[i];
        t.device = window.Model().Devices()[i];
        // When a dead session is noticed, for the time from a fault to its notice.
        if (t.device)
            QObject::connect(t.device, &KSNDevice::BoxDisconnected, tiles[i], [&clock, i] {
                Print(QStringLiteral("[%1] Box %2: session lost, the tile says \"Disconnected From\"")
                          .arg(Clock(clock.elapsed()))
                          .arg(i + 1));
            });
        // Every delivered picture ends with this signal from the tile.
        QObject::connect(tiles[i], &KSNSourcePreviewCanvas::CheckWindowState, tiles[i], [&t, &clock, i] {
            const qint64 now = clock.elapsed();
            ++t.pictures;
            t.lastPictureMs = now;
            if (t.tile)
                t.lastFrame = TestPatternBmp::FrameNumber(t.tile->HTTPPic());
            if (t.awaitingSince) {
                const double seconds = double(now - *t.awaitingSince) / 1000.0;
                t.recoveries.push_back(seconds);
                Print(QStringLiteral("[%1] Box %2: pictures again %3 s after %4")
                          .arg(Clock(now))
                          .arg(i + 1)
                          .arg(seconds, 0, 'f', 1)
                          .arg(t.awaitingWhat));
                t.awaitingSince.reset();
            }
        });
    }

    // No picture arrives before the event loop runs.
    clock.start();

    // The simulators' frame counters, for how far behind each tile is.
    QTimer frameSampler;
    QObject::connect(&frameSampler, &QTimer::timeout, &frameSampler, [&] {
        const qint64 now = clock.elapsed();
        for (Track& t : tracks) {
            t.frames.emplace_back(now, t.sim->NextFrameNumber());
            while (!t.frames.empty() && t.frames.front().first < now - FrameHistoryMs)
                t.frames.pop_front();
        }
    });
    frameSampler.start(FrameSampleMs);

    // Once a second: the worst lag of every tile, and the simulators' session
    // records emptied (they keep every line the wall sends, which would grow).
    QTimer lagSampler;
    QObject::connect(&lagSampler, &QTimer::timeout, &lagSampler, [&] {
        const qint64 now = clock.elapsed();
        for (Track& t : tracks) {
            t.sim->ClearSessions();
            if (t.lastFrame) // else no picture yet
                t.worstLagThisMinute
                    = std::max(t.worstLagThisMinute, Lag(t, now).value_or(FrameHistoryMs / 1000.0));
        }
    });
    lagSampler.start(1000);
    bool stoppedEarly = false;

    // The schedule.
    auto onControl = [&](std::function<void()> work) {
        QMetaObject::invokeMethod(&controlContext, std::move(work), Qt::QueuedConnection);
    };
    auto backOnGui = [&](std::function<void()> work) {
        QMetaObject::invokeMethod(&window, std::move(work), Qt::QueuedConnection);
    };
    auto expectBack = [&](int index, const QString& what) {
        Track& t = tracks[size_t(index)];
        if (t.awaitingSince) {
            ++t.notBack;
            Print(QStringLiteral("[%1] Box %2: still no picture since %3")
                      .arg(Clock(clock.elapsed()))
                      .arg(index + 1)
                      .arg(t.awaitingWhat));
        }
        t.awaitingSince = clock.elapsed();
        t.awaitingWhat = what;
    };
    for (qint64 cycle = 0; cycle < endMs; cycle += cycleMs) {
        const qint64 dropAt = cycle + cycleMs / 5;
        if (dropAt + DropMs + RecoveryReserveMs <= endMs) {
            QTimer::singleShot(int(dropAt), &window, [&] {
                Print(QStringLiteral("[%1] Box %2: extender stops (every port and session closed)")
                          .arg(Clock(clock.elapsed()))
                          .arg(DropperIndex + 1));
                ExtenderSim* sim = tracks[DropperIndex].sim.get();
                onControl([sim] { sim->Stop(); });
            });
            QTimer::singleShot(int(dropAt + DropMs), &window, [&] {
                Print(QStringLiteral("[%1] Box %2: extender starts again")
                          .arg(Clock(clock.elapsed()))
                          .arg(DropperIndex + 1));
                expectBack(DropperIndex, QStringLiteral("the restart"));
                ExtenderSim* sim = tracks[DropperIndex].sim.get();
                onControl([sim, &backOnGui, &clock] {
                    // Its port may still be held for a moment: try again each second.
                    for (int attempt = 0; attempt < 30 && !sim->Start(); ++attempt) {
                        const QString why = sim->ErrorString();
                        backOnGui([why, &clock] {
                            Print(QStringLiteral("[%1] restart failed: %2").arg(Clock(clock.elapsed()), why));
                        });
                        QThread::sleep(1);
                    }
                });
            });
        }
        const qint64 pullAt = cycle + cycleMs * 2 / 5;
        if (pullAt + PullMs + RecoveryReserveMs <= endMs && OwnNetwork() && PullerIndex < devices) {
            QTimer::singleShot(int(pullAt), &window, [&] {
                Print(QStringLiteral("[%1] Box %2: cable pulled (every packet dropped, nothing closed)")
                          .arg(Clock(clock.elapsed()))
                          .arg(PullerIndex + 1));
                onControl([&backOnGui, &clock] {
                    if (!PullCable(ExtenderAddress(PullerIndex)))
                        backOnGui([&clock] {
                            Print(QStringLiteral("[%1] nft failed: no pulled cable")
                                      .arg(Clock(clock.elapsed())));
                        });
                });
            });
            QTimer::singleShot(int(pullAt + PullMs), &window, [&] {
                Print(QStringLiteral("[%1] Box %2: cable back")
                          .arg(Clock(clock.elapsed()))
                          .arg(PullerIndex + 1));
                expectBack(PullerIndex, QStringLiteral("the cable came back"));
                onControl([] { PlugCable(); });
            });
        }
        const qint64 freezeAt = cycle + cycleMs * 3 / 5;
        if (freezeAt + FreezeMs + RecoveryReserveMs <= endMs) {
            QTimer::singleShot(int(freezeAt), &window, [&] {
                Print(
                    QStringLiteral("[%1] Box %2: extender freezes (sockets open, nothing answered or pushed)")
                        .arg(Clock(clock.elapsed()))
                        .arg(FreezerIndex + 1));
                ExtenderSim* sim = tracks[FreezerIndex].sim.get();
                onControl([sim] { sim->SetFrozen(true); });
            });
            QTimer::singleShot(int(freezeAt + FreezeMs), &window, [&] {
                Print(QStringLiteral("[%1] Box %2: extender thaws")
                          .arg(Clock(clock.elapsed()))
                          .arg(FreezerIndex + 1));
                expectBack(FreezerIndex, QStringLiteral("the thaw"));
                ExtenderSim* sim = tracks[FreezerIndex].sim.get();
                onControl([sim] { sim->SetFrozen(false); });
            });
        }
    }

    // Every minute: the process and every tile.
    std::vector<Sample> samples;
    std::vector<bool> liveAtEnd(size_t(devices), false);
    std::vector<bool> currentAtEnd(size_t(devices), false);
    qint64 warningsAtMinute = 0;
    int untruthful = 0; // minute samples of a tile showing an old picture as if live
    auto row = [&](const QString& label, auto value) {
        QString line = QStringLiteral("        %1").arg(label, -10);
        for (int i = 0; i < devices; ++i)
            line += value(tracks[size_t(i)]);
        Print(line);
    };
    auto report = [&] {
        const qint64 now = clock.elapsed();
        Sample s;
        s.minutes = double(now) / 60000.0;
        s.rssKb = StatusField("VmRSS");
        s.threads = int(StatusField("Threads"));
        s.handles = CountHandles();
        samples.push_back(s);
        const qint64 warnings = g_log.warnings.load();
        Print(QStringLiteral(
            "[%1] rss %2 MB  fds %3  threads %4  wall sockets %5 (close-wait %6)  sim sockets %7  "
            "warnings +%8  load %9")
                  .arg(Clock(now))
                  .arg(double(s.rssKb) / 1024.0, 0, 'f', 1)
                  .arg(s.handles.fds)
                  .arg(s.threads)
                  .arg(s.handles.wallSockets)
                  .arg(s.handles.wallCloseWait)
                  .arg(s.handles.simSockets)
                  .arg(warnings - warningsAtMinute)
                  .arg(LoadAverage(), 0, 'f', 1));
        warningsAtMinute = warnings;
        QString header = QStringLiteral("        %1").arg(QStringLiteral("Box"), -10);
        for (int i = 0; i < devices; ++i)
            header += QStringLiteral("%1").arg(i + 1, 7);
        Print(header);
        row(QStringLiteral("pictures"),
            [](const Track& t) { return QStringLiteral("%1").arg(t.pictures - t.picturesAtMinute, 7); });
        row(QStringLiteral("sent"), [](const Track& t) {
            return QStringLiteral("%1").arg(t.sim->PicturesSent() - t.sentAtMinute, 7);
        });
        row(QStringLiteral("failed"), [](const Track& t) {
            return QStringLiteral("%1").arg(t.sim->PicturesFailed() - t.failedAtMinute, 7);
        });
        row(QStringLiteral("age s"), [now](const Track& t) {
            return Fixed(
                t.lastPictureMs < 0 ? std::nullopt : std::optional<double>((now - t.lastPictureMs) / 1000.0),
                7);
        });
        row(QStringLiteral("lag s"), [now](const Track& t) { return Fixed(Lag(t, now), 7); });
        row(QStringLiteral("worst lag"), [](const Track& t) { return Fixed(t.worstLagThisMinute, 7); });
        for (int i = 0; i < devices; ++i) {
            Track& t = tracks[size_t(i)];
            const bool live = t.lastPictureMs >= 0 && now - t.lastPictureMs < LiveMs;
            const std::optional<double> lag = Lag(t, now);
            liveAtEnd[size_t(i)] = live;
            currentAtEnd[size_t(i)] = live && lag && *lag * 1000.0 <= double(CurrentMs);
            if (!live && t.tile && t.device) {
                // Truthful: the status text instead of a picture, or the picture
                // saying how old it is (once it is old enough to say so, and a
                // paint has had a second to show it).
                const bool showsPicture = !t.tile->PictureQueue().LastPicture().isNull();
                const QString note = t.tile->PaintedPictureNote();
                const bool young
                    = t.lastPictureMs >= 0 && now - t.lastPictureMs < TilePainting::StalePictureMs + 1000;
                const bool truthful = !showsPicture || !note.isEmpty() || young;
                if (!truthful)
                    ++untruthful;
                Print(QStringLiteral(
                    "        Box %1 shows no live picture: session %2, grab session %3, tile says "
                    "\"%4\"%5")
                          .arg(i + 1)
                          .arg(t.device->Connected() ? QStringLiteral("up") : QStringLiteral("down"))
                          .arg(t.device->GrabSessionUp() ? QStringLiteral("up") : QStringLiteral("down"))
                          .arg(showsPicture
                                  ? note
                                  : t.tile->PaintedStatusText().replace(QLatin1Char('\n'), QLatin1Char(' ')))
                          .arg(truthful ? QString() : QStringLiteral("  OLD PICTURE SHOWN AS LIVE")));
            }
            t.picturesAtMinute = t.pictures;
            t.sentAtMinute = t.sim->PicturesSent();
            t.failedAtMinute = t.sim->PicturesFailed();
            t.worstLagThisMinute = 0;
        }
    };
    QTimer memoryGuard;
    QObject::connect(&memoryGuard, &QTimer::timeout, &memoryGuard, [&] {
        const long rss = StatusField("VmRSS");
        if (rss <= maxRssKb || stoppedEarly)
            return;
        stoppedEarly = true;
        Print(QStringLiteral("[%1] stopping early: memory %2 MB is past --max-rss-mb")
                  .arg(Clock(clock.elapsed()))
                  .arg(double(rss) / 1024.0, 0, 'f', 1));
        report();
        app.quit();
    });
    memoryGuard.start(5000);
    for (int minute = 1; minute <= minutes; ++minute)
        QTimer::singleShot(minute * 60000, &window, [&, minute] {
            report();
            if (minute == minutes)
                app.quit();
        });

    app.exec();

    // ---- the verdict
    frameSampler.stop();
    lagSampler.stop();
    memoryGuard.stop();
    if (samples.empty()) {
        Print(QStringLiteral("verdict: FAIL (stopped before the first minute)"));
        window.CloseAllDevices();
        control.quit();
        control.wait();
        return 1;
    }
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    long rssMax = 0;
    int fdsMax = 0;
    int threadsMax = 0;
    for (const Sample& s : samples) {
        rssMax = std::max(rssMax, s.rssKb);
        fdsMax = std::max(fdsMax, s.handles.fds - s.handles.simSockets);
        threadsMax = std::max(threadsMax, s.threads);
    }
    // Least-squares slope per 10 minutes over minute 1 to the end.
    auto slope = [&](auto value) {
        const double n = double(samples.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Sample& s : samples) {
            const double x = s.minutes;
            const double y = value(s);
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double d = n * sxx - sx * sx;
        return d == 0 ? 0.0 : 10.0 * (n * sxy - sx * sy) / d;
    };
    const double rssGrowth = double(last.rssKb - first.rssKb) / 1024.0;
    // The simulators live in this process too: their sockets come and go with
    // the schedule's stops and freezes and say nothing of the wall's own.
    const auto wallFiles = [](const Sample& s) { return s.handles.fds - s.handles.simSockets; };
    const int fdGrowth = wallFiles(last) - wallFiles(first);
    const int threadGrowth = last.threads - first.threads;
    // Picture connections come and go: one open per extender is not growth.
    const bool rssOk = rssGrowth <= RssToleranceMb;
    const bool fdsOk = fdGrowth <= devices;
    const bool threadsOk = threadGrowth <= ThreadTolerance;
    Print(QStringLiteral("\nend of run after %1 (minute 1 to the end):").arg(Clock(clock.elapsed())));
    Print(QStringLiteral("  memory : %1 -> %2 MB (%3%4 MB, max %5 MB, slope %6 MB per 10 min)  %7")
              .arg(double(first.rssKb) / 1024.0, 0, 'f', 1)
              .arg(double(last.rssKb) / 1024.0, 0, 'f', 1)
              .arg(rssGrowth >= 0 ? QStringLiteral("+") : QString())
              .arg(rssGrowth, 0, 'f', 1)
              .arg(double(rssMax) / 1024.0, 0, 'f', 1)
              .arg(slope([](const Sample& s) { return double(s.rssKb) / 1024.0; }), 0, 'f', 2)
              .arg(rssOk ? QStringLiteral("no growth") : QStringLiteral("GREW")));
    Print(QStringLiteral("  files  : %1 -> %2 without the simulators' (%3%4, max %5, slope %6 per 10 min; "
                         "wall sockets %7 -> %8)  %9")
              .arg(wallFiles(first))
              .arg(wallFiles(last))
              .arg(fdGrowth >= 0 ? QStringLiteral("+") : QString())
              .arg(fdGrowth)
              .arg(fdsMax)
              .arg(slope([&](const Sample& s) { return double(wallFiles(s)); }), 0, 'f', 1)
              .arg(first.handles.wallSockets)
              .arg(last.handles.wallSockets)
              .arg(fdsOk ? QStringLiteral("no growth") : QStringLiteral("GREW")));
    Print(QStringLiteral("  threads: %1 -> %2 (%3%4, max %5)  %6")
              .arg(first.threads)
              .arg(last.threads)
              .arg(threadGrowth >= 0 ? QStringLiteral("+") : QString())
              .arg(threadGrowth)
              .arg(threadsMax)
              .arg(threadsOk ? QStringLiteral("no growth") : QStringLiteral("GREW")));
    int liveTiles = 0;
    int currentTiles = 0;
    QString notLive;
    QString notCurrent;
    for (int i = 0; i < devices; ++i) {
        liveTiles += liveAtEnd[size_t(i)] ? 1 : 0;
        currentTiles += currentAtEnd[size_t(i)] ? 1 : 0;
        if (!liveAtEnd[size_t(i)])
            notLive += QStringLiteral(" Box %1").arg(i + 1);
        if (!currentAtEnd[size_t(i)])
            notCurrent += QStringLiteral(" Box %1").arg(i + 1);
    }
    Print(QStringLiteral("  tiles live at the end (picture younger than %1 s): %2 of %3%4")
              .arg(double(LiveMs) / 1000.0)
              .arg(liveTiles)
              .arg(devices)
              .arg(notLive.isEmpty() ? QString() : QStringLiteral(", not:") + notLive));
    Print(QStringLiteral("  tiles current at the end (lag at most %1 s): %2 of %3%4")
              .arg(double(CurrentMs) / 1000.0)
              .arg(currentTiles)
              .arg(devices)
              .arg(notCurrent.isEmpty() ? QString() : QStringLiteral(", not:") + notCurrent));
    Print(QStringLiteral("  old pictures shown as live at a minute sample: %1").arg(untruthful));
    for (int index : { DropperIndex, PullerIndex, FreezerIndex }) {
        if (index >= devices || (index == PullerIndex && !OwnNetwork()))
            continue;
        const Track& t = tracks[size_t(index)];
        QString times;
        for (double r : t.recoveries)
            times += QStringLiteral(" %1").arg(r, 0, 'f', 1);
        Print(QStringLiteral("  Box %1 back after (s):%2%3")
                  .arg(index + 1)
                  .arg(times.isEmpty() ? QStringLiteral(" -") : times)
                  .arg(t.notBack + (t.awaitingSince ? 1 : 0) > 0
                          ? QStringLiteral("; not back %1 time(s)").arg(t.notBack + (t.awaitingSince ? 1 : 0))
                          : QString()));
    }
    qint64 pictures = 0;
    for (const Track& t : tracks)
        pictures += t.pictures;
    Print(QStringLiteral("  pictures shown: %1 (%2 per second per tile); log: %3 debug lines, %4 warnings")
              .arg(pictures)
              .arg(double(pictures) / devices / (double(clock.elapsed()) / 1000.0), 0, 'f', 1)
              .arg(g_log.debug.load())
              .arg(g_log.warnings.load()));
    {
        std::lock_guard lock(g_log.mutex);
        for (const auto& [kind, count] : g_log.kinds)
            Print(QStringLiteral("    %1 x %2").arg(count, 8).arg(kind));
    }
    if (stoppedEarly)
        Print(QStringLiteral("  the run was stopped early: memory passed %1 MB").arg(maxRssKb / 1024));
    const bool ok = !stoppedEarly && rssOk && fdsOk && threadsOk && liveTiles == devices
        && currentTiles == devices && untruthful == 0;
    Print(QStringLiteral("verdict: %1").arg(ok ? QStringLiteral("PASS") : QStringLiteral("FAIL")));

    window.CloseAllDevices();
    control.quit();
    control.wait();
    qInstallMessageHandler(nullptr);
    g_log.file = nullptr;
    return ok ? 0 : 1;
}
