/*
 * Builds the shell lines that drive an extender's display. Each function picks its lines from the
 * tx and lumo flags, and returns no lines when the action does not apply, so the caller sends
 * nothing.
 */
#include "device/DisplayCommands.h"

#include "device/ShellArgument.h"

namespace {
const QString HdmiControl = QStringLiteral(" > /sys/devices/platform/it6613/ctrl");
} // namespace

// On a receiver the capture script runs first, then the reboot that follows it.
QStringList DisplayCommands::GrabEDID(bool tx)
{
    if (tx)
        return {};
    return { QStringLiteral("edid_capture.sh"), QStringLiteral("reboot") };
}

QStringList DisplayCommands::CecScript(bool lumo, const QString& script)
{
    // The name goes to the shell as a command line: only the extender's own scripts pass.
    static const QStringList known { QStringLiteral("cec_tv_on.sh"), QStringLiteral("cec_tv_off.sh"),
        QStringLiteral("cec_audio_on.sh"), QStringLiteral("cec_audio_off.sh"),
        QStringLiteral("cec_watch_me.sh") };
    // Both conditions are checked, so a known script on a non-Lumo extender also sends nothing.
    if (!lumo || !known.contains(script))
        return {};
    return { script };
}

CommandResult DisplayCommands::CecSendBytes(bool lumo, const QString& bytes)
{
    // The check comes before lumo, so a malformed text is refused even where nothing would be
    // sent. A non-Lumo extender gets an empty Send.
    if (!ShellArgument::IsCecBytes(bytes))
        return CommandResult::Refused(QStringLiteral("CEC bytes"), bytes,
            QStringLiteral("are not 1 to %1 hexadecimal byte pairs separated by blanks or colons.")
                .arg(ShellArgument::MaxCecBytes));
    if (!lumo)
        return CommandResult::Send({});
    return CommandResult::Send({ QStringLiteral("CEC_SEND_BYTES ") + bytes });
}

QStringList DisplayCommands::HdmiOff(bool tx)
{
    // The transmitter rewrites a register through awk; the receiver writes its request to the HDMI
    // control file.
    if (tx)
        return RegisterScript(false);
    return { QStringLiteral("echo shutdown") + HdmiControl };
}

QStringList DisplayCommands::HdmiOn(bool tx)
{
    if (tx)
        return RegisterScript(true);
    return { QStringLiteral("echo setup_video") + HdmiControl,
        QStringLiteral("echo setup_audio") + HdmiControl };
}

QStringList DisplayCommands::RegisterScript(bool on)
{
    // Reads the register with "io 0" and takes awk's third field. It pads the field with seven
    // zeros when it is shorter than eight characters, splits the last eight into high and low
    // 16-bit halves, changes the low half, and writes both back with "io 1". For example, "1234"
    // becomes "00000001234" (l=11): low is substr(s,8,4)="1234", high is substr(s,4,4)="0000".
    // %04X keeps the low half at four digits.
    return {
        QStringLiteral("io 0 1e780000 | awk '"),
        QStringLiteral("{"),
        QStringLiteral("s=$3\"\""), // the empty text makes s a string
        QStringLiteral("l=length(s)"),
        QStringLiteral("if(l<8) {s=\"0000000\"s; l+=7}"),
        QStringLiteral("L16=sprintf(\"0x%s\",substr(s,l-3,4))+0"),
        QStringLiteral("H16=sprintf(\"0x%s\",substr(s,l-7,4))+0"),
        on ? QStringLiteral("L16=and(L16,0xF5FF)") : QStringLiteral("L16=or(L16,0x0A00)"),
        QStringLiteral("cmd=sprintf(\"io 1 1e780000 %X%04X\",H16,L16)"),
        QStringLiteral("system(cmd)"),
        QStringLiteral("}"),
        QStringLiteral("'"),
    };
}

QStringList DisplayCommands::ImagePause(bool tx, bool pause)
{
    // Only a receiver pauses; a transmitter gets no lines.
    if (tx)
        return {};
    return { pause ? QStringLiteral("echo 1 > /sys/devices/platform/videoip/pause")
                   : QStringLiteral("echo 0 > /sys/devices/platform/videoip/pause") };
}
