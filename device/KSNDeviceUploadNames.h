#pragma once

#include <QString>

#include "device/UploadTimings.h"

class KSNDevice;
class KSNDeviceUploads;
class QObject;
class TCPSocketPlus;

// KSNDevice's names for the firmware upload, its progress viewer and the
// splash picture, each answered by the uploads part the device sets at
// construction. A base of KSNDevice only; GUI thread.
class KSNDeviceUploadNames
{
public:
    const UploadTimings& UploadSettings() const;
    void SetUploadTimings(const UploadTimings& timings);

    // Queues the device (task 1) to post the file to the extender; false, and
    // nothing queued, for an empty path or while an upload is running.
    bool UpdateFirmware(const QString& file);
    QString FirmwareFile() const;
    // The upload's start, from any thread; the transfer runs on a pool worker.
    void FWUpdateMethod();
    // FWUpdateProgressTimer's action: reports a finished upload once.
    qint64 FWUpdateStatus() const;
    bool ThreadDone() const;
    // The viewer to close with the device (it has an invokable Close()).
    QObject* MyWebPage() const;
    void SetMyWebPage(QObject* viewer);

    QString SplashImageNumber() const;
    void SetSplashImageNumber(const QString& number);
    QString SplashScreenImageFolderItem() const;
    void SetSplashScreenImageFolderItem(const QString& file);
    // The push of the picture to /share/name. Returns SplashImageUpload::Pending
    // when it started (SplashImageUploadFinished tells its result) or at once
    // the reason it did not.
    int UploadSplashImage(const QString& name);
    // The variant: no progress timer, CurlUploadStart, tries until its limit.
    int UploadSplashImage1(const QString& name);
    // Shows or hides picture SplashImageNumber. Called off the device's
    // thread it hands itself over and returns true; a number that is not
    // SplashImageUpload::IsPictureNumber sends nothing, raises CommandRefused,
    // still leaves WorkToDo Idle and returns false.
    bool SplashImageDisplay(bool show);

    // The uploads' reports, passed on as the device's signals.
    // A firmware-progress viewer's Updated, passed on as Update.
    void MyUpdate(QObject* viewer, qint64 percent);
    bool UploadImageProgress(TCPSocketPlus* sock, qint64 sent, qint64 left);
    void SplashUploadCompleteAction();
    void SetupProgressWindowTimerEvent();

protected:
    KSNDeviceUploadNames() = default;
    ~KSNDeviceUploadNames() = default;

    KSNDeviceUploads* m_uploads = nullptr;

private:
    // The device these names belong to (this is one of its bases).
    KSNDevice& Device();
};
