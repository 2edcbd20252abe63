#include "device/KSNDevice.h"

#include <utility>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include "device/DeviceErrorSink.h"
#include "device/DevicePart.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceCommands.h"
#include "device/KSNDeviceUploads.h"
#include "device/StatusWatch.h"
#include "device/TCPSocketPlus.h"
#include "device/ThreadWithFinishedEvent.h"
#include "device/WorkTicket.h"

// The load machine's view of the device's shell connection.
class KSNDevice::LoadShell final : public ParameterLoad::Shell
{
public:
    explicit LoadShell(KSNDevice& device)
        : m_device(device)
    {
    }

    QByteArray Lookahead() override { return m_device.Lookahead(); }
    QByteArray ReadAll() override { return m_device.ReadAll(); }
    void Purge() override { m_device.Purge(); }
    void Write(const QString& text) override { m_device.Write(text); }
    bool GetTimingInfo() override { return m_device.GetTimingInfo(); }
    void SetAudioDelay(qint64 delay) override { m_device.SetAudioDelay(delay); }
    void DebugLog(const QString& line) override { qDebug().noquote() << line; }
    void WaitFor(std::function<bool()> ready, int timeoutMs, std::function<void(bool)> then) override
    {
        m_device.ShellWaitFor(std::move(ready), timeoutMs, std::move(then));
    }

private:
    KSNDevice& m_device;
};

KSNDevice::KSNDevice(QObject* parent)
    : WallDevice(parent)
{
    ConstructorCommon();
}

KSNDevice::KSNDevice(int index, QObject* parent)
    : WallDevice(parent)
    , m_indx(index)
    , m_staggeredReconnect(true)
{
    ConstructorCommon();
}

KSNDevice::~KSNDevice()
{
    // A run that outlived DoClose's bound ends before the device goes: nothing
    // may run on a freed device. The run was asked to end, so this is short.
    m_closed = true;
    CancelWork(-1);
    // Sockets and timers are children; their pending calls die with them.
    if (m_tcpSock)
        m_tcpSock->disconnect(this);
    // The parts go while the device they work for is still whole.
    qDeleteAll(findChildren<DevicePart*>(Qt::FindDirectChildrenOnly));
}

void KSNDevice::ConstructorCommon()
{
    m_loadShell = std::make_unique<LoadShell>(*this);
    m_load = std::make_unique<ParameterLoad>(*m_loadShell, m_p);
    m_load->SetAskLimit(m_timings.LoadAskLimit);
    m_readers = std::make_unique<DeviceReaders>(*m_loadShell, m_p);
    m_readers->SetTimings(m_timings);
    m_operations = std::make_unique<DeviceOperations>(*m_loadShell, m_p);
    m_commands = new KSNDeviceCommands(*this);
    m_uploads = new KSNDeviceUploads(*this);

    CreateTCPSocket();
    connect(this, &KSNDevice::ParametersLoaded, this, &KSNDevice::HandleParametersLoaded);
    connect(this, &KSNDevice::BoxConnected, this, &KSNDevice::HandleConnected);
    connect(this, &KSNDevice::ConnectionFailed, this, &KSNDevice::HandleConnectionFailed);

    auto makeTimer = [this](int interval, bool singleShot) {
        auto* timer = new QTimer(this);
        timer->setInterval(interval);
        timer->setSingleShot(singleShot);
        return timer;
    };
    m_attemptLoginTimer = makeTimer(0, true);
    connect(m_attemptLoginTimer, &QTimer::timeout, this, &KSNDevice::AttemptLoginTimerEvent);
    m_disconnectedTimer = makeTimer(0, true);
    connect(m_disconnectedTimer, &QTimer::timeout, this, &KSNDevice::BoxDisconnectedTimerAction);
    m_reConnectTimer = makeTimer(m_timings.FirstReconnectMs, false);
    connect(m_reConnectTimer, &QTimer::timeout, this, &KSNDevice::ReconnectTimerAction);
    m_uiUpdateTimer = makeTimer(0, true);
    connect(m_uiUpdateTimer, &QTimer::timeout, this, &KSNDevice::ThreadSafe_UIUpdateMethod);
    m_attemptConnectionTimer = makeTimer(m_timings.AttemptDelayMs, true);
    connect(m_attemptConnectionTimer, &QTimer::timeout, this, &KSNDevice::AttemptConnectionTimer_Action);
    m_parameterTimer = makeTimer(0, false);
    connect(m_parameterTimer, &QTimer::timeout, this, &KSNDevice::ParameterTimer_Action);
    m_waitTimer = makeTimer(0, true);
    // A read's deadline is a promise to the extender's reply: never early.
    m_waitTimer->setTimerType(Qt::PreciseTimer);
    connect(m_waitTimer, &QTimer::timeout, this, [this] { EndShellWait(false); });
    m_volumeReadTimer = makeTimer(0, true);
    connect(m_volumeReadTimer, &QTimer::timeout, this, [this] {
        if (m_operations->EndUnansweredVolumeRead())
            qWarning().noquote() << "No reply to the volume read for" << m_myName << m_p.IPAddress;
    });
    m_connectedCallTimer = makeTimer(0, true);
    connect(m_connectedCallTimer, &QTimer::timeout, this, &KSNDevice::ConnectedTimerAction);
    m_loginGraceTimer = makeTimer(m_timings.LoginGraceMs, true);
    connect(m_loginGraceTimer, &QTimer::timeout, this, &KSNDevice::FlushQueue);

    // The picture capture; its handler of a lost shell runs before the status is told.
    m_capturePart = new KSNDeviceCapture(*this);
    // Last, so whoever watches the status sees the device's own handling done.
    for (auto signal : { &KSNDevice::Refresh, &KSNDevice::BoxConnected, &KSNDevice::BoxLoginAttempt,
             &KSNDevice::ParametersLoaded })
        connect(this, signal, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::BoxDisconnected, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::GrabSessionChanged, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::PictureListenFailed, this, &KSNDevice::StatusChanged);
    // After those: the watch reads the state a disconnection left before it
    // counts the attempt, and sees every change before anyone else does.
    m_statusWatch = new StatusWatch(this);
    connect(this, &KSNDevice::StatusChanged, m_statusWatch, [this] { m_statusWatch->Observe(Status()); });
    connect(this, &KSNDevice::ConnectionFailed, m_statusWatch, &StatusWatch::AttemptFailed);
    connect(this, &KSNDevice::BoxDisconnected, m_statusWatch, &StatusWatch::AttemptFailed);
    connect(this, &KSNDevice::ScreenGrabComplete, m_statusWatch, &StatusWatch::PictureHandedOut);
    connect(m_statusWatch, &StatusWatch::Changed, this, &KSNDevice::StatusChanged);
}

DeviceStatus KSNDevice::Status() const
{
    DeviceStatus status;
    status.Name = m_myName;
    status.AttemptingLogin = m_attemptingLogin.load();
    status.SessionUp = m_connected;
    status.GrabSessionUp = GrabSessionUp();
    status.ParametersLoaded = m_parametersLoaded;
    status.LoadingParameters = m_loadingParameters;
    status.Rebooting = m_rebooting;
    status.RetryPending = ReconnectPending() || ConnectionAttemptPending();
    status.ReconnectAttempts = m_reconnectAttempts;
    status.ShellArrivalsHandled = m_shellArrivalsHandled;
    status.LoginGraceMs = m_timings.LoginGraceMs;
    status.ListenError = m_capturePart->PictureListenError();
    status.MissingAdapter = m_missingAdapterAddress;
    if (m_statusWatch)
        m_statusWatch->Fill(status);
    return status;
}

void KSNDevice::SetTimings(const DeviceTimings& timings)
{
    m_timings = timings;
    m_load->SetAskLimit(timings.LoadAskLimit);
    m_readers->SetTimings(timings);
    if (m_tcpSock)
        ApplySessionTimings(m_tcpSock);
    m_capturePart->ApplySessionTimings();
    m_attemptConnectionTimer->setInterval(timings.AttemptDelayMs);
    m_loginGraceTimer->setInterval(timings.LoginGraceMs);
    if (!m_reConnectTimer->isActive())
        m_reConnectTimer->setInterval(timings.FirstReconnectMs);
}

void KSNDevice::ExpectReboot()
{
    m_rebooting = true;
    m_parametersLoaded = false;
}

void KSNDevice::SetDeviceName(const QString& name)
{
    m_p.DeviceName = name;
    m_p.TX = name.contains(QLatin1String("gateway"), Qt::CaseInsensitive);
}

std::optional<bool> KSNDevice::Connected1() const
{
    if (!m_tcpSock)
        return std::nullopt;
    return m_tcpSock->SockConnected();
}

ThreadWithFinishedEvent* KSNDevice::WorkThread() const
{
    return m_workThread.data();
}

void KSNDevice::TrackWork(const std::shared_ptr<WorkTicket>& ticket)
{
    // Work queued for a closed device never runs.
    if (m_closed)
        ticket->Cancel(0);
    std::lock_guard lock(m_workMutex);
    m_workTickets.removeIf([](const std::weak_ptr<WorkTicket>& each) { return each.expired(); });
    m_workTickets.append(ticket);
}

QString KSNDevice::DebugThreadIdentifier() const
{
    std::lock_guard lock(m_debugMutex);
    return m_debugThreadIdentifier;
}

void KSNDevice::SetDebugThreadIdentifier(const QString& identifier)
{
    std::lock_guard lock(m_debugMutex);
    m_debugThreadIdentifier = identifier;
}

std::optional<QString> KSNDevice::TakeDebugThreadIdentifier()
{
    std::lock_guard lock(m_debugMutex);
    return std::exchange(
        m_debugThreadIdentifier, QStringLiteral("Nothing - reset from ThreadPoolThread.run"));
}

QObject* KSNDevice::QueuedObject()
{
    return this;
}

void KSNDevice::SetParametersLoadedHandler(delParametersLoaded callback)
{
    m_parametersLoadedCallback = std::move(callback);
}

void KSNDevice::SetConnectedHandler(delConnected callback)
{
    m_connectedCallback = std::move(callback);
}

void KSNDevice::SetConnectionFailedHandler(delConnected callback)
{
    m_connectionFailedCallback = std::move(callback);
}

// The device's own handlers of three of its events: pass them to the owner's
// callback, giving the owner one chance (SetHandlers) to supply a missing one.
void KSNDevice::HandleParametersLoaded()
{
    PassToOwner(m_parametersLoadedCallback, 1);
}

void KSNDevice::HandleConnected()
{
    PassToOwner(m_connectedCallback, 0);
}

void KSNDevice::HandleConnectionFailed()
{
    PassToOwner(m_connectionFailedCallback, 2);
}

void KSNDevice::PassToOwner(const std::function<void(KSNDevice*)>& callback, int handlerKind)
{
    if (!callback)
        emit SetHandlers(handlerKind);
    if (callback) {
        // A copy: the callback may replace itself.
        const auto call = callback;
        try {
            call(this);
        } catch (...) {
            DeviceErrorSink::Report(std::current_exception(), "device callback");
        }
    }
}

QString KSNDevice::GetFirmwareVersion(const QString& page)
{
    return ParameterLoad::GetFirmwareVersion(page);
}

QPair<QString, QString> KSNDevice::GetNetworkParameters(const QString& dump)
{
    return ParameterLoad::GetNetworkParameters(dump);
}
