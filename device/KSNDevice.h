#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/NetworkAdapter.h"
#include "device/DeviceContext.h"
#include "device/WallDevice.h"
#include "device/WorkItem.h"

class KSNDeviceCapture;
class KSNDeviceCommands;
class KSNDeviceLoad;
class KSNDeviceSession;
class KSNDeviceUploads;
class StatusWatch;
class ThreadWithFinishedEvent;

// One managed extender, owned by the main window (or a test), on the GUI
// thread. Its jobs are parts it owns and wires together once, in its
// constructor: the shell session (the others' ShellLine), the load, the
// capture, the commands and the uploads, all working from one DeviceContext.
// Windows use the WallDevice operations; callers reach a job through its
// accessor. Here stay the status, the owner's handlers and the pool's task.
class KSNDevice final : public WallDevice, public WorkItem
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDevice)

public:
    using Change = DeviceChange;
    using HardwareType = DeviceHardwareType;
    using WorkTasks = DeviceWorkTask;

    explicit KSNDevice(QObject* parent = nullptr);
    KSNDevice(int index, QObject* parent = nullptr);
    ~KSNDevice() override;

    KSNDeviceSession& Session() { return *m_session; }
    const KSNDeviceSession& Session() const { return *m_session; }
    KSNDeviceLoad& Load() { return *m_loadPart; }
    const KSNDeviceLoad& Load() const { return *m_loadPart; }
    KSNDeviceCapture& Capture() { return *m_capturePart; }
    const KSNDeviceCapture& Capture() const { return *m_capturePart; }
    KSNDeviceCommands& Commands() { return *m_commands; }
    KSNDeviceUploads& Uploads() { return *m_uploads; }
    // Identity, settings, the record the load fills and the shared state.
    DeviceContext& Context() { return m_context; }
    const DeviceContext& Context() const { return m_context; }
    const DeviceParameters& Parameters() const { return m_context.Parameters; }
    DeviceParameters& Parameters() { return m_context.Parameters; }

    // The settings the wall model gives; timings reach every part at once.
    void SetTimings(const DeviceTimings& timings);
    void SetCaptureSettings(const CaptureControl::Settings& settings) { m_context.Capture = settings; }
    void SetMyName(const QString& name) { m_context.Name = name; }
    void SetIPAddress(const QString& address) { m_context.Parameters.IPAddress = address; }
    void SetMyNIC(const std::optional<NetworkAdapter>& nic);
    int WorkToDo() const { return m_context.WorkToDo.load(); }
    void SetWorkToDo(WorkTasks task) { m_context.WorkToDo.store(int(task)); }
    ThreadWithFinishedEvent* WorkThread() const;
    void SetConnectionFailedHandler(DeviceCallback callback);

    // --- WallDevice (the capture's operations are the capture part's, the
    // width's the load's)
    QString MyName() const override { return m_context.Name; }
    DeviceStatus Status() const override;
    bool Connected() const override;
    void SetParametersLoadedHandler(DeviceCallback callback) override;
    void SetConnectedHandler(DeviceCallback callback) override;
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

    // --- WorkItem: DoWork runs on a pool worker; what touches the shell goes
    // through RunOnDeviceThread, which never waits.
    void InitializeItem() override { }
    void WorkCompleted() override { }
    void DoWork(ThreadWithFinishedEvent* thread) override;
    // Called by the pool for every run queued for this device; DoClose cancels them.
    void TrackWork(const std::shared_ptr<WorkTicket>& ticket) override;
    QObject* QueuedObject() override { return this; }
    std::optional<QString> TakeDebugThreadIdentifier() override;
    QString DebugThreadIdentifier() const;
    void SetDebugThreadIdentifier(const QString& identifier);

signals:
    // A command of any part sent nothing; the message says which argument and why.
    void CommandRefused(const QString& message);
    // A text for the user (see KSNDeviceCommands::MessageToShow).
    void MessageToShow(const QString& message, bool composite);
    // A handler of the owner's is missing: 0 connected, 1 loaded, 2 failed.
    void SetHandlers(int kind);

private:
    void WireParts();
    // A reboot follows: the lost session is expected, what was read is not kept.
    void ExpectReboot();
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

    DeviceContext m_context;
    KSNDeviceSession* m_session = nullptr;
    KSNDeviceLoad* m_loadPart = nullptr;
    KSNDeviceCapture* m_capturePart = nullptr;
    KSNDeviceCommands* m_commands = nullptr;
    KSNDeviceUploads* m_uploads = nullptr;
    // Failed attempts, the new session's answer and the picture's age.
    StatusWatch* m_statusWatch = nullptr;
    QPointer<ThreadWithFinishedEvent> m_workThread;
    mutable std::mutex m_debugMutex;
    QString m_debugThreadIdentifier;
    DeviceCallback m_parametersLoadedCallback;
    DeviceCallback m_connectedCallback;
    DeviceCallback m_connectionFailedCallback;
};
