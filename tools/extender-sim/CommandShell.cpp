/*
 * Interprets one simulated extender shell line at a time, recording what each recognised command
 * changed in the profile's CommandEffects. Each line gets an empty reply, a shell-style "not
 * found" reply, or nullopt when the line is not one of these commands. The transmitter's register
 * script spans several calls: its opening line seeds OpenScript, and while that list is non-empty
 * every later line goes to ScriptLine until a lone quote closes it. CEC commands only succeed when
 * the profile's audio probe is Lumo.
 */
#include "tools/extender-sim/CommandShell.h"

#include <QRegularExpression>

namespace {

ShellReply Silent()
{
    return {};
}

// Mimics a shell's error text, so "foo" gives "-sh: foo: not found\n".
ShellReply NotFound(const QString& command)
{
    ShellReply reply;
    reply.Output = QStringLiteral("-sh: %1: not found\n").arg(command);
    return reply;
}

bool IsLumo(const ExtenderProfile& live)
{
    return live.Audio == AudioProbe::Lumo;
}

// A line inside the register script's single quotes, or its closing quote.
ShellReply ScriptLine(const QString& line, ExtenderProfile& live)
{
    // Every line, the closing quote included, is stored first, so the joined script holds the
    // whole text; it only counts as a register write once the lone quote arrives.
    CommandEffects& effects = live.Effects;
    effects.OpenScript.append(line);
    if (line != u"'")
        return Silent();
    const QString script = effects.OpenScript.join(u'\n');
    effects.OpenScript.clear();
    ++effects.RegisterWrites;
    // 0xF5FF is 0xFFFF with the 0x0A00 bits cleared, so the first pattern sets those bits and the
    // second clears them; a script with neither still counts but leaves HdmiOutput as it was.
    if (script.contains(QStringLiteral("L16=or(L16,0x0A00)")))
        effects.HdmiOutput = false;
    else if (script.contains(QStringLiteral("L16=and(L16,0xF5FF)")))
        effects.HdmiOutput = true;
    return Silent();
}

} // namespace

std::optional<ShellReply> CommandShell::Run(const QString& rawLine, ExtenderProfile& live)
{
    CommandEffects& effects = live.Effects;
    // Checked before the blank-line test, so blank or command-like lines inside an open script are
    // kept as script text.
    if (!effects.OpenScript.isEmpty())
        return ScriptLine(rawLine.trimmed(), live);

    const QString line = rawLine.trimmed();
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    const QString& command = words.first();

    if (command == u"cd")
        return Silent();
    // "sw" with any other word count falls through and ends as nullopt.
    if (command == u"sw" && words.size() == 2) {
        effects.Group = words.at(1);
        return Silent();
    }
    // An exact match, so any argument makes the line unrecognised.
    if (line == u"edid_capture.sh") {
        ++effects.EdidCaptures;
        return Silent();
    }
    static const QRegularExpression cecScript(
        QStringLiteral("^cec_(tv_on|tv_off|audio_on|audio_off|watch_me)\\.sh$"));
    if (cecScript.match(line).hasMatch()) {
        if (!IsLumo(live))
            return NotFound(line);
        effects.CecScripts.append(line);
        return Silent();
    }
    if (command == u"CEC_SEND_BYTES") {
        if (!IsLumo(live))
            return NotFound(command);
        // Arguments are rejoined with single spaces, so "CEC_SEND_BYTES  40  04" is recorded as
        // "40 04".
        effects.CecBytes.append(QStringList(words.mid(1)).join(u' '));
        return Silent();
    }
    static const QRegularExpression hdmi(
        QStringLiteral("^echo\\s+(\\S+)\\s*>\\s*/sys/devices/platform/it6613/ctrl$"));
    // Other values written to ctrl are accepted silently and leave HdmiOutput unchanged.
    if (const auto match = hdmi.match(line); match.hasMatch()) {
        if (match.captured(1) == u"shutdown")
            effects.HdmiOutput = false;
        else if (match.captured(1) == u"setup_video")
            effects.HdmiOutput = true;
        return Silent();
    }
    static const QRegularExpression pause(
        QStringLiteral("^echo\\s+([01])\\s*>\\s*/sys/devices/platform/videoip/pause$"));
    if (const auto match = pause.match(line); match.hasMatch()) {
        effects.Paused = match.captured(1) == u"1";
        return Silent();
    }
    // Only this exact line opens the script; being the first entry of OpenScript routes the
    // following calls to ScriptLine.
    if (line == u"io 0 1e780000 | awk '") {
        effects.OpenScript.append(line);
        return Silent();
    }
    static const QRegularExpression wall(QStringLiteral("^e e_vw_(enable|delay_kick|moninfo)_(\\S*)$"));
    // "e e_vw_enable_2_2_1_1" stores "2_2_1_1" in VideoWall; the suffix may be empty.
    if (const auto match = wall.match(line); match.hasMatch()) {
        const QString kind = match.captured(1);
        if (kind == u"enable")
            effects.VideoWall = match.captured(2);
        else if (kind == u"delay_kick")
            effects.TearDelay = match.captured(2);
        else
            effects.MonitorInfo = match.captured(2);
        return Silent();
    }
    return std::nullopt;
}
