// Starts of the program, one after another, on a wall of simulated extenders:
// how long after each start every tile has its first picture. The extenders
// are one extender-sim process on 127.0.0.2 upwards, left running across the
// starts as real ones would be; the program is the real one (offscreen),
// started afresh for each run from a settings file of its own, as run.sh's
// demo starts it. A tile counts as live once its picture server answers with
// a PNG. Nothing reserves ports: the picture listeners' ports (45000 up) lie
// in the kernel's ephemeral range, as on a PC.
// It binds the extenders' and the tiles' fixed ports, so it runs in a network
// of its own (scripts/in-own-network.sh); bench/README.md has the command.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

void Print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString Seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2);
}

QString Address(int device)
{
    return QStringLiteral("127.0.0.%1").arg(device + 2);
}

bool WriteSettings(const QString& dataHome, int devices, int columns)
{
    const QString folder = dataHome + QStringLiteral("/Brimvale/Vantrel");
    if (!QDir().mkpath(folder))
        return false;
    QFile file(folder + QStringLiteral("/VantrelSettings"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "NIC,-1\nNumber of Devices," + QByteArray::number(devices) + "\nNumber of Columns,"
        + QByteArray::number(columns) + "\nAll On Screen,True\nLabels Visible,True\n";
    for (int i = 0; i < devices; ++i)
        text += "Box " + QByteArray::number(i + 1) + ',' + Address(i).toLatin1() + '\n';
    text += "&h00FFFFFF";
    return file.write(text) == text.size();
}

// One probe of a tile's picture server: asks for the picture, and says
// whether a PNG came back and whether the server answered at all. It connects from an address of its own, so
// its ports never collide with the program's listeners on 127.0.0.1.
class Probe final : public QObject
{
public:
    Probe(quint16 port, std::function<void(bool, bool)> done)
        : m_port(port)
        , m_done(std::move(done))
    {
        connect(&m_socket, &QTcpSocket::connected, this,
            [this] { m_socket.write(QByteArrayLiteral("GET / HTTP/1.0\r\n\r\n")); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_got += m_socket.readAll();
            if (m_got.size() >= 4)
                Finish(m_got.startsWith("\x89PNG"));
        });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { Finish(m_got.startsWith("\x89PNG")); });
        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, [this] { Finish(false); });
    }

    // Separate from the constructor: a connect may fail at once.
    void Start()
    {
        m_timeout.start(2000);
        if (!m_socket.bind(QHostAddress(ProbeAddress))) {
            Finish(false);
            return;
        }
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
    }

private:
    void Finish(bool png)
    {
        if (!m_done)
            return;
        m_timeout.stop();
        // Closed with a reset, so a probe leaves no closing connection
        // behind to hold its port: there is one every 100 ms per tile.
        if (m_socket.socketDescriptor() >= 0) {
            const linger reset { 1, 0 };
            ::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        m_socket.abort();
        auto done = std::move(m_done);
        m_done = nullptr;
        done(png, !m_got.isEmpty());
    }

    static constexpr const char* ProbeAddress = "127.0.1.1";
    quint16 m_port = 0;
    QTcpSocket m_socket;
    QTimer m_timeout;
    QByteArray m_got;
    std::function<void(bool, bool)> m_done;
};

struct RunResult
{
    std::optional<qint64> allLiveMs;
    int liveAtGoal = 0;
    QStringList inUse; // the program's "in use" lines
    int silences = 0; // the program's "No picture for" lines: a tile's watchdog restarted its capture
    int silencesWithPushes = 0; // of them, with pushes of that extender completed within the silence
    int negativeTimers = 0; // Qt's "Timers cannot have negative" warnings
    int stalled = 0; // picture connections dropped as stalled
    std::optional<qint64> firstAnswerMs; // the first answer of any tile's picture server
};

// When each extender completed a push (the simulator's reports, one a second
// at most), on the bench's clock.
QElapsedTimer g_clock;
QHash<QString, std::vector<qint64>> g_pushes;

void TakePushReports(const QByteArray& lines)
{
    static QByteArray partial;
    partial += lines;
    qsizetype end = 0;
    while ((end = partial.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = partial.left(end).trimmed().split(' ');
        partial.remove(0, end + 1);
        if (words.size() == 3 && words[0] == "pushed")
            g_pushes[QString::fromLatin1(words[1])].push_back(g_clock.elapsed());
    }
}

// Counts the watchdog's restarts in the program's lines, and those during
// which the extender's pushes still completed (so its pictures were on their
// way, not missing).
void CountSilences(const QList<QPair<qint64, QByteArray>>& lines, RunResult& result)
{
    static const QRegularExpression silence(
        QStringLiteral("No picture for (\\d+) ms from .* (\\d+\\.\\d+\\.\\d+\\.\\d+) - restarting"));
    // Not a structured binding: clang before 16 cannot capture one in the lambda below.
    for (const auto& stamped : lines) {
        const qint64 at = stamped.first;
        const QString text = QString::fromLocal8Bit(stamped.second);
        if (text.contains(QLatin1String("Timers cannot have negative")))
            ++result.negativeTimers;
        if (text.contains(QLatin1String("Picture connection stalled")))
            ++result.stalled;
        const QRegularExpressionMatch match = silence.match(text);
        if (!match.hasMatch())
            continue;
        ++result.silences;
        const qint64 period = match.captured(1).toLongLong();
        const std::vector<qint64>& pushes = g_pushes.value(match.captured(2));
        // A report comes up to a second after its push.
        if (std::any_of(pushes.begin(), pushes.end(),
                [at, period](qint64 push) { return push > at - period + 1000 && push <= at; }))
            ++result.silencesWithPushes;
    }
}

RunResult RunOnce(const QString& program, const QString& dataHome, int devices, qint64 goalMs,
    qint64 giveUpMs, const QString& logFile)
{
    RunResult result;
    QProcess wall;
    wall.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    wall.setProcessEnvironment(environment);
    QByteArray output;
    // Each line with when it came.
    QList<QPair<qint64, QByteArray>> lines;
    qsizetype stamped = 0;
    const auto stamp = [&] {
        qsizetype end = 0;
        while ((end = output.indexOf('\n', stamped)) >= 0) {
            lines.append({ g_clock.elapsed(), output.mid(stamped, end - stamped) });
            stamped = end + 1;
        }
    };
    QObject::connect(&wall, &QProcess::readyRead, [&] {
        output += wall.readAll();
        stamp();
    });

    std::vector<qint64> liveAt(size_t(devices), -1);
    std::vector<std::unique_ptr<Probe>> probes(static_cast<size_t>(devices));
    int live = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (live == devices || clock.elapsed() >= giveUpMs) {
            loop.quit();
            return;
        }
        for (int i = 0; i < devices; ++i) {
            if (liveAt[size_t(i)] >= 0 || probes[size_t(i)])
                continue;
            probes[size_t(i)] = std::make_unique<Probe>(quint16(8001 + i), [&, i](bool png, bool answered) {
                // Deleted from the loop, not from inside its own signal.
                probes[size_t(i)].release()->deleteLater();
                if (answered && !result.firstAnswerMs)
                    result.firstAnswerMs = clock.elapsed();
                if (png && liveAt[size_t(i)] < 0) {
                    liveAt[size_t(i)] = clock.elapsed();
                    ++live;
                }
            });
            probes[size_t(i)]->Start();
        }
    });
    clock.start();
    const qint64 startedAt = g_clock.elapsed();
    wall.start(program, {});
    poll.start(100);
    loop.exec();
    poll.stop();
    probes.clear();
    if (live == devices)
        result.allLiveMs = *std::max_element(liveAt.begin(), liveAt.end());
    result.liveAtGoal = int(
        std::count_if(liveAt.begin(), liveAt.end(), [goalMs](qint64 at) { return at >= 0 && at <= goalMs; }));

    wall.terminate();
    if (!wall.waitForFinished(10000)) {
        wall.kill();
        wall.waitForFinished(5000);
    }
    output += wall.readAll();
    stamp();
    CountSilences(lines, result);
    if (!logFile.isEmpty()) {
        QFile log(logFile);
        // Each line with the seconds since the start at which it came.
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (const auto& [at, line] : std::as_const(lines))
                log.write(QByteArray::number(double(at - startedAt) / 1000.0, 'f', 2) + ' ' + line + '\n');
        }
    }
    for (const QByteArray& line : output.split('\n')) {
        if (line.contains(" in use"))
            result.inUse.append(QString::fromLocal8Bit(line));
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Starts of the program on a wall of simulated extenders."));
    parser.addHelpOption();
    const QCommandLineOption programOption(
        QStringLiteral("program"), QStringLiteral("The program (vantrel)."), QStringLiteral("path"));
    const QCommandLineOption simOption(
        QStringLiteral("sim"), QStringLiteral("The extender simulator."), QStringLiteral("path"));
    const QCommandLineOption devicesOption(
        QStringLiteral("devices"), QStringLiteral("Extenders (default 64)."), QStringLiteral("N"), "64");
    const QCommandLineOption runsOption(
        QStringLiteral("runs"), QStringLiteral("Starts (default 30)."), QStringLiteral("N"), "30");
    const QCommandLineOption goalOption(QStringLiteral("goal"),
        QStringLiteral("Every tile live this long after the start (default 10)."), QStringLiteral("s"), "10");
    const QCommandLineOption giveUpOption(QStringLiteral("give-up"),
        QStringLiteral("A run ends this long after its start (default 40)."), QStringLiteral("s"), "40");
    const QCommandLineOption rangeOption(QStringLiteral("port-range"),
        QStringLiteral("Sets this network's ephemeral port range first, e.g. 44990-45200, which makes "
                       "collisions with the listeners' ports likely."),
        QStringLiteral("low-high"));
    const QCommandLineOption logOption(QStringLiteral("logs"),
        QStringLiteral("Folder for each run's program output (run-N.log)."), QStringLiteral("folder"));
    parser.addOptions({ programOption, simOption, devicesOption, runsOption, goalOption, giveUpOption,
        rangeOption, logOption });
    parser.process(app);
    const QString program = parser.value(programOption);
    const QString sim = parser.value(simOption);
    const int devices = std::clamp(parser.value(devicesOption).toInt(), 1, 200);
    const int runs = std::max(parser.value(runsOption).toInt(), 1);
    const qint64 goalMs = qint64(parser.value(goalOption).toDouble() * 1000);
    const qint64 giveUpMs = std::max(qint64(parser.value(giveUpOption).toDouble() * 1000), goalMs);
    if (program.isEmpty() || sim.isEmpty()) {
        Print(QStringLiteral("usage: wall-start-bench --program VANTREL --sim EXTENDER-SIM [options]"));
        return 2;
    }
    // Only loopback: the extenders' and tiles' fixed ports must not meet anything else.
    if (QNetworkInterface::allInterfaces().size() != 1) {
        Print(QStringLiteral("run this in a network of its own: bash scripts/in-own-network.sh %1 ...")
                  .arg(QString::fromLocal8Bit(argv[0])));
        return 2;
    }
    const QString rangeFile = QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range");
    if (parser.isSet(rangeOption)) {
        QFile range(rangeFile);
        const QByteArray wanted
            = parser.value(rangeOption).replace(QLatin1Char('-'), QLatin1Char(' ')).toLatin1();
        if (!range.open(QIODevice::WriteOnly) || range.write(wanted + '\n') < 0) {
            Print(QStringLiteral("cannot set the port range: ") + range.errorString());
            return 2;
        }
    }
    QFile range(rangeFile);
    const QString rangeText = range.open(QIODevice::ReadOnly)
        ? QString::fromLatin1(range.readAll().simplified())
        : QStringLiteral("unknown");

    QTemporaryDir dataHome;
    if (!dataHome.isValid() || !WriteSettings(dataHome.path(), devices, 8)) {
        Print(QStringLiteral("cannot write the settings file"));
        return 2;
    }
    QProcess extenders;
    extenders.setProcessChannelMode(QProcess::MergedChannels);
    g_clock.start();
    extenders.start(sim,
        { QStringLiteral("--count"), QString::number(devices), QStringLiteral("--first"), Address(0),
            QStringLiteral("--report-pushes") });
    int serving = 0;
    QByteArray simOutput;
    QElapsedTimer simClock;
    simClock.start();
    while (serving < devices && simClock.elapsed() < 30000 && extenders.state() != QProcess::NotRunning) {
        extenders.waitForReadyRead(500);
        simOutput += extenders.readAll();
        serving = int(simOutput.count("serving "));
    }
    if (serving < devices) {
        Print(QStringLiteral("the simulator did not start: ") + QString::fromLocal8Bit(simOutput));
        return 2;
    }
    // Of its output only the push reports are kept.
    QObject::connect(
        &extenders, &QProcess::readyRead, [&extenders] { TakePushReports(extenders.readAll()); });
    const QString logs = parser.value(logOption);
    if (!logs.isEmpty())
        QDir().mkpath(logs);

    Print(QStringLiteral("%1 extenders on %2 to %3, %4 starts, ephemeral ports %5, goal %6 s")
              .arg(devices)
              .arg(Address(0), Address(devices - 1))
              .arg(runs)
              .arg(rangeText)
              .arg(double(goalMs) / 1000.0));
    std::vector<qint64> times;
    int overGoal = 0;
    int neverAllLive = 0;
    int withInUse = 0;
    int silences = 0;
    int silencesWithPushes = 0;
    int negativeTimers = 0;
    for (int run = 1; run <= runs; ++run) {
        const QString logFile
            = logs.isEmpty() ? QString() : QStringLiteral("%1/run-%2.log").arg(logs).arg(run);
        const RunResult result = RunOnce(program, dataHome.path(), devices, goalMs, giveUpMs, logFile);
        QString line
            = QStringLiteral("run %1: all live %2 s, live at %3 s: %4/%5, \"in use\" lines: %6, "
                             "watchdog restarts: %7 (%8 while the extender's pushes completed), "
                             "negative timers: %9, stalled connections: %10, first answer %11 s")
                  .arg(run, 2)
                  .arg(result.allLiveMs ? Seconds(*result.allLiveMs) : QStringLiteral("never"))
                  .arg(double(goalMs) / 1000.0)
                  .arg(result.liveAtGoal)
                  .arg(devices)
                  .arg(result.inUse.size())
                  .arg(result.silences)
                  .arg(result.silencesWithPushes)
                  .arg(result.negativeTimers)
                  .arg(result.stalled)
                  .arg(result.firstAnswerMs ? Seconds(*result.firstAnswerMs) : QStringLiteral("never"));
        silences += result.silences;
        silencesWithPushes += result.silencesWithPushes;
        negativeTimers += result.negativeTimers;
        Print(line);
        for (const QString& inUse : result.inUse.mid(0, 3))
            Print(QStringLiteral("    ") + inUse);
        if (result.allLiveMs)
            times.push_back(*result.allLiveMs);
        else
            ++neverAllLive;
        if (!result.allLiveMs || *result.allLiveMs > goalMs)
            ++overGoal;
        if (!result.inUse.isEmpty())
            ++withInUse;
    }
    extenders.terminate();
    if (!extenders.waitForFinished(5000))
        extenders.kill();

    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        Print(QStringLiteral("all live: min %1 s, median %2 s, max %3 s (of %4 runs where every tile came)")
                  .arg(Seconds(times.front()), Seconds(times[times.size() / 2]), Seconds(times.back()))
                  .arg(times.size()));
    }
    Print(
        QStringLiteral("runs over %1 s: %2 of %3 (never all live: %4); runs with a listener port in use: %5")
            .arg(double(goalMs) / 1000.0)
            .arg(overGoal)
            .arg(runs)
            .arg(neverAllLive)
            .arg(withInUse));
    Print(QStringLiteral("watchdog restarts: %1, of them while the extender's pushes completed: %2; negative "
                         "timer warnings: %3")
              .arg(silences)
              .arg(silencesWithPushes)
              .arg(negativeTimers));
    Print(overGoal == 0 ? QStringLiteral("verdict: PASS") : QStringLiteral("verdict: FAIL"));
    return overGoal == 0 ? 0 : 1;
}
