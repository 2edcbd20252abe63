// Receive handler, parameter-step timer and the end-of-load reports.
#include "device/KSNDevice.h"

#include <QDebug>
#include <QTimer>

#include "device/DeviceErrorSink.h"
#include "device/TCPSocketPlus.h"

void KSNDevice::TCPDataAvailable(TCPSocketPlus* socket)
{
    if (socket != m_tcpSock || m_closed)
        return;
    try {
        const QString pending = ParameterLoad::NormalizedText(Lookahead());
        if (!m_didLogin && pending.contains(QLatin1String("login"))) {
            Purge();
            SendLine("root\n"); // the login answer: no password is ever sent
            m_didLogin = true;
            m_connected = true;
        }
        if (!m_loggedIn && ParameterLoad::NormalizedText(Lookahead()).contains(QLatin1String("BusyBox")))
            m_loggedIn = true;
        ReleaseQueueIfReady(pending);
        // A running read sees the arrival first.
        CheckShellWait();
        ++m_shellArrivalsHandled;
        if (m_p.ParameterStep == ParameterLoad::Idle || m_closed)
            return;
        switch (m_load->HandleArrival()) {
        case ParameterLoad::Outcome::LoadEnded:
            EndOfLoad();
            break;
        case ParameterLoad::Outcome::VolumeChanged:
            m_volumeReadTimer->stop();
            emit VolumeChanged(m_p.VolumeLevel);
            break;
        case ParameterLoad::Outcome::None:
            break;
        }
    } catch (...) {
        DeviceErrorSink::Report(std::current_exception(), "KSNDevice::TCPDataAvailable");
    }
}

void KSNDevice::ParameterTimer_Action()
{
    if (m_closed)
        return;
    m_p.ParameterStep = m_connectLite ? ParameterLoad::Finishing : ParameterLoad::StartFullLoad;
    m_parameterTimer->setInterval(m_timings.ParameterRestartMs);
    m_loadingParameters = true;
    if (!m_tcpSock || !m_tcpSock->SockConnected()) {
        StartAttemptTimer();
        return;
    }
    m_load->Begin();
}

void KSNDevice::EndOfLoad()
{
    m_loadingParameters = false;
    m_p.GotGuestMode = false;
    m_workToDo = int(WorkTasks::Idle);
    m_parametersLoaded = true;
    m_parameterTimer->stop();
    m_uiUpdateTimer->start();
    m_p.InitialDelay = QStringLiteral("-1");
    if (m_hwTypeTimer) {
        m_hwTypeTimer->stop();
        m_hwTypeTimer->deleteLater();
    }
    m_hwTypeTimer = new QTimer(this);
    m_hwTypeTimer->setSingleShot(true);
    m_hwTypeTimer->setInterval(0);
    connect(m_hwTypeTimer, &QTimer::timeout, this, &KSNDevice::RaiseHardwareTypeEventMethod);
    m_hwTypeTimer->start();
}

void KSNDevice::ThreadSafe_UIUpdateMethod()
{
    m_p.ParameterStep = ParameterLoad::Idle;
    emit ParametersLoaded();
}

void KSNDevice::RaiseHardwareTypeEventMethod()
{
    emit HardwareTypeDetermined(m_p.Hardware);
}
