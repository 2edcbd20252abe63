/*
 * Forwards each of KSNDevice's command names, settings and dispatcher inputs to the commands part
 * in m_commands, with no check of its own. Argument checking, refusal and queuing are left to that
 * part. m_commands is dereferenced unchecked, so the device must set it before any name is used.
 */
#include "device/KSNDeviceCommandNames.h"

#include "device/KSNDeviceCommands.h"

QString KSNDeviceCommandNames::NewGroupID() const
{
    return m_commands->NewGroupID();
}

void KSNDeviceCommandNames::SetNewGroupID(const QString& group)
{
    m_commands->SetNewGroupID(group);
}

// The upper-case name maps to CecBytesToSend on the commands part; the two spellings differ, so
// renaming either side means editing this pair.
QString KSNDeviceCommandNames::CEC_BYTES_TO_SEND() const
{
    return m_commands->CecBytesToSend();
}

void KSNDeviceCommandNames::SetCEC_BYTES_TO_SEND(const QString& bytes)
{
    m_commands->SetCecBytesToSend(bytes);
}

QString KSNDeviceCommandNames::RS232Command() const
{
    return m_commands->RS232Command();
}

void KSNDeviceCommandNames::SetRS232Command(const QString& bytes)
{
    m_commands->SetRS232Command(bytes);
}

QString KSNDeviceCommandNames::TearDelay() const
{
    return m_commands->TearDelay();
}

void KSNDeviceCommandNames::SetTearDelay(const QString& delay)
{
    m_commands->SetTearDelay(delay);
}

// The optional is passed through as it is, so callers must handle nullopt until SetWalls has given
// a map.
std::optional<QVariantMap> KSNDeviceCommandNames::Walls() const
{
    return m_commands->Walls();
}

void KSNDeviceCommandNames::SetWalls(const std::optional<QVariantMap>& walls)
{
    m_commands->SetWalls(walls);
}

QStringList KSNDeviceCommandNames::WallName() const
{
    return m_commands->WallName();
}

void KSNDeviceCommandNames::SetWallName(const QStringList& names)
{
    m_commands->SetWallName(names);
}

// WallMode is read-only here; no setter is forwarded, so it changes only through the commands
// part.
bool KSNDeviceCommandNames::WallMode() const
{
    return m_commands->WallMode();
}

qint64 KSNDeviceCommandNames::CaptureTime() const
{
    return m_commands->CaptureTime();
}

void KSNDeviceCommandNames::SetCaptureTime(qint64 ms)
{
    m_commands->SetCaptureTime(ms);
}

// Arguments go on in the same order, address, mask and gateway; swapping them here would send a
// wrong setting without any error from this layer.
CommandResult KSNDeviceCommandNames::ChangeIP(
    const QString& address, const QString& mask, const QString& gateway)
{
    return m_commands->ChangeIP(address, mask, gateway);
}

CommandResult KSNDeviceCommandNames::ConfigSerial(qint64 mode)
{
    return m_commands->ConfigSerial(mode);
}

CommandResult KSNDeviceCommandNames::ConfigComms(
    const QString& baud, const QString& bits, const QString& parity, const QString& stop)
{
    return m_commands->ConfigComms(baud, bits, parity, stop);
}

CommandResult KSNDeviceCommandNames::HostNameSwitch(const QString& group)
{
    return m_commands->HostNameSwitch(group);
}

void KSNDeviceCommandNames::GrabEDID()
{
    m_commands->GrabEDID();
}

// Each of the five CEC actions only names a script for CecScript. The names here are the only
// thing that tells them apart, so a new CEC action needs a new script name and a new method.
void KSNDeviceCommandNames::CEC_TV_ON()
{
    m_commands->CecScript(QStringLiteral("cec_tv_on.sh"));
}

void KSNDeviceCommandNames::CEC_TV_OFF()
{
    m_commands->CecScript(QStringLiteral("cec_tv_off.sh"));
}

void KSNDeviceCommandNames::CEC_AUDIO_ON()
{
    m_commands->CecScript(QStringLiteral("cec_audio_on.sh"));
}

void KSNDeviceCommandNames::CEC_AUDIO_OFF()
{
    m_commands->CecScript(QStringLiteral("cec_audio_off.sh"));
}

void KSNDeviceCommandNames::CEC_WATCH_ME()
{
    m_commands->CecScript(QStringLiteral("cec_watch_me.sh"));
}

// Unlike the script actions, raw bytes return a CommandResult, so a refusal of badly formed bytes
// reaches the caller.
CommandResult KSNDeviceCommandNames::CEC_SEND_BYTES(const QString& bytes)
{
    return m_commands->CecSendBytes(bytes);
}

void KSNDeviceCommandNames::HDMI_OFF()
{
    m_commands->HdmiOff();
}

void KSNDeviceCommandNames::HDMI_ON()
{
    m_commands->HdmiOn();
}

void KSNDeviceCommandNames::ImagePause(bool pause)
{
    m_commands->ImagePause(pause);
}

CommandResult KSNDeviceCommandNames::SetVideoWall(bool on)
{
    return m_commands->SetVideoWall(on);
}

CommandResult KSNDeviceCommandNames::ChangeTearDelay(const QString& delay)
{
    return m_commands->ChangeTearDelay(delay);
}

CommandResult KSNDeviceCommandNames::SetFrameAndBezel(
    const QString& first, const QString& second, const QString& third, const QString& fourth)
{
    return m_commands->SetFrameAndBezel(first, second, third, fourth);
}

CommandResult KSNDeviceCommandNames::SendRS232Command(const QString& bytes)
{
    return m_commands->SendRS232Command(bytes);
}

// Only reports the commands part's state; starting and stopping the loop stay with the dispatcher.
bool KSNDeviceCommandNames::GrabLoopRunning() const
{
    return m_commands->GrabLoopRunning();
}
