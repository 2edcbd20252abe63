/*
 * Lowers the soft handle limit to at most 512, then duplicates standard input until dup fails,
 * holding every copy; Release closes them and restores the saved limit.
 */
#include "tests/support/NoFileHandlesLeft.h"

#include <algorithm>
#include <unistd.h>

NoFileHandlesLeft::NoFileHandlesLeft()
{
    if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
        return;
    rlimit low = m_saved;
    low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 512);
    m_limited = setrlimit(RLIMIT_NOFILE, &low) == 0;
    // With standard input closed, dup fails at once and nothing is taken.
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        m_filler.append(fd);
}

NoFileHandlesLeft::~NoFileHandlesLeft()
{
    Release();
}

bool NoFileHandlesLeft::Release()
{
    for (int fd : std::as_const(m_filler))
        close(fd);
    m_filler.clear();
    if (!m_limited)
        return true;
    m_limited = false;
    return setrlimit(RLIMIT_NOFILE, &m_saved) == 0;
}
