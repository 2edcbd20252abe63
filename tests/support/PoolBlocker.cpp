/*
 * Starts one task per pool thread; each signals started, waits on release, then signals left, so
 * the constructor returns only once every worker is held.
 */
#include "tests/support/PoolBlocker.h"

#include <QThreadPool>

PoolBlocker::PoolBlocker()
    : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    , m_gates(std::make_shared<Gates>())
{
    for (int i = 0; i < m_threads; ++i) {
        QThreadPool::globalInstance()->start([gates = m_gates] {
            gates->started.release();
            gates->release.acquire();
            gates->left.release();
        });
    }
    m_gates->started.acquire(m_threads);
}

PoolBlocker::~PoolBlocker()
{
    Release();
    // The next blocker needs every worker free again.
    m_gates->left.acquire(m_threads);
}

void PoolBlocker::Release()
{
    if (m_released)
        return;
    // Set first, so a later call, such as the destructor's, releases nothing twice.
    m_released = true;
    m_gates->release.release(m_threads);
}
