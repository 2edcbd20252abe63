/*
 * Keeps repeated warnings from flooding the log, per source and kind. Warn keeps one entry per key
 * in a hash under a mutex, writes a key's first warning at once, and only counts later ones until
 * its window has passed. The next warning after that writes one line carrying the count. Flush and
 * the destructor write a count line for each key still holding warnings. The sink is always called
 * outside the lock, so a sink that warns again does not deadlock.
 */
#include "device/RepeatedWarnings.h"

#include <QDebug>
#include <QElapsedTimer>

#include <utility>

// A zero or negative window becomes 1 ms.
RepeatedWarnings::RepeatedWarnings(qint64 windowMs, Clock clock, Sink sink)
    : m_windowMs(std::max<qint64>(windowMs, 1))
    , m_clock(std::move(clock))
    , m_sink(std::move(sink))
{
    if (!m_clock) {
        // The timer is held by a shared_ptr because the lambda has to be copyable to live in a
        // std::function.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
    if (!m_sink)
        m_sink = [](const QString& line) { qWarning().noquote() << line; };
}

RepeatedWarnings::~RepeatedWarnings()
{
    Flush();
}

QString RepeatedWarnings::Line(const QString& text, int count) const
{
    if (count <= 1)
        return text;
    // The window is rounded up to whole seconds: 1500 ms with count 5 gives "text (5 times in the
    // last 2 s)".
    return text + QStringLiteral(" (%1 times in the last %2 s)").arg(count).arg((m_windowMs + 999) / 1000);
}

void RepeatedWarnings::Warn(const QString& source, const QString& kind, const QString& text)
{
    QString line;
    {
        const std::lock_guard lock(m_mutex);
        const qint64 now = m_clock();
        // The NUL separator keeps source "ab" with kind "c" apart from source "a" with kind "bc".
        const QString key = source + QChar(0) + kind;
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            m_entries.insert(key, Entry { now, 0, {} });
            line = text;
        } else if (now - it->windowStart < m_windowMs) {
            ++it->held;
            it->lastText = text;
            return;
        } else {
            // The +1 counts this warning too: 3 held, then a fourth after the window, gives "(4
            // times ...)". The window then restarts now.
            line = Line(text, it->held + 1);
            *it = Entry { now, 0, {} };
        }
    }
    m_sink(line);
}

void RepeatedWarnings::Flush()
{
    QStringList lines;
    {
        const std::lock_guard lock(m_mutex);
        for (Entry& entry : m_entries) {
            if (entry.held > 0)
                lines.append(Line(entry.lastText, entry.held));
            // Only the count is reset; the window start stays, so later warnings in the same
            // window are still held.
            entry.held = 0;
        }
    }
    for (const QString& line : std::as_const(lines))
        m_sink(line);
}
