#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "update/DownloadResult.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

// Fetches an update file over HTTP into a folder, written atomically: the file
// appears only when the whole body arrived with status 200. Nothing it writes
// is ever run. Owned by the update dialog; lives on the GUI thread.
class UpdateDownloader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateDownloader)

public:
    static constexpr const char* DefaultFileName = "VantrelSetup.msi";
    // A transfer that moves no byte for this long ends with an error.
    static constexpr int DefaultStallTimeoutMs = 30000;
    // An installer is far smaller; a larger body is refused, not stored.
    static constexpr qint64 DefaultMaxBytes = qint64(2) * 1024 * 1024 * 1024;

    explicit UpdateDownloader(QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // "VantrelSetup.msi", or the address's last "/" piece made safe.
    static QString FileNameFor(const QString& address, bool useActualFilename);
    // Keeps letters, digits, ".", "-" and "_", no leading dot; empty gives the default name.
    static QString SanitiseFileName(const QString& name);
    // received / total * 100 truncated, within 0..100; 0 for an unknown total.
    static int ProgressPercent(qint64 received, qint64 total);
    // "Updates" in the settings folder, private to the user; empty when it cannot be made.
    static QString DefaultDownloadFolder();

    void SetStallTimeout(int milliseconds);
    int StallTimeout() const;
    void SetMaxBytes(qint64 bytes);
    qint64 MaxBytes() const;
    static QString TooLargeMessage(qint64 maxBytes);

    // Starts the transfer; false when one runs already. The outcome always
    // arrives through Finished, never from inside this call.
    bool Start(const QString& address, const QString& folder, const QString& fileName);
    // Ends a running transfer; Finished reports Cancelled and no file is left.
    void Cancel();
    bool IsRunning() const;
    QString TargetPath() const;

signals:
    void ProgressChanged(int percent);
    void Finished(const DownloadResult& result);

private:
    void OnMetaDataChanged();
    void OnReadyRead();
    void StopTooLarge();
    void OnProgress(qint64 received, qint64 total);
    void OnReplyFinished();
    void Fail(DownloadStatus status, const QString& error, int httpStatus = 0);

    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QString m_targetPath;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    qint64 m_maxBytes = DefaultMaxBytes;
    qint64 m_received = 0;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_writeFailed = false;
    bool m_tooLarge = false;
    QString m_writeError;
};
