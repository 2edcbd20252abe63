#include "tests/support/PoolBlocker.h"

#include <QThreadPool>

PoolBlocker::PoolBlocker()
    : m_threads(QThreadPool::globalInstance()->maxThreadCount())
{
    for (int i = 0; i < m_threads; ++i) {
        QThreadPool::globalInstance()->start([this] {
            m_started.release();
            m_release.acquire();
        });
    }
    m_started.acquire(m_threads);
}

PoolBlocker::~PoolBlocker()
{
    Release();
}

void PoolBlocker::Release()
{
    if (m_released)
        return;
    m_released = true;
    m_release.release(m_threads);
}
