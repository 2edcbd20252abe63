#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// What a device knows of its extender, read by the parameter load and the readers.
struct DeviceParameters
{
    // Also marks a transmitter: its name holds "gateway".
    void SetDeviceName(const QString& name)
    {
        DeviceName = name;
        TX = name.contains(QLatin1String("gateway"), Qt::CaseInsensitive);
    }

    QString IPAddress;
    QString SubnetMask;
    QString Gateway;
    QString MacAddress;
    QString DeviceName;
    bool TX = false;
    QString FirmwareVersion;
    QString RS232Mode;
    QStringList RS232Values { QString(), QString() };
    QString Webname;
    bool GuestMode = false;
    bool Type2 = false;
    bool GotGuestMode = false;
    QString InitialDelay = QStringLiteral("-1");
    bool Lumo = false;
    qint64 AudioDelay = 0;
    int Hardware = 3;
    bool SettingVolume = false;
    QVariant VolumeLevel;
    int ParameterStep = 0;
};
