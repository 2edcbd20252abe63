// The device commands' texts and argument checks, without sockets.
#include <QTest>

#include "device/CommandResult.h"
#include "device/DisplayCommands.h"
#include "device/GrabLoop.h"
#include "device/NetworkCommands.h"
#include "device/ShellArgument.h"
#include "device/VideoWallCommands.h"

namespace {

// Each value would change a shell line if sent as written: command separators, command
// substitution, backticks, a pipe, a redirection, a line feed, a 10240-character run, non-ASCII
// letters, quotes, a leading blank and a digit outside ASCII. HostileArgumentsSendNothing_data
// pairs every value with every argument slot, so one more value here adds one row per command.
QStringList HostileValues()
{
    return { QStringLiteral(";reboot"), QStringLiteral("$(id)"), QStringLiteral("1.2.3.4 && rm"),
        QString(10240, QLatin1Char('A')), QStringLiteral("7\nreboot"), QStringLiteral("\u00e9t\u00e9"),
        QStringLiteral("`id`"), QStringLiteral("1 | sh"), QStringLiteral("5 > /etc/passwd"),
        QStringLiteral("'x'"), QStringLiteral(" 7"), QStringLiteral("\u0663") };
}

// A text with every surrogate in a pair: none shows as a replacement mark.
bool WholeCharacters(const QString& text)
{
    // Walks UTF-16 units: a high surrogate followed by a low one is stepped over as one character;
    // any other surrogate returns false. This covers a lone low half, and a high half that is last
    // or is followed by a non-low unit. Example: "a", 0xD83D, "b" gives false.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    // An empty text has no halves to split, so it passes.
    return true;
}

// Builds one video-wall entry under the three keys VideoWallCommands::On reads. The values are
// QVariant so rows can pass numbers, texts, hostile texts or values that are not pairs.
QVariantMap Wall(const QVariant& size, const QVariant& position, const QVariant& delay)
{
    return { { QStringLiteral("ImageSize"), size }, { QStringLiteral("ImagePosition"), position },
        { QStringLiteral("TearingDelay"), delay } };
}

// A two-element list, the shape On expects for ImageSize and ImagePosition: left figure first,
// then right.
QVariantList Pair(const QVariant& left, const QVariant& right)
{
    return { left, right };
}

} // namespace

// QtTest runs each X_data slot to build a table of named rows, then calls X once per row, where
// QFETCH reads that row's columns. Slots without a _data partner run once.
class TestDeviceCommandTexts : public QObject
{
    Q_OBJECT

private slots:
    void DottedQuadAndMask_data();
    void DottedQuadAndMask();
    void ChangeIPLines_data();
    void ChangeIPLines();
    void ConfigSerialLines_data();
    void ConfigSerialLines();
    void ConfigCommsChecksEachField_data();
    void ConfigCommsChecksEachField();
    void HostNameClamping_data();
    void HostNameClamping();
    void CecBytes_data();
    void CecBytes();
    void HdmiAndPauseLines();
    void RegisterScriptsDifferInTheEighthLine();
    void VideoWallEntries_data();
    void VideoWallEntries();
    void GrabLoopDivisors_data();
    void GrabLoopDivisors();
    void GrabLoopWidthTexts_data();
    void GrabLoopWidthTexts();
    void HostileArgumentsSendNothing_data();
    void HostileArgumentsSendNothing();
    void LeadingNumber_data();
    void LeadingNumber();
    void RefusedTextsArePrintable_data();
    void RefusedTextsArePrintable();
    void LongPathsBesideEachOtherShowApart_data();
    void LongPathsBesideEachOtherShowApart();
    void LongPathsShowWhereTheyFirstDiffer_data();
    void LongPathsShowWhereTheyFirstDiffer();
};

void TestDeviceCommandTexts::DottedQuadAndMask_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("quad");
    QTest::addColumn<bool>("mask");
    QTest::newRow("address") << "192.168.1.20" << true << false;
    QTest::newRow("class C mask") << "255.255.255.0" << true << true;
    QTest::newRow("/20 mask") << "255.255.240.0" << true << true;
    QTest::newRow("all ones") << "255.255.255.255" << true << true;
    QTest::newRow("zero mask") << "0.0.0.0" << true << true;
    QTest::newRow("holey mask") << "255.0.255.0" << true << false;
    QTest::newRow("octet 256") << "10.0.0.256" << false << false;
    QTest::newRow("three parts") << "10.0.1" << false << false;
    QTest::newRow("five parts") << "10.0.0.1.5" << false << false;
    QTest::newRow("empty octet") << "10..0.1" << false << false;
    // Four digits are refused even though they name a value in range, so an octet may have at most
    // three digits.
    QTest::newRow("four digits") << "10.0.0.0001" << false << false;
    QTest::newRow("sign") << "+10.0.0.1" << false << false;
    QTest::newRow("blank inside") << "10.0. 0.1" << false << false;
    // A non-ASCII decimal digit is refused, so the check must accept only the ASCII digits 0 to 9.
    QTest::newRow("arabic digit") << "10.0.0.\u0661" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

// Both checks run on every row, so a row also checks that a text that is not a quad is never taken
// as a mask.
void TestDeviceCommandTexts::DottedQuadAndMask()
{
    QFETCH(QString, text);
    QFETCH(bool, quad);
    QFETCH(bool, mask);
    QCOMPARE(ShellArgument::IsDottedQuad(text), quad);
    QCOMPARE(ShellArgument::IsContiguousMask(text), mask);
}

// An empty refused column means the call must succeed. Otherwise it names the argument that must
// appear in result.Argument and at the start of result.Message.
void TestDeviceCommandTexts::ChangeIPLines_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("refused");
    // Every accepted result starts with these two lines, in both the automatic and the static
    // mode.
    const QStringList head { "root", "cd /usr/local/bin" };
    const QStringList autoLines = head + QStringList { "./astparam s ip_mode autoip", "./astparam save" };
    // Auto is matched without regard to case. In that mode the mask and gateway are not checked at
    // all, as the "x" and "y" row shows.
    QTest::newRow("Auto") << "Auto"
                          << ""
                          << "" << autoLines << "";
    QTest::newRow("auto") << "auto"
                          << "x"
                          << "y" << autoLines << "";
    QTest::newRow("AUTO") << "AUTO"
                          << ""
                          << "" << autoLines << "";
    // Static order: mode, address, netmask, then the gateway written under two keys, then save.
    const QStringList staticLines = head
        + QStringList { "./astparam s ip_mode static", "./astparam s ipaddr 10.0.0.20",
              "./astparam s netmask 255.255.255.0", "./astparam s default_gateway 10.0.0.1",
              "./astparam s gatewayip 10.0.0.1", "./astparam save" };
    QTest::newRow("static") << "10.0.0.20"
                            << "255.255.255.0"
                            << "10.0.0.1" << staticLines << "";
    // Blanks and tabs around all three values are trimmed before they are checked and written.
    QTest::newRow("static with blanks") << "  10.0.0.20 "
                                        << "\t255.255.255.0"
                                        << "10.0.0.1  " << staticLines << "";
    // Auto is recognised only in the text as given, so " Auto" falls to the static path. There the
    // trimmed "Auto" is not a dotted quad, and the refusal names Address.
    QTest::newRow("Auto with a blank in front takes the static path")
        << " Auto"
        << "255.255.255.0"
        << "10.0.0.1" << QStringList() << "Address";
    // The mask is a valid dotted quad but has a gap in its ones, so the refusal comes from the
    // contiguity check.
    QTest::newRow("bad mask") << "10.0.0.20"
                              << "255.0.255.0"
                              << "10.0.0.1" << QStringList() << "Subnet mask";
    // In static mode the gateway must be given; an empty one is refused.
    QTest::newRow("bad gateway") << "10.0.0.20"
                                 << "255.255.255.0"
                                 << "" << QStringList() << "Gateway";
}

// Ok must be true exactly when no argument is refused, and a refusal must carry no lines. Its
// message must begin with the argument name, a blank and an opening quote, e.g. `Subnet mask "`.
void TestDeviceCommandTexts::ChangeIPLines()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QStringList, lines);
    QFETCH(QString, refused);
    const CommandResult result = NetworkCommands::ChangeIP(address, mask, gateway);
    QCOMPARE(result.Ok, refused.isEmpty());
    QCOMPARE(result.Argument, refused);
    QCOMPARE(result.Lines, lines);
    if (!result.Ok)
        QVERIFY(result.Message.startsWith(refused + " \""));
}

// Modes 0 to 2 each set the two soip keys to one fixed y/n pair. Any other mode, such as 3 or -1,
// gives one empty line, which still sends a bare line end before save.
void TestDeviceCommandTexts::ConfigSerialLines_data()
{
    QTest::addColumn<qint64>("mode");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("0 dumb redirect") << qint64(
        0) << QStringList { "./astparam s soip_type2 y", "./astparam s soip_guest_on n", "./astparam save" };
    QTest::newRow("1 guest") << qint64(
        1) << QStringList { "./astparam s soip_type2 y", "./astparam s soip_guest_on y", "./astparam save" };
    QTest::newRow("2 CLI") << qint64(
        2) << QStringList { "./astparam s soip_type2 n", "./astparam s soip_guest_on y", "./astparam save" };
    QTest::newRow("3 a bare line end") << qint64(3) << QStringList { "", "./astparam save" };
    QTest::newRow("-1") << qint64(-1) << QStringList { "", "./astparam save" };
}

// Only the lines are compared, so these rows do not check Ok for out-of-range modes.
void TestDeviceCommandTexts::ConfigSerialLines()
{
    QFETCH(qint64, mode);
    QFETCH(QStringList, lines);
    QCOMPARE(NetworkCommands::ConfigSerial(mode).Lines, lines);
}

// The value sent is baud, a hyphen, data bits, parity and stop bits run together, e.g. 9600, 7, E,
// 2 gives "9600-7E2". Any positive decimal rate is accepted, not just common ones, as 250000 and
// 12345 show.
void TestDeviceCommandTexts::ConfigCommsChecksEachField_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("value"); // the parameter sent when not refused
    QTest::newRow("115200-8N1") << QStringList { "115200", "8", "N", "1" } << ""
                                << "115200-8N1";
    QTest::newRow("9600-7E2") << QStringList { "9600", "7", "E", "2" } << ""
                              << "9600-7E2";
    QTest::newRow("rate off the common list") << QStringList { "250000", "8", "N", "1" } << ""
                                              << "250000-8N1";
    QTest::newRow("odd rate") << QStringList { "12345", "8", "O", "1" } << ""
                              << "12345-8O1";
    // Zero, a trailing blank, a letter, a sign and a ten-digit rate are each refused under "Baud
    // rate"; the rows accept rates of up to six digits.
    QTest::newRow("zero rate") << QStringList { "0", "8", "N", "1" } << "Baud rate"
                               << "";
    QTest::newRow("rate with blank") << QStringList { "9600 ", "8", "N", "1" } << "Baud rate"
                                     << "";
    QTest::newRow("rate with a letter") << QStringList { "96O0", "8", "N", "1" } << "Baud rate"
                                        << "";
    QTest::newRow("rate of ten digits") << QStringList { "1000000000", "8", "N", "1" } << "Baud rate"
                                        << "";
    QTest::newRow("rate with a sign") << QStringList { "+9600", "8", "N", "1" } << "Baud rate"
                                      << "";
    // Data bits of 7 and 8 pass in the rows above; 4 and 9 are refused.
    QTest::newRow("4 bits") << QStringList { "9600", "4", "N", "1" } << "Data bits"
                            << "";
    QTest::newRow("9 bits") << QStringList { "9600", "9", "N", "1" } << "Data bits"
                            << "";
    QTest::newRow("parity M") << QStringList { "9600", "8", "M", "1" } << "Parity"
                              << "";
    // Parity is one letter N, E or O in either case, and is written upper case in the value sent.
    QTest::newRow("lower-case parity n") << QStringList { "9600", "8", "n", "1" } << ""
                                         << "9600-8N1";
    QTest::newRow("lower-case parity e") << QStringList { "9600", "7", "e", "2" } << ""
                                         << "9600-7E2";
    QTest::newRow("lower-case parity o") << QStringList { "9600", "8", "o", "1" } << ""
                                         << "9600-8O1";
    // A doubled letter or a letter with a trailing separator is refused, so parity must be exactly
    // one character.
    QTest::newRow("parity twice") << QStringList { "9600", "8", "NN", "1" } << "Parity"
                                  << "";
    QTest::newRow("parity with a separator") << QStringList { "9600", "8", "n;", "1" } << "Parity"
                                             << "";
    // Stop bits of 1 and 2 pass; 3 and the fraction 1.5 are refused.
    QTest::newRow("stop 3") << QStringList { "9600", "8", "N", "3" } << "Stop bits"
                            << "";
    QTest::newRow("stop 1.5") << QStringList { "9600", "8", "N", "1.5" } << "Stop bits"
                              << "";
}

// On success the lines must be exactly the baud-rate line and save. On refusal there are none, and
// the argument names the one bad field in that row.
void TestDeviceCommandTexts::ConfigCommsChecksEachField()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, refused);
    QFETCH(QString, value);
    const CommandResult result = NetworkCommands::ConfigComms(fields[0], fields[1], fields[2], fields[3]);
    QCOMPARE(result.Argument, refused);
    if (refused.isEmpty()) {
        QCOMPARE(result.Lines, (QStringList { "./astparam s s0_baudrate " + value, "./astparam save" }));
    } else {
        QVERIFY(result.Lines.isEmpty());
    }
}

// The rows show two cases. A value whose leading number falls outside 1..16, including empty,
// "abc" (0) and "-3", is sent as the nearer bound. A value inside the range is sent as written
// only when it is plain digits with at most one dot and a short fraction; otherwise it is refused.
void TestDeviceCommandTexts::HostNameClamping_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("line"); // empty: refused
    QTest::newRow("0") << "0"
                       << "sw 1";
    // 17 is above the range and becomes the upper bound 16; "16.5" is above 16 too and does the
    // same.
    QTest::newRow("17") << "17"
                        << "sw 16";
    QTest::newRow("16.5") << "16.5"
                          << "sw 16";
    QTest::newRow("empty") << ""
                           << "sw 1";
    QTest::newRow("no digits") << "abc"
                               << "sw 1";
    QTest::newRow("7") << "7"
                       << "sw 7";
    // A leading zero is kept as written when the number is in range.
    QTest::newRow("07") << "07"
                        << "sw 07";
    QTest::newRow("16") << "16"
                        << "sw 16";
    QTest::newRow("1") << "1"
                       << "sw 1";
    QTest::newRow("-3") << "-3"
                        << "sw 1";
    // A 400-digit number must still clamp to 16 rather than overflow to something smaller.
    QTest::newRow("huge") << QString(400, QLatin1Char('9')) << "sw 16";
    QTest::newRow("3.5 keeps its writing") << "3.5"
                                           << "sw 3.5";
    QTest::newRow("07.50 keeps its writing") << "07.50"
                                             << "sw 07.50";
    QTest::newRow("3. keeps its writing") << "3."
                                          << "sw 3.";
    QTest::newRow("two dots") << "3.5.1"
                              << "";
    QTest::newRow("dot and a blank") << "3. 5"
                                     << "";
    QTest::newRow("dot and a command") << "3.5;reboot"
                                       << "";
    // Ten fraction digits are too many even though 3.5555555555 is in range.
    QTest::newRow("long fraction") << "3." + QString(10, QLatin1Char('5')) << "";
    QTest::newRow("7abc") << "7abc"
                          << "";
    // A sign, trailing letters or a leading blank make an in-range number refused, even though its
    // leading number is 7.
    QTest::newRow("+7") << "+7"
                        << "";
    QTest::newRow("blank before") << " 7"
                                  << "";
    // Ten digits are refused although the value is 7, so the digit count is limited as well as the
    // value.
    QTest::newRow("ten digits in range") << "0000000007"
                                         << "";
}

// A refused group sends no lines and names the argument "Group".
void TestDeviceCommandTexts::HostNameClamping()
{
    QFETCH(QString, group);
    QFETCH(QString, line);
    const CommandResult result = NetworkCommands::HostNameSwitch(group);
    QCOMPARE(result.Ok, !line.isEmpty());
    QCOMPARE(result.Lines, line.isEmpty() ? QStringList() : QStringList { line });
    if (!result.Ok)
        QCOMPARE(result.Argument, QStringLiteral("Group"));
}

// Accepted forms are 1 to 16 bytes written as two-hex-digit pairs joined by a single colon or
// blank, or one unbroken run of an even number of hex digits of at most 32. Either letter case is
// accepted.
void TestDeviceCommandTexts::CecBytes_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::newRow("colon pair") << "40:04" << true;
    QTest::newRow("blank pairs") << "40 04 1f" << true;
    QTest::newRow("one byte") << "ff" << true;
    // Sixteen pairs joined by blanks is the most allowed; seventeen is refused.
    QTest::newRow("sixteen") << QStringList(16, "0A").join(' ') << true;
    QTest::newRow("seventeen") << QStringList(17, "0A").join(' ') << false;
    QTest::newRow("odd digit") << "4" << false;
    QTest::newRow("three digits") << "404" << false;
    QTest::newRow("pair together") << "4004" << true;
    // QString(16, 'A').repeated(2) is 32 digits, which is 16 bytes and passes; 34 digits is 17
    // bytes and is refused.
    QTest::newRow("sixteen together") << QString(16, 'A').repeated(2) << true;
    QTest::newRow("seventeen together") << QString(34, 'a') << false;
    QTest::newRow("together, not hex") << "40g4" << false;
    // The two forms cannot be mixed: an unbroken pair run followed by a separated pair is refused.
    QTest::newRow("together and separated") << "4004 1f" << false;
    QTest::newRow("two blanks") << "40  04" << false;
    QTest::newRow("trailing blank") << "40 " << false;
    QTest::newRow("not hex") << "4g" << false;
    QTest::newRow("empty") << "" << false;
}

// The shell check and the command must agree on every row. With the flag true an accepted text is
// sent unchanged after "CEC_SEND_BYTES ".
void TestDeviceCommandTexts::CecBytes()
{
    QFETCH(QString, bytes);
    QFETCH(bool, ok);
    QCOMPARE(ShellArgument::IsCecBytes(bytes), ok);
    const CommandResult lumo = DisplayCommands::CecSendBytes(true, bytes);
    QCOMPARE(lumo.Ok, ok);
    QCOMPARE(lumo.Lines, ok ? QStringList { "CEC_SEND_BYTES " + bytes } : QStringList());
    // Not Lumo: nothing to send, but a bad argument is still reported.
    const CommandResult plain = DisplayCommands::CecSendBytes(false, bytes);
    QCOMPARE(plain.Ok, ok);
    QVERIFY(plain.Lines.isEmpty());
}

// With the flag false, HDMI off and on are echo lines written to the it6613 control file; with it
// true they are the two register scripts. EDID capture runs its script and then reboots only with
// the flag false. Image pause writes 1 or 0 only with the flag false.
void TestDeviceCommandTexts::HdmiAndPauseLines()
{
    const QString ctrl = " > /sys/devices/platform/it6613/ctrl";
    QCOMPARE(DisplayCommands::HdmiOff(false), QStringList { "echo shutdown" + ctrl });
    QCOMPARE(DisplayCommands::HdmiOn(false),
        (QStringList { "echo setup_video" + ctrl, "echo setup_audio" + ctrl }));
    QCOMPARE(DisplayCommands::HdmiOff(true), DisplayCommands::RegisterScript(false));
    QCOMPARE(DisplayCommands::HdmiOn(true), DisplayCommands::RegisterScript(true));
    QCOMPARE(DisplayCommands::GrabEDID(false), (QStringList { "edid_capture.sh", "reboot" }));
    QVERIFY(DisplayCommands::GrabEDID(true).isEmpty());
    QCOMPARE(DisplayCommands::ImagePause(false, true),
        QStringList { "echo 1 > /sys/devices/platform/videoip/pause" });
    QCOMPARE(DisplayCommands::ImagePause(false, false),
        QStringList { "echo 0 > /sys/devices/platform/videoip/pause" });
    QVERIFY(DisplayCommands::ImagePause(true, true).isEmpty());
    // CecScript sends nothing with the flag false, and with it true passes the two script names
    // shown unchanged as one line.
    QVERIFY(DisplayCommands::CecScript(false, "cec_tv_on.sh").isEmpty());
    QCOMPARE(DisplayCommands::CecScript(true, "cec_tv_on.sh"), QStringList { "cec_tv_on.sh" });
    QCOMPARE(DisplayCommands::CecScript(true, "cec_watch_me.sh"), QStringList { "cec_watch_me.sh" });
    // Only the extender's own scripts reach its shell.
    for (const char* other :
        { "reboot", "cec_tv_on.sh; reboot", "cec_tv_on.sh\nreboot", "", "./cec_tv_on.sh" })
        QVERIFY2(DisplayCommands::CecScript(true, other).isEmpty(), other);
}

// The two scripts have 12 lines each and match everywhere but index 7, the eighth line. One ORs
// 0x0A00 into L16; the other ANDs it with 0xF5FF, which is 0xFFFF with exactly those bits cleared.
void TestDeviceCommandTexts::RegisterScriptsDifferInTheEighthLine()
{
    const QStringList off = DisplayCommands::RegisterScript(false);
    const QStringList on = DisplayCommands::RegisterScript(true);
    QCOMPARE(off.size(), 12);
    QCOMPARE(on.size(), 12);
    QCOMPARE(off.at(7), QStringLiteral("L16=or(L16,0x0A00)"));
    QCOMPARE(on.at(7), QStringLiteral("L16=and(L16,0xF5FF)"));
    for (int i = 0; i < 12; ++i) {
        if (i != 7)
            QCOMPARE(off.at(i), on.at(i));
    }
    // The shared lines are spot-checked: a read piped into an awk program and a closing quote
    // around it. The write line prints H16 in hex and L16 in hex padded to four digits.
    QCOMPARE(off.first(), QStringLiteral("io 0 1e780000 | awk '"));
    QCOMPARE(off.at(2), QStringLiteral("s=$3\"\""));
    QCOMPARE(off.at(4), QStringLiteral("if(l<8) {s=\"0000000\"s; l+=7}"));
    QCOMPARE(off.at(8), QStringLiteral("cmd=sprintf(\"io 1 1e780000 %X%04X\",H16,L16)"));
    QCOMPARE(off.last(), QStringLiteral("'"));
}

// An invalid QVariant in the walls column means no wall table at all; the test turns it into
// std::nullopt.
void TestDeviceCommandTexts::VideoWallEntries_data()
{
    QTest::addColumn<QVariant>("walls"); // invalid: none set
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("refused");
    // lobby is a plain entry, and hall has a left size of 0. texts gives its figures as strings;
    // flat is not a map, and nopair's size is not a list. nodelay lacks TearingDelay, and the
    // three evil entries carry shell text in one figure or in the delay.
    const QVariantMap walls { { "lobby", Wall(Pair(2, 2), Pair(1, 0), 3) },
        { "hall", Wall(Pair(0, 2), Pair(1, 0), 3) }, { "texts", Wall(Pair("3", "1"), Pair("2", "0"), "12") },
        { "flat", QStringLiteral("not a dictionary") }, { "nopair", Wall(2, Pair(1, 0), 3) },
        { "nodelay", QVariantMap { { "ImageSize", Pair(2, 2) }, { "ImagePosition", Pair(1, 0) } } },
        { "evil", Wall(Pair("2;reboot", 2), Pair(1, 0), 3) },
        { "evildelay", Wall(Pair(2, 2), Pair(1, 0), "$(id)") },
        { "evilunsent", Wall(Pair(0, 2), Pair(1, 0), "$(id)") } };
    const QString lookup = VideoWallCommands::LookupArgument;
    // Only the last name picks the entry, so "hall", "lobby" uses lobby. Its size 2,2 and position
    // 1,0 give e_vw_enable_2_2_1_0, and its delay 3 gives the kick line.
    QTest::newRow("last of several names")
        << QVariant(walls) << QStringList { "hall", "lobby" }
        << QStringList { "e e_vw_enable_2_2_1_0", "e e_vw_delay_kick_3" } << "";
    // With a left size of 0 only the enable line is sent; the delay line is left out.
    QTest::newRow("size 0: no delay line")
        << QVariant(walls) << QStringList { "hall" } << QStringList { "e e_vw_enable_0_2_1_0" } << "";
    QTest::newRow("figures as texts")
        << QVariant(walls) << QStringList { "texts" }
        << QStringList { "e e_vw_enable_3_1_2_0", "e e_vw_delay_kick_12" } << "";
    // Every lookup failure, whether no table, no names, an unknown last name, a wrong shape or a
    // missing key, refuses with the same LookupArgument.
    QTest::newRow("no walls") << QVariant() << QStringList { "lobby" } << QStringList() << lookup;
    QTest::newRow("no name") << QVariant(walls) << QStringList() << QStringList() << lookup;
    QTest::newRow("unknown name") << QVariant(walls) << QStringList { "lobby", "garage" } << QStringList()
                                  << lookup;
    QTest::newRow("entry not a dictionary")
        << QVariant(walls) << QStringList { "flat" } << QStringList() << lookup;
    QTest::newRow("size not a pair") << QVariant(walls) << QStringList { "nopair" } << QStringList()
                                     << lookup;
    QTest::newRow("missing key") << QVariant(walls) << QStringList { "nodelay" } << QStringList() << lookup;
    // A hostile figure is refused by name and side, here "ImageSize left".
    QTest::newRow("hostile figure") << QVariant(walls) << QStringList { "evil" } << QStringList()
                                    << "ImageSize left";
    QTest::newRow("hostile delay") << QVariant(walls) << QStringList { "evildelay" } << QStringList()
                                   << "TearingDelay";
    // The delay is checked only when it would be sent: with a left size of 0 the "$(id)" delay
    // never reaches a line, so the entry is accepted.
    QTest::newRow("hostile delay never sent")
        << QVariant(walls) << QStringList { "evilunsent" } << QStringList { "e e_vw_enable_0_2_1_0" } << "";
}

// Lookup failures must also carry the fixed message, compared with its spelling exactly as
// written. OffLine takes no input and is checked on every row.
void TestDeviceCommandTexts::VideoWallEntries()
{
    QFETCH(QVariant, walls);
    QFETCH(QStringList, names);
    QFETCH(QStringList, lines);
    QFETCH(QString, refused);
    const std::optional<QVariantMap> map = walls.isValid() ? std::optional(walls.toMap()) : std::nullopt;
    const CommandResult result = VideoWallCommands::On(map, names);
    QCOMPARE(result.Argument, refused);
    QCOMPARE(result.Lines, lines);
    if (refused == VideoWallCommands::LookupArgument)
        QCOMPARE(result.Message, QStringLiteral("Exception Error in Setting VIdeo Wall."));
    QCOMPARE(VideoWallCommands::OffLine(), QStringLiteral("e e_vw_enable_0_0_x_x"));
}

// The thresholds run from the lower bound upward: below 100 gives 8, 100 to 499 gives 4, 500 to
// 999 gives 2, and 1000 and up gives 1. So 499 gives 4 and 500 gives 2.
void TestDeviceCommandTexts::GrabLoopDivisors_data()
{
    QTest::addColumn<qint64>("captureTime");
    QTest::addColumn<int>("divisor");
    QTest::newRow("0") << qint64(0) << 8;
    QTest::newRow("99") << qint64(99) << 8;
    QTest::newRow("100") << qint64(100) << 4;
    QTest::newRow("499") << qint64(499) << 4;
    QTest::newRow("500") << qint64(500) << 2;
    QTest::newRow("999") << qint64(999) << 2;
    QTest::newRow("1000") << qint64(1000) << 1;
    QTest::newRow("60000") << qint64(60000) << 1;
}

void TestDeviceCommandTexts::GrabLoopDivisors()
{
    QFETCH(qint64, captureTime);
    QFETCH(int, divisor);
    QCOMPARE(GrabLoop::Divisor(captureTime), divisor);
}

// EffectiveWidth turns 0 into 1920 and keeps the other widths shown. WidthText divides and drops
// trailing zeros: 1366/8 is 170.75, 1366/4 is 341.5, 1366/2 is 683 and 1920/8 is 240.
void TestDeviceCommandTexts::GrabLoopWidthTexts_data()
{
    QTest::addColumn<int>("hRes");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<QString>("text");
    QTest::newRow("1366/8") << 1366 << 8 << "170.75";
    QTest::newRow("0 is 1920, /8") << 0 << 8 << "240";
    QTest::newRow("1920/1") << 1920 << 1 << "1920";
    QTest::newRow("1280/4") << 1280 << 4 << "320";
    QTest::newRow("1366/4") << 1366 << 4 << "341.5";
    QTest::newRow("1366/2") << 1366 << 2 << "683";
}

// The width text goes unchanged into the grab line, which ends in a line feed. The pipe line is
// built from fixed arguments and checked on every row.
void TestDeviceCommandTexts::GrabLoopWidthTexts()
{
    QFETCH(int, hRes);
    QFETCH(int, divisor);
    QFETCH(QString, text);
    QCOMPARE(GrabLoop::WidthText(GrabLoop::EffectiveWidth(hRes), divisor), text);
    QCOMPARE(GrabLoop::GrabLine(text), QByteArray("echo " + text.toLatin1() + " 1 > /dev/videoip\n"));
    QCOMPARE(GrabLoop::PipeLine("10.0.0.5", 45001), QByteArray("cat /dev/videoip | nc 10.0.0.5 45001\n"));
}

// Every command is paired with every hostile value, 13 times 12 rows, each named like "ChangeIP
// mask #3".
void TestDeviceCommandTexts::HostileArgumentsSendNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("value");
    const QStringList commands { "ChangeIP address", "ChangeIP mask", "ChangeIP gateway", "ConfigComms baud",
        "ConfigComms bits", "ConfigComms parity", "ConfigComms stop", "CEC_SEND_BYTES", "TearDelay",
        "FrameAndBezel", "VideoWall size", "VideoWall position", "VideoWall delay" };
    const QStringList values = HostileValues();
    for (const QString& command : commands) {
        for (int i = 0; i < values.size(); ++i)
            QTest::addRow("%s #%d", qPrintable(command), i) << command << values.at(i);
    }
}

// Each call gives valid values to every other argument, so only the named slot can cause the
// refusal. The address text also serves as a valid gateway.
void TestDeviceCommandTexts::HostileArgumentsSendNothing()
{
    QFETCH(QString, command);
    QFETCH(QString, value);
    const QString ip = "10.0.0.20";
    const QString mask = "255.255.255.0";
    CommandResult result;
    if (command == "ChangeIP address")
        result = NetworkCommands::ChangeIP(value, mask, ip);
    else if (command == "ChangeIP mask")
        result = NetworkCommands::ChangeIP(ip, value, ip);
    else if (command == "ChangeIP gateway")
        result = NetworkCommands::ChangeIP(ip, mask, value);
    else if (command == "ConfigComms baud")
        result = NetworkCommands::ConfigComms(value, "8", "N", "1");
    else if (command == "ConfigComms bits")
        result = NetworkCommands::ConfigComms("9600", value, "N", "1");
    else if (command == "ConfigComms parity")
        result = NetworkCommands::ConfigComms("9600", "8", value, "1");
    else if (command == "ConfigComms stop")
        result = NetworkCommands::ConfigComms("9600", "8", "N", value);
    else if (command == "CEC_SEND_BYTES")
        result = DisplayCommands::CecSendBytes(true, value);
    else if (command == "TearDelay")
        result = VideoWallCommands::TearDelay(value);
    else if (command == "FrameAndBezel")
        result = VideoWallCommands::FrameAndBezel("1", "2", value, "4");
    else if (command == "VideoWall size")
        result = VideoWallCommands::On(QVariantMap { { "w", Wall(Pair(value, 2), Pair(1, 0), 3) } }, { "w" });
    else if (command == "VideoWall position")
        result = VideoWallCommands::On(QVariantMap { { "w", Wall(Pair(2, 2), Pair(1, value), 3) } }, { "w" });
    else if (command == "VideoWall delay")
        result = VideoWallCommands::On(QVariantMap { { "w", Wall(Pair(2, 2), Pair(1, 0), value) } }, { "w" });
    // Every hostile value must be refused before any line is made, with the argument named.
    QVERIFY(!result.Ok);
    QVERIFY(result.Lines.isEmpty());
    QVERIFY(!result.Argument.isEmpty());
    QVERIFY2(result.Message.contains("Nothing was sent."), qPrintable(result.Message));
    // The message shows the value in a short, single-line form.
    QVERIFY(!result.Message.contains('\n'));
    // This holds even for the 10240-character value and the one with a line feed.
    QVERIFY(result.Message.size() < 400);
}

void TestDeviceCommandTexts::LeadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "12" << 12.0;
    QTest::newRow("fraction") << "16.5" << 16.5;
    QTest::newRow("trailing text") << "7abc" << 7.0;
    QTest::newRow("leading blank") << " 7" << 7.0;
    QTest::newRow("negative") << "-3" << -3.0;
    QTest::newRow("none") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("dots") << "1.2.3.4" << 1.2;
    QTest::newRow("point first") << ".5" << 0.5;
    QTest::newRow("sign alone") << "-" << 0.0;
}

void TestDeviceCommandTexts::LeadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(ShellArgument::LeadingNumber(text), value);
}

void TestDeviceCommandTexts::RefusedTextsArePrintable_data()
{
    QTest::addColumn<bool>("path");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    const QString face = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("control character") << false << "a\tb"
                                       << "a\\x09b";
    // Doubled, or it would read as the escape of a control character.
    QTest::newRow("backslash") << false << "a\\x09b"
                               << "a\\\\x09b";
    QTest::newRow("right-to-left override")
        << false << QStringLiteral("fw\u202Enib.exe") << "fw\\u202enib.exe";
    QTest::newRow("every direction mark")
        << false << QStringLiteral("\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069")
        << "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069";
    QTest::newRow("line separator") << false << QStringLiteral("a\u2028b") << "a\\u2028b";
    QTest::newRow("paragraph separator") << false << QStringLiteral("a\u2029b") << "a\\u2029b";
    QTest::newRow("a lone half") << false << "a" + QString(QChar(0xD83D)) + "b"
                                 << "a\\ud83db";
    QTest::newRow("a pair kept whole") << false << "a" + face << "a" + face;
    // The cut of a long value falls before a character that would be split.
    QTest::newRow("a pair at the cut")
        << false << QString(39, 'a') + face + "zzz" << QString(39, 'a') + "... (44 characters)";
    // The letter at unit 38 has two combining marks after it. A cut at 40 would part it from them,
    // so the letter and its marks are all dropped and 38 units are kept. The count is 38 + 3 + 2 =
    // 43.
    QTest::newRow("a letter and its marks at the cut")
        << false << QString(38, 'a') + QStringLiteral("e\u0301\u0327") + "zz"
        << QString(38, 'a') + "... (43 characters)";
    // Characters that show as nothing, or as a blank or box like another's.
    QTest::newRow("zero-width space, word joiner, byte order mark")
        << false << QStringLiteral("a\u200Bb\u2060c\uFEFFd") << "a\\u200bb\\u2060c\\ufeffd";
    QTest::newRow("soft hyphen") << false << QStringLiteral("fw\u00AD1.bin") << "fw\\xad1.bin";
    QTest::newRow("zero-width joiners and invisible operators")
        << false << QStringLiteral("\u200C\u200D\u2061\u2062\u2063\u2064")
        << "\\u200c\\u200d\\u2061\\u2062\\u2063\\u2064";
    QTest::newRow("combining grapheme joiner") << false << QStringLiteral("a\u034Fb") << "a\\u034fb";
    QTest::newRow("fillers") << false << QStringLiteral("\u115F\u1160\u3164\uFFA0")
                             << "\\u115f\\u1160\\u3164\\uffa0";
    QTest::newRow("Mongolian vowel separator and its variation selectors")
        << false << QStringLiteral("a\u180Eb\u180Bc") << "a\\u180eb\\u180bc";
    // The first character is printable and stays; the selectors after it are escaped, including
    // one beyond the BMP.
    QTest::newRow("variation selectors")
        << false << QStringLiteral("\u2764\uFE0F\uFE00") + QString::fromUcs4(U"\U000E0100")
        << "\u2764\\ufe0f\\ufe00\\U000e0100";
    QTest::newRow("tag characters") << false << "fw" + QString::fromUcs4(U"\U000E0041\U000E007F")
                                    << "fw\\U000e0041\\U000e007f";
    QTest::newRow("blanks but the plain space")
        << false << QStringLiteral("a b\u00A0c\u2003d\u202Fe\u3000f\u2800g")
        << "a b\\xa0c\\u2003d\\u202fe\\u3000f\\u2800g";
    QTest::newRow("private and noncharacters")
        << false << QStringLiteral("\uE000\uFFFF") + QString::fromUcs4(U"\U0010FFFF")
        << "\\ue000\\uffff\\U0010ffff";
    QTest::newRow("a hidden character in a path")
        << true << QStringLiteral("/srv/building-7\u200B/fw.bin") << "/srv/building-7\\u200b/fw.bin";
    QTest::newRow("direction mark in a path")
        << true << QStringLiteral("/home/op/\u202Enib.exe") << "/home/op/\\u202enib.exe";
    // The path is 1 + 38 + 2 + 250 + 7 = 298 units long. Its kept start would end inside the pair,
    // so it stops at 39 units, and the file name "/fw.bin" follows the dots.
    const QString deep = '/' + QString(38, 'd') + face + QString(250, 'd');
    QTest::newRow("a pair at the cut of a path's start")
        << true << deep + "/fw.bin" << '/' + QString(38, 'd') + ".../fw.bin (298 characters)";
    // A name too long to keep whole loses its start, but not half a character.
    const QString name = "nnnn" + face + QString(195, 'n') + ".bin";
    QTest::newRow("a pair at the cut of a path's name")
        << true << "/x/" + QString(60, 'd') + '/' + name
        << "/x/" + QString(37, 'd') + "..." + name.mid(4) + " (269 characters)";
}

// Path rows use the one-argument ShownPath, which keeps the start and the file name; other rows
// use Shown.
void TestDeviceCommandTexts::RefusedTextsArePrintable()
{
    QFETCH(bool, path);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QCOMPARE(path ? CommandResult::ShownPath(value) : CommandResult::Shown(value), shown);
}

// Each pair differs in one place only, which may be too far in to show by the start and file name
// alone. The helper must still show them apart. The two emoji share a high surrogate and differ
// only in the low one.
void TestDeviceCommandTexts::LongPathsBesideEachOtherShowApart_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QString name = QStringLiteral("/firmware-4.2.1.bin");
    const QString start = QStringLiteral("/home/operator/firmware/releases/2026-11-");
    // One slash and 182 f, so 183 units per folder run; two or three of them push the difference
    // far past any fixed window.
    const QString folders = '/' + QString(182, 'f');
    QTest::newRow("a middle folder") << start + 'a' + folders + name << start + 'b' + folders + name;
    QTest::newRow("just past the shown start") << QString(40, 's') + 'a' + folders + folders + name
                                               << QString(40, 's') + 'b' + folders + folders + name;
    QTest::newRow("just before the file name")
        << start + folders + 'a' + name << start + folders + 'b' + name;
    QTest::newRow("far into a long path") << start + folders + "/a" + folders + folders + name
                                          << start + folders + "/b" + folders + folders + name;
    QTest::newRow("in a pair's second half") << start + QString::fromUcs4(U"\U0001F600") + folders + name
                                             << start + QString::fromUcs4(U"\U0001F601") + folders + name;
    QTest::newRow("in a letter's marks") << start + QStringLiteral("e\u0301") + folders + name
                                         << start + QStringLiteral("e\u0300") + folders + name;
    // The paths differ in length only, by one extra character early on.
    QTest::newRow("one folder longer") << start + folders + name << start + 'x' + folders + name;
    QTest::newRow("in the file name") << start + folders + name << start + folders + "/firmware-4.2.2.bin";
    QTest::newRow("in the start") << 'a' + start + folders + name << 'b' + start + folders + name;
    // A line feed and the text of its escape, in turned order.
    QTest::newRow("a line feed and its escape's text")
        << start + "\n\\x0a" + folders + name << start + "\\x0a\n" + folders + name;
}

// Each path is shown against the other. The two texts must differ, stay under 320 units, end in
// ".bin" and the full length in brackets, and split no surrogate pair.
void TestDeviceCommandTexts::LongPathsBesideEachOtherShowApart()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const QString firstShown = CommandResult::ShownPath(first, second);
    const QString secondShown = CommandResult::ShownPath(second, first);
    QVERIFY2(firstShown != secondShown, qPrintable(firstShown));
    for (const auto& [path, shown] : { std::pair(first, firstShown), std::pair(second, secondShown) }) {
        // Still short, still ending in the file name, no character cut.
        QVERIFY2(shown.endsWith(QStringLiteral(".bin (%1 characters)").arg(path.size())), qPrintable(shown));
        QVERIFY2(shown.size() < 320, qPrintable(shown));
        QVERIFY2(WholeCharacters(shown), qPrintable(shown));
    }
}

// Layout expected: the kept 40-unit start, "...", a stretch around the first difference, "...",
// the file name and the count. Where the stretch touches the start or the name, no dots are shown
// between them.
void TestDeviceCommandTexts::LongPathsShowWhereTheyFirstDiffer_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("firstShown");
    QTest::addColumn<QString>("secondShown");
    // 40 characters, the start a long path keeps.
    const QString start = QStringLiteral("/srv/firmware/") + QString(26, 'a');
    const QString folders = QString(200, 'f');
    const QString name = QStringLiteral("/fw-4.2.1.bin");
    const auto length
        = [](const QString& path) { return QStringLiteral(" (%1 characters)").arg(path.size()); };
    // 20 characters either side of the first difference.
    const QString before = QString(10, 'f') + "/building-";
    // Both paths first differ at unit 40 + 200 + 10 = 250, where "7" meets "0". The stretch covers
    // units 230 to 269 in each: 10 f and "/building-" before it, then 20 units from it.
    const QString first = start + folders + "/building-7/" + QString(80, 'z') + name;
    const QString second = start + folders + "/building-07/" + QString(80, 'z') + name;
    QTest::newRow("a middle folder, one longer")
        << first << second << start + "..." + before + "7/" + QString(18, 'z') + "..." + name + length(first)
        << start + "..." + before + "07/" + QString(17, 'z') + "..." + name + length(second);
    // The stretch runs on from the kept start.
    const QString early = QStringLiteral("/srv/firmware/b") + QString(20, 'b');
    const QString nearStart = early + "7/" + folders + name;
    const QString nearStartLonger = early + "07/" + folders + name;
    QTest::newRow("just past the start, one longer")
        << nearStart << nearStartLonger << early + "7/" + QString(18, 'f') + "..." + name + length(nearStart)
        << early + "07/" + QString(17, 'f') + "..." + name + length(nearStartLonger);
    // The stretch runs back from the kept file name.
    const QString atEnd = start + folders + name;
    // The names share "/fw-4.2.1" and differ at unit 249. The stretch from 229 takes the last 11 f
    // and then reaches the name, so it joins it with no dots.
    const QString atEndLonger = start + folders + "/fw-4.2.10.bin";
    QTest::newRow("in the file name, one longer")
        << atEnd << atEndLonger << start + "..." + QString(11, 'f') + name + length(atEnd)
        << start + "..." + QString(11, 'f') + "/fw-4.2.10.bin" + length(atEndLonger);
    // Late in a long file name: the name is still kept whole.
    const QString longName = start + folders + "/firmware-release-4.2.1.bin";
    const QString longNameLonger = start + folders + "/firmware-release-4.2.1b.bin";
    QTest::newRow("late in a long file name, one longer")
        << longName << longNameLonger << start + ".../firmware-release-4.2.1.bin" + length(longName)
        << start + ".../firmware-release-4.2.1b.bin" + length(longNameLonger);
    // Equal up to where the shorter one ends.
    const QString whole = start + folders + "/images";
    const QString deeper = whole + "/2026" + name;
    QTest::newRow("one the other's start")
        << whole << deeper << start + "..." + QString(13, 'f') + "/images" + length(whole)
        << start + "..." + QString(13, 'f') + "/images/2026" + name + length(deeper);
    // The stretch shows what cannot be seen, escaped.
    const QString hidden = start + folders + "/building-7\u200B/" + QString(80, 'z') + name;
    const QString upTo = QString(9, 'f') + "/building-7";
    QTest::newRow("a hidden character in a middle folder")
        << first << hidden << start + "..." + upTo + '/' + QString(19, 'z') + "..." + name + length(first)
        << start + "..." + upTo + "\\u200b/" + QString(18, 'z') + "..." + name + length(hidden);
}

// Both orders are checked, since each path is shown with the other as its comparison.
void TestDeviceCommandTexts::LongPathsShowWhereTheyFirstDiffer()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, firstShown);
    QFETCH(QString, secondShown);
    QCOMPARE(CommandResult::ShownPath(first, second), firstShown);
    QCOMPARE(CommandResult::ShownPath(second, first), secondShown);
}

// Builds a main that runs the class with a QCoreApplication. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDeviceCommandTexts)
#include "TestDeviceCommandTexts.moc"
