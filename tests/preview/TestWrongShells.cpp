// Extenders whose shell port says the wrong thing: a device that worked is
// back only once its shell answers, its tile says truly why not, and nothing
// connects sooner than the reconnect ladder allows.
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

struct NoTile final : CaptureImageReceiver
{
    void ProcessImageCapture(const QImage&) override { }
};

} // namespace

class TestWrongShells : public QObject
{
    Q_OBJECT

private slots:
    void BackOnlyWhenTheShellAnswers_data();
    void BackOnlyWhenTheShellAnswers();
};

void TestWrongShells::BackOnlyWhenTheShellAnswers_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<Manner>("manner");
    QTest::addColumn<bool>("sessionsLast"); // long enough for the tile to tell them
    QTest::newRow("silent") << 2 << Manner::Silent << true;
    QTest::newRow("login prompt only") << 3 << Manner::LoginPromptOnly << true;
    QTest::newRow("garbage") << 4 << Manner::Garbage << true;
    QTest::newRow("accepts and closes at once") << 5 << Manner::CloseAtOnce << false;
}

void TestWrongShells::BackOnlyWhenTheShellAnswers()
{
    QFETCH(int, host);
    QFETCH(Manner, manner);
    QFETCH(bool, sessionsLast);
    const QHostAddress address(QStringLiteral("127.0.44.%1").arg(host));
    FakeShell shell { address };
    QVERIFY(shell.Start());
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    t.ShellPort = shell.Port();
    t.AlternativeShellPort = FreePortBlock(address, 1);
    QVERIFY(t.AlternativeShellPort != 0);
    t.ConnectTimeoutMs = 1000;
    t.LoginGraceMs = 300;
    // The ladder's first step, which follows every drop: well above the
    // attempt timer's, so a connection that bypasses it shows.
    t.FirstReconnectMs = 250;
    t.ReconnectLadderMs = { 250, 300, 350, 400, 450, 500, 550, 600, 650, 700 };
    auto device = std::make_unique<KSNDevice>(0);
    device->SetTimings(t);
    device->SetIPAddress(address.toString());
    device->Load().SetConnectLite(true);
    device->SetMyName(QStringLiteral("Box 4"));
    const QString name = QStringLiteral("Box 4 ") + address.toString();
    LogLines log(name);
    // As a tile does: it asks for pictures once the device is loaded.
    NoTile tile;
    QSignalSpy loaded(&device->Load(), &KSNDeviceLoad::ParametersLoaded);
    connect(
        &device->Load(), &KSNDeviceLoad::ParametersLoaded, this, [&] { device->AddPictureReceiver(&tile); });
    int grabSessions = 0;
    connect(&device->Capture(), &KSNDeviceCapture::GrabSessionChanged, this,
        [&](bool up) { grabSessions += up; });
    QStringList texts;
    connect(device.get(), &KSNDevice::StatusChanged, this, [&] {
        const DeviceStatus status = device->Status();
        if (status.FailedAttempts > 0)
            texts.append(TilePainting::ConnectionText(status));
    });
    device->Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(grabSessions > 0, 20000);

    // The shell goes wrong; the device had worked.
    shell.SetManner(manner);
    const int grabsBefore = grabSessions;
    const qsizetype acceptsBefore = shell.AcceptTimes().size();
    shell.DropSessions();
    QTRY_VERIFY_WITH_TIMEOUT(
        shell.SessionCount() >= acceptsBefore + 4 && device->Status().FailedAttempts >= 3, 30000);
    const int failed = device->Status().FailedAttempts;
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(
        log.lines.at(0).startsWith("Lost the connection to " + name + ": "), qPrintable(log.lines.at(0)));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(grabSessions, grabsBefore);
    const QList<qint64> accepts = shell.AcceptTimes().mid(acceptsBefore);
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (qsizetype i = 1; i < accepts.size(); ++i)
        shortest = std::min(shortest, accepts.at(i) - accepts.at(i - 1));
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(shortest >= t.FirstReconnectMs * 9 / 10, qPrintable(QStringLiteral("%1 ms").arg(shortest)));
    for (const QString& text : std::as_const(texts)) {
        QVERIFY2(!text.startsWith(QLatin1String("Waiting for pictures from")), qPrintable(text));
        QVERIFY2(!text.startsWith(QLatin1String("Starting the picture grab")), qPrintable(text));
        QVERIFY2(!text.startsWith(QLatin1String("Logging in to")), qPrintable(text));
    }
    if (sessionsLast) {
        const auto notAnswering = [&name](const QString& text) {
            return text.startsWith("No answer from " + name.section(' ', 0, 1) + "\n")
                && text.endsWith(QLatin1String(" failed"));
        };
        QVERIFY2(std::any_of(texts.cbegin(), texts.cend(), notAnswering), qPrintable(texts.join(" | ")));
    }

    // It answers again: one line with the attempts that got no answer, and
    // the pictures are asked for again.
    shell.SetManner(Manner::Shell);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 30000);
    QCOMPARE(ConnectionLines().size(), 2);
    const QString back = ConnectionLines().at(1);
    QVERIFY2(back.startsWith("Connected to " + name + " again, after "), qPrintable(back));
    QVERIFY2(back.section(' ', -3, -3).toInt() >= failed, qPrintable(back));
    QCOMPARE(device->Status().FailedAttempts, 0);
    QTRY_VERIFY_WITH_TIMEOUT(grabSessions > grabsBefore, 20000);
    device->DoClose();
}

QTEST_GUILESS_MAIN(TestWrongShells)
#include "TestWrongShells.moc"
