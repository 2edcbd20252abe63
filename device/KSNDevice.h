#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/NetworkAdapter.h"
#include "device/CaptureControl.h"
#include "device/CommandResult.h"
#include "device/DeviceOperations.h"
#include "device/DeviceParameters.h"
#include "device/DeviceReaders.h"
#include "device/DeviceStatus.h"
#include "device/DeviceTimings.h"
#include "device/FirmwareUpload.h"
#include "device/KSNDeviceTypes.h"
#include "device/ParameterLoad.h"
#include "device/PictureReceiver.h"
#include "device/UploadTimings.h"
#include "device/WallDevice.h"
#include "device/WorkItem.h"
#include "device/WriteReadPlus.h"

class CaptureImageReceiver;
class KSNDeviceCapture;
class KSNDeviceCommands;
class KSNDeviceLoad;
class KSNDeviceSession;
class KSNDeviceUploads;

class QTcpSocket;
class QTcpServer;
class QTimer;
class SerialBridge;
class SplashImageUpload;
class StatusWatch;
class TCPSocketPlus;
class ThreadWithFinishedEvent;
class WorkTicket;

// One managed extender: its shell session, what it reads from the extender,
// its task code for the worker pool and its picture receivers; the jobs are
// parts it owns (KSNDeviceSession, ...Load, ...Capture, ...Commands,
// ...Uploads). Owned by the main window (or a test); lives on the GUI thread.
// Windows use its operations of intent; sockets, timers and flags stay inside.
// The command texts and reply parsing live in ParameterLoad, DeviceReaders and
// DeviceOperations, which the load part wires to the shell. The members that
// WallDevice names are what the wall's widgets use of it.
class KSNDevice final : public WallDevice, public WorkItem, public WriteReadPlus
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDevice)

public:
    using delParametersLoaded = std::function<void(KSNDevice*)>;
    using delConnected = std::function<void(KSNDevice*)>;
    using delConnectionFailed = std::function<void(KSNDevice*)>;
    // Questions asked while connecting; an empty answer means "no answer".
    using SelectedNICPairHandler = std::function<std::optional<NetworkAdapter>(KSNDevice*)>;
    using KSNNetworkPairHandler = std::function<std::optional<QString>(KSNDevice*)>;

    using Change = DeviceChange;
    using HardwareType = DeviceHardwareType;
    using WorkTasks = DeviceWorkTask;
    // The name reader's mark in WorkToDo; no task of the table.
    static constexpr int ReadingDeviceName = 9;

    explicit KSNDevice(QObject* parent = nullptr);
    KSNDevice(int index, QObject* parent = nullptr);
    ~KSNDevice() override;

    // --- settings of the session
    const DeviceTimings& Timings() const { return m_timings; }
    void SetTimings(const DeviceTimings& timings);
    // Ports and limits of the picture grab; the listener takes the limits that
    // concern it when it opens.
    const CaptureControl::Settings& CaptureSettings() const { return m_capture; }
    void SetCaptureSettings(const CaptureControl::Settings& settings) { m_capture = settings; }

    // --- identity and address
    QString IPAddress() const { return m_p.IPAddress; }
    void SetIPAddress(const QString& address) { m_p.IPAddress = address; }
    QString SubnetMask() const { return m_p.SubnetMask; }
    void SetSubnetMask(const QString& mask) { m_p.SubnetMask = mask; }
    QString Gateway() const { return m_p.Gateway; }
    void SetGateway(const QString& gateway) { m_p.Gateway = gateway; }
    QString MacAddress() const { return m_p.MacAddress; }
    void SetMacAddress(const QString& mac) { m_p.MacAddress = mac; }
    QString DeviceName() const { return m_p.DeviceName; }
    void SetDeviceName(const QString& name);
    bool TX() const { return m_p.TX; }
    void SetTX(bool tx) { m_p.TX = tx; }
    int Indx() const { return m_indx; }
    QString MyName() const override { return m_myName; }
    void SetMyName(const QString& name) { m_myName = name; }
    std::optional<NetworkAdapter> MyNIC() const;
    void SetMyNIC(const std::optional<NetworkAdapter>& nic);
    int DeviceNetworkInterface() const { return m_deviceNetworkInterface; }
    int TelnetPort() const;

    // --- session state (read-only)
    // What the windows show, taken now; StatusChanged tells when it may have changed.
    DeviceStatus Status() const override;
    bool Connected() const override;
    // The shell socket's own flag; nullopt once closed (no socket).
    std::optional<bool> Connected1() const;
    bool AttemptingLogin() const;
    bool LoggedIn() const;
    bool DidLogin() const;
    int ReconnectAttempts() const;
    bool NoReconnectTimer() const;
    void SetNoReconnectTimer(bool value);
    bool DoNOTreconnect() const;
    bool StaggeredReconnect() const;
    void SetStaggeredReconnect(bool value);
    bool SoftDisconnect() const;
    bool AttemptPort24Connection() const;
    void SetAttemptPort24Connection(bool value);
    QStringList QueuedWriteData() const;
    bool IsClosed() const { return m_closed.load(); }
    // A connection attempt has been asked for and not yet begun.
    bool ConnectionAttemptPending() const;
    // The reconnect ladder is running, and the period of its next step.
    bool ReconnectPending() const;
    int ReconnectPeriodMs() const;
    // The local address the shell session binds to (empty: the system picks),
    // and the one it runs over.
    QString ShellBindAddress() const;
    QString ShellLocalAddress() const;
    // The extender address the sessions go to: IPAddress, or while that is
    // cleared (Reset, link-local Reboot) the address last reached.
    QString ShellAddress() const;
    // The chosen adapter's address when it is no longer on this machine (the
    // device then connects unbound); empty otherwise.
    // Pictures are taken from these: the extender's address, or what its host
    // name resolved to on the latest attempt.
    QList<QHostAddress> ExtenderAddresses() const;
    bool IsExtenderAddress(const QHostAddress& peer) const;
    QString MissingAdapterAddress() const;
    // Arrivals on the shell the receive handler has finished with.
    int ShellArrivalsHandled() const;
    // The shell session's pending text, in bytes (bounded), and what was dropped
    // of it because no read or step waited for that much.
    qint64 ShellPendingBytes() const;
    qint64 ShellBytesDropped() const;

    // --- parameters and the load
    bool ConnectLite() const;
    void SetConnectLite(bool lite);
    // The Boolean property of that name; the event is the signal ParametersLoaded.
    bool AreParametersLoaded() const;
    bool LoadingParameters() const;
    int ParameterStep() const { return m_p.ParameterStep; }
    int Hardware() const { return m_p.Hardware; }
    QString FirmwareVersion() const { return m_p.FirmwareVersion; }
    QString RS232Mode() const { return m_p.RS232Mode; }
    void SetRS232Mode(const QString& mode) { m_p.RS232Mode = mode; }
    QStringList RS232Values() const { return m_p.RS232Values; }
    QString Webname() const { return m_p.Webname; }
    bool Lumo() const { return m_p.Lumo; }
    void SetLumo(bool lumo) { m_p.Lumo = lumo; }
    qint64 AudioDelay() const { return m_p.AudioDelay; }
    bool SettingVolume() const { return m_p.SettingVolume; }
    QVariant VolumeLevel() const { return m_p.VolumeLevel; }
    const DeviceParameters& Parameters() const { return m_p; }
    // The known width; while it is 0 an asynchronous ask is started (see
    // RequestTiming) and 0 returned.
    int HRes() override;

    // --- work and tasks
    int WorkToDo() const { return m_workToDo.load(); }
    void SetWorkToDo(int task) { m_workToDo.store(task); }
    void SetWorkToDo(WorkTasks task) { m_workToDo.store(int(task)); }
    Change Changed() const { return m_changed; }
    bool Rebooting() const { return m_rebooting; }
    ThreadWithFinishedEvent* WorkThread() const;
    QString DebugThreadIdentifier() const;
    void SetDebugThreadIdentifier(const QString& identifier);
    int CheckSerialPortPasses() const;
    int SerialModeEntries() const;
    double aasecs() const { return m_aasecs; }
    // Called by the pool for every run queued for this device; DoClose cancels them.
    void TrackWork(const std::shared_ptr<WorkTicket>& ticket) override;

    // --- callbacks
    void SetParametersLoadedHandler(delParametersLoaded callback) override;
    void SetConnectedHandler(delConnected callback) override;
    void SetConnectionFailedHandler(delConnected callback);
    void SetSelectedNICPairHandler(SelectedNICPairHandler handler);
    void SetKSNNetworkPairHandler(KSNNetworkPairHandler handler);

    // --- operations of intent (GUI thread)
    // Starts a connection attempt now (one at a time, never over a live session).
    void ConnectNow();
    // Starts a lite session now (the short load a wall tile needs), with the
    // connect task in WorkToDo: how a tile's device comes up.
    void StartLiteSession() override;
    // A receiver gets every picture; the first one starts the capture when the
    // shell is up. When the last one leaves, the capture stops and the picture
    // listener closes.
    void AddPictureReceiver(CaptureImageReceiver* receiver) override;
    void RemovePictureReceiver(CaptureImageReceiver* receiver) override;
    int PictureReceiverCount() const;
    // Opens the listener and the grab session again and sends a new batch.
    void RestartCapture();
    // Drops the picture connections and the grab session, then restarts the
    // capture when the shell is up.
    void ResetCapture() override;
    // Stops the capture: no further batch, the listener closed.
    void StopCapture() override;
    // The size its tile shows pictures at: each picture comes scaled to it too.
    void SetPreviewSize(const QSize& size) override;
    // Asks the extender for its timing; done gets the width (0: none). Emits
    // TimingInfoRead when a timing block was read.
    void RequestTiming(std::function<void(int)> done = {}) override;
    // Blocking: for callers off the device's thread only (waits up to the timing
    // read's time). On the device's own thread it returns the known width at once.
    int GetHorizontalResolution();
    void Reboot() override;
    void Reset();

    // --- picture capture state (read-only)
    int GrabResolution() const;
    void SetGrabResolution(int width) override;
    // Picture connections counted since the latest batch went out.
    int ImagePulls() const;
    // Grab pairs written whose connection has not come yet.
    int GrabPairsOutstanding() const;
    // Picture connections accepted and waiting to be read.
    int WaitingPictureConnections() const;
    // Pictures dropped unread: too many waiting, or a newer one came.
    qint64 PicturesDropped() const;
    bool PictureListening() const;
    // Why the picture listener could not listen at its last try; empty when it
    // could. It tries again every CaptureControl ListenRetryMs.
    QString PictureListenError() const;
    QHostAddress PictureListenerAddress() const;
    quint16 PictureListenerPort() const;
    // The second shell session that carries the grab commands.
    bool GrabSessionUp() const override;
    bool GrabSessionClosed() const;
    qint64 GrabSessionUnreadBytes() const;
    // Bytes of grab commands handed to the second session so far.
    qint64 GrabCommandBytes() const;

    // Full-resolution grab: the live grab stops and one picture 1920 wide is
    // asked for on the main session. The next picture delivered goes to the
    // receivers as usual and then, once the delivery has returned, out through
    // HighResPictureReady; none within HighResGrabMs raises HighResGrabFailed.
    // Either way the live grab stays stopped until the caller restarts it
    // (ResetCapture). A grab while one is pending does nothing.
    void GrabHighResImage() override;
    // Listens, then writes the two grab lines on the main session; fullResolution
    // chooses the second number ("0") of the capture line.
    void GrabPicture(int width, bool fullResolution);
    QHostAddress PictureReturnAddress(const QTcpSocket* session) const;
    bool HighResGrabPending() const override;

    // --- session
    // Queues the text while the shell is down (and starts an attempt), else sends
    // it with one LF. A text holding CR or another control character is refused
    // (false); a text of line feeds only is an end of line and goes out as it is.
    bool Write(const QString& text);
    // True when the text holds no control character; the capture session's
    // commands go through this check too.
    static bool IsSafeCommand(const QString& text);
    void Flush();
    QByteArray Read(qint64 count);
    bool DataAvailable();
    // WriteReadPlus, on the shell connection
    QByteArray ReadAll() override;
    void Poll() override;
    void Purge() override;
    QByteArray Lookahead() override;
    bool Connect() override;

    void Initialize(const QString& address, const QString& mask, const QString& gateway,
        const QVariant& switchPort, int port, bool transmitter);
    void SoftDisconnection();
    // Timers and deferred calls off, queued work cancelled (a running item is
    // waited for a bounded time), reconnection blocked, sockets closed; final.
    void DoClose() override;

    // --- parameter load
    static QString GetFirmwareVersion(const QString& page);
    static QPair<QString, QString> GetNetworkParameters(const QString& dump);

    // --- stand-alone readers: asynchronous, one at a time on the shell; done
    // is called on the device's thread (never once the device is closed).
    void LoopForData(const QString& find, int start, std::function<void(int)> done);
    bool GetTimingInfo();
    void GetSerialPortParameters(std::function<void()> done = {});
    void GetSerialMode(std::function<void()> done = {});
    void GetDeviceName(std::function<void(const QString&)> done);
    void GetMACAddress(bool sendCommand, std::function<void(const QString&)> done);
    void ConfirmTonwell(std::function<void(bool)> done);
    void ReadLumoAudioDelay(std::function<void(const QString&)> done);
    // A read is running or waiting its turn.
    bool ShellReadPending() const;
    static QString HardwareAddress(const QByteArray& bytes);
    static QString CountSemiColons(const QString& text);

    // --- operations the load calls
    void SetAudioDelay(qint64 delay);
    void SetVolumeLevelBoth(qint64 level);

    // --- what the parts ask of their device
    void SetChanged(Change change) { m_changed = change; }
    // A reboot follows (an EDID capture): the lost session is expected.
    void ExpectReboot();
    // The width known so far (0: none); HRes asks when it is 0.
    int KnownWidth() const;
    void SetKnownWidth(int width);
    // One pass of grab lines on the second session, unless the one before has
    // not left yet or the session is down.
    void SendGrabPass(int width, int divisor);
    // The addresses pictures are taken from, for the picture thread.
    QList<QHostAddress> PicturePeers() const;
    // Drops the shell session (its loss is handled as any other).
    void ResetShellSession();
    // Between the shell session and the load: an arrival (window: where in the
    // pending text the reads and steps start looking), whether a read or step
    // waits on the text, a new session's load, a lost session.
    void HandleShellArrival(const std::function<qsizetype()>& window);
    bool ShellStepWaiting() const;
    // The shell socket is open (a read waits on it only then), and where the
    // reads and steps look in the pending text (0: from its start).
    bool ShellSocketOpen() const;
    void SetShellScanFrom(qsizetype from);
    void BeginSessionLoad();
    void ForgetParameters();
    void ShellSessionLost();

    // --- WorkItem: DoWork runs on a pool worker; what touches the shell goes
    // through RunOnDeviceThread, which never waits.
    void InitializeItem() override { }
    void WorkCompleted() override { }
    void DoWork(ThreadWithFinishedEvent* thread) override;
    QObject* QueuedObject() override;
    std::optional<QString> TakeDebugThreadIdentifier() override;

    // ======== Device command set (device/KSNDeviceCommands.cpp) ========
    // Every command checks its arguments first: a refused one sends nothing,
    // returns why and raises CommandRefused. Lines go out through Write, so
    // they are queued in order while the shell is down. GUI thread.

    // Inputs of the dispatcher's tasks, set by the owner before it queues the device.
    QString NewGroupID() const;
    void SetNewGroupID(const QString& group);
    QString CEC_BYTES_TO_SEND() const;
    void SetCEC_BYTES_TO_SEND(const QString& bytes);
    QString RS232Command() const;
    void SetRS232Command(const QString& bytes);
    QString TearDelay() const;
    void SetTearDelay(const QString& delay);
    // Walls by name; each a QVariantMap with "ImageSize" and "ImagePosition"
    // (QVariantLists of two figures) and "TearingDelay". nullopt until set.
    std::optional<QVariantMap> Walls() const;
    void SetWalls(const std::optional<QVariantMap>& walls);
    QStringList WallName() const;
    void SetWallName(const QStringList& names);
    bool WallMode() const;
    qint64 CaptureTime() const;
    void SetCaptureTime(qint64 ms);

    // Network, host-name and serial-port settings.
    CommandResult ChangeIP(const QString& address, const QString& mask, const QString& gateway);
    CommandResult ConfigSerial(qint64 mode);
    CommandResult ConfigComms(
        const QString& baud, const QString& bits, const QString& parity, const QString& stop);
    CommandResult HostNameSwitch(const QString& group);

    // Display, HDMI and CEC; each sends nothing where it does not apply (TX, Lumo).
    void GrabEDID();
    void CEC_TV_ON();
    void CEC_TV_OFF();
    void CEC_AUDIO_ON();
    void CEC_AUDIO_OFF();
    void CEC_WATCH_ME();
    CommandResult CEC_SEND_BYTES(const QString& bytes);
    void HDMI_OFF();
    void HDMI_ON();
    void ImagePause(bool pause);

    // Video wall.
    CommandResult SetVideoWall(bool on);
    CommandResult ChangeTearDelay(const QString& delay);
    CommandResult SetFrameAndBezel(
        const QString& first, const QString& second, const QString& third, const QString& fourth);

    // Serial bridge: the extender's RS-232 port, in guest mode only.
    bool ConnectToSerialPort();
    CommandResult SendRS232Command(const QString& bytes);

    // The dispatcher's grab loop (task 25): a pass every CaptureTime ms on the
    // second shell session until the device closes or the pool stops.
    bool GrabLoopRunning() const;

signals:
    // A command sent nothing; the message says which argument and why.
    void CommandRefused(const QString& message);

    // ======== end of the device command set ========

signals:
    void BoxReboot();
    void IPChanged();
    void FirmwareUploadComplete(qint64 status);
    void FirmwareUpdateComplete();
    void Update(qint64 percent);
    void ParametersLoaded();
    void HardwareTypeDetermined(int hardware);
    void SplashUploadComplete();
    void SplashUploadStart();
    void SetupProgressWindow();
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
    void SetHandlers(int kind);

private:
    void ConstructorCommon();
    void ConnectToBox(int port);
    bool AttemptConnection();
    void HandleParametersLoaded();
    void HandleConnected();
    void HandleConnectionFailed();
    // Calls one of the callback members; takes the member itself, so one that
    // SetHandlers supplies is seen.
    void PassToOwner(const std::function<void(KSNDevice*)>& callback, int handlerKind);

    // Worker side of the login-loop task: asks for attempts until connected, closed
    // or out of time.
    void LoginLoop_Threaded();
    // Runs work on the device's thread: at once when called there, else posted
    // without waiting; dropped when the device is closed or gone.
    void RunOnDeviceThread(std::function<void()> work);
    void CancelWork(int boundMs);

    DeviceTimings m_timings;
    CaptureControl::Settings m_capture;
    DeviceParameters m_p;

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
    double m_aasecs = 0;

    delParametersLoaded m_parametersLoadedCallback;
    delConnected m_connectedCallback;
    delConnected m_connectionFailedCallback;

    // ===== uploads: firmware, its progress viewer, splash image (device/KSNDeviceUploads.cpp)
public:
    const UploadTimings& UploadSettings() const;
    void SetUploadTimings(const UploadTimings& timings);

    // Queues the device (task 1) to post the file to the extender; false, and
    // nothing queued, for an empty path or while an upload is running.
    bool UpdateFirmware(const QString& file);
    QString FirmwareFile() const;
    // The upload's start, from any thread; the transfer runs on a pool worker.
    void FWUpdateMethod();
    // FWUpdateProgressTimer's action: reports a finished upload once.
    void FWProgressMethod();
    qint64 FWUpdateStatus() const;
    bool ThreadDone() const;
    // A firmware-progress viewer's Updated, passed on as Update.
    void MyUpdate(QObject* viewer, qint64 percent);
    // The viewer to close with the device (it has an invokable Close()).
    QObject* MyWebPage() const;
    void SetMyWebPage(QObject* viewer);

    QString SplashImageNumber() const;
    void SetSplashImageNumber(const QString& number);
    QString SplashScreenImageFolderItem() const;
    void SetSplashScreenImageFolderItem(const QString& file);
    // The push of the picture to /share/name. Returns SplashImageUpload::Pending
    // when it started (SplashImageUploadFinished tells its result) or at once
    // the reason it did not.
    int UploadSplashImage(const QString& name);
    // The variant: no progress timer, CurlUploadStart, tries until its limit.
    int UploadSplashImage1(const QString& name);
    bool UploadImageProgress(TCPSocketPlus* sock, qint64 sent, qint64 left);
    // Shows or hides picture SplashImageNumber. Called off the device's
    // thread it hands itself over and returns true; a number that is not
    // SplashImageUpload::IsPictureNumber sends nothing, raises CommandRefused,
    // still leaves WorkToDo Idle and returns false.
    bool SplashImageDisplay(bool show);
    void SplashUploadCompleteAction();
    void SetupProgressWindowTimerEvent();

signals:
    void SplashImageUploadFinished(int result);

private:
    KSNDeviceSession* m_session = nullptr;
    KSNDeviceLoad* m_loadPart = nullptr;
    KSNDeviceCapture* m_capturePart = nullptr;
    KSNDeviceUploads* m_uploads = nullptr;
    KSNDeviceCommands* m_commands = nullptr;
    // ===== end of uploads

    // ===== Names kept for callers that expect them. None holds state or does
    // work of its own: each answers a constant or forwards to its twin
    // (device/KSNDeviceKeptNames.cpp).
public:
    QString DNSName() const; // always empty
    void SetDNSName(const QString& name); // ignored
    bool IsEOF() const; // always false (EOF is a C macro, hence the name)
    bool ReadError() const; // always false
    bool WriteError() const; // always false
    bool MoveNext() const; // always false
    QVariant Value() const; // always empty
    void poll(); // Poll
    qint64 BytesStillAvailable() override; // always 0: the shell's bytes are read at once
    qint64 BytesStillLeftToSend() override; // always 0
    bool ConfirmLumo() const; // always false, sends nothing
    void GetBoxParameters(); // does nothing
    QString SetAndConfirmLumoAudioDelay(qint64 delay, bool confirm); // does nothing, returns empty
    void ImagePause1(bool pause); // ImagePause
    // ===== end of the names kept for callers
};
