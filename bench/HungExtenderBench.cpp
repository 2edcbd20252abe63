// An extender whose shell hangs while its kernel still accepts each connect:
// how many lines the program logs for it per hour, and what its tile says
// meanwhile. The extender is a listener on 127.0.93.2 port 23 that accepts and
// never sends a byte; the device is the program's own with its default
// timings, the PC 127.0.93.1. Run it in a network of its own:
//   bash scripts/in-own-network.sh build/bench/hung-extender-bench [--minutes 3]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "preview/TilePainting.h"

namespace {

const QString PcAddress = QStringLiteral("127.0.93.1");
const QString ExtenderAddress = QStringLiteral("127.0.93.2");

void Print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The device's lines at info level and above, as the log file gets them.
struct LogCount
{
    static inline int lines = 0;
    static inline int again = 0;
    static inline QtMessageHandler previous = nullptr;

    static void Keep(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && message.contains(ExtenderAddress)) {
            ++lines;
            if (message.startsWith(QStringLiteral("Connected to")))
                ++again;
            Print(QStringLiteral("  log: ") + message);
        }
        previous(type, context, message);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Log lines and tile texts for a hung extender."));
    parser.addHelpOption();
    const QCommandLineOption minutesOption(QStringLiteral("minutes"),
        QStringLiteral("Length of the run after the first connect (default 3)."), QStringLiteral("m"),
        QStringLiteral("3"));
    parser.addOption(minutesOption);
    parser.process(app);
    const qint64 runMs = qint64(std::clamp(parser.value(minutesOption).toDouble(), 0.1, 30.0) * 60000);

    // Accepts and never answers; what it accepts stays open until the device drops it.
    QTcpServer hung;
    QList<QPointer<QTcpSocket>> held;
    int accepted = 0;
    QObject::connect(&hung, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = hung.nextPendingConnection()) {
            ++accepted;
            held.append(socket);
        }
    });
    if (!hung.listen(QHostAddress(ExtenderAddress), 23)) {
        Print(QStringLiteral("cannot listen: ") + hung.errorString()
            + QStringLiteral(" (run it in a network of its own)"));
        return 2;
    }
    LogCount::previous = qInstallMessageHandler(&LogCount::Keep);

    KSNDevice device(0);
    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.255.255.0");
    device.SetIPAddress(ExtenderAddress);
    device.SetMyName(QStringLiteral("Hung"));
    device.SetMyNIC(adapter);
    device.Load().SetConnectLite(true);

    // How long the tile showed each text (its first line) and how often it changed.
    QMap<QString, qint64> shownMs;
    QString text;
    int changes = 0;
    QElapsedTimer sinceText;
    const auto sample = [&] {
        const QString now = TilePainting::StatusText(device.Status()).section(QLatin1Char('\n'), 0, 0);
        if (now == text)
            return;
        if (sinceText.isValid())
            shownMs[text] += sinceText.elapsed();
        text = now;
        ++changes;
        sinceText.start();
    };
    QObject::connect(&device, &KSNDevice::StatusChanged, &app, sample);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, sample);
    poll.start(50);

    QElapsedTimer run;
    run.start();
    QTimer::singleShot(runMs, &app, [&] {
        sample();
        shownMs[text] += sinceText.elapsed();
        app.quit();
    });
    device.Session().ConnectNow();
    app.exec();
    const qint64 elapsed = run.elapsed();
    const DeviceStatus status = device.Status();
    device.DoClose();
    qInstallMessageHandler(LogCount::previous);

    const double hours = double(elapsed) / 3600000.0;
    Print(QStringLiteral("%1 s: %2 connects accepted, %3 log lines (%4 of them \"Connected ... again\"): "
                         "%5 lines per hour")
              .arg(double(elapsed) / 1000.0, 0, 'f', 0)
              .arg(accepted)
              .arg(LogCount::lines)
              .arg(LogCount::again)
              .arg(double(LogCount::lines) / hours, 0, 'f', 0));
    Print(QStringLiteral("tile: failed attempts at the end %1; %2 text changes; shown:")
              .arg(status.FailedAttempts)
              .arg(changes));
    for (auto it = shownMs.cbegin(); it != shownMs.cend(); ++it)
        Print(QStringLiteral("  %1 s  \"%2\"").arg(double(it.value()) / 1000.0, 6, 'f', 1).arg(it.key()));
    return 0;
}
