/*
 * Lets subclasses or an attached handler supply the thread's body. A body that returns normally
 * leads to ThreadFinished through a call queued to this object; one that throws is reported and
 * emits nothing.
 */
#include "device/ThreadWithFinishedEvent.h"

#include <QMetaObject>

#include <exception>

#include "device/DeviceErrorSink.h"

ThreadWithFinishedEvent::ThreadWithFinishedEvent(QObject* parent)
    : QThread(parent)
{
}

ThreadWithFinishedEvent::~ThreadWithFinishedEvent()
{
    requestInterruption();
    // The body is asked to stop and waited for, so the QThread is never destroyed while it runs.
    wait();
}

void ThreadWithFinishedEvent::Run()
{
    if (m_runHandler)
        m_runHandler(this);
}

void ThreadWithFinishedEvent::run()
{
    try {
        Run();
    } catch (...) {
        DeviceErrorSink::Report(std::current_exception(), "ThreadWithFinishedEvent::Run");
        return;
    }
    // Reported from the owner's event loop, after the body has returned.
    QMetaObject::invokeMethod(
        this, [this] { FinishTimerAction(); }, Qt::QueuedConnection);
}

void ThreadWithFinishedEvent::FinishTimerAction()
{
    emit ThreadFinished(this);
}
