#include "device/CommandResult.h"

namespace {
constexpr int ShownLength = 40;
} // namespace

CommandResult CommandResult::Send(const QStringList& lines)
{
    CommandResult result;
    result.Lines = lines;
    return result;
}

CommandResult CommandResult::Refused(const QString& argument, const QString& value, const QString& why)
{
    CommandResult result;
    result.Ok = false;
    result.Argument = argument;
    result.Message = argument + QStringLiteral(" \"") + Shown(value) + QStringLiteral("\" ") + why
        + QStringLiteral(" Nothing was sent.");
    return result;
}

QString CommandResult::Shown(const QString& value)
{
    // Control characters would break the message box's text; a huge value its layout.
    QString shown;
    for (const QChar c : value.left(ShownLength)) {
        if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (value.size() > ShownLength)
        shown += QStringLiteral("... (%1 characters)").arg(value.size());
    return shown;
}
