#include "device/KSNDeviceUploads.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "device/CommandResult.h"
#include "device/DeviceContext.h"
#include "device/SplashImageUpload.h"
#include "device/ThreadPoolManager.h"
#include "device/session/ShellLine.h"

KSNDeviceUploads::KSNDeviceUploads(DeviceContext& context, ShellLine& line, QObject* parent)
    : DevicePart(context, parent)
    , m_line(line)
{
    m_progressTimer = MakeTimer(200, false);
    connect(m_progressTimer, &QTimer::timeout, this, &KSNDeviceUploads::FWProgressMethod);
}

KSNDeviceUploads::~KSNDeviceUploads() = default;

bool KSNDeviceUploads::UpdateFirmware(const QString& file)
{
    // One upload at a time, so each gets its own report; a second one asked
    // meanwhile says so, and leaves the first one's file as it was. A queued
    // one whose task another task has taken over will never start: it does
    // not hold the next one back.
    const bool waiting
        = m_fwQueued.load() && m_context.WorkToDo.load() == int(DeviceWorkTask::FirmwareUpload);
    const bool busy = m_fwState || waiting;
    if (file.isEmpty() || m_context.Closed.load()) {
        if (!busy)
            m_firmwareFile = file;
        return false;
    }
    if (busy) {
        // Both paths, each shown beside the other, so two long ones alike
        // but for a folder still tell apart.
        Refuse(CommandResult::RefusedPath(QStringLiteral("Firmware file"), file,
            QStringLiteral("was not uploaded: the upload of \"%1\" to %2 is %3; ask again once it is done.")
                .arg(CommandResult::ShownPath(m_firmwareFile, file), DeviceLabel(),
                    m_fwState ? QStringLiteral("running") : QStringLiteral("waiting to start")),
            m_firmwareFile));
        return false;
    }
    m_firmwareFile = file;
    m_fwQueued = true;
    m_context.WorkToDo = int(DeviceWorkTask::FirmwareUpload);
    emit TaskQueued();
    return true;
}

void KSNDeviceUploads::FWUpdateMethod()
{
    if (QThread::currentThread() != thread()) {
        // The shell and the timer belong to the device's thread; a queued call
        // to a device that is gone is dropped.
        QMetaObject::invokeMethod(
            this, [this] { FWUpdateMethod(); }, Qt::QueuedConnection);
        return;
    }
    m_fwQueued = false;
    if (m_context.Closed.load() || m_fwState)
        return;
    // The address is checked before anything reaches the shell: a bad one
    // must not cost the extender its splash pictures.
    const auto url = FirmwareUpload::UrlFor(m_context.Parameters.IPAddress, m_timings.HttpPort);
    if (url) {
        m_line.Write(QStringLiteral("cd /share"));
        m_line.Write(QStringLiteral("rm splashimage*"));
        m_line.Write(QStringLiteral("cd /usr/local/bin"));
    }
    auto state = std::make_shared<FirmwareUpload::State>();
    m_fwState = state;
    m_progressTimer->setInterval(m_timings.FirmwareProgressMs);
    m_progressTimer->start();

    if (!url) {
        state->Status = FirmwareUpload::BadAddress;
        state->Done = true;
        return;
    }
    FirmwareUpload::Settings settings;
    settings.Url = *url;
    settings.FilePath = m_firmwareFile;
    settings.ConnectTimeoutMs = m_timings.FirmwareConnectTimeoutMs;
    settings.StallMs = m_timings.FirmwareStallMs;
    // The device tracks the run: closing it cancels a queued transfer and waits
    // a bounded time for a running one (its Cancel flag is set first).
    m_context.Work.Track(ThreadPoolManager::Queue(std::make_shared<FirmwareUpload>(settings, state)));
}

void KSNDeviceUploads::FWProgressMethod()
{
    if (m_context.Closed.load()) {
        m_progressTimer->stop();
        return;
    }
    if (!m_fwState || !m_fwState->Done.load())
        return;
    m_progressTimer->stop();
    m_fwUpdateStatus = m_fwState->Status.load();
    m_fwState.reset();
    emit FirmwareUploadComplete(m_fwUpdateStatus);
}

int KSNDeviceUploads::StartSplashUpload(const QString& name, bool variant)
{
    // Everything is checked before the listener is started on the extender,
    // so it is never left waiting for a file that will not come.
    if (!SplashImageUpload::IsPlainFileName(name)) {
        Refuse(CommandResult::Refused(QStringLiteral("Splash picture name"), name,
            QStringLiteral("is not a plain file name of up to %1 letters, digits, \".\", \"_\" or \"-\".")
                .arg(SplashImageUpload::MaxFileNameLength)));
        return SplashImageUpload::BadName;
    }
    if (m_splashImageFile.isEmpty())
        return SplashImageUpload::NoPicture;
    if (m_context.Closed.load() || m_splashUpload)
        return SplashImageUpload::NoConnection;
    QFile file(m_splashImageFile);
    if (!file.open(QIODevice::ReadOnly))
        return SplashImageUpload::PictureUnreadable;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return SplashImageUpload::PictureUnreadable;

    if (!m_line.Write(QStringLiteral("nc -l -p 5000 > /share/") + name))
        return SplashImageUpload::NoConnection;
    if (variant)
        emit CurlUploadStart(nullptr);
    else
        emit ImageUploadStart();

    const auto mode
        = variant ? SplashImageUpload::Mode::RetryUntilLimit : SplashImageUpload::Mode::GiveUpAfterOneLoop;
    auto* push
        = new SplashImageUpload(m_context.Parameters.IPAddress, std::move(data), mode, m_timings, this);
    m_splashUpload = push;
    connect(push, &SplashImageUpload::Progress, this,
        [this](qint64 sent, qint64 left) { UploadImageProgress(nullptr, sent, left); });
    connect(push, &SplashImageUpload::Finished, this, [this, push](int result) {
        push->deleteLater();
        m_splashUpload = nullptr;
        if (result == SplashImageUpload::Sent)
            m_context.WorkToDo = int(DeviceWorkTask::Idle);
        emit SplashImageUploadFinished(result);
    });
    push->Start();
    return SplashImageUpload::Pending;
}

bool KSNDeviceUploads::SplashImageDisplay(bool show)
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
        m_context.WorkToDo = int(DeviceWorkTask::Idle);
        return false;
    }
    m_line.Write(QStringLiteral("cd /share"));
    if (show) {
        m_line.Write(QStringLiteral("e e_stop_link"));
        m_line.Write(QStringLiteral("e e_gui_show_picture::splashimage") + m_splashImageNumber
            + QStringLiteral(".jpg::n"));
    } else {
        m_line.Write(QStringLiteral("e e_reconnect"));
    }
    m_line.Write(QStringLiteral("cd /usr/local/bin"));
    m_context.WorkToDo = int(DeviceWorkTask::Idle);
    return true;
}

void KSNDeviceUploads::MyUpdate(QObject* viewer, qint64 percent)
{
    // The viewer sets its PercentComplete to percent just before it reports.
    if (viewer)
        emit Update(percent);
}

bool KSNDeviceUploads::UploadImageProgress(TCPSocketPlus*, qint64 sent, qint64 left)
{
    emit ImageUploadProgress(sent, left);
    return false; // never cancel the send
}

void KSNDeviceUploads::CloseOwnWork()
{
    if (m_fwState) {
        m_fwState->Cancel = true;
        m_fwState.reset();
    }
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
