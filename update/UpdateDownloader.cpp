/*
 * Start opens a QSaveFile in the target folder and issues a GET. Incoming data is counted, checked
 * against the byte cap and appended to the file. When the reply finishes, the outcome is
 * classified in a fixed order: cancel, too large, write failure, HTTP status, then network error.
 * After that the file is either committed or discarded. Setup errors are deferred through a zero
 * timer, so Finished never fires inside Start. Fail clears m_running and drops any partial file.
 */
#include "update/UpdateDownloader.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include "app/ExtensionMethods.h"
#include "app/VantrelModule.h"

UpdateDownloader::UpdateDownloader(QObject* parent)
    : QObject(parent)
{
}

UpdateDownloader::~UpdateDownloader()
{
    if (m_reply) {
        // Disconnecting first keeps the finished signal from abort out of OnReplyFinished while
        // this object is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_file)
        m_file->cancelWriting();
}

QString UpdateDownloader::FileNameFor(const QString& address, bool useActualFilename)
{
    if (!useActualFilename)
        return QString::fromLatin1(DefaultFileName);
    return SanitiseFileName(address.section(QLatin1Char('/'), -1));
}

QString UpdateDownloader::SanitiseFileName(const QString& name)
{
    QString safe;
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
            || c == QLatin1Char('-') || c == QLatin1Char('_');
        // Every other character, including "/", "\" and non-ASCII letters, becomes "_", so the
        // name cannot leave its folder.
        safe += plain ? c : QLatin1Char('_');
    }
    // No hidden files, and never "." or "..".
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    // For example, "..." strips to empty and "%%%" becomes "___", and both give the default name.
    if (safe.isEmpty() || safe.count(QLatin1Char('_')) == safe.size())
        return QString::fromLatin1(DefaultFileName);
    return safe.left(200);
}

int UpdateDownloader::ProgressPercent(qint64 received, qint64 total)
{
    if (total <= 0 || received <= 0)
        return 0;
    // The division is done in double, so huge sizes cannot overflow. For example, 512 of 2048
    // gives 25, and more than the total is held at 100.
    const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    return std::clamp(static_cast<int>(std::min(percent, 100.0)), 0, 100);
}

QString UpdateDownloader::DefaultDownloadFolder()
{
    QString base = VantrelModule::SettingsFolder;
    if (base.isEmpty())
        base = ExtensionMethods::CreateQRLPrefsFolder(QStringLiteral("Vantrel"));
    if (base.isEmpty())
        return {};
    const QString folder = QDir(base).filePath(QStringLiteral("Updates"));
    // Owner-only access is applied on creation and again to an existing folder; if that fails, no
    // folder is returned.
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!QDir(folder).exists() && !QDir().mkdir(folder, ownerOnly))
        return {};
    if (!QFile::setPermissions(folder, ownerOnly))
        return {};
    return folder;
}

void UpdateDownloader::SetStallTimeout(int milliseconds)
{
    // A value of zero or below restores the default.
    m_stallTimeoutMs = milliseconds > 0 ? milliseconds : DefaultStallTimeoutMs;
}

int UpdateDownloader::StallTimeout() const
{
    return m_stallTimeoutMs;
}

void UpdateDownloader::SetMaxBytes(qint64 bytes)
{
    m_maxBytes = bytes > 0 ? bytes : DefaultMaxBytes;
}

qint64 UpdateDownloader::MaxBytes() const
{
    return m_maxBytes;
}

QString UpdateDownloader::TooLargeMessage(qint64 maxBytes)
{
    constexpr qint64 mb = 1024 * 1024;
    QString size;
    // MB and GB here mean powers of 1024. The default cap gives "2 GB", 5 MiB gives "5 MB", and
    // 1000 gives "1000 bytes".
    if (maxBytes % (1024 * mb) == 0)
        size = QStringLiteral("%1 GB").arg(maxBytes / (1024 * mb));
    else if (maxBytes % mb == 0)
        size = QStringLiteral("%1 MB").arg(maxBytes / mb);
    else
        size = QStringLiteral("%1 bytes").arg(maxBytes);
    return QStringLiteral("The download is larger than %1, so it was stopped and nothing was kept.")
        .arg(size);
}

bool UpdateDownloader::IsRunning() const
{
    return m_running;
}

QString UpdateDownloader::TargetPath() const
{
    return m_targetPath;
}

bool UpdateDownloader::Start(const QString& address, const QString& folder, const QString& fileName)
{
    if (m_running)
        return false;
    // All per-transfer state is reset before validation, so the result reflects only this run.
    m_running = true;
    m_cancelled = false;
    m_writeFailed = false;
    m_tooLarge = false;
    m_writeError.clear();
    m_targetPath.clear();
    m_received = 0;

    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // The failure is deferred to the event loop, and m_running stays true until Fail runs.
        QTimer::singleShot(0, this, [this, address] {
            Fail(DownloadStatus::NetworkError,
                QStringLiteral("No usable download address: \"%1\".").arg(address));
        });
        return true;
    }
    if (folder.isEmpty()) {
        QTimer::singleShot(
            0, this, [this] { Fail(DownloadStatus::WriteError, QStringLiteral("No download folder.")); });
        return true;
    }

    // The name is sanitised again here, so any caller-supplied name stays inside the folder.
    m_targetPath = QDir(folder).filePath(SanitiseFileName(fileName));
    m_file = std::make_unique<QSaveFile>(m_targetPath);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString error = m_file->errorString();
        // The file is dropped before the deferred Fail, so Fail does not cancel a file that never
        // opened.
        m_file.reset();
        QTimer::singleShot(0, this, [this, error] { Fail(DownloadStatus::WriteError, error); });
        return true;
    }

    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(m_stallTimeoutMs);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &UpdateDownloader::OnMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownloader::OnReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownloader::OnReplyFinished);
    return true;
}

void UpdateDownloader::Cancel()
{
    if (!m_running)
        return;
    // The flag is set before abort so that OnReplyFinished, reached through the abort, sees it.
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
}

void UpdateDownloader::OnMetaDataChanged()
{
    if (!m_reply || m_tooLarge)
        return;
    // An announced length over the cap stops the transfer before any byte is written; without the
    // header, OnReadyRead's count enforces the cap.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_maxBytes)
        StopTooLarge();
}

void UpdateDownloader::StopTooLarge()
{
    m_tooLarge = true;
    if (m_reply)
        m_reply->abort();
}

void UpdateDownloader::OnReadyRead()
{
    if (!m_reply || !m_file || m_tooLarge)
        return;
    // Once aborted, the reply is closed and has nothing left to read.
    if (!m_reply->isOpen())
        return;
    const QByteArray data = m_reply->readAll();
    if (data.isEmpty())
        return;
    // Counted here: the reply's own progress signal is throttled and stays
    // silent while a transfer stalls.
    m_received += data.size();
    // For example, with a cap of 100, chunks of 60 and then 50 stop on the second, and those 50
    // bytes are never written.
    if (m_received > m_maxBytes) {
        StopTooLarge();
        return;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // With no known length, the total is -1 and the progress percent stays 0.
    OnProgress(m_received, length.isValid() ? length.toLongLong() : -1);
    if (m_writeFailed)
        return;
    // A short write counts as a failure, and aborting the reply routes the outcome through
    // OnReplyFinished.
    if (m_file->write(data) != data.size()) {
        m_writeFailed = true;
        m_writeError = m_file->errorString();
        m_reply->abort();
    }
}

void UpdateDownloader::OnProgress(qint64 received, qint64 total)
{
    emit ProgressChanged(ProgressPercent(received, total));
}

void UpdateDownloader::OnReplyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // This drains any bytes still buffered when finished fires.
    OnReadyRead();
    // Clearing the pointer first keeps a later Cancel or signal away from this reply. deleteLater
    // is used because this runs inside the reply's own signal.
    m_reply = nullptr;
    reply->deleteLater();

    // The status is 0 when no HTTP response arrived.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Cancel, size and write checks come before the status checks, because each of them aborted
    // the reply and so set its error.
    if (m_cancelled) {
        Fail(DownloadStatus::Cancelled, QStringLiteral("The download was cancelled."));
        return;
    }
    if (m_tooLarge) {
        Fail(DownloadStatus::TooLarge, TooLargeMessage(m_maxBytes));
        return;
    }
    if (m_writeFailed) {
        Fail(DownloadStatus::WriteError, m_writeError);
        return;
    }
    // A real non-200 status such as 404 is reported with its code, even when the reply also
    // carries an error.
    if (status != 200 && status != 0) {
        Fail(DownloadStatus::HttpError,
            QStringLiteral("The server answered with HTTP status %1.").arg(status), status);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        Fail(DownloadStatus::NetworkError, reply->errorString());
        return;
    }
    // This is reached when there is no network error but also no status.
    if (status != 200) {
        Fail(DownloadStatus::HttpError, QStringLiteral("The server sent no HTTP status."));
        return;
    }
    // Commit moves the temporary file into place; if it fails, nothing is left at the target path.
    if (!m_file || !m_file->commit()) {
        const QString error = m_file ? m_file->errorString() : QString();
        m_file.reset();
        Fail(DownloadStatus::WriteError, error);
        return;
    }
    m_file.reset();
    m_running = false;
    DownloadResult result;
    result.Status = DownloadStatus::Completed;
    result.HttpStatus = status;
    result.FilePath = m_targetPath;
    emit Finished(result);
}

void UpdateDownloader::Fail(DownloadStatus status, const QString& error, int httpStatus)
{
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    m_running = false;
    DownloadResult result;
    // A cancel always wins over whatever else ended the transfer.
    result.Status = m_cancelled ? DownloadStatus::Cancelled : status;
    result.HttpStatus = httpStatus;
    result.Error = error;
    emit Finished(result);
}
