#pragma once

#include <QString>

#include <memory>
#include <optional>

class QObject;
class ThreadWithFinishedEvent;
class WorkTicket;

// A unit of work the worker pool runs on one of its threads, in the order
// InitializeItem, DoWork, WorkCompleted. What one of them throws goes to the pool.
// The pool knows items only through this face.
class WorkItem
{
public:
    virtual ~WorkItem() = default;
    virtual void InitializeItem() = 0;
    virtual void WorkCompleted() = 0;
    virtual void DoWork(ThreadWithFinishedEvent* thread) = 0;
    // Every run queued for the item, as it is queued (any thread): an item that
    // can go away keeps them, so it can cancel what has not run yet.
    virtual void TrackWork(const std::shared_ptr<WorkTicket>&) { }
    // The object the pool remembers as queued, for as long as it lives; null
    // when the item is not one to remember.
    virtual QObject* QueuedObject() { return nullptr; }
    // The label the running worker takes over for this run (and the item's own
    // is reset); nullopt leaves the worker's label as it was.
    virtual std::optional<QString> TakeDebugThreadIdentifier() { return std::nullopt; }
};
