// The built program, on an X display of its own with pictures flowing from
// simulated extenders, ended each way it can end from outside: its display
// goes away (Qt's X11 plugin then calls exit() from inside the event loop), or
// it is sent SIGTERM, SIGINT or SIGHUP. It must end by itself with its status,
// never by a crash, and write no crash log. It runs in the network namespace
// that tests/support/own-network.sh gives it: the program listens on its
// fixed ports there.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

constexpr int Extenders = 8;
constexpr quint16 FirstPictureServerPort = 8001; // the program's own: tile i on 8001 + i

bool OwnNetwork()
{
    return qEnvironmentVariable("VANTREL_OWN_NETWORK") == QStringLiteral("1");
}

// The newest picture a tile's server hands out; empty while it has none.
QByteArray TilePicture(int tile)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(FirstPictureServerPort + tile));
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET / HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer.startsWith("\x89PNG") ? answer : QByteArray();
}

QStringList CrashLogs(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("VantrelCrashLog_*") }, QDir::Files);
}

void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// The simulator, the display and the program, ended in reverse at the end.
struct Run
{
    QTemporaryDir work;
    QProcess simulator;
    QProcess display;
    QProcess program;
    QString settingsFolder;

    ~Run()
    {
        Stop(program);
        Stop(display);
        Stop(simulator);
    }
};

} // namespace

class TestProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void EndsByItselfWithoutCrashLog_data();
    void EndsByItselfWithoutCrashLog();

private:
    // Starts everything, waits for pictures to flow, ends the program.
    void StartAndEnd(int signal, int exitCode);
};

void TestProgramEnd::initTestCase()
{
    if (!OwnNetwork())
        QSKIP("needs a network of its own (tests/support/own-network.sh): the program takes fixed ports");
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed (scripts/install-deps.sh installs it)");
    QVERIFY(QFileInfo(QStringLiteral(VANTREL_PROGRAM)).isExecutable());
    QVERIFY(QFileInfo(QStringLiteral(VANTREL_EXTENDER_SIM)).isExecutable());
}

void TestProgramEnd::EndsByItselfWithoutCrashLog_data()
{
    QTest::addColumn<int>("signal"); // sent to the program; 0: the display goes away
    QTest::addColumn<int>("exitCode");
    // A crash at exit()'s teardown needs a picture being scaled just then.
    QTest::addColumn<int>("tries");

    // Qt's X11 plugin ends a program whose display broke with status 1, as
    // Xlib does.
    QTest::newRow("display goes away") << 0 << 1 << 3;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 0 << 1;
    QTest::newRow("SIGINT") << int(SIGINT) << 0 << 1;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 0 << 1;
}

void TestProgramEnd::EndsByItselfWithoutCrashLog()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(int, tries);

    for (int attempt = 1; attempt <= tries; ++attempt) {
        StartAndEnd(signal, exitCode);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("at try %1 of %2").arg(attempt).arg(tries)));
    }
}

void TestProgramEnd::StartAndEnd(int signal, int exitCode)
{
    auto run = std::make_unique<Run>();
    QVERIFY(run->work.isValid());
    const QDir work(run->work.path());
    const QString dataHome = work.filePath(QStringLiteral("data"));
    run->settingsFolder = dataHome + QStringLiteral("/Brimvale/Vantrel");
    QVERIFY(QDir().mkpath(run->settingsFolder));
    const QString runtime = work.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QFile settings(run->settingsFolder + QStringLiteral("/VantrelSettings"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    QByteArray text = QByteArrayLiteral("NIC,-1\nNumber of Devices,") + QByteArray::number(Extenders)
        + QByteArrayLiteral("\nNumber of Columns,3\nAll On Screen,True\nLabels Visible,True\n");
    for (int i = 1; i <= Extenders; ++i)
        text += QStringLiteral("Box %1,127.0.0.%2\n").arg(i).arg(i + 1).toUtf8();
    text += QByteArrayLiteral("&h00FFFFFF");
    QVERIFY(settings.write(text) == text.size());
    settings.close();

    // As fast as the program takes them: its picture threads are always busy.
    run->simulator.start(QStringLiteral(VANTREL_EXTENDER_SIM),
        { QStringLiteral("--count"), QString::number(Extenders), QStringLiteral("--first"),
            QStringLiteral("127.0.0.2"), QStringLiteral("--fast") });
    QByteArray serving;
    QTRY_VERIFY_WITH_TIMEOUT(
        (serving += run->simulator.readAllStandardOutput()).count("serving ") == Extenders, 30000);

    // A display number of the test's own choosing: with -displayfd an X server
    // in another network namespace (another run) takes :0 too and replaces the
    // socket file of whoever has it. Named, the server refuses a display in use.
    int display = 100 + int(QRandomGenerator::global()->bounded(800));
    bool up = false;
    for (int tries = 0; tries < 50 && !up; ++tries) {
        ++display;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)) || QFile::exists(socket))
            continue;
        run->display.start(QStringLiteral("Xvfb"),
            { QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x720x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        // Up once its socket is there; ended when the display was taken after all.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(socket) || run->display.state() == QProcess::NotRunning, 30000);
        up = run->display.state() != QProcess::NotRunning;
    }
    QVERIFY2(up, "no free X display found");

    const QString programFolder = QFileInfo(QStringLiteral(VANTREL_PROGRAM)).absolutePath();
    const QStringList logsBefore = CrashLogs(programFolder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    run->program.setProcessEnvironment(environment);
    run->program.setWorkingDirectory(work.path());
    run->program.start(QStringLiteral(VANTREL_PROGRAM), QStringList());
    QVERIFY(run->program.waitForStarted(10000));

    // Every tile has a picture, and the pictures keep coming.
    for (int tile = 0; tile < Extenders; ++tile)
        QTRY_VERIFY_WITH_TIMEOUT(!TilePicture(tile).isEmpty(), 60000);
    const QByteArray first = TilePicture(0);
    QTRY_VERIFY_WITH_TIMEOUT(TilePicture(0) != first, 30000);

    if (signal == 0)
        run->display.terminate();
    else
        QCOMPARE(::kill(pid_t(run->program.processId()), signal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(run->program.state() == QProcess::NotRunning, 60000);

    const QByteArray errors = run->program.readAllStandardError();
    QVERIFY2(run->program.exitStatus() == QProcess::NormalExit,
        qPrintable(
            QStringLiteral("the program did not end by itself; it said: ") + QString::fromLocal8Bit(errors)));
    QVERIFY2(run->program.exitCode() == exitCode,
        qPrintable(QStringLiteral("exit status %1; the program said: %2")
                       .arg(run->program.exitCode())
                       .arg(QString::fromLocal8Bit(errors))));
    QVERIFY2(!errors.contains("Unhandled error"), errors.constData());
    QCOMPARE(CrashLogs(run->settingsFolder), QStringList());
    QCOMPARE(CrashLogs(programFolder), logsBefore);
}

QTEST_GUILESS_MAIN(TestProgramEnd)
#include "TestProgramEnd.moc"
