/*
 * When a span's notes are all counted, its peak moves to m_previous and a new span starts.
 */
#include "device/picture/RecentPeak.h"

#include <algorithm>

void RecentPeak::Note(qsizetype size, int span)
{
    m_current = std::max(m_current, size);
    if (++m_notes < std::max(span, 1))
        return;
    m_previous = m_current;
    m_current = 0;
    m_notes = 0;
}

qsizetype RecentPeak::Peak() const
{
    return std::max(m_current, m_previous);
}
