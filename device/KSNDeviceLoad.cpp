// Receive handler, parameter-step timer and the end-of-load reports.
#include "device/KSNDevice.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

#include "device/DeviceErrorSink.h"
#include "device/TCPSocketPlus.h"

void KSNDevice::TCPDataAvailable(TCPSocketPlus* socket)
{
    if (socket != m_tcpSock || m_closed)
        return;
    try {
        TakeShellBytes();
        // The login checks look only at what came since they last looked, with
        // enough of the text before it for a word split between two arrivals.
        constexpr qsizetype Overlap = 32;
        const qsizetype scanned = m_shellScanned;
        const qsizetype from = std::max<qsizetype>(0, scanned - Overlap);
        // The reads and steps look back from the arrival no further than the
        // longest reply, so each arrival costs the same however much is pending.
        // Kept as a place in the stream: a read may take text before they look.
        const qint64 windowAt = m_shellBase + std::max<qsizetype>(0, scanned - m_timings.ShellReplyBytes);
        const auto window
            = [this, windowAt] { return qsizetype(std::max<qint64>(0, windowAt - m_shellBase)); };
        // Searched as bytes: the words are plain ASCII, and a flood is looked
        // through at memory speed.
        const auto freshHas
            = [this, from](const char* word) { return m_shellPending.indexOf(word, from) >= 0; };
        m_shellScanned = m_shellPending.size();
        const QString fresh = m_queueReleased
            ? QString()
            : QString::fromLatin1(m_shellPending.constData() + from, m_shellPending.size() - from);
        if (!m_queueReleased && fresh.contains(QLatin1String("login"), Qt::CaseInsensitive))
            m_loginWordPending = true;
        bool purged = false;
        if (!m_didLogin && freshHas("login")) {
            Purge();
            purged = true;
            SendLine("root\n"); // the login answer: no password is ever sent
            m_didLogin = true;
            m_connected = true;
        }
        if (!m_loggedIn && !purged && freshHas("BusyBox"))
            m_loggedIn = true;
        ReleaseQueueIfReady(fresh);
        // A running read sees the arrival first.
        CheckShellWait(window());
        ++m_shellArrivalsHandled;
        if (m_closed)
            return;
        if (m_p.ParameterStep == ParameterLoad::Idle) {
            BoundShellText();
            return;
        }
        m_scanFrom = window();
        const ParameterLoad::Outcome outcome = m_load->HandleArrival();
        m_scanFrom = 0;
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
        BoundShellText();
    } catch (...) {
        m_scanFrom = 0;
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
