// Each job of a device made on its own, from a context and (but for the
// session) a shell line of the test's: what it writes, what it sets in the
// context and the signals the device joins to the other jobs.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

#include "device/CommandResult.h"
#include "device/DeviceContext.h"
#include "device/DevicePart.h"
#include "device/FirmwareUpload.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceCommands.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/ParameterLoad.h"
#include "device/picture/CaptureImageReceiver.h"
#include "tests/support/FakeShell.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoopbackAdapter.h"
#include "tests/support/PicturePush.h"
#include "tests/support/RecordingShellLine.h"

namespace {

// Loopback block of this test executable: the PC is .1, extenders .2 upwards.
const QString PcAddress = QStringLiteral("127.0.19.1");

// The host number becomes the last part of the address, so 2 gives 127.0.19.2. The session test
// uses 2 and the capture test uses 3, so each FakeShell has an address of its own.
QString ExtenderAddress(int host)
{
    return QStringLiteral("127.0.19.%1").arg(host);
}

// Short times, but room for a connect on a loaded machine.
DeviceTimings FastTimings(quint16 shellPort)
{
    // Starts from the default timings scaled by 0.01, then sets the few values the tests depend
    // on.
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    // Both shell ports point at the fake shell, so whichever port the session tries, it reaches
    // it.
    t.ShellPort = shellPort;
    t.AlternativeShellPort = shellPort;
    t.ConnectTimeoutMs = 2000;
    t.LoginGraceMs = 300;
    // The watchdog and the parameter restart are set to a minute, so neither fires while a test is
    // still looking.
    t.WatchdogMs = 60000;
    t.ParameterRestartMs = 60000;
    return t;
}

// A window callback that always gives 0. The session test's reader takes
// `Lookahead().mid(window())`, so 0 means the text from its start, and the load sees the whole
// arrival.
const std::function<qsizetype()> WholeText = [] { return qsizetype(0); };

// The echo, the reply and the prompt as the extender sends them.
QByteArray ShellReply(const QString& command, const QString& output)
{
    // The text is built first and every newline is then turned into CRLF. For example, command
    // "ls" and output "a\n" give "ls\r\na\r\n" followed by the prompt and a space, as Latin-1
    // bytes.
    QString text = command + QLatin1Char('\n') + output + ParameterLoad::Prompt + QLatin1Char(' ');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toLatin1();
}

// Counts the pictures handed to it. The capture test only pushes bytes that are not a picture, so
// it expects the count to stay 0.
struct Receiver final : CaptureImageReceiver
{
    int pictures = 0;
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

} // namespace

// Each slot is one test. A slot with a `_data` twin runs once for each row its twin adds.
class TestDevicePartsAlone : public QObject
{
    Q_OBJECT

private slots:
    void CommandsWriteOnTheLine_data();
    void CommandsWriteOnTheLine();
    void GrabLoopPassesCarryTheWidth_data();
    void GrabLoopPassesCarryTheWidth();
    void TimingReadAnswersFromTheLine_data();
    void TimingReadAnswersFromTheLine();
    void SessionLoadRunsOverTheLine_data();
    void SessionLoadRunsOverTheLine();
    void SessionAloneConnectsAndTellsItsReader();
    void CaptureStartsOnlyOverALiveLine();
    void SplashDisplayWritesOnTheLine_data();
    void SplashDisplayWritesOnTheLine();
    void FirmwareUpdateQueuesTheTask_data();
    void FirmwareUpdateQueuesTheTask();
    void FirmwareToABadAddressSendsNothing();
    void SecondFirmwareRequestWhileQueued();
    void SecondFirmwareRequestNamesBothFiles_data();
    void SecondFirmwareRequestNamesBothFiles();
};

// ---- commands

void TestDevicePartsAlone::CommandsWriteOnTheLine_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("transmitter");
    QTest::addColumn<QStringList>("written");
    // refused, rebootWanted and rebootExpected are the expected counts of those three signals.
    // changed is the expected DeviceChange as an int, and address is the IP the context should
    // hold afterwards.
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("rebootWanted");
    QTest::addColumn<int>("rebootExpected");
    QTest::addColumn<int>("changed");
    QTest::addColumn<QString>("address");

    // Each accepted astparam change in these rows ends with this save line.
    const QString save = QStringLiteral("./astparam save");
    // Matches the IP the test body puts in the context, so rows that change nothing expect it
    // unchanged.
    const QString before = QStringLiteral("10.9.9.9");
    const int none = int(DeviceChange::None);
    // The arguments carry stray spaces that the written lines no longer have. The gateway is set
    // under two names, and the change asks for a reboot (RebootWanted) rather than marking one as
    // expected.
    QTest::newRow("ChangeIP static") << "ChangeIP" << QStringList { " 10.1.2.3", "255.255.0.0", "10.1.0.1 " }
                                     << false
                                     << QStringList { "root", "cd /usr/local/bin",
                                            "./astparam s ip_mode static", "./astparam s ipaddr 10.1.2.3",
                                            "./astparam s netmask 255.255.0.0",
                                            "./astparam s default_gateway 10.1.0.1",
                                            "./astparam s gatewayip 10.1.0.1", save }
                                     << 0 << 1 << 0 << int(DeviceChange::IPSettings) << "10.1.2.3";
    // "Auto" writes only the autoip mode with no address lines, and the context's address becomes
    // empty.
    QTest::newRow("ChangeIP Auto") << "ChangeIP" << QStringList { "Auto", "", "" } << false
                                   << QStringList { "root", "cd /usr/local/bin",
                                          "./astparam s ip_mode autoip", save }
                                   << 0 << 1 << 0 << int(DeviceChange::IPSettings) << "";
    // An address with a command after it is refused whole: nothing is written, one refusal is
    // emitted and the address is kept.
    QTest::newRow("ChangeIP refused address")
        << "ChangeIP" << QStringList { "10.1.2.3;reboot", "255.255.0.0", "10.1.0.1" } << false
        << QStringList() << 1 << 0 << 0 << none << before;
    // A mask whose one-bits are not contiguous is refused the same way.
    QTest::newRow("ChangeIP refused mask")
        << "ChangeIP" << QStringList { "10.1.2.3", "255.0.255.0", "10.1.0.1" } << false << QStringList() << 1
        << 0 << 0 << none << before;
    // A serial mode change writes neither the login line nor the cd line, and asks for no reboot.
    QTest::newRow("ConfigSerial guest")
        << "ConfigSerial" << QStringList { "1" } << false
        << QStringList { "./astparam s soip_type2 y", "./astparam s soip_guest_on y", save } << 0 << 0 << 0
        << int(DeviceChange::SerialMode) << before;
    // A parity letter that is not accepted is refused before anything is written.
    QTest::newRow("ConfigComms refused parity") << "ConfigComms" << QStringList { "9600", "8", "X", "1" }
                                                << false << QStringList() << 1 << 0 << 0 << none << before;
    // On a receiver the EDID grab ends with a reboot the extender does by itself, so only
    // RebootExpected is emitted.
    QTest::newRow("GrabEDID receiver")
        << "GrabEDID" << QStringList() << false << QStringList { "edid_capture.sh", "reboot" } << 0 << 0 << 1
        << none << before;
    // On a transmitter the grab writes nothing and refuses nothing.
    QTest::newRow("GrabEDID transmitter")
        << "GrabEDID" << QStringList() << true << QStringList() << 0 << 0 << 0 << none << before;
}

void TestDevicePartsAlone::CommandsWriteOnTheLine()
{
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    QFETCH(bool, transmitter);
    QFETCH(QStringList, written);
    QFETCH(int, refused);
    QFETCH(int, rebootWanted);
    QFETCH(int, rebootExpected);
    QFETCH(int, changed);
    QFETCH(QString, address);
    DeviceContext context;
    context.Name = QStringLiteral("alone");
    context.Parameters.IPAddress = QStringLiteral("10.9.9.9");
    context.Parameters.TX = transmitter;
    RecordingShellLine line;
    // Written() only holds what the part writes while the line reports itself connected, as it
    // does here.
    line.SetConnected(true);
    KSNDeviceCommands commands(context, line);
    QSignalSpy refusals(&commands, &DevicePart::CommandRefused);
    QSignalSpy wanted(&commands, &KSNDeviceCommands::RebootWanted);
    QSignalSpy expected(&commands, &KSNDeviceCommands::RebootExpected);
    // The device reboots or marks the reboot on these: the lines must be out by then.
    int writtenAtReboot = -1;
    // Records how many lines were written when either reboot signal fires. The check further down
    // then proves that every line was written before the signal.
    const auto atReboot = [&] { writtenAtReboot = int(line.Written().size()); };
    connect(&commands, &KSNDeviceCommands::RebootWanted, this, atReboot);
    connect(&commands, &KSNDeviceCommands::RebootExpected, this, atReboot);

    // Picks the call from the row's command name. ConfigSerial takes a number, so "1" goes through
    // toLongLong.
    if (command == u"ChangeIP")
        commands.ChangeIP(arguments.at(0), arguments.at(1), arguments.at(2));
    else if (command == u"ConfigSerial")
        commands.ConfigSerial(arguments.at(0).toLongLong());
    else if (command == u"ConfigComms")
        commands.ConfigComms(arguments.at(0), arguments.at(1), arguments.at(2), arguments.at(3));
    else if (command == u"GrabEDID")
        commands.GrabEDID();

    QCOMPARE(line.Written(), written);
    QCOMPARE(refusals.count(), refused);
    QCOMPARE(wanted.count(), rebootWanted);
    QCOMPARE(expected.count(), rebootExpected);
    // Only rows that emit a reboot signal set writtenAtReboot. Any other row leaves it at -1, so
    // those rows skip this check.
    if (rebootWanted + rebootExpected > 0)
        QCOMPARE(writtenAtReboot, int(written.size()));
    // Changed is compared as an int against the DeviceChange in the row.
    QCOMPARE(int(context.Changed), changed);
    QCOMPARE(context.Parameters.IPAddress, address);
    commands.Close();
}

void TestDevicePartsAlone::GrabLoopPassesCarryTheWidth_data()
{
    QTest::addColumn<int>("knownWidth");
    QTest::addColumn<qint64>("captureTime");
    // The extender's answer to the width request (-1: no request set).
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("asks");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("divisor");

    // With no width request and no known width, the pass carries 1920. The test body also expects
    // the context to hold 1920 afterwards.
    QTest::newRow("no request: the default width") << 0 << qint64(1000) << -1 << 0 << 1920 << 1;
    // A known width is used as it is, and the request is never called.
    QTest::newRow("width known: nothing asked") << 1280 << qint64(200) << 800 << 0 << 1280 << 4;
    // An unknown width is asked for once, and the answer of 1024 becomes the pass's width.
    QTest::newRow("width unknown: asked") << 0 << qint64(50) << 1024 << 1 << 1024 << 8;
    // An answer of 0 is not stored, so the pass falls back to 1920, and the context ends up
    // holding that default.
    QTest::newRow("no answer: the default width") << 0 << qint64(700) << 0 << 1 << 1920 << 2;
}

void TestDevicePartsAlone::GrabLoopPassesCarryTheWidth()
{
    QFETCH(int, knownWidth);
    QFETCH(qint64, captureTime);
    QFETCH(int, answer);
    QFETCH(int, asks);
    QFETCH(int, width);
    QFETCH(int, divisor);
    DeviceContext context;
    context.KnownWidth = knownWidth;
    RecordingShellLine line;
    line.SetConnected(true);
    KSNDeviceCommands commands(context, line);
    int asked = 0;
    // A row with -1 sets no width request at all.
    if (answer >= 0) {
        // As the load answers: later, with the width it read in the context.
        commands.SetWidthRequest([&](std::function<void(int)> done) {
            ++asked;
            // done is captured by copy because the outer lambda's parameter is gone by the time
            // the single shot runs.
            QTimer::singleShot(0, &commands, [&context, answer, done] {
                // Only a positive answer goes into the context, as the load would store it.
                if (answer > 0)
                    context.KnownWidth = answer;
                done(answer);
            });
        });
    }
    QSignalSpy passes(&commands, &KSNDeviceCommands::GrabPassWanted);
    // Set before the loop starts, since the capture time decides the divisor of each pass.
    commands.SetCaptureTime(captureTime);

    commands.StartGrabLoop();
    // The loop counts as running straight away, before any pass has been emitted.
    QVERIFY(commands.GrabLoopRunning());
    // QTRY spins the event loop, which lets the single-shot answer arrive before the first pass.
    QTRY_VERIFY(passes.count() >= 1);
    // The pass signal carries the width first and the divisor second.
    QCOMPARE(passes.at(0).at(0).toInt(), width);
    QCOMPARE(passes.at(0).at(1).toInt(), divisor);
    QCOMPARE(asked, asks);
    QCOMPARE(context.KnownWidth, width);
    // The passes go out on the capture's session, never on the shell line.
    QVERIFY(line.Written().isEmpty());
    commands.Close();
    // Close stops the loop.
    QVERIFY(!commands.GrabLoopRunning());
}

// ---- load

void TestDevicePartsAlone::TimingReadAnswersFromTheLine_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("knownWidth");
    QTest::addColumn<QByteArrayList>("arrivals");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("width");
    // timingRead is the expected count of TimingInfoRead. The row with no timing line expects 0
    // even though the read answers.
    QTest::addColumn<int>("timingRead");

    const QString command = ParameterLoad::TimingCommand;
    // The timing line gives a width of 1280.
    const QByteArray block = ShellReply(
        command, QStringLiteral("timing=[3] 1280x720p@60Hz H+ V+\ntype=HDMI 1\nHDCP=n\ncolor depth=8\n"));
    // Splitting at "type=" leaves the timing line in the first arrival but the prompt in the
    // second, so the read must keep waiting after the first.
    const qsizetype half = block.indexOf("type=");
    QTest::newRow("timing block") << true << 0 << QByteArrayList { block } << QStringList { command } << 1280
                                  << 1;
    QTest::newRow("timing block in two arrivals")
        << true << 0 << QByteArrayList { block.first(half), block.sliced(half) } << QStringList { command }
        << 1280 << 1;
    // Output without a timing line answers with the default 1920.
    QTest::newRow("no timing: the default width")
        << true << 0 << QByteArrayList { ShellReply(command, QString()) } << QStringList { command } << 1920
        << 0;
    // A known width answers at once with 1024. Nothing is written and no arrival is needed.
    QTest::newRow("width known: nothing asked")
        << true << 1024 << QByteArrayList() << QStringList() << 1024 << 0;
    // With the line down nothing is written, and the answer and the width are both 0.
    QTest::newRow("line down: nothing asked") << false << 0 << QByteArrayList() << QStringList() << 0 << 0;
}

void TestDevicePartsAlone::TimingReadAnswersFromTheLine()
{
    QFETCH(bool, connected);
    QFETCH(int, knownWidth);
    QFETCH(QByteArrayList, arrivals);
    QFETCH(QStringList, written);
    QFETCH(int, width);
    QFETCH(int, timingRead);
    DeviceContext context;
    context.KnownWidth = knownWidth;
    // A loaded device: the arrivals are the read's alone.
    context.Parameters.ParameterStep = ParameterLoad::Idle;
    RecordingShellLine line;
    line.SetConnected(connected);
    KSNDeviceLoad load(context, line);
    QSignalSpy timing(&load, &KSNDeviceLoad::TimingInfoRead);

    // An optional tells "not answered yet" apart from an answer of 0.
    std::optional<int> answer;
    load.RequestTiming([&answer](int value) { answer = value; });
    // The command is written within RequestTiming itself, before any reply arrives.
    QCOMPARE(line.Written(), written);
    for (const QByteArray& arrival : std::as_const(arrivals)) {
        // The session keeps the text while the read waits on it.
        QVERIFY(!answer.has_value());
        QVERIFY(load.ShellStepWaiting());
        line.Arrive(arrival);
        // WholeText lets the load read the arrival from its start.
        load.HandleShellArrival(WholeText);
    }
    // For rows without arrivals, this answer was already given inside RequestTiming.
    QCOMPARE(answer, std::optional<int>(width));
    QCOMPARE(context.KnownWidth, width);
    QCOMPARE(timing.count(), timingRead);
    QVERIFY(!load.ShellStepWaiting());
    // The read took its reply off the line.
    QVERIFY(line.Pending().isEmpty());
    // Each arrival is handled once, so a split block counts as two.
    QCOMPARE(load.ShellArrivalsHandled(), int(arrivals.size()));
    load.Close();
}

void TestDevicePartsAlone::SessionLoadRunsOverTheLine_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("connectRequests");

    // With the line up, the lite load writes only a newline to draw a prompt, and asks for no
    // connect.
    QTest::newRow("line up: the lite load asks for a prompt") << true << QStringList { "\n" } << 0;
    // With the line down, nothing is written and the line is asked to connect once.
    QTest::newRow("line down: the line is asked to connect") << false << QStringList() << 1;
}

void TestDevicePartsAlone::SessionLoadRunsOverTheLine()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, written);
    QFETCH(int, connectRequests);
    DeviceContext context;
    // The task the load should set back to Idle once it finishes.
    context.WorkToDo = int(DeviceWorkTask::ConnectToBox);
    RecordingShellLine line;
    line.SetConnected(connected);
    KSNDeviceLoad load(context, line);
    load.SetConnectLite(true);
    QSignalSpy loaded(&load, &KSNDeviceLoad::ParametersLoaded);

    // What the session's SessionStarted begins.
    load.BeginSessionLoad();
    // QTRY lets the start of the load run on the event loop. Loading counts as begun even when the
    // line is down.
    QTRY_VERIFY(load.LoadingParameters());
    QCOMPARE(line.Written(), written);
    QCOMPARE(line.ConnectRequests(), connectRequests);
    // A load that never got a line stays unloaded, so the rest of the test does not apply.
    if (!connected) {
        QVERIFY(!load.AreParametersLoaded());
        load.Close();
        return;
    }
    QVERIFY(load.ShellStepWaiting());
    // An empty command and output leave only a line break, the prompt and a space, which is all
    // the lite load waits for.
    line.Arrive(ShellReply(QString(), QString()));
    load.HandleShellArrival(WholeText);
    QCOMPARE(load.ShellArrivalsHandled(), 1);
    QVERIFY(load.AreParametersLoaded());
    QVERIFY(!load.LoadingParameters());
    // Finishing the load clears the device's task and returns the parameter step to Idle.
    QCOMPARE(context.WorkToDo.load(), int(DeviceWorkTask::Idle));
    QCOMPARE(context.Parameters.ParameterStep, int(ParameterLoad::Idle));
    // ParametersLoaded may be delivered later than the call, hence the retry.
    QTRY_COMPARE(loaded.count(), 1);
    // What the session's ParametersStale does.
    load.ForgetParameters();
    // Forgetting the parameters marks them unloaded again.
    QVERIFY(!load.AreParametersLoaded());
    load.Close();
}

// ---- session

void TestDevicePartsAlone::SessionAloneConnectsAndTellsItsReader()
{
    FakeShell shell(QHostAddress(ExtenderAddress(2)));
    QVERIFY(shell.Start());
    DeviceContext context;
    context.Name = QStringLiteral("alone");
    context.Parameters.IPAddress = ExtenderAddress(2);
    // The session reaches the fake shell on the shell's own port, with the short timings.
    context.Timings = FastTimings(shell.Port());
    KSNDeviceSession session(context);
    // The session connects from the PC's loopback address.
    session.SetMyNIC(LoopbackAdapter(PcAddress));
    QByteArrayList seen;
    int waitingAsked = 0;
    // The first callback reads each arrival through the window the session gives it. The second
    // answers whether a read waits; since it always says no, the session bounds the text itself.
    session.SetReader(
        [&](const std::function<qsizetype()>& window) { seen.append(session.Lookahead().mid(window())); },
        [&waitingAsked] {
            ++waitingAsked;
            return false;
        });
    QSignalSpy started(&session, &KSNDeviceSession::SessionStarted);
    QSignalSpy lost(&session, &KSNDeviceSession::SessionLost);
    QSignalSpy stale(&session, &KSNDeviceSession::ParametersStale);
    // Searches across all arrivals, because a piece of text may come split over several.
    const auto seenHas = [&seen](const QByteArray& text) {
        return std::any_of(
            seen.cbegin(), seen.cend(), [&text](const QByteArray& s) { return s.contains(text); });
    };

    session.ConnectNow();
    // The longer timeout leaves room for the connect and login on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QVERIFY(session.Connected());
    // The reader hears of each arrival and sees its text; the session asks it
    // whether a read waits before it bounds the text.
    QTRY_VERIFY(seenHas(ParameterLoad::Prompt.toLatin1()));
    QVERIFY(waitingAsked > 0);
    // The line is both recorded by the shell and echoed back to the reader.
    QVERIFY(session.Write(QStringLiteral("echo alone")));
    QTRY_VERIFY(shell.Lines().contains(QStringLiteral("echo alone")));
    QTRY_VERIFY(seenHas("echo alone"));
    QCOMPARE(lost.count(), 0);
    QCOMPARE(stale.count(), 0);

    // Ending the connection from the shell's side must emit SessionLost once and ParametersStale
    // at least once.
    shell.DropSessions();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    QVERIFY(stale.count() >= 1);
    QVERIFY(!session.Connected());
    // Its own ladder brings it back, without a device around it.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
    session.Close();
    // After Close the session stays down.
    QVERIFY(!session.Connected());
}

// ---- capture

void TestDevicePartsAlone::CaptureStartsOnlyOverALiveLine()
{
    FakeShell shell(QHostAddress(ExtenderAddress(3)));
    QVERIFY(shell.Start());
    DeviceContext context;
    context.Name = QStringLiteral("alone");
    context.Parameters.IPAddress = ExtenderAddress(3);
    context.Timings = FastTimings(shell.Port());
    // A single free port on the PC's address. 0 means none was found.
    const quint16 listenPort = FreePortBlock(QHostAddress(PcAddress), 1);
    QVERIFY(listenPort != 0);
    // Both base ports are the same, so the listener uses this port whichever side the device is
    // on.
    context.Capture.ReceiverBasePort = listenPort;
    context.Capture.TransmitterBasePort = listenPort;
    // No second batch and no restart while the test looks.
    context.Capture.BatchIdleMs = 60000;
    context.Capture.PictureWatchdogMs = 60000;
    RecordingShellLine line;
    line.SetShellAddress(ExtenderAddress(3));
    line.SetShellLocalAddress(PcAddress);
    line.SetMyNIC(LoopbackAdapter(PcAddress));
    // The extender's address is the one picture peer the line names.
    line.SetPicturePeers({ QHostAddress(ExtenderAddress(3)) });
    KSNDeviceCapture capture(context, line);
    QSignalSpy grabSession(&capture, &KSNDeviceCapture::GrabSessionChanged);
    QSignalSpy unreadable(&capture, &KSNDeviceCapture::PicturesUnreadable);
    Receiver receiver;

    // The shell is down: the receiver waits, nothing listens and nothing goes out.
    capture.AddPictureReceiver(&receiver);
    QCOMPARE(capture.PictureReceiverCount(), 1);
    QVERIFY(!capture.PictureListening());
    QVERIFY(capture.GrabSessionClosed());
    capture.SendGrabPass(1920, 1);
    QCOMPARE(capture.GrabCommandBytes(), qint64(0));
    QCOMPARE(shell.SessionCount(), 0);

    // The shell is up and the tile asks again (as after a load): the listener
    // opens on the line's adapter and the grab session goes to its extender.
    line.SetConnected(true);
    // Adding the same receiver again keeps the count at 1, and with the line now up this call
    // opens the listener.
    capture.AddPictureReceiver(&receiver);
    QCOMPARE(capture.PictureReceiverCount(), 1);
    QVERIFY(capture.PictureListening());
    // The listener sits on the line's adapter address and the port found above.
    QCOMPARE(capture.PictureListenerAddress(), QHostAddress(PcAddress));
    QCOMPARE(capture.PictureListenerPort(), listenPort);
    QTRY_VERIFY_WITH_TIMEOUT(capture.GrabSessionUp(), 10000);
    QCOMPARE(grabSession.count(), 1);
    const QString pipe = QStringLiteral("cat /dev/videoip | nc %1 %2").arg(PcAddress).arg(listenPort);
    // One batch of a hundred grab pairs.
    QTRY_COMPARE(shell.Lines().size(), 200);
    QCOMPARE(shell.Lines().first(2), (QStringList { "echo 320 1 > /dev/videoip", pipe }));
    // A pass of the grab loop on the same session.
    capture.SendGrabPass(1920, 8);
    QTRY_COMPARE(shell.Lines().size(), 202);
    QCOMPARE(shell.Lines().sliced(200), (QStringList { "echo 240 1 > /dev/videoip", pipe }));
    // The grab lines never go on the shell line.
    QVERIFY(line.Written().isEmpty());

    // A picture the extender's address sends that cannot be read.
    PicturePush bad(ExtenderAddress(3), QHostAddress(PcAddress), listenPort, QByteArray("not a picture"));
    QTRY_VERIFY_WITH_TIMEOUT(!capture.PictureError().isEmpty(), 10000);
    QCOMPARE(unreadable.count(), 1);

    // The shell session ends, as the device passes it on: the grab session
    // goes, the old trouble is forgotten, and a pass sends nothing.
    line.SetConnected(false);
    capture.DropGrabSession();
    capture.ShellSessionEnded();
    QVERIFY(!capture.GrabSessionUp());
    // The second GrabSessionChanged carries false.
    QCOMPARE(grabSession.count(), 2);
    QCOMPARE(grabSession.last().at(0).toBool(), false);
    QVERIFY(capture.PictureError().isEmpty());
    // PicturesUnreadable is emitted again with an empty text, clearing the old error.
    QCOMPARE(unreadable.count(), 2);
    QCOMPARE(unreadable.last().at(0).toString(), QString());
    const qint64 sent = capture.GrabCommandBytes();
    // With no grab session the pass adds no bytes to the count.
    capture.SendGrabPass(1920, 8);
    QCOMPARE(capture.GrabCommandBytes(), sent);
    // The unreadable push never reached the receiver.
    QCOMPARE(receiver.pictures, 0);

    capture.RemovePictureReceiver(&receiver);
    // Removing the last receiver closes the listener.
    QVERIFY(!capture.PictureListening());
    capture.Close();
}

// ---- uploads

void TestDevicePartsAlone::SplashDisplayWritesOnTheLine_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("show");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("refused");

    // Hiding never uses the number, so every hide row writes these three lines.
    const QStringList hide { "cd /share", "e e_reconnect", "cd /usr/local/bin" };
    // The number goes into the picture's file name, so 3 shows splashimage3.jpg.
    QTest::newRow("show 3") << "3" << true
                            << QStringList { "cd /share", "e e_stop_link",
                                   "e e_gui_show_picture::splashimage3.jpg::n", "cd /usr/local/bin" }
                            << 0;
    QTest::newRow("hide") << "3" << false << hide << 0;
    QTest::newRow("hide, whatever the number") << "3; reboot" << false << hide << 0;
    // Showing with a command in the number is refused, and nothing is written.
    QTest::newRow("show, a command in the number") << "3; reboot" << true << QStringList() << 1;
    // Five digits are refused as well.
    QTest::newRow("show, five digits") << "12345" << true << QStringList() << 1;
    // An empty number shows the file with no number in its name.
    QTest::newRow("show, no number: the picture without one")
        << "" << true
        << QStringList { "cd /share", "e e_stop_link", "e e_gui_show_picture::splashimage.jpg::n",
               "cd /usr/local/bin" }
        << 0;
}

void TestDevicePartsAlone::SplashDisplayWritesOnTheLine()
{
    QFETCH(QString, number);
    QFETCH(bool, show);
    QFETCH(QStringList, written);
    QFETCH(int, refused);
    DeviceContext context;
    // The matching task is set first, since the display must clear it whether it shows or refuses.
    context.WorkToDo = int(show ? DeviceWorkTask::SplashShow : DeviceWorkTask::SplashHide);
    RecordingShellLine line;
    line.SetConnected(true);
    KSNDeviceUploads uploads(context, line);
    QSignalSpy refusals(&uploads, &DevicePart::CommandRefused);
    uploads.SetSplashImageNumber(number);

    // The call returns true only when nothing was refused.
    QCOMPARE(uploads.SplashImageDisplay(show), refused == 0);
    QCOMPARE(line.Written(), written);
    QCOMPARE(refusals.count(), refused);
    // Shown or refused, the task is over.
    QCOMPARE(context.WorkToDo.load(), int(DeviceWorkTask::Idle));
    uploads.Close();
}

void TestDevicePartsAlone::FirmwareUpdateQueuesTheTask_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("queued");

    QTest::newRow("a file") << "/tmp/firmware.bin" << false << true;
    QTest::newRow("no file") << "" << false << false;
    // A closed device does not queue the upload.
    QTest::newRow("device closed") << "/tmp/firmware.bin" << true << false;
}

void TestDevicePartsAlone::FirmwareUpdateQueuesTheTask()
{
    QFETCH(QString, file);
    QFETCH(bool, closed);
    QFETCH(bool, queued);
    DeviceContext context;
    context.WorkToDo = int(DeviceWorkTask::Idle);
    // Closed comes from the row.
    context.Closed = closed;
    RecordingShellLine line;
    line.SetConnected(true);
    KSNDeviceUploads uploads(context, line);
    QSignalSpy tasks(&uploads, &KSNDeviceUploads::TaskQueued);

    QCOMPARE(uploads.UpdateFirmware(file), queued);
    QCOMPARE(tasks.count(), queued ? 1 : 0);
    QCOMPARE(context.WorkToDo.load(), int(queued ? DeviceWorkTask::FirmwareUpload : DeviceWorkTask::Idle));
    // The file name is kept in every row, including the empty one and the closed device.
    QCOMPARE(uploads.FirmwareFile(), file);
    // The transfer is the pool's work, started later; nothing goes out yet.
    QVERIFY(line.Written().isEmpty());
    uploads.Close();
}

void TestDevicePartsAlone::FirmwareToABadAddressSendsNothing()
{
    DeviceContext context;
    // Three parts are not a full IPv4 address.
    context.Parameters.IPAddress = QStringLiteral("10.1.2");
    RecordingShellLine line;
    line.SetConnected(true);
    KSNDeviceUploads uploads(context, line);
    // The upload timings are cut to a twentieth so the test finishes quickly.
    uploads.SetTimings(UploadTimings().Scaled(0.05));
    QSignalSpy complete(&uploads, &KSNDeviceUploads::FirmwareUploadComplete);
    QVERIFY(uploads.UpdateFirmware(QStringLiteral("/tmp/firmware.bin")));

    // Runs the upload directly, in place of the pool.
    uploads.FWUpdateMethod();
    // The splash pictures stay: nothing reaches the shell for a bad address.
    QVERIFY(line.Written().isEmpty());
    // The completion comes through the event loop, hence the retry.
    QTRY_COMPARE(complete.count(), 1);
    // The BadAddress status is both carried by the signal and kept by the getter.
    QCOMPARE(complete.at(0).at(0).toLongLong(), FirmwareUpload::BadAddress);
    QCOMPARE(uploads.FWUpdateStatus(), FirmwareUpload::BadAddress);
    uploads.Close();
}

void TestDevicePartsAlone::SecondFirmwareRequestWhileQueued()
{
    DeviceContext context;
    context.WorkToDo = int(DeviceWorkTask::Idle);
    RecordingShellLine line;
    line.SetConnected(true);
    KSNDeviceUploads uploads(context, line);
    QSignalSpy tasks(&uploads, &KSNDeviceUploads::TaskQueued);
    QSignalSpy refused(&uploads, &KSNDeviceUploads::CommandRefused);
    QVERIFY(uploads.UpdateFirmware(QStringLiteral("/tmp/first.bin")));
    // Asked again before the first has started: told no, the first kept.
    QVERIFY(!uploads.UpdateFirmware(QStringLiteral("/tmp/second.bin")));
    // An empty name also returns false, yet refused stays at 1, so it emits no CommandRefused.
    QVERIFY(!uploads.UpdateFirmware(QString()));
    QCOMPARE(refused.count(), 1);
    QVERIFY(refused.at(0).at(0).toString().contains(QStringLiteral("waiting to start")));
    QCOMPARE(tasks.count(), 1);
    QCOMPARE(uploads.FirmwareFile(), QStringLiteral("/tmp/first.bin"));
    // Another task took the device's task over: that upload never starts, and
    // does not hold the next one back.
    context.WorkToDo = int(DeviceWorkTask::Idle);
    QVERIFY(uploads.UpdateFirmware(QStringLiteral("/tmp/second.bin")));
    QCOMPARE(tasks.count(), 2);
    QCOMPARE(uploads.FirmwareFile(), QStringLiteral("/tmp/second.bin"));
    uploads.Close();
}

void TestDevicePartsAlone::SecondFirmwareRequestNamesBothFiles_data()
{
    const QString folder = QStringLiteral("/home/operator/firmware/releases/2026-11/");
    const QString first = folder + "first.bin";
    // A slash and 300 letters make a folder of 301 characters.
    const QString deep = QLatin1Char('/') + QString(300, QLatin1Char('d'));
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("firstShown");
    QTest::addColumn<QString>("second");
    // With no name, the device is named by its address alone.
    QTest::addColumn<QString>("shown"); // the second file as the message shows it
    QTest::addColumn<QString>("device"); // the device as the message and the log name it
    QTest::newRow("no name") << QString() << first << first << folder + "second.bin" << folder + "second.bin"
                             << "127.0.16.65";
    // With a name, the address follows in brackets.
    QTest::newRow("named") << "Lobby" << first << first << folder + "second.bin" << folder + "second.bin"
                           << "Lobby (127.0.16.65)";
    // A newline in the path is shown as "\x0a".
    QTest::newRow("control character")
        << QString() << first << first << folder + "sec\nond.bin" << folder + "sec\\x0aond.bin"
        << "127.0.16.65";
    // Far longer than any real path: its start and its file name are kept.
    QTest::newRow("hostile length") << QString() << first << first << deep + "/second.bin"
                                    << deep.left(40) + ".../second.bin (312 characters)"
                                    << "127.0.16.65";
    // Two such paths alike but for a folder: that folder is shown in both.
    const QString tail = '/' + QString(181, 'f') + "/firmware-4.2.1.bin";
    const QString shownTail = QString(18, 'f') + ".../firmware-4.2.1.bin (243 characters)";
    QTest::newRow("long, alike but for a folder")
        << QString() << folder + "a" + tail << folder + "a/" + shownTail << folder + "b" + tail
        << folder + "b/" + shownTail << "127.0.16.65";
}

void TestDevicePartsAlone::SecondFirmwareRequestNamesBothFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, first);
    QFETCH(QString, firstShown);
    QFETCH(QString, second);
    QFETCH(QString, shown);
    QFETCH(QString, device);
    DeviceContext context;
    context.Name = name;
    context.Parameters.IPAddress = QStringLiteral("127.0.16.65");
    RecordingShellLine line;
    line.SetConnected(true);
    KSNDeviceUploads uploads(context, line);
    QSignalSpy refused(&uploads, &KSNDeviceUploads::CommandRefused);
    QVERIFY(uploads.UpdateFirmware(first));
    // The refusal names the second file, the queued first file and the device, in that order.
    const QString message
        = QStringLiteral("Firmware file \"%1\" was not uploaded: the upload of \"%2\" to %3 is "
                         "waiting to start; ask again once it is done. Nothing was sent.")
              .arg(shown, firstShown, device);
    // The refusal is also logged as a warning. The test expects this exact text, so the warning is
    // not counted as unexpected output.
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QStringLiteral("Command not sent to %1: %2").arg(device, message)));
    QVERIFY(!uploads.UpdateFirmware(second));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), message);
    uploads.Close();
}

// Runs the tests under a QCoreApplication. The moc include is needed because the class with
// Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDevicePartsAlone)
#include "TestDevicePartsAlone.moc"
