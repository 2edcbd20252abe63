#pragma once

#include <QMetaType>
#include <QString>

enum class DownloadStatus
{
    Completed,
    HttpError,
    NetworkError,
    Cancelled,
    WriteError,
    // Larger than the downloader accepts; nothing is kept.
    TooLarge,
};

// Outcome of one update download.
struct DownloadResult
{
    DownloadStatus Status = DownloadStatus::NetworkError;
    int HttpStatus = 0;
    // The committed file; set only for Completed.
    QString FilePath;
    QString Error;
};

Q_DECLARE_METATYPE(DownloadResult)
