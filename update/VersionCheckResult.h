#pragma once

#include <QMetaType>
#include <QString>

#include "update/UpdateOffer.h"

enum class VersionCheckStatus
{
    // A newer build was offered; Skipped tells how the dialog was left.
    NewerBuild,
    // The matching entry offers nothing newer (quiet off).
    UpToDate,
    // No entry carries the product name.
    NoEntry,
    // Quiet on and no matching entry offers a newer build.
    NothingNewer,
    // The reply is no well-formed XML document.
    Malformed,
    // A field of the matching entry has no content.
    BadEntry,
    // Refused, unreachable, timed out or an HTTP error status.
    ConnectFailed,
    // No update base address in the site configuration.
    NotConfigured,
    // A base address is set but is no http or https address of a server.
    BadAddress,
    // The version file is larger than the checker accepts.
    TooLarge,
};

// Outcome of one version check.
struct VersionCheckResult
{
    VersionCheckStatus Status = VersionCheckStatus::ConnectFailed;
    // The check's number: the new build when the user skipped it, -1 when
    // nothing matched, 0 otherwise.
    qint64 Result = 0;
    bool Skipped = false;
    // Filled for NewerBuild.
    UpdateOffer Offer;
    QString Error;
};

Q_DECLARE_METATYPE(VersionCheckResult)
