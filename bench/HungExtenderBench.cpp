// An extender whose shell port says the wrong thing while its kernel still
// accepts each connect: how many connections and log lines the program makes
// for it per hour, its longest session, what its tile says meanwhile (and
// whether its count of failed attempts is the log's), and how long after the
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
#include <memory>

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
// Each "again" line's count is held against the tile's at that moment.
struct LogCount
{
    static inline int lines = 0;
    static inline int again = 0;
    static inline int tileCount = 0; // the tile's count of failed attempts, as last read
    static inline int againTileShort = 0; // "again" lines whose count the tile had not reached
    static inline int againTileOver = 0;
    static inline QtMessageHandler previous = nullptr;

    static void Keep(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && message.contains(ExtenderAddress)) {
            ++lines;
            if (message.startsWith(QStringLiteral("Connected to")))
                ++again;
            if (message.startsWith(QStringLiteral("Connected to"))
                && message.contains(QLatin1String(" again"))) {
                const int logged = message.endsWith(QLatin1String(" again"))
                    ? 0
                    : message.section(QLatin1Char(' '), -3, -3).toInt();
                againTileShort += tileCount < logged;
                againTileOver += tileCount > logged;
            }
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

// The extender's shell port gone wrong, as the kind says. The kinds that
// answer at times serve those sessions as a plain shell: the prompt, and the
// echo and the prompt for each line.
class WrongShell final : public QObject
{
public:
    // A session as the extender saw it.
    struct Session
    {
        QPointer<QTcpSocket> Socket;
        bool Answering = false;
        // Made while another session was open (the grab's) or as the shell
        // was ending its sessions (the grab reconnecting before the device
        // has seen the drop): not an attempt of the device's own.
        bool Beside = false;
        qint64 Accepted = 0;
        qint64 Ended = -1;
    };

    WrongShell(const QString& kind, qint64 workMs, qint64 answeredMs)
        : m_kind(kind)
        , m_workMs(workMs)
        , m_answeredMs(answeredMs)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &WrongShell::Accept);
        connect(&m_garbage, &QTimer::timeout, this, &WrongShell::SendGarbage);
        m_clock.start();
        if (m_kind == QLatin1String("silent-after-working")) {
            // It worked; its shell stops: every session ends and none answers again.
            QTimer::singleShot(m_workMs, this, [this] {
                m_working = false;
                m_endedAt = m_clock.elapsed();
                for (const QPointer<QTcpSocket>& socket : std::as_const(m_held))
                    if (socket)
                        socket->abort();
            });
        }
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
    QList<Session> sessions;
    int besideUnanswered = 0; // connections made while a session that did not answer was open
    qint64 Now() const { return m_clock.elapsed(); }
    // The attempts that got no answer since the last answering session began,
    // as the extender counts them: the device's own sessions (not one beside
    // another) that ended unanswered since then.
    int FailedSinceAnswer() const
    {
        int failed = 0;
        for (const Session& session : sessions) {
            if (session.Answering)
                failed = 0;
            else if (session.Ended >= 0 && !session.Beside)
                ++failed;
        }
        return failed;
    }
    // The longest session that did not answer, the ones still open to now.
    qint64 LongestUnanswered() const
    {
        qint64 longest = 0;
        for (const Session& session : sessions)
            if (!session.Answering)
                longest = std::max(longest, (session.Ended >= 0 ? session.Ended : Now()) - session.Accepted);
        return longest;
    }

private:
    bool Answers() const
    {
        // Every other: a silent episode, whose connections stay silent until
        // the first of them ends, then an answering one, ended by the shell.
        if (m_kind == QLatin1String("every-other"))
            return m_answering;
        return m_kind == QLatin1String("silent-after-working") && m_working;
    }
    void Accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            accepts.append(m_clock.elapsed());
            m_held.append(socket);
            const auto open = [](const Session& session) { return session.Ended < 0 && session.Socket; };
            besideUnanswered += std::any_of(sessions.cbegin(), sessions.cend(),
                [&open](const Session& session) { return open(session) && !session.Answering; });
            const bool beside = std::any_of(sessions.cbegin(), sessions.cend(), open)
                || (m_endedAt >= 0 && m_clock.elapsed() - m_endedAt < 100);
            const bool answers = Answers();
            const qsizetype index = sessions.size();
            sessions.append({ socket, answers, beside, m_clock.elapsed() });
            connect(socket, &QTcpSocket::disconnected, this, [this, index] {
                Session& session = sessions[index];
                if (session.Ended >= 0)
                    return;
                session.Ended = m_clock.elapsed();
                if (m_kind == QLatin1String("every-other") && !session.Answering && !session.Beside)
                    m_answering = true;
            });
            if (answers && !beside && m_kind == QLatin1String("every-other")) {
                // The shell ends its answering episode after a while, the
                // grab session beside it too.
                QTimer::singleShot(m_answeredMs, this, [this] {
                    m_answering = false;
                    m_endedAt = m_clock.elapsed();
                    for (const Session& session : std::as_const(sessions))
                        if (session.Answering && session.Socket)
                            session.Socket->abort();
                });
            }
            if (answers) {
                ServeShell(socket);
                continue;
            }
            if (m_kind == QLatin1String("garbage-after-login")) {
                socket->write("login: ");
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (socket->readAll().contains('\n') && !m_garbageTo.contains(socket)) {
                        m_garbageTo.append(socket);
                        m_garbage.start(10);
                    }
                });
                continue;
            }
            // Taken in and dropped, so the peer's bytes never fill a window.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            if (m_kind == QLatin1String("prompt"))
                socket->write("login: ");
            else if (m_kind == QLatin1String("close"))
                socket->close();
            else if (m_kind == QLatin1String("garbage")) {
                m_garbageTo.append(socket);
                m_garbage.start(10);
            }
        }
    }
    void ServeShell(QTcpSocket* socket)
    {
        static const QByteArray prompt = "/usr/local/bin # ";
        socket->write(prompt);
        auto input = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, input] {
            *input += socket->readAll();
            qsizetype end = 0;
            while ((end = input->indexOf('\n')) >= 0) {
                socket->write(input->left(end) + "\r\n" + prompt);
                input->remove(0, end + 1);
            }
        });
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
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_garbageTo))
            if (socket && socket->state() == QAbstractSocket::ConnectedState
                && socket->bytesToWrite() < 65536)
                socket->write(piece);
    }

    QString m_kind;
    qint64 m_workMs = 0;
    qint64 m_answeredMs = 0;
    bool m_working = true;
    bool m_answering = false;
    qint64 m_endedAt = -1; // when the shell last ended its sessions
    QTcpServer m_server;
    QTimer m_garbage;
    QList<QPointer<QTcpSocket>> m_held;
    QList<QPointer<QTcpSocket>> m_garbageTo;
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
        QStringLiteral(
            "silent (accepts, never writes), prompt (a login prompt and then nothing), garbage "
            "(endless bytes no shell sends), close (accepts and closes at once), "
            "garbage-after-login (a login prompt, then endless bytes once the name comes), "
            "every-other (a silent session, then answering ones that the shell ends after "
            "--answered-seconds, by turns), silent-after-working (a shell for --work-seconds, then every "
            "session ends and none answers); default silent."),
        QStringLiteral("kind"), QStringLiteral("silent"));
    const QCommandLineOption workOption(QStringLiteral("work-seconds"),
        QStringLiteral("silent-after-working: how long the shell answers first (default 20)."),
        QStringLiteral("s"), QStringLiteral("20"));
    const QCommandLineOption answeredOption(QStringLiteral("answered-seconds"),
        QStringLiteral("every-other: how long an answering session lasts (default 20)."), QStringLiteral("s"),
        QStringLiteral("20"));
    parser.addOptions({ minutesOption, kindOption, workOption, answeredOption });
    parser.process(app);
    const qint64 runMs = qint64(std::clamp(parser.value(minutesOption).toDouble(), 0.1, 30.0) * 60000);
    const QString kind = parser.value(kindOption);
    if (!QStringList { "silent", "prompt", "garbage", "close", "garbage-after-login", "every-other",
            "silent-after-working" }
             .contains(kind)) {
        Print(QStringLiteral("unknown kind: ") + kind);
        return 2;
    }

    WrongShell wrong(kind, qint64(parser.value(workOption).toDouble() * 1000),
        qint64(parser.value(answeredOption).toDouble() * 1000));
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
    // And, as the wall's tile does, at every change while the device is connected.
    QObject::connect(&device, &KSNDevice::StatusChanged, &app, [&] {
        if (device.Connected())
            device.AddPictureReceiver(&tile);
    });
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
    QObject::connect(&device, &KSNDevice::StatusChanged, &app, [&] {
        const DeviceStatus status = device.Status();
        if (!status.Answered)
            LogCount::tileCount = status.FailedAttempts;
    });
    // Once a second, as a person reads the wall: the tile's count against the
    // attempts the extender saw go unanswered.
    int readings = 0;
    int readingsShort = 0;
    int readingsOver = 0;
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, &app, [&] {
        const int tile = device.Status().FailedAttempts;
        const int seen = wrong.FailedSinceAnswer();
        ++readings;
        readingsShort += tile < seen;
        readingsOver += tile > seen;
    });
    reading.start(1000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, sample);
    poll.start(50);

    QElapsedTimer run;
    run.start();
    qint64 wrongMs = 0;
    qint64 longestMs = 0;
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
        reading.stop();
        longestMs = wrong.LongestUnanswered();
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
    Print(
        QStringLiteral("%1 connections beside a session that had not answered").arg(wrong.besideUnanswered));
    Print(QStringLiteral("longest session without an answer %1 s; the tile's count against the extender's "
                         "unanswered sessions, read each second: %2 readings, %3 short, %4 over; against the "
                         "log's \"again\" lines: %5 short, %6 over")
              .arg(double(longestMs) / 1000.0, 0, 'f', 1)
              .arg(readings)
              .arg(readingsShort)
              .arg(readingsOver)
              .arg(LogCount::againTileShort)
              .arg(LogCount::againTileOver));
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
