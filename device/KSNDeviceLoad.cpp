// The shell arrivals as the load sees them, the parameter-step timer and the
// end-of-load reports.
#include "device/KSNDevice.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

#include "device/DeviceErrorSink.h"
#include "device/KSNDeviceSession.h"

void KSNDevice::HandleShellArrival(qint64 windowAt)
{
    const auto window = [this, windowAt] { return m_session->PendingOffsetOf(windowAt); };
    // A running read sees the arrival first.
    CheckShellWait(window());
    ++m_shellArrivalsHandled;
    if (m_closed)
        return;
    if (m_p.ParameterStep == ParameterLoad::Idle) {
        m_session->BoundShellText();
        return;
    }
    m_session->SetScanFrom(window());
    const ParameterLoad::Outcome outcome = m_load->HandleArrival();
    m_session->SetScanFrom(0);
    switch (outcome) {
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
    m_session->BoundShellText();
}

bool KSNDevice::ShellStepWaiting() const
{
    return m_p.ParameterStep != ParameterLoad::Idle || m_waitThen || m_readRunning || !m_readQueue.isEmpty();
}

void KSNDevice::BeginSessionLoad()
{
    m_zeroWidthAsked = false;
    m_parametersLoaded = false;
    m_parameterTimer->setInterval(0);
    m_parameterTimer->start();
}

void KSNDevice::ForgetParameters()
{
    m_parametersLoaded = false;
}

void KSNDevice::ParameterTimer_Action()
{
    if (m_closed)
        return;
    m_p.ParameterStep = m_connectLite ? ParameterLoad::Finishing : ParameterLoad::StartFullLoad;
    m_parameterTimer->setInterval(m_timings.ParameterRestartMs);
    m_loadingParameters = true;
    if (!m_session->Connected1().value_or(false)) {
        m_session->StartAttemptTimer();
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
