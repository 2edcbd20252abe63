#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

// Keeps a flood of one warning from flooding the log: the first warning of a
// kind from a source is written at once; those that follow within the window
// are only counted, and the first one after the window is written as one line
// with that count. Plain class; safe to share between threads.
class RepeatedWarnings final
{
public:
    static constexpr qint64 DefaultWindowMs = 10000;

    using Clock = std::function<qint64()>; // milliseconds, never decreasing
    using Sink = std::function<void(const QString& line)>;

    // Without a clock the monotonic clock is used, without a sink qWarning().
    explicit RepeatedWarnings(qint64 windowMs = DefaultWindowMs, Clock clock = {}, Sink sink = {});
    // Writes what is still counted.
    ~RepeatedWarnings();
    Q_DISABLE_COPY_MOVE(RepeatedWarnings)

    void Warn(const QString& source, const QString& kind, const QString& text);
    // Writes one line for every kind with warnings counted but not written yet.
    void Flush();

private:
    struct Entry
    {
        qint64 windowStart = 0;
        int held = 0; // counted since the last line, not written
        QString lastText;
    };

    QString Line(const QString& text, int count) const;

    qint64 m_windowMs;
    Clock m_clock;
    Sink m_sink;
    std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};
