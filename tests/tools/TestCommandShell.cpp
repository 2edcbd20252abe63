// The simulated extender's device commands, as text in and text out.
#include <QTcpSocket>
#include <QTest>

#include "tools/extender-sim/CommandShell.h"
#include "tools/extender-sim/ExtenderSim.h"

// Every slot but the last calls CommandShell::Run directly on an ExtenderProfile, with no socket.
// The last slot goes through an ExtenderSim's serial bridge port.
class TestCommandShell : public QObject
{
    Q_OBJECT

private slots:
    void CommandsAnswerAndTakeEffect_data();
    void CommandsAnswerAndTakeEffect();
    void RegisterScriptRunsAtItsClosingQuote_data();
    void RegisterScriptRunsAtItsClosingQuote();
    void OtherLinesAreLeftToTheShell();
    void SerialBridgeKeepsBytesAndAnswersNothing();
};

namespace {

// Runs the lines in order; the last one's output.
QString RunAll(const QStringList& lines, ExtenderProfile& live)
{
    // Stays empty when lines is empty, so an empty list compares equal to an expected empty
    // output.
    QString output;
    for (const QString& line : lines) {
        // Every line runs against the same profile, so effects build up from line to line and a
        // later line can undo an earlier one.
        const auto reply = CommandShell::Run(line, live);
        // An empty optional means the shell left the line alone. It becomes a marker text so that
        // it can't be confused with a handled line that answers nothing.
        output = reply ? reply->Output : QStringLiteral("<not handled>");
    }
    return output;
}

} // namespace

void TestCommandShell::CommandsAnswerAndTakeEffect_data()
{
    // lines run in order; lumo picks the audio probe; output is what the last line answers; effect
    // is a tag and a value that the test compares against one field of Effects.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("lumo");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("effect");
    QTest::newRow("cd") << QStringList { "cd /usr/local/bin" } << true << ""
                        << "";
    QTest::newRow("group") << QStringList { "sw 07" } << true << ""
                           << "group 07";
    QTest::newRow("edid") << QStringList { "edid_capture.sh" } << true << ""
                          << "edid 1";
    QTest::newRow("cec script") << QStringList { "cec_tv_on.sh" } << true << ""
                                << "cec cec_tv_on.sh";
    // With the ZeroX probe the script is unknown, so the shell answers "not found" and CecScripts
    // stays empty, which joins to the bare "cec ".
    QTest::newRow("cec script, not Lumo")
        << QStringList { "cec_tv_on.sh" } << false << "-sh: cec_tv_on.sh: not found\n"
        << "cec ";
    QTest::newRow("cec bytes") << QStringList { "CEC_SEND_BYTES 40:04" } << true << ""
                               << "bytes 40:04";
    QTest::newRow("receiver output off")
        << QStringList { "echo shutdown > /sys/devices/platform/it6613/ctrl" } << true << ""
        << "hdmi 0";
    // Off then on: the last write wins, so HdmiOutput ends true.
    QTest::newRow("receiver output on") << QStringList { "echo shutdown > /sys/devices/platform/it6613/ctrl",
        "echo setup_video > /sys/devices/platform/it6613/ctrl" }
                                        << true << ""
                                        << "hdmi 1";
    QTest::newRow("pause") << QStringList { "echo 1 > /sys/devices/platform/videoip/pause" } << true << ""
                           << "paused 1";
    // Each line sets one field. The effect joins VideoWall, TearDelay and MonitorInfo with spaces,
    // so the three values must land in those three fields.
    QTest::newRow("wall") << QStringList { "e e_vw_enable_2_2_1_0", "e e_vw_delay_kick_3",
        "e e_vw_moninfo_1_2_3_4" }
                          << true << ""
                          << "wall 2_2_1_0 3 1_2_3_4";
}

void TestCommandShell::CommandsAnswerAndTakeEffect()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, lumo);
    QFETCH(QString, output);
    QFETCH(QString, effect);
    ExtenderProfile live;
    // Only the probe differs between rows; every other field starts at its default.
    live.Audio = lumo ? AudioProbe::Lumo : AudioProbe::ZeroX;
    QCOMPARE(RunAll(lines, live), output);
    const CommandEffects& e = live.Effects;
    // The tag before the space picks which field is checked. Rows whose effect is empty, such as
    // "cd", check only the output.
    if (effect.startsWith("group"))
        QCOMPARE("group " + e.Group, effect);
    else if (effect.startsWith("edid"))
        QCOMPARE(QStringLiteral("edid %1").arg(e.EdidCaptures), effect);
    else if (effect.startsWith("cec"))
        QCOMPARE("cec " + e.CecScripts.join(','), effect);
    else if (effect.startsWith("bytes"))
        QCOMPARE("bytes " + e.CecBytes.join(','), effect);
    else if (effect.startsWith("hdmi"))
        QCOMPARE(QStringLiteral("hdmi %1").arg(int(e.HdmiOutput)), effect);
    else if (effect.startsWith("paused"))
        QCOMPARE(QStringLiteral("paused %1").arg(int(e.Paused)), effect);
    else if (effect.startsWith("wall"))
        QCOMPARE("wall " + e.VideoWall + " " + e.TearDelay + " " + e.MonitorInfo, effect);
}

void TestCommandShell::RegisterScriptRunsAtItsClosingQuote_data()
{
    // eighth is the one script line that differs between rows; output is the HdmiOutput value
    // expected after the script runs.
    QTest::addColumn<QString>("eighth");
    QTest::addColumn<bool>("output");
    // The or mask 0x0A00 and the and mask 0xF5FF set and clear the same bits of L16. Setting them
    // turns the output off; clearing them turns it on.
    QTest::newRow("off") << "L16=or(L16,0x0A00)" << false;
    QTest::newRow("on") << "L16=and(L16,0xF5FF)" << true;
}

void TestCommandShell::RegisterScriptRunsAtItsClosingQuote()
{
    QFETCH(QString, eighth);
    QFETCH(bool, output);
    ExtenderProfile live;
    // HdmiOutput starts at the opposite of the expected value, so the final check proves the
    // script changed it.
    live.Effects.HdmiOutput = !output;
    // A register read piped into awk, sent one line at a time. The opening quote on the first line
    // keeps the script open until a lone quote arrives.
    const QStringList script { "io 0 1e780000 | awk '", "{", "s=$3\"\"", "l=length(s)",
        "if(l<8) {s=\"0000000\"s; l+=7}", "L16=sprintf(\"0x%s\",substr(s,l-3,4))+0",
        "H16=sprintf(\"0x%s\",substr(s,l-7,4))+0", eighth, "cmd=sprintf(\"io 1 1e780000 %X%04X\",H16,L16)",
        "system(cmd)", "}" };
    // Every line inside the quotes is taken silently; nothing runs before the quote closes.
    QCOMPARE(RunAll(script, live), QString());
    QCOMPARE(live.Effects.RegisterWrites, 0);
    QCOMPARE(live.Effects.HdmiOutput, !output);
    // The closing quote alone ends the script. The script then runs once, giving exactly one
    // register write and the HdmiOutput change.
    QCOMPARE(RunAll({ "'" }, live), QString());
    QCOMPARE(live.Effects.RegisterWrites, 1);
    QCOMPARE(live.Effects.HdmiOutput, output);
    // Once run, no part of the script is kept for the next line.
    QVERIFY(live.Effects.OpenScript.isEmpty());
}

void TestCommandShell::OtherLinesAreLeftToTheShell()
{
    ExtenderProfile live;
    // Covers "sw" with no argument, "sw" with two arguments and the empty line: none of them is a
    // command the shell takes, so Run returns an empty optional.
    for (const QString line :
        { "reboot", "astparam g soip_type2", "echo hello", "sw", "sw 1 2", "e other", "" })
        QVERIFY2(!CommandShell::Run(line, live), qPrintable(line));
}

void TestCommandShell::SerialBridgeKeepsBytesAndAnswersNothing()
{
    // Loopback block of this test executable: 127.0.81.0/24.
    ExtenderSim sim(QStringLiteral("127.0.81.2"));
    // Listen mode opens the bridge on port 6752 of the simulator's address.
    QVERIFY2(sim.SetSerialBridge(PortMode::Listen), qPrintable(sim.ErrorString()));
    QTcpSocket client;
    QByteArray answered;
    connect(&client, &QTcpSocket::readyRead, &client, [&] { answered += client.readAll(); });
    client.connectToHost(QStringLiteral("127.0.81.2"), 6752);
    QVERIFY(client.waitForConnected(5000));
    // The length is given explicitly because the literal holds a NUL, and a plain char-pointer
    // copy would stop there. The 0xFF checks that high bytes pass through unchanged.
    client.write(QByteArray("PWR\r\x00\xff", 6));
    // The bytes arrive on the event loop, so the check retries until they are all in.
    QTRY_COMPARE(sim.SerialBridgeBytes(), QByteArray("PWR\r\x00\xff", 6));
    QCOMPARE(sim.SerialBridgeConnections(), 1);
    // A pause in which any reply would have reached readyRead.
    QTest::qWait(100);
    QVERIFY(answered.isEmpty());
    // Refused once closed; the bytes stay for the test to read.
    QVERIFY(sim.SetSerialBridge(PortMode::Refuse));
    QTcpSocket refused;
    refused.connectToHost(QStringLiteral("127.0.81.2"), 6752);
    // Refuse mode must make the connect fail within two seconds.
    QVERIFY(!refused.waitForConnected(2000));
    QCOMPARE(sim.SerialBridgeBytes().size(), 6);
    // The bytes stay until this clear, not until the port closes.
    sim.ClearSerialBridge();
    QVERIFY(sim.SerialBridgeBytes().isEmpty());
}

QTEST_GUILESS_MAIN(TestCommandShell)
#include "TestCommandShell.moc"
