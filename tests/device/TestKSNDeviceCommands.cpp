// The device command set against the simulated extender: the lines on the wire,
// the dispatcher, the grab loop, hostile arguments and the serial bridge.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/ErrorTimer.h"
#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "device/DevicePart.h"
#include "device/DeviceTimings.h"
#include "device/DisplayCommands.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceCommands.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/ThreadPoolManager.h"
#include "device/ThreadWithFinishedEvent.h"
#include "device/picture/CaptureImageReceiver.h"
#include "tests/support/LoopbackAdapter.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// Loopback block of this test executable: the PC is .1, extenders .2 upwards.
const QString PcAddress = QStringLiteral("127.0.15.1");
// Harmless shell line written after a command's own lines. The shell runs lines in order, so once
// the simulator reports the fence as executed, every line written before it has also run and its
// effects can be checked.
const QString Fence = QStringLiteral("echo fence");
int g_nextHost = 2;

QString NextAddress()
{
    // The post-increment returns the current host before moving on, so the calls hand out .2, .3,
    // .4 in call order.
    return QStringLiteral("127.0.15.%1").arg(g_nextHost++);
}

NetworkAdapter LocalAdapter()
{
    // The adapter carries PcAddress. GrabLoopFirstPass expects that same address as the nc target
    // in the grab pipe.
    return LoopbackAdapter(PcAddress);
}

DeviceTimings FastTimings()
{
    // Every timing is first cut to one hundredth. The lines below then pin the values that must
    // not shrink with it.
    DeviceTimings t = DeviceTimings().Scaled(0.01);
    // Connect and login waits are fixed at 300 ms rather than scaled, so they do not depend on
    // what the scaled default would be.
    t.ConnectTimeoutMs = 300;
    t.LoginGraceMs = 300;
    t.WatchdogMs = 10000;
    // Five seconds for a queued serial command to wait for its bridge.
    // SerialMessageWhenTheBridgeNeverConnects lowers it to 300 ms to get the failure message
    // quickly.
    t.SerialPendingMs = 5000;
    t.ParameterRestartMs = 60000; // a slow load is never begun afresh midway
    return t;
}

// Only counts the pictures it gets. Registering it through AddPictureReceiver is what makes the
// device open its grab session in StartCapture.
struct Receiver final : CaptureImageReceiver
{
    int pictures = 0;
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

// This test's picture listeners: ports of its own, never the program's.
CaptureControl::Settings TestCapture()
{
    CaptureControl::Settings capture;
    // Listener base ports of their own, so the test's picture sockets do not collide with a
    // running program.
    capture.ReceiverBasePort = 47150;
    capture.TransmitterBasePort = 47160;
    return capture;
}

// One simulated extender and one device for it.
struct Rig
{
    // Declared before sim on purpose: members are built in declaration order, and sim is
    // constructed from this address. Moving it below sim would hand the simulator an empty
    // address.
    QString address = NextAddress();
    ExtenderSim sim { address };
    // The rig owns the device through a pointer so the destructor can close it explicitly before
    // members are destroyed.
    std::unique_ptr<KSNDevice> device = std::make_unique<KSNDevice>(0);
    // Shared rather than a plain bool: the load handler keeps its own reference, so the flag it
    // writes stays valid however long the handler lives.
    std::shared_ptr<bool> loaded = std::make_shared<bool>(false);

    // login=false starts the simulator without a login prompt. lite=true asks for the connect-lite
    // load, the shorter load that Up waits for.
    explicit Rig(bool login = false, bool lite = true)
    {
        ShellKnobs knobs;
        knobs.LoginPrompt = login;
        // After a reboot command the simulated extender stays down for 200 ms before it accepts
        // sessions again.
        knobs.RebootDowntimeMs = 200;
        sim.SetShellKnobs(knobs);
        // All settings are applied before anything connects. Up is what opens the session, so a
        // Rig that is never Up'd sends nothing.
        device->SetTimings(FastTimings());
        device->SetCaptureSettings(TestCapture());
        device->SetIPAddress(address);
        device->SetMyName(QStringLiteral("Box"));
        device->SetMyNIC(LocalAdapter());
        device->Load().SetConnectLite(lite);
        // As the wall does: the device's texts go to the error display.
        QObject::connect(device.get(), &KSNDevice::MessageToShow, [](const QString& message, bool composite) {
            // The messages land in ErrorTimer, where a ShownMessages instance catches them for the
            // test to read back through All().
            ErrorTimer::DisplayMessage(message, composite, false);
        });
        auto flag = loaded;
        // The only signal that the load finished. Up polls this flag, so without the handler every
        // Up would time out.
        device->SetParametersLoadedHandler([flag](KSNDevice*) { *flag = true; });
    }
    // The body runs before the members are destroyed. The device closes its sessions while the
    // simulator still exists; then the members go in reverse order: loaded, device, sim, address.
    ~Rig() { device->DoClose(); }
    // Rigs are only used in place or by reference. The lambdas in Up, Settled and Sent capture
    // this.
    Q_DISABLE_COPY_MOVE(Rig)

    bool Up()
    {
        // A simulator that cannot listen on its address makes Up return false, which fails the
        // calling test's QVERIFY.
        if (!sim.Start()) {
            qWarning().noquote() << "simulator on" << address << "did not start:" << sim.ErrorString();
            return false;
        }
        // Starts the connection now instead of waiting for the first write, then gives the load up
        // to 15 s.
        device->Session().ConnectNow();
        if (QTest::qWaitFor([this] { return *loaded; }, 15000)) {
            // A busy machine may have dropped a first session and loaded on
            // a later one: the commands go out on the newest.
            shellSession = sim.SessionCount() - 1;
            return Settled();
        }
        // Should it still happen on a loaded machine: say what state the
        // session is in, then give it one more attempt.
        qWarning().noquote() << "no load from" << address << "- sessions" << sim.SessionCount() << "open"
                             << sim.OpenSessionCount() << "connected" << device->Connected()
                             << "attempt pending" << device->Session().ConnectionAttemptPending()
                             << "reconnect pending" << device->Session().ReconnectPending();
        // One more explicit connect after the diagnostics. A second 15 s without a load fails Up.
        device->Session().ConnectNow();
        if (!QTest::qWaitFor([this] { return *loaded; }, 15000))
            return false;
        shellSession = sim.SessionCount() - 1;
        return Settled();
    }

    // Everything the device wrote while logging in (its blank prompt nudges)
    // has reached the extender: a fence sent now has been run.
    bool Settled()
    {
        // Written on the live session after login, so it queues behind the device's login-time
        // writes.
        device->Session().Write(Fence);
        // Checked against what the extender executed, not merely received. Up only returns true
        // once all earlier writes have run.
        return QTest::qWaitFor([this] { return sim.Executed(shellSession).contains(Fence); }, 30000);
    }

    // The simulator's number of the session the commands go out on.
    int shellSession = 0;
    // The grab session's, opened once the capture starts.
    int GrabSession() const { return shellSession + 1; }

    // The main shell's lines that the command sent: up to the fence written
    // after it, or up to and with "reboot" when that ends it. Returns once
    // the extender has run them all, so their effects can be checked.
    QStringList Sent(const std::function<void()>& command, bool endsInReboot = false)
    {
        // Both positions are taken before the command runs. Lines from earlier commands, and the
        // fence that Settled wrote, are then not counted.
        const qsizetype from = sim.Transcript(shellSession).size();
        const qsizetype ranFrom = sim.Executed(shellSession).size();
        command();
        // A reboot ends the shell, so a fence written after it would never run. In that case the
        // reboot line itself marks the end.
        const QString last = endsInReboot ? QStringLiteral("reboot") : Fence;
        if (!endsInReboot)
            device->Session().Write(Fence);
        const bool seen
            = QTest::qWaitFor([&] { return sim.Executed(shellSession).mid(ranFrom).contains(last); }, 30000);
        const QStringList lines = sim.Transcript(shellSession).mid(from);
        // On timeout the marker makes any comparison fail, and the failure message still shows
        // what was received.
        if (!seen)
            return QStringList { QStringLiteral("<nothing ended>") } + lines;
        // For a plain command, new lines {"sw 5", "echo fence"} give at=1 and the result {"sw 5"}.
        // For a reboot, {"edid_capture.sh", "reboot"} gives at=1 and mid(0, 2) keeps both lines.
        const qsizetype at = lines.indexOf(last);
        return endsInReboot ? lines.mid(0, at + 1) : lines.mid(0, at);
    }
};

// What the error display shows or holds back, collected for a test.
struct ShownMessages
{
    // Messages that the presenter was asked to show, in arrival order.
    QStringList rows;
    // Presenter in place before this object. The destructor puts it back so later tests see the
    // display as before.
    ErrorTimer::Presenter previous;

    ShownMessages()
    {
        // Clears anything an earlier test left held back in ErrorTimer, so All() starts empty.
        ErrorTimer::Reset();
        ErrorTimer::Presenter presenter;
        // Records the message and calls the dismiss callback at once, as if a user closed it.
        // ErrorTimer can then move on to whatever it queued next.
        presenter.ShowMessage = [this](const QString& message, std::function<void()> dismissed) {
            rows << message;
            if (dismissed)
                dismissed();
        };
        // A list is flattened into rows one entry per row, so All() compares as a plain string
        // list.
        presenter.ShowList = [this](const QStringList& list) { rows << list; };
        // SetPresenter returns the presenter it replaces, which is kept for the destructor.
        previous = ErrorTimer::SetPresenter(presenter);
    }
    ~ShownMessages()
    {
        ErrorTimer::SetPresenter(previous);
        // Reset after restoring, so nothing this test queued shows up in the next one.
        ErrorTimer::Reset();
    }
    Q_DISABLE_COPY_MOVE(ShownMessages)

    QStringList All() const { return rows + ErrorTimer::MessageArray(); }
};

QVariantMap Wall(const QVariant& size, const QVariant& position, const QVariant& delay)
{
    // The three keys the video wall commands read for a named wall: size, position and tearing
    // delay.
    return { { QStringLiteral("ImageSize"), size }, { QStringLiteral("ImagePosition"), position },
        { QStringLiteral("TearingDelay"), delay } };
}

QVariantMap SomeWalls()
{
    // With lobby selected, SetVideoWall sends "e e_vw_enable_2_2_1_0" then "e e_vw_delay_kick_3":
    // size 2,2, then position 1,0, then delay 3.
    return { { QStringLiteral("lobby"), Wall(QVariantList { 2, 2 }, QVariantList { 1, 0 }, 3) },
        { QStringLiteral("hall"), Wall(QVariantList { 0, 2 }, QVariantList { 1, 0 }, 3) } };
}

// Runs one command by name with its arguments.
void RunCommand(KSNDevice& device, const QString& op, const QStringList& a)
{
    // Arguments are taken by position with value(), so a missing one becomes an empty string.
    // ImagePause and SetVideoWall are on only for exactly "1". ChangeTearDelay is called once per
    // argument, so {"5", ""} makes two calls.
    if (op == "ChangeIP")
        device.Commands().ChangeIP(a.value(0), a.value(1), a.value(2));
    else if (op == "ConfigSerial")
        device.Commands().ConfigSerial(a.value(0).toLongLong());
    else if (op == "ConfigComms")
        device.Commands().ConfigComms(a.value(0), a.value(1), a.value(2), a.value(3));
    else if (op == "HostNameSwitch")
        device.Commands().HostNameSwitch(a.value(0));
    else if (op == "GrabEDID")
        device.Commands().GrabEDID();
    else if (op == "CEC_TV_ON")
        device.Commands().CecScript(QStringLiteral("cec_tv_on.sh"));
    else if (op == "CEC_TV_OFF")
        device.Commands().CecScript(QStringLiteral("cec_tv_off.sh"));
    else if (op == "CEC_AUDIO_ON")
        device.Commands().CecScript(QStringLiteral("cec_audio_on.sh"));
    else if (op == "CEC_AUDIO_OFF")
        device.Commands().CecScript(QStringLiteral("cec_audio_off.sh"));
    else if (op == "CEC_WATCH_ME")
        device.Commands().CecScript(QStringLiteral("cec_watch_me.sh"));
    else if (op == "CEC_SEND_BYTES")
        device.Commands().CecSendBytes(a.value(0));
    else if (op == "HDMI_OFF")
        device.Commands().HdmiOff();
    else if (op == "HDMI_ON")
        device.Commands().HdmiOn();
    else if (op == "ImagePause")
        device.Commands().ImagePause(a.value(0) == "1");
    else if (op == "SetVideoWall")
        device.Commands().SetVideoWall(a.value(0) == "1");
    else if (op == "ChangeTearDelay")
        for (const QString& delay : a)
            device.Commands().ChangeTearDelay(delay);
    else if (op == "SetFrameAndBezel")
        device.Commands().SetFrameAndBezel(a.value(0), a.value(1), a.value(2), a.value(3));
    else
        QFAIL(qPrintable("unknown command " + op));
}

// The width the extender's timing block reports; set before the rig is up.
// The read gets the time it has in the field: the other timings are scaled down.
void ReportWidth(Rig& rig, int width)
{
    // A copy of the profile is changed and set back. This must happen before Up so the first
    // timing read already sees the width.
    ExtenderProfile profile = rig.sim.Profile();
    profile.TimingWidth = width;
    rig.sim.SetProfile(profile);
    DeviceTimings timings = FastTimings();
    // Only the timing read gets its full unscaled time. With one hundredth of it the read could
    // give up before the simulator answers.
    timings.TimingReadMs = DeviceTimings().TimingReadMs;
    rig.device->SetTimings(timings);
}

// The device asks the extender for its width, as a window's first look does.
bool ReadWidth(Rig& rig)
{
    // Shared so the callback can still write the flag if it runs after ReadWidth has returned on a
    // timeout.
    const auto done = std::make_shared<bool>(false);
    // The reported width is ignored here. Tests read it back through HRes() afterwards.
    rig.device->RequestTiming([done](int) { *done = true; });
    return QTest::qWaitFor([done] { return *done; }, 10000);
}

int CountLines(const QStringList& lines, const QString& prefix)
{
    // Counts lines that start with prefix. The grab tests pass whole lines such as "echo 480 1 >
    // /dev/videoip", so this also counts exact repeats.
    return int(
        std::count_if(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(prefix); }));
}

} // namespace

// QTest runs the private slots in declaration order, from initTestCase to cleanupTestCase. The
// order matters for the slot that stops the worker pool, which is declared near the end.
class TestKSNDeviceCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void LinesOnTheWire_data();
    void LinesOnTheWire();
    void ChangeIPTakesTheNewSettings_data();
    void ChangeIPTakesTheNewSettings();
    void ConfigCommsCountsAfterItsPause();
    void SettingsAreReadBackByTheNextLoad();
    void RegisterScriptGoesOutAsOneText_data();
    void RegisterScriptGoesOutAsOneText();
    void GrabEDIDMarksTheDeviceRebooting();
    void WallThatCannotBeLookedUpShowsTheMessage();
    void QueuedWhileDisconnectedGoOutInOrderAfterLogin();
    void HostileArgumentsNeverReachTheShell_data();
    void HostileArgumentsNeverReachTheShell();
    void DispatcherTable_data();
    void DispatcherTable();
    void DispatcherOnThePool();
    void DispatcherTellsOfARefusedInput_data();
    void DispatcherTellsOfARefusedInput();
    void GrabLoopFirstPass_data();
    void GrabLoopFirstPass();
    void GrabLoopPeriodAndStopOnClose();
    void GrabLoopAsksForAnUnknownWidth_data();
    void GrabLoopAsksForAnUnknownWidth();
    void SerialBridgeModeSpellings_data();
    void SerialBridgeModeSpellings();
    void SerialBytesGoOutUnchanged();
    void SerialBytesKeptUntilTheBridgeConnectsLate();
    void SerialMessageWhenTheBridgeNeverConnects_data();
    void SerialMessageWhenTheBridgeNeverConnects();
    // Stops the process's worker pool: last.
    void GrabLoopStopsWhenThePoolStops();
    void ClosingStopsEveryTimerOfTheDevice_data();
    void ClosingStopsEveryTimerOfTheDevice();
    void cleanupTestCase();

private:
    void StartCapture(Rig& rig, Receiver& receiver);
    // One rig shared by every row of HostileArgumentsNeverReachTheShell (13 commands by 6 values,
    // 78 rows). It is built on the first row and kept until cleanupTestCase, so the rows do not
    // each connect and load.
    std::unique_ptr<Rig> m_hostileRig;
};

void TestKSNDeviceCommands::initTestCase()
{
    // Clears the module-wide NIC choice once, before any Rig is built.
    VantrelModule::SelectedNic.reset();
}

void TestKSNDeviceCommands::cleanupTestCase()
{
    // Destroys the shared rig; its destructor closes the device before the test run ends.
    m_hostileRig.reset();
}

void TestKSNDeviceCommands::LinesOnTheWire_data()
{
    // tx marks the device as a transmitter and lumo sets the Lumo parameter. lines holds the exact
    // shell lines expected, and an empty list means nothing at all may go out.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("tx");
    QTest::addColumn<bool>("lumo");
    QTest::addColumn<QStringList>("lines");

    // Each accepted ChangeIP starts with these two lines before its astparam settings.
    const QStringList head { "root", "cd /usr/local/bin" };
    const QStringList autoLines
        = head + QStringList { "./astparam s ip_mode autoip", "./astparam save", "reboot" };
    QTest::newRow("ChangeIP Auto") << "ChangeIP" << QStringList { "Auto", "", "" } << false << false
                                   << autoLines;
    QTest::newRow("ChangeIP auto") << "ChangeIP" << QStringList { "auto", "", "" } << false << false
                                   << autoLines;
    QTest::newRow("ChangeIP AUTO") << "ChangeIP" << QStringList { "AUTO", "", "" } << false << false
                                   << autoLines;
    QTest::newRow("ChangeIP static with blanks")
        << "ChangeIP" << QStringList { " 10.1.2.3 ", "255.255.0.0 ", "  10.1.0.1" } << false << false
        << head
            + QStringList { "./astparam s ip_mode static", "./astparam s ipaddr 10.1.2.3",
                  "./astparam s netmask 255.255.0.0", "./astparam s default_gateway 10.1.0.1",
                  "./astparam s gatewayip 10.1.0.1", "./astparam save", "reboot" };
    QTest::newRow("ChangeIP Auto with a blank in front is refused")
        << "ChangeIP" << QStringList { " Auto", "255.255.0.0", "10.1.0.1" } << false << false
        << QStringList();
    // Modes 0 to 2 set the pair soip_type2/soip_guest_on to y/n, y/y and n/y. Mode 3 sends an
    // empty line in their place, followed by the save.
    QTest::newRow("ConfigSerial 0") << "ConfigSerial" << QStringList { "0" } << false << false
                                    << QStringList { "./astparam s soip_type2 y",
                                           "./astparam s soip_guest_on n", "./astparam save" };
    QTest::newRow("ConfigSerial 1") << "ConfigSerial" << QStringList { "1" } << false << false
                                    << QStringList { "./astparam s soip_type2 y",
                                           "./astparam s soip_guest_on y", "./astparam save" };
    QTest::newRow("ConfigSerial 2") << "ConfigSerial" << QStringList { "2" } << false << false
                                    << QStringList { "./astparam s soip_type2 n",
                                           "./astparam s soip_guest_on y", "./astparam save" };
    QTest::newRow("ConfigSerial 3") << "ConfigSerial" << QStringList { "3" } << false << false
                                    << QStringList { "", "./astparam save" };
    // The four fields are joined as baud-bitsParityStop. Lower-case parity is upper-cased, so
    // 9600,7,e,2 becomes 9600-7E2, and 250000 baud passes unchanged.
    QTest::newRow("ConfigComms 115200-8N1")
        << "ConfigComms" << QStringList { "115200", "8", "N", "1" } << false << false
        << QStringList { "./astparam s s0_baudrate 115200-8N1", "./astparam save" };
    QTest::newRow("ConfigComms lower-case parity")
        << "ConfigComms" << QStringList { "9600", "7", "e", "2" } << false << false
        << QStringList { "./astparam s s0_baudrate 9600-7E2", "./astparam save" };
    QTest::newRow("ConfigComms 250000")
        << "ConfigComms" << QStringList { "250000", "8", "n", "1" } << false << false
        << QStringList { "./astparam s s0_baudrate 250000-8N1", "./astparam save" };
    // Values are clamped to 1 through 16: "0", "" and "none" become 1, while "17" and "16.5"
    // become 16. A value inside the range goes out exactly as written, so "07" and "3.5" keep
    // their spelling.
    const QList<std::pair<QString, QString>> groups { { "0", "1" }, { "17", "16" }, { "16.5", "16" },
        { "", "1" }, { "none", "1" }, { "7", "7" }, { "07", "07" }, { "3.5", "3.5" } };
    for (const auto& [group, sent] : groups)
        QTest::addRow("HostNameSwitch '%s'", qPrintable(group))
            << "HostNameSwitch" << QStringList { group } << false << false << QStringList { "sw " + sent };
    // EDID capture reboots a receiver. A transmitter gets no lines at all.
    QTest::newRow("GrabEDID receiver")
        << "GrabEDID" << QStringList() << false << false << QStringList { "edid_capture.sh", "reboot" };
    QTest::newRow("GrabEDID transmitter") << "GrabEDID" << QStringList() << true << false << QStringList();
    const QStringList cecCommands { "CEC_TV_ON", "CEC_TV_OFF", "CEC_AUDIO_ON", "CEC_AUDIO_OFF",
        "CEC_WATCH_ME" };
    // CEC scripts go out only when Lumo is set. The script name is the op lower-cased plus ".sh",
    // matching RunCommand's mapping.
    for (const QString& cec : cecCommands) {
        QTest::addRow("%s Lumo", qPrintable(cec))
            << cec << QStringList() << false << true << QStringList { cec.toLower() + ".sh" };
        QTest::addRow("%s not Lumo", qPrintable(cec))
            << cec << QStringList() << false << false << QStringList();
    }
    // The CEC bytes are sent as given, with or without colons between the pairs.
    QTest::newRow("CEC_SEND_BYTES Lumo") << "CEC_SEND_BYTES" << QStringList { "40:04" } << false << true
                                         << QStringList { "CEC_SEND_BYTES 40:04" };
    QTest::newRow("CEC_SEND_BYTES Lumo, pairs together")
        << "CEC_SEND_BYTES" << QStringList { "4004" } << false << true
        << QStringList { "CEC_SEND_BYTES 4004" };
    QTest::newRow("CEC_SEND_BYTES not Lumo")
        << "CEC_SEND_BYTES" << QStringList { "40:04" } << false << false << QStringList();
    // A receiver drives HDMI through these echo lines. A transmitter instead gets
    // DisplayCommands::RegisterScript for on or off.
    const QString ctrl = " > /sys/devices/platform/it6613/ctrl";
    QTest::newRow("HDMI_OFF receiver")
        << "HDMI_OFF" << QStringList() << false << false << QStringList { "echo shutdown" + ctrl };
    QTest::newRow("HDMI_ON receiver") << "HDMI_ON" << QStringList() << false << false
                                      << QStringList { "echo setup_video" + ctrl, "echo setup_audio" + ctrl };
    QTest::newRow("HDMI_OFF transmitter")
        << "HDMI_OFF" << QStringList() << true << false << DisplayCommands::RegisterScript(false);
    QTest::newRow("HDMI_ON transmitter")
        << "HDMI_ON" << QStringList() << true << false << DisplayCommands::RegisterScript(true);
    // The pause flag is written only on a receiver; the transmitter row expects nothing.
    QTest::newRow("ImagePause on") << "ImagePause" << QStringList { "1" } << false << false
                                   << QStringList { "echo 1 > /sys/devices/platform/videoip/pause" };
    QTest::newRow("ImagePause off") << "ImagePause" << QStringList { "0" } << false << false
                                    << QStringList { "echo 0 > /sys/devices/platform/videoip/pause" };
    QTest::newRow("ImagePause transmitter")
        << "ImagePause" << QStringList { "1" } << true << false << QStringList();
    QTest::newRow("SetVideoWall on") << "SetVideoWall" << QStringList { "1" } << false << false
                                     << QStringList { "e e_vw_enable_2_2_1_0", "e e_vw_delay_kick_3" };
    QTest::newRow("SetVideoWall off")
        << "SetVideoWall" << QStringList { "0" } << false << false << QStringList { "e e_vw_enable_0_0_x_x" };
    // An empty delay repeats the last one set, so "5" then "" sends kick_5 twice. With no delay
    // set before, an empty one sends nothing.
    QTest::newRow("ChangeTearDelay 5 then empty")
        << "ChangeTearDelay" << QStringList { "5", "" } << false << false
        << QStringList { "e e_vw_delay_kick_5", "e e_vw_delay_kick_5" };
    QTest::newRow("ChangeTearDelay empty with none set")
        << "ChangeTearDelay" << QStringList { "" } << false << false << QStringList();
    // The four frame and bezel values are joined with underscores into one moninfo line.
    QTest::newRow("SetFrameAndBezel") << "SetFrameAndBezel" << QStringList { "10", "20", "30", "40" } << false
                                      << false << QStringList { "e e_vw_moninfo_10_20_30_40" };
}

void TestKSNDeviceCommands::LinesOnTheWire()
{
    QFETCH(QString, op);
    QFETCH(QStringList, args);
    QFETCH(bool, tx);
    QFETCH(bool, lumo);
    QFETCH(QStringList, lines);
    Rig rig;
    QVERIFY(rig.Up());
    // Role and Lumo are set after Up, once the load has run.
    rig.device->Parameters().TX = tx;
    rig.device->Parameters().Lumo = lumo;
    rig.device->Commands().SetWalls(SomeWalls());
    rig.device->Commands().SetWallName({ "hall", "lobby" });
    // The expected lines decide how Sent ends its wait: on the reboot line or on the fence.
    const bool reboot = !lines.isEmpty() && lines.constLast() == "reboot";
    const QStringList sent = rig.Sent([&] { RunCommand(*rig.device, op, args); }, reboot);
    // Exact list equality, so an extra line, a missing line or a wrong order fails. The message
    // shows what was sent, joined by " | ".
    QVERIFY2(sent == lines, qPrintable(sent.join(QStringLiteral(" | "))));
}

void TestKSNDeviceCommands::ChangeIPTakesTheNewSettings_data()
{
    QTest::addColumn<QStringList>("args");
    // Address, mask and gateway as the device's parameters hold them after the command.
    QTest::addColumn<QStringList>("after"); // address, mask, gateway
    QTest::newRow("auto") << QStringList { "auto", "255.0.0.0", "10.0.0.1" } << QStringList { "", "", "" };
    QTest::newRow("static, trimmed") << QStringList { " 10.1.2.3", "255.255.0.0 ", " 10.1.0.1 " }
                                     << QStringList { "10.1.2.3", "255.255.0.0", "10.1.0.1" };
    // A link-local address leaves the stored settings empty, exactly like auto.
    QTest::newRow("link-local") << QStringList { "169.254.3.4", "255.255.0.0", "169.254.0.1" }
                                << QStringList { "", "", "" };
}

void TestKSNDeviceCommands::ChangeIPTakesTheNewSettings()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, after);
    Rig rig;
    QVERIFY(rig.Up());
    const CommandResult result = rig.device->Commands().ChangeIP(args[0], args[1], args[2]);
    QVERIFY(result.Ok);
    QCOMPARE(rig.device->Parameters().IPAddress, after[0]);
    QCOMPARE(rig.device->Parameters().SubnetMask, after[1]);
    QCOMPARE(rig.device->Parameters().Gateway, after[2]);
    // An IP change marks the IP settings as changed and the device as rebooting, and leaves the
    // task code at Idle.
    QCOMPARE(rig.device->Context().Changed, KSNDevice::Change::IPSettings);
    QVERIFY(rig.device->Context().Rebooting);
    QCOMPARE(rig.device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    QCOMPARE(result.Lines.constLast(), QStringLiteral("reboot"));
}

// ConfigSerial marks its change at once. ConfigComms returns at once too, but its own change is
// only recorded once a timed pause has passed.
void TestKSNDeviceCommands::ConfigCommsCountsAfterItsPause()
{
    Rig rig;
    QVERIFY(rig.Up());
    rig.device->Commands().ConfigSerial(1);
    QCOMPARE(rig.device->Context().Changed, KSNDevice::Change::SerialMode);
    // Returns at once; the change counts once the pause has passed.
    QVERIFY(rig.device->Commands().ConfigComms("115200", "8", "N", "1").Ok);
    QTRY_COMPARE(rig.device->Context().Changed, KSNDevice::Change::SerialLine);
    // A refused one changes nothing.
    rig.device->Commands().ConfigSerial(2);
    QSignalSpy refused(rig.device.get(), &KSNDevice::CommandRefused);
    // A stop-bits value of 3 is refused. Argument names the field, and the CommandRefused signal
    // carries the same Message.
    const CommandResult bad = rig.device->Commands().ConfigComms("115200", "8", "N", "3");
    QVERIFY(!bad.Ok);
    QCOMPARE(bad.Argument, QStringLiteral("Stop bits"));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), bad.Message);
    // Gives a wrongly started pause time to elapse before checking that nothing changed.
    QTest::qWait(50);
    QCOMPARE(rig.device->Context().Changed, KSNDevice::Change::SerialMode);
}

void TestKSNDeviceCommands::SettingsAreReadBackByTheNextLoad()
{
    Rig rig;
    QVERIFY(rig.Up());
    const QStringList sent = rig.Sent([&] {
        rig.device->Commands().ConfigSerial(0);
        rig.device->Commands().ConfigComms("9600", "7", "E", "2");
        rig.device->Commands().HostNameSwitch("5");
    });
    // Three lines from ConfigSerial(0), two from ConfigComms (setting and save) and one from
    // HostNameSwitch: six in all.
    QCOMPARE(sent.size(), 6);
    const ExtenderProfile live = rig.sim.LiveProfile();
    QCOMPARE(ExtenderProfile::Get(live.Params, "soip_type2"), std::optional<QString>("y"));
    QCOMPARE(ExtenderProfile::Get(live.Params, "soip_guest_on"), std::optional<QString>("n"));
    QCOMPARE(ExtenderProfile::Get(live.Params, "s0_baudrate"), std::optional<QString>("9600-7E2"));
    QCOMPARE(live.Effects.Group, QStringLiteral("5"));

    // A second device's full load reads what the first one set.
    auto reader = std::make_unique<KSNDevice>(1);
    reader->SetTimings(FastTimings());
    reader->SetCaptureSettings(TestCapture());
    reader->SetIPAddress(rig.address);
    reader->SetMyNIC(LocalAdapter());
    reader->Load().SetConnectLite(false);
    const auto loaded = std::make_shared<bool>(false);
    reader->SetParametersLoadedHandler([loaded](KSNDevice*) { *loaded = true; });
    reader->Session().ConnectNow();
    QVERIFY(QTest::qWaitFor([&] { return *loaded; }, 20000));
    // Serial mode 0 reads back as "Dumb Redirect", and the line settings split into baud and
    // "7E2".
    QCOMPARE(reader->Parameters().RS232Mode, QStringLiteral("Dumb Redirect"));
    QCOMPARE(reader->Parameters().RS232Values, (QStringList { "9600", "7E2" }));
    // Not inside a Rig, so it must be closed here by hand.
    reader->DoClose();
}

void TestKSNDeviceCommands::RegisterScriptGoesOutAsOneText_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("off") << false;
    QTest::newRow("on") << true;
}

void TestKSNDeviceCommands::RegisterScriptGoesOutAsOneText()
{
    QFETCH(bool, on);
    Rig rig;
    QVERIFY(rig.Up());
    rig.device->Parameters().TX = true;
    // Raw bytes of the simulator's session 0 are compared, not transcript lines, to see how the
    // script was framed.
    const qsizetype from = rig.sim.Sessions().at(0).Received.size();
    rig.Sent([&] { on ? rig.device->Commands().HdmiOn() : rig.device->Commands().HdmiOff(); });
    const QByteArray received = rig.sim.Sessions().at(0).Received.mid(from);
    // The whole script as one text, lines joined with '\n' plus a final newline. received must
    // start with exactly that.
    const QByteArray script = DisplayCommands::RegisterScript(on).join('\n').toUtf8() + '\n';
    QVERIFY2(received.startsWith(script), received.constData());
    // The simulated transmitter ran it as one command.
    const ExtenderProfile live = rig.sim.LiveProfile();
    // One register write means the simulator ran the script as a single command.
    QCOMPARE(live.Effects.RegisterWrites, 1);
    QCOMPARE(live.Effects.HdmiOutput, on);
}

void TestKSNDeviceCommands::GrabEDIDMarksTheDeviceRebooting()
{
    Rig rig;
    QVERIFY(rig.Up());
    // A task code set beforehand, so the test can show that GrabEDID leaves it alone.
    rig.device->SetWorkToDo(KSNDevice::WorkTasks::NoAction2);
    rig.Sent([&] { rig.device->Commands().GrabEDID(); }, true);
    QVERIFY(rig.device->Context().Rebooting);
    QVERIFY(!rig.device->Load().AreParametersLoaded());
    // Only the flags: the address and the task code stay.
    QCOMPARE(rig.device->Parameters().IPAddress, rig.address);
    QCOMPARE(rig.device->WorkToDo(), int(KSNDevice::WorkTasks::NoAction2));
    QCOMPARE(rig.sim.LiveProfile().Effects.EdidCaptures, 1);
}

void TestKSNDeviceCommands::WallThatCannotBeLookedUpShowsTheMessage()
{
    ShownMessages shown;
    Rig rig;
    QVERIFY(rig.Up());
    rig.device->Commands().SetWalls(SomeWalls());
    // "garage" is not among the walls, so the lookup fails for this name list.
    rig.device->Commands().SetWallName({ "lobby", "garage" });
    QStringList sent = rig.Sent([&] {
        const CommandResult result = rig.device->Commands().SetVideoWall(true);
        QVERIFY(!result.Ok);
    });
    // Nothing reached the shell, WallMode stays off and the one fixed message is shown.
    QVERIFY(sent.isEmpty());
    QVERIFY(!rig.device->Commands().WallMode());
    QTRY_COMPARE(shown.All(), QStringList { "Exception Error in Setting VIdeo Wall." });

    // With lobby alone the wall turns on, using lobby's 2_2_1_0 and delay 3.
    rig.device->Commands().SetWallName({ "lobby" });
    sent = rig.Sent([&] { QVERIFY(rig.device->Commands().SetVideoWall(true).Ok); });
    QCOMPARE(sent, (QStringList { "e e_vw_enable_2_2_1_0", "e e_vw_delay_kick_3" }));
    QVERIFY(rig.device->Commands().WallMode());
    QCOMPARE(rig.sim.LiveProfile().Effects.VideoWall, QStringLiteral("2_2_1_0"));
    rig.Sent([&] { rig.device->Commands().SetVideoWall(false); });
    QVERIFY(!rig.device->Commands().WallMode());
}

void TestKSNDeviceCommands::QueuedWhileDisconnectedGoOutInOrderAfterLogin()
{
    // Login prompt on. Up is never called, so shellSession stays 0 and the commands below are
    // written while the device is disconnected.
    Rig rig(true);
    QVERIFY(rig.sim.Start());
    // Set so the CEC bytes command is not skipped.
    rig.device->Parameters().Lumo = true;
    // The first write starts the connection; everything waits for the login.
    rig.device->Commands().HostNameSwitch("3");
    rig.device->Commands().ChangeTearDelay("5");
    rig.device->Commands().HdmiOff();
    // A space between the bytes is accepted and sent as given.
    rig.device->Commands().CecSendBytes("40 04");
    rig.device->Commands().SetFrameAndBezel("1", "2", "3", "4");
    rig.device->Session().Write(Fence);
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.Transcript(rig.shellSession).contains(Fence), 10000);
    QStringList lines = rig.sim.Transcript(rig.shellSession);
    // Blank lines are the device's prompt nudges during login. They are dropped so only the
    // commands are compared, which must follow "root" in the order they were written.
    lines.removeAll(QString());
    QCOMPARE(lines,
        (QStringList { "root", "sw 3", "e e_vw_delay_kick_5",
            "echo shutdown > /sys/devices/platform/it6613/ctrl", "CEC_SEND_BYTES 40 04",
            "e e_vw_moninfo_1_2_3_4", Fence }));
}

void TestKSNDeviceCommands::HostileArgumentsNeverReachTheShell_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("sent"); // empty: refused

    // Shell separators, command substitution, an and-list, 10240 nines, an embedded newline and
    // non-ASCII letters. Each is tried in every argument listed below.
    const QList<std::pair<QString, QString>> values { { "semicolon", ";reboot" }, { "substitution", "$(id)" },
        { "and-list", "1.2.3.4 && rm" }, { "10 kB", QString(10240, QLatin1Char('9')) },
        { "newline", "7\nreboot" }, { "non-ASCII", QStringLiteral("\u00e9t\u00e9") } };
    const QStringList commands { "ChangeIP address", "ChangeIP mask", "ChangeIP gateway", "ConfigComms baud",
        "ConfigComms bits", "ConfigComms parity", "ConfigComms stop", "HostNameSwitch", "CEC_SEND_BYTES",
        "ChangeTearDelay", "SetFrameAndBezel", "SetVideoWall figure", "SetVideoWall delay" };
    for (const QString& command : commands) {
        for (const auto& [name, value] : values) {
            QString sent;
            // The group switch clamps first: no leading number is group 1, a huge one 16.
            if (command == "HostNameSwitch" && name != "and-list" && name != "newline")
                sent = name == "10 kB" ? "sw 16" : "sw 1";
            QTest::addRow("%s, %s", qPrintable(command), qPrintable(name)) << command << value << sent;
        }
    }
}

void TestKSNDeviceCommands::HostileArgumentsNeverReachTheShell()
{
    QFETCH(QString, command);
    QFETCH(QString, value);
    QFETCH(QString, sent);
    ShownMessages shown;
    if (!m_hostileRig) {
        m_hostileRig = std::make_unique<Rig>();
        // If Up fails, the rig is dropped so the next row builds a fresh one.
        if (!m_hostileRig->Up()) {
            // The next row starts afresh instead of waiting on a dead session.
            m_hostileRig.reset();
            QFAIL("the hostile-argument rig did not load");
        }
        // Lumo set so the CEC row reaches argument checking instead of being skipped as a non-Lumo
        // device.
        m_hostileRig->device->Parameters().Lumo = true;
    }
    Rig& rig = *m_hostileRig;
    KSNDevice& device = *rig.device;
    // The wall name matches the "w" wall that the two SetVideoWall rows set up.
    device.Commands().SetWallName({ "w" });
    QSignalSpy refused(&device, &KSNDevice::CommandRefused);
    CommandResult result;
    const QStringList lines = rig.Sent([&] {
        if (command == "ChangeIP address")
            result = device.Commands().ChangeIP(value, "255.255.255.0", "10.0.0.1");
        else if (command == "ChangeIP mask")
            result = device.Commands().ChangeIP("10.0.0.2", value, "10.0.0.1");
        else if (command == "ChangeIP gateway")
            result = device.Commands().ChangeIP("10.0.0.2", "255.255.255.0", value);
        else if (command == "ConfigComms baud")
            result = device.Commands().ConfigComms(value, "8", "N", "1");
        else if (command == "ConfigComms bits")
            result = device.Commands().ConfigComms("9600", value, "N", "1");
        else if (command == "ConfigComms parity")
            result = device.Commands().ConfigComms("9600", "8", value, "1");
        else if (command == "ConfigComms stop")
            result = device.Commands().ConfigComms("9600", "8", "N", value);
        else if (command == "HostNameSwitch")
            result = device.Commands().HostNameSwitch(value);
        else if (command == "CEC_SEND_BYTES")
            result = device.Commands().CecSendBytes(value);
        else if (command == "ChangeTearDelay")
            result = device.Commands().ChangeTearDelay(value);
        else if (command == "SetFrameAndBezel")
            result = device.Commands().SetFrameAndBezel("1", value, "3", "4");
        else if (command == "SetVideoWall figure") {
            device.Commands().SetWalls(
                QVariantMap { { "w", Wall(QVariantList { 2, value }, QVariantList { 1, 0 }, 3) } });
            result = device.Commands().SetVideoWall(true);
        } else if (command == "SetVideoWall delay") {
            device.Commands().SetWalls(
                QVariantMap { { "w", Wall(QVariantList { 2, 2 }, QVariantList { 1, 0 }, value) } });
            result = device.Commands().SetVideoWall(true);
        }
    });
    // A refusal sends nothing, names the argument, starts its message with that name and emits
    // CommandRefused once.
    if (sent.isEmpty()) {
        QVERIFY(lines.isEmpty());
        QVERIFY(!result.Ok);
        QVERIFY(!result.Argument.isEmpty());
        QVERIFY(result.Message.startsWith(result.Argument));
        QCOMPARE(refused.count(), 1);
    } else {
        QCOMPARE(lines, QStringList { sent });
        QVERIFY(result.Ok);
    }
    // Nothing of the value reached any session of the extender.
    for (const QString& line : rig.sim.AllLines())
        QVERIFY(!line.contains(value));
    // The rig is shared, so this also shows that no earlier row rebooted the extender.
    QCOMPARE(rig.sim.Reboots(), 0);
    // Refusals are reported through the signal only; nothing reaches the error display.
    QVERIFY(shown.All().isEmpty());
}

void TestKSNDeviceCommands::DispatcherTable_data()
{
    // after is the task code left once DoWork returns.
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("after");
    const QStringList none;
    // These codes send nothing and keep their code.
    for (int code : { 2, 3, 5, 9, 10, 18, 24, 28, 30, 31, 1000 })
        QTest::addRow("%d does nothing", code) << code << none << code;
    const QString ctrl = " > /sys/devices/platform/it6613/ctrl";
    // Codes 6, 7, 13 to 17, 19, 20 and 29 end with the code set to 5. For example, 6 sends the
    // HDMI shutdown echo and then leaves 5.
    QTest::newRow("6 HDMI off") << 6 << QStringList { "echo shutdown" + ctrl } << 5;
    QTest::newRow("7 HDMI on") << 7 << QStringList { "echo setup_video" + ctrl, "echo setup_audio" + ctrl }
                               << 5;
    // Codes 11, 12, 21, 26 and 27 keep their own code after running.
    QTest::newRow("11 video wall on")
        << 11 << QStringList { "e e_vw_enable_2_2_1_0", "e e_vw_delay_kick_3" } << 11;
    QTest::newRow("12 video wall off") << 12 << QStringList { "e e_vw_enable_0_0_x_x" } << 12;
    QTest::newRow("13 CEC TV on") << 13 << QStringList { "cec_tv_on.sh" } << 5;
    QTest::newRow("14 CEC TV off") << 14 << QStringList { "cec_tv_off.sh" } << 5;
    QTest::newRow("15 CEC audio on") << 15 << QStringList { "cec_audio_on.sh" } << 5;
    QTest::newRow("16 CEC audio off") << 16 << QStringList { "cec_audio_off.sh" } << 5;
    QTest::newRow("17 CEC bytes") << 17 << QStringList { "CEC_SEND_BYTES 40:04" } << 5;
    QTest::newRow("19 RS-232, not in guest mode") << 19 << none << 5;
    QTest::newRow("20 reboot") << 20 << QStringList { "reboot" } << 5;
    QTest::newRow("21 splash upload start") << 21 << none << 21;
    QTest::newRow("26 tear delay") << 26 << QStringList { "e e_vw_delay_kick_7" } << 26;
    QTest::newRow("27 group switch") << 27 << QStringList { "sw 07" } << 27;
    QTest::newRow("29 reset") << 29 << QStringList { "./reset_to_default.sh", "reboot" } << 5;
}

void TestKSNDeviceCommands::DispatcherTable()
{
    QFETCH(int, code);
    QFETCH(QStringList, lines);
    QFETCH(int, after);
    ShownMessages shown;
    Rig rig;
    QVERIFY(rig.Up());
    KSNDevice& device = *rig.device;
    device.Parameters().Lumo = true;
    device.Commands().SetWalls(SomeWalls());
    device.Commands().SetWallName({ "lobby" });
    // Stored inputs that codes 17, 26, 27 and 19 use when dispatched.
    device.Commands().SetCecBytesToSend("40:04");
    device.Commands().SetTearDelay("7");
    device.Commands().SetNewGroupID("07");
    device.Commands().SetRS232Command("PWR ON");
    device.Context().WorkToDo = code;
    QSignalSpy splash(&device.Uploads(), &KSNDeviceUploads::SplashUploadStart);
    // A thread object handed to DoWork. The device keeps it as WorkThread, which the checks
    // compare by address.
    ThreadWithFinishedEvent worker;
    ThreadWithFinishedEvent* thread = &worker;
    const bool reboot = !lines.isEmpty() && lines.constLast() == "reboot";
    QCOMPARE(rig.Sent([&] { device.DoWork(thread); }, reboot), lines);
    QCOMPARE(device.WorkToDo(), after);
    QCOMPARE(device.WorkThread(), thread);
    // Only code 21 emits SplashUploadStart.
    QCOMPARE(splash.count(), code == 21 ? 1 : 0);
    // RS232Mode is never set to a guest mode here, so code 19 shows exactly one message instead of
    // sending.
    if (code == 19)
        QTRY_COMPARE(shown.All().size(), 1);
}

void TestKSNDeviceCommands::DispatcherOnThePool()
{
    Rig rig;
    QVERIFY(rig.Up());
    rig.device->Parameters().Lumo = true;
    rig.device->SetWorkToDo(KSNDevice::WorkTasks::CECTVOn);
    const qsizetype from = rig.sim.Transcript(rig.shellSession).size();
    // The pool calls DoWork on one of its own threads. That is why WorkThread is non-null
    // afterwards, and why the code is polled until it returns to Idle.
    ThreadPoolManager::Queue(rig.device.get());
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.sim.Transcript(rig.shellSession).mid(from), QStringList { "cec_tv_on.sh" }, 5000);
    QTRY_COMPARE(rig.device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    QVERIFY(rig.device->WorkThread() != nullptr);
    QCOMPARE(rig.sim.LiveProfile().Effects.CecScripts, QStringList { "cec_tv_on.sh" });
}

void TestKSNDeviceCommands::DispatcherTellsOfARefusedInput_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("after");
    // These codes end the same way as when they succeed in DispatcherTable: 17 falls to 5, 26 and
    // 27 keep their code.
    QTest::newRow("17 CEC bytes") << 17 << 5;
    QTest::newRow("26 tear delay") << 26 << 26;
    QTest::newRow("27 group switch") << 27 << 27;
}

void TestKSNDeviceCommands::DispatcherTellsOfARefusedInput()
{
    QFETCH(int, code);
    QFETCH(int, after);
    Rig rig;
    QVERIFY(rig.Up());
    KSNDevice& device = *rig.device;
    device.Parameters().Lumo = true;
    // Each stored input carries shell syntax, so dispatching its code must be refused.
    device.Commands().SetCecBytesToSend("40;reboot");
    device.Commands().SetTearDelay("5 && reboot");
    device.Commands().SetNewGroupID("1.2.3.4 && rm");
    device.Context().WorkToDo = code;
    QSignalSpy refused(&device, &KSNDevice::CommandRefused);
    // No thread is passed; only the sent lines and the refusal are checked.
    QCOMPARE(rig.Sent([&] { device.DoWork(nullptr); }), QStringList());
    QCOMPARE(refused.count(), 1);
    QCOMPARE(device.WorkToDo(), after);
    QCOMPARE(rig.sim.Reboots(), 0);
}

void TestKSNDeviceCommands::StartCapture(Rig& rig, Receiver& receiver)
{
    // The batch grab runs alongside; its width (77) tells its lines apart.
    rig.device->SetGrabResolution(77);
    // Adding a receiver is what opens the grab session.
    rig.device->AddPictureReceiver(&receiver);
    // Waits until the session after the shell session exists before reading it.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.SessionCount() > rig.GrabSession(), 30000);
    // The batch grab line with width 77 shows that the grab session is running.
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.sim.Transcript(rig.GrabSession()).contains("echo 77 1 > /dev/videoip"), 30000);
}

void TestKSNDeviceCommands::GrabLoopFirstPass_data()
{
    // hRes is what the extender reports and captureTime the loop's period in ms. width is the grab
    // width expected on the first pass.
    QTest::addColumn<int>("hRes");
    QTest::addColumn<qint64>("captureTime");
    QTest::addColumn<QString>("width");
    // The width is HRes divided by 8 below 100 ms, by 4 below 500 ms, by 2 below 1000 ms, and
    // taken whole from 1000 ms up. 1920 gives 240, 480, 960 and 1920; 1366 at 50 ms gives 170.75.
    // A reported 0 is treated as 1920.
    QTest::newRow("HRes 0, time 0") << 0 << qint64(0) << "240";
    QTest::newRow("1366, time 50") << 1366 << qint64(50) << "170.75";
    QTest::newRow("99") << 1920 << qint64(99) << "240";
    QTest::newRow("100") << 1920 << qint64(100) << "480";
    QTest::newRow("499") << 1920 << qint64(499) << "480";
    QTest::newRow("500") << 1920 << qint64(500) << "960";
    QTest::newRow("999") << 1920 << qint64(999) << "960";
    QTest::newRow("1000") << 1920 << qint64(1000) << "1920";
}

void TestKSNDeviceCommands::GrabLoopFirstPass()
{
    QFETCH(int, hRes);
    QFETCH(qint64, captureTime);
    QFETCH(QString, width);
    Rig rig;
    // Must come before Up so the timing read sees this width.
    ReportWidth(rig, hRes);
    QVERIFY(rig.Up());
    QVERIFY(ReadWidth(rig));
    if (hRes != 0)
        QCOMPARE(rig.device->HRes(), hRes);
    Receiver receiver;
    StartCapture(rig, receiver);
    rig.device->Commands().SetCaptureTime(captureTime);
    rig.device->SetWorkToDo(KSNDevice::WorkTasks::GrabLoop);
    const qint64 bytesBefore = rig.device->Capture().GrabCommandBytes();
    rig.device->DoWork(nullptr);
    QVERIFY(rig.device->Commands().GrabLoopRunning());
    const QString grab = "echo " + width + " 1 > /dev/videoip";
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.Transcript(rig.GrabSession()).contains(grab), 5000);
    const QStringList lines = rig.sim.Transcript(rig.GrabSession());
    // The line after the grab is the pipe that sends the picture to this PC's listener port.
    const QString pipe = lines.value(lines.indexOf(grab) + 1);
    QCOMPARE(pipe,
        "cat /dev/videoip | nc " + PcAddress + " "
            + QString::number(rig.device->Capture().PictureListenerPort()));
    // The loop's lines are counted with the capture's own.
    QVERIFY(rig.device->Capture().GrabCommandBytes() >= bytesBefore + grab.size() + pipe.size() + 2);
    QCOMPARE(rig.device->WorkToDo(), int(KSNDevice::WorkTasks::GrabLoop));
    // A reported width of 0 leaves HRes at 1920 once the loop has run.
    if (hRes == 0)
        QCOMPARE(rig.device->HRes(), 1920);
    rig.device->RemovePictureReceiver(&receiver);
}

void TestKSNDeviceCommands::GrabLoopAsksForAnUnknownWidth_data()
{
    // -1 removes the timing block altogether; any other value is the reported width.
    QTest::addColumn<int>("width"); // what the extender reports; -1: no timing at all
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("hRes");
    // With capture time 0 the divisor is 8: 1280 gives 160 and 3840 gives 480. A reported 0 or no
    // timing gives 1920, so 240.
    QTest::newRow("1280") << 1280 << "160" << 1280;
    QTest::newRow("1366") << 1366 << "170.75" << 1366;
    QTest::newRow("3840") << 3840 << "480" << 3840;
    QTest::newRow("reports 0") << 0 << "240" << 1920;
    QTest::newRow("no timing") << -1 << "240" << 1920;
}

void TestKSNDeviceCommands::GrabLoopAsksForAnUnknownWidth()
{
    QFETCH(int, width);
    QFETCH(QString, sent);
    QFETCH(int, hRes);
    Rig rig;
    // ReportWidth gets 0 for the "no timing" row. The block is then removed below.
    ReportWidth(rig, std::max(width, 0));
    if (width < 0) {
        ExtenderProfile profile = rig.sim.Profile();
        profile.TimingPresent = false;
        rig.sim.SetProfile(profile);
    }
    QVERIFY(rig.Up());
    Receiver receiver;
    StartCapture(rig, receiver);
    // Nobody has asked for the width yet: the loop itself does.
    rig.device->Commands().SetCaptureTime(0);
    rig.device->SetWorkToDo(KSNDevice::WorkTasks::GrabLoop);
    rig.device->DoWork(nullptr);
    QVERIFY(rig.device->Commands().GrabLoopRunning());
    const QString grab = "echo " + sent + " 1 > /dev/videoip";
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.Transcript(rig.GrabSession()).contains(grab), 10000);
    // No pass went out before the answer with the stand-in width.
    if (sent != QLatin1String("240"))
        QCOMPARE(CountLines(rig.sim.Transcript(rig.GrabSession()), QStringLiteral("echo 240 1 ")), 0);
    QCOMPARE(rig.device->HRes(), hRes);
    rig.device->RemovePictureReceiver(&receiver);
}

void TestKSNDeviceCommands::GrabLoopPeriodAndStopOnClose()
{
    Rig rig;
    ReportWidth(rig, 1920);
    QVERIFY(rig.Up());
    QVERIFY(ReadWidth(rig));
    QCOMPARE(rig.device->HRes(), 1920);
    Receiver receiver;
    StartCapture(rig, receiver);
    rig.device->Commands().SetCaptureTime(150);
    rig.device->SetWorkToDo(KSNDevice::WorkTasks::GrabLoop);
    QElapsedTimer clock;
    clock.start();
    rig.device->DoWork(nullptr);
    // 150 ms falls in the 100 to 499 band, so 1920 / 4 = 480.
    const QString grab = "echo 480 1 > /dev/videoip";
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(rig.sim.Transcript(rig.GrabSession()), grab) >= 4, 30000);
    // Four passes are three periods apart. The loop's timer may end a period a
    // little early and a busy machine may starve it, but a loop that ignored
    // its period would send faster still, and one that slept would be slower.
    const qint64 elapsed = clock.elapsed();
    // The lower bound is 300 ms, two periods rather than three, allowing for a timer that ends
    // early. The upper bound is 4500 ms, ten times three periods.
    QVERIFY2(elapsed >= 2 * 150, qPrintable(QStringLiteral("four passes in %1 ms").arg(elapsed)));
    QVERIFY2(elapsed <= 10 * 3 * 150, qPrintable(QStringLiteral("four passes in %1 ms").arg(elapsed)));
    rig.device->RemovePictureReceiver(&receiver);
    rig.device->DoClose();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.device->Commands().GrabLoopRunning(), 3000);
    // Every line sent before the close has arrived once the extender sees it.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.Sessions().at(rig.GrabSession()).Open, 10000);
    const int passes = CountLines(rig.sim.Transcript(rig.GrabSession()), grab);
    QTest::qWait(3 * 150);
    QCOMPARE(CountLines(rig.sim.Transcript(rig.GrabSession()), grab), passes);
}

void TestKSNDeviceCommands::GrabLoopStopsWhenThePoolStops()
{
    Rig rig;
    ReportWidth(rig, 1280);
    QVERIFY(rig.Up());
    QVERIFY(ReadWidth(rig));
    QCOMPARE(rig.device->HRes(), 1280);
    Receiver receiver;
    StartCapture(rig, receiver);
    rig.device->Commands().SetCaptureTime(150);
    rig.device->SetWorkToDo(KSNDevice::WorkTasks::GrabLoop);
    // Started from the pool: the worker is free again at once.
    ThreadPoolManager::Queue(rig.device.get());
    // 1280 at 150 ms is 1280 / 4 = 320.
    const QString grab = "echo 320 1 > /dev/videoip";
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(rig.sim.Transcript(rig.GrabSession()), grab) >= 2, 10000);
    QVERIFY(rig.device->Commands().GrabLoopRunning());
    // Stops the process-wide pool, which must end the loop. No later test in this file can use the
    // pool after this.
    ThreadPoolManager::Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.device->Commands().GrabLoopRunning(), 3000);
    // Lets lines already in flight arrive before the count is taken.
    QTest::qWait(100);
    const int passes = CountLines(rig.sim.Transcript(rig.GrabSession()), grab);
    QTest::qWait(3 * 150);
    QCOMPARE(CountLines(rig.sim.Transcript(rig.GrabSession()), grab), passes);
    rig.device->RemovePictureReceiver(&receiver);
}

void TestKSNDeviceCommands::SerialBridgeModeSpellings_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<bool>("guest");
    // Only "guest mode" in any letter case counts as guest. "Guest" alone, other modes and an
    // empty mode are refused.
    QTest::newRow("Guest Mode") << "Guest Mode"
                                << "ast-a" << true;
    QTest::newRow("lower case") << "guest mode"
                                << "ast-a" << true;
    QTest::newRow("upper case") << "GUEST MODE"
                                << "ast-a" << true;
    QTest::newRow("Guest") << "Guest"
                           << "ast-a" << false;
    QTest::newRow("Dumb Redirect") << "Dumb Redirect"
                                   << "ast-a" << false;
    QTest::newRow("CLI Access") << "CLI Access"
                                << "ast-a" << false;
    QTest::newRow("empty") << ""
                           << "ast-a" << false;
    // The device name goes into the refusal message, here as an empty name.
    QTest::newRow("empty device name") << "Guest"
                                       << "" << false;
}

void TestKSNDeviceCommands::SerialBridgeModeSpellings()
{
    QFETCH(QString, mode);
    QFETCH(QString, deviceName);
    QFETCH(bool, guest);
    ShownMessages shown;
    // Saved to show that the send path leaves the global flag as it found it.
    const bool suppress = ErrorTimer::Suppress;
    Rig rig;
    // The serial bridge must be listening before Up.
    QVERIFY(rig.sim.SetSerialBridge(PortMode::Listen));
    QVERIFY(rig.Up());
    rig.device->Parameters().RS232Mode = mode;
    rig.device->Parameters().SetDeviceName(deviceName);
    const CommandResult result = rig.device->Commands().SendRS232Command("PWR ON");
    QCOMPARE(result.Ok, guest);
    if (guest) {
        QTRY_COMPARE(rig.sim.SerialBridgeBytes(), QByteArray("PWR ON"));
        QTest::qWait(50);
        QVERIFY(shown.All().isEmpty());
    } else {
        const QString message = "The Serial Port Mode for device " + deviceName
            + " is not in \"Guest\" Mode.  \nPlease re-program the serial port using Pelfrane "
              "and set the serial port mode to Guest.";
        QCOMPARE(result.Message, message);
        QTRY_COMPARE(shown.All(), QStringList { message });
        QTest::qWait(50);
        // A refused mode never opens the serial bridge.
        QCOMPARE(rig.sim.SerialBridgeConnections(), 0);
    }
    QCOMPARE(bool(ErrorTimer::Suppress), suppress);
    // Serial commands never go through the shell session.
    QVERIFY(rig.sim.AllLines().filter("PWR").isEmpty());
}

void TestKSNDeviceCommands::SerialBytesGoOutUnchanged()
{
    ShownMessages shown;
    Rig rig;
    QVERIFY(rig.sim.SetSerialBridge(PortMode::Listen));
    QVERIFY(rig.Up());
    rig.device->Parameters().RS232Mode = "Guest Mode";
    // The first waits for the connection it starts; the second finds it up.
    QVERIFY(rig.device->Commands().SendRS232Command("PWR ON\r").Ok);
    QTRY_COMPARE(rig.sim.SerialBridgeBytes(), QByteArray("PWR ON\r"));
    // Shell syntax, a non-ASCII letter and a control byte go out as their UTF-8 bytes, unchanged.
    const QString raw = QStringLiteral(";reboot $(id) \u00e9\x01");
    QVERIFY(rig.device->Commands().SendRS232Command(raw).Ok);
    const QByteArray expected = "PWR ON\r" + raw.toUtf8();
    QTRY_COMPARE(rig.sim.SerialBridgeBytes(), expected);
    QTest::qWait(100);
    QCOMPARE(rig.sim.SerialBridgeBytes(), expected); // no line end follows
    // Both commands travel on one bridge connection.
    QCOMPARE(rig.sim.SerialBridgeConnections(), 1);
    QVERIFY(shown.All().isEmpty());
    // The shell never saw them.
    QVERIFY(rig.sim.AllLines().filter("PWR").isEmpty());
    QVERIFY(rig.sim.AllLines().filter("reboot").isEmpty());
}

void TestKSNDeviceCommands::SerialBytesKeptUntilTheBridgeConnectsLate()
{
    ShownMessages shown;
    Rig rig;
    // With the bridge in Hang mode, the first command stays pending.
    QVERIFY(rig.sim.SetSerialBridge(PortMode::Hang));
    QVERIFY(rig.Up());
    rig.device->Parameters().RS232Mode = "Guest Mode";
    QSignalSpy refused(rig.device.get(), &KSNDevice::CommandRefused);
    QVERIFY(rig.device->Commands().SendRS232Command("first").Ok);
    // One command waits per device; a second is told it was not sent.
    const CommandResult second = rig.device->Commands().SendRS232Command("second");
    QVERIFY(!second.Ok);
    QVERIFY(second.Message.contains("not sent"));
    QCOMPARE(refused.count(), 1);
    QTest::qWait(300);
    QCOMPARE(rig.sim.SerialBridgeBytes(), QByteArray());
    // Once the bridge listens, the kept command goes out, and no second refusal follows.
    QVERIFY(rig.sim.SetSerialBridge(PortMode::Listen));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.SerialBridgeBytes(), QByteArray("first"), 8000);
    QVERIFY(shown.All().isEmpty());
    QCOMPARE(refused.count(), 1);
}

void TestKSNDeviceCommands::SerialMessageWhenTheBridgeNeverConnects_data()
{
    QTest::addColumn<bool>("suppress");
    // myName is the device's label. named is the name the failure message must use: the label, or
    // the device name when the label is empty.
    QTest::addColumn<QString>("myName");
    QTest::addColumn<QString>("named");
    QTest::newRow("suppress off") << false << "Box"
                                  << "Box";
    QTest::newRow("suppress on") << true << "Box"
                                 << "Box";
    QTest::newRow("no label: host name") << false << ""
                                         << "ast-b";
}

void TestKSNDeviceCommands::SerialMessageWhenTheBridgeNeverConnects()
{
    QFETCH(bool, suppress);
    QFETCH(QString, myName);
    QFETCH(QString, named);
    ShownMessages shown;
    // A global flag, set before the rig is built and cleared again at the end.
    ErrorTimer::Suppress = suppress;
    Rig rig;
    QVERIFY(rig.sim.SetSerialBridge(PortMode::Refuse));
    QVERIFY(rig.Up());
    DeviceTimings timings = FastTimings();
    // Short pending time, so the failure comes quickly.
    timings.SerialPendingMs = 300;
    rig.device->SetTimings(timings);
    rig.device->Parameters().RS232Mode = "Guest Mode";
    rig.device->SetMyName(myName);
    rig.device->Parameters().SetDeviceName("ast-b");
    QSignalSpy refused(rig.device.get(), &KSNDevice::CommandRefused);
    // The device logs a debug line naming its label, which the test expects.
    QTest::ignoreMessage(QtDebugMsg, qPrintable("Failure to connect to RS-232 Port on Device " + myName));
    QVERIFY(rig.device->Commands().SendRS232Command("PWR ON").Ok);
    const QString message = "There was a problem connecting to the serial port on device " + named
        + ".  The RS232 command was not sent.";
    QTRY_COMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), message);
    // The message reaches the display whichever value Suppress has, and the flag itself stays
    // unchanged.
    QTRY_COMPARE(shown.All(), QStringList { message });
    QCOMPARE(bool(ErrorTimer::Suppress), suppress);
    QCOMPARE(rig.sim.SerialBridgeBytes(), QByteArray());
    // Cleared so later tests start with Suppress off.
    ErrorTimer::Suppress = false;
}

void TestKSNDeviceCommands::ClosingStopsEveryTimerOfTheDevice_data()
{
    // Which of the device's timed activities is running when the device is closed.
    QTest::addColumn<QString>("running");
    QTest::newRow("serial settings pause") << QStringLiteral("ConfigComms");
    QTest::newRow("grab loop") << QStringLiteral("GrabLoop");
    QTest::newRow("picture capture") << QStringLiteral("Capture");
    QTest::newRow("reconnect ladder") << QStringLiteral("Ladder");
    QTest::newRow("parameter load") << QStringLiteral("Load");
}

void TestKSNDeviceCommands::ClosingStopsEveryTimerOfTheDevice()
{
    QFETCH(QString, running);
    Rig rig;
    Receiver receiver;
    if (running == "Load") {
        // A shell that never answers: the load's step timer keeps running.
        rig.sim.SetSilent(true);
        QVERIFY(rig.sim.Start());
        rig.device->Session().ConnectNow();
        // Waits until the load has begun on a connected session, without waiting for it to finish.
        QTRY_VERIFY_WITH_TIMEOUT(rig.device->Load().LoadingParameters() && rig.device->Connected(), 15000);
    } else {
        if (running == "GrabLoop")
            ReportWidth(rig, 1920);
        QVERIFY(rig.Up());
    }
    if (running == "ConfigComms") {
        QVERIFY(rig.device->Commands().ConfigComms("115200", "8", "N", "1").Ok);
    } else if (running == "Capture") {
        // The grab session up: its watchdog and the batch's idle timer run.
        StartCapture(rig, receiver);
        QTRY_VERIFY_WITH_TIMEOUT(rig.device->GrabSessionUp(), 15000);
    } else if (running == "Ladder") {
        // The extender gone: the session's reconnect ladder runs.
        rig.sim.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.device->Session().ReconnectPending(), 15000);
    } else if (running == "GrabLoop") {
        QVERIFY(ReadWidth(rig));
        StartCapture(rig, receiver);
        // A one-minute period keeps the loop's timer mid-period when the close comes.
        rig.device->Commands().SetCaptureTime(60000);
        rig.device->SetWorkToDo(KSNDevice::WorkTasks::GrabLoop);
        rig.device->DoWork(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(rig.device->Commands().GrabLoopRunning(), 15000);
    }
    rig.device->DoClose();
    // The device's timers and those of what it owns directly (its parts, its
    // status watch); the sockets' own go with them.
    for (const QTimer* timer : rig.device->findChildren<QTimer*>()) {
        const QObject* owner = timer->parent();
        // owner is never null here, since every timer found is a descendant of the device.
        if (owner == rig.device.get() || owner->parent() == rig.device.get())
            QVERIFY2(!timer->isActive(), qPrintable(timer->parent()->metaObject()->className()));
    }
    // The receiver is removed only after the close, so the capture was still running when the
    // device closed.
    rig.device->RemovePictureReceiver(&receiver);
}

// Builds the test application and runs the slots in their declared order.
QTEST_MAIN(TestKSNDeviceCommands)
#include "TestKSNDeviceCommands.moc"
