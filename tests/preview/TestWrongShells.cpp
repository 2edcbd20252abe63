// Extenders whose shell port says the wrong thing: a device is back only once
// its shell answers, its tile says truly why not (with the log's count of
// failed attempts in every reading), no grab session opens for a tile that
// asks while the shell has not answered, and nothing connects sooner than the
// reconnect ladder allows.
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <limits>
#include <memory>

#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/picture/CaptureImageReceiver.h"
#include "preview/TilePainting.h"
#include "tests/support/FakeShell.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LogLines.h"

using Manner = FakeShell::Manner;
Q_DECLARE_METATYPE(FakeShell::Manner)

namespace {

// The log's lines of the device's connection.
QStringList ConnectionLines()
{
    QStringList kept;
    for (const QString& line : std::as_const(LogLines::lines))
        if (line.startsWith(QLatin1String("Connected to "))
            || line.startsWith(QLatin1String("Lost the connection to "))
            || line.startsWith(QLatin1String("Cannot connect to ")))
            kept.append(line);
    return kept;
}

// The count of failed attempts a "Connected to … again" line gives.
int AttemptsInLine(const QString& line)
{
    if (line.endsWith(QLatin1String(" again")))
        return 0;
    return line.section(QLatin1Char(' '), -3, -3).toInt();
}

struct NoTile final : CaptureImageReceiver
{
    void ProcessImageCapture(const QImage&) override { }
};

// What the tile shows at a change of the device's state.
struct Reading
{
    int FailedAttempts = 0;
    bool SessionUp = false;
    bool Answered = false;
    QString Text;
};

// A device on a fake shell, watched as its tile watches it: the tile asks for
// pictures at every change while the device is connected, as the wall's tile
// does, and each change is read.
class WatchedDevice final
{
public:
    WatchedDevice(QObject* context, const QHostAddress& address, const DeviceTimings& timings)
        : Name(QStringLiteral("Box 4 ") + address.toString())
        , Log(Name)
        , Device(std::make_unique<KSNDevice>(0))
    {
        Device->SetTimings(timings);
        Device->SetIPAddress(address.toString());
        Device->Load().SetConnectLite(true);
        Device->SetMyName(QStringLiteral("Box 4"));
        QObject::connect(&Device->Load(), &KSNDeviceLoad::ParametersLoaded, context, [this] { ++Loads; });
        QObject::connect(&Device->Capture(), &KSNDeviceCapture::GrabSessionChanged, context,
            [this](bool up) { GrabSessions += up; });
        QObject::connect(Device.get(), &KSNDevice::StatusChanged, context, [this] {
            const DeviceStatus status = Device->Status();
            Readings.append({ status.FailedAttempts, status.SessionUp, status.Answered,
                TilePainting::ConnectionText(status) });
            if (Device->Connected())
                Device->AddPictureReceiver(&Tile);
        });
    }
    ~WatchedDevice() { Device->DoClose(); }
    Q_DISABLE_COPY_MOVE(WatchedDevice)

    int Failed() const { return Device->Status().FailedAttempts; }
    QString Texts(qsizetype from) const
    {
        QStringList texts;
        for (qsizetype i = from; i < Readings.size(); ++i)
            texts.append(QStringLiteral("%1:%2").arg(Readings.at(i).FailedAttempts).arg(Readings.at(i).Text));
        return texts.join(QLatin1String(" | "));
    }

    const QString Name;
    LogLines Log;
    NoTile Tile;
    std::unique_ptr<KSNDevice> Device;
    int Loads = 0;
    int GrabSessions = 0;
    QList<Reading> Readings;
};

DeviceTimings FastTimings(const FakeShell& shell)
{
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    t.ShellPort = shell.Port();
    t.AlternativeShellPort = FreePortBlock(shell.Address(), 1);
    t.ConnectTimeoutMs = 1000;
    t.LoginGraceMs = 300;
    // The ladder's first step, which follows every drop: well above the
    // attempt timer's, so a connection that bypasses it shows.
    t.FirstReconnectMs = 250;
    t.ReconnectLadderMs = { 250, 300, 350, 400, 450, 500, 550, 600, 650, 700 };
    return t;
}

// The tile's count in every reading from one on, up to the shell's answer, is
// the count the log gives with its answer: it starts at the count before, goes
// up one failed attempt at a time and reaches the log's.
void VerifyCountsMatchTheLog(const WatchedDevice& watched, qsizetype from, int before, int logged)
{
    int count = before;
    for (qsizetype i = from; i < watched.Readings.size(); ++i) {
        const Reading& reading = watched.Readings.at(i);
        if (reading.Answered)
            break;
        QVERIFY2(reading.FailedAttempts == count || reading.FailedAttempts == count + 1,
            qPrintable(QStringLiteral("reading %1 of %2").arg(i).arg(watched.Texts(from))));
        count = reading.FailedAttempts;
    }
    QVERIFY2(count == logged,
        qPrintable(QStringLiteral("the log: %1; the tile: %2").arg(logged).arg(watched.Texts(from))));
}

} // namespace

class TestWrongShells : public QObject
{
    Q_OBJECT

private slots:
    void BackOnlyWhenTheShellAnswers_data();
    void BackOnlyWhenTheShellAnswers();
    void EveryOtherSessionAnswers();
};

void TestWrongShells::BackOnlyWhenTheShellAnswers_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<Manner>("manner");
    QTest::addColumn<bool>("sessionsLast"); // long enough for the tile to tell them
    QTest::addColumn<bool>("workedFirst"); // the shell answered before it went wrong
    QTest::newRow("silent") << 2 << Manner::Silent << true << true;
    QTest::newRow("login prompt only") << 3 << Manner::LoginPromptOnly << true << true;
    QTest::newRow("garbage") << 4 << Manner::Garbage << true << true;
    QTest::newRow("accepts and closes at once") << 5 << Manner::CloseAtOnce << false << true;
    QTest::newRow("garbage after the login answer") << 6 << Manner::GarbageAfterLogin << true << true;
    QTest::newRow("login prompt only, never answered") << 7 << Manner::LoginPromptOnly << true << false;
    QTest::newRow("garbage after the login answer, never answered")
        << 8 << Manner::GarbageAfterLogin << true << false;
}

void TestWrongShells::BackOnlyWhenTheShellAnswers()
{
    QFETCH(int, host);
    QFETCH(Manner, manner);
    QFETCH(bool, sessionsLast);
    QFETCH(bool, workedFirst);
    const QHostAddress address(QStringLiteral("127.0.44.%1").arg(host));
    FakeShell shell { address };
    QVERIFY(shell.Start());
    const DeviceTimings t = FastTimings(shell);
    QVERIFY(t.AlternativeShellPort != 0);
    WatchedDevice watched(this, address, t);
    if (workedFirst) {
        watched.Device->Session().ConnectNow();
        QTRY_COMPARE_WITH_TIMEOUT(watched.Loads, 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(watched.GrabSessions > 0, 20000);
    }

    // The shell goes wrong (or never was right).
    shell.SetManner(manner);
    const int grabsBefore = watched.GrabSessions;
    const int loadsBefore = watched.Loads;
    const qsizetype acceptsBefore = shell.AcceptTimes().size();
    const qsizetype from = watched.Readings.size();
    if (workedFirst)
        shell.DropSessions();
    else
        watched.Device->Session().ConnectNow();
    QTRY_VERIFY_WITH_TIMEOUT(shell.SessionCount() >= acceptsBefore + 4 && watched.Failed() >= 3, 30000);
    QCOMPARE(watched.Log.lines.size(), 1);
    const QString wentDown = workedFirst ? "Lost the connection to " : "Cannot connect to ";
    QVERIFY2(watched.Log.lines.at(0).startsWith(wentDown + watched.Name + ": "),
        qPrintable(watched.Log.lines.at(0)));
    QCOMPARE(watched.Loads, loadsBefore);
    // The tile asked all along; nothing answered, so no grab session.
    QCOMPARE(watched.GrabSessions, grabsBefore);
    const QList<qint64> accepts = shell.AcceptTimes().mid(acceptsBefore);
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (qsizetype i = 1; i < accepts.size(); ++i)
        shortest = std::min(shortest, accepts.at(i) - accepts.at(i - 1));
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(shortest >= t.FirstReconnectMs * 9 / 10, qPrintable(QStringLiteral("%1 ms").arg(shortest)));
    for (qsizetype i = from; i < watched.Readings.size(); ++i) {
        const Reading& reading = watched.Readings.at(i);
        QVERIFY2(!reading.Answered, qPrintable(reading.Text));
        if (reading.FailedAttempts == 0)
            continue;
        QVERIFY2(
            !reading.Text.startsWith(QLatin1String("Waiting for pictures from")), qPrintable(reading.Text));
        QVERIFY2(
            !reading.Text.startsWith(QLatin1String("Starting the picture grab")), qPrintable(reading.Text));
        QVERIFY2(!reading.Text.startsWith(QLatin1String("Logging in to")), qPrintable(reading.Text));
    }
    if (sessionsLast) {
        const auto notAnswering = [&](const Reading& reading) {
            return reading.Text.startsWith("No answer from " + watched.Name.section(' ', 0, 1) + "\n")
                && reading.Text.endsWith(QLatin1String(" failed"));
        };
        QVERIFY2(std::any_of(watched.Readings.cbegin() + from, watched.Readings.cend(), notAnswering),
            qPrintable(watched.Texts(from)));
    }

    // It answers again: one line with the attempts that got no answer, the
    // tile's count was the log's all along, and the pictures come again.
    shell.SetManner(Manner::Shell);
    QTRY_COMPARE_WITH_TIMEOUT(watched.Loads, loadsBefore + 1, 30000);
    QCOMPARE(ConnectionLines().size(), 2);
    const QString back = ConnectionLines().at(1);
    QVERIFY2(back.startsWith("Connected to " + watched.Name + " again, after "), qPrintable(back));
    VerifyCountsMatchTheLog(watched, from, 0, AttemptsInLine(back));
    QCOMPARE(watched.Failed(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(watched.GrabSessions > grabsBefore, 20000);
}

// An extender that answers every other session: each silent session is told
// as not answering while it lasts, and counted as the log counts it.
void TestWrongShells::EveryOtherSessionAnswers()
{
    const QHostAddress address(QStringLiteral("127.0.44.9"));
    FakeShell shell { address };
    QVERIFY(shell.Start());
    DeviceTimings t = FastTimings(shell);
    QVERIFY(t.AlternativeShellPort != 0);
    // A silent session lasts well past the login grace, as with the real timings.
    t.WatchdogMs = 2000;
    WatchedDevice watched(this, address, t);
    watched.Device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(watched.Loads, 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(watched.GrabSessions > 0, 20000);
    for (int round = 1; round <= 2; ++round) {
        const qsizetype from = watched.Readings.size();
        const int grabsBefore = watched.GrabSessions;
        shell.SetManner(Manner::SilentOnce);
        shell.DropSessions();
        QTRY_COMPARE_WITH_TIMEOUT(watched.Loads, round + 1, 30000);
        const QStringList lines = ConnectionLines();
        QCOMPARE(lines.size(), 2 * round);
        QCOMPARE(lines.last(), "Connected to " + watched.Name + " again, after 1 failed attempt");
        VerifyCountsMatchTheLog(watched, from, 0, 1);
        const auto silentSession = [&](const Reading& reading) {
            return reading.SessionUp && reading.Text == QLatin1String("No answer from Box 4");
        };
        QVERIFY2(std::any_of(watched.Readings.cbegin() + from, watched.Readings.cend(), silentSession),
            qPrintable(watched.Texts(from)));
        QCOMPARE(watched.Failed(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(watched.GrabSessions > grabsBefore, 20000);
    }
}

QTEST_GUILESS_MAIN(TestWrongShells)
#include "TestWrongShells.moc"
