#pragma once

#include <QtGlobal>

// The largest of the sizes noted lately: over the current span of notes and
// the whole span before it. A size noted at least once per span stays the
// peak; one that stops coming is forgotten after one to two spans of others.
// Not thread-safe.
class RecentPeak final
{
public:
    // span: notes per span, at least 1; may change from note to note.
    void Note(qsizetype size, int span);
    qsizetype Peak() const;

private:
    qsizetype m_current = 0;
    qsizetype m_previous = 0;
    int m_notes = 0;
};
