#pragma once

#include <QList>

#include <sys/resource.h>

// Leaves this process without a free file handle while it lives (or until
// Release): the limit goes down to a few hundred and every handle below it is
// taken. The next accept, open or socket fails with EMFILE.
class NoFileHandlesLeft
{
public:
    NoFileHandlesLeft();
    ~NoFileHandlesLeft();
    NoFileHandlesLeft(const NoFileHandlesLeft&) = delete;
    NoFileHandlesLeft& operator=(const NoFileHandlesLeft&) = delete;

    // Gives the handles back and restores the limit; true when the limit came back.
    bool Release();
    // Handles it took: none means the process was never out of them.
    int Taken() const { return int(m_filler.size()); }

private:
    rlimit m_saved {};
    bool m_limited = false;
    QList<int> m_filler;
};
