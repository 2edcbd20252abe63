#pragma once

#include <QByteArray>
#include <QElapsedTimer>

// The shell session's text not yet taken by a read: where it starts in the
// session's stream, how much of it the arrival checks have looked at, and
// what was dropped of it to keep it bounded.
class ShellPendingText final
{
public:
    const QByteArray& Bytes() const { return m_text; }
    qsizetype Size() const { return m_text.size(); }
    bool IsEmpty() const { return m_text.isEmpty(); }
    void Append(const QByteArray& bytes) { m_text += bytes; }

    // Takes count bytes (all: -1) off the front.
    QByteArray Consume(qsizetype count = -1);
    // Takes count bytes (fewer than there are) off the front, returning nothing.
    void DropFront(qsizetype count);
    void Clear();
    // What the reads and steps see: from the scan start on while it is set.
    QByteArray Lookahead() const;

    // How much the arrival checks have looked at.
    qsizetype Scanned() const { return m_scanned; }
    void SetScanned(qsizetype scanned) { m_scanned = scanned; }
    // While > 0, the reads and steps see the text from here on.
    void SetScanFrom(qsizetype from) { m_scanFrom = from; }
    // Where the text starts in the session's stream, and where a place in the
    // stream is in the text (0 when already taken).
    qint64 Base() const { return m_base; }
    qsizetype OffsetOf(qint64 streamAt) const;
    // A login word was seen and not yet taken.
    bool LoginWordPending() const { return m_loginWordPending; }
    void SetLoginWordPending() { m_loginWordPending = true; }

    // Drops the oldest text beyond keep bytes; true when it dropped, and
    // whether the drop begins a new episode (none in the 10 s before).
    struct Drop
    {
        bool Dropped = false;
        bool NewEpisode = false;
    };
    Drop Bound(qsizetype keep);
    qint64 BytesDropped() const { return m_bytesDropped; }

private:
    QByteArray m_text;
    qsizetype m_scanned = 0;
    qsizetype m_scanFrom = 0;
    qint64 m_base = 0;
    bool m_loginWordPending = false;
    qint64 m_bytesDropped = 0;
    QElapsedTimer m_lastDrop;
};
