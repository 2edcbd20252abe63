/*
 * Lowers the soft RLIMIT_FSIZE and ignores SIGXFSZ while the object lives, so a write past the cap
 * fails instead of ending the process; the destructor restores the old limit and handler.
 */
#include "tests/support/FileSizeLimit.h"

#include <csignal>

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN); // fail the write instead of ending the test
    getrlimit(RLIMIT_FSIZE, &m_previous);
    rlimit limit = m_previous;
    limit.rlim_cur = bytes;
    // Only the soft limit changes, so it fails if bytes exceeds the hard limit without privilege;
    // IsActive reports the outcome.
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousHandler);
}

bool FileSizeLimit::IsActive() const
{
    return m_active;
}
