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
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/StatusWatch.h"
#include "device/ThreadPoolManager.h"
#include "device/ThreadWithFinishedEvent.h"
#include "device/WorkTicket.h"
#include "device/session/TCPSocketPlus.h"

KSNDevice::KSNDevice(QObject* parent)
    : WallDevice(parent)
{
    WireParts();
}

KSNDevice::KSNDevice(int index, QObject* parent)
    : WallDevice(parent)
{
    m_context.Index = index;
    WireParts();
    m_session->SetStaggeredReconnect(true);
}

KSNDevice::~KSNDevice()
{
    // A run that outlived DoClose's bound ends before the device goes: nothing
    // may run on a freed device. The run was asked to end, so this is short.
    m_context.Closed = true;
    CancelWork(-1);
    // The parts go while the context they work from is still whole; the
    // session, whose line the others hold, last.
    delete m_commands;
    delete m_uploads;
    delete m_loadPart;
    delete m_capturePart;
    delete m_session;
}

// The one place the parts are made and joined. The session comes first, as
// the others write through it; the order of the connections below is the
// order their handlers run in.
void KSNDevice::WireParts()
{
    m_session = new KSNDeviceSession(m_context, this);
    m_commands = new KSNDeviceCommands(m_context, *m_session, this);
    m_uploads = new KSNDeviceUploads(m_context, *m_session, this);
    m_loadPart = new KSNDeviceLoad(m_context, *m_session, this);
    m_capturePart = new KSNDeviceCapture(m_context, *m_session, this);
    m_statusWatch = new StatusWatch(this);
    for (DevicePart* part : { static_cast<DevicePart*>(m_session), static_cast<DevicePart*>(m_commands),
             static_cast<DevicePart*>(m_uploads), static_cast<DevicePart*>(m_loadPart),
             static_cast<DevicePart*>(m_capturePart) })
        connect(part, &DevicePart::CommandRefused, this, &KSNDevice::CommandRefused);

    // Commands: the grab loop's passes go out on the capture's session, its
    // width comes from the load; a reboot is the device's.
    connect(m_commands, &KSNDeviceCommands::MessageToShow, this, &KSNDevice::MessageToShow);
    connect(m_commands, &KSNDeviceCommands::GrabPassWanted, m_capturePart, &KSNDeviceCapture::SendGrabPass);
    connect(m_commands, &KSNDeviceCommands::RebootWanted, this, &KSNDevice::Reboot);
    connect(m_commands, &KSNDeviceCommands::RebootExpected, this, &KSNDevice::ExpectReboot);
    m_commands->SetWidthRequest([this](std::function<void(int)> done) { RequestTiming(std::move(done)); });
    connect(m_uploads, &KSNDeviceUploads::TaskQueued, this, [this] { ThreadPoolManager::Queue(this); });

    // The session's news: its arrivals are the load's to read, a new session
    // starts a load, a lost one takes the grab session and what was read.
    m_session->SetReader(
        [this](const std::function<qsizetype()>& window) { m_loadPart->HandleShellArrival(window); },
        [this] { return m_loadPart->ShellStepWaiting(); });
    connect(m_session, &KSNDeviceSession::SessionStarted, m_loadPart, &KSNDeviceLoad::BeginSessionLoad);
    connect(m_session, &KSNDeviceSession::SessionLost, m_capturePart, &KSNDeviceCapture::DropGrabSession);
    connect(m_session, &KSNDeviceSession::ParametersStale, m_loadPart, &KSNDeviceLoad::ForgetParameters);
    m_capturePart->SetArrivalsHandledQuery([this] { return m_loadPart->ShellArrivalsHandled(); });

    // The owner's handlers, then what the wall follows.
    connect(m_loadPart, &KSNDeviceLoad::ParametersLoaded, this,
        [this] { PassToOwner(m_parametersLoadedCallback, 1); });
    connect(
        m_session, &KSNDeviceSession::BoxConnected, this, [this] { PassToOwner(m_connectedCallback, 0); });
    connect(m_session, &KSNDeviceSession::ConnectionFailed, this,
        [this] { PassToOwner(m_connectionFailedCallback, 2); });
    connect(m_loadPart, &KSNDeviceLoad::TimingInfoRead, this, &WallDevice::TimingInfoRead);
    connect(m_capturePart, &KSNDeviceCapture::HighResGrabFailed, this, &WallDevice::HighResGrabFailed);
    connect(m_capturePart, &KSNDeviceCapture::HighResPictureReady, this, &WallDevice::HighResPictureReady);
    // The shell's loss (or the close) also ends the grab session.
    connect(this, &WallDevice::BoxDisconnected, m_capturePart, &KSNDeviceCapture::ShellSessionEnded);
    connect(m_session, &KSNDeviceSession::BoxDisconnected, this, &WallDevice::BoxDisconnected);

    // Last, so whoever watches the status sees the device's own handling done;
    // the watch reads the state a disconnection left before it counts the
    // attempt, and sees every change before anyone else does.
    for (auto signal :
        { &KSNDeviceSession::Refresh, &KSNDeviceSession::BoxConnected, &KSNDeviceSession::BoxLoginAttempt })
        connect(m_session, signal, this, &KSNDevice::StatusChanged);
    connect(m_loadPart, &KSNDeviceLoad::ParametersLoaded, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::BoxDisconnected, this, &KSNDevice::StatusChanged);
    connect(m_capturePart, &KSNDeviceCapture::GrabSessionChanged, this, &KSNDevice::StatusChanged);
    connect(m_capturePart, &KSNDeviceCapture::PictureListenFailed, this, &KSNDevice::StatusChanged);
    connect(m_capturePart, &KSNDeviceCapture::PicturesUnreadable, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::StatusChanged, m_statusWatch, [this] { m_statusWatch->Observe(Status()); });
    connect(m_session, &KSNDeviceSession::ConnectionFailed, m_statusWatch, &StatusWatch::AttemptFailed);
    connect(this, &KSNDevice::BoxDisconnected, m_statusWatch, &StatusWatch::AttemptFailed);
    connect(
        m_capturePart, &KSNDeviceCapture::ScreenGrabComplete, m_statusWatch, &StatusWatch::PictureHandedOut);
    connect(m_statusWatch, &StatusWatch::Changed, this, &KSNDevice::StatusChanged);
}

DeviceStatus KSNDevice::Status() const
{
    DeviceStatus status;
    status.Name = m_context.Name;
    status.AttemptingLogin = m_session->AttemptingLogin();
    status.SessionUp = m_session->Connected();
    status.GrabSessionUp = GrabSessionUp();
    status.ParametersLoaded = m_loadPart->AreParametersLoaded();
    status.LoadingParameters = m_loadPart->LoadingParameters();
    status.Rebooting = m_context.Rebooting;
    status.RetryPending = m_session->ReconnectPending() || m_session->ConnectionAttemptPending();
    status.ReconnectAttempts = m_session->ReconnectAttempts();
    status.ShellArrivalsHandled = m_loadPart->ShellArrivalsHandled();
    status.LoginGraceMs = m_context.Timings.LoginGraceMs;
    status.ListenError = m_capturePart->PictureListenError();
    status.PictureError = m_capturePart->PictureError();
    status.MissingAdapter = m_session->MissingAdapterAddress();
    m_statusWatch->Fill(status);
    return status;
}

void KSNDevice::SetTimings(const DeviceTimings& timings)
{
    m_context.Timings = timings;
    m_loadPart->ApplyTimings();
    m_session->ApplyTimings();
    m_capturePart->ApplySessionTimings();
}

void KSNDevice::ExpectReboot()
{
    m_context.Rebooting = true;
    m_loadPart->ForgetParameters();
}

void KSNDevice::SetMyNIC(const std::optional<NetworkAdapter>& nic)
{
    m_session->SetMyNIC(nic);
}

ThreadWithFinishedEvent* KSNDevice::WorkThread() const
{
    return m_workThread.data();
}

void KSNDevice::TrackWork(const std::shared_ptr<WorkTicket>& ticket)
{
    m_context.Work.Track(ticket);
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

void KSNDevice::SetParametersLoadedHandler(DeviceCallback callback)
{
    m_parametersLoadedCallback = std::move(callback);
}

void KSNDevice::SetConnectedHandler(DeviceCallback callback)
{
    m_connectedCallback = std::move(callback);
}

void KSNDevice::SetConnectionFailedHandler(DeviceCallback callback)
{
    m_connectionFailedCallback = std::move(callback);
}

// Passes one of three events to the owner's callback, giving the owner one
// chance (SetHandlers) to supply a missing one.
void KSNDevice::PassToOwner(const DeviceCallback& callback, int handlerKind)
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

void KSNDevice::DoClose()
{
    if (m_context.Closed)
        return;
    m_context.Closed = true;
    // The transfer is told to end first, so the wait below is short.
    m_uploads->Close();
    // Queued work never starts; a running item is asked to end and waited for
    // a bounded time (its posted calls are dropped: the device is closed).
    CancelWork(m_context.Timings.CloseWaitMs);
    // Every timer and deferred call stops: nothing may touch the closed device.
    // Each part stops the timers it owns; the session closes its socket last.
    // The device has none of its own.
    for (DevicePart* part : { static_cast<DevicePart*>(m_commands), static_cast<DevicePart*>(m_loadPart),
             static_cast<DevicePart*>(m_capturePart), static_cast<DevicePart*>(m_session) })
        part->Close();
    emit BoxDisconnected();
}

void KSNDevice::StartLiteSession()
{
    SetWorkToDo(WorkTasks::ConnectToBox);
    m_loadPart->SetConnectLite(true);
    m_session->ConnectNow();
}

bool KSNDevice::Connected() const
{
    return m_session->Connected();
}
