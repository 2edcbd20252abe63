// An extender that answers its shell but whose pushes bring nothing: how many
// grab lines the wall sends it per minute of silence, and how long after it
// sends again the tile has its first picture. The extender is the simulator in
// this process on 127.0.91.2, the device the program's own with its default
// timings, the PC 127.0.91.1. Run it in a network of its own:
//   bash scripts/in-own-network.sh build/bench/silent-extender-bench [--silence 60] [--rounds 5]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/picture/CaptureImageReceiver.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

const QString PcAddress = QStringLiteral("127.0.91.1");
const QString SimAddress = QStringLiteral("127.0.91.2");

void Print(const QString& line)
{
    // Flushes after every line, so progress shows at once even when stdout is a pipe.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Receives the device's pictures as a tile would, but only counts them.
struct Tile final : CaptureImageReceiver
{
    int pictures = 0;
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

// Runs the event loop until done() or the time is up; false when it ran out.
bool WaitFor(const std::function<bool()>& done, qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    // Checks both done() and its own clock every 10 ms, so the wait ends within about 10 ms of
    // either.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() >= ms)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    // done() is asked once more, so a condition that turned true at the deadline still counts.
    return done();
}

// Grab lines the extender has received so far, on every session.
qsizetype GrabLines(const ExtenderSim& sim)
{
    const QStringList lines = sim.AllLines();
    // Lines holding /dev/videoip count as grab lines; AllLines covers everything since the start,
    // so callers subtract a count taken earlier.
    return std::count_if(lines.cbegin(), lines.cend(),
        [](const QString& line) { return line.contains(QStringLiteral("/dev/videoip")); });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Grab lines to a silent extender, and its recovery."));
    parser.addHelpOption();
    const QCommandLineOption silenceOption(QStringLiteral("silence"),
        QStringLiteral("Least length of each silence; up to a watchdog period is added (default 60)."),
        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("Silences, each followed by pictures (default 3)."), QStringLiteral("n"),
        QStringLiteral("3"));
    parser.addOptions({ silenceOption, roundsOption });
    parser.process(app);
    // Fractional seconds work: 1.5 becomes 1500 ms.
    const qint64 silenceMs = qint64(parser.value(silenceOption).toDouble() * 1000);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    ExtenderSim sim(SimAddress);
    PictureKnobs paced;
    paced.PicturesPerSecond = PictureKnobs::PlayedPerSecond;
    PictureKnobs silent = paced;
    silent.NoPush = true;
    // Pictures flow at the played rate from the start.
    sim.SetPictureKnobs(paced);
    if (!sim.Start()) {
        Print(QStringLiteral("the simulator did not start: ") + sim.ErrorString()
            + QStringLiteral(" (run it in a network of its own)"));
        return 2;
    }
    KSNDevice device(0);
    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.255.255.0");
    device.SetIPAddress(SimAddress);
    device.SetMyName(QStringLiteral("Silent"));
    device.SetMyNIC(adapter);
    bool loaded = false;
    device.Load().SetConnectLite(true);
    device.SetParametersLoadedHandler([&loaded](KSNDevice*) { loaded = true; });
    device.Session().ConnectNow();
    // Waits up to 30 s for the parameters to load; exit code 2 marks a failed setup rather than a
    // result.
    if (!WaitFor([&loaded] { return loaded; }, 30000)) {
        Print(QStringLiteral("the extender's parameters never loaded"));
        return 2;
    }
    Tile tile;
    device.AddPictureReceiver(&tile);
    // Twenty pictures show that the flow works before any silence is measured.
    if (!WaitFor([&tile] { return tile.pictures >= 20; }, 30000)) {
        Print(QStringLiteral("no pictures before the silence"));
        return 2;
    }
    Print(QStringLiteral("silence %1 s, %2 rounds; batch write-off %3 ms, watchdog %4 ms")
              .arg(double(silenceMs) / 1000.0)
              .arg(rounds)
              .arg(device.Context().Capture.BatchIdleMs)
              .arg(device.Context().Capture.PictureWatchdogMs));
    std::vector<double> perMinute;
    std::vector<qint64> recoveries;
    for (int round = 1; round <= rounds; ++round) {
        sim.SetPictureKnobs(silent);
        // What was asked before the silence is used up first.
        const int before = tile.pictures;
        // bounded(2000) adds 0 to 1999 ms, so this waits from 1 s to just under 3 s, and the
        // silence starts at a varying point.
        WaitFor([] { return false; }, 1000 + QRandomGenerator::global()->bounded(2000));
        const qsizetype linesBefore = GrabLines(sim);
        QElapsedTimer silence;
        // With --silence 60 and a watchdog of 10000 ms, the timed silence lasts from 60 s to just
        // under 70 s.
        silence.start();
        // Ended at any point of the watchdog's period.
        WaitFor([] { return false; },
            silenceMs + QRandomGenerator::global()->bounded(device.Context().Capture.PictureWatchdogMs));
        const qsizetype lines = GrabLines(sim) - linesBefore;
        // Gives the rate per minute over the measured time: 15 lines in 75000 ms gives 12.
        perMinute.push_back(double(lines) * 60000.0 / double(silence.elapsed()));
        // Counted from before the lead wait of 1 to 3 s, so pictures asked before the silence are
        // included.
        const int during = tile.pictures - before;
        sim.SetPictureKnobs(paced);
        const int after = tile.pictures;
        QElapsedTimer recovery;
        recovery.start();
        // A round with no picture within 60 s is printed as never and left out of recoveries.
        const bool back = WaitFor([&tile, after] { return tile.pictures > after; }, 60000);
        if (back)
            recoveries.push_back(recovery.elapsed());
        Print(QStringLiteral("round %1: %2 grab lines per minute of silence (%3 pictures in it); first "
                             "picture %4 s after it ended")
                  .arg(round)
                  .arg(perMinute.back(), 0, 'f', 0)
                  .arg(during)
                  .arg(back ? QString::number(double(recovery.elapsed()) / 1000.0, 'f', 2)
                            : QStringLiteral("never")));
        // Waits for twenty more pictures before the next round, so each silence starts from a
        // steady flow.
        WaitFor([&tile, after] { return tile.pictures >= after + 20; }, 30000);
    }
    std::sort(recoveries.begin(), recoveries.end());
    std::sort(perMinute.begin(), perMinute.end());
    // Each median takes the element at size / 2 of the sorted values: the middle of 3, the upper
    // middle of 4; perMinute is never empty, since rounds is at least 1.
    Print(QStringLiteral("grab lines per minute: median %1; recovery: median %2 s, max %3 s (%4 of %5)")
              .arg(perMinute[perMinute.size() / 2], 0, 'f', 0)
              .arg(recoveries.empty()
                      ? QStringLiteral("-")
                      : QString::number(double(recoveries[recoveries.size() / 2]) / 1000.0, 'f', 2))
              .arg(recoveries.empty() ? QStringLiteral("-")
                                      : QString::number(double(recoveries.back()) / 1000.0, 'f', 2))
              .arg(recoveries.size())
              .arg(rounds));
    // Takes the stack-local tile off the device before the device closes.
    device.RemovePictureReceiver(&tile);
    device.DoClose();
    return 0;
}
