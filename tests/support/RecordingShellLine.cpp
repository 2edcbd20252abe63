#include "tests/support/RecordingShellLine.h"

#include <algorithm>
#include <utility>

bool RecordingShellLine::Write(const QString& text)
{
    m_written.append(text);
    return true;
}

// As the session's: a read takes all that is pending, whatever the scan start.
QByteArray RecordingShellLine::ReadAll()
{
    m_scanFrom = 0;
    return std::exchange(m_pending, QByteArray());
}

QByteArray RecordingShellLine::Lookahead()
{
    if (m_scanFrom > 0)
        return m_pending.sliced(std::min(m_scanFrom, m_pending.size()));
    return m_pending;
}
