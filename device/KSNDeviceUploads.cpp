// The device's uploads: the firmware image over HTTP, the progress viewer's
// hand-over, the splash picture push and its display.
#include "device/KSNDevice.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "device/SplashImageUpload.h"
#include "device/TCPSocketPlus.h"
#include "device/ThreadPoolManager.h"

bool KSNDevice::UpdateFirmware(const QString& file)
{
    m_firmwareFile = file;
    if (file.isEmpty() || m_closed)
        return false;
    if (m_fwState)
        return false; // one upload at a time, so each gets its own report
    m_workToDo = int(WorkTasks::FirmwareUpload);
    ThreadPoolManager::Queue(this);
    return true;
}

void KSNDevice::FWUpdateMethod()
{
    if (QThread::currentThread() != thread()) {
        // The shell and the timer belong to the device's thread; a queued call
        // to a device that is gone is dropped.
        QMetaObject::invokeMethod(
            this, [this] { FWUpdateMethod(); }, Qt::QueuedConnection);
        return;
    }
    if (m_closed || m_fwState)
        return;
    // The address is checked before anything reaches the shell: a bad one
    // must not cost the extender its splash pictures.
    const auto url = FirmwareUpload::UrlFor(m_p.IPAddress, m_uploadTimings.HttpPort);
    if (url) {
        Write(QStringLiteral("cd /share"));
        Write(QStringLiteral("rm splashimage*"));
        Write(QStringLiteral("cd /usr/local/bin"));
    }
    auto state = std::make_shared<FirmwareUpload::State>();
    m_fwState = state;
    if (!m_fwUpdateProgressTimer) {
        state->Status = FirmwareUpload::NoTransfer;
        state->Done = true;
        return;
    }
    connect(
        m_fwUpdateProgressTimer, &QTimer::timeout, this, &KSNDevice::FWProgressMethod, Qt::UniqueConnection);
    m_fwUpdateProgressTimer->setSingleShot(false);
    m_fwUpdateProgressTimer->setInterval(m_uploadTimings.FirmwareProgressMs);
    m_fwUpdateProgressTimer->start();

    if (!url) {
        state->Status = FirmwareUpload::BadAddress;
        state->Done = true;
        return;
    }
    FirmwareUpload::Settings settings;
    settings.Url = *url;
    settings.FilePath = m_firmwareFile;
    settings.ConnectTimeoutMs = m_uploadTimings.FirmwareConnectTimeoutMs;
    settings.StallMs = m_uploadTimings.FirmwareStallMs;
    // The device tracks the run: closing it cancels a queued transfer and waits
    // a bounded time for a running one (its Cancel flag is set first).
    TrackWork(ThreadPoolManager::Queue(std::make_shared<FirmwareUpload>(settings, state)));
}

void KSNDevice::FWProgressMethod()
{
    if (m_closed) {
        m_fwUpdateProgressTimer->stop();
        return;
    }
    if (!m_fwState || !m_fwState->Done.load())
        return;
    m_fwUpdateProgressTimer->stop();
    m_fwUpdateStatus = m_fwState->Status.load();
    m_fwState.reset();
    emit FirmwareUploadComplete(m_fwUpdateStatus);
}

void KSNDevice::MyUpdate(QObject* viewer, qint64 percent)
{
    // The viewer sets its PercentComplete to percent just before it reports.
    if (viewer)
        emit Update(percent);
}

int KSNDevice::UploadSplashImage(const QString& name)
{
    return StartSplashUpload(name, false);
}

int KSNDevice::UploadSplashImage1(const QString& name)
{
    return StartSplashUpload(name, true);
}

int KSNDevice::StartSplashUpload(const QString& name, bool variant)
{
    // Everything is checked before the listener is started on the extender,
    // so it is never left waiting for a file that will not come.
    if (!SplashImageUpload::IsPlainFileName(name)) {
        Refuse(CommandResult::Refused(QStringLiteral("Splash picture name"), name,
            QStringLiteral("is not a plain file name of up to %1 letters, digits, \".\", \"_\" or \"-\"; "
                           "nothing was uploaded.")
                .arg(SplashImageUpload::MaxFileNameLength)));
        return SplashImageUpload::BadName;
    }
    if (m_splashScreenImageFile.isEmpty())
        return SplashImageUpload::NoPicture;
    if (m_closed || m_splashUpload)
        return SplashImageUpload::NoConnection;
    QFile file(m_splashScreenImageFile);
    if (!file.open(QIODevice::ReadOnly))
        return SplashImageUpload::PictureUnreadable;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return SplashImageUpload::PictureUnreadable;

    if (!Write(QStringLiteral("nc -l -p 5000 > /share/") + name))
        return SplashImageUpload::NoConnection;
    if (variant)
        emit CurlUploadStart(nullptr);
    else
        emit ImageUploadStart();

    const auto mode
        = variant ? SplashImageUpload::Mode::RetryUntilLimit : SplashImageUpload::Mode::GiveUpAfterOneLoop;
    auto* push = new SplashImageUpload(m_p.IPAddress, std::move(data), mode, m_uploadTimings, this);
    m_splashUpload = push;
    connect(push, &SplashImageUpload::Progress, this,
        [this](qint64 sent, qint64 left) { UploadImageProgress(nullptr, sent, left); });
    connect(push, &SplashImageUpload::Finished, this, [this, push](int result) {
        push->deleteLater();
        m_splashUpload = nullptr;
        if (result == SplashImageUpload::Sent)
            m_workToDo = int(WorkTasks::Idle);
        emit SplashImageUploadFinished(result);
    });
    push->Start();
    return SplashImageUpload::Pending;
}

bool KSNDevice::UploadImageProgress(TCPSocketPlus*, qint64 sent, qint64 left)
{
    emit ImageUploadProgress(sent, left);
    return false; // never cancel the send
}

bool KSNDevice::SplashImageDisplay(bool show)
{
    // The number is the device thread's: it is read there, never on the pool.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, show] { SplashImageDisplay(show); }, Qt::QueuedConnection);
        return true;
    }
    // The number becomes part of a root shell command. A refused one still
    // ends the task, and the owner hears why nothing was shown.
    if (show && !SplashImageUpload::IsPictureNumber(m_splashImageNumber)) {
        Refuse(CommandResult::Refused(QStringLiteral("Splash image number"), m_splashImageNumber,
            QStringLiteral("is not a number of up to %1 digits; no picture was shown.")
                .arg(SplashImageUpload::MaxPictureNumberDigits)));
        m_workToDo = int(WorkTasks::Idle);
        return false;
    }
    Write(QStringLiteral("cd /share"));
    if (show) {
        Write(QStringLiteral("e e_stop_link"));
        Write(QStringLiteral("e e_gui_show_picture::splashimage") + m_splashImageNumber
            + QStringLiteral(".jpg::n"));
    } else {
        Write(QStringLiteral("e e_reconnect"));
    }
    Write(QStringLiteral("cd /usr/local/bin"));
    m_workToDo = int(WorkTasks::Idle);
    return true;
}

void KSNDevice::SplashUploadCompleteAction()
{
    emit SplashUploadComplete();
}

void KSNDevice::SetupProgressWindowTimerEvent()
{
    emit SetupProgressWindow();
}

void KSNDevice::StopUploads()
{
    if (m_fwState) {
        m_fwState->Cancel = true;
        m_fwState.reset();
    }
    if (m_fwUpdateProgressTimer)
        m_fwUpdateProgressTimer->stop();
    if (m_splashUpload) {
        SplashImageUpload* push = m_splashUpload;
        m_splashUpload = nullptr;
        push->disconnect(this);
        push->Abort();
        push->deleteLater();
    }
    if (m_myWebPage)
        QMetaObject::invokeMethod(m_myWebPage.data(), "Close", Qt::DirectConnection);
}
