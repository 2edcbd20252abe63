#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include "device/DeviceParameters.h"

// KSNDevice's names for the extender's identity, address and the parameters
// the load read, all kept in the one record the load part fills. A base of
// KSNDevice only; GUI thread.
class KSNDeviceParameterNames
{
public:
    QString IPAddress() const;
    void SetIPAddress(const QString& address);
    QString SubnetMask() const;
    void SetSubnetMask(const QString& mask);
    QString Gateway() const;
    void SetGateway(const QString& gateway);
    QString MacAddress() const;
    void SetMacAddress(const QString& mac);
    QString DeviceName() const;
    // Also marks a transmitter: its name holds "gateway".
    void SetDeviceName(const QString& name);
    bool TX() const;
    void SetTX(bool tx);

    int ParameterStep() const;
    int Hardware() const;
    QString FirmwareVersion() const;
    QString RS232Mode() const;
    void SetRS232Mode(const QString& mode);
    QStringList RS232Values() const;
    QString Webname() const;
    bool Lumo() const;
    void SetLumo(bool lumo);
    qint64 AudioDelay() const;
    bool SettingVolume() const;
    QVariant VolumeLevel() const;
    const DeviceParameters& Parameters() const;

protected:
    KSNDeviceParameterNames() = default;
    ~KSNDeviceParameterNames() = default;

    DeviceParameters m_p;
};
