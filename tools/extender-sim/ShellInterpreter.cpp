/*
 * Answers one line typed into the simulated extender's shell. Run trims the line and lets
 * CommandShell::Run handle it first. Otherwise it matches the line against fixed exact lines and
 * command names, reading and changing the live profile in the Context. It returns a ShellReply
 * whose Output is the text to print and whose Action asks the caller to push a picture or reboot.
 * The static builders make the longer replies (version page, parameter dump, ifconfig, timing)
 * from a profile. Anything unrecognised gets the "-sh: X: not found" text.
 */
#include "tools/extender-sim/ShellInterpreter.h"

#include <optional>
#include <utility>

#include <QHostAddress>
#include <QRegularExpression>

#include "tools/extender-sim/CommandShell.h"

namespace {

const QString kTimingCommand = QStringLiteral("cat /sys/devices/platform/display/timing_info");

// A non-empty IfconfigAddress overrides the address the simulator actually listens on.
QString AddressOf(const ExtenderProfile& profile, const QString& ownAddress)
{
    return profile.IfconfigAddress.isEmpty() ? ownAddress : profile.IfconfigAddress;
}

// The address and mask as numbers, or nothing when either is not IPv4.
std::optional<std::pair<quint32, quint32>> AddressAndMask(const QString& address, const QString& mask)
{
    bool okA = false;
    bool okM = false;
    // If either text is not an IPv4 address, its ok flag stays false and nothing is returned.
    const quint32 av = QHostAddress(address).toIPv4Address(&okA);
    const quint32 mv = QHostAddress(mask).toIPv4Address(&okM);
    if (!okA || !okM)
        return std::nullopt;
    return std::pair { av, mv };
}

QString Broadcast(const QString& address, const QString& mask)
{
    const auto parsed = AddressAndMask(address, mask);
    if (!parsed)
        return address;
    const auto [av, mv] = *parsed;
    return QHostAddress(av | ~mv).toString();
}

QString Gateway(const QString& address, const QString& mask)
{
    const auto parsed = AddressAndMask(address, mask);
    if (!parsed)
        return address;
    const auto [av, mv] = *parsed;
    return QHostAddress((av & mv) | 1u).toString();
}

QString NotFound(const QString& command)
{
    return QStringLiteral("-sh: %1: not found\n").arg(command);
}

QString NotDefined(const QString& key)
{
    return QStringLiteral("\"%1\" not defined\n").arg(key);
}

} // namespace

QString ShellInterpreter::VersionPage(const ExtenderProfile& profile)
{
    return QStringLiteral("<html>\n<head><title>Firmware version</title></head>\n<body>\n<pre>\n"
                          "HDMI over IP extender\n%1\n</pre>\n</body>\n</html>\n")
        .arg(profile.FirmwareVersion);
}

QString ShellInterpreter::ParameterDump(const ExtenderProfile& profile, const QString& ownAddress)
{
    const QString address = AddressOf(profile, ownAddress);
    const QString gateway = Gateway(address, profile.IfconfigMask);
    ExtenderProfile::Store derived = {
        { QStringLiteral("default_gateway"), gateway },
        { QStringLiteral("gatewayip"), gateway },
        { QStringLiteral("ipaddr"), address },
        { QStringLiteral("netmask"), profile.IfconfigMask },
    };
    // The header line is fixed text, not computed from the parameters.
    QString text = QStringLiteral("CRC=0x5A3C9E01 (valid)\n");
    // A derived network key is printed only when Params lacks it, so a stored value wins and is
    // printed once, by the loop below.
    for (const auto& [key, value] : derived) {
        if (!ExtenderProfile::Get(profile.Params, key)) {
            text += key + u'=' + value + u'\n';
        }
    }
    for (const auto& [key, value] : profile.Params) {
        text += key + u'=' + value + u'\n';
    }
    return text;
}

QString ShellInterpreter::Ifconfig(const ExtenderProfile& profile, const QString& ownAddress, bool ethOnly)
{
    const QString address = AddressOf(profile, ownAddress);
    QString text = QStringLiteral("eth0      Link encap:Ethernet  HWaddr %1  \n"
                                  "          inet addr:%2  Bcast:%3  Mask:%4\n"
                                  "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
                                  "          RX packets:10432 errors:0 dropped:0 overruns:0 frame:0\n"
                                  "          TX packets:8771 errors:0 dropped:0 overruns:0 carrier:0\n"
                                  "          collisions:0 txqueuelen:1000 \n"
                                  "          RX bytes:982340 (959.3 KiB)  TX bytes:1200345 (1.1 MiB)\n"
                                  "          Interrupt:22 \n\n")
                       .arg(profile.MacAddress, address, Broadcast(address, profile.IfconfigMask),
                           profile.IfconfigMask);
    // ethOnly, from "ifconfig eth0", leaves out the loopback block; all counters are fixed text.
    if (!ethOnly) {
        text += QStringLiteral("lo        Link encap:Local Loopback  \n"
                               "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
                               "          UP LOOPBACK RUNNING  MTU:16436  Metric:1\n"
                               "          RX packets:12 errors:0 dropped:0 overruns:0 frame:0\n"
                               "          TX packets:12 errors:0 dropped:0 overruns:0 carrier:0\n"
                               "          collisions:0 txqueuelen:0 \n"
                               "          RX bytes:840 (840.0 B)  TX bytes:840 (840.0 B)\n\n");
    }
    return text;
}

QString ShellInterpreter::TimingInfo(const ExtenderProfile& profile)
{
    // Without timing the command prints nothing. With 1920, 1080 and 60 the first line reads
    // "timing=[16] 1920x1080p@60Hz H+ V+".
    if (!profile.TimingPresent) {
        return {};
    }
    return QStringLiteral("timing=[16] %1x%2p@%3Hz H+ V+\ntype=HDMI 1\nHDCP=n\ncolor depth=8\n")
        .arg(profile.TimingWidth)
        .arg(profile.TimingHeight)
        .arg(profile.TimingRate);
}

ShellReply ShellInterpreter::Run(const QString& rawLine, const Context& context)
{
    ExtenderProfile& live = context.Live;
    ShellReply reply;
    const QString line = rawLine.trimmed();
    // A blank line gives an empty reply with the default action.
    if (line.isEmpty()) {
        return reply;
    }
    // CommandShell's answer, when it gives one, is final.
    if (auto handled = CommandShell::Run(line, live)) {
        return *handled;
    }
    // words is never empty: the trimmed line is non-empty, so at least one part remains.
    QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    QString command = words.first();
    // "./astparam" and "astparam" run alike, but only the branches that test bareCommand strip the
    // prefix; ifconfig and echo need the plain name.
    const QString bareCommand = command.startsWith(u"./") ? command.mid(2) : command;

    if (line == u"cat /www/version.html") {
        reply.Output = VersionPage(live);
    } else if (line == kTimingCommand) {
        reply.Output = TimingInfo(live);
    } else if (bareCommand == u"astparam") {
        // value() gives an empty string for a missing word, so "astparam g" alone falls to the
        // usage text.
        const QString verb = words.value(1);
        const QString key = words.value(2);
        if (verb == u"dump") {
            reply.Output = ParameterDump(live, context.OwnAddress);
        } else if (verb == u"g" && !key.isEmpty()) {
            const auto value = ExtenderProfile::Get(live.Params, key);
            reply.Output = value ? *value : NotDefined(key); // a value prints with no line end
        } else if (verb == u"r" && !key.isEmpty()) {
            const auto value = ExtenderProfile::Get(live.Defaults, key);
            reply.Output = value ? *value : NotDefined(key);
        } else if (verb == u"s" && !key.isEmpty()) {
            // The value is every later word joined by single spaces: "astparam s name a  b" stores
            // "a b", and no words store an empty value.
            ExtenderProfile::Set(live.Params, key, QStringList(words.mid(3)).join(u' '));
        } else if (verb == u"save") {
            // stores are always saved here
        } else {
            reply.Output = QStringLiteral("usage: astparam g|r|s|dump|save\n");
        }
    } else if (command == u"ifconfig") {
        // More than two words print nothing.
        if (words.size() == 1) {
            reply.Output = Ifconfig(live, context.OwnAddress, false);
        } else if (words.size() == 2 && words[1] == u"eth0") {
            reply.Output = Ifconfig(live, context.OwnAddress, true);
        } else if (words.size() == 2) {
            reply.Output
                = QStringLiteral("ifconfig: %1: error fetching interface information: Device not found\n")
                      .arg(words[1]);
        }
    } else if (line == u"hostname") {
        reply.Output = live.HostName + u'\n';
    } else if (line == u"AUD_DLY_READ_CURRENT") {
        switch (live.Audio) {
        case AudioProbe::Lumo:
            reply.Output = QString::number(live.AudioDelay) + u'\n';
            break;
        case AudioProbe::ZeroX:
            reply.Output = QStringLiteral("0x\n");
            break;
        case AudioProbe::NotFound:
            reply.Output = NotFound(command);
            break;
        }
    } else if (command == u"AUD_DLY_SET_VALUE") {
        if (live.Audio == AudioProbe::NotFound) {
            reply.Output = NotFound(command);
        } else if (live.Audio == AudioProbe::Lumo && live.AudioDelayFollowsSet) {
            bool ok = false;
            const int value = words.value(1).toInt(&ok);
            if (ok) {
                live.AudioDelay = value;
            }
        }
    } else if (line == u"CEC_guest") {
        switch (live.Cec) {
        case CecGuest::Works:
            reply.Output = QStringLiteral("CEC guest mode: on\n");
            break;
        case CecGuest::Crashes:
            reply.Output = QStringLiteral("Segmentation fault\n");
            break;
        case CecGuest::Missing:
            reply.Output = NotFound(command);
            break;
        }
    } else if (bareCommand == u"volume_read.sh" && words.size() == 1) {
        reply.Output = live.Tonwell ? QStringLiteral("volume=%1\n").arg(live.Volume) : NotFound(command);
    } else if (bareCommand == u"vol_bth_set.sh") {
        if (!live.Tonwell) {
            reply.Output = NotFound(command);
        } else {
            bool ok = false;
            const int value = words.value(1).toInt(&ok);
            if (ok) {
                live.Volume = value;
            }
        }
    } else if (command == u"echo") {
        static const QRegularExpression grab(
            QStringLiteral("^echo\\s+(\\d+)\\s+(\\d+)\\s*>\\s*/dev/videoip$"));
        const auto match = grab.match(line);
        // "echo 1920 1080 > /dev/videoip" sets GrabWidth to 1920 and prints nothing; other
        // redirects also print nothing, and a plain echo prints its arguments.
        if (match.hasMatch()) {
            context.GrabWidth = match.captured(1).toInt();
        } else if (!line.contains(u'>')) {
            reply.Output = QStringList(words.mid(1)).join(u' ') + u'\n';
        }
    } else if (command == u"cat" && line.contains(u'|')) {
        static const QRegularExpression pipe(
            QStringLiteral("^cat\\s+/dev/videoip\\s*\\|\\s*nc\\s+(\\S+)\\s+(\\d+)$"));
        const auto match = pipe.match(line);
        bool ok = false;
        // Without a match the capture is empty and toUInt fails.
        const uint port = match.captured(2).toUInt(&ok);
        if (match.hasMatch() && ok && port > 0 && port < 65536) {
            reply.Action = ShellAction::PushPicture;
            reply.PushHost = match.captured(1);
            reply.PushPort = static_cast<quint16>(port);
        } else {
            reply.Output
                = QStringLiteral("BusyBox v1.22.1 multi-call binary.\n\nUsage: nc [OPTIONS] HOST PORT\n");
        }
    } else if (line == u"reboot") {
        // Run only reports the reboot; the caller carries it out.
        reply.Action = ShellAction::Reboot;
    } else if (bareCommand == u"reset_to_default.sh") {
        // Only the parameters go back to factory values; audio delay, volume and the other live
        // fields stay.
        live.Params = context.Factory.Params;
    } else if (command == u"e" || command == u"cat" || command == u"sleep") {
        // video wall and register writes, file reads the shell has no use printing
    } else {
        // Prints the command as typed, with any "./" prefix kept.
        reply.Output = NotFound(command);
    }
    return reply;
}
