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
    m_rebooting = true;
    m_loadPart->ForgetParameters();
    m_workToDo = int(WorkTasks::Idle);
    m_loadPart->Operations().Reboot();
}

void KSNDevice::Reset()
{
    m_loadPart->Operations().Reset();
    m_changed = Change::Reset;
    Reboot();
}

void KSNDevice::RunOnDeviceThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread()) {
        if (!m_closed)
            work();
        return;
    }
    // Posted, never waited for: the device's thread goes on with its events. A
    // call still queued when the device is deleted dies with it (the pool keeps
    // the device alive while its item runs); a closed device runs nothing.
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)] {
            if (m_closed)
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
    QList<std::shared_ptr<WorkTicket>> tickets;
    {
        std::lock_guard lock(m_workMutex);
        for (const std::weak_ptr<WorkTicket>& each : std::as_const(m_workTickets)) {
            if (auto ticket = each.lock())
                tickets.append(ticket);
        }
    }
    const QDeadlineTimer deadline
        = boundMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(boundMs);
    for (const std::shared_ptr<WorkTicket>& ticket : std::as_const(tickets)) {
        const qint64 left = deadline.isForever() ? -1 : std::max<qint64>(deadline.remainingTime(), 0);
        if (!ticket->Cancel(static_cast<int>(left)))
            qWarning().noquote() << "A work item of" << m_myName << m_p.IPAddress
                                 << "is still running at close";
    }
}

void KSNDevice::LoginLoop_Threaded()
{
    QElapsedTimer clock;
    clock.start();
    const int task = m_workToDo.load();
    if (task != int(WorkTasks::ConnectToBox) && task != int(WorkTasks::LoginLoop))
        return;
    const qint64 limit = m_timings.LoginLoopMs + QRandomGenerator::global()->bounded(100, 1001);
    for (;;) {
        if (m_session->SessionUp()) {
            m_workToDo = int(WorkTasks::Idle);
            return;
        }
        if (m_closed || QThread::currentThread()->isInterruptionRequested() || clock.elapsed() > limit) {
            m_workToDo = int(WorkTasks::Idle);
            RunOnDeviceThread([this] {
                m_session->SetAttemptingLogin(false);
                emit ConnectionFailed();
            });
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
