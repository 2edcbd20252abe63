// The full parameter load against simulated extenders of every kind.
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>

#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/ParameterLoad.h"
#include "tools/extender-sim/ExtenderSim.h"
#include "tools/extender-sim/ShellInterpreter.h"

namespace {
// Each caller passes its own host number, so simulators of different tests listen on different
// loopback addresses; for example, 2 gives 127.0.12.2.
QString Address(int host)
{
    return QStringLiteral("127.0.12.%1").arg(host);
}

DeviceTimings LoadTimings()
{
    // Starts from the default timings scaled by 0.01, then sets the connect timeout and the spans
    // below by hand.
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    t.ConnectTimeoutMs = 300;
    // Every shell here shows a login prompt or a prompt, which opens the
    // session's queue; the grace, a span a starved simulator may outlast,
    // must never be what opens it.
    t.LoginGraceMs = 30000;
    // A load must finish without a restart, however slowly a busy machine
    // lets the simulator answer.
    t.ParameterRestartMs = 600000;
    t.WatchdogMs = 600000;
    return t;
}

// The timing read that every full-load row sends last; the pattern in TimingReplies begins with
// the same command.
const QString Timing = QStringLiteral("cat /sys/devices/platform/display/timing_info");

QStringList g_debugLines;
QtMessageHandler g_previousHandler = nullptr;
// Collects debug messages in g_debugLines and passes none of them on; every other type goes to the
// handler installed before, if there was one. It is installed only around the volume change, whose
// logged reply is counted.
void KeepDebugLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg)
        g_debugLines.append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The load's shell seam played by the simulator's interpreter, without sockets:
// each written line gets its echo, its output and the prompt, handed to the load
// byte by byte with LF line ends or all at once with CR LF, as the simulator's
// sessions do.
class InterpreterShell final : public ParameterLoad::Shell
{
public:
    // Both profiles start as copies of the one given, and Live reports m_live after the load. The
    // greeting banner and prompt are only queued, so the load sees them through Deliver like any
    // other output.
    InterpreterShell(const ExtenderProfile& profile, QString ownAddress, bool byteByByte)
        : m_live(profile)
        , m_factory(profile)
        , m_ownAddress(std::move(ownAddress))
        , m_byteByByte(byteByByte)
    {
        Send(QStringLiteral("\n\nBusyBox v1.22.1 (2019-03-05 16:20:31 CST) built-in shell (ash)\n\n")
            + QStringLiteral("/usr/local/bin # "));
    }

    // The three readers share m_delivered: Lookahead leaves it in place, ReadAll takes it and
    // leaves it empty, and Purge drops it.
    QByteArray Lookahead() override { return m_delivered; }
    QByteArray ReadAll() override { return std::exchange(m_delivered, {}); }
    void Purge() override { m_delivered.clear(); }
    // Each line of text is recorded, then answered at once with its echo, the interpreter's output
    // and a new prompt, all queued for Deliver.
    void Write(const QString& text) override
    {
        // Appending LF before splitting and dropping the last piece gives one line per LF-ended
        // piece: "a" gives ["a"], "a\nb" gives ["a","b"], and "a\n" gives ["a",""], so a trailing
        // LF sends an empty command too.
        QStringList lines = (text + QLatin1Char('\n')).split(QLatin1Char('\n'));
        lines.removeLast();
        for (const QString& line : std::as_const(lines)) {
            Lines.append(line);
            const ShellInterpreter::Context context { m_live, m_factory, m_grabWidth, m_ownAddress };
            Send(line + QLatin1Char('\n') + ShellInterpreter::Run(line, context).Output
                + QStringLiteral("/usr/local/bin # "));
        }
    }
    bool GetTimingInfo() override
    {
        // Judges only bytes already delivered and not yet read; output still pending does not
        // count.
        const auto reply = ParameterLoad::ParseTimingInfo(ParameterLoad::NormalizedText(m_delivered));
        return reply.Found;
    }
    void SetAudioDelay(qint64 delay) override
    {
        // Goes through Write, so the set command lands in Lines and in the transcript compared
        // with the row.
        Write(QStringLiteral("AUD_DLY_SET_VALUE ") + QString::number(delay));
    }
    void DebugLog(const QString&) override { }

    // Hands the next arrival to the load's side; false when nothing is on its way.
    bool Deliver()
    {
        if (m_pending.isEmpty())
            return false;
        // Byte by byte means one byte per call: a reply of n bytes takes n calls, and the load
        // sees every partial state of it.
        const qsizetype count = m_byteByByte ? 1 : m_pending.size();
        m_delivered += m_pending.left(count);
        m_pending.remove(0, count);
        return true;
    }

    const ExtenderProfile& Live() const { return m_live; }
    QStringList Lines;

private:
    // In coalesced mode every LF becomes CR LF; byte-by-byte output keeps bare LF.
    void Send(QString text)
    {
        if (!m_byteByByte)
            text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        // Latin-1 gives one byte per character, so a byte-by-byte Deliver hands over exactly one
        // character.
        m_pending += text.toLatin1();
    }

    ExtenderProfile m_live;
    ExtenderProfile m_factory;
    int m_grabWidth = 0;
    QString m_ownAddress;
    bool m_byteByByte = false;
    // Output the interpreter has produced that Deliver has not yet handed over.
    QByteArray m_pending;
    // Bytes the load may read: filled by Deliver, emptied by ReadAll or Purge.
    QByteArray m_delivered;
};

// The rows every profile must pass, for the seam and the simulator alike.
// One row of an AddLoadRows table.
struct LoadRow
{
    QString profile;
    // True for the byte-by-byte rows. Over the simulator it also picks LF line ends and the login
    // prompt.
    bool login;
    QStringList commands;
    int hardware;
    QString rs232Mode;
    QStringList rs232Values;
    // Empty when the load must report the address it connected to.
    QString ipAddress;
    QString subnetMask;
    QString deviceName;
    bool tx;
};

// Reads the current row's columns by name, so it works only inside a test whose data function
// called AddLoadRows.
LoadRow FetchLoadRow()
{
    QFETCH(QString, profile);
    QFETCH(bool, login);
    QFETCH(QStringList, commands);
    QFETCH(int, hardware);
    QFETCH(QString, rs232Mode);
    QFETCH(QStringList, rs232Values);
    QFETCH(QString, ipAddress);
    QFETCH(QString, subnetMask);
    QFETCH(QString, deviceName);
    QFETCH(bool, tx);
    return { profile, login, commands, hardware, rs232Mode, rs232Values, ipAddress, subnetMask, deviceName,
        tx };
}

// What a load of the row's extender at address must have found.
void CompareLoaded(const DeviceParameters& p, const LoadRow& row, const QString& address)
{
    QCOMPARE(p.Hardware, row.hardware);
    QCOMPARE(p.RS232Mode, row.rs232Mode);
    QCOMPARE(p.RS232Values, row.rs232Values);
    QCOMPARE(p.IPAddress, row.ipAddress.isEmpty() ? address : row.ipAddress);
    QCOMPARE(p.SubnetMask, row.subnetMask);
    QCOMPARE(p.DeviceName, row.deviceName);
    QCOMPARE(p.TX, row.tx);
    QCOMPARE(p.MacAddress, QStringLiteral("02:4B:53:0A:1B:2C"));
    QCOMPARE(p.FirmwareVersion, QStringLiteral("A7.3.2 Release"));
    QCOMPARE(p.Webname, row.tx ? QStringLiteral("Kestrion-TX-0A1B2C") : QStringLiteral("Kestrion-RX-0A1B2C"));
    // Lumo is expected exactly on rows with nonzero hardware; hw0-fixed also sends the probe's set
    // commands but stays false.
    QCOMPARE(p.Lumo, row.hardware != 0);
    // A delay of 7 is expected wherever the row's commands end the probe with AUD_DLY_SET_VALUE 7;
    // every other row expects 0.
    QCOMPARE(p.AudioDelay, (row.hardware != 0 || row.profile == QLatin1String("hw0-fixed")) ? 7 : 0);
}

// Each row is added twice, as "<name> bytes" and "<name> coalesced". An empty only keeps all of
// them; otherwise just the names it lists are kept.
void AddLoadRows(const QSet<QString>& only)
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("login");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("hardware");
    QTest::addColumn<QString>("rs232Mode");
    QTest::addColumn<QStringList>("rs232Values");
    QTest::addColumn<QString>("ipAddress"); // empty: the extender's own
    QTest::addColumn<QString>("subnetMask");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<bool>("tx");

    // The commands every load opens with; the two empty lines are written between the version page
    // and the parameter dump.
    const QStringList start { "cat /www/version.html", "", "", "astparam dump", "ifconfig" };
    // Read the delay, set 2, read it back, then set 7. Every row with nonzero hardware expects
    // this sequence, followed by CEC_guest.
    const QStringList lumoProbe { "hostname", "AUD_DLY_READ_CURRENT", "AUD_DLY_SET_VALUE 2",
        "AUD_DLY_READ_CURRENT", "AUD_DLY_SET_VALUE 7" };
    // The serial values expected on every row, whatever its mode.
    const QStringList values { "115200", "8N1" };
    struct Row
    {
        const char* name;
        QStringList commands;
        int hardware;
        QString mode;
        QString ip;
        QString mask;
        QString hostName;
        bool tx;
    };
    // Rows whose serial mode reads empty or undefined first query the soip and baud keys with
    // "astparam g". An undefined key is then asked again with "astparam r", giving the alternating
    // g and r lines.
    const QList<Row> rows {
        { "hw2", start + lumoProbe + QStringList { "CEC_guest", Timing }, 2, "CLI Access", {},
            "255.255.255.0", "ast-client0A1B2C", false },
        { "hw1", start + lumoProbe + QStringList { "CEC_guest", Timing }, 1, "CLI Access", {},
            "255.255.255.0", "ast-client0A1B2C", false },
        { "hw1-missing", start + lumoProbe + QStringList { "CEC_guest", Timing }, 1, "CLI Access", {},
            "255.255.255.0", "ast-client0A1B2C", false },
        { "hw0", start + QStringList { "hostname", "AUD_DLY_READ_CURRENT", Timing }, 0, "CLI Access", {},
            "255.255.255.0", "ast-client0A1B2C", false },
        { "hw0-notfound", start + QStringList { "hostname", "AUD_DLY_READ_CURRENT", Timing }, 0, "CLI Access",
            {}, "255.255.255.0", "ast-client0A1B2C", false },
        { "hw0-fixed",
            start
                + QStringList { "hostname", "AUD_DLY_READ_CURRENT", "AUD_DLY_SET_VALUE 2",
                    "AUD_DLY_READ_CURRENT", "AUD_DLY_SET_VALUE 7", Timing },
            0, "CLI Access", {}, "255.255.255.0", "ast-client0A1B2C", false },
        { "hw2+rs232-guest", start + lumoProbe + QStringList { "CEC_guest", Timing }, 2, "Guest Mode", {},
            "255.255.255.0", "ast-client0A1B2C", false },
        { "hw2+rs232-dumb", start + lumoProbe + QStringList { "CEC_guest", Timing }, 2, "Dumb Redirect", {},
            "255.255.255.0", "ast-client0A1B2C", false },
        { "hw0+rs232-off",
            start
                + QStringList { "astparam g soip_guest_on", "astparam g soip_type2", "astparam g s0_baudrate",
                    "hostname", "AUD_DLY_READ_CURRENT", Timing },
            0, "", {}, "255.255.255.0", "ast-client0A1B2C", false },
        { "hw0+undefined",
            start
                + QStringList { "astparam g soip_guest_on", "astparam r soip_guest_on",
                    "astparam g soip_type2", "astparam r soip_type2", "astparam g s0_baudrate",
                    "astparam r s0_baudrate", "hostname", "AUD_DLY_READ_CURRENT", Timing },
            0, "CLI Access", {}, "255.255.255.0", "ast-client0A1B2C", false },
        { "hw0+newaddress", start + QStringList { "hostname", "AUD_DLY_READ_CURRENT", Timing }, 0,
            "CLI Access", "10.20.30.40", "255.255.255.0", "ast-client0A1B2C", false },
        // A mask whose last number has several digits, cut after its first
        // when the reply comes byte by byte.
        { "hw0+subnet28", start + QStringList { "hostname", "AUD_DLY_READ_CURRENT", Timing }, 0, "CLI Access",
            "10.20.30.50", "255.255.255.240", "ast-client0A1B2C", false },
        { "hw0+linklocal", start + QStringList { "hostname", "AUD_DLY_READ_CURRENT", Timing }, 0,
            "CLI Access", "169.254.20.30", "255.255.0.0", "ast-client0A1B2C", false },
        { "hw2+rs232-cli", start + lumoProbe + QStringList { "CEC_guest", Timing }, 2, "CLI Access", {},
            "255.255.255.0", "ast-client0A1B2C", false },
        { "hw0+transmitter", start + QStringList { "hostname", "AUD_DLY_READ_CURRENT", Timing }, 0,
            "CLI Access", {}, "255.255.255.0", "ast-gateway0A1B2C", true },
        { "hw0+notiming", start + QStringList { "hostname", "AUD_DLY_READ_CURRENT", Timing }, 0, "CLI Access",
            {}, "255.255.255.0", "ast-client0A1B2C", false },
    };
    for (const Row& row : rows) {
        for (const char* split : { "bytes", "coalesced" }) {
            const QString name
                = QStringLiteral("%1 %2").arg(QString::fromLatin1(row.name), QString::fromLatin1(split));
            if (!only.isEmpty() && !only.contains(name))
                continue;
            // The login column is true exactly for the "bytes" copy.
            QTest::newRow(qPrintable(name))
                << QString::fromLatin1(row.name) << (QByteArray(split) == "bytes") << row.commands
                << row.hardware << row.mode << values << row.ip << row.mask << row.hostName << row.tx;
        }
    }
}
} // namespace

class TestParameterLoad : public QObject
{
    Q_OBJECT

private slots:
    void LoadOverProfiles_data();
    void LoadOverProfiles();
    void FullLoadOverProfiles_data();
    void FullLoadOverProfiles();
    void SecondLoadSkipsTheProbes();
    void UndefinedEverywhereEndsTheLoad();
    void VolumeChangeReportsAtTheCecStep();
    void VolumeReadWithoutReplyTimesOut();
    void FirmwareVersionOfAPage_data();
    void FirmwareVersionOfAPage();
    void NetworkParametersOfADump();
    void TimingReplies_data();
    void TimingReplies();
};

void TestParameterLoad::LoadOverProfiles_data()
{
    AddLoadRows({});
}

// Runs ParameterLoad straight against InterpreterShell, with no sockets, timers or device: one
// Deliver per HandleArrival until the load ends.
void TestParameterLoad::LoadOverProfiles()
{
    const LoadRow row = FetchLoadRow();
    const QString address = QStringLiteral("10.1.2.3");
    const std::optional<ExtenderProfile> named = ExtenderProfile::Named(row.profile);
    QVERIFY(named);
    // The row's login flag is used here only to pick byte-by-byte delivery; this shell shows no
    // login prompt.
    InterpreterShell shell(*named, address, row.login);
    DeviceParameters p;
    // Rows with no address of their own expect p.IPAddress to still hold this preset value.
    p.IPAddress = address;
    ParameterLoad load(shell, p);
    load.SetAskLimit(DeviceTimings().LoadAskLimit);
    p.ParameterStep = ParameterLoad::StartFullLoad;
    load.Begin();
    bool ended = false;
    // Stops at LoadEnded or when the shell has nothing left to hand over. In the second case ended
    // stays false and the check below fails.
    while (!ended && shell.Deliver())
        ended = load.HandleArrival() == ParameterLoad::Outcome::LoadEnded;
    QVERIFY(ended);

    if (shell.Lines != row.commands)
        qWarning() << "transcript" << shell.Lines;
    QCOMPARE(shell.Lines, row.commands);
    CompareLoaded(p, row, address);
    // A QCOMPARE inside CompareLoaded returns only from that helper, so a failure there must end
    // this test by hand.
    if (QTest::currentTestFailed())
        return;
    // Checked on every row, including rows whose transcript never sets the delay.
    QCOMPARE(shell.Live().AudioDelay, 7);
}

void TestParameterLoad::FullLoadOverProfiles_data()
{
    // End to end over the simulator: login, byte-by-byte and coalesced replies.
    AddLoadRows({ QStringLiteral("hw2 bytes"), QStringLiteral("hw0+undefined coalesced"),
        QStringLiteral("hw0+transmitter bytes") });
}

// Runs the same rows over a real ExtenderSim and a KSNDevice, through the device's own session,
// load and timers.
void TestParameterLoad::FullLoadOverProfiles()
{
    const LoadRow row = FetchLoadRow();
    // Static, so each data row starts its simulator at a fresh address, the first at 127.0.12.2.
    static int host = 1;
    const QString address = Address(++host);
    ExtenderSim sim(address);
    QVERIFY(sim.SetProfile(row.profile));
    // Byte-by-byte replies come with a login prompt and LF line ends; coalesced
    // ones with CR LF and no prompt.
    sim.SetReplySplit(row.login ? ReplySplit::ByteByByte : ReplySplit::Coalesced);
    sim.SetLineEnd(row.login ? LineEnd::Lf : LineEnd::CrLf);
    sim.SetLoginPrompt(row.login);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));

    KSNDevice device(1);
    device.SetTimings(LoadTimings());
    device.SetIPAddress(address);
    QSignalSpy loaded(&device.Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy hardwareSpy(&device.Load(), &KSNDeviceLoad::HardwareTypeDetermined);
    device.Session().ConnectNow();
    // Byte by byte, each byte a tick of the simulator's timer: slow beside a
    // loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    // HardwareTypeDetermined is emitted once for the load, with the row's hardware as its first
    // argument.
    QTRY_COMPARE(hardwareSpy.count(), 1);
    QCOMPARE(hardwareSpy.at(0).at(0).toInt(), row.hardware);

    // What the simulator received on its first session.
    const QStringList lines = sim.Transcript(0);
    // The login answer goes first, then what waited for it.
    const QStringList commands = row.login ? QStringList { "root", "" } + row.commands : row.commands;
    if (lines != commands)
        qWarning() << "transcript" << sim.Transcript(0);
    QCOMPARE(lines, commands);
    // What the device's own getters say.
    DeviceParameters got;
    got.Hardware = device.Parameters().Hardware;
    got.RS232Mode = device.Parameters().RS232Mode;
    got.RS232Values = device.Parameters().RS232Values;
    got.IPAddress = device.Parameters().IPAddress;
    got.SubnetMask = device.Parameters().SubnetMask;
    got.DeviceName = device.Parameters().DeviceName;
    got.TX = device.Parameters().TX;
    got.MacAddress = device.Parameters().MacAddress;
    got.FirmwareVersion = device.Parameters().FirmwareVersion;
    got.Webname = device.Parameters().Webname;
    got.Lumo = device.Parameters().Lumo;
    got.AudioDelay = device.Parameters().AudioDelay;
    CompareLoaded(got, row, address);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sim.LiveProfile().AudioDelay, 7);
    // A finished load leaves the device loaded, not loading, on step 12 and with no work to do.
    QVERIFY(device.Load().AreParametersLoaded());
    QVERIFY(!device.Load().LoadingParameters());
    QCOMPARE(device.Parameters().ParameterStep, 12);
    QCOMPARE(device.WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    device.DoClose();
}

// Loads once, then drops the simulator's sessions, and the device connects and loads a second
// time. That second load reads the delay but repeats neither the set-and-read-back probe nor
// CEC_guest, and it still ends with the timing read.
void TestParameterLoad::SecondLoadSkipsTheProbes()
{
    ExtenderSim sim(Address(100));
    QVERIFY(sim.SetProfile(QStringLiteral("hw2")));
    QVERIFY(sim.Start());
    KSNDevice device(1);
    device.SetTimings(LoadTimings());
    device.SetIPAddress(Address(100));
    QSignalSpy loaded(&device.Load(), &KSNDeviceLoad::ParametersLoaded);
    device.Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    sim.DropSessions();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 20000);
    const QStringList second = sim.Transcript(1);
    QVERIFY(second.contains(QStringLiteral("AUD_DLY_READ_CURRENT")));
    QVERIFY(!second.contains(QStringLiteral("AUD_DLY_SET_VALUE 2")));
    QVERIFY(!second.contains(QStringLiteral("CEC_guest")));
    QCOMPARE(second.last(), Timing);
    QCOMPARE(device.Parameters().Hardware, 2);
    device.DoClose();
}

void TestParameterLoad::UndefinedEverywhereEndsTheLoad()
{
    // Neither store holds the serial parameters: every read says "not defined".
    ExtenderProfile profile = *ExtenderProfile::Named(QStringLiteral("hw0"));
    // Each key is removed from both the live parameters and the defaults, so no read finds any of
    // the three keys.
    for (const char* key : { "soip_type2", "soip_guest_on", "s0_baudrate" }) {
        ExtenderProfile::Remove(profile.Params, QString::fromLatin1(key));
        ExtenderProfile::Remove(profile.Defaults, QString::fromLatin1(key));
    }
    ExtenderSim sim(Address(102));
    sim.SetProfile(profile);
    QVERIFY(sim.Start());
    KSNDevice device(1);
    DeviceTimings t = LoadTimings();
    // A low ask limit: each "astparam r" read must stay under it, and the load must still go on to
    // hostname and the timing read.
    t.LoadAskLimit = 4;
    device.SetTimings(t);
    device.SetIPAddress(Address(102));
    QSignalSpy loaded(&device.Load(), &KSNDeviceLoad::ParametersLoaded);
    device.Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    const QStringList lines = sim.Transcript(0);
    QVERIFY(lines.count(QStringLiteral("astparam r soip_guest_on")) < t.LoadAskLimit);
    QVERIFY(lines.count(QStringLiteral("astparam r s0_baudrate")) < t.LoadAskLimit);
    QVERIFY(lines.contains(QStringLiteral("hostname")));
    QCOMPARE(lines.last(), Timing);
    // With no serial parameters at all the mode stays empty, yet the rest of the load still finds
    // the device name.
    QVERIFY(device.Parameters().RS232Mode.isEmpty());
    QCOMPARE(device.Parameters().DeviceName, QStringLiteral("ast-client0A1B2C"));
    device.DoClose();
}

// After a lite load, sets the volume and checks the step and SettingVolume at the moment
// VolumeChanged fires, with replies arriving a byte at a time.
void TestParameterLoad::VolumeChangeReportsAtTheCecStep()
{
    ExtenderSim sim(Address(101));
    ExtenderProfile profile = sim.Profile();
    profile.Tonwell = true;
    sim.SetProfile(profile);
    // Replies come a byte at a time, so the read-back sees many arrivals.
    sim.SetReplySplit(ReplySplit::ByteByByte);
    QVERIFY(sim.Start());
    KSNDevice device(1);
    DeviceTimings timings = LoadTimings();
    timings.ReplyReadMs = 10000; // the reply comes well within
    device.SetTimings(timings);
    device.SetIPAddress(Address(101));
    device.Load().SetConnectLite(true);
    QSignalSpy loaded(&device.Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy volume(&device.Load(), &KSNDeviceLoad::VolumeChanged);
    // The step as the event is raised: the prompt's last byte may follow and end
    // the load right after.
    int stepAtChange = -1;
    bool settingAtChange = true;
    connect(&device.Load(), &KSNDeviceLoad::VolumeChanged, this, [&] {
        stepAtChange = device.Parameters().ParameterStep;
        settingAtChange = device.Parameters().SettingVolume;
    });
    device.Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QTest::qWait(100); // the lite load's own arrivals are over

    g_debugLines.clear();
    // Debug output is captured only from the volume change on, so the count below sees only its
    // lines.
    g_previousHandler = qInstallMessageHandler(KeepDebugLines);
    device.Load().SetVolumeLevelBoth(30);
    QVERIFY(device.Parameters().SettingVolume);
    QCOMPARE(device.Parameters().ParameterStep, 11);
    // The step ends on the volume script's own reply; no CEC reply is needed.
    QTRY_COMPARE_WITH_TIMEOUT(volume.count(), 1, 10000);
    // Restored before the checks, so later messages reach the previous handler again.
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(!settingAtChange);
    // By the time of the event the step has already moved from 11 to 10, and SettingVolume is off.
    QCOMPARE(stepAtChange, 10);
    const QStringList lines = sim.Transcript(0);
    // The read script must be the very next command after the set script, so its index is one
    // more; if both are missing, 0 against -1 fails.
    QCOMPARE(lines.indexOf(QStringLiteral("./vol_bth_set.sh 30")) + 1,
        lines.indexOf(QStringLiteral("./volume_read.sh")));
    QVERIFY(!lines.contains(QStringLiteral("CEC_guest")));
    // The reply is logged once, whole.
    QCOMPARE(g_debugLines.filter(QStringLiteral("volume=")).size(), 1);
    device.DoClose();
}

// Freezes the simulator after a lite load, so the volume read gets no reply and can end only
// through ReplyReadMs.
void TestParameterLoad::VolumeReadWithoutReplyTimesOut()
{
    ExtenderSim sim(Address(102));
    QVERIFY(sim.Start());
    KSNDevice device(1);
    DeviceTimings timings = LoadTimings();
    timings.ReplyReadMs = 300;
    timings.WatchdogMs = 60000;
    device.SetTimings(timings);
    device.SetIPAddress(Address(102));
    device.Load().SetConnectLite(true);
    QSignalSpy loaded(&device.Load(), &KSNDeviceLoad::ParametersLoaded);
    QSignalSpy volume(&device.Load(), &KSNDeviceLoad::VolumeChanged);
    device.Session().ConnectNow();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);

    sim.SetFrozen(true);
    // QTest fails the test if this warning is never emitted, so the timeout must log it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No reply to the volume read")));
    device.Load().SetVolumeLevelBoth(30);
    QTRY_VERIFY_WITH_TIMEOUT(!device.Parameters().SettingVolume, 10000);
    // A timed-out read goes back to step 10, emits no VolumeChanged and keeps the connection open.
    QCOMPARE(device.Parameters().ParameterStep, 10);
    QCOMPARE(volume.count(), 0);
    QVERIFY(device.Connected());
    device.DoClose();
}

void TestParameterLoad::FirmwareVersionOfAPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("version");
    // The rows show the rule: the version is the first line after "<pre>" and its line end. With
    // no "<pre>", or no such line, the answer is "Unknown".
    QTest::newRow("no pre") << QStringLiteral("<html>A1.2</html>") << QStringLiteral("Unknown");
    QTest::newRow("version line") << QStringLiteral("<pre>\nA7.3.2 Release\n</pre>")
                                  << QStringLiteral("A7.3.2 Release");
    QTest::newRow("blank before end") << QStringLiteral("<pre>\nB1.0\n \n</pre>") << QStringLiteral("B1.0");
    QTest::newRow("one line") << QStringLiteral("<pre>x</pre>") << QStringLiteral("Unknown");
}

void TestParameterLoad::FirmwareVersionOfAPage()
{
    QFETCH(QString, page);
    QFETCH(QString, version);
    QCOMPARE(ParameterLoad::GetFirmwareVersion(page), version);
}

void TestParameterLoad::NetworkParametersOfADump()
{
    // The dump is searched for its gatewayip and netmask lines, which fill the pair in that order.
    const auto found = ParameterLoad::GetNetworkParameters(
        QStringLiteral("CRC ok\ngatewayip=10.0.0.1\nnetmask=255.255.0.0\n"));
    QCOMPARE(found.first, QStringLiteral("10.0.0.1"));
    QCOMPARE(found.second, QStringLiteral("255.255.0.0"));
    // With gatewayip but no netmask, both halves come back empty.
    const auto none = ParameterLoad::GetNetworkParameters(QStringLiteral("gatewayip=1.2.3.4"));
    QVERIFY(none.first.isEmpty() && none.second.isEmpty());
}

// Each row gives a text and what ParseTimingInfo must make of it: whether a reply is found,
// whether it is a full timing block, and its width.
void TestParameterLoad::TimingReplies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("fullBlock");
    QTest::addColumn<int>("width");
    // Whether the reply pattern itself can judge the text (it gives up on long
    // near misses); where it can, the result must be the pattern's.
    QTest::addColumn<bool>("patternJudges");

    const QString echo = Timing + u'\n';
    const QString prompt = QStringLiteral("/usr/local/bin # ");
    const QString rest = QStringLiteral("type=HDMI 1\nHDCP=n\ncolor depth=8\n") + prompt;
    const QString block = echo + QStringLiteral("timing=[16] 1280x720p@60Hz H+ V+\n") + rest;
    QTest::newRow("whole block") << block << true << true << 1280 << true;
    QTest::newRow("after other replies")
        << QStringLiteral("junk\n") + prompt + block << true << true << 1280 << true;
    // An echo and a prompt with no timing lines count as a reply, though not a full block, and
    // carry width 1920.
    QTest::newRow("echo and prompt only") << echo + prompt << true << false << 1920 << true;
    QTest::newRow("no prompt yet") << block.chopped(prompt.size()) << false << false << 0 << true;
    QTest::newRow("half a block") << block.left(block.indexOf(u'x')) << false << false << 0 << true;
    // Case does not matter, "I" is accepted where "p" stands elsewhere, and the width is read from
    // "1920X1080".
    QTest::newRow("capitals, interlaced") << echo.toUpper()
            + QStringLiteral("TIMING=[4] 1920X1080I@50HZ h- v-\nTYPE=DVI\nhdcp=Y\nCOLOR DEPTH=10\n")
            + prompt.toUpper() << true << true
                                          << 1920 << true;
    QTest::newRow("type word and blank") << echo
            + QStringLiteral("timing=[16] 800x600p@60Hz H+ V+\ntype=VGA \nHDCP=y\ncolor depth=6\n") + prompt
                                         << true << true << 800 << true;
    // The type line needs a word: "12" alone fails, while "VGA " with a trailing blank passes.
    QTest::newRow("type without a word")
        << echo + QStringLiteral("timing=[16] 800x600p@60Hz H+ V+\ntype=12\nHDCP=y\ncolor depth=6\n") + prompt
        << false << false << 0 << true;
    QTest::newRow("unknown HDCP") << echo
            + QStringLiteral("timing=[16] 800x600p@60Hz H+ V+\ntype=HDMI\nHDCP=x\ncolor depth=6\n") + prompt
                                  << false << false << 0 << true;
    QTest::newRow("no sign on V") << echo + QStringLiteral("timing=[16] 800x600p@60Hz H+ V\n") + rest << false
                                  << false << 0 << true;
    // Traced through the pattern, the greedy groups take the last split that still fits. Group 1
    // is "1280x1" and group 2 is "720p@6", and the leading integer of "1280x1" gives 1280.
    QTest::newRow("latest split wins")
        << echo + QStringLiteral("timing=[1] 2] 1280x1x720p@6p@60Hz H+ V+\n") + rest << true << true << 1280
        << true;
    // A broken block earlier in the text does not stop a whole block later from counting.
    QTest::newRow("broken block, then a whole one")
        << echo + QStringLiteral("timing=[16] 1024x768q@60Hz H+ V+\n") + rest + u'\n' + block << true << true
        << 1280 << true;
    // The command may follow a prompt on the same line, because nothing anchors it to a line
    // start.
    QTest::newRow("line of text before the echo")
        << prompt + Timing + QStringLiteral("\ntiming=[16] 640x480p@60Hz H+ V+\n") + rest << true << true
        << 640 << true;

    // A long timing line that fits only at its start: the pattern runs out of
    // steps on it, the line-by-line judgement does not.
    QString longLine = QStringLiteral("timing=[1] 3x1p@1");
    // Ten thousand "1] 1x1" pieces follow, and the only "p@" is near the start, so only "[1]
    // 3x1p@" can open the fit and the width is 3.
    for (int i = 0; i < 10000; ++i)
        longLine += QStringLiteral("1] 1x1");
    QTest::newRow("long line that fits")
        << echo + longLine + QStringLiteral("Hz H+ V+\n") + rest << true << true << 3 << false;
    QString nearMiss = QStringLiteral("timing=[1");
    // Three thousand pieces, each with "q@" where "p@" or "i@" is needed, so no split fits and
    // nothing is found.
    for (int i = 0; i < 3000; ++i)
        nearMiss += QStringLiteral("] 1x1q@1");
    QTest::newRow("long near miss") << echo + nearMiss + QStringLiteral("Hz H+ V+\n") + rest << false << false
                                    << 0 << false;
}

// Checks ParseTimingInfo against the listed results, then, where the pattern can judge, against
// the pattern itself.
void TestParameterLoad::TimingReplies()
{
    QFETCH(QString, text);
    QFETCH(bool, patternJudges);
    const ParameterLoad::TimingReply reply = ParameterLoad::ParseTimingInfo(text);
    QTEST(reply.Found, "found");
    QTEST(reply.FullBlock, "fullBlock");
    QTEST(reply.Width, "width");
    if (!patternJudges)
        return;
    // Multiline, case-insensitive and greedy, with the dot stopping at line ends; \R accepts LF
    // and CR LF alike.
    static const QRegularExpression pattern(QStringLiteral(
        "(?mi-Us)cat /sys/devices/platform/display/timing_info\\Rtiming=\\[.*[0-9]\\] "
        "(.*[0-9])x(.*[0-9])[ip]@(.*[0-9])Hz H[+-] V[+-]"
        "\\Rtype=(.*[a-z])[ ]?(.*[0-9])?\\RHDCP=[yn]\\Rcolor depth=(.*[0-9])\\R/usr/local/bin #"));
    const QRegularExpressionMatch match = pattern.match(text);
    // FullBlock must be true exactly when the pattern matches; Found may be true without it, as in
    // the echo-and-prompt row.
    QCOMPARE(reply.FullBlock, match.hasMatch());
    if (match.hasMatch())
        QCOMPARE(reply.Width, int(ParameterLoad::LeadingInteger(match.captured(1))));
}

QTEST_GUILESS_MAIN(TestParameterLoad)
#include "TestParameterLoad.moc"
