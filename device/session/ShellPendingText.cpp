/*
 * Holds shell text that has arrived but is not yet read. m_base counts every byte removed from the
 * front, so OffsetOf maps a stream position to an index in m_text. The scan marks move left with
 * each removal.
 */
#include "device/session/ShellPendingText.h"

#include <algorithm>
#include <utility>

QByteArray ShellPendingText::Consume(qsizetype count)
{
    // Taking everything also resets the scan marks and the pending login word; a partial take
    // leaves that flag as it is.
    if (count < 0 || count >= m_text.size()) {
        const QByteArray all = std::exchange(m_text, QByteArray());
        m_base += all.size();
        m_scanned = 0;
        m_scanFrom = 0;
        m_loginWordPending = false;
        return all;
    }
    QByteArray front = m_text.first(count);
    DropFront(count);
    return front;
}

void ShellPendingText::DropFront(qsizetype count)
{
    m_text.remove(0, count);
    m_base += count;
    // Marks keep their place in the text: with m_scanned at 10, dropping 4 leaves 6 and dropping
    // 12 leaves 0.
    m_scanned = std::max<qsizetype>(0, m_scanned - count);
    m_scanFrom = std::max<qsizetype>(0, m_scanFrom - count);
}

void ShellPendingText::Clear()
{
    m_base += m_text.size();
    m_text.clear();
    m_scanned = 0;
    m_scanFrom = 0;
    m_loginWordPending = false;
}

QByteArray ShellPendingText::Lookahead() const
{
    if (m_scanFrom > 0)
        return m_text.sliced(std::min(m_scanFrom, m_text.size()));
    return m_text;
}

qsizetype ShellPendingText::OffsetOf(qint64 streamAt) const
{
    return qsizetype(std::max<qint64>(0, streamAt - m_base));
}

ShellPendingText::Drop ShellPendingText::Bound(qsizetype keep)
{
    // With 150 bytes and keep at 100, the oldest 50 go; a keep of 0 or below empties the text
    // through Clear.
    const qsizetype excess = m_text.size() - std::max<qsizetype>(keep, 0);
    if (excess <= 0)
        return {};
    // Drops less than 10 s apart are one episode.
    constexpr qint64 EpisodeGapMs = 10000;
    const bool newEpisode = !m_lastDrop.isValid() || m_lastDrop.elapsed() > EpisodeGapMs;
    m_lastDrop.start();
    m_bytesDropped += excess;
    if (excess >= m_text.size())
        Clear();
    else
        DropFront(excess);
    return { true, newEpisode };
}
