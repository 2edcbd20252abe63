/*
 * Forwards each of KSNDevice's capture names to the capture part in m_capturePart and returns its
 * answer unchanged. None of them checks the pointer, so the device must set it at construction
 * before any name is called.
 */
#include "device/KSNDeviceCaptureNames.h"

#include <QTcpSocket>

#include "device/KSNDeviceCapture.h"

int KSNDeviceCaptureNames::PictureReceiverCount() const
{
    return m_capturePart->PictureReceiverCount();
}

void KSNDeviceCaptureNames::RestartCapture()
{
    m_capturePart->RestartCapture();
}

int KSNDeviceCaptureNames::GrabResolution() const
{
    return m_capturePart->GrabResolution();
}

int KSNDeviceCaptureNames::ImagePulls() const
{
    return m_capturePart->ImagePulls();
}

int KSNDeviceCaptureNames::GrabPairsOutstanding() const
{
    return m_capturePart->GrabPairsOutstanding();
}

int KSNDeviceCaptureNames::WaitingPictureConnections() const
{
    return m_capturePart->WaitingPictureConnections();
}

qint64 KSNDeviceCaptureNames::PicturesDropped() const
{
    return m_capturePart->PicturesDropped();
}

bool KSNDeviceCaptureNames::PictureListening() const
{
    return m_capturePart->PictureListening();
}

QString KSNDeviceCaptureNames::PictureListenError() const
{
    return m_capturePart->PictureListenError();
}

QHostAddress KSNDeviceCaptureNames::PictureListenerAddress() const
{
    return m_capturePart->PictureListenerAddress();
}

bool KSNDeviceCaptureNames::AcceptingPictures() const
{
    return m_capturePart->AcceptingPictures();
}

quint16 KSNDeviceCaptureNames::PictureListenerPort() const
{
    return m_capturePart->PictureListenerPort();
}

bool KSNDeviceCaptureNames::GrabSessionClosed() const
{
    return m_capturePart->GrabSessionClosed();
}

qint64 KSNDeviceCaptureNames::GrabSessionUnreadBytes() const
{
    return m_capturePart->GrabSessionUnreadBytes();
}

qint64 KSNDeviceCaptureNames::GrabCommandBytes() const
{
    return m_capturePart->GrabCommandBytes();
}

// A null session is passed on as a null QHostAddress for sessionLocal. That is the address the
// capture part hands back when its listener listens on every adapter, so give a live session
// whenever the extender must reach the picture listener.
QHostAddress KSNDeviceCaptureNames::PictureReturnAddress(const QTcpSocket* session) const
{
    return m_capturePart->PictureReturnAddress(session ? session->localAddress() : QHostAddress());
}

void KSNDeviceCaptureNames::SendGrabPass(int width, int divisor)
{
    m_capturePart->SendGrabPass(width, divisor);
}

// Maps to DropGrabSession rather than ShellSessionEnded: only the grab session is dropped, and the
// pictures' old trouble is not forgotten.
void KSNDeviceCaptureNames::ShellSessionLost()
{
    m_capturePart->DropGrabSession();
}
