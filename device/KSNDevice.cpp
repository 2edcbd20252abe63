#include "device/KSNDevice.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <QtDebug>

#include <chrono>
#include <future>
#include <initializer_list>
#include <utility>

#include "device/DeviceErrorSink.h"
#include "device/DeviceOperations.h"
#include "device/DevicePart.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceCommands.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/StatusWatch.h"
#include "device/ThreadPoolManager.h"
#include "device/ThreadWithFinishedEvent.h"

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
    for (DevicePart* part :
        std::initializer_list<DevicePart*> { m_session, m_commands, m_uploads, m_loadPart, m_capturePart })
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
    status.Answered = m_session->ShellAnswered();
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
    for (DevicePart* part :
        std::initializer_list<DevicePart*> { m_commands, m_loadPart, m_capturePart, m_session })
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

// ---- reboot and reset, work on the device's thread, queued work, the login loop

void KSNDevice::Reboot()
{
    ExpectReboot();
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

// ---- the width, answered by the load

int KSNDevice::HRes()
{
    return m_loadPart->HRes();
}

void KSNDevice::RequestTiming(std::function<void(int)> done)
{
    m_loadPart->RequestTiming(std::move(done));
}

int KSNDevice::GetHorizontalResolution()
{
    if (QThread::currentThread() == thread()) {
        // Never waits on the device's own thread.
        if (m_context.KnownWidth == 0)
            m_loadPart->RequestTiming();
        return m_context.KnownWidth;
    }
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> width = result->get_future();
    const int waitMs = m_context.Timings.TimingReadMs + 1000;
    RunOnDeviceThread(
        [this, result] { m_loadPart->RequestTiming([result](int w) { result->set_value(w); }); });
    if (width.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return 0;
    return width.get();
}

// ---- the pool's task dispatcher and the wall's capture operations

void KSNDevice::DoWork(ThreadWithFinishedEvent* thread)
{
    RunOnDeviceThread([this, thread] { m_workThread = thread; });
    // The operation and the Idle after it run together on the device's thread.
    const auto thenIdle = [this](std::function<void()> operation) {
        return [this, operation = std::move(operation)] {
            operation();
            m_context.WorkToDo = int(WorkTasks::Idle);
        };
    };
    switch (static_cast<WorkTasks>(m_context.WorkToDo.load())) {
    case WorkTasks::ConnectToBox:
        RunOnDeviceThread([this] { m_session->ConnectToBox(m_context.Timings.ShellPort); });
        break;
    case WorkTasks::FirmwareUpload:
        m_uploads->FWUpdateMethod();
        break;
    case WorkTasks::NoAction2:
    case WorkTasks::NoAction3:
    case WorkTasks::Idle:
        break;
    case WorkTasks::ReadSerialMode:
        RunOnDeviceThread([this] { m_loadPart->GetSerialMode({}); });
        break;
    case WorkTasks::HDMIOff:
        RunOnDeviceThread(thenIdle([this] { m_commands->HdmiOff(); }));
        break;
    case WorkTasks::HDMIOn:
        RunOnDeviceThread(thenIdle([this] { m_commands->HdmiOn(); }));
        break;
    case WorkTasks::LoginLoop:
        RunOnDeviceThread([this] {
            // The attempt is under way: the loop's asks wait for it to end.
            if (!m_session->AttemptConnection())
                m_session->MarkAttemptUnderway();
        });
        LoginLoop_Threaded();
        break;
    case WorkTasks::VideoWallOn:
        RunOnDeviceThread([this] { m_commands->SetVideoWall(true); });
        break;
    case WorkTasks::VideoWallOff:
        RunOnDeviceThread([this] { m_commands->SetVideoWall(false); });
        break;
    case WorkTasks::CECTVOn:
        RunOnDeviceThread(thenIdle([this] { m_commands->CecScript(QStringLiteral("cec_tv_on.sh")); }));
        break;
    case WorkTasks::CECTVOff:
        RunOnDeviceThread(thenIdle([this] { m_commands->CecScript(QStringLiteral("cec_tv_off.sh")); }));
        break;
    case WorkTasks::CECAudioOn:
        RunOnDeviceThread(thenIdle([this] { m_commands->CecScript(QStringLiteral("cec_audio_on.sh")); }));
        break;
    case WorkTasks::CECAudioOff:
        RunOnDeviceThread(thenIdle([this] { m_commands->CecScript(QStringLiteral("cec_audio_off.sh")); }));
        break;
    case WorkTasks::CECSendBytes:
        RunOnDeviceThread(thenIdle([this] { m_commands->CecSendBytes(m_commands->CecBytesToSend()); }));
        break;
    case WorkTasks::SendRS232:
        RunOnDeviceThread(thenIdle([this] { m_commands->SendRS232Command(m_commands->RS232Command()); }));
        break;
    case WorkTasks::Reboot:
        RunOnDeviceThread([this] { Reboot(); });
        break;
    case WorkTasks::SplashUploadStart:
        RunOnDeviceThread([this] { m_uploads->AskSplashUpload(); });
        break;
    case WorkTasks::SplashShow:
        m_uploads->SplashImageDisplay(true);
        break;
    case WorkTasks::SplashHide:
        m_uploads->SplashImageDisplay(false);
        break;
    case WorkTasks::GrabLoop:
        RunOnDeviceThread([this] { m_commands->StartGrabLoop(); });
        break;
    case WorkTasks::TearDelay:
        RunOnDeviceThread([this] { m_commands->ChangeTearDelay(m_commands->TearDelay()); });
        break;
    case WorkTasks::HostNameSwitch:
        RunOnDeviceThread([this] { m_commands->HostNameSwitch(m_commands->NewGroupID()); });
        break;
    case WorkTasks::ResetToDefaults:
        RunOnDeviceThread([this] { Reset(); });
        break;
    }
    // Codes without a member match no case and do nothing.
}

// ---- capture

void KSNDevice::AddPictureReceiver(CaptureImageReceiver* receiver)
{
    m_capturePart->AddPictureReceiver(receiver);
}
void KSNDevice::RemovePictureReceiver(CaptureImageReceiver* receiver)
{
    m_capturePart->RemovePictureReceiver(receiver);
}
void KSNDevice::ResetCapture()
{
    m_capturePart->ResetCapture();
}
void KSNDevice::StopCapture()
{
    m_capturePart->StopCapture();
}
void KSNDevice::SetPreviewSize(const QSize& size)
{
    m_capturePart->SetPreviewSize(size);
}
void KSNDevice::SetGrabResolution(int width)
{
    m_capturePart->SetGrabResolution(width);
}
bool KSNDevice::GrabSessionUp() const
{
    return m_capturePart->GrabSessionUp();
}
void KSNDevice::GrabHighResImage()
{
    m_capturePart->GrabHighResImage();
}
bool KSNDevice::HighResGrabPending() const
{
    return m_capturePart->HighResGrabPending();
}
