#include "device/CommandResult.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace {
constexpr int ShownLength = 40;
// A path this long is shown whole; a longer one keeps its start and its file name.
constexpr int ShownPathLength = 240;
// Kept either side of where a long path first differs from the one beside it.
constexpr int DifferenceContext = 20;
// How far a cut may move to keep a letter with its combining marks; a longer
// run of marks is cut among them, never inside a code point.
constexpr int ClusterReach = 8;

// Characters a reader cannot tell from one another, or from nothing, by
// looking: controls, which would also break the message box's text; format
// characters (direction marks and overrides that show the text around them
// in another order, zero-width spaces and joiners, the soft hyphen, the byte
// order mark, tags); line and paragraph separators; every blank but the plain
// space; unassigned and private characters, which show as the same empty box
// if at all; and the fillers, the combining grapheme joiner, the variation
// selectors and the blank Braille cell, which show as nothing.
bool Hidden(char32_t u)
{
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return u != U' ';
    default:
        break;
    }
    return u == 0x034F || u == 0x115F || u == 0x1160 || u == 0x17B4 || u == 0x17B5
        || (u >= 0x180B && u <= 0x180F) || u == 0x2800 || u == 0x3164 || (u >= 0xFE00 && u <= 0xFE0F)
        || u == 0xFFA0 || (u >= 0xE0000 && u <= 0xE0FFF);
}

QString Escaped(char32_t u)
{
    if (u < 0x100)
        return QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
    if (u < 0x10000)
        return QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(u), 8, 16, QLatin1Char('0'));
}

QString Printable(QStringView text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text[i].unicode();
        qsizetype width = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        if (Hidden(u)) {
            // A lone half of a pair is escaped too: it would show as a
            // replacement mark, telling nothing.
            shown += Escaped(u);
        } else if (u == U'\\') {
            // Doubled, so no text shows as another's escape.
            shown += QStringLiteral("\\\\");
        } else {
            shown += text.mid(i, width);
        }
        i += width - 1;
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

// The path's pieces from..to, in the path's order, joined where they meet or
// overlap and with "..." where something between them is left out.
QString Abridged(const QString& path, std::vector<std::pair<qsizetype, qsizetype>> pieces)
{
    std::sort(pieces.begin(), pieces.end());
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

// How a path is shown beside another (none when empty). A long one keeps its
// start and its end: the file name is what tells one file from another, so
// the cut falls among the folders, and only a name too long for the rest of
// the bound loses its start. Beside a different path it keeps the stretch
// around where the two first differ as well, at the same place in both
// whatever their lengths, so that a folder's name that differs in the middle
// shows how.
QString Abridged(const QString& path, const QString& beside)
{
    if (path.size() <= ShownPathLength)
        return Printable(path);
    const qsizetype end
        = std::max(path.lastIndexOf(QLatin1Char('/')), path.size() - (ShownPathLength - ShownLength));
    std::vector<std::pair<qsizetype, qsizetype>> pieces { { 0, CutAt(path, ShownLength, false) },
        { CutAt(path, end, false), path.size() } };
    if (!beside.isEmpty() && beside != path) {
        const qsizetype differs
            = std::mismatch(path.cbegin(), path.cend(), beside.cbegin(), beside.cend()).first - path.cbegin();
        pieces.emplace_back(
            CutAt(path, differs - DifferenceContext, false), CutAt(path, differs + DifferenceContext, true));
    }
    return Abridged(path, std::move(pieces));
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
    const QString shown = Abridged(path, beside);
    // Should a "..." within a path still make the two read alike, the whole
    // path tells them apart.
    if (beside.isEmpty() || beside == path || shown != Abridged(beside, path))
        return shown;
    return Printable(path);
}
