#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/NetworkAdapter.h"
#include "device/CaptureControl.h"
#include "device/DeviceParameters.h"
#include "device/DeviceStatus.h"
#include "device/DeviceTimings.h"
#include "device/KSNDeviceTypes.h"
#include "device/WallDevice.h"
#include "device/WorkItem.h"

class CaptureImageReceiver;
class KSNDeviceCapture;
class KSNDeviceCommands;
class KSNDeviceLoad;
class KSNDeviceSession;
class KSNDeviceUploads;
class StatusWatch;
class ThreadWithFinishedEvent;
class WorkTicket;

// One managed extender: its shell session, what it reads from the extender,
// its task code for the worker pool and its picture receivers; the jobs are
// parts it owns. Owned by the main window (or a test); lives on the GUI thread.
// Windows use its operations of intent; sockets, timers and flags stay inside.
// The members that WallDevice names are what the wall's widgets use of it.
// Callers reach each part through its accessor (Session(), Load(), Capture(),
// Commands(), Uploads()) and the record the load fills through Parameters().
// Here stay the WallDevice and WorkItem overrides, the signals, the settings
// and the work tracking.
class KSNDevice final : public WallDevice, public WorkItem
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDevice)

public:
    using Change = DeviceChange;
    using HardwareType = DeviceHardwareType;
    using WorkTasks = DeviceWorkTask;
    // The name reader's mark in WorkToDo; no task of the table.
    static constexpr int ReadingDeviceName = 9;

    explicit KSNDevice(QObject* parent = nullptr);
    KSNDevice(int index, QObject* parent = nullptr);
    ~KSNDevice() override;

    // --- the parts
    KSNDeviceSession& Session() { return *m_session; }
    const KSNDeviceSession& Session() const { return *m_session; }
    KSNDeviceLoad& Load() { return *m_loadPart; }
    const KSNDeviceLoad& Load() const { return *m_loadPart; }
    KSNDeviceCapture& Capture() { return *m_capturePart; }
    const KSNDeviceCapture& Capture() const { return *m_capturePart; }
    KSNDeviceCommands& Commands() { return *m_commands; }
    KSNDeviceUploads& Uploads() { return *m_uploads; }

    // --- settings, identity and address
    const DeviceTimings& Timings() const { return m_timings; }
    void SetTimings(const DeviceTimings& timings);
    // Ports and limits of the picture grab; the listener takes the limits that
    // concern it when it opens.
    const CaptureControl::Settings& CaptureSettings() const { return m_capture; }
    void SetCaptureSettings(const CaptureControl::Settings& settings) { m_capture = settings; }
    int Indx() const { return m_indx; }
    QString MyName() const override { return m_myName; }
    void SetMyName(const QString& name) { m_myName = name; }
    void SetIPAddress(const QString& address) { m_p.IPAddress = address; }
    void SetMyNIC(const std::optional<NetworkAdapter>& nic);
    // What the device knows of its extender: its address, identity and what the
    // load read.
    const DeviceParameters& Parameters() const { return m_p; }
    DeviceParameters& Parameters() { return m_p; }
    int DeviceNetworkInterface() const { return m_deviceNetworkInterface; }

    // --- state, work and tasks
    DeviceStatus Status() const override;
    bool Connected() const override;
    bool IsClosed() const { return m_closed.load(); }
    int WorkToDo() const { return m_workToDo.load(); }
    void SetWorkToDo(int task) { m_workToDo.store(task); }
    void SetWorkToDo(WorkTasks task) { m_workToDo.store(int(task)); }
    Change Changed() const { return m_changed; }
    bool Rebooting() const { return m_rebooting; }
    ThreadWithFinishedEvent* WorkThread() const;
    QString DebugThreadIdentifier() const;
    void SetDebugThreadIdentifier(const QString& identifier);
    // Called by the pool for every run queued for this device; DoClose cancels them.
    void TrackWork(const std::shared_ptr<WorkTicket>& ticket) override;
    void SetParametersLoadedHandler(DeviceCallback callback) override;
    void SetConnectedHandler(DeviceCallback callback) override;
    void SetConnectionFailedHandler(DeviceCallback callback);

    // --- operations of intent (GUI thread); the capture's and the width's are
    // the parts' own, described there
    // Starts a lite session now (the short load a wall tile needs), with the
    // connect task in WorkToDo: how a tile's device comes up.
    void StartLiteSession() override;
    void AddPictureReceiver(CaptureImageReceiver* receiver) override;
    void RemovePictureReceiver(CaptureImageReceiver* receiver) override;
    void ResetCapture() override;
    void StopCapture() override;
    void SetPreviewSize(const QSize& size) override;
    void SetGrabResolution(int width) override;
    bool GrabSessionUp() const override;
    void GrabHighResImage() override;
    bool HighResGrabPending() const override;
    int HRes() override;
    void RequestTiming(std::function<void(int)> done = {}) override;
    // Blocking: for callers off the device's thread only (waits up to the timing
    // read's time). On the device's own thread it returns the known width at once.
    int GetHorizontalResolution();
    void Reboot() override;
    void Reset();
    // Timers and deferred calls off, queued work cancelled (a running item is
    // waited for a bounded time), reconnection blocked, sockets closed; final.
    void DoClose() override;

    // --- what the parts ask of their device, and of each other through it (a
    // part includes no other part's header)
    void SetChanged(Change change) { m_changed = change; }
    // A reboot follows (an EDID capture): the lost session is expected.
    void ExpectReboot();
    // Of the load: arrivals on the shell it has finished with, the width known
    // so far (0: none); from the session, an arrival (window: where in the
    // pending text the reads and steps start looking), whether a read or step
    // waits on the shell's text, a new session's load, a lost session.
    int ShellArrivalsHandled() const;
    int KnownWidth() const;
    void SetKnownWidth(int width);
    void HandleShellArrival(const std::function<qsizetype()>& window);
    bool ShellStepWaiting() const;
    void BeginSessionLoad();
    void ForgetParameters();
    // Of the session: the shell's text both ways, an attempt, the socket's
    // state, where reads look, a drop, and the addresses the capture uses.
    bool Write(const QString& text);
    QByteArray ReadAll();
    QByteArray Lookahead();
    void Purge();
    void ConnectNow();
    std::optional<bool> Connected1() const;
    bool ShellSocketOpen() const;
    void SetShellScanFrom(qsizetype from);
    void ResetShellSession(const QString& reason);
    std::optional<NetworkAdapter> MyNIC() const;
    QString ShellAddress() const;
    QString ShellLocalAddress() const;
    QList<QHostAddress> PicturePeers() const;
    // Of the capture: a pass of grab lines; the shell is lost, the grab session goes.
    void SendGrabPass(int width, int divisor);
    void ShellSessionLost();

    // --- WorkItem: DoWork runs on a pool worker; what touches the shell goes
    // through RunOnDeviceThread, which never waits.
    void InitializeItem() override { }
    void WorkCompleted() override { }
    void DoWork(ThreadWithFinishedEvent* thread) override;
    QObject* QueuedObject() override;
    std::optional<QString> TakeDebugThreadIdentifier() override;

signals:
    // A command sent nothing; the message says which argument and why.
    void CommandRefused(const QString& message);
    // A text for the user (see KSNDeviceCommands::MessageToShow).
    void MessageToShow(const QString& message, bool composite);
    void FirmwareUploadComplete(qint64 status);
    void Update(qint64 percent);
    void ParametersLoaded();
    void HardwareTypeDetermined(int hardware);
    void SplashUploadStart();
    void CurlUploadStart(QObject* upload);
    void ScreenGrabComplete(const QImage& picture);
    void BoxConnected();
    void BoxLoginAttempt();
    void ImageUploadProgress(qint64 sent, qint64 left);
    void ImageUploadStart();
    void ConnectionFailed();
    void VolumeChanged(const QVariant& level);
    void Refresh();
    // The second session that carries the grab came up or went down; it
    // reconnects on its own while the shell session is up.
    void GrabSessionChanged(bool up);
    // The picture listener could not listen (reason as PictureListenError), or
    // listens again after it could not (reason empty).
    void PictureListenFailed(const QString& reason);
    // What the extender sends cannot be read (the reason), or can again (empty).
    void PicturesUnreadable(const QString& reason);
    void SetHandlers(int kind);
    void SplashImageUploadFinished(int result);

private:
    void ConstructorCommon();
    void HandleParametersLoaded();
    void HandleConnected();
    void HandleConnectionFailed();
    // Calls one of the callback members; takes the member itself, so one that
    // SetHandlers supplies is seen.
    void PassToOwner(const DeviceCallback& callback, int handlerKind);

    // Worker side of the login-loop task: asks for attempts until connected, closed
    // or out of time.
    void LoginLoop_Threaded();
    // Runs work on the device's thread: at once when called there, else posted
    // without waiting; dropped when the device is closed or gone.
    void RunOnDeviceThread(std::function<void()> work);
    void CancelWork(int boundMs);

    DeviceParameters m_p;
    KSNDeviceSession* m_session = nullptr;
    KSNDeviceLoad* m_loadPart = nullptr;
    KSNDeviceCapture* m_capturePart = nullptr;
    KSNDeviceCommands* m_commands = nullptr;
    KSNDeviceUploads* m_uploads = nullptr;

    DeviceTimings m_timings;
    CaptureControl::Settings m_capture;

    int m_indx = 0;
    QString m_myName;
    int m_deviceNetworkInterface = 0;
    // Failed attempts, the new session's answer and the picture's age.
    StatusWatch* m_statusWatch = nullptr;
    std::atomic<bool> m_closed { false };

    std::atomic<int> m_workToDo { 0 };
    Change m_changed = Change::None;
    bool m_rebooting = false;
    QPointer<ThreadWithFinishedEvent> m_workThread;
    mutable std::mutex m_debugMutex;
    QString m_debugThreadIdentifier;
    std::mutex m_workMutex;
    QList<std::weak_ptr<WorkTicket>> m_workTickets;

    DeviceCallback m_parametersLoadedCallback;
    DeviceCallback m_connectedCallback;
    DeviceCallback m_connectionFailedCallback;
};
