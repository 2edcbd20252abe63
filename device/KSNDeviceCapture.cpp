// Picture grab over the second shell session and the picture listener.
#include "device/KSNDevice.h"

#include <QTcpServer>

#include "device/CaptureImageReceiver.h"
#include "device/TCPSocketPlus.h"

void KSNDevice::InitializeCapture(bool force)
{
    Q_UNUSED(force);
}

void KSNDevice::ResetCapture() { }

void KSNDevice::CaptureImageMethod() { }

void KSNDevice::PicSockDataAvailable() { }

void KSNDevice::PicSockError() { }

void KSNDevice::PicProcessMethod(const QImage& picture)
{
    Q_UNUSED(picture);
}

void KSNDevice::AuxSocket_Connected(TCPSocketPlus* socket)
{
    Q_UNUSED(socket);
}
