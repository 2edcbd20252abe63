// The device's task dispatcher, and its face for the capture, the command set
// and the uploads, which its parts carry out.
#include "device/KSNDevice.h"

#include <QTcpSocket>

#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceCommands.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/TCPSocketPlus.h"
#include "device/ThreadWithFinishedEvent.h"

void KSNDevice::DoWork(ThreadWithFinishedEvent* thread)
{
    RunOnDeviceThread([this, thread] { m_workThread = thread; });
    // The operation and the Idle after it run together on the device's thread.
    const auto thenIdle = [this](std::function<void()> operation) {
        return [this, operation = std::move(operation)] {
            operation();
            m_workToDo = int(WorkTasks::Idle);
        };
    };
    switch (static_cast<WorkTasks>(m_workToDo.load())) {
    case WorkTasks::ConnectToBox:
        RunOnDeviceThread([this] { ConnectToBox(m_timings.ShellPort); });
        break;
    case WorkTasks::FirmwareUpload:
        FWUpdateMethod();
        break;
    case WorkTasks::NoAction2:
    case WorkTasks::NoAction3:
    case WorkTasks::Idle:
        break;
    case WorkTasks::ReadSerialMode:
        RunOnDeviceThread([this] { GetSerialMode(); });
        break;
    case WorkTasks::HDMIOff:
        RunOnDeviceThread(thenIdle([this] { HDMI_OFF(); }));
        break;
    case WorkTasks::HDMIOn:
        RunOnDeviceThread(thenIdle([this] { HDMI_ON(); }));
        break;
    case WorkTasks::LoginLoop:
        RunOnDeviceThread([this] {
            // The attempt is under way: the loop's asks wait for it to end.
            if (!AttemptConnection())
                m_session->MarkAttemptUnderway();
        });
        LoginLoop_Threaded();
        break;
    case WorkTasks::VideoWallOn:
        RunOnDeviceThread([this] { SetVideoWall(true); });
        break;
    case WorkTasks::VideoWallOff:
        RunOnDeviceThread([this] { SetVideoWall(false); });
        break;
    case WorkTasks::CECTVOn:
        RunOnDeviceThread(thenIdle([this] { CEC_TV_ON(); }));
        break;
    case WorkTasks::CECTVOff:
        RunOnDeviceThread(thenIdle([this] { CEC_TV_OFF(); }));
        break;
    case WorkTasks::CECAudioOn:
        RunOnDeviceThread(thenIdle([this] { CEC_AUDIO_ON(); }));
        break;
    case WorkTasks::CECAudioOff:
        RunOnDeviceThread(thenIdle([this] { CEC_AUDIO_OFF(); }));
        break;
    case WorkTasks::CECSendBytes:
        RunOnDeviceThread(thenIdle([this] { CEC_SEND_BYTES(m_commands->CecBytesToSend()); }));
        break;
    case WorkTasks::SendRS232:
        RunOnDeviceThread(thenIdle([this] { SendRS232Command(m_commands->RS232Command()); }));
        break;
    case WorkTasks::Reboot:
        RunOnDeviceThread([this] { Reboot(); });
        break;
    case WorkTasks::SplashUploadStart:
        RunOnDeviceThread([this] { emit SplashUploadStart(); });
        break;
    case WorkTasks::SplashShow:
        SplashImageDisplay(true);
        break;
    case WorkTasks::SplashHide:
        SplashImageDisplay(false);
        break;
    case WorkTasks::GrabLoop:
        RunOnDeviceThread([this] { m_commands->StartGrabLoop(); });
        break;
    case WorkTasks::TearDelay:
        RunOnDeviceThread([this] { ChangeTearDelay(m_commands->TearDelay()); });
        break;
    case WorkTasks::HostNameSwitch:
        RunOnDeviceThread([this] { HostNameSwitch(m_commands->NewGroupID()); });
        break;
    case WorkTasks::ResetToDefaults:
        RunOnDeviceThread([this] { Reset(); });
        break;
    }
    // Codes without a member match no case and do nothing.
}

// ---- command set

QString KSNDevice::NewGroupID() const
{
    return m_commands->NewGroupID();
}
void KSNDevice::SetNewGroupID(const QString& group)
{
    m_commands->SetNewGroupID(group);
}
QString KSNDevice::CEC_BYTES_TO_SEND() const
{
    return m_commands->CecBytesToSend();
}
void KSNDevice::SetCEC_BYTES_TO_SEND(const QString& bytes)
{
    m_commands->SetCecBytesToSend(bytes);
}
QString KSNDevice::RS232Command() const
{
    return m_commands->RS232Command();
}
void KSNDevice::SetRS232Command(const QString& bytes)
{
    m_commands->SetRS232Command(bytes);
}
QString KSNDevice::TearDelay() const
{
    return m_commands->TearDelay();
}
void KSNDevice::SetTearDelay(const QString& delay)
{
    m_commands->SetTearDelay(delay);
}
std::optional<QVariantMap> KSNDevice::Walls() const
{
    return m_commands->Walls();
}
void KSNDevice::SetWalls(const std::optional<QVariantMap>& walls)
{
    m_commands->SetWalls(walls);
}
QStringList KSNDevice::WallName() const
{
    return m_commands->WallName();
}
void KSNDevice::SetWallName(const QStringList& names)
{
    m_commands->SetWallName(names);
}
bool KSNDevice::WallMode() const
{
    return m_commands->WallMode();
}
qint64 KSNDevice::CaptureTime() const
{
    return m_commands->CaptureTime();
}
void KSNDevice::SetCaptureTime(qint64 ms)
{
    m_commands->SetCaptureTime(ms);
}

CommandResult KSNDevice::ChangeIP(const QString& address, const QString& mask, const QString& gateway)
{
    return m_commands->ChangeIP(address, mask, gateway);
}

CommandResult KSNDevice::ConfigSerial(qint64 mode)
{
    return m_commands->ConfigSerial(mode);
}

CommandResult KSNDevice::ConfigComms(
    const QString& baud, const QString& bits, const QString& parity, const QString& stop)
{
    return m_commands->ConfigComms(baud, bits, parity, stop);
}

CommandResult KSNDevice::HostNameSwitch(const QString& group)
{
    return m_commands->HostNameSwitch(group);
}
void KSNDevice::GrabEDID()
{
    m_commands->GrabEDID();
}
void KSNDevice::CEC_TV_ON()
{
    m_commands->CecScript(QStringLiteral("cec_tv_on.sh"));
}
void KSNDevice::CEC_TV_OFF()
{
    m_commands->CecScript(QStringLiteral("cec_tv_off.sh"));
}
void KSNDevice::CEC_AUDIO_ON()
{
    m_commands->CecScript(QStringLiteral("cec_audio_on.sh"));
}
void KSNDevice::CEC_AUDIO_OFF()
{
    m_commands->CecScript(QStringLiteral("cec_audio_off.sh"));
}
void KSNDevice::CEC_WATCH_ME()
{
    m_commands->CecScript(QStringLiteral("cec_watch_me.sh"));
}
CommandResult KSNDevice::CEC_SEND_BYTES(const QString& bytes)
{
    return m_commands->CecSendBytes(bytes);
}
void KSNDevice::HDMI_OFF()
{
    m_commands->HdmiOff();
}
void KSNDevice::HDMI_ON()
{
    m_commands->HdmiOn();
}
void KSNDevice::ImagePause(bool pause)
{
    m_commands->ImagePause(pause);
}
CommandResult KSNDevice::SetVideoWall(bool on)
{
    return m_commands->SetVideoWall(on);
}
CommandResult KSNDevice::ChangeTearDelay(const QString& delay)
{
    return m_commands->ChangeTearDelay(delay);
}

CommandResult KSNDevice::SetFrameAndBezel(
    const QString& first, const QString& second, const QString& third, const QString& fourth)
{
    return m_commands->SetFrameAndBezel(first, second, third, fourth);
}

bool KSNDevice::ConnectToSerialPort()
{
    return m_commands->ConnectToSerialPort();
}
CommandResult KSNDevice::SendRS232Command(const QString& bytes)
{
    return m_commands->SendRS232Command(bytes);
}
bool KSNDevice::GrabLoopRunning() const
{
    return m_commands->GrabLoopRunning();
}

// ---- uploads

const UploadTimings& KSNDevice::UploadSettings() const
{
    return m_uploads->Timings();
}
void KSNDevice::SetUploadTimings(const UploadTimings& timings)
{
    m_uploads->SetTimings(timings);
}
bool KSNDevice::UpdateFirmware(const QString& file)
{
    return m_uploads->UpdateFirmware(file);
}
QString KSNDevice::FirmwareFile() const
{
    return m_uploads->FirmwareFile();
}
void KSNDevice::FWUpdateMethod()
{
    m_uploads->FWUpdateMethod();
}
void KSNDevice::FWProgressMethod()
{
    m_uploads->FWProgressMethod();
}
qint64 KSNDevice::FWUpdateStatus() const
{
    return m_uploads->FWUpdateStatus();
}
bool KSNDevice::ThreadDone() const
{
    return m_uploads->ThreadDone();
}
QObject* KSNDevice::MyWebPage() const
{
    return m_uploads->MyWebPage();
}
void KSNDevice::SetMyWebPage(QObject* viewer)
{
    m_uploads->SetMyWebPage(viewer);
}
QString KSNDevice::SplashImageNumber() const
{
    return m_uploads->SplashImageNumber();
}
void KSNDevice::SetSplashImageNumber(const QString& number)
{
    m_uploads->SetSplashImageNumber(number);
}
QString KSNDevice::SplashScreenImageFolderItem() const
{
    return m_uploads->SplashImageFile();
}
void KSNDevice::SetSplashScreenImageFolderItem(const QString& file)
{
    m_uploads->SetSplashImageFile(file);
}
int KSNDevice::UploadSplashImage(const QString& name)
{
    return m_uploads->StartSplashUpload(name, false);
}
int KSNDevice::UploadSplashImage1(const QString& name)
{
    return m_uploads->StartSplashUpload(name, true);
}
bool KSNDevice::SplashImageDisplay(bool show)
{
    return m_uploads->SplashImageDisplay(show);
}

void KSNDevice::MyUpdate(QObject* viewer, qint64 percent)
{
    // The viewer sets its PercentComplete to percent just before it reports.
    if (viewer)
        emit Update(percent);
}

bool KSNDevice::UploadImageProgress(TCPSocketPlus*, qint64 sent, qint64 left)
{
    emit ImageUploadProgress(sent, left);
    return false; // never cancel the send
}

void KSNDevice::SplashUploadCompleteAction()
{
    emit SplashUploadComplete();
}

void KSNDevice::SetupProgressWindowTimerEvent()
{
    emit SetupProgressWindow();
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
int KSNDevice::PictureReceiverCount() const
{
    return m_capturePart->PictureReceiverCount();
}
void KSNDevice::RestartCapture()
{
    m_capturePart->RestartCapture();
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
int KSNDevice::GrabResolution() const
{
    return m_capturePart->GrabResolution();
}
void KSNDevice::SetGrabResolution(int width)
{
    m_capturePart->SetGrabResolution(width);
}
int KSNDevice::ImagePulls() const
{
    return m_capturePart->ImagePulls();
}
int KSNDevice::GrabPairsOutstanding() const
{
    return m_capturePart->GrabPairsOutstanding();
}
int KSNDevice::WaitingPictureConnections() const
{
    return m_capturePart->WaitingPictureConnections();
}
qint64 KSNDevice::PicturesDropped() const
{
    return m_capturePart->PicturesDropped();
}
bool KSNDevice::PictureListening() const
{
    return m_capturePart->PictureListening();
}
QString KSNDevice::PictureListenError() const
{
    return m_capturePart->PictureListenError();
}
QHostAddress KSNDevice::PictureListenerAddress() const
{
    return m_capturePart->PictureListenerAddress();
}
quint16 KSNDevice::PictureListenerPort() const
{
    return m_capturePart->PictureListenerPort();
}
bool KSNDevice::GrabSessionUp() const
{
    return m_capturePart->GrabSessionUp();
}
bool KSNDevice::GrabSessionClosed() const
{
    return m_capturePart->GrabSessionClosed();
}
qint64 KSNDevice::GrabSessionUnreadBytes() const
{
    return m_capturePart->GrabSessionUnreadBytes();
}
qint64 KSNDevice::GrabCommandBytes() const
{
    return m_capturePart->GrabCommandBytes();
}
void KSNDevice::GrabHighResImage()
{
    m_capturePart->GrabHighResImage();
}
void KSNDevice::GrabPicture(int width, bool fullResolution)
{
    m_capturePart->GrabPicture(width, fullResolution);
}
bool KSNDevice::HighResGrabPending() const
{
    return m_capturePart->HighResGrabPending();
}
void KSNDevice::SendGrabPass(int width, int divisor)
{
    m_capturePart->SendGrabPass(width, divisor);
}

QHostAddress KSNDevice::PictureReturnAddress(const QTcpSocket* session) const
{
    return m_capturePart->PictureReturnAddress(session ? session->localAddress() : QHostAddress());
}

QList<QHostAddress> KSNDevice::PicturePeers() const
{
    return m_session->PicturePeers();
}
