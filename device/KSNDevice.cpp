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
#include "device/ThreadWithFinishedEvent.h"
#include "device/WorkTicket.h"
#include "device/session/TCPSocketPlus.h"

KSNDevice::KSNDevice(QObject* parent)
    : WallDevice(parent)
{
    ConstructorCommon();
}

KSNDevice::KSNDevice(int index, QObject* parent)
    : WallDevice(parent)
    , m_indx(index)
{
    ConstructorCommon();
    m_session->SetStaggeredReconnect(true);
}

KSNDevice::~KSNDevice()
{
    // A run that outlived DoClose's bound ends before the device goes: nothing
    // may run on a freed device. The run was asked to end, so this is short.
    m_closed = true;
    CancelWork(-1);
    // The parts go while the device they work for is still whole.
    qDeleteAll(findChildren<DevicePart*>(Qt::FindDirectChildrenOnly));
}

void KSNDevice::ConstructorCommon()
{
    m_commands = new KSNDeviceCommands(*this);
    connect(m_commands, &DevicePart::CommandRefused, this, &KSNDevice::CommandRefused);
    connect(m_commands, &KSNDeviceCommands::MessageToShow, this, &KSNDevice::MessageToShow);
    m_uploads = new KSNDeviceUploads(*this);
    connect(m_uploads, &KSNDeviceUploads::FirmwareUploadComplete, this, &KSNDevice::FirmwareUploadComplete);
    connect(m_uploads, &KSNDeviceUploads::CurlUploadStart, this, &KSNDevice::CurlUploadStart);
    connect(m_uploads, &KSNDeviceUploads::ImageUploadStart, this, &KSNDevice::ImageUploadStart);
    connect(
        m_uploads, &KSNDeviceUploads::SplashImageUploadFinished, this, &KSNDevice::SplashImageUploadFinished);
    connect(m_uploads, &KSNDeviceUploads::Update, this, &KSNDevice::Update);
    connect(m_uploads, &KSNDeviceUploads::ImageUploadProgress, this, &KSNDevice::ImageUploadProgress);
    connect(m_uploads, &DevicePart::CommandRefused, this, &KSNDevice::CommandRefused);

    connect(this, &KSNDevice::ParametersLoaded, this, &KSNDevice::HandleParametersLoaded);
    connect(this, &KSNDevice::BoxConnected, this, &KSNDevice::HandleConnected);
    connect(this, &KSNDevice::ConnectionFailed, this, &KSNDevice::HandleConnectionFailed);

    // The parameter load and the readers on the shell.
    m_loadPart = new KSNDeviceLoad(*this, m_p);
    connect(m_loadPart, &KSNDeviceLoad::ParametersLoaded, this, &KSNDevice::ParametersLoaded);
    connect(m_loadPart, &KSNDeviceLoad::VolumeChanged, this, &KSNDevice::VolumeChanged);
    connect(m_loadPart, &KSNDeviceLoad::HardwareTypeDetermined, this, &KSNDevice::HardwareTypeDetermined);
    connect(m_loadPart, &KSNDeviceLoad::TimingInfoRead, this, &WallDevice::TimingInfoRead);
    connect(m_loadPart, &DevicePart::CommandRefused, this, &KSNDevice::CommandRefused);
    // The picture capture; its handler of a lost shell runs before the status is told.
    m_capturePart = new KSNDeviceCapture(*this);
    connect(m_capturePart, &KSNDeviceCapture::HighResGrabFailed, this, &WallDevice::HighResGrabFailed);
    connect(m_capturePart, &KSNDeviceCapture::HighResPictureReady, this, &WallDevice::HighResPictureReady);
    connect(m_capturePart, &KSNDeviceCapture::GrabSessionChanged, this, &KSNDevice::GrabSessionChanged);
    connect(m_capturePart, &KSNDeviceCapture::PictureListenFailed, this, &KSNDevice::PictureListenFailed);
    connect(m_capturePart, &KSNDeviceCapture::ScreenGrabComplete, this, &KSNDevice::ScreenGrabComplete);
    connect(m_capturePart, &KSNDeviceCapture::PicturesUnreadable, this, &KSNDevice::PicturesUnreadable);
    connect(m_capturePart, &DevicePart::CommandRefused, this, &KSNDevice::CommandRefused);
    // The shell session, closed after the other parts.
    m_session = new KSNDeviceSession(*this);
    connect(m_session, &KSNDeviceSession::Refresh, this, &KSNDevice::Refresh);
    connect(m_session, &KSNDeviceSession::BoxLoginAttempt, this, &KSNDevice::BoxLoginAttempt);
    connect(m_session, &KSNDeviceSession::BoxConnected, this, &KSNDevice::BoxConnected);
    connect(m_session, &KSNDeviceSession::ConnectionFailed, this, &KSNDevice::ConnectionFailed);
    connect(m_session, &KSNDeviceSession::BoxDisconnected, this, &WallDevice::BoxDisconnected);
    connect(m_session, &DevicePart::CommandRefused, this, &KSNDevice::CommandRefused);
    // Last, so whoever watches the status sees the device's own handling done.
    for (auto signal : { &KSNDevice::Refresh, &KSNDevice::BoxConnected, &KSNDevice::BoxLoginAttempt,
             &KSNDevice::ParametersLoaded })
        connect(this, signal, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::BoxDisconnected, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::GrabSessionChanged, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::PictureListenFailed, this, &KSNDevice::StatusChanged);
    connect(this, &KSNDevice::PicturesUnreadable, this, &KSNDevice::StatusChanged);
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
    status.AttemptingLogin = m_session->AttemptingLogin();
    status.SessionUp = m_session->Connected();
    status.GrabSessionUp = GrabSessionUp();
    status.ParametersLoaded = m_loadPart->AreParametersLoaded();
    status.LoadingParameters = m_loadPart->LoadingParameters();
    status.Rebooting = m_rebooting;
    status.RetryPending = m_session->ReconnectPending() || m_session->ConnectionAttemptPending();
    status.ReconnectAttempts = m_session->ReconnectAttempts();
    status.ShellArrivalsHandled = m_loadPart->ShellArrivalsHandled();
    status.LoginGraceMs = m_timings.LoginGraceMs;
    status.ListenError = m_capturePart->PictureListenError();
    status.PictureError = m_capturePart->PictureError();
    status.MissingAdapter = m_session->MissingAdapterAddress();
    if (m_statusWatch)
        m_statusWatch->Fill(status);
    return status;
}

void KSNDevice::SetTimings(const DeviceTimings& timings)
{
    m_timings = timings;
    m_loadPart->ApplyTimings();
    m_session->ApplyTimings();
    m_capturePart->ApplySessionTimings();
}

void KSNDevice::ExpectReboot()
{
    m_rebooting = true;
    m_loadPart->ForgetParameters();
}

int KSNDevice::ShellArrivalsHandled() const
{
    return m_loadPart->ShellArrivalsHandled();
}

int KSNDevice::KnownWidth() const
{
    return m_loadPart->KnownWidth();
}

void KSNDevice::SetKnownWidth(int width)
{
    m_loadPart->SetKnownWidth(width);
}

void KSNDevice::HandleShellArrival(const std::function<qsizetype()>& window)
{
    m_loadPart->HandleShellArrival(window);
}

bool KSNDevice::ShellStepWaiting() const
{
    return m_loadPart->ShellStepWaiting();
}

void KSNDevice::BeginSessionLoad()
{
    m_loadPart->BeginSessionLoad();
}

void KSNDevice::ForgetParameters()
{
    m_loadPart->ForgetParameters();
}

bool KSNDevice::Write(const QString& text)
{
    return m_session->Write(text);
}

QByteArray KSNDevice::ReadAll()
{
    return m_session->ReadAll();
}

QByteArray KSNDevice::Lookahead()
{
    return m_session->Lookahead();
}

void KSNDevice::Purge()
{
    m_session->Purge();
}

void KSNDevice::ConnectNow()
{
    m_session->ConnectNow();
}

std::optional<bool> KSNDevice::Connected1() const
{
    return m_session->Connected1();
}

bool KSNDevice::ShellSocketOpen() const
{
    return m_session->SocketConnected();
}

void KSNDevice::SetShellScanFrom(qsizetype from)
{
    m_session->SetScanFrom(from);
}

void KSNDevice::ResetShellSession(const QString& reason)
{
    m_session->ResetShellSession(reason);
}

std::optional<NetworkAdapter> KSNDevice::MyNIC() const
{
    return m_session->MyNIC();
}

void KSNDevice::SetMyNIC(const std::optional<NetworkAdapter>& nic)
{
    m_session->SetMyNIC(nic);
}

QString KSNDevice::ShellAddress() const
{
    return m_session->ShellAddress();
}

QString KSNDevice::ShellLocalAddress() const
{
    return m_session->ShellLocalAddress();
}

QList<QHostAddress> KSNDevice::PicturePeers() const
{
    return m_session->PicturePeers();
}

void KSNDevice::SendGrabPass(int width, int divisor)
{
    m_capturePart->SendGrabPass(width, divisor);
}

void KSNDevice::ShellSessionLost()
{
    m_capturePart->DropGrabSession();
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
    if (m_closed)
        return;
    m_closed = true;
    // The transfer is told to end first, so the wait below is short.
    m_uploads->Close();
    // Queued work never starts; a running item is asked to end and waited for
    // a bounded time (its posted calls are dropped: the device is closed).
    CancelWork(m_timings.CloseWaitMs);
    // Every timer and deferred call stops: nothing may touch the closed device.
    // Each part stops the timers it owns (the session closes its socket last);
    // the device has none of its own.
    for (DevicePart* part : findChildren<DevicePart*>(Qt::FindDirectChildrenOnly))
        part->Close();
    emit BoxDisconnected();
}

void KSNDevice::StartLiteSession()
{
    SetWorkToDo(WorkTasks::ConnectToBox);
    m_loadPart->SetConnectLite(true);
    m_session->ConnectNow();
}

// The shell session's names, answered by the session part.

bool KSNDevice::Connected() const
{
    return m_session->Connected();
}
