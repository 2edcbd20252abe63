#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>

#include "update/DownloadResult.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class UpdateDownloader;

// The update dialog: running and new version, release notes, and a choice of
// Download (then the application quits), Skip or Cancel. Made by the version
// check for one offer; GUI thread.
class UpdaterWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdaterWindow)

public:
    static constexpr const char* kUpdateAgain
        = "If you are not ready to update now, you can check again later using File->Check For New Version.";
    static constexpr const char* kQuitUpdate
        = "%AppName% will quit and automatically start the installer when the download is complete.";
    static constexpr const char* kYourVersion = "Your Version:";
    static constexpr const char* kNewVersion = "New Version:";
    static constexpr const char* kDownloadError = "The download file was not found.  Be sure it is located "
                                                  "in the location specified in the XML file on the server.";
    static constexpr const char* kUpdateMessage = "There is an update available for %AppName%.";

    // downloadLocation empty: the private per-user download folder.
    UpdaterWindow(const QString& newVersion, const QString& changes, const QString& downloadUrl,
        const QString& appName, const QImage& logo, const QString& downloadLocation, bool useActualFilename,
        QWidget* parent = nullptr);
    ~UpdaterWindow() override;

    // Shown instead of a download when the server offers no file for Linux.
    static QString NoDownloadMessage(const QString& updateAddress);

    // True only when the user left by Skip.
    bool Skip() const;
    // Called once after a completed download; the default quits the application.
    void SetQuitHook(std::function<void()> hook);
    UpdateDownloader& DownloadSocket();

    // The running version, major.minor.bug.build.
    static QString FullVersion();

    void done(int result) override;

private:
    void OKCancelControl1_OKAction();
    void OKCancelControl1_CancelAction();
    void SkipButton_Action();
    void DownloadSocket_ReceiveProgress(int percent);
    void DownloadSocket_DownloadComplete(const DownloadResult& result);
    // Starts nothing: a downloaded file is never run.
    bool LaunchInstaller(const QString& file) const;

    QString m_downloadUrl;
    QImage m_logo;
    QString m_downloadLocation;
    bool m_useActualFilename = false;
    bool m_downloadCanceled = false;
    bool m_skip = false;
    bool m_quitCalled = false;
    std::function<void()> m_quitHook;

    QLabel* m_infoLabel = nullptr;
    QTextEdit* m_changesArea = nullptr;
    QWidget* m_okCancelControl = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_updateLabel = nullptr;
    QLabel* m_currentVersionText = nullptr;
    QLabel* m_newVersionText = nullptr;
    QLabel* m_appIcon = nullptr;
    UpdateDownloader* m_downloadSocket = nullptr;
    QProgressBar* m_downloadProgress = nullptr;
    QLabel* m_downloadLabel = nullptr;
    QPushButton* m_skipButton = nullptr;
};
