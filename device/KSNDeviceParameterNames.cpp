/*
 * Reads and writes fields of the one DeviceParameters record m_p that the load fills. Getters
 * return copies, and Parameters gives the whole record by const reference.
 */
#include "device/KSNDeviceParameterNames.h"

QString KSNDeviceParameterNames::IPAddress() const
{
    return m_p.IPAddress;
}

void KSNDeviceParameterNames::SetIPAddress(const QString& address)
{
    m_p.IPAddress = address;
}

QString KSNDeviceParameterNames::SubnetMask() const
{
    return m_p.SubnetMask;
}

void KSNDeviceParameterNames::SetSubnetMask(const QString& mask)
{
    m_p.SubnetMask = mask;
}

QString KSNDeviceParameterNames::Gateway() const
{
    return m_p.Gateway;
}

void KSNDeviceParameterNames::SetGateway(const QString& gateway)
{
    m_p.Gateway = gateway;
}

QString KSNDeviceParameterNames::MacAddress() const
{
    return m_p.MacAddress;
}

void KSNDeviceParameterNames::SetMacAddress(const QString& mac)
{
    m_p.MacAddress = mac;
}

QString KSNDeviceParameterNames::DeviceName() const
{
    return m_p.DeviceName;
}

// TX is recomputed case-insensitively: "Gateway-1" sets it true and "rx-2" false. A later SetTX
// overrides it until the next SetDeviceName.
void KSNDeviceParameterNames::SetDeviceName(const QString& name)
{
    m_p.DeviceName = name;
    m_p.TX = name.contains(QLatin1String("gateway"), Qt::CaseInsensitive);
}

bool KSNDeviceParameterNames::TX() const
{
    return m_p.TX;
}

void KSNDeviceParameterNames::SetTX(bool tx)
{
    m_p.TX = tx;
}

// ParameterStep, Hardware, FirmwareVersion, RS232Values, Webname, AudioDelay, SettingVolume and
// VolumeLevel have no setter here, so only code holding the record changes them.
int KSNDeviceParameterNames::ParameterStep() const
{
    return m_p.ParameterStep;
}

int KSNDeviceParameterNames::Hardware() const
{
    return m_p.Hardware;
}

QString KSNDeviceParameterNames::FirmwareVersion() const
{
    return m_p.FirmwareVersion;
}

QString KSNDeviceParameterNames::RS232Mode() const
{
    return m_p.RS232Mode;
}

void KSNDeviceParameterNames::SetRS232Mode(const QString& mode)
{
    m_p.RS232Mode = mode;
}

QStringList KSNDeviceParameterNames::RS232Values() const
{
    return m_p.RS232Values;
}

QString KSNDeviceParameterNames::Webname() const
{
    return m_p.Webname;
}

bool KSNDeviceParameterNames::Lumo() const
{
    return m_p.Lumo;
}

void KSNDeviceParameterNames::SetLumo(bool lumo)
{
    m_p.Lumo = lumo;
}

qint64 KSNDeviceParameterNames::AudioDelay() const
{
    return m_p.AudioDelay;
}

bool KSNDeviceParameterNames::SettingVolume() const
{
    return m_p.SettingVolume;
}

QVariant KSNDeviceParameterNames::VolumeLevel() const
{
    return m_p.VolumeLevel;
}

// The reference lasts as long as the device, and holders see later writes by the load.
const DeviceParameters& KSNDeviceParameterNames::Parameters() const
{
    return m_p;
}
