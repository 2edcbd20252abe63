#pragma once

#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

#include "device/DevicePart.h"
#include "device/PictureListener.h"
#include "device/session/ConnectionLog.h"

class CaptureImageReceiver;
class ShellLine;
class QTcpSocket;
class TCPSocketPlus;

// The device's picture capture: the second shell session that carries the
// grab commands (it reconnects on its own while the shell is up), the picture
// listener read on the picture thread, the receivers, the batches of grab
// pairs, the picture watchdog and the full-resolution grab. Owned by its
// device; lives on the device's thread.
class KSNDeviceCapture final : public DevicePart
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDeviceCapture)

public:
    KSNDeviceCapture(DeviceContext& context, ShellLine& line, QObject* parent = nullptr);
    ~KSNDeviceCapture() override;

    // A receiver gets every picture; the first one starts the capture when the
    // shell is up. When the last one leaves, the capture stops and the picture
    // listener closes.
    void AddPictureReceiver(CaptureImageReceiver* receiver);
    void RemovePictureReceiver(CaptureImageReceiver* receiver);
    int PictureReceiverCount() const { return static_cast<int>(m_captureImageReceivers.size()); }
    // Opens the listener and the grab session again and sends a new batch.
    void RestartCapture();
    // Drops the picture connections and the grab session, then restarts the
    // capture when the shell is up.
    void ResetCapture();
    // Stops the capture: no further batch, the listener closed.
    void StopCapture();
    void SetPreviewSize(const QSize& size);
    // The shell session is lost: the grab session goes with it.
    void DropGrabSession();
    // The shell session has ended (or the device closed): the grab session is
    // down and the pictures' old trouble forgotten.
    void ShellSessionEnded();
    // How many arrivals on the shell the device has finished with; the
    // watchdog tells an answering extender from a frozen one by it.
    void SetArrivalsHandledQuery(std::function<int()> query) { m_arrivalsHandled = std::move(query); }
    // Connect time-out, watchdog and keep-alive of the grab session.
    void ApplySessionTimings();

    int GrabResolution() const { return m_grabResolution; }
    void SetGrabResolution(int width) { m_grabResolution = width; }
    // Picture connections counted since the latest batch went out.
    int ImagePulls() const { return m_imagePulls; }
    // Grab pairs written whose connection has not come yet.
    int GrabPairsOutstanding() const { return m_pairsOutstanding; }
    // Batches written off in a row since the last picture connection, over
    // grab sessions; while there are any, each batch is a single pair.
    int BatchesWrittenOff() const { return m_batchWriteOffs; }
    // Picture connections accepted and waiting to be read.
    int WaitingPictureConnections() const { return m_listener->WaitingConnections(); }
    // Pictures dropped unread: too many waiting, or a newer one came.
    qint64 PicturesDropped() const { return m_listener->Dropped(); }
    // Bytes the picture thread has read from picture connections so far, as
    // it reads them (not only when the device takes the pictures).
    qint64 PictureBytesRead() const { return m_listener->BytesRead(); }
    bool PictureListening() const { return m_listener->Listening(); }
    // The picture thread has taken the listener over and accepts on it (not
    // while accepting pauses, out of file handles).
    bool AcceptingPictures() const { return m_listener->Accepting(); }
    // Why the picture listener could not listen at its last try; empty when it
    // could. It tries again every CaptureControl ListenRetryMs.
    QString PictureListenError() const { return m_listener->Error(); }
    // Why the newest picture connection brought nothing that could be read;
    // empty once a picture is read again.
    QString PictureError() const { return m_picturesUnreadable; }
    QHostAddress PictureListenerAddress() const;
    quint16 PictureListenerPort() const;
    // The second shell session that carries the grab commands.
    bool GrabSessionUp() const;
    bool GrabSessionClosed() const;
    qint64 GrabSessionUnreadBytes() const;
    // Bytes of grab commands handed to the second session so far.
    qint64 GrabCommandBytes() const { return m_grabCommandBytes; }

    // Full-resolution grab: the live grab stops and one picture 1920 wide is
    // asked for on the main session. The next picture delivered goes to the
    // receivers as usual and then, once the delivery has returned, out through
    // HighResPictureReady; none within HighResGrabMs raises HighResGrabFailed.
    // Either way the live grab stays stopped until the caller restarts it
    // (ResetCapture). A grab while one is pending does nothing; a ResetCapture
    // while one is pending gives it up and restarts the live grab.
    void GrabHighResImage();
    // Listens, then writes the two grab lines on the main session; fullResolution
    // chooses the second number ("0") of the capture line.
    void GrabPicture(int width, bool fullResolution);
    // The address the extender must reach: the listener's own, or, when it
    // listens on every adapter, sessionLocal (where the grab line goes out).
    QHostAddress PictureReturnAddress(const QHostAddress& sessionLocal) const;
    bool HighResGrabPending() const { return m_highResPending; }
    // One pass of grab lines on the second session, unless the one before has
    // not left yet or the session is down.
    void SendGrabPass(int width, int divisor);

signals:
    // Callers connect here. The device raises only HighResGrabFailed and
    // HighResPictureReady again (as the wall device's); the grab session,
    // listen and unreadable news change its status, a finished grab counts
    // as a picture handed out.
    void HighResGrabFailed(const QString& message);
    void HighResPictureReady(const QImage& picture);
    void GrabSessionChanged(bool up);
    void PictureListenFailed(const QString& reason);
    void ScreenGrabComplete(const QImage& picture);
    void PicturesUnreadable(const QString& reason);

protected:
    // The listener closed and the grab session ended for good.
    void CloseOwnWork() override;

private:
    // Gives up a pending full-resolution grab without a report: its timer
    // would close the restarted live grab's listener.
    void EndHighResGrab();
    // The grab session as its log lines name it.
    QString GrabLogName() const;
    bool ShellUp() const;
    // The shell session is up and its shell has answered: a grab session
    // beside one that never answered would only be another silent session.
    bool ShellAnswers() const;
    void InitializeCapture(bool force);
    void CaptureImageMethod();
    void CancelCaptureImageMethod();
    void PicProcessMethod(const QImage& picture, const QImage& fitted = QImage());
    void AuxSocket_Connected();
    void SetPicturesUnreadable(const QString& reason);
    void SetGrabSessionUp(bool up);
    void GrabSessionLost();
    void ReconnectGrabSession();
    void PictureWatchdogAction();
    // Takes what the picture thread has put in the mailbox, in order.
    void DrainPictures();
    // One picture connection of a batch's pairs used up, picture or not.
    void CountPictureConnection();
    // How long the batch may bring no connection before it is written off.
    void ArmBatchIdle();
    // A picture's bytes came since bytesMark (which moves on to now), or the
    // picture waits for memory to be read in.
    bool PictureOnItsWay(qint64& bytesMark) const;

    TCPSocketPlus* m_auxSocket = nullptr;
    // The picture listener, read on the picture thread.
    PictureListener* m_listener = nullptr;

    QList<CaptureImageReceiver*> m_captureImageReceivers;
    int m_grabResolution = 320;
    int m_imagePulls = 0;
    qint64 m_grabCommandBytes = 0;
    QImage m_captureImage;
    // The deferred CaptureImageMethod.
    QTimer* m_captureCallTimer = nullptr;
    QTimer* m_highResTimer = nullptr;
    QTimer* m_highResWriteTimer = nullptr;
    bool m_highResPending = false;
    int m_highResWidth = 0;
    QString m_highResLines;
    int m_pairsOutstanding = 0;
    QTimer* m_grabReconnectTimer = nullptr;
    int m_grabReconnectPeriod = 0; // 0: the next try is the first
    // The grab session's failures and recoveries, once per change of state.
    ConnectionLog m_grabLog;
    bool m_grabSessionReported = false;
    QTimer* m_pictureWatchdog = nullptr;
    QString m_picturesUnreadable;
    // Watchdog periods in a row without a picture, and whether the extender
    // said anything on either session since the last of them.
    int m_pictureSilences = 0;
    bool m_answeredInSilence = false;
    int m_shellArrivalsAtSilence = 0;
    // Picture bytes read when the watchdog's period began.
    qint64 m_pictureBytesAtWatch = 0;
    qint64 m_pictureBytesAtBatch = 0;
    std::function<int()> m_arrivalsHandled;
    ShellLine& m_line;
    QTimer* m_batchIdleTimer = nullptr;
    int m_batchWriteOffs = 0;
};
