#pragma once

#include <QPointer>
#include <QString>

#include <memory>

#include "device/DevicePart.h"
#include "device/FirmwareUpload.h"
#include "device/UploadTimings.h"

class SplashImageUpload;

// The device's uploads: the firmware image over HTTP with its progress poll,
// the progress viewer's hand-over, the splash picture push and its display.
// Owned by its KSNDevice; lives on the device's thread.
class KSNDeviceUploads final : public DevicePart
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDeviceUploads)

public:
    explicit KSNDeviceUploads(KSNDevice& device);
    ~KSNDeviceUploads() override;

    const UploadTimings& Timings() const { return m_timings; }
    void SetTimings(const UploadTimings& timings) { m_timings = timings; }

    bool UpdateFirmware(const QString& file);
    QString FirmwareFile() const { return m_firmwareFile; }
    void FWUpdateMethod();
    void FWProgressMethod();
    qint64 FWUpdateStatus() const { return m_fwUpdateStatus; }
    bool ThreadDone() const { return m_fwState && m_fwState->Done.load(); }
    QObject* MyWebPage() const { return m_myWebPage.data(); }
    void SetMyWebPage(QObject* viewer) { m_myWebPage = viewer; }

    QString SplashImageNumber() const { return m_splashImageNumber; }
    void SetSplashImageNumber(const QString& number) { m_splashImageNumber = number; }
    QString SplashImageFile() const { return m_splashImageFile; }
    void SetSplashImageFile(const QString& file) { m_splashImageFile = file; }
    int StartSplashUpload(const QString& name, bool variant);
    bool SplashImageDisplay(bool show);

signals:
    // Raised here; the device raises its own signal of the same name for each.
    void FirmwareUploadComplete(qint64 status);
    void CurlUploadStart(QObject* upload);
    void ImageUploadStart();
    void SplashImageUploadFinished(int result);

protected:
    // The transfer cancelled, the push and the viewer's polling stopped.
    void CloseOwnWork() override;

private:
    UploadTimings m_timings;
    QTimer* m_progressTimer = nullptr;
    QString m_firmwareFile;
    std::shared_ptr<FirmwareUpload::State> m_fwState;
    qint64 m_fwUpdateStatus = 0;
    QPointer<QObject> m_myWebPage;
    QString m_splashImageNumber;
    QString m_splashImageFile;
    QPointer<SplashImageUpload> m_splashUpload;
};
