#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

#include "device/DevicePart.h"
#include "device/FirmwareUpload.h"
#include "device/UploadTimings.h"

class ShellLine;
class SplashImageUpload;
class TCPSocketPlus;

// The device's uploads: the firmware image over HTTP with its progress poll,
// the progress viewer's hand-over, the splash picture push and its display.
// Owned by its device; lives on the device's thread.
class KSNDeviceUploads final : public DevicePart
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDeviceUploads)

public:
    KSNDeviceUploads(DeviceContext& context, ShellLine& line, QObject* parent = nullptr);
    ~KSNDeviceUploads() override;

    const UploadTimings& Timings() const { return m_timings; }
    void SetTimings(const UploadTimings& timings) { m_timings = timings; }

    // Queues the device (task 1) to post the file to the extender; false, and
    // nothing queued, for an empty path, and refused (CommandRefused, the queued
    // file kept) while an upload is queued or running.
    bool UpdateFirmware(const QString& file);
    QString FirmwareFile() const { return m_firmwareFile; }
    // The upload's start, from any thread; the transfer runs on a pool worker.
    void FWUpdateMethod();
    // The progress timer's action: reports a finished upload once.
    void FWProgressMethod();
    qint64 FWUpdateStatus() const { return m_fwUpdateStatus; }
    bool ThreadDone() const { return m_fwState && m_fwState->Done.load(); }
    // The viewer to close with the device (it has an invokable Close()).
    QObject* MyWebPage() const { return m_myWebPage.data(); }
    void SetMyWebPage(QObject* viewer) { m_myWebPage = viewer; }

    QString SplashImageNumber() const { return m_splashImageNumber; }
    void SetSplashImageNumber(const QString& number) { m_splashImageNumber = number; }
    QString SplashImageFile() const { return m_splashImageFile; }
    void SetSplashImageFile(const QString& file) { m_splashImageFile = file; }
    // The push of the picture to /share/name. Returns SplashImageUpload::Pending
    // when it started (SplashImageUploadFinished tells its result) or at once
    // the reason it did not. The variant: CurlUploadStart instead of
    // ImageUploadStart, and it tries until its limit.
    int StartSplashUpload(const QString& name, bool variant);
    // Shows or hides picture SplashImageNumber. Called off the device's
    // thread it hands itself over and returns true; a number that is not
    // SplashImageUpload::IsPictureNumber sends nothing, raises CommandRefused,
    // still leaves WorkToDo Idle and returns false.
    bool SplashImageDisplay(bool show);
    // The dispatcher's splash task: the owner is told to begin the upload.
    void AskSplashUpload() { emit SplashUploadStart(); }

    // Reports raised as this part's signals below.
    // A firmware-progress viewer's Updated, raised as Update.
    void MyUpdate(QObject* viewer, qint64 percent);
    // The splash push's progress, raised as ImageUploadProgress; false: the
    // send goes on.
    bool UploadImageProgress(TCPSocketPlus* sock, qint64 sent, qint64 left);

signals:
    // The firmware task is in WorkToDo: the device is to be queued on the pool.
    void TaskQueued();
    void SplashUploadStart();
    // Callers connect here; the device raises none of these again.
    void FirmwareUploadComplete(qint64 status);
    void CurlUploadStart(QObject* upload);
    void ImageUploadStart();
    void SplashImageUploadFinished(int result);
    void Update(qint64 percent);
    void ImageUploadProgress(qint64 sent, qint64 left);

protected:
    // The transfer cancelled, the push and the viewer's polling stopped.
    void CloseOwnWork() override;

private:
    UploadTimings m_timings;
    QTimer* m_progressTimer = nullptr;
    QString m_firmwareFile;
    std::shared_ptr<FirmwareUpload::State> m_fwState;
    // Asked and queued on the pool, not started yet.
    std::atomic<bool> m_fwQueued { false };
    qint64 m_fwUpdateStatus = 0;
    QPointer<QObject> m_myWebPage;
    QString m_splashImageNumber;
    QString m_splashImageFile;
    QPointer<SplashImageUpload> m_splashUpload;
    ShellLine& m_line;
};
