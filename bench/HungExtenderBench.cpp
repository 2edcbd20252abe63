// An extender whose shell port says the wrong thing while its kernel still
// accepts each connect: how many connections and log lines the program makes
// for it per hour, what its tile says meanwhile, and how long after the
// extender answers again its tile is live. The extender is a listener on
// 127.0.93.2 port 23 of the chosen kind, then a simulated extender on the
// same address; the device is the program's own with its default timings, the
// PC 127.0.93.1. Run it in a network of its own:
//   bash scripts/in-own-network.sh build/bench/hung-extender-bench [--kind prompt] [--minutes 3]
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
#include <limits>

#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/picture/CaptureImageReceiver.h"
#include "preview/TilePainting.h"
#include "tools/extender-sim/ExtenderSim.h"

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

struct Tile final : CaptureImageReceiver
{
    int pictures = 0;
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

// The extender's shell port gone wrong, as the kind says.
class WrongShell final : public QObject
{
public:
    explicit WrongShell(const QString& kind)
        : m_kind(kind)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &WrongShell::Accept);
        connect(&m_garbage, &QTimer::timeout, this, &WrongShell::SendGarbage);
        m_clock.start();
    }

    bool Listen() { return m_server.listen(QHostAddress(ExtenderAddress), 23); }
    QString Error() const { return m_server.errorString(); }
    // The extender comes back: the port and every session close.
    void Close()
    {
        m_server.close();
        m_garbage.stop();
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_held))
            if (socket)
                socket->abort();
    }
    QList<qint64> accepts;

private:
    void Accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            accepts.append(m_clock.elapsed());
            m_held.append(socket);
            // Taken in and dropped, so the peer's bytes never fill a window.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            if (m_kind == QLatin1String("prompt"))
                socket->write("login: ");
            else if (m_kind == QLatin1String("close"))
                socket->close();
            else if (m_kind == QLatin1String("garbage"))
                m_garbage.start(10);
        }
    }
    void SendGarbage()
    {
        // Neither a prompt nor a shell's reply: no line end, no word a shell says.
        static const QByteArray piece = [] {
            QByteArray bytes;
            for (int i = 0; i < 4096; ++i)
                bytes += char((i * 37 + 11) % 256 == '\n' ? 0x7f : (i * 37 + 11) % 256);
            return bytes;
        }();
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_held))
            if (socket && socket->state() == QAbstractSocket::ConnectedState
                && socket->bytesToWrite() < 65536)
                socket->write(piece);
    }

    QString m_kind;
    QTcpServer m_server;
    QTimer m_garbage;
    QList<QPointer<QTcpSocket>> m_held;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Connections, log lines and tile texts for an extender whose shell says the wrong thing."));
    parser.addHelpOption();
    const QCommandLineOption minutesOption(QStringLiteral("minutes"),
        QStringLiteral("Length of the wrong phase after the first connect (default 3)."), QStringLiteral("m"),
        QStringLiteral("3"));
    const QCommandLineOption kindOption(QStringLiteral("kind"),
        QStringLiteral("silent (accepts, never writes), prompt (a login prompt and then nothing), garbage "
                       "(endless bytes no shell sends), close (accepts and closes at once); default silent."),
        QStringLiteral("kind"), QStringLiteral("silent"));
    parser.addOptions({ minutesOption, kindOption });
    parser.process(app);
    const qint64 runMs = qint64(std::clamp(parser.value(minutesOption).toDouble(), 0.1, 30.0) * 60000);
    const QString kind = parser.value(kindOption);
    if (!QStringList { "silent", "prompt", "garbage", "close" }.contains(kind)) {
        Print(QStringLiteral("unknown kind: ") + kind);
        return 2;
    }

    WrongShell wrong(kind);
    if (!wrong.Listen()) {
        Print(QStringLiteral("cannot listen: ") + wrong.Error()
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
    // As a tile does: the pictures are asked for at every load's end.
    Tile tile;
    QObject::connect(
        &device.Load(), &KSNDeviceLoad::ParametersLoaded, &app, [&] { device.AddPictureReceiver(&tile); });
    int grabSessions = 0;
    QObject::connect(
        &device.Capture(), &KSNDeviceCapture::GrabSessionChanged, &app, [&](bool up) { grabSessions += up; });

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
    qint64 wrongMs = 0;
    int failedAtEnd = 0;
    int grabsWhileWrong = 0;
    int loadsWhileWrong = 0;
    int loads = 0;
    int linesWhileWrong = 0;
    QObject::connect(&device.Load(), &KSNDeviceLoad::ParametersLoaded, &app, [&] { ++loads; });
    ExtenderSim sim { QHostAddress(ExtenderAddress) };
    QElapsedTimer sinceAnswer;
    qint64 liveMs = -1;
    QTimer::singleShot(runMs, &app, [&] {
        sample();
        shownMs[text] += sinceText.elapsed();
        sinceText.start();
        wrongMs = run.elapsed();
        failedAtEnd = device.Status().FailedAttempts;
        grabsWhileWrong = grabSessions;
        loadsWhileWrong = loads;
        linesWhileWrong = LogCount::lines;
        // The extender answers again, with pictures.
        wrong.Close();
        PictureKnobs paced;
        paced.PicturesPerSecond = PictureKnobs::PlayedPerSecond;
        sim.SetPictureKnobs(paced);
        if (!sim.Start()) {
            Print(QStringLiteral("the simulator did not start: ") + sim.ErrorString());
            app.exit(2);
            return;
        }
        sinceAnswer.start();
        const int before = tile.pictures;
        auto* live = new QTimer(&app);
        QObject::connect(live, &QTimer::timeout, &app, [&, before, live] {
            if (tile.pictures > before) {
                liveMs = sinceAnswer.elapsed();
                live->stop();
                app.quit();
            } else if (sinceAnswer.elapsed() > 120000) {
                live->stop();
                app.quit();
            }
        });
        live->start(5);
    });
    device.Session().ConnectNow();
    const int status = app.exec();
    device.DoClose();
    sim.Stop();
    qInstallMessageHandler(LogCount::previous);
    if (status != 0)
        return status;

    const double hours = double(wrongMs) / 3600000.0;
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (qsizetype i = 1; i < wrong.accepts.size(); ++i)
        shortest = std::min(shortest, wrong.accepts.at(i) - wrong.accepts.at(i - 1));
    Print(QStringLiteral(
        "%1 (%2 s): %3 connections (%4 an hour, the shortest gap %5 ms), %6 log lines (%7 an hour), "
        "%8 grab sessions opened, %9 loads ended")
              .arg(kind)
              .arg(double(wrongMs) / 1000.0, 0, 'f', 0)
              .arg(wrong.accepts.size())
              .arg(double(wrong.accepts.size()) / hours, 0, 'f', 0)
              .arg(wrong.accepts.size() > 1 ? shortest : -1)
              .arg(linesWhileWrong)
              .arg(double(linesWhileWrong) / hours, 0, 'f', 0)
              .arg(grabsWhileWrong)
              .arg(loadsWhileWrong));
    Print(QStringLiteral("tile: failed attempts at the end %1; %2 text changes; shown:")
              .arg(failedAtEnd)
              .arg(changes));
    for (auto it = shownMs.cbegin(); it != shownMs.cend(); ++it)
        Print(QStringLiteral("  %1 s  \"%2\"").arg(double(it.value()) / 1000.0, 6, 'f', 1).arg(it.key()));
    Print(liveMs >= 0 ? QStringLiteral("answered again: the tile live %1 s later, %2 \"again\" lines in all")
                            .arg(double(liveMs) / 1000.0, 0, 'f', 1)
                            .arg(LogCount::again)
                      : QStringLiteral("answered again: no picture within 120 s"));
    return 0;
}
