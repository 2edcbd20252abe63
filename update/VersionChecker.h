#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "update/UpdateOffer.h"
#include "update/VersionCheckResult.h"

class QNetworkAccessManager;
class QNetworkReply;

// One check of the update server's version file: fetches it, compares the
// newest build offered with the running build and reports the outcome through
// Finished. Made for one check; lives on the GUI thread. Asynchronous: no
// nested event loop, the update dialog is opened through the dialog hook.
class VersionChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VersionChecker)

public:
    // Shows a message to the user; the real one is a message box, tests record.
    using MessageHook = std::function<void(const QString& message)>;
    // Offers the newer version; calls closed(skip) once, after the dialog closed.
    using DialogHook = std::function<void(const UpdateOffer& offer, std::function<void(bool skip)> closed)>;

    static constexpr int DefaultTimeoutMs = 5000;
    // A version file is a few hundred bytes; anything past this is refused.
    static constexpr qint64 DefaultMaxVersionFileBytes = 1024 * 1024;

    VersionChecker(
        const QString& appName, const QString& serverAddress, const QImage& logo, QObject* parent = nullptr);
    ~VersionChecker() override;

    void SetTimeout(int milliseconds);
    int Timeout() const;
    void SetMaxVersionFileBytes(qint64 bytes);
    qint64 MaxVersionFileBytes() const;
    void SetMessageHook(MessageHook hook);
    void SetDialogHook(DialogHook hook);
    // Handed to the dialog; empty means the private per-user download folder.
    void SetDownloadLocation(const QString& folder);
    void SetUseActualFilename(bool use);

    // "<base address>/Vantrel.xml"; invalid when the base is no http(s) address.
    QUrl VersionFileUrl() const;

    // Starts the check; Finished follows exactly once, never from inside this
    // call. quiet: no up-to-date or error message, and an entry that offers
    // nothing newer does not end the scan. build <= 0: the running build.
    void CheckForNewVersion(bool quiet, qint64 build = 0);
    bool IsRunning() const;

    // The version file rules over a reply body, without any network.
    static VersionCheckResult Evaluate(
        const QByteArray& reply, const QString& appName, bool quiet, qint64 comparisonBuild);
    // The leading decimal number of a text, truncated toward zero; 0 when none.
    static qint64 ReadNumber(const QString& text);
    static QString UnableToConnectMessage();
    static QString UpToDateMessage(const QString& appName);
    static QString NotConfiguredMessage();
    // Names the set address (cut short when long) and why it cannot be used.
    static QString BadAddressMessage(const QString& serverAddress);
    static QString NoEntryMessage(const QString& appName);
    static QString TooLargeMessage(qint64 maxBytes);

    // The menu command's check: product "Vantrel", base address from the site
    // configuration, running build. The checker deletes itself after Finished.
    static VersionChecker* CheckForUpdate(bool quiet, const QImage& logo, MessageHook messageHook,
        DialogHook dialogHook, QObject* parent = nullptr);

signals:
    void Finished(const VersionCheckResult& result);

private:
    void OnReplyFinished();
    void OnTimeout();
    void OnDownloadProgress(qint64 received, qint64 total);
    void OnDialogClosed(bool skip);
    void Finish(VersionCheckResult result);
    void ShowMessage(const QString& message) const;

    QString m_appName;
    QImage m_logo;
    QString m_serverAddress;
    QString m_downloadLocation;
    bool m_useActualFilename = false;
    int m_timeoutMs = DefaultTimeoutMs;
    qint64 m_maxBytes = DefaultMaxVersionFileBytes;
    MessageHook m_messageHook;
    DialogHook m_dialogHook;

    bool m_started = false;
    bool m_finished = false;
    bool m_quiet = false;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    qint64 m_comparisonBuild = 0;
    VersionCheckResult m_pending;
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
};
