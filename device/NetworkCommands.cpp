/*
 * Turns checked arguments into shell line lists for the extender's IP, serial-port, serial-line
 * and group settings. Each builder returns CommandResult::Send with the lines, or
 * CommandResult::Refused naming the first bad argument and quoting it as the caller wrote it. A
 * value reaches a line only after its ShellArgument check passes. The parameter builders end with
 * the shared save line, so the values set just before it are stored.
 */
#include "device/NetworkCommands.h"

#include "device/ShellArgument.h"

namespace {
// The last line of ChangeIP, ConfigSerial and ConfigComms; HostNameSwitch sends no save.
const QString Save = QStringLiteral("./astparam save");
} // namespace

bool NetworkCommands::IsAuto(const QString& address)
{
    // No trimming: " Auto" is not auto, so it takes the static path, where its trimmed form fails
    // IsDottedQuad and is refused.
    return address.compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0;
}

CommandResult NetworkCommands::ChangeIP(const QString& address, const QString& mask, const QString& gateway)
{
    // Both branches begin with these two lines.
    QStringList lines { QStringLiteral("root"), QStringLiteral("cd /usr/local/bin") };
    if (IsAuto(address)) {
        // The auto branch neither checks nor uses mask and gateway.
        lines << QStringLiteral("./astparam s ip_mode autoip") << Save;
        return CommandResult::Send(lines);
    }
    // The trimmed values go into the lines; a refusal still quotes the untrimmed argument.
    const QString a = address.trimmed();
    const QString m = mask.trimmed();
    const QString g = gateway.trimmed();
    if (!ShellArgument::IsDottedQuad(a))
        return CommandResult::Refused(QStringLiteral("Address"), address,
            QStringLiteral("is not an IPv4 address in dotted form (or \"Auto\")."));
    if (!ShellArgument::IsContiguousMask(m))
        return CommandResult::Refused(
            QStringLiteral("Subnet mask"), mask, QStringLiteral("is not a contiguous IPv4 subnet mask."));
    if (!ShellArgument::IsDottedQuad(g))
        return CommandResult::Refused(
            QStringLiteral("Gateway"), gateway, QStringLiteral("is not an IPv4 address in dotted form."));
    // The gateway is written twice, under default_gateway and under gatewayip.
    lines << QStringLiteral("./astparam s ip_mode static") << QStringLiteral("./astparam s ipaddr ") + a
          << QStringLiteral("./astparam s netmask ") + m
          << QStringLiteral("./astparam s default_gateway ") + g
          << QStringLiteral("./astparam s gatewayip ") + g << Save;
    return CommandResult::Send(lines);
}

CommandResult NetworkCommands::ConfigSerial(qint64 mode)
{
    QStringList lines;
    // Mode 0 sets type2 y and guest n, mode 1 both y, mode 2 type2 n and guest y; ParameterLoad
    // reads these pairs back as "Dumb Redirect", "Guest Mode" and "CLI Access".
    switch (mode) {
    case 0:
        lines << QStringLiteral("./astparam s soip_type2 y")
              << QStringLiteral("./astparam s soip_guest_on n");
        break;
    case 1:
        lines << QStringLiteral("./astparam s soip_type2 y")
              << QStringLiteral("./astparam s soip_guest_on y");
        break;
    case 2:
        lines << QStringLiteral("./astparam s soip_type2 n")
              << QStringLiteral("./astparam s soip_guest_on y");
        break;
    default:
        // Any other mode puts one empty line before the save.
        lines << QString();
        break;
    }
    lines << Save;
    return CommandResult::Send(lines);
}

CommandResult NetworkCommands::ConfigComms(
    const QString& baud, const QString& bits, const QString& parity, const QString& stop)
{
    // All four are checked before any is joined; for example "9600", "8", "n", "1" become
    // "./astparam s s0_baudrate 9600-8N1".
    if (!ShellArgument::IsBaudRate(baud))
        return CommandResult::Refused(QStringLiteral("Baud rate"), baud,
            QStringLiteral("is not a serial rate in plain decimal (for example 9600 or 115200)."));
    if (!ShellArgument::IsDataBits(bits))
        return CommandResult::Refused(
            QStringLiteral("Data bits"), bits, QStringLiteral("is not 5, 6, 7 or 8."));
    if (!ShellArgument::IsParity(parity))
        return CommandResult::Refused(QStringLiteral("Parity"), parity, QStringLiteral("is not E, N or O."));
    if (!ShellArgument::IsStopBits(stop))
        return CommandResult::Refused(QStringLiteral("Stop bits"), stop, QStringLiteral("is not 1 or 2."));
    // The extender's parameter reader knows the parity only in upper case.
    return CommandResult::Send({ QStringLiteral("./astparam s s0_baudrate ") + baud + QLatin1Char('-') + bits
            + parity.toUpper() + stop,
        Save });
}

QString NetworkCommands::ClampGroup(const QString& group)
{
    QString clamped = group;
    if (ShellArgument::LeadingNumber(clamped) > 16)
        clamped = QStringLiteral("16");
    // The second test reads the already clamped value: "20" becomes "16" and then passes; "0"
    // becomes "1"; "07" is left as "07".
    if (ShellArgument::LeadingNumber(clamped) < 1)
        clamped = QStringLiteral("1");
    return clamped;
}

CommandResult NetworkCommands::HostNameSwitch(const QString& group)
{
    // For example "20" sends "sw 16"; a refusal quotes the group before clamping.
    const QString clamped = ClampGroup(group);
    // A group in range keeps the caller's writing, which must then be a plain number.
    if (!ShellArgument::IsGroupNumber(clamped))
        return CommandResult::Refused(
            QStringLiteral("Group"), group, QStringLiteral("is not a group number from 1 to 16."));
    return CommandResult::Send({ QStringLiteral("sw ") + clamped });
}
