#include "device/TimingBlockScanner.h"

#include <QLatin1String>

#include <algorithm>

namespace {
bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsLetter(QChar c)
{
    const char16_t folded = c.unicode() | 0x20;
    return folded >= u'a' && folded <= u'z';
}

bool IsSign(QChar c)
{
    return c == u'+' || c == u'-';
}

// The width of a timing line: "timing=[" A "] " B "x" C "[ip]@" D "Hz H[+-] V[+-]",
// where A to D are any texts ending in a digit and B is the width. Where several
// splits fit, each of A, B and C is as long as it can be, in that order, as the
// greedy pattern of this line takes it; worked out in one pass from each end.
std::optional<QStringView> TimingLineWidth(QStringView line)
{
    constexpr qsizetype head = 8; // "timing=["
    const qsizetype n = line.size();
    if (n < head + 17 || !line.startsWith(QLatin1String("timing=["), Qt::CaseInsensitive))
        return std::nullopt;
    const QStringView tail = line.last(8);
    if (!tail.startsWith(QLatin1String("Hz H"), Qt::CaseInsensitive) || !IsSign(tail[4]) || tail[5] != u' '
        || (tail[6] != u'V' && tail[6] != u'v') || !IsSign(tail[7]))
        return std::nullopt;
    const qsizetype lastOfD = n - 9;
    if (!IsDigit(line[lastOfD]))
        return std::nullopt;
    // The last "[ip]@" with a digit before it and a non-empty D after it.
    qsizetype r = lastOfD - 2;
    for (; r > head; --r) {
        const char16_t c = line[r].unicode() | 0x20;
        if ((c == u'i' || c == u'p') && line[r + 1] == u'@' && IsDigit(line[r - 1]))
            break;
    }
    // The last "x" with a digit before it and a non-empty C after it.
    qsizetype q = r - 2;
    for (; q > head; --q) {
        if ((line[q] == u'x' || line[q] == u'X') && IsDigit(line[q - 1]))
            break;
    }
    // The last "] " with a digit before it, a non-empty A and a non-empty B.
    qsizetype p = q - 3;
    for (; p > head; --p) {
        if (line[p] == u']' && line[p + 1] == u' ' && IsDigit(line[p - 1]))
            break;
    }
    if (p <= head)
        return std::nullopt;
    return line.sliced(p + 2, q - (p + 2));
}

// "type=" and a word, maybe a blank, maybe a text ending in a digit.
bool IsTypeLine(QStringView line)
{
    if (!line.startsWith(QLatin1String("type="), Qt::CaseInsensitive))
        return false;
    const QStringView rest = line.sliced(5);
    const qsizetype n = rest.size();
    if (n == 0)
        return false;
    if (IsLetter(rest[n - 1]))
        return true;
    if (rest[n - 1] == u' ')
        return n >= 2 && IsLetter(rest[n - 2]);
    if (!IsDigit(rest[n - 1]))
        return false;
    return std::any_of(rest.begin(), rest.end() - 1, IsLetter);
}

bool IsHdcpLine(QStringView line)
{
    if (line.size() != 6 || !line.startsWith(QLatin1String("HDCP="), Qt::CaseInsensitive))
        return false;
    const char16_t c = line[5].unicode() | 0x20;
    return c == u'y' || c == u'n';
}

bool IsColorDepthLine(QStringView line)
{
    constexpr qsizetype head = 12; // "color depth="
    return line.size() > head && line.startsWith(QLatin1String("color depth="), Qt::CaseInsensitive)
        && IsDigit(line.back());
}
} // namespace

// Only the lines from each echo to the next prompt are looked at, so the cost
// grows with the text and not with how near a reply comes to matching.
std::optional<QStringView> TimingBlockScanner::FirstBlockWidth(
    QStringView text, QStringView command, QStringView prompt)
{
    for (qsizetype at = text.indexOf(command, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(command, at + 1, Qt::CaseInsensitive)) {
        qsizetype pos = at + command.size();
        QStringView lines[4];
        bool complete = true;
        for (QStringView& line : lines) {
            if (pos >= text.size() || text[pos] != u'\n') {
                complete = false;
                break;
            }
            const qsizetype start = pos + 1;
            pos = text.indexOf(u'\n', start);
            if (pos < 0) {
                complete = false;
                break;
            }
            line = text.sliced(start, pos - start);
        }
        if (!complete || !text.sliced(pos + 1).startsWith(prompt, Qt::CaseInsensitive))
            continue;
        if (!IsTypeLine(lines[1]) || !IsHdcpLine(lines[2]) || !IsColorDepthLine(lines[3]))
            continue;
        if (const auto width = TimingLineWidth(lines[0]))
            return width;
    }
    return std::nullopt;
}
