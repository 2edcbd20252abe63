/*
 * Builds the fixed-size update dialog with the running and offered versions and the release notes,
 * and turns its Download, Skip and Cancel buttons into calls on an UpdateDownloader. Download
 * starts a transfer whose ProgressChanged and Finished signals come back to the two
 * DownloadSocket_ handlers. A completed file leads to at most one call of the quit hook, which by
 * default quits the application. A failed or canceled transfer leaves an error text in the
 * download label instead. Every way of closing goes through done, which cancels the transfer and
 * marks a running one as canceled, so a late completion never reaches the quit hook.
 */
#include "update/UpdaterWindow.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include "app/AppVersion.h"
#include "app/VantrelConfig.h"
#include "update/UpdateDownloader.h"

namespace {

// Replaces only the first %AppName% marker; nine is that marker's length. With appName "Editor",
// "There is an update available for %AppName%." becomes "There is an update available for
// Editor.", and a text without the marker comes back unchanged.
QString WithAppName(const char* text, const QString& appName)
{
    QString result = QString::fromUtf8(text);
    const int at = result.indexOf(QLatin1String("%AppName%"));
    if (at >= 0)
        result.replace(at, 9, appName);
    return result;
}

// The label is a Qt child of parent, so the dialog deletes it along with itself.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

} // namespace

// Every widget sits at fixed coordinates inside the 600 by 366 area, so moving one means checking
// its neighbours by hand. The progress bar and download label start hidden and appear when
// Download is pressed; the label also appears at once when there is no download address.
UpdaterWindow::UpdaterWindow(const QString& newVersion, const QString& changes, const QString& downloadUrl,
    const QString& appName, const QImage& logo, const QString& downloadLocation, bool useActualFilename,
    QWidget* parent)
    : QDialog(parent)
    , m_downloadUrl(downloadUrl)
    , m_logo(logo)
    , m_downloadLocation(downloadLocation)
    , m_useActualFilename(useActualFilename)
    , m_quitHook([] { QCoreApplication::quit(); })
{
    setWindowTitle(QStringLiteral("Update Information"));
    setFixedSize(600, 366);
    setWindowFlags(
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    QFont smallFont = font();
    // The smaller font is 85 percent of the dialog's own and is used by the two explanatory
    // labels.
    smallFont.setPointSizeF(smallFont.pointSizeF() * 0.85);

    m_infoLabel = MakeLabel(this, "InfoLabel", QString::fromUtf8(kUpdateAgain), QRect(20, 281, 560, 18));
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setFont(smallFont);

    m_changesArea = new QTextEdit(this);
    m_changesArea->setObjectName(QStringLiteral("ChangesArea"));
    m_changesArea->setGeometry(20, 95, 560, 181);
    m_changesArea->setReadOnly(true);
    m_changesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_changesArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_changesArea->setFocusPolicy(Qt::NoFocus);
    // Plain text: the server's notes never pull in markup or remote resources.
    m_changesArea->setPlainText(changes);

    m_okCancelControl = new QWidget(this);
    m_okCancelControl->setObjectName(QStringLiteral("OKCancelControl1"));
    m_okCancelControl->setGeometry(388, 311, 212, 55);
    m_downloadButton = new QPushButton(QStringLiteral("Download"), m_okCancelControl);
    m_downloadButton->setObjectName(QStringLiteral("LeftButton"));
    m_downloadButton->setGeometry(20, 14, 80, 20);
    // Download is the default button, so Enter starts the transfer.
    m_downloadButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), m_okCancelControl);
    m_cancelButton->setObjectName(QStringLiteral("RightButton"));
    m_cancelButton->setGeometry(112, 14, 80, 20);

    m_updateLabel
        = MakeLabel(this, "UpdateLabel", WithAppName(kUpdateMessage, appName), QRect(170, 14, 410, 20));
    QFont bold = font();
    bold.setBold(true);
    m_updateLabel->setFont(bold);

    auto* yourVersion
        = MakeLabel(this, "StaticText2", QString::fromUtf8(kYourVersion), QRect(170, 40, 100, 20));
    yourVersion->setAlignment(Qt::AlignCenter);
    auto* newVersionLabel
        = MakeLabel(this, "StaticText3", QString::fromUtf8(kNewVersion), QRect(170, 63, 100, 20));
    newVersionLabel->setAlignment(Qt::AlignCenter);
    m_currentVersionText = MakeLabel(this, "CurrentVersionText", FullVersion(), QRect(291, 40, 289, 20));
    m_newVersionText = MakeLabel(this, "NewVersionText", newVersion, QRect(291, 63, 289, 20));

    m_appIcon = MakeLabel(this, "AppIcon", QString(), QRect(20, 14, 64, 64));
    if (!m_logo.isNull())
        m_appIcon->setPixmap(
            QPixmap::fromImage(m_logo.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));

    m_downloadSocket = new UpdateDownloader(this);
    m_downloadSocket->setObjectName(QStringLiteral("DownloadSocket"));

    m_downloadProgress = new QProgressBar(this);
    m_downloadProgress->setObjectName(QStringLiteral("DownloadProgress"));
    m_downloadProgress->setGeometry(20, 338, 250, 20);
    m_downloadProgress->setRange(0, 100);
    m_downloadProgress->setValue(0);
    m_downloadProgress->hide();

    m_downloadLabel
        = MakeLabel(this, "DownloadLabel", WithAppName(kQuitUpdate, appName), QRect(20, 302, 250, 30));
    m_downloadLabel->setWordWrap(true);
    m_downloadLabel->setFont(smallFont);
    m_downloadLabel->hide();

    m_skipButton = new QPushButton(QStringLiteral("&Skip"), this);
    m_skipButton->setObjectName(QStringLiteral("SkipButton"));
    m_skipButton->setGeometry(296, 326, 80, 20);
    // Skip does not become the default while it has focus, so Enter keeps meaning Download.
    m_skipButton->setAutoDefault(false);

    if (m_downloadUrl.isEmpty()) {
        // The server names no file for this platform: nothing to download, so say
        // so up front rather than after a download that cannot start.
        m_downloadButton->setEnabled(false);
        // With an empty base address the text reads "No download is offered for Linux. Get the new
        // version from your supplier."; the taller, top-aligned geometry makes room for it.
        m_downloadLabel->setText(NoDownloadMessage(VantrelConfig::Current().UpdateBaseAddress));
        m_downloadLabel->setGeometry(20, 302, 270, 58);
        m_downloadLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_downloadLabel->show();
    }

    connect(m_downloadButton, &QPushButton::clicked, this, &UpdaterWindow::OKCancelControl1_OKAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &UpdaterWindow::OKCancelControl1_CancelAction);
    connect(m_skipButton, &QPushButton::clicked, this, &UpdaterWindow::SkipButton_Action);
    connect(m_downloadSocket, &UpdateDownloader::ProgressChanged, this,
        &UpdaterWindow::DownloadSocket_ReceiveProgress);
    connect(
        m_downloadSocket, &UpdateDownloader::Finished, this, &UpdaterWindow::DownloadSocket_DownloadComplete);
}

UpdaterWindow::~UpdaterWindow() = default;

// Only the address decides the wording: an empty one leaves just the supplier, and any other is
// named first, as "from <address> or your supplier".
QString UpdaterWindow::NoDownloadMessage(const QString& updateAddress)
{
    const QString where = updateAddress.isEmpty()
        ? QStringLiteral("from your supplier")
        : QStringLiteral("from %1 or your supplier").arg(updateAddress);
    return QStringLiteral("No download is offered for Linux. Get the new version %1.").arg(where);
}

bool UpdaterWindow::Skip() const
{
    return m_skip;
}

// An empty hook makes a completed download end without quitting, because
// DownloadSocket_DownloadComplete tests the hook before calling it.
void UpdaterWindow::SetQuitHook(std::function<void()> hook)
{
    m_quitHook = std::move(hook);
}

UpdateDownloader& UpdaterWindow::DownloadSocket()
{
    return *m_downloadSocket;
}

QString UpdaterWindow::FullVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(AppVersion::MajorVersion)
        .arg(AppVersion::MinorVersion)
        .arg(AppVersion::BugVersion)
        .arg(AppVersion::NonReleaseVersion);
}

void UpdaterWindow::done(int result)
{
    // The transfer ends with the window, however it is closed.
    m_downloadCanceled = m_downloadCanceled || m_downloadSocket->IsRunning();
    // IsRunning is read before Cancel. A Finished that arrives after this point therefore takes
    // the error branch of DownloadSocket_DownloadComplete, not the quit path.
    m_downloadSocket->Cancel();
    QDialog::done(result);
}

// Only reachable with a download address, since the constructor disables the button otherwise. An
// empty location falls back to the downloader's default folder. Download is disabled after Start,
// so a second click cannot start another transfer over the first.
void UpdaterWindow::OKCancelControl1_OKAction()
{
    m_downloadProgress->show();
    m_downloadLabel->show();
    const QString folder
        = m_downloadLocation.isEmpty() ? UpdateDownloader::DefaultDownloadFolder() : m_downloadLocation;
    m_downloadSocket->Start(
        m_downloadUrl, folder, UpdateDownloader::FileNameFor(m_downloadUrl, m_useActualFilename));
    m_downloadButton->setEnabled(false);
}

// Setting the flag before Cancel sends any completion that follows to the error text instead of
// the quit hook. reject then runs done, which cancels again.
void UpdaterWindow::OKCancelControl1_CancelAction()
{
    m_downloadCanceled = true;
    m_downloadSocket->Cancel();
    reject();
}

// m_skip is set before accept, so Skip() already reads true while done and the dialog's finished
// signal run.
void UpdaterWindow::SkipButton_Action()
{
    m_skip = true;
    accept();
}

void UpdaterWindow::DownloadSocket_ReceiveProgress(int percent)
{
    // Out-of-range values are pinned to the ends: 130 shows as 100 and -5 as 0.
    m_downloadProgress->setValue(std::clamp(percent, 0, 100));
}

void UpdaterWindow::DownloadSocket_DownloadComplete(const DownloadResult& result)
{
    // Failure and cancel share one branch. Only a TooLarge status on a transfer the user did not
    // cancel shows the downloader's own text; every other failure shows kDownloadError.
    if (result.Status != DownloadStatus::Completed || m_downloadCanceled) {
        // A refused oversized file was found: say what happened instead.
        const bool tooLarge = result.Status == DownloadStatus::TooLarge && !m_downloadCanceled;
        m_downloadLabel->setText(tooLarge ? result.Error : QString::fromUtf8(kDownloadError));
        // The error takes three lines: it gets the progress bar's room as
        // well, up to the Skip button, instead of running over the bar.
        m_downloadProgress->hide();
        m_downloadLabel->setGeometry(20, 302, 270, 58);
        m_downloadLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return;
    }
    // The quit hook runs at most once. An empty path, a false LaunchInstaller or an earlier call
    // stops it, and m_quitCalled is set before the hook runs.
    if (result.FilePath.isEmpty() || !LaunchInstaller(result.FilePath) || m_quitCalled)
        return;
    m_quitCalled = true;
    if (!m_quitHook)
        return;
    try {
        m_quitHook();
    } catch (...) {
        // Quitting is best effort; the dialog stays usable.
    }
}

// Reports success without opening the file, so a completed download with a path goes straight on
// to the quit hook.
bool UpdaterWindow::LaunchInstaller(const QString& file) const
{
    Q_UNUSED(file);
    return true;
}
