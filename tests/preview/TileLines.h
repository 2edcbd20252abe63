#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// lines hold the start of each of text's paragraphs in turn, at least their
// first, nothing else; a line ending in the mark ("…") ends its paragraph's
// part, and the last one ends with it where paragraphs are left out.
inline bool HoldsEachParagraphsStart(const QStringList& lines, const QString& text)
{
    const QChar mark(0x2026);
    const auto letters = [](QString all) { return all.remove(QLatin1Char(' ')); };
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    qsizetype next = 0;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        if (next == lines.size())
            return p > 0 && lines.last().endsWith(mark);
        const QString whole = letters(paragraphs[p]);
        QString shown;
        while (next < lines.size()) {
            QString line = letters(lines[next++]);
            const bool cut = line.endsWith(mark);
            if (cut)
                line.chop(1);
            shown += line;
            if (cut || shown == whole)
                break;
        }
        if (!whole.startsWith(shown)
            || (shown.isEmpty() && !whole.isEmpty() && !lines[next - 1].endsWith(mark)))
            return false;
    }
    return next == lines.size();
}
