#pragma once

#include <QHostAddress>
#include <QString>

class KSNDeviceCapture;
class QTcpSocket;

// KSNDevice's names for its picture capture, each answered by the capture part
// the device sets at construction; the wall's operations of intent stay on the
// device. A base of KSNDevice only; GUI thread.
class KSNDeviceCaptureNames
{
public:
    int PictureReceiverCount() const;
    // Opens the listener and the grab session again and sends a new batch.
    void RestartCapture();

    // --- picture capture state (read-only)
    int GrabResolution() const;
    // Picture connections counted since the latest batch went out.
    int ImagePulls() const;
    // Grab pairs written whose connection has not come yet.
    int GrabPairsOutstanding() const;
    // Picture connections accepted and waiting to be read.
    int WaitingPictureConnections() const;
    // Pictures dropped unread: too many waiting, or a newer one came.
    qint64 PicturesDropped() const;
    bool PictureListening() const;
    // The picture thread has taken the listener over and accepts on it (not
    // while accepting pauses, out of file handles).
    bool AcceptingPictures() const;
    // Why the picture listener could not listen at its last try; empty when it
    // could. It tries again every CaptureControl ListenRetryMs.
    QString PictureListenError() const;
    QHostAddress PictureListenerAddress() const;
    quint16 PictureListenerPort() const;
    // The second shell session that carries the grab commands.
    bool GrabSessionClosed() const;
    qint64 GrabSessionUnreadBytes() const;
    // Bytes of grab commands handed to the second session so far.
    qint64 GrabCommandBytes() const;

    // Listens, then writes the two grab lines on the main session; fullResolution
    // chooses the second number ("0") of the capture line.
    QHostAddress PictureReturnAddress(const QTcpSocket* session) const;
    // One pass of grab lines on the second session, unless the one before has
    // not left yet or the session is down.
    void SendGrabPass(int width, int divisor);
    // The shell session ended: the grab session goes with it.
    void ShellSessionLost();

protected:
    KSNDeviceCaptureNames() = default;
    ~KSNDeviceCaptureNames() = default;

    KSNDeviceCapture* m_capturePart = nullptr;
};
