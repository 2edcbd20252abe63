#pragma once

#include <QSemaphore>

#include <memory>

// Every worker of Qt's global thread pool held until released, so work started
// on the pool meanwhile waits. Releases the workers when it goes, and waits
// until each has let go of it.
class PoolBlocker
{
public:
    PoolBlocker();
    ~PoolBlocker();
    PoolBlocker(const PoolBlocker&) = delete;
    PoolBlocker& operator=(const PoolBlocker&) = delete;

    void Release();

private:
    // Shared with the workers: one may still be waking in acquire() when the
    // blocker goes, and a semaphore freed under it would leave that worker
    // waiting on whatever is allocated next at that address.
    struct Gates
    {
        QSemaphore started;
        QSemaphore release;
        QSemaphore left;
    };

    int m_threads;
    std::shared_ptr<Gates> m_gates;
    bool m_released = false;
};
