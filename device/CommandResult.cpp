#include "device/CommandResult.h"

#include <algorithm>

namespace {
constexpr int ShownLength = 40;
// A path this long is shown whole; a longer one keeps its start and its file name.
constexpr int ShownPathLength = 240;

// Control characters would break the message box's text.
QString Printable(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString Length(const QString& value)
{
    return QStringLiteral(" (%1 characters)").arg(value.size());
}

CommandResult Refusal(const QString& argument, const QString& shown, const QString& why)
{
    CommandResult result;
    result.Ok = false;
    result.Argument = argument;
    result.Message = argument + QStringLiteral(" \"") + shown + QStringLiteral("\" ") + why
        + QStringLiteral(" Nothing was sent.");
    return result;
}
} // namespace

CommandResult CommandResult::Send(const QStringList& lines)
{
    CommandResult result;
    result.Lines = lines;
    return result;
}

CommandResult CommandResult::Refused(const QString& argument, const QString& value, const QString& why)
{
    return Refusal(argument, Shown(value), why);
}

CommandResult CommandResult::RefusedPath(const QString& argument, const QString& path, const QString& why)
{
    return Refusal(argument, ShownPath(path), why);
}

QString CommandResult::Shown(const QString& value)
{
    // A huge value would break the message box's layout.
    if (value.size() <= ShownLength)
        return Printable(value);
    return Printable(value.left(ShownLength)) + QStringLiteral("...") + Length(value);
}

QString CommandResult::ShownPath(const QString& path)
{
    if (path.size() <= ShownPathLength)
        return Printable(path);
    // The file name is what tells one file from another, so the cut falls
    // among the folders; only a name too long for the rest of the bound loses its start.
    const qsizetype tail
        = std::max(path.lastIndexOf(QLatin1Char('/')), path.size() - (ShownPathLength - ShownLength));
    return Printable(path.left(ShownLength)) + QStringLiteral("...") + Printable(path.mid(tail))
        + Length(path);
}
