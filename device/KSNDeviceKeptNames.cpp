// KSNDevice: names kept for callers that expect them. Each answers a constant
// or forwards to its twin; none reads or changes the device's state.

#include "device/KSNDevice.h"

QString KSNDevice::DNSName() const
{
    return {};
}

void KSNDevice::SetDNSName(const QString&) { }

bool KSNDevice::IsEOF() const
{
    return false;
}

bool KSNDevice::ReadError() const
{
    return false;
}

bool KSNDevice::WriteError() const
{
    return false;
}

bool KSNDevice::MoveNext() const
{
    return false;
}

QVariant KSNDevice::Value() const
{
    return {};
}

void KSNDevice::poll()
{
    Poll();
}

qint64 KSNDevice::BytesStillAvailable()
{
    return 0;
}

qint64 KSNDevice::BytesStillLeftToSend()
{
    return 0;
}

bool KSNDevice::ConfirmLumo() const
{
    return false;
}

void KSNDevice::GetBoxParameters() { }

QString KSNDevice::SetAndConfirmLumoAudioDelay(qint64, bool)
{
    return {};
}

void KSNDevice::ImagePause1(bool pause)
{
    ImagePause(pause);
}
