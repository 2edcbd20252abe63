/*
 * Gives KSNDevice the older member names: most return a fixed value or do nothing, while poll and
 * ImagePause1 forward to the device's Poll and ImagePause. Device() casts this base to KSNDevice,
 * so the class only works as a base of KSNDevice.
 */
#include "device/KSNDeviceKeptNames.h"

#include "device/KSNDevice.h"

QString KSNDeviceKeptNames::DNSName() const
{
    return {};
}

void KSNDeviceKeptNames::SetDNSName(const QString&) { }

bool KSNDeviceKeptNames::IsEOF() const
{
    return false;
}

bool KSNDeviceKeptNames::ReadError() const
{
    return false;
}

bool KSNDeviceKeptNames::WriteError() const
{
    return false;
}

bool KSNDeviceKeptNames::MoveNext() const
{
    return false;
}

QVariant KSNDeviceKeptNames::Value() const
{
    return {};
}

void KSNDeviceKeptNames::poll()
{
    Device().Poll();
}

qint64 KSNDeviceKeptNames::BytesStillAvailable()
{
    return 0;
}

qint64 KSNDeviceKeptNames::BytesStillLeftToSend()
{
    return 0;
}

bool KSNDeviceKeptNames::ConfirmLumo() const
{
    return false;
}

void KSNDeviceKeptNames::GetBoxParameters() { }

QString KSNDeviceKeptNames::SetAndConfirmLumoAudioDelay(qint64, bool)
{
    return {};
}

void KSNDeviceKeptNames::ImagePause1(bool pause)
{
    Device().ImagePause(pause);
}

KSNDevice& KSNDeviceKeptNames::Device()
{
    return static_cast<KSNDevice&>(*this);
}
