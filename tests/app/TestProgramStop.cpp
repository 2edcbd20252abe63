// The stops run before any static object goes, however the process ends, and
// signals to end go through the event loop. Each case runs in a child process
// (this program started again with the case's name), which reports on its
// standard output.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/ProgramStop.h"

namespace {

// Flushes at once because stdout is a pipe to the parent and the child may end by exit or by a
// signal. Each line is then in the pipe at the moment it is said, in the order said.
void Say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Made after the stop was added, so a handler registered with the stop would
// run after it is destroyed; the stops must run first all the same.
struct Witness
{
    Witness() = default;
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;
    ~Witness() { Say("static gone\n"); }
};

// Builds the function-local static on the first call, so its construction order is fixed by where
// Child calls this. The address is taken only so the variable counts as used.
void UseWitness()
{
    static Witness witness;
    static_cast<void>(&witness);
}

int Child(const char* name, int argc, char* argv[])
{
    // Names starting with signal run an event loop. The rest register a stop and the witness, then
    // end by exit, by RunStops followed by exit, or by returning 3 from main; each must print
    // stopped before static gone.
    const bool bySignal = std::strncmp(name, "signal", 6) == 0;
    if (!bySignal) {
        ProgramStop::Add([] { Say("stopped\n"); });
        UseWitness();
        if (std::strcmp(name, "exit") == 0)
            std::exit(3);
        if (std::strcmp(name, "stops then exit") == 0) {
            // The expected output has stopped only once, so stops already run here are not run
            // again at exit.
            ProgramStop::RunStops();
            std::exit(3);
        }
        // Returning from main runs the static destructors as std::exit would, with 3 as the exit
        // code.
        return 3; // "return from main"
    }
    QCoreApplication app(argc, argv);
    // The signal is chosen from the name: INT, HUP or else TERM. The match is case sensitive, so
    // the lower-case words ignored and twice never pick a signal.
    const int number = std::strstr(name, "INT") ? SIGINT : std::strstr(name, "HUP") ? SIGHUP : SIGTERM;
    // Ignoring the signal before QuitOnSignals lets the test check that a signal ignored at start
    // stays ignored.
    if (std::strstr(name, "ignored"))
        std::signal(number, SIG_IGN);
    ProgramStop::QuitOnSignals([] {
        Say("quit\n");
        QCoreApplication::quit();
    });
    // Raising from a zero-delay timer puts the signal after exec has started, so the quit has to
    // come through the running event loop, and exec then returns 0.
    QTimer::singleShot(0, &app, [&] {
        ::raise(number);
        // This second raise comes before the loop has run the quit. The test expects it to kill
        // the child by SIGTERM with nothing printed.
        if (std::strstr(name, "twice"))
            ::raise(number);
        if (std::strstr(name, "ignored")) {
            struct sigaction now = {};
            ::sigaction(number, nullptr, &now);
            // sigaction with a null new action only reads the current disposition, which shows
            // whether QuitOnSignals left the ignored signal alone.
            Say(now.sa_handler == SIG_IGN ? "still ignored\n" : "taken over\n");
            QCoreApplication::quit();
        }
    });
    return app.exec();
}

} // namespace

class TestProgramStop : public QObject
{
    Q_OBJECT

private slots:
    void EndsAsExpected_data();
    void EndsAsExpected();
};

void TestProgramStop::EndsAsExpected_data()
{
    QTest::addColumn<QString>("child");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("exit") << "exit" << false << 3 << QByteArray("stopped\nstatic gone\n");
    QTest::newRow("return from main")
        << "return from main" << false << 3 << QByteArray("stopped\nstatic gone\n");
    QTest::newRow("stops then exit") << "stops then exit" << false << 3
                                     << QByteArray("stopped\nstatic gone\n");
    QTest::newRow("SIGTERM") << "signal TERM" << false << 0 << QByteArray("quit\n");
    QTest::newRow("SIGINT") << "signal INT" << false << 0 << QByteArray("quit\n");
    QTest::newRow("SIGHUP") << "signal HUP" << false << 0 << QByteArray("quit\n");
    QTest::newRow("SIGTERM ignored at start")
        << "signal TERM ignored" << false << 0 << QByteArray("still ignored\n");
    QTest::newRow("SIGTERM twice") << "signal TERM twice" << true << 0 << QByteArray();
}

void TestProgramStop::EndsAsExpected()
{
    QFETCH(QString, child);
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    QProcess process;
    // The child is this same program; main recognises --child followed by exactly one name.
    process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), child });
    QVERIFY(process.waitForStarted());
    // Waits up to 30 seconds while processing events, so the process state gets updated.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(process.readAllStandardOutput(), output);
    QCOMPARE(process.exitStatus() == QProcess::CrashExit, crashed);
    // For a crashed child, QProcess reports the number of the killing signal as the exit code,
    // hence the SIGTERM comparison.
    if (!crashed)
        QCOMPARE(process.exitCode(), exitCode);
    else
        QCOMPARE(process.exitCode(), SIGTERM);
}

int main(int argc, char* argv[])
{
    // Child mode skips QTest entirely. Signal children build their own QCoreApplication; the
    // others have none.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2], argc, argv);
    QCoreApplication app(argc, argv);
    TestProgramStop test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestProgramStop.moc"
