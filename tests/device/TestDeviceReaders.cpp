// The stand-alone readers' commands and reply parsing, against a scripted shell
// peer: each row gives the replies and what the read must make of them.
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include "device/DeviceReaders.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "tests/support/FakeShell.h"
#include "tests/support/LoadedDevice.h"

namespace {
// Prompt is the text the scripted shell prints when it waits for the next command.
const QString Prompt = QStringLiteral("/usr/local/bin #");

// Pairs of command and output; "astparam" prints a value without a line end.
using Script = QList<QPair<QString, QString>>;

// Runs one read on the device; its result as text.
QString RunRead(KSNDevice& device, const QString& reader)
{
    // Empty until a reader's callback fires. A reader that never calls back therefore shows up as
    // "<no end>" and is not mistaken for an empty reply.
    std::optional<QString> result;
    // Shared by the readers that hand back plain text. Capturing result by reference holds only
    // because RunRead does not return until the wait below has ended.
    auto text = [&result](const QString& value) { result = value; };
    // The keys match the "reader" column of ReadOverTheShell_data. An unknown key starts no read
    // and ends in "<no end>" once the wait runs out.
    if (reader == u"name")
        device.Load().GetDeviceName(text);
    else if (reader == u"mac")
        device.Load().GetMACAddress(true, text);
    else if (reader == u"tonwell")
        device.Load().ConfirmTonwell(
            [&result](bool yes) { result = yes ? QStringLiteral("yes") : QStringLiteral("no"); });
    else if (reader == u"audio")
        device.Load().ReadLumoAudioDelay(text);
    else if (reader == u"serial port")
        device.Load().GetSerialPortParameters(
            [&] { result = device.Parameters().RS232Values.join(QLatin1Char('|')); });
    else if (reader == u"serial mode")
        device.Load().GetSerialMode([&] { result = device.Parameters().RS232Mode; });
    else if (reader == u"timing")
        device.RequestTiming([&result](int width) { result = QString::number(width); });
    // qWaitFor keeps processing events while it waits, so the fake shell's replies and the
    // device's callbacks get delivered. Ten seconds is longer than the field reply waits set in
    // ConnectTo.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 10000))
        return QStringLiteral("<no end>");
    return *result;
}
// A device loaded from the fake shell, both shell ports on it. Its reads then
// wait for a reply as long as in the field: a reply that comes late on a busy
// machine must not look like none and be asked for again.
std::unique_ptr<KSNDevice> ConnectTo(const FakeShell& shell)
{
    // Connects and loads with timings scaled to 0.05 so the load finishes quickly. Both shell
    // ports are pointed at the fake shell, so whichever port the device tries reaches it.
    DeviceTimings t = LoadedDevice::Timings(0.05);
    t.ShellPort = shell.Port();
    t.AlternativeShellPort = shell.Port();
    auto device = LoadedDevice::Connect(shell.Address().toString(), t);
    // A failed connect hands back the null pointer, and the caller's QVERIFY reports it.
    if (!device)
        return device;
    // A default-constructed DeviceTimings supplies the field values. Only the four read waits are
    // put back; every other timing keeps its scaled value.
    const DeviceTimings field;
    t.LoopForDataMs = field.LoopForDataMs;
    t.ReplyReadMs = field.ReplyReadMs;
    t.HostNameReadMs = field.HostNameReadMs;
    t.TimingReadMs = field.TimingReadMs;
    // Applied only after the load, so the connect itself still runs at the scaled speed.
    device->SetTimings(t);
    return device;
}

} // namespace

class TestDeviceReaders : public QObject
{
    Q_OBJECT

private slots:
    void ReadOverTheShell_data();
    void ReadOverTheShell();
    void ReadsTakeTurns();
    void AddressTexts();
};

// Each row gives the reader to run, the fake shell's command-to-output pairs, the text the read
// must return, and the exact commands expected after the load.
void TestDeviceReaders::ReadOverTheShell_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("sent");

    // Output of the "ifconfig eth0" command. The MAC read must return the HWaddr field from it,
    // 02:4B:53:0A:1B:2C, and ignore the inet line.
    const QString ifconfig
        = QStringLiteral("eth0      Link encap:Ethernet  HWaddr 02:4B:53:0A:1B:2C  \n"
                         "          inet addr:10.0.0.20  Bcast:10.0.0.255  Mask:255.255.255.0\n");
    QTest::newRow("host name") << "name" << Script { { "hostname", "ast-client0A1B2C\n" } }
                               << "ast-client0A1B2C" << QStringList { "hostname" };
    // With no scripted reply, the name read gives up with "Unknown". It still sends "hostname"
    // exactly once, so no retry goes out.
    QTest::newRow("host name, no answer") << "name" << Script {} << "Unknown" << QStringList { "hostname" };
    QTest::newRow("MAC address") << "mac" << Script { { "ifconfig eth0", ifconfig } } << "02:4B:53:0A:1B:2C"
                                 << QStringList { "ifconfig eth0" };
    // A number from volume_read.sh means yes; the shell's "not found" message in the next row
    // means no.
    QTest::newRow("tonwell") << "tonwell" << Script { { "volume_read.sh", "30\n" } } << "yes"
                             << QStringList { "volume_read.sh" };
    QTest::newRow("not tonwell") << "tonwell"
                                 << Script { { "volume_read.sh", "-sh: volume_read.sh: not found\n" } }
                                 << "no" << QStringList { "volume_read.sh" };
    QTest::newRow("audio delay") << "audio" << Script { { "AUD_DLY_READ_CURRENT", "12\n" } } << "12"
                                 << QStringList { "AUD_DLY_READ_CURRENT" };
    // The reply "9600-8n1" becomes two RS232Values, "9600" and "8N1", with the second part
    // upper-cased. They are joined here with '|'.
    QTest::newRow("serial port") << "serial port" << Script { { "astparam g s0_baudrate", "9600-8n1" } }
                                 << "9600|8N1" << QStringList { "astparam g s0_baudrate" };
    // A "not defined" reply to the g form makes the read ask the r form of the same key. Both
    // commands are expected, in that order.
    QTest::newRow("serial port from defaults")
        << "serial port"
        << Script { { "astparam g s0_baudrate", "\"s0_baudrate\" not defined\n" },
               { "astparam r s0_baudrate", "19200-7e1" } }
        << "19200|7E1" << QStringList { "astparam g s0_baudrate", "astparam r s0_baudrate" };
    QTest::newRow("serial mode guest")
        << "serial mode" << Script { { "astparam g soip_guest_on", "y" }, { "astparam g soip_type2", "y" } }
        << "Guest" << QStringList { "astparam g soip_guest_on", "astparam g soip_type2" };
    // Once soip_guest_on is not defined under g, both later questions use the r form. With guest
    // "n" and soip_type2 "y", the mode reads "Binary Type 2".
    QTest::newRow("serial mode type 2 from defaults")
        << "serial mode"
        << Script { { "astparam g soip_guest_on", "\"soip_guest_on\" not defined\n" },
               { "astparam r soip_guest_on", "n" }, { "astparam r soip_type2", "y" } }
        << "Binary Type 2"
        << QStringList { "astparam g soip_guest_on", "astparam r soip_guest_on", "astparam r soip_type2" };
    // The width is the number before "x" in the timing line, so "1280x720p@60Hz" gives 1280. The
    // type, HDCP and colour-depth lines are ignored.
    QTest::newRow("timing") << "timing"
                            << Script { { "cat /sys/devices/platform/display/timing_info",
                                   "timing=[3] 1280x720p@60Hz H+ V+\ntype=HDMI 1\nHDCP=n\n"
                                   "color depth=8\n" } }
                            << "1280" << QStringList { "cat /sys/devices/platform/display/timing_info" };
}

void TestDeviceReaders::ReadOverTheShell()
{
    QFETCH(QString, reader);
    QFETCH(Script, script);
    QFETCH(QString, result);
    QFETCH(QStringList, sent);
    FakeShell shell(QHostAddress(QStringLiteral("127.0.28.1")));
    for (const auto& [command, output] : script)
        shell.SetReply(command, output);
    QVERIFY(shell.Start());
    auto device = ConnectTo(shell);
    QVERIFY(device);
    // Counts the lines the connect and load already sent, so that only the read's own commands are
    // compared below.
    const int before = static_cast<int>(shell.Lines().size());
    QCOMPARE(RunRead(*device, reader), result);
    QCOMPARE(shell.Lines().mid(before), sent);
    device->DoClose();
}

void TestDeviceReaders::ReadsTakeTurns()
{
    // Two reads asked at once: the second command goes out once the first is answered.
    FakeShell shell(QHostAddress(QStringLiteral("127.0.28.2")));
    shell.SetReply(QStringLiteral("hostname"), QStringLiteral("ast-gateway0A1B2C\n"));
    shell.SetReply(QStringLiteral("AUD_DLY_READ_CURRENT"), QStringLiteral("4\n"));
    QVERIFY(shell.Start());
    auto device = ConnectTo(shell);
    QVERIFY(device);
    const int before = static_cast<int>(shell.Lines().size());
    QString name;
    QString delay;
    // Checked inside the first callback: at that moment only "hostname" has gone out, so the audio
    // command waits until the first reply has been handled.
    device->Load().GetDeviceName([&](const QString& value) {
        name = value;
        QCOMPARE(shell.Lines().mid(before), QStringList { "hostname" });
    });
    device->Load().ReadLumoAudioDelay([&](const QString& value) { delay = value; });
    // Right after both requests there is an outstanding shell read.
    QVERIFY(device->Load().ShellReadPending());
    // Waits for the second reply. The name must already be set by then, because its command went
    // first.
    QTRY_COMPARE(delay, QStringLiteral("4"));
    QCOMPARE(name, QStringLiteral("ast-gateway0A1B2C"));
    QVERIFY(device->Parameters().TX);
    // Once both replies are in, no shell read is left pending.
    QVERIFY(!device->Load().ShellReadPending());
    device->DoClose();
}

void TestDeviceReaders::AddressTexts()
{
    // The bytes 00 1a ff become "00:1A:FF": upper-case hex pairs joined by colons. CountSemiColons
    // returns the colon-separated token from the text.
    QCOMPARE(DeviceReaders::HardwareAddress(QByteArray::fromHex("001aff")), QStringLiteral("00:1A:FF"));
    QCOMPARE(DeviceReaders::CountSemiColons(QStringLiteral("x 02:4B:53:0A:1B:2C")),
        QStringLiteral("02:4B:53:0A:1B:2C"));
}

// Runs under a QCoreApplication, so no GUI is created.
QTEST_GUILESS_MAIN(TestDeviceReaders)
#include "TestDeviceReaders.moc"
