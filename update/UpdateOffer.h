#pragma once

#include <QImage>
#include <QString>

// What the version check hands to the update dialog when the server offers a
// newer build.
struct UpdateOffer
{
    // Major, minor, bug-fix and build joined by ".".
    QString NewVersion;
    QString Changes;
    // The version file names no download for this platform, so this stays empty.
    QString DownloadUrl;
    QString AppName;
    QImage Logo;
    // Empty: the private per-user download folder.
    QString DownloadLocation;
    bool UseActualFilename = false;
    qint64 Build = 0;
};
