// The device's task dispatcher, and the wall's capture operations, which the
// capture part carries out.
#include "device/KSNDevice.h"

#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceCommands.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/ThreadWithFinishedEvent.h"

// Reads WorkToDo once and starts the matching operation. Most operations are posted to the
// device's thread; FirmwareUpload, SplashShow, SplashHide and LoginLoop_Threaded run on the
// calling thread.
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
        // Empty done: the read runs for its effect on the device's state, with nothing to call
        // afterwards.
        RunOnDeviceThread([this] { m_loadPart->GetSerialMode({}); });
        break;
    case WorkTasks::HDMIOff:
        RunOnDeviceThread(thenIdle([this] { m_commands->HdmiOff(); }));
        break;
    case WorkTasks::HDMIOn:
        RunOnDeviceThread(thenIdle([this] { m_commands->HdmiOn(); }));
        break;
    case WorkTasks::LoginLoop:
        // The attempt is marked on the device's thread before LoginLoop_Threaded, which then runs
        // on the calling thread.
        RunOnDeviceThread([this] {
            // The attempt is under way: the loop's asks wait for it to end.
            if (!m_session->AttemptConnection())
                m_session->MarkAttemptUnderway();
        });
        LoginLoop_Threaded();
        break;
    case WorkTasks::VideoWallOn:
        // The result is dropped; a refusal reaches the user through Refuse and MessageToShow.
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
        // The bytes are read from the commands part when the posted operation runs, not when
        // DoWork runs.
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
        // An empty TearDelay reuses the last accepted delay inside ChangeTearDelay.
        RunOnDeviceThread([this] { m_commands->ChangeTearDelay(m_commands->TearDelay()); });
        break;
    case WorkTasks::HostNameSwitch:
        // The group is the one the owner set before queueing the device.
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
    // The capture calls below forward unchanged to the capture part, on the caller's thread.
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
