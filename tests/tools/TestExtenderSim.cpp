#include <memory>

#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "tools/extender-sim/ExtenderSim.h"
#include "tools/extender-sim/TestPatternBmp.h"

// Talks to the simulator with plain sockets on 127.0.80.0/24.
class TestExtenderSim : public QObject
{
    Q_OBJECT

private slots:
    void BannerPromptEchoAndTranscript();
    void LoginPromptTakesRootWithoutPassword();
    void RepliesMatchWhatTheDeviceLooksFor_data();
    void RepliesMatchWhatTheDeviceLooksFor();
    void SilentSimulatorRecordsButNeverAnswers();
    void DroppedSessionIsClosedAndRecorded();
    void RefusedAndHangingPorts();
    void RebootDropsSessionsAndRefusesForAWhile();
    void ByteByByteRepliesArriveInPieces();
    void CoalescedRepliesArriveTogether();
    void DropAfterLinesCutsTheSession();
    void ReplyDelayHoldsEachAnswer();
    void PushesOnePicturePerPairInOrder();
    void PushKnobsChunkTruncateAndGarbage();
    void PushToAClosedPortFailsAndGoesOn();
    void FrameNumberSurvivesTheFile_data();
    void FrameNumberSurvivesTheFile();
    void FrozenKeepsSessionsOpenAndAnswersNothing();
    void FloodPushesWithoutWaitingForTheLast();
    void PacedPushesKeepToTheirRate_data();
    void PacedPushesKeepToTheirRate();
    void NoPushAnswersAndSendsNothing();
    void UnrecordedSessionsLeaveNothingBehind();
    void ListensUnderAHostName();
};

namespace {

// Default wait for QTRY checks. Tests that move many files pass longer waits of their own.
constexpr int kWait = 10000;
// Sent after the banner and after every line. Tests count it to tell how many lines have been
// answered.
const QByteArray kPrompt = "/usr/local/bin # ";

// A shell client that collects everything it receives.
struct Client
{
    QTcpSocket Socket;
    // Keeps every byte received. Tests clear it to look only at replies that come later.
    QByteArray Data;

    explicit Client(const QString& address, quint16 port = 23)
    {
        // The socket is the context object, so the connection goes away with the socket.
        QObject::connect(&Socket, &QTcpSocket::readyRead, &Socket, [this] { Data += Socket.readAll(); });
        Socket.connectToHost(address, port);
    }
    void Send(const QByteArray& bytes)
    {
        Socket.write(bytes);
        // Flush so the bytes go out now rather than on the next pass of the event loop.
        Socket.flush();
    }
};

// Stands in for the device's picture listener: one file per connection.
struct PictureReceiver
{
    // One entry per connection, added when it closes, so files are in the order they closed. Peers
    // are in the order they were accepted.
    QList<QByteArray> Files;
    QList<QHostAddress> Peers;
    // Counts readyRead calls over all connections; a count above the number of files shows a file
    // came in pieces.
    int Reads = 0;
    // Last, so it goes first: a connection still open when it goes reports
    // its end into Files.
    QTcpServer Server;

    explicit PictureReceiver(const QString& address)
    {
        QObject::connect(&Server, &QTcpServer::newConnection, &Server, [this] {
            // Drains every pending connection, since one signal can stand for several.
            while (QTcpSocket* socket = Server.nextPendingConnection()) {
                // Both lambdas share this buffer, so it lives as long as the socket's connections.
                auto buffer = std::make_shared<QByteArray>();
                Peers.append(socket->peerAddress());
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    ++Reads;
                });
                // Reads any bytes left before the close so no tail of the file is lost.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    Files.append(*buffer);
                    // deleteLater, because the socket is still emitting this signal.
                    socket->deleteLater();
                });
            }
        });
        // Port 0 lets the system pick a free port; Pair reads it back from the server.
        Server.listen(QHostAddress(address), 0);
    }
    QByteArray Pair(int width) const
    {
        return QStringLiteral("echo %1 1 > /dev/videoip\ncat /dev/videoip | nc %2 %3\n")
            .arg(width)
            .arg(Server.serverAddress().toString())
            .arg(Server.serverPort())
            .toLatin1();
    }
};

QString Addr(int host)
{
    return QStringLiteral("127.0.80.%1").arg(host);
}

} // namespace

void TestExtenderSim::BannerPromptEchoAndTranscript()
{
    ExtenderSim sim(Addr(2));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(2));
    // The banner comes first and the prompt last; the wait ends only once the prompt is in.
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    QVERIFY(client.Data.contains("BusyBox"));
    client.Data.clear();
    client.Send("hostname\n");
    // The command comes back echoed with CRLF before its answer, the default line end.
    QTRY_COMPARE_WITH_TIMEOUT(client.Data, QByteArray("hostname\r\nast-client0A1B2C\r\n") + kPrompt, kWait);
    client.Send("\n\n");
    // The transcript keeps lines without their line ends, and empty lines as empty strings.
    QTRY_COMPARE_WITH_TIMEOUT(sim.Transcript(), QStringList({ "hostname", "", "" }), kWait);
    QCOMPARE(sim.SessionCount(), 1);
    // Received keeps the raw bytes, newlines included, exactly as sent.
    QCOMPARE(sim.Sessions().first().Received, QByteArray("hostname\n\n\n"));
    QCOMPARE(sim.Sessions().first().Port, quint16(23));
}

void TestExtenderSim::LoginPromptTakesRootWithoutPassword()
{
    ExtenderSim sim(Addr(3));
    // With the login prompt, the banner is held back until a login name is given.
    sim.SetLoginPrompt(true);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(3));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith("login: "), kWait);
    QVERIFY(!client.Data.contains("BusyBox"));
    // Empty lines at the login prompt are recorded but do not log in.
    client.Send("\n\n");
    // "root" logs in with no password asked; the empty line after it gets the second prompt.
    client.Send("root\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.contains("BusyBox") && client.Data.endsWith(kPrompt), kWait);
    QCOMPARE(client.Data.count(kPrompt), 2); // after the banner and after the empty line
    QCOMPARE(sim.Transcript(), QStringList({ "", "", "root", "" }));
}

void TestExtenderSim::RepliesMatchWhatTheDeviceLooksFor_data()
{
    // profile names the device setup; commands are sent raw; pattern is a parser for the reply;
    // group1 is the expected first capture. A null QString means only a match is needed.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("group1");

    const QString version
        = QStringLiteral("(?xm-iUs)\n^([A-Z]\\x20?\n(?:\\d+\\.){1,2}\\d*\\x20?[A-Za-z]*.*\n)\\R+\n</pre>");
    const QString octet = QStringLiteral("(?(DEFINE)(?'octet'25[0-5]|2[0-4]\\d|[01]?\\d{1,2}))");
    // DEFINE groups let one octet rule serve the address, broadcast and mask alike.
    const QString ifconfig
        = QStringLiteral("(?mi-Us)HWaddr "
                         "(\\b[[:xdigit:]]{1,2}(:|-)(?:[[:xdigit:]]{1,2}\\g2){4}[[:xdigit:]]{1,2}\\b)\\s*")
        + octet
        + QStringLiteral(
            "(?(DEFINE)(?'IPAddy'\\b(?'octet1'(?&octet))\\.(?'octet2'(?&octet))\\.(?'octet3'(?&octet))"
            "\\.(?'octet4'(?&octet))\\b))inet addr:(?'IPAddy1'(?&IPAddy))\\s*Bcast:(?'IPAddy2'(?&IPAddy))"
            "\\s*Mask:(?'IPAddy3'(?&IPAddy))");
    const QString timing
        = QStringLiteral("(?mi-Us)cat /sys/devices/platform/display/timing_info\\Rtiming=\\[.*[0-9]\\] "
                         "(.*[0-9])x(.*[0-9])[ip]@"
                         "(.*[0-9])Hz H[+-] V[+-]\\Rtype=(.*[a-z])[ ]?(.*[0-9])?\\RHDCP=[yn]\\Rcolor "
                         "depth=(.*[0-9])\\R/usr/local/bin #");
    const QString dump = QStringLiteral(
        "(?mi-Us)/usr/local/bin # astparam dump(?xs)(.+[a-zA-Z0-9[:space:]])(?-x)/usr/local/bin #");

    QTest::newRow("version") << "hw2" << QByteArray("cat /www/version.html\n") << version << "A7.3.2 Release";
    QTest::newRow("dump") << "hw2" << QByteArray("\nastparam dump\n") << dump << QString();
    QTest::newRow("dump modes") << "rs232-dumb" << QByteArray("astparam dump\n")
                                << "(?mi-Us)(soip_type2=[yn])[\\r\\n]+(soip_guest_on=[yn])"
                                << "soip_type2=y";
    QTest::newRow("dump baud") << "hw2" << QByteArray("astparam dump\n")
                               << "(?mi-Us)s0_baudrate=([0-9]+)-([5678][ENO][12])"
                               << "115200";
    QTest::newRow("ifconfig") << "hw2" << QByteArray("ifconfig\n") << ifconfig << "02:4B:53:0A:1B:2C";
    QTest::newRow("ifconfig new address")
        << "newaddress" << QByteArray("ifconfig eth0\n") << ifconfig << "02:4B:53:0A:1B:2C";
    QTest::newRow("timing") << "timing1280" << QByteArray("cat /sys/devices/platform/display/timing_info\n")
                            << timing << "1280";
    // This profile gives no timing lines, so the prompt follows the echoed command directly.
    QTest::newRow("no timing") << "notiming" << QByteArray("cat /sys/devices/platform/display/timing_info\n")
                               << "(?mi-Us)cat /sys/devices/platform/display/timing_info\\R/usr/local/bin #"
                               << QString();
    QTest::newRow("audio delay") << "hw2" << QByteArray("AUD_DLY_READ_CURRENT\n")
                                 << "(?mi-Us)AUD_DLY_READ_CURRENT\\R((.?)+[0-9](.?))\\R/usr/local/bin #"
                                 << "7";
    QTest::newRow("audio delay zero") << "hw0" << QByteArray("AUD_DLY_READ_CURRENT\n")
                                      << "(?mi-Us)AUD_DLY_READ_CURRENT\\R((.?)+[0-9](.?))\\R/usr/local/bin #"
                                      << "0x";
    QTest::newRow("cec crash") << "hw1" << QByteArray("CEC_guest\n")
                               << "(?msi-U)CEC_guest(.+?)/usr/local/bin #"
                               << "\nSegmentation fault\n";
    QTest::newRow("guest flag") << "hw2" << QByteArray("astparam g soip_guest_on\n") << "(y)/usr/local/bin #"
                                << "y";
    // This profile has no stored value, so "g" reports it as not defined. The next row shows that
    // "r" still reads a value.
    QTest::newRow("undefined") << "undefined" << QByteArray("astparam g s0_baudrate\n")
                               << "(\"s0_baudrate\" not defined)"
                               << "\"s0_baudrate\" not defined";
    QTest::newRow("undefined read-only")
        << "undefined" << QByteArray("astparam r s0_baudrate\n") << "\\n(115200-8n1)/usr/local/bin #"
        << "115200-8n1";
    const QString audio
        = QStringLiteral("(?mi-Us)AUD_DLY_READ_CURRENT\\R((.?)+[0-9](.?))\\R/usr/local/bin #");
    // A set changes what the next read returns in hw2. The next row shows that hw0-fixed keeps 7
    // after the same set.
    QTest::newRow("audio delay follows a set")
        << "hw2" << QByteArray("AUD_DLY_SET_VALUE 2\nAUD_DLY_READ_CURRENT\n") << audio << "2";
    QTest::newRow("audio delay ignores a set")
        << "hw0-fixed" << QByteArray("AUD_DLY_SET_VALUE 2\nAUD_DLY_READ_CURRENT\n") << audio << "7";
    QTest::newRow("audio probe missing")
        << "hw0-notfound" << QByteArray("AUD_DLY_READ_CURRENT\n") << "(AUD_DLY_READ_CURRENT: not found)"
        << "AUD_DLY_READ_CURRENT: not found";
    QTest::newRow("cec works") << "hw2" << QByteArray("CEC_guest\n")
                               << "(?msi-U)CEC_guest(.+?)/usr/local/bin #"
                               << "CEC guest mode: on";
    QTest::newRow("cec missing") << "hw1-missing" << QByteArray("CEC_guest\n")
                                 << "(?msi-U)CEC_guest(.+?)/usr/local/bin #"
                                 << "-sh: CEC_guest: not found";
    QTest::newRow("volume") << "tonwell" << QByteArray("./vol_bth_set.sh 12\n./volume_read.sh\n")
                            << "(volume=\\d+)"
                            << "volume=12";
    QTest::newRow("no volume script")
        << "hw2" << QByteArray("volume_read.sh\n") << "(volume_read.sh: not found)"
        << "volume_read.sh: not found";
    // Resetting brings back the default name even after the changed one was saved.
    QTest::newRow("reset restores parameters")
        << "hw2"
        << QByteArray(
               "./astparam s webname Changed\n./astparam save\n./reset_to_default.sh\nastparam g webname\n")
        << "webname\\n(\\S+)/usr/local/bin #"
        << "Kestrion-RX-0A1B2C";
    QTest::newRow("parameter write") << "hw2"
                                     << QByteArray("./astparam s webname Changed\nastparam g webname\n")
                                     << "webname\\n(\\S+)/usr/local/bin #"
                                     << "Changed";
    QTest::newRow("host name") << "transmitter" << QByteArray("hostname\n") << "(ast-[^\\n]*)\\n"
                               << "ast-gateway0A1B2C";
}

void TestExtenderSim::RepliesMatchWhatTheDeviceLooksFor()
{
    QFETCH(QString, profile);
    QFETCH(QByteArray, commands);
    QFETCH(QString, pattern);
    QFETCH(QString, group1);

    const QRegularExpression expression(pattern);
    QVERIFY2(expression.isValid(), qPrintable(expression.errorString()));
    // Every row runs once per line end. The simulator is built inside the loop, so the one from
    // the first pass is destroyed and frees the address and port before the second starts.
    for (const LineEnd lineEnd : { LineEnd::CrLf, LineEnd::Lf }) {
        ExtenderSim sim(Addr(10));
        QVERIFY(sim.SetProfile(profile));
        sim.SetLineEnd(lineEnd);
        QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
        Client client(Addr(10));
        QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
        client.Send(commands);
        // Every line, empty or not, gets a prompt. For example, "\nastparam dump\n" has two
        // newlines, so the test waits for two more prompts than it already has.
        const int prompts = int(client.Data.count(kPrompt) + commands.count('\n'));
        QTRY_COMPARE_WITH_TIMEOUT(int(client.Data.count(kPrompt)), prompts, kWait);
        // the device reads replies with line feeds
        const QString text = QString::fromLatin1(client.Data).remove(u'\r');
        const auto match = expression.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        // Rows with a null group1 check only that the pattern matches.
        if (!group1.isNull()) {
            QCOMPARE(match.captured(1).trimmed(), group1.trimmed());
        }
        // CRLF output must hold "\r\n"; LF output must hold no CR at all.
        if (lineEnd == LineEnd::CrLf) {
            QVERIFY(client.Data.contains("\r\n"));
        } else {
            QVERIFY(!client.Data.contains('\r'));
        }
    }
}

void TestExtenderSim::SilentSimulatorRecordsButNeverAnswers()
{
    ExtenderSim sim(Addr(4));
    // A silent simulator sends no banner or prompt. The test waits on the socket state because no
    // data will come to wait on.
    sim.SetSilent(true);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(4));
    QTRY_COMPARE_WITH_TIMEOUT(client.Socket.state(), QAbstractSocket::ConnectedState, kWait);
    client.Send("\n\nhostname\n");
    // Input is still recorded line by line.
    QTRY_COMPARE_WITH_TIMEOUT(sim.Transcript(), QStringList({ "", "", "hostname" }), kWait);
    QTest::qWait(300); // a window in which a reply would have arrived
    QVERIFY(client.Data.isEmpty());
    QCOMPARE(client.Socket.state(), QAbstractSocket::ConnectedState);
}

void TestExtenderSim::DroppedSessionIsClosedAndRecorded()
{
    ExtenderSim sim(Addr(5));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(5));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    QCOMPARE(sim.OpenSessionCount(), 1);
    // DropSessions closes every open session. The record stays, so SessionCount counts every
    // session ever made.
    sim.DropSessions();
    QTRY_COMPARE_WITH_TIMEOUT(client.Socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(sim.OpenSessionCount(), 0);
    QCOMPARE(sim.SessionCount(), 1);

    // new sessions are welcome again; one of two can be dropped alone
    Client shell(Addr(5));
    QTRY_VERIFY_WITH_TIMEOUT(shell.Data.endsWith(kPrompt), kWait);
    Client aux(Addr(5));
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);
    QCOMPARE(sim.SessionCount(), 3);
    // Sessions are indexed from 0 in the order they opened, so index 1 is shell. It is closed and
    // true is returned.
    QVERIFY(sim.DropSession(1));
    QTRY_COMPARE_WITH_TIMEOUT(shell.Socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(aux.Socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(sim.OpenSessionCount(), 1);
    // A session that is already closed can't be dropped again and gives false.
    QVERIFY(!sim.DropSession(1));
    QVERIFY(sim.Sessions().at(2).Open);
}

void TestExtenderSim::RefusedAndHangingPorts()
{
    ExtenderSim sim(Addr(6));
    // Port 23 accepts no connection and refuses none, so a client stays in ConnectingState. Port
    // 24 is a second shell port and 2300 refuses.
    QVERIFY(sim.SetPortMode(23, PortMode::Hang));
    QVERIFY(sim.SetPortMode(24, PortMode::Listen));
    QVERIFY(sim.SetPortMode(2300, PortMode::Refuse));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));

    QTcpSocket refused;
    QSignalSpy refusedErrors(&refused, &QTcpSocket::errorOccurred);
    refused.connectToHost(Addr(6), 2300);
    // Exactly one error signal for the refused attempt.
    QTRY_COMPARE_WITH_TIMEOUT(refusedErrors.size(), 1, kWait);
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    Client on24(Addr(6), 24);
    QTRY_VERIFY_WITH_TIMEOUT(on24.Data.endsWith(kPrompt), kWait);

    QTcpSocket hanging;
    hanging.connectToHost(Addr(6), 23);
    QTest::qWait(1700); // longer than the device's connect time-out
    QCOMPARE(hanging.state(), QAbstractSocket::ConnectingState);
    // Only the session on port 24 is recorded; the hanging attempt leaves no session.
    QCOMPARE(sim.Sessions().size(), 1);

    // switched to listening, the port accepts
    hanging.abort();
    // Port modes can be changed while the simulator runs.
    QVERIFY(sim.SetPortMode(23, PortMode::Listen));
    Client on23(Addr(6), 23);
    QTRY_VERIFY_WITH_TIMEOUT(on23.Data.endsWith(kPrompt), kWait);
}

void TestExtenderSim::RebootDropsSessionsAndRefusesForAWhile()
{
    ExtenderSim sim(Addr(7));
    ShellKnobs knobs;
    // After a reboot the shell port refuses connections for this many milliseconds.
    knobs.RebootDowntimeMs = 400;
    sim.SetShellKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(7));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    client.Send("reboot\n");
    // A reboot drops the open session.
    QTRY_COMPARE_WITH_TIMEOUT(client.Socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(sim.Reboots(), 1);

    QTcpSocket during;
    QSignalSpy errors(&during, &QTcpSocket::errorOccurred);
    during.connectToHost(Addr(7), 23);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, kWait);
    QCOMPARE(during.error(), QAbstractSocket::ConnectionRefusedError);

    // The lambda runs again on every retry, each time with a new socket and a 200 ms connect. It
    // succeeds once the downtime is over and the port listens again.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            QTcpSocket probe;
            probe.connectToHost(Addr(7), 23);
            return probe.waitForConnected(200);
        }(),
        kWait);
}

void TestExtenderSim::ByteByByteRepliesArriveInPieces()
{
    ExtenderSim sim(Addr(8));
    ShellKnobs knobs;
    // Each reply byte is written alone, 2 ms apart, so the client sees the reply over several
    // reads.
    knobs.Split = ReplySplit::ByteByByte;
    knobs.ByteDelayMs = 2;
    sim.SetShellKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(8));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    client.Data.clear();
    int reads = 0;
    QObject::connect(&client.Socket, &QTcpSocket::readyRead, &client.Socket, [&reads] { ++reads; });
    client.Send("hostname\n");
    // Split into pieces, the bytes still add up to the same reply as an unsplit one.
    QTRY_COMPARE_WITH_TIMEOUT(client.Data, QByteArray("hostname\r\nast-client0A1B2C\r\n") + kPrompt, kWait);
    QVERIFY2(reads > 1, qPrintable(QString::number(reads)));
}

void TestExtenderSim::CoalescedRepliesArriveTogether()
{
    ExtenderSim sim(Addr(9));
    ShellKnobs knobs;
    // The replies to every line that is in go out in one write, with LF line ends.
    knobs.Split = ReplySplit::Coalesced;
    knobs.LineEnding = LineEnd::Lf;
    sim.SetShellKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(9));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    client.Data.clear();
    int reads = 0;
    QObject::connect(&client.Socket, &QTcpSocket::readyRead, &client.Socket, [&reads] { ++reads; });
    client.Send("hostname\nastparam g soip_type2\n");
    // The astparam reply "n" has no line end of its own, so the prompt follows it directly.
    const QByteArray expected
        = "hostname\nast-client0A1B2C\n" + kPrompt + "astparam g soip_type2\nn" + kPrompt;
    QTRY_COMPARE_WITH_TIMEOUT(client.Data, expected, kWait);
    // One readyRead for both replies shows they went out as a single write.
    QCOMPARE(reads, 1);
}

void TestExtenderSim::DropAfterLinesCutsTheSession()
{
    ExtenderSim sim(Addr(11));
    ShellKnobs knobs;
    // The session closes after two lines, so the third is never recorded.
    knobs.DropAfterLines = 2;
    sim.SetShellKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(11));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    client.Send("hostname\nhostname\nhostname\n");
    QTRY_COMPARE_WITH_TIMEOUT(client.Socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(sim.Transcript(), QStringList({ "hostname", "hostname" }));
    // The simulator marks the session closed on its own thread, after the
    // client has seen the close.
    QTRY_COMPARE_WITH_TIMEOUT(sim.OpenSessionCount(), 0, kWait);
}

void TestExtenderSim::ReplyDelayHoldsEachAnswer()
{
    ExtenderSim sim(Addr(15));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(15));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    client.Data.clear();
    // Starts from the current knobs so the other settings are kept; the new delay applies to the
    // session already open.
    ShellKnobs knobs = sim.Shell();
    knobs.ReplyDelayMs = 1000;
    sim.SetShellKnobs(knobs);
    client.Send("hostname\nastparam g soip_type2\n");
    // Lines are recorded as soon as they arrive, before the delay has passed.
    QTRY_COMPARE_WITH_TIMEOUT(sim.Transcript().size(), 2, kWait);
    QVERIFY(client.Data.isEmpty()); // both lines are in, no answer yet
    QVERIFY(sim.Executed().isEmpty()); // received is not yet run
    // The second line's reply ends in "n" and a prompt, so this waits for both answers.
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith("n" + kPrompt), kWait);
    QCOMPARE(client.Data.count(kPrompt), 2);
    QTRY_COMPARE_WITH_TIMEOUT(sim.Executed(), QStringList({ "hostname", "astparam g soip_type2" }), kWait);
}

void TestExtenderSim::PushesOnePicturePerPairInOrder()
{
    ExtenderSim sim(Addr(12));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    PictureReceiver receiver(Addr(1));
    QVERIFY(receiver.Server.isListening());
    Client aux(Addr(12));
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);

    // a whole batch at once, as the device writes it
    constexpr int kPairs = 100;
    QByteArray batch;
    for (int i = 0; i < kPairs; ++i) {
        batch += receiver.Pair(320);
    }
    aux.Send(batch);
    // A hundred files take far longer than kWait, hence the minute.
    QTRY_COMPARE_WITH_TIMEOUT(int(receiver.Files.size()), kPairs, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.PicturesSent(), kPairs, kWait);
    // GrabWidth keeps the last width asked for.
    QCOMPARE(sim.GrabWidth(), 320);
    for (int i = 0; i < kPairs; ++i) {
        const QImage picture = QImage::fromData(receiver.Files[i], "BMP");
        QVERIFY2(!picture.isNull(), qPrintable(QString::number(i)));
        QCOMPARE(picture.size(), QSize(320, 180));
        // Frame numbers start at 1 and rise by one per picture. Matching the index in Files shows
        // each file was whole and closed before the next began.
        QCOMPARE(TestPatternBmp::FrameNumber(picture), std::optional<quint32>(quint32(i + 1)));
        // Every push connects from the simulator's own address.
        QCOMPARE(receiver.Peers[i], QHostAddress(Addr(12)));
    }
    // Two transcript lines per pair.
    QCOMPARE(sim.Transcript().size(), 2 * kPairs);
    // One prompt after the banner plus one per line.
    QTRY_COMPARE_WITH_TIMEOUT(int(aux.Data.count(kPrompt)), 1 + 2 * kPairs, kWait);
}

void TestExtenderSim::PushKnobsChunkTruncateAndGarbage()
{
    ExtenderSim sim(Addr(13));
    PictureKnobs knobs;
    // Sent in 4096-byte chunks 2 ms apart. Only the first file is cut at 1000 bytes, and "XYZ" is
    // added once.
    knobs.ChunkSize = 4096;
    knobs.ChunkDelayMs = 2;
    knobs.TruncateAt = 1000;
    knobs.TruncateCount = 1;
    knobs.TrailingGarbage = "XYZ";
    knobs.GarbageCount = 1;
    sim.SetPictureKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    PictureReceiver receiver(Addr(1));
    Client aux(Addr(13));
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);
    aux.Send(receiver.Pair(160) + receiver.Pair(160) + receiver.Pair(160));
    QTRY_COMPARE_WITH_TIMEOUT(int(receiver.Files.size()), 3, kWait);

    const QByteArray whole1 = TestPatternBmp::Make(160, 1);
    // The garbage follows the cut in the first file; the second and third files are whole.
    QCOMPARE(receiver.Files[0], whole1.left(1000) + "XYZ");
    QCOMPARE(receiver.Files[1], TestPatternBmp::Make(160, 2));
    QCOMPARE(receiver.Files[2], TestPatternBmp::Make(160, 3));
    QVERIFY(receiver.Reads > 3); // chunks of 4 KiB of files of about 77 KB
    // TruncateCount counts down as cuts are used, ending at 0.
    QCOMPARE(sim.Pictures().TruncateCount, 0);
}

void TestExtenderSim::PushToAClosedPortFailsAndGoesOn()
{
    ExtenderSim sim(Addr(14));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    PictureReceiver receiver(Addr(1));
    Client aux(Addr(14));
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);
    // Nothing listens on port 1, so the first push fails. The shell reports it and the next pair
    // still pushes.
    aux.Send("cat /dev/videoip | nc 127.0.80.1 1\n" + receiver.Pair(64));
    QTRY_COMPARE_WITH_TIMEOUT(int(receiver.Files.size()), 1, kWait);
    QCOMPARE(sim.PicturesFailed(), 1);
    QCOMPARE(sim.PicturesSent(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.contains("nc: can't connect to remote host (127.0.80.1)"), kWait);
}

void TestExtenderSim::FrameNumberSurvivesTheFile_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<quint32>("frame");
    // A width of 1, an odd width and 1920, with frame numbers up to 0xFFFFFF.
    QTest::newRow("1 pixel") << 1 << quint32(7);
    QTest::newRow("odd width") << 33 << quint32(0x123456);
    QTest::newRow("1920") << 1920 << quint32(0xFFFFFF);
}

void TestExtenderSim::FrameNumberSurvivesTheFile()
{
    QFETCH(int, width);
    QFETCH(quint32, frame);
    const QImage picture = QImage::fromData(TestPatternBmp::Make(width, frame), "BMP");
    // The height is the one HeightFor gives for the width.
    QCOMPARE(picture.size(), QSize(width, TestPatternBmp::HeightFor(width)));
    QCOMPARE(TestPatternBmp::FrameNumber(picture), std::optional<quint32>(frame));
    QCOMPARE(picture.depth(), 32); // read from 24 bits per pixel
}

void TestExtenderSim::FrozenKeepsSessionsOpenAndAnswersNothing()
{
    ExtenderSim sim(Addr(20));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    PictureReceiver receiver(Addr(1));
    Client client(Addr(20));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    const qsizetype before = client.Data.size();

    // Frozen mid-session: lines are still recorded, three here (hostname and the two lines of the
    // pair), but nothing is answered or pushed.
    sim.SetFrozen(true);
    client.Send("hostname\n" + receiver.Pair(64));
    QTRY_COMPARE_WITH_TIMEOUT(sim.Transcript().size(), 3, kWait);
    QTest::qWait(300); // a window in which a reply or a picture would have come
    // Not one byte has arrived since before the freeze.
    QCOMPARE(client.Data.size(), before);
    QVERIFY(receiver.Peers.isEmpty());
    QCOMPARE(client.Socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(sim.OpenSessionCount(), 1);
    // A new session is taken but not greeted.
    Client second(Addr(20));
    // A new connection is accepted and counted but gets no banner.
    QTRY_COMPARE_WITH_TIMEOUT(sim.OpenSessionCount(), 2, kWait);
    QTest::qWait(100);
    QVERIFY(second.Data.isEmpty());

    sim.SetFrozen(false);
    client.Send("hostname\n");
    // mid(before) skips what came before the freeze, so only the answer to the new line can match.
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.mid(before).contains("hostname\r\n"), kWait);
}

void TestExtenderSim::FloodPushesWithoutWaitingForTheLast()
{
    ExtenderSim sim(Addr(21));
    PictureKnobs knobs;
    knobs.ChunkSize = 4096;
    knobs.ChunkDelayMs = 200; // a file takes seconds to go out
    // Each pair starts its push without waiting for the one before it to finish.
    knobs.Flood = true;
    sim.SetPictureKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    PictureReceiver receiver(Addr(1));
    Client aux(Addr(21));
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);
    constexpr int pairs = 10;
    QByteArray batch;
    for (int i = 0; i < pairs; ++i)
        batch += receiver.Pair(160);
    aux.Send(batch);
    // Every push is under way before the first file is whole.
    QTRY_COMPARE_WITH_TIMEOUT(int(receiver.Peers.size()), pairs, kWait);
    QVERIFY(receiver.Files.isEmpty());
    // At 200 ms per chunk the files take many seconds, hence 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(int(receiver.Files.size()), pairs, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.PicturesSent(), pairs, kWait);
}

void TestExtenderSim::PacedPushesKeepToTheirRate_data()
{
    QTest::addColumn<bool>("flood");
    QTest::newRow("one after another") << false;
    QTest::newRow("all asked at once") << true;
}

// Asked for pictures faster than it plays them, an extender at the played
// pace spreads them out: however loaded the machine, the last cannot arrive
// before its place in the pace.
void TestExtenderSim::PacedPushesKeepToTheirRate()
{
    QFETCH(bool, flood);
    // Each row gets its own address, 22 or 23, so the two rows don't share a port.
    ExtenderSim sim(Addr(22 + int(flood)));
    PictureKnobs knobs;
    knobs.PicturesPerSecond = PictureKnobs::PlayedPerSecond;
    knobs.Flood = flood;
    sim.SetPictureKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    PictureReceiver receiver(Addr(1));
    Client aux(sim.Address().toString());
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);
    constexpr int pairs = 6;
    QByteArray batch;
    for (int i = 0; i < pairs; ++i)
        batch += receiver.Pair(64);
    // The clock starts before the send, so the measured time covers every push.
    QElapsedTimer clock;
    clock.start();
    aux.Send(batch);
    QTRY_COMPARE_WITH_TIMEOUT(sim.PicturesSent(), pairs, 30000);
    const qint64 tookMs = clock.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(int(receiver.Files.size()), pairs, kWait);
    QCOMPARE(sim.PicturesFailed(), 0);
    // The first goes at once, each further one a whole interval later
    // (allowing a millisecond of clock rounding per interval).
    const qint64 leastMs = (pairs - 1) * (1000 / PictureKnobs::PlayedPerSecond - 1);
    QVERIFY2(tookMs >= leastMs, qPrintable(QStringLiteral("%1 pictures in %2 ms").arg(pairs).arg(tookMs)));
}

// A bench sends the pictures itself: the shell still answers every pair, and
// nothing reaches the listener until pushing is back on.
void TestExtenderSim::NoPushAnswersAndSendsNothing()
{
    ExtenderSim sim(Addr(24));
    PictureKnobs knobs;
    // With NoPush the shell answers each pair but opens no connection.
    knobs.NoPush = true;
    sim.SetPictureKnobs(knobs);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    PictureReceiver receiver(Addr(1));
    Client aux(sim.Address().toString());
    QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);
    constexpr int pairs = 5;
    QByteArray batch;
    for (int i = 0; i < pairs; ++i)
        batch += receiver.Pair(64);
    aux.Send(batch);
    // Every line is still answered: one prompt for the banner and two for each pair.
    QTRY_COMPARE_WITH_TIMEOUT(int(aux.Data.count(kPrompt)), 1 + 2 * pairs, kWait);

    // One more pair with pushing on: the first file the listener ever sees.
    sim.SetPictureKnobs(PictureKnobs {});
    aux.Send(receiver.Pair(64));
    QTRY_COMPARE_WITH_TIMEOUT(int(receiver.Files.size()), 1, kWait);
    QCOMPARE(int(receiver.Peers.size()), 1);
    QCOMPARE(sim.PicturesSent(), 1);
    QCOMPARE(sim.PicturesFailed(), 0);
    // The first file carries frame 1 although five pairs came before it, so pairs that were not
    // pushed used no frame number.
    QCOMPARE(
        TestPatternBmp::FrameNumber(QImage::fromData(receiver.Files[0], "BMP")), std::optional<quint32>(1));
}

void TestExtenderSim::UnrecordedSessionsLeaveNothingBehind()
{
    // The simulator a demo runs for hours: sessions come and go, every one
    // pushing pictures, and nothing of them stays once they are gone.
    ExtenderSim sim(Addr(25));
    ShellKnobs shell;
    // With Record off, session lines, executed commands and received bytes are not kept.
    shell.Record = false;
    sim.SetShellKnobs(shell);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    // The object count with the simulator started but no session open, used as the baseline.
    const int idle = sim.LiveObjects();
    PictureReceiver receiver(Addr(1));
    QVERIFY(receiver.Server.isListening());
    constexpr int kSessions = 4;
    constexpr int kPairs = 25;
    for (int session = 0; session < kSessions; ++session) {
        // Each session's client is destroyed at the end of its pass.
        Client aux(sim.Address().toString());
        QTRY_VERIFY_WITH_TIMEOUT(aux.Data.endsWith(kPrompt), kWait);
        QByteArray batch;
        for (int i = 0; i < kPairs; ++i)
            batch += receiver.Pair(64);
        aux.Send(batch);
        QTRY_COMPARE_WITH_TIMEOUT(int(aux.Data.count(kPrompt)), 1 + 2 * kPairs, kWait);
        // The test waits for the simulator to close the session before the next one opens.
        aux.Socket.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(sim.OpenSessionCount(), 0, kWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sim.PicturesSent(), kSessions * kPairs, kWait);
    const QList<SessionRecord> records = sim.Sessions();
    // A record per session still exists, but it holds no lines, commands or bytes.
    QCOMPARE(int(records.size()), kSessions);
    for (const SessionRecord& record : records) {
        QVERIFY(record.Lines.isEmpty());
        QVERIFY2(record.Executed.isEmpty(), qPrintable(record.Executed.join(u'|').left(200)));
        QVERIFY(record.Received.isEmpty());
    }
    // Once every session is gone, the object count returns to the baseline.
    QTRY_COMPARE_WITH_TIMEOUT(sim.LiveObjects(), idle, kWait);
}

void TestExtenderSim::ListensUnderAHostName()
{
    // Names this machine resolves without a name server all stand for 127.0.0.1,
    // which other tests share: the test takes a port nobody else uses.
    ExtenderSim sim(QStringLiteral("localhost"));
    // The host name is resolved to its address when the simulator is built.
    QCOMPARE(sim.Address(), QHostAddress(QHostAddress::LocalHost));
    QTcpServer probe;
    // Port 0 gives a free port; closing the probe frees it for the simulator.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    // Port 23 is set to refuse so the simulator doesn't take port 23 on the shared 127.0.0.1.
    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.SetPortMode(port, PortMode::Listen));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(QStringLiteral("localhost"), port);
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    client.Send("hostname\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.contains("hostname\r\n"), kWait);
}

QTEST_GUILESS_MAIN(TestExtenderSim)
#include "TestExtenderSim.moc"
