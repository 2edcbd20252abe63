// Audio, reboot and reset commands, and the login loop of the worker pool.
#include "device/KSNDevice.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include "device/TCPSocketPlus.h"
#include "device/ThreadWithFinishedEvent.h"

void KSNDevice::SetAudioDelay(qint64 delay)
{
    Write(QStringLiteral("AUD_DLY_SET_VALUE ") + QString::number(delay));
}

void KSNDevice::SetVolumeLevelBoth(qint64 level)
{
    Write(QStringLiteral("./vol_bth_set.sh ") + QString::number(level));
    m_p.SettingVolume = true;
    m_p.ParameterStep = ParameterLoad::CecProbe;
    Write(QStringLiteral("./volume_read.sh"));
    // An extender that never answers must not leave the device waiting for good:
    // the read-back then ends without a volume change.
    m_tonwellReadTimer->disconnect(this);
    connect(m_tonwellReadTimer, &QTimer::timeout, this, [this] {
        if (!m_p.SettingVolume || m_p.ParameterStep != ParameterLoad::CecProbe)
            return;
        qWarning().noquote() << "No reply to the volume read for" << m_myName << m_p.IPAddress;
        m_p.SettingVolume = false;
        m_p.ParameterStep = ParameterLoad::Finishing;
    });
    m_tonwellReadTimer->start(m_timings.ReplyReadMs);
}

QString KSNDevice::SetAndConfirmLumoAudioDelay(qint64, bool)
{
    return {};
}

void KSNDevice::Reboot()
{
    m_rebooting = true;
    m_parametersLoaded = false;
    m_workToDo = int(WorkTasks::Idle);
    Write(QStringLiteral("reboot"));
    if (m_p.IPAddress.left(7) == QLatin1String("169.254")) {
        m_p.IPAddress.clear();
        m_p.SubnetMask.clear();
        m_p.Gateway.clear();
    }
}

void KSNDevice::Reset()
{
    Write(QStringLiteral("./reset_to_default.sh"));
    m_p.IPAddress.clear();
    m_p.SubnetMask.clear();
    m_p.Gateway.clear();
    m_aasecs = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) * 1000.0;
    m_changed = Change::Reset;
    Reboot();
}

void KSNDevice::RunOnDeviceThread(const std::function<void()>& work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // The shell talk belongs to the device's thread; the worker waits for it and
    // gets back anything it threw.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        this,
        [&work, &failure] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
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
        bool connected = false;
        RunOnDeviceThread([this, &connected] {
            // Only one attempt at a time: wait for the running one to end.
            connected = m_tcpSock && m_tcpSock->SockConnected();
            if (!connected && !m_attemptingLogin && !m_closed) {
                m_attemptingLogin = true;
                AttemptConnection();
            }
        });
        if (connected) {
            m_workToDo = int(WorkTasks::Idle);
            return;
        }
        if (QThread::currentThread()->isInterruptionRequested() || clock.elapsed() > limit) {
            m_workToDo = int(WorkTasks::Idle);
            RunOnDeviceThread([this] {
                m_attemptingLogin = false;
                emit ConnectionFailed();
            });
            return;
        }
        QThread::msleep(20);
    }
}
