/*
 * Turns audio, reboot and reset requests into shell lines, and changes the shared parameters to
 * match what the extender will report next.
 */
#include "device/DeviceOperations.h"

DeviceOperations::DeviceOperations(ParameterLoad::Shell& shell, DeviceParameters& parameters)
    : m_shell(shell)
    , m_p(parameters)
{
}

void DeviceOperations::SetAudioDelay(qint64 delay)
{
    m_shell.Write(QStringLiteral("AUD_DLY_SET_VALUE ") + QString::number(delay));
}

void DeviceOperations::SetVolumeLevelBoth(qint64 level)
{
    m_shell.Write(QStringLiteral("./vol_bth_set.sh ") + QString::number(level));
    // Marking the volume as being set and moving the load to its CEC step lets the volume_read.sh
    // reply be taken as the new level; EndUnansweredVolumeRead undoes both on time-out.
    m_p.SettingVolume = true;
    m_p.ParameterStep = ParameterLoad::CecProbe;
    m_shell.Write(QStringLiteral("./volume_read.sh"));
}

bool DeviceOperations::EndUnansweredVolumeRead()
{
    if (!m_p.SettingVolume || m_p.ParameterStep != ParameterLoad::CecProbe)
        return false;
    m_p.SettingVolume = false;
    m_p.ParameterStep = ParameterLoad::Finishing;
    return true;
}

void DeviceOperations::Reboot()
{
    m_shell.Write(QStringLiteral("reboot"));
    // Only a link-local 169.254 address is cleared; any other address is kept across the reboot.
    if (m_p.IPAddress.left(7) == QLatin1String("169.254")) {
        m_p.IPAddress.clear();
        m_p.SubnetMask.clear();
        m_p.Gateway.clear();
    }
}

void DeviceOperations::Reset()
{
    m_shell.Write(QStringLiteral("./reset_to_default.sh"));
    m_p.IPAddress.clear();
    m_p.SubnetMask.clear();
    m_p.Gateway.clear();
}
