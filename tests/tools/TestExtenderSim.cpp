#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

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
};

namespace {

constexpr int kWait = 10000;
const QByteArray kPrompt = "/usr/local/bin # ";

// A shell client that collects everything it receives.
struct Client
{
    QTcpSocket Socket;
    QByteArray Data;

    explicit Client(const QString& address, quint16 port = 23)
    {
        QObject::connect(&Socket, &QTcpSocket::readyRead, &Socket, [this] { Data += Socket.readAll(); });
        Socket.connectToHost(address, port);
    }
    void Send(const QByteArray& bytes)
    {
        Socket.write(bytes);
        Socket.flush();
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
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
    QVERIFY(client.Data.contains("BusyBox"));
    client.Data.clear();
    client.Send("hostname\n");
    QTRY_COMPARE_WITH_TIMEOUT(client.Data, QByteArray("hostname\r\nast-client0A1B2C\r\n") + kPrompt, kWait);
    client.Send("\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(sim.Transcript(), QStringList({ "hostname", "", "" }), kWait);
    QCOMPARE(sim.SessionCount(), 1);
    QCOMPARE(sim.Sessions().first().Received, QByteArray("hostname\n\n\n"));
    QCOMPARE(sim.Sessions().first().Port, quint16(23));
}

void TestExtenderSim::LoginPromptTakesRootWithoutPassword()
{
    ExtenderSim sim(Addr(3));
    sim.SetLoginPrompt(true);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(3));
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith("login: "), kWait);
    QVERIFY(!client.Data.contains("BusyBox"));
    client.Send("\n\n");
    client.Send("root\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.Data.contains("BusyBox") && client.Data.endsWith(kPrompt), kWait);
    QCOMPARE(client.Data.count(kPrompt), 2); // after the banner and after the empty line
    QCOMPARE(sim.Transcript(), QStringList({ "", "", "root", "" }));
}

void TestExtenderSim::RepliesMatchWhatTheDeviceLooksFor_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("group1");

    const QString version = QStringLiteral("(?xm-iUs)\n^([A-Z]\\x20?\n(?:\\d+\\.){1,2}\\d*\\x20?[A-Za-z]*.*\n)\\R+\n</pre>");
    const QString octet = QStringLiteral("(?(DEFINE)(?'octet'25[0-5]|2[0-4]\\d|[01]?\\d{1,2}))");
    const QString ifconfig = QStringLiteral(
        "(?mi-Us)HWaddr (\\b[[:xdigit:]]{1,2}(:|-)(?:[[:xdigit:]]{1,2}\\g2){4}[[:xdigit:]]{1,2}\\b)\\s*") + octet
        + QStringLiteral("(?(DEFINE)(?'IPAddy'\\b(?'octet1'(?&octet))\\.(?'octet2'(?&octet))\\.(?'octet3'(?&octet))"
                         "\\.(?'octet4'(?&octet))\\b))inet addr:(?'IPAddy1'(?&IPAddy))\\s*Bcast:(?'IPAddy2'(?&IPAddy))"
                         "\\s*Mask:(?'IPAddy3'(?&IPAddy))");
    const QString timing = QStringLiteral(
        "(?mi-Us)cat /sys/devices/platform/display/timing_info\\Rtiming=\\[.*[0-9]\\] (.*[0-9])x(.*[0-9])[ip]@"
        "(.*[0-9])Hz H[+-] V[+-]\\Rtype=(.*[a-z])[ ]?(.*[0-9])?\\RHDCP=[yn]\\Rcolor depth=(.*[0-9])\\R/usr/local/bin #");
    const QString dump = QStringLiteral(
        "(?mi-Us)/usr/local/bin # astparam dump(?xs)(.+[a-zA-Z0-9[:space:]])(?-x)/usr/local/bin #");

    QTest::newRow("version") << "hw2" << QByteArray("cat /www/version.html\n") << version << "A7.3.2 Release";
    QTest::newRow("dump") << "hw2" << QByteArray("\nastparam dump\n") << dump << QString();
    QTest::newRow("dump modes") << "rs232-dumb" << QByteArray("astparam dump\n")
                                << "(?mi-Us)(soip_type2=[yn])[\\r\\n]+(soip_guest_on=[yn])" << "soip_type2=y";
    QTest::newRow("dump baud") << "hw2" << QByteArray("astparam dump\n")
                               << "(?mi-Us)s0_baudrate=([0-9]+)-([5678][ENO][12])" << "115200";
    QTest::newRow("ifconfig") << "hw2" << QByteArray("ifconfig\n") << ifconfig << "02:4B:53:0A:1B:2C";
    QTest::newRow("ifconfig new address") << "newaddress" << QByteArray("ifconfig eth0\n") << ifconfig
                                          << "02:4B:53:0A:1B:2C";
    QTest::newRow("timing") << "timing1280" << QByteArray("cat /sys/devices/platform/display/timing_info\n")
                            << timing << "1280";
    QTest::newRow("no timing") << "notiming" << QByteArray("cat /sys/devices/platform/display/timing_info\n")
                               << "(?mi-Us)cat /sys/devices/platform/display/timing_info\\R/usr/local/bin #"
                               << QString();
    QTest::newRow("audio delay") << "hw2" << QByteArray("AUD_DLY_READ_CURRENT\n")
                                 << "(?mi-Us)AUD_DLY_READ_CURRENT\\R((.?)+[0-9](.?))\\R/usr/local/bin #" << "7";
    QTest::newRow("audio delay zero") << "hw0" << QByteArray("AUD_DLY_READ_CURRENT\n")
                                      << "(?mi-Us)AUD_DLY_READ_CURRENT\\R((.?)+[0-9](.?))\\R/usr/local/bin #"
                                      << "0x";
    QTest::newRow("cec crash") << "hw1" << QByteArray("CEC_guest\n") << "(?msi-U)CEC_guest(.+?)/usr/local/bin #"
                               << "\nSegmentation fault\n";
    QTest::newRow("guest flag") << "hw2" << QByteArray("astparam g soip_guest_on\n")
                                << "(y)/usr/local/bin #" << "y";
    QTest::newRow("undefined") << "undefined" << QByteArray("astparam g s0_baudrate\n")
                               << "(\"s0_baudrate\" not defined)" << "\"s0_baudrate\" not defined";
    QTest::newRow("undefined read-only") << "undefined" << QByteArray("astparam r s0_baudrate\n")
                                         << "\\n(115200-8n1)/usr/local/bin #" << "115200-8n1";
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
    for (const LineEnd lineEnd : { LineEnd::CrLf, LineEnd::Lf }) {
        ExtenderSim sim(Addr(10));
        QVERIFY(sim.SetProfile(profile));
        sim.SetLineEnd(lineEnd);
        QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
        Client client(Addr(10));
        QTRY_VERIFY_WITH_TIMEOUT(client.Data.endsWith(kPrompt), kWait);
        client.Send(commands);
        const int prompts = int(client.Data.count(kPrompt) + commands.count('\n'));
        QTRY_COMPARE_WITH_TIMEOUT(int(client.Data.count(kPrompt)), prompts, kWait);
        // the device reads replies with line feeds
        const QString text = QString::fromLatin1(client.Data).remove(u'\r');
        const auto match = expression.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        if (!group1.isNull()) {
            QCOMPARE(match.captured(1).trimmed(), group1.trimmed());
        }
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
    sim.SetSilent(true);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    Client client(Addr(4));
    QTRY_COMPARE_WITH_TIMEOUT(client.Socket.state(), QAbstractSocket::ConnectedState, kWait);
    client.Send("\n\nhostname\n");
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
    sim.DropSessions();
    QTRY_COMPARE_WITH_TIMEOUT(client.Socket.state(), QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(sim.OpenSessionCount(), 0);
    QCOMPARE(sim.SessionCount(), 1);

    // a new session is welcome again
    Client again(Addr(5));
    QTRY_VERIFY_WITH_TIMEOUT(again.Data.endsWith(kPrompt), kWait);
    QCOMPARE(sim.SessionCount(), 2);
    QCOMPARE(sim.OpenSessionCount(), 1);
}

void TestExtenderSim::RefusedAndHangingPorts()
{
    ExtenderSim sim(Addr(6));
    QVERIFY(sim.SetPortMode(23, PortMode::Hang));
    QVERIFY(sim.SetPortMode(24, PortMode::Listen));
    QVERIFY(sim.SetPortMode(2300, PortMode::Refuse));
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));

    QTcpSocket refused;
    QSignalSpy refusedErrors(&refused, &QTcpSocket::errorOccurred);
    refused.connectToHost(Addr(6), 2300);
    QTRY_COMPARE_WITH_TIMEOUT(refusedErrors.size(), 1, kWait);
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    Client on24(Addr(6), 24);
    QTRY_VERIFY_WITH_TIMEOUT(on24.Data.endsWith(kPrompt), kWait);

    QTcpSocket hanging;
    hanging.connectToHost(Addr(6), 23);
    QTest::qWait(1700); // longer than the device's connect time-out
    QCOMPARE(hanging.state(), QAbstractSocket::ConnectingState);
    QCOMPARE(sim.Sessions().size(), 1);

    // switched to listening, the port accepts
    hanging.abort();
    QVERIFY(sim.SetPortMode(23, PortMode::Listen));
    Client on23(Addr(6), 23);
    QTRY_VERIFY_WITH_TIMEOUT(on23.Data.endsWith(kPrompt), kWait);
}

QTEST_GUILESS_MAIN(TestExtenderSim)
#include "TestExtenderSim.moc"
