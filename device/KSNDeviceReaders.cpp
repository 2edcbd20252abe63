// The device's names for its parameter load and readers, answered by the load
// part; the width read that callers off the device's thread wait for.
#include "device/KSNDevice.h"

#include <QThread>

#include <chrono>
#include <future>
#include <utility>

#include "device/DeviceOperations.h"
#include "device/DeviceReaders.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"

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

bool KSNDevice::ShellSocketOpen() const
{
    return m_session->SocketConnected();
}

void KSNDevice::SetShellScanFrom(qsizetype from)
{
    m_session->SetScanFrom(from);
}

bool KSNDevice::ConnectLite() const
{
    return m_loadPart->ConnectLite();
}

void KSNDevice::SetConnectLite(bool lite)
{
    m_loadPart->SetConnectLite(lite);
}

bool KSNDevice::AreParametersLoaded() const
{
    return m_loadPart->ParametersLoaded();
}

bool KSNDevice::LoadingParameters() const
{
    return m_loadPart->LoadingParameters();
}

int KSNDevice::ShellArrivalsHandled() const
{
    return m_loadPart->ShellArrivalsHandled();
}

int KSNDevice::CheckSerialPortPasses() const
{
    return m_loadPart->CheckSerialPortPasses();
}

int KSNDevice::SerialModeEntries() const
{
    return m_loadPart->SerialModeEntries();
}

int KSNDevice::KnownWidth() const
{
    return m_loadPart->KnownWidth();
}

void KSNDevice::SetKnownWidth(int width)
{
    m_loadPart->SetKnownWidth(width);
}

bool KSNDevice::ShellReadPending() const
{
    return m_loadPart->ShellReadPending();
}

int KSNDevice::HRes()
{
    return m_loadPart->HRes();
}

bool KSNDevice::GetTimingInfo()
{
    return m_loadPart->GetTimingInfo();
}

void KSNDevice::RequestTiming(std::function<void(int)> done)
{
    m_loadPart->RequestTiming(std::move(done));
}

int KSNDevice::GetHorizontalResolution()
{
    if (QThread::currentThread() == thread()) {
        // Never waits on the device's own thread.
        if (m_loadPart->KnownWidth() == 0)
            m_loadPart->RequestTiming();
        return m_loadPart->KnownWidth();
    }
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> width = result->get_future();
    const int waitMs = m_timings.TimingReadMs + 1000;
    RunOnDeviceThread(
        [this, result] { m_loadPart->RequestTiming([result](int w) { result->set_value(w); }); });
    if (width.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return 0;
    return width.get();
}

void KSNDevice::LoopForData(const QString& find, int start, std::function<void(int)> done)
{
    m_loadPart->LoopForData(find, start, std::move(done));
}

void KSNDevice::GetSerialPortParameters(std::function<void()> done)
{
    m_loadPart->GetSerialPortParameters(std::move(done));
}

void KSNDevice::GetSerialMode(std::function<void()> done)
{
    m_loadPart->GetSerialMode(std::move(done));
}

void KSNDevice::GetDeviceName(std::function<void(const QString&)> done)
{
    m_loadPart->GetDeviceName(std::move(done));
}

void KSNDevice::GetMACAddress(bool sendCommand, std::function<void(const QString&)> done)
{
    m_loadPart->GetMACAddress(sendCommand, std::move(done));
}

void KSNDevice::ConfirmTonwell(std::function<void(bool)> done)
{
    m_loadPart->ConfirmTonwell(std::move(done));
}

void KSNDevice::ReadLumoAudioDelay(std::function<void(const QString&)> done)
{
    m_loadPart->ReadLumoAudioDelay(std::move(done));
}

void KSNDevice::SetAudioDelay(qint64 delay)
{
    m_loadPart->Operations().SetAudioDelay(delay);
}

void KSNDevice::SetVolumeLevelBoth(qint64 level)
{
    m_loadPart->SetVolumeLevelBoth(level);
}

QString KSNDevice::HardwareAddress(const QByteArray& bytes)
{
    return DeviceReaders::HardwareAddress(bytes);
}

QString KSNDevice::CountSemiColons(const QString& text)
{
    return DeviceReaders::CountSemiColons(text);
}
