// Audio, reboot and reset commands, and the device's work for the worker pool.
#include "device/KSNDevice.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>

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
}

QString KSNDevice::SetAndConfirmLumoAudioDelay(qint64, bool)
{
    return {};
}

void KSNDevice::Reboot()
{
    m_rebooting = true;
    m_parametersLoaded = false;
    m_workToDo = TaskIdle;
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

void KSNDevice::DoWork(ThreadWithFinishedEvent* thread)
{
    RunOnDeviceThread([this, thread] { SetWorkThread(thread); });
    switch (m_workToDo.load()) {
    case TaskConnect:
        RunOnDeviceThread([this] { ConnectToBox(m_timings.ShellPort); });
        break;
    case TaskReadSerialMode:
        RunOnDeviceThread([this] { GetSerialMode(); });
        break;
    case TaskLoginLoop: {
        bool connected = false;
        RunOnDeviceThread([this, &connected] { connected = AttemptConnection(); });
        if (!connected) {
            RunOnDeviceThread([this] {
                // The attempt may have come up meanwhile.
                if (!m_tcpSock || !m_tcpSock->SockConnected())
                    m_connected = false;
            });
            LoginLoop_Threaded();
        }
        break;
    }
    case TaskFirmwareUpdate: // uploads: minimal case so the upload runs; the dispatcher's own merges over it
        FWUpdateMethod();
        break;
    case TaskReboot:
        RunOnDeviceThread([this] { Reboot(); });
        break;
    case TaskReset:
        RunOnDeviceThread([this] { Reset(); });
        break;
    default:
        // The other tasks belong to the device commands built elsewhere.
        break;
    }
}

void KSNDevice::LoginLoop_Threaded()
{
    QElapsedTimer clock;
    clock.start();
    const int task = m_workToDo.load();
    if (task != TaskConnect && task != TaskLoginLoop)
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
            m_workToDo = TaskIdle;
            return;
        }
        if (QThread::currentThread()->isInterruptionRequested() || clock.elapsed() > limit) {
            m_workToDo = TaskIdle;
            RunOnDeviceThread([this] {
                m_attemptingLogin = false;
                emit ConnectionFailed();
            });
            return;
        }
        QThread::msleep(20);
    }
}
