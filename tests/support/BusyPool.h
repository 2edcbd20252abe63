#pragma once

#include <QList>

#include <memory>

// Every worker of the process's pool held busy until released, so work queued
// meanwhile waits in the queue. Releases the workers when it goes.
class BusyPool
{
public:
    BusyPool();
    ~BusyPool();
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;

    // True once every worker holds one of the gates.
    bool WaitAllHeld(int timeoutMs = 5000) const;
    void Release();

    // True once no worker of the pool runs anything: nothing of a test is left
    // running when the process ends.
    static bool WaitIdle(int timeoutMs = 10000);

private:
    class Gate;
    QList<std::shared_ptr<Gate>> m_gates;
};
