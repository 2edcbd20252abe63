/*
 * Forwards KSNDevice's upload, firmware and splash-screen calls to the uploads part that m_uploads
 * points at, and turns that part's progress and completion callbacks into signals emitted on the
 * device. Getters and setters go straight to the part, and no state is kept here. Every signal
 * goes out through Device(), which casts this object to the KSNDevice it belongs to.
 */
#include "device/KSNDeviceUploadNames.h"

#include "device/KSNDevice.h"
#include "device/KSNDeviceUploads.h"

const UploadTimings& KSNDeviceUploadNames::UploadSettings() const
{
    // The reference points into the uploads part and stays valid only as long as that part exists.
    return m_uploads->Timings();
}

void KSNDeviceUploadNames::SetUploadTimings(const UploadTimings& timings)
{
    m_uploads->SetTimings(timings);
}

bool KSNDeviceUploadNames::UpdateFirmware(const QString& file)
{
    return m_uploads->UpdateFirmware(file);
}

QString KSNDeviceUploadNames::FirmwareFile() const
{
    return m_uploads->FirmwareFile();
}

void KSNDeviceUploadNames::FWUpdateMethod()
{
    m_uploads->FWUpdateMethod();
}

qint64 KSNDeviceUploadNames::FWUpdateStatus() const
{
    return m_uploads->FWUpdateStatus();
}

bool KSNDeviceUploadNames::ThreadDone() const
{
    return m_uploads->ThreadDone();
}

QObject* KSNDeviceUploadNames::MyWebPage() const
{
    return m_uploads->MyWebPage();
}

void KSNDeviceUploadNames::SetMyWebPage(QObject* viewer)
{
    m_uploads->SetMyWebPage(viewer);
}

QString KSNDeviceUploadNames::SplashImageNumber() const
{
    return m_uploads->SplashImageNumber();
}

void KSNDeviceUploadNames::SetSplashImageNumber(const QString& number)
{
    m_uploads->SetSplashImageNumber(number);
}

QString KSNDeviceUploadNames::SplashScreenImageFolderItem() const
{
    return m_uploads->SplashImageFile();
}

void KSNDeviceUploadNames::SetSplashScreenImageFolderItem(const QString& file)
{
    m_uploads->SetSplashImageFile(file);
}

int KSNDeviceUploadNames::UploadSplashImage(const QString& name)
{
    // This and UploadSplashImage1 differ only in the flag passed to StartSplashUpload: false here,
    // true there.
    return m_uploads->StartSplashUpload(name, false);
}

int KSNDeviceUploadNames::UploadSplashImage1(const QString& name)
{
    return m_uploads->StartSplashUpload(name, true);
}

bool KSNDeviceUploadNames::SplashImageDisplay(bool show)
{
    return m_uploads->SplashImageDisplay(show);
}

void KSNDeviceUploadNames::MyUpdate(QObject* viewer, qint64 percent)
{
    // The viewer sets its PercentComplete to percent just before it reports.
    if (viewer)
        emit Device().Update(percent);
}

bool KSNDeviceUploadNames::UploadImageProgress(TCPSocketPlus*, qint64 sent, qint64 left)
{
    // The socket argument is not used, and sent and left are emitted unchanged.
    emit Device().ImageUploadProgress(sent, left);
    return false; // never cancel the send
}

void KSNDeviceUploadNames::SplashUploadCompleteAction()
{
    emit Device().SplashUploadComplete();
}

void KSNDeviceUploadNames::SetupProgressWindowTimerEvent()
{
    emit Device().SetupProgressWindow();
}

KSNDevice& KSNDeviceUploadNames::Device()
{
    // The cast is correct only when this object is the KSNDeviceUploadNames base of a KSNDevice.
    return static_cast<KSNDevice&>(*this);
}
