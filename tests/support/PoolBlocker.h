#pragma once

#include <QSemaphore>

// Every worker of Qt's global thread pool held until released, so work started
// on the pool meanwhile waits. Releases the workers when it goes.
class PoolBlocker
{
public:
    PoolBlocker();
    ~PoolBlocker();
    PoolBlocker(const PoolBlocker&) = delete;
    PoolBlocker& operator=(const PoolBlocker&) = delete;

    void Release();

private:
    int m_threads;
    QSemaphore m_started;
    QSemaphore m_release;
    bool m_released = false;
};
