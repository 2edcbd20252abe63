#include "device/CommandResult.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {
constexpr int ShownLength = 40;
// A path this long is shown whole; a longer one keeps its start and its file name.
constexpr int ShownPathLength = 240;
// Kept either side of where a long path first differs from the one beside it.
constexpr int DifferenceContext = 20;
// How far a cut may move to keep a letter with its combining marks; a longer
// run of marks is cut among them, never inside a code point.
constexpr int ClusterReach = 8;

bool Invisible(QChar c)
{
    // Control characters would break the message box's text; line and
    // paragraph separators break it as well, and the direction marks and
    // overrides would show the text around them in another order.
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
        || (u >= 0x2066 && u <= 0x2069);
}

QString Escaped(QChar c)
{
    if (c.unicode() < 0x100)
        return QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
}

QString Printable(QStringView text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            shown += c;
            shown += text[++i];
        } else if (c.isSurrogate() || Invisible(c)) {
            // A lone half would show as a replacement mark, telling nothing.
            shown += Escaped(c);
        } else if (c == QLatin1Char('\\')) {
            // Doubled, so no text shows as another's escape.
            shown += QStringLiteral("\\\\");
        } else {
            shown += c;
        }
    }
    return shown;
}

// Where a cut meant at `at` falls so that it splits no character: never
// between the halves of a surrogate pair and, if near, not between a letter
// and its marks. `later` moves it on, else back.
qsizetype CutAt(const QString& text, qsizetype at, bool later)
{
    at = std::clamp<qsizetype>(at, 0, text.size());
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(at);
    if (graphemes.isAtBoundary())
        return at;
    const qsizetype near = later ? graphemes.toNextBoundary() : graphemes.toPreviousBoundary();
    if (near >= 0 && std::abs(near - at) <= ClusterReach)
        return near;
    if (text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate())
        return later ? at + 1 : at - 1;
    return at;
}

QString Length(const QString& value)
{
    return QStringLiteral(" (%1 characters)").arg(value.size());
}

// The path's pieces from..to, in order, joined where they meet and with "..."
// where something between them is left out.
QString Abridged(const QString& path, std::initializer_list<std::pair<qsizetype, qsizetype>> pieces)
{
    QString shown;
    qsizetype shownTo = 0;
    for (const auto& [from, to] : pieces) {
        if (from > shownTo)
            shown += QStringLiteral("...");
        const qsizetype start = std::max(from, shownTo);
        if (to > start) {
            shown += Printable(QStringView(path).mid(start, to - start));
            shownTo = to;
        }
    }
    return shown + Length(path);
}

// The start and the end of a path too long to show whole. The file name is
// what tells one file from another, so the cut falls among the folders; only
// a name too long for the rest of the bound loses its start.
std::pair<qsizetype, qsizetype> StartAndEnd(const QString& path)
{
    const qsizetype end
        = std::max(path.lastIndexOf(QLatin1Char('/')), path.size() - (ShownPathLength - ShownLength));
    return { CutAt(path, ShownLength, false), CutAt(path, end, false) };
}

QString StartAndEndShown(const QString& path)
{
    if (path.size() <= ShownPathLength)
        return Printable(path);
    const auto [start, end] = StartAndEnd(path);
    return Abridged(path, { { 0, start }, { end, path.size() } });
}

// The start and the end, and the stretch around `at`.
QString ShownAround(const QString& path, qsizetype at)
{
    const auto [start, end] = StartAndEnd(path);
    return Abridged(path,
        { { 0, start },
            { CutAt(path, at - DifferenceContext, false), CutAt(path, at + DifferenceContext, true) },
            { end, path.size() } });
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

CommandResult CommandResult::RefusedPath(
    const QString& argument, const QString& path, const QString& why, const QString& beside)
{
    return Refusal(argument, ShownPath(path, beside), why);
}

QString CommandResult::Shown(const QString& value)
{
    // A huge value would break the message box's layout.
    if (value.size() <= ShownLength)
        return Printable(value);
    return Printable(QStringView(value).left(CutAt(value, ShownLength, false))) + QStringLiteral("...")
        + Length(value);
}

QString CommandResult::ShownPath(const QString& path, const QString& beside)
{
    const QString shown = StartAndEndShown(path);
    if (path.size() <= ShownPathLength || beside.isEmpty() || beside == path
        || shown != StartAndEndShown(beside))
        return shown;
    // Both long, and alike where they are shown: where they first differ is
    // shown too, at the same place in both.
    const qsizetype differs
        = std::mismatch(path.cbegin(), path.cend(), beside.cbegin(), beside.cend()).first - path.cbegin();
    const QString apart = ShownAround(path, differs);
    // Should even that look alike, the whole path tells them apart.
    return apart != ShownAround(beside, differs) ? apart : Printable(path);
}
