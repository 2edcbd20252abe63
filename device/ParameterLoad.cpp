/*
 * Reads an extender's settings over its shell one step at a time into the shared DeviceParameters.
 * Begin sends the first command; HandleArrival, run as text arrives, dispatches on ParameterStep
 * to a Step method that waits until its reply is complete, parses it, sends the next command and
 * sets the next step. The order is firmware page, parameter dump, ifconfig, serial mode and serial
 * line when still unknown, host name, audio-delay probe, CEC probe for some hardware, video
 * timing, then Finishing and Idle. SetStep resets the retry counter on each change of step, so
 * AskAgain bounds repeats within one step. The static parsers work on plain text without the
 * shell.
 */
#include "device/ParameterLoad.h"

#include "device/TimingBlockScanner.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

// Both the command sent for the video step and the echo TimingBlockScanner and NoTimingPattern
// look for.
const QString ParameterLoad::TimingCommand = QStringLiteral("cat /sys/devices/platform/display/timing_info");
// Searched after a command's echo, so the prompt left by an earlier reply does not end the next
// one.
const QString ParameterLoad::Prompt = QStringLiteral("/usr/local/bin #");

namespace {
QRegularExpressionMatch Find(const QRegularExpression& pattern, const QString& subject)
{
    return pattern.match(subject);
}

QString NotDefined(const QString& name)
{
    // For example "soip_type2" gives the text "\"soip_type2\" not defined", searched for in serial
    // replies.
    return QLatin1Char('"') + name + QStringLiteral("\" not defined");
}

bool ContainsNoCase(const QString& text, const QString& what)
{
    return text.contains(what, Qt::CaseInsensitive);
}

// Each reply pattern is compiled once, at start-up.
const QRegularExpression FirmwarePattern(
    QStringLiteral("(?xm-iUs)\n^([A-Z]\\x20?\n(?:\\d+\\.){1,2}\\d*\\x20?[A-Za-z]*.*\n)\\R+\n</pre>"));
// Matches only once the dump's echo is followed by its body and a second prompt, so the dump is
// read whole.
const QRegularExpression DumpPattern(QStringLiteral(
    "(?mi-Us)/usr/local/bin # astparam dump(?xs)(.+[a-zA-Z0-9[:space:]])(?-x)/usr/local/bin #"));
// Octets 0 to 255; the mask and gateway patterns capture the whole dotted address in group 1,
// ended by a word boundary.
const QString OctetDefine = QStringLiteral("(?(DEFINE)(?'octet'25[0-5]|2[0-4]\\d|[01]?\\d{1,2}))");
const QString DottedGroups = QStringLiteral(
    "\\b(?'octet1'(?&octet))\\.(?'octet2'(?&octet))\\.(?'octet3'(?&octet))\\.(?'octet4'(?&octet))");
// The type2 line must be followed directly, across line breaks only, by the guest line.
const QRegularExpression SerialPattern(
    QStringLiteral("(?mi-Us)(soip_type2=[yn])[\\r\\n]+(soip_guest_on=[yn])"));
// For "s0_baudrate=115200-8n1" this captures "115200" and "8n1", stored upper-cased as "8N1".
const QRegularExpression BaudPattern(QStringLiteral("(?mi-Us)s0_baudrate=([0-9]+)-([5678][ENO][12])"));
// Takes the rest of the line after "webname=".
const QRegularExpression WebnamePattern(QStringLiteral("(?mi-Us)webname=(.*)"));
const QRegularExpression MaskPattern(
    QStringLiteral("(?mi-Us)netmask=(") + OctetDefine + DottedGroups + QStringLiteral(")\\b"));
const QRegularExpression GatewayPattern(
    QStringLiteral("(?mi-Us)default_gateway=(") + OctetDefine + DottedGroups + QStringLiteral(")\\b"));
const QRegularExpression IfconfigPattern(QStringLiteral(
    "(?mi-Us)HWaddr (\\b[[:xdigit:]]{1,2}(:|-)(?:[[:xdigit:]]{1,2}\\g2){4}[[:xdigit:]]{1,2}\\b)\\s*"
    "(?(DEFINE)(?'octet'25[0-5]|2[0-4]\\d|[01]?\\d{1,2}))"
    "(?(DEFINE)(?'IPAddy'\\b(?'octet1'(?&octet))\\.(?'octet2'(?&octet))\\.(?'octet3'(?&octet))\\.(?'octet4'(?"
    "&octet))\\b))"
    "inet addr:(?'IPAddy1'(?&IPAddy))\\s*Bcast:(?'IPAddy2'(?&IPAddy))\\s*Mask:(?'IPAddy3'(?&IPAddy))"
    // The mask ends the match: only what follows it shows that its last
    // number has come whole, "255.255.255.2" may be "255.255.255.240" cut.
    "(?=\\s)"));
// Group 1 is the reading between the command's echo and the prompt.
const QRegularExpression AudioPattern(
    QStringLiteral("(?mi-Us)AUD_DLY_READ_CURRENT\\R((.?)+[0-9](.?))\\R/usr/local/bin #"));
// Dot matches newlines here, so "not found" may sit anywhere between the echo and the prompt.
const QRegularExpression AudioMissingPattern(
    QStringLiteral("(?si-U)AUD_DLY_READ_CURRENT\\R.*not found.*/usr/local/bin #"));
// Lazy: group 1 runs from CEC_guest to the first prompt after it.
const QRegularExpression CecPattern(QStringLiteral("(?msi-U)CEC_guest(.+?)/usr/local/bin #"));
// The timing command's echo followed at once by the prompt, that is, an empty reply.
const QRegularExpression NoTimingPattern(
    QStringLiteral("(?mi-Us)cat /sys/devices/platform/display/timing_info\\R/usr/local/bin #"));
} // namespace

ParameterLoad::ParameterLoad(Shell& shell, DeviceParameters& parameters)
    : m_shell(shell)
    , m_p(parameters)
{
}

QString ParameterLoad::NormalizedText(const QByteArray& bytes)
{
    // Latin-1 gives one character per byte; CR LF becomes LF so splits on '\n' leave no trailing
    // CR.
    QString text = QString::fromLatin1(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

qint64 ParameterLoad::LeadingInteger(const QString& text)
{
    // For example "  -12ms" gives -12; text with no leading digits, or a number too large for
    // qint64, gives 0.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+"));
    const auto m = number.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = m.captured(0).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

ParameterLoad::TimingReply ParameterLoad::ParseTimingInfo(const QString& text)
{
    TimingReply reply;
    // A timing block with a width marks the reply found and whole; only an empty timing reply is
    // found with Width 1920 and FullBlock false; anything else leaves Found false.
    if (const auto width = TimingBlockScanner::FirstBlockWidth(text, TimingCommand, Prompt)) {
        reply.Found = true;
        reply.FullBlock = true;
        reply.Width = static_cast<int>(LeadingInteger(width->toString()));
        return reply;
    }
    if (Find(NoTimingPattern, text).hasMatch()) {
        reply.Found = true;
        reply.Width = 1920;
    }
    return reply;
}

QString ParameterLoad::GetFirmwareVersion(const QString& page)
{
    // The version is the next-to-last line between the first <pre> and the next </pre>, or the
    // line before it when that one is blank: "\nA\n1.2.3 x\n" splits into "", "A", "1.2.3 x", "",
    // giving "1.2.3 x".
    const QStringList afterPre = page.split(QStringLiteral("<pre>"));
    if (afterPre.size() < 2)
        return QStringLiteral("Unknown");
    const QString block = afterPre.at(1).section(QStringLiteral("</pre>"), 0, 0);
    const QStringList lines = block.split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return QStringLiteral("Unknown");
    const QString nextToLast = lines.at(lines.size() - 2).trimmed();
    if (!nextToLast.isEmpty())
        return nextToLast;
    if (lines.size() < 3)
        return QStringLiteral("Unknown");
    return lines.at(lines.size() - 3).trimmed();
}

QPair<QString, QString> ParameterLoad::GetNetworkParameters(const QString& dump)
{
    QPair<QString, QString> result;
    // Only the text after the first "CRC", up to any next one, is searched; first is the gateway
    // and second the mask.
    const QStringList parts = dump.split(QStringLiteral("CRC"));
    if (parts.size() < 2)
        return result;
    bool haveGateway = false;
    bool haveMask = false;
    for (const QString& raw : parts.at(1).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // A key counts only at the line's start, since the raw line's first characters are
        // compared; the value is the text after the first '=' up to any next '='; a matching line
        // without '=' ends the search with what was found so far.
        if (!haveGateway && raw.left(9).trimmed() == QLatin1String("gatewayip")) {
            const QStringList kv = line.split(QLatin1Char('='));
            if (kv.size() < 2)
                return result;
            result.first = kv.at(1);
            haveGateway = true;
        } else if (!haveMask && raw.left(7).trimmed() == QLatin1String("netmask")) {
            const QStringList kv = line.split(QLatin1Char('='));
            if (kv.size() < 2)
                return result;
            result.second = kv.at(1);
            haveMask = true;
        }
    }
    return result;
}

QString ParameterLoad::Pending()
{
    // Each step tests this text for a complete reply and only then takes it with Reply or
    // m_shell.ReadAll.
    return NormalizedText(m_shell.Lookahead());
}

QString ParameterLoad::Reply()
{
    return NormalizedText(m_shell.ReadAll());
}

bool ParameterLoad::PromptTest(const QString& pending) const
{
    // Complete once the prompt follows the echo of the command just sent: a
    // prompt left over from the previous reply does not count.
    const int echo = static_cast<int>(pending.indexOf(m_lastCommand));
    if (echo < 0)
        return false;
    // The prompt must come after the echo and never before position 15: for "hostname" echoed at
    // 0, the search starts at 15, not 8.
    return pending.indexOf(Prompt, std::max<qsizetype>(15, echo + m_lastCommand.size())) >= 0;
}

void ParameterLoad::Send(const QString& command)
{
    // Recorded so PromptTest waits for this command's echo; after two sends only the later one
    // counts.
    m_lastCommand = command;
    m_shell.Write(command);
}

bool ParameterLoad::AskAgain()
{
    // Counts before comparing: with a limit of 3, the first two asks return true and the third
    // false.
    return ++m_asks < m_askLimit;
}

void ParameterLoad::SetStep(int step)
{
    // Repeating the same step keeps the count, so retries within it stay bounded.
    if (m_p.ParameterStep != step)
        m_asks = 0;
    m_p.ParameterStep = step;
}

void ParameterLoad::Begin()
{
    // GotGuestMode is cleared so the serial step takes its first reply as the guest value.
    m_asks = 0;
    m_p.GotGuestMode = false;
    if (m_p.ParameterStep == StartFullLoad) {
        SetStep(FirmwareVersion);
        Send(QStringLiteral("cat /www/version.html"));
    } else if (m_p.ParameterStep == Finishing) {
        // A bare newline draws a reply, on which HandleArrival's Finishing case ends the load;
        // other steps send nothing here.
        Send(QStringLiteral("\n"));
    }
}

ParameterLoad::Outcome ParameterLoad::HandleArrival()
{
    switch (m_p.ParameterStep) {
    case FirmwareVersion:
        return StepFirmwareVersion();
    case ParameterDump:
        return StepParameterDump();
    case NetworkInterface:
        return StepNetworkInterface();
    case SerialMode:
        return StepSerialMode();
    case SerialLine:
        return StepSerialLine();
    case HostName:
        return StepHostName();
    case AudioDelayProbe:
        return StepAudioDelayProbe();
    case VideoTiming:
        return StepVideoTiming();
    case Finishing:
        SetStep(Idle);
        return Outcome::LoadEnded;
    case CecProbe:
        return StepCecProbe();
    default:
        return Outcome::None;
    }
}

ParameterLoad::Outcome ParameterLoad::StepFirmwareVersion()
{
    // Capture 1 of the version page becomes FirmwareVersion; everything read so far is taken and
    // dropped.
    const auto m = Find(FirmwarePattern, Pending());
    if (!m.hasMatch())
        return Outcome::None;
    m_shell.ReadAll();
    m_p.FirmwareVersion = m.captured(1);
    // The dump's echo is the one PromptTest and DumpPattern then look for.
    Send(QStringLiteral("\n"));
    Send(QStringLiteral("astparam dump"));
    SetStep(ParameterDump);
    return Outcome::None;
}

ParameterLoad::Outcome ParameterLoad::StepParameterDump()
{
    if (!Find(DumpPattern, Pending()).hasMatch())
        return Outcome::None;
    const QString reply = Reply();
    // For an address starting 169.254 the dump is taken and ignored: serial mode, line values,
    // webname, mask and gateway keep their earlier values.
    if (!m_p.IPAddress.startsWith(QLatin1String("169.254"))) {
        const auto serial = Find(SerialPattern, reply);
        if (!serial.hasMatch()) {
            // An empty mode makes the ifconfig step ask for the serial mode.
            m_p.RS232Mode.clear();
        } else {
            const bool guest = serial.captured(2).endsWith(QLatin1Char('y'), Qt::CaseInsensitive);
            const bool type2 = serial.captured(1).endsWith(QLatin1Char('y'), Qt::CaseInsensitive);
            // With both values n no branch runs and the earlier mode stays.
            if (guest && type2)
                m_p.RS232Mode = QStringLiteral("Guest Mode");
            else if (type2)
                m_p.RS232Mode = QStringLiteral("Dumb Redirect");
            else if (guest)
                m_p.RS232Mode = QStringLiteral("CLI Access");
        }
        const auto baud = Find(BaudPattern, reply);
        if (baud.hasMatch())
            m_p.RS232Values = { baud.captured(1), baud.captured(2).toUpper() };
        else
            m_p.RS232Values = { QString(), QString() };
        const auto web = Find(WebnamePattern, reply);
        if (web.hasMatch())
            m_p.Webname = web.captured(1);
        // Unlike the webname, which stays when absent, mask and gateway are cleared when the dump
        // lacks them.
        const auto mask = Find(MaskPattern, reply);
        m_p.SubnetMask = mask.hasMatch() ? mask.captured(1) : QString();
        const auto gateway = Find(GatewayPattern, reply);
        m_p.Gateway = gateway.hasMatch() ? gateway.captured(1) : QString();
    }
    m_shell.Purge();
    Send(QStringLiteral("ifconfig"));
    m_shell.Purge();
    SetStep(NetworkInterface);
    return Outcome::None;
}

ParameterLoad::Outcome ParameterLoad::StepNetworkInterface()
{
    // Group 1 is the MAC, IPAddy1 the address and IPAddy3 the mask; the broadcast address is
    // matched but not kept, and this mask replaces the dump's.
    const auto m = Find(IfconfigPattern, Pending());
    if (!m.hasMatch())
        return Outcome::None;
    m_shell.ReadAll();
    if (m.captured(1) != m_p.MacAddress)
        m_p.MacAddress = m.captured(1);
    if (m.captured(QStringLiteral("IPAddy1")) != m_p.IPAddress)
        m_p.IPAddress = m.captured(QStringLiteral("IPAddy1"));
    if (m.captured(QStringLiteral("IPAddy3")) != m_p.SubnetMask)
        m_p.SubnetMask = m.captured(QStringLiteral("IPAddy3"));
    // Serial mode unknown: ask for it; line values missing: ask for the line; otherwise go
    // straight to the host name.
    if (m_p.RS232Mode.isEmpty()) {
        SetStep(SerialMode);
        m_shell.Purge();
        Send(QStringLiteral("astparam g soip_guest_on"));
        m_shell.Purge();
    } else if (m_p.RS232Values.value(0).isEmpty() || m_p.RS232Values.value(1).isEmpty()) {
        m_shell.Purge();
        Send(QStringLiteral("astparam g s0_baudrate"));
        SetStep(SerialLine);
        m_shell.Purge();
    } else {
        m_shell.Purge();
        SetStep(HostName);
        Send(QStringLiteral("hostname"));
        m_shell.Purge();
    }
    return Outcome::None;
}

// The exit of the serial-mode step, whether or not the mode became known.
void ParameterLoad::AskSerialLine()
{
    m_shell.Purge();
    Send(QStringLiteral("astparam g s0_baudrate"));
    m_shell.Purge();
    SetStep(SerialLine);
}

ParameterLoad::Outcome ParameterLoad::StepSerialMode()
{
    if (!PromptTest(Pending()))
        return Outcome::None;
    const QString reply = Reply();
    // An undefined parameter is asked again with "astparam r"; past the limit the mode stays as it
    // is and the serial line is asked.
    for (const QString& name : { QStringLiteral("soip_guest_on"), QStringLiteral("soip_type2") }) {
        if (reply.contains(NotDefined(name))) {
            if (!AskAgain()) {
                // The store cannot tell: leave the mode unknown and go on.
                AskSerialLine();
                return Outcome::None;
            }
            m_shell.Purge();
            Send(QStringLiteral("astparam r ") + name);
            m_shell.Purge();
            return Outcome::None;
        }
    }
    bool value = false;
    // The value is the character just before the prompt; with neither y nor n there, the step
    // waits for more text.
    if (reply.contains(QStringLiteral("y/usr/local/bin #")))
        value = true;
    else if (reply.contains(QStringLiteral("n/usr/local/bin #")))
        value = false;
    else
        return Outcome::None;
    // The first answer is the guest value, then type2 is asked; the second answer completes the
    // pair.
    if (!m_p.GotGuestMode) {
        m_p.GuestMode = value;
        m_p.GotGuestMode = true;
        m_shell.Purge();
        Send(QStringLiteral("astparam g soip_type2"));
        m_shell.Purge();
        return Outcome::None;
    }
    // Both false leaves RS232Mode as it was.
    m_p.Type2 = value;
    if (m_p.GuestMode && m_p.Type2)
        m_p.RS232Mode = QStringLiteral("Guest Mode");
    else if (m_p.Type2)
        m_p.RS232Mode = QStringLiteral("Dumb Redirect");
    else if (m_p.GuestMode)
        m_p.RS232Mode = QStringLiteral("CLI Access");
    AskSerialLine();
    return Outcome::None;
}

ParameterLoad::Outcome ParameterLoad::StepSerialLine()
{
    if (!PromptTest(Pending()))
        return Outcome::None;
    const QString reply = Reply();
    auto askHostName = [this] {
        Send(QStringLiteral("hostname"));
        m_shell.Purge();
        SetStep(HostName);
    };
    // Values already complete from the dump are not parsed again.
    if (!m_p.RS232Values.value(0).isEmpty() && !m_p.RS232Values.value(1).isEmpty()) {
        askHostName();
        return Outcome::None;
    }
    if (reply.contains(NotDefined(QStringLiteral("s0_baudrate")))) {
        if (!AskAgain()) {
            askHostName();
            return Outcome::None;
        }
        Send(QStringLiteral("astparam r s0_baudrate"));
        m_shell.Purge();
        return Outcome::None;
    }
    // Pads to two entries so both index assignments below are in range.
    while (m_p.RS232Values.size() < 2)
        m_p.RS232Values.append(QString());
    // For a last line "115200-8n1/usr/local/bin #", value 0 becomes "115200" and value 1 "8N1".
    const QString lastLine = reply.trimmed().split(QLatin1Char('\n')).constLast();
    const int dash = lastLine.indexOf(QLatin1Char('-'));
    // Without a dash the whole line is kept as value 0 and the line is asked again until the
    // limit, then the host name with value 1 still empty.
    if (dash < 0) {
        m_p.RS232Values[0] = lastLine;
        if (!AskAgain()) {
            askHostName();
            return Outcome::None;
        }
        Send(QStringLiteral("astparam g s0_baudrate"));
        m_shell.Purge();
        return Outcome::None;
    }
    m_p.RS232Values[0] = lastLine.left(dash);
    const QString after = lastLine.mid(dash + 1).section(QLatin1Char('-'), 0, 0);
    m_p.RS232Values[1] = after.left(3).toUpper();
    askHostName();
    return Outcome::None;
}

ParameterLoad::Outcome ParameterLoad::StepHostName()
{
    if (!PromptTest(Pending()))
        return Outcome::None;
    const QString reply = Reply();
    // Only an empty name is looked up, from "ast-" to the line's end; a name containing "gateway"
    // in any case sets TX. A name not found sets fallback text, which is not empty, so a later
    // load does not look again.
    if (m_p.DeviceName.isEmpty()) {
        QString name;
        const int start = reply.indexOf(QStringLiteral("ast-"));
        if (start >= 0) {
            const int end = reply.indexOf(QLatin1Char('\n'), start);
            name = end < 0 ? reply.mid(start) : reply.mid(start, end - start);
        }
        if (name.isEmpty()) {
            m_p.DeviceName = QStringLiteral("Uknown");
        } else {
            m_p.TX = ContainsNoCase(name, QStringLiteral("gateway"));
            m_p.DeviceName = name;
        }
    }
    m_shell.Purge();
    SetStep(AudioDelayProbe);
    Send(QStringLiteral("AUD_DLY_READ_CURRENT"));
    return Outcome::None;
}

void ParameterLoad::AfterAudioProbe()
{
    // Lumo hardware 3 becomes 1 and goes to the CEC probe, which sets 1 or 2; otherwise Lumo gives
    // 1 and anything else 0, straight to video timing.
    if (m_p.Lumo && m_p.Hardware == 3) {
        m_p.Hardware = 1;
        SetStep(CecProbe);
        m_shell.ReadAll();
        Send(QStringLiteral("CEC_guest"));
        return;
    }
    m_p.Hardware = m_p.Lumo ? 1 : 0;
    SetStep(VideoTiming);
    m_shell.ReadAll();
    Send(TimingCommand);
}

ParameterLoad::Outcome ParameterLoad::StepAudioDelayProbe()
{
    // Hardware other than 3 skips the audio probe.
    if (m_p.Hardware != 3) {
        SetStep(VideoTiming);
        m_shell.ReadAll();
        Send(TimingCommand);
        return Outcome::None;
    }
    const QString pending = Pending();
    const auto m = Find(AudioPattern, pending);
    // With neither the reading nor the missing-command text complete, the step waits.
    if (!m.hasMatch()) {
        // An extender without the command is simply not of that generation.
        if (Find(AudioMissingPattern, pending).hasMatch()) {
            m_shell.ReadAll();
            m_p.Lumo = false;
            AfterAudioProbe();
        }
        return Outcome::None;
    }
    m_shell.ReadAll();
    const QString reading = m.captured(1);
    // A reading "0x" or "x0" means not Lumo, without the second read.
    if (reading == QLatin1String("0x") || reading == QLatin1String("x0")) {
        m_p.Lumo = false;
        AfterAudioProbe();
        return Outcome::None;
    }
    // InitialDelay "-1" marks the first read: for a first reading "5" the delay is set to 2 and
    // read again; a second reading "2" sets Lumo, then the delay goes back to 5, also stored in
    // AudioDelay.
    if (m_p.InitialDelay == QLatin1String("-1")) {
        m_p.InitialDelay = reading;
        m_shell.SetAudioDelay(2);
        Send(QStringLiteral("AUD_DLY_READ_CURRENT"));
        return Outcome::None;
    }
    m_p.Lumo = reading == QLatin1String("2");
    const qint64 initial = LeadingInteger(m_p.InitialDelay);
    m_shell.SetAudioDelay(initial);
    m_p.AudioDelay = initial;
    m_shell.Purge();
    AfterAudioProbe();
    return Outcome::None;
}

ParameterLoad::Outcome ParameterLoad::StepCecProbe()
{
    const QString pending = Pending();
    // During a volume change the step waits for the echo of volume_read.sh and then the prompt,
    // logs the reply, goes to Finishing and reports VolumeChanged.
    if (m_p.SettingVolume) {
        // A volume read-back ends with the volume script's own reply: its echo,
        // then the prompt. Each reply is logged once, when it is whole.
        static const QString volumeRead = QStringLiteral("volume_read.sh");
        const qsizetype echo = pending.indexOf(volumeRead);
        if (echo < 0 || pending.indexOf(Prompt, echo + volumeRead.size()) < 0)
            return Outcome::None;
        m_shell.DebugLog(m_p.IPAddress + QStringLiteral("  ") + Reply());
        SetStep(Finishing);
        m_p.SettingVolume = false;
        return Outcome::VolumeChanged;
    }
    const auto m = Find(CecPattern, pending);
    if (!m.hasMatch())
        return Outcome::None;
    m_shell.DebugLog(m_p.IPAddress + QStringLiteral("  ") + Reply());
    const QString output = m.captured(1);
    // Output with "Segmentation fault" or "not found" in any case gives hardware 1, any other
    // output 2.
    m_p.Hardware = (ContainsNoCase(output, QStringLiteral("Segmentation fault"))
                       || ContainsNoCase(output, QStringLiteral("not found")))
        ? 1
        : 2;
    SetStep(VideoTiming);
    Send(TimingCommand);
    m_shell.Purge();
    return Outcome::None;
}

ParameterLoad::Outcome ParameterLoad::StepVideoTiming()
{
    // The shell's GetTimingInfo decides when the timing reply is handled; until it returns true
    // the step waits.
    if (!m_shell.GetTimingInfo())
        return Outcome::None;
    SetStep(Finishing);
    m_shell.Purge();
    return Outcome::LoadEnded;
}
