// Audio, reboot and reset commands, and the login loop of the worker pool.
#include "device/KSNDevice.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include "device/DeviceErrorSink.h"
#include "device/DeviceOperations.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/ThreadWithFinishedEvent.h"
#include "device/WorkTicket.h"
#include "device/session/TCPSocketPlus.h"

void KSNDevice::Reboot()
{
    m_context.Rebooting = true;
    m_loadPart->ForgetParameters();
    m_context.WorkToDo = int(WorkTasks::Idle);
    m_loadPart->Operations().Reboot();
}

void KSNDevice::Reset()
{
    m_loadPart->Operations().Reset();
    m_context.Changed = Change::Reset;
    Reboot();
}

void KSNDevice::RunOnDeviceThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread()) {
        if (!m_context.Closed)
            work();
        return;
    }
    // Posted, never waited for: the device's thread goes on with its events. A
    // call still queued when the device is deleted dies with it (the pool keeps
    // the device alive while its item runs); a closed device runs nothing.
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)] {
            if (m_context.Closed)
                return;
            try {
                work();
            } catch (...) {
                DeviceErrorSink::Report(std::current_exception(), "KSNDevice::RunOnDeviceThread");
            }
        },
        Qt::QueuedConnection);
}

void KSNDevice::CancelWork(int boundMs)
{
    if (m_context.Work.CancelAll(boundMs) > 0)
        qWarning().noquote() << "A work item of" << m_context.Name << m_context.Parameters.IPAddress
                             << "is still running at close";
}

void KSNDevice::LoginLoop_Threaded()
{
    QElapsedTimer clock;
    clock.start();
    const int task = m_context.WorkToDo.load();
    if (task != int(WorkTasks::ConnectToBox) && task != int(WorkTasks::LoginLoop))
        return;
    const qint64 limit = m_context.Timings.LoginLoopMs + QRandomGenerator::global()->bounded(100, 1001);
    for (;;) {
        if (m_session->SessionUp()) {
            m_context.WorkToDo = int(WorkTasks::Idle);
            return;
        }
        if (m_context.Closed || QThread::currentThread()->isInterruptionRequested()
            || clock.elapsed() > limit) {
            m_context.WorkToDo = int(WorkTasks::Idle);
            RunOnDeviceThread([this] { m_session->EndLoginLoop(); });
            return;
        }
        RunOnDeviceThread([this] {
            // Only one attempt at a time: the running one ends first.
            if (!m_session->SessionUp() && !m_session->AttemptingLogin()) {
                m_session->SetAttemptingLogin(true);
                m_session->AttemptConnection();
            }
        });
        QThread::msleep(20);
    }
}
