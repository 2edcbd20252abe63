#pragma once

class ThreadWithFinishedEvent;

// A unit of work the worker pool runs on one of its threads, in the order
// InitializeItem, DoWork, WorkCompleted. What one of them throws goes to the pool.
class WorkItem
{
public:
    virtual ~WorkItem() = default;
    virtual void InitializeItem() = 0;
    virtual void WorkCompleted() = 0;
    virtual void DoWork(ThreadWithFinishedEvent* thread) = 0;
};
