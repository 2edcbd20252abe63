/*
 * Forwards each of KSNDevice's load and reader names to the load part in m_loadPart. That pointer
 * stays null until the device sets it, so no non-static member here may run before then. The
 * static parsers go straight to ParameterLoad and DeviceReaders and need no load part. Readers
 * that take done pass the callback on by move. After the call returns, the continuation belongs to
 * the load part and its one-at-a-time read queue.
 */
#include "device/KSNDeviceLoadNames.h"

#include <utility>

#include "device/DeviceOperations.h"
#include "device/DeviceReaders.h"
#include "device/KSNDeviceLoad.h"
#include "device/ParameterLoad.h"

bool KSNDeviceLoadNames::ConnectLite() const
{
    return m_loadPart->ConnectLite();
}

void KSNDeviceLoadNames::SetConnectLite(bool lite)
{
    m_loadPart->SetConnectLite(lite);
}

bool KSNDeviceLoadNames::AreParametersLoaded() const
{
    return m_loadPart->AreParametersLoaded();
}

bool KSNDeviceLoadNames::LoadingParameters() const
{
    return m_loadPart->LoadingParameters();
}

int KSNDeviceLoadNames::ShellArrivalsHandled() const
{
    return m_loadPart->ShellArrivalsHandled();
}

int KSNDeviceLoadNames::CheckSerialPortPasses() const
{
    return m_loadPart->CheckSerialPortPasses();
}

int KSNDeviceLoadNames::SerialModeEntries() const
{
    return m_loadPart->SerialModeEntries();
}

// Static, so it needs no load part; the parsing itself is ParameterLoad's.
QString KSNDeviceLoadNames::GetFirmwareVersion(const QString& page)
{
    return ParameterLoad::GetFirmwareVersion(page);
}

QPair<QString, QString> KSNDeviceLoadNames::GetNetworkParameters(const QString& dump)
{
    return ParameterLoad::GetNetworkParameters(dump);
}

void KSNDeviceLoadNames::LoopForData(const QString& find, int start, std::function<void(int)> done)
{
    m_loadPart->LoopForData(find, start, std::move(done));
}

bool KSNDeviceLoadNames::GetTimingInfo()
{
    return m_loadPart->GetTimingInfo();
}

void KSNDeviceLoadNames::GetSerialPortParameters(std::function<void()> done)
{
    m_loadPart->GetSerialPortParameters(std::move(done));
}

void KSNDeviceLoadNames::GetSerialMode(std::function<void()> done)
{
    m_loadPart->GetSerialMode(std::move(done));
}

void KSNDeviceLoadNames::GetDeviceName(std::function<void(const QString&)> done)
{
    m_loadPart->GetDeviceName(std::move(done));
}

void KSNDeviceLoadNames::GetMACAddress(bool sendCommand, std::function<void(const QString&)> done)
{
    m_loadPart->GetMACAddress(sendCommand, std::move(done));
}

void KSNDeviceLoadNames::ConfirmTonwell(std::function<void(bool)> done)
{
    m_loadPart->ConfirmTonwell(std::move(done));
}

void KSNDeviceLoadNames::ReadLumoAudioDelay(std::function<void(const QString&)> done)
{
    m_loadPart->ReadLumoAudioDelay(std::move(done));
}

bool KSNDeviceLoadNames::ShellReadPending() const
{
    return m_loadPart->ShellReadPending();
}

// Static like CountSemiColons below: both are DeviceReaders helpers over the given bytes or text.
QString KSNDeviceLoadNames::HardwareAddress(const QByteArray& bytes)
{
    return DeviceReaders::HardwareAddress(bytes);
}

QString KSNDeviceLoadNames::CountSemiColons(const QString& text)
{
    return DeviceReaders::CountSemiColons(text);
}

// Goes through the load part's DeviceOperations, which shares the load's shell, and not through a
// method of the load part itself.
void KSNDeviceLoadNames::SetAudioDelay(qint64 delay)
{
    m_loadPart->Operations().SetAudioDelay(delay);
}

// Unlike SetAudioDelay, this goes to the load part itself: it sets both volumes, then waits a
// bounded time for the read-back.
void KSNDeviceLoadNames::SetVolumeLevelBoth(qint64 level)
{
    m_loadPart->SetVolumeLevelBoth(level);
}

int KSNDeviceLoadNames::KnownWidth() const
{
    return m_loadPart->KnownWidth();
}

void KSNDeviceLoadNames::SetKnownWidth(int width)
{
    m_loadPart->SetKnownWidth(width);
}

// The window is taken by reference and handed on unchanged; the load calls it to learn where its
// reads and steps start looking.
void KSNDeviceLoadNames::HandleShellArrival(const std::function<qsizetype()>& window)
{
    m_loadPart->HandleShellArrival(window);
}

bool KSNDeviceLoadNames::ShellStepWaiting() const
{
    return m_loadPart->ShellStepWaiting();
}

void KSNDeviceLoadNames::BeginSessionLoad()
{
    m_loadPart->BeginSessionLoad();
}

// This only clears the loaded flag; the values already read stay in the parameter record.
void KSNDeviceLoadNames::ForgetParameters()
{
    m_loadPart->ForgetParameters();
}
