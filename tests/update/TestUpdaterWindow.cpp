/*
 * Drives the update dialog the way a user would, against a local HTTP test server that
 * initTestCase starts once and that every test shares. Each test builds an UpdaterWindow from a
 * new version, release notes, a download address, an app name, a logo, a target folder and a flag.
 * It then finds controls by object name, clicks them, and checks labels, visibility, the Skip
 * flag, the finished signal and the files left on disk. A quit hook stands in for quitting the
 * application, so a test can count how often the window would quit. Downloads run on the event
 * loop, so results are awaited with the QTRY macros and are not read right after a click.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"
#include "tests/support/TestDataHome.h"
#include "tests/support/TestFiles.h"
#include "tests/update/HttpTestServer.h"
#include "update/UpdateDownloader.h"
#include "update/UpdaterWindow.h"

namespace {

// Loopback address for this file's server, kept apart from the addresses the version-checker tests
// use.
const QHostAddress kServerAddress(QStringLiteral("127.0.62.1"));

// Returns null when no child of type T has that object name.
template <typename T> T* Child(QWidget& window, const char* name)
{
    return window.findChild<T*>(QLatin1String(name));
}

} // namespace

class TestUpdaterWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void ShowsVersionsAndNotes();
    void SqueezesLogoIntoIcon();
    void CompletedDownloadQuitsOnce();
    void DownloadWithoutFolderGoesToPrivateFolder();
    void FailedDownloadShowsError_data();
    void FailedDownloadShowsError();
    void CancelMidTransferClosesCleanly();
    void SkipSetsSkipAndCloses();
    void NoDownloadMessageSaysWhereToGetIt();
    void CloseBoxAndEscapeLeaveSkipFalse();

private:
    // Parented to the test object, so it lives for the whole run and keeps its answers between
    // tests.
    HttpTestServer* m_server = nullptr;
};

void TestUpdaterWindow::initTestCase()
{
    m_server = new HttpTestServer(kServerAddress, this);
    QVERIFY(m_server->Start());
}

void TestUpdaterWindow::ShowsVersionsAndNotes()
{
    const QString notes = QStringLiteral("<b>Not bold</b>\nSecond line");
    // The current version is not passed in, yet the window must show 1.2.0.72. Download is never
    // clicked here, so the address is never fetched.
    UpdaterWindow window(QStringLiteral("1.3.0.80"), notes, QStringLiteral("http://127.0.0.1:9/Vantrel.deb"),
        QStringLiteral("Vantrel"), QImage(), QString(), false);
    QCOMPARE(window.windowTitle(), QStringLiteral("Update Information"));
    QCOMPARE(window.size(), QSize(600, 366));
    QCOMPARE(Child<QLabel>(window, "UpdateLabel")->text(),
        QStringLiteral("There is an update available for Vantrel."));
    QCOMPARE(Child<QLabel>(window, "CurrentVersionText")->text(), QStringLiteral("1.2.0.72"));
    QCOMPARE(Child<QLabel>(window, "NewVersionText")->text(), QStringLiteral("1.3.0.80"));
    QCOMPARE(Child<QLabel>(window, "StaticText2")->text(), QStringLiteral("Your Version:"));
    QCOMPARE(Child<QLabel>(window, "StaticText3")->text(), QStringLiteral("New Version:"));
    QCOMPARE(Child<QLabel>(window, "DownloadLabel")->text(),
        QStringLiteral(
            "Vantrel will quit and automatically start the installer when the download is complete."));
    // Names the menu item as the menu bar shows it.
    QCOMPARE(Child<QLabel>(window, "InfoLabel")->text(),
        QStringLiteral("If you are not ready to update now, you can check again later using File->Check For "
                       "New Version."));
    // The notes contain markup, but the plain text must equal them exactly, so the area shows them
    // as text and does not render them.
    QCOMPARE(Child<QTextEdit>(window, "ChangesArea")->toPlainText(), notes);
    QVERIFY(Child<QTextEdit>(window, "ChangesArea")->isReadOnly());
    QCOMPARE(Child<QPushButton>(window, "LeftButton")->text(), QStringLiteral("Download"));
    QCOMPARE(Child<QPushButton>(window, "RightButton")->text(), QStringLiteral("Cancel"));
    QCOMPARE(Child<QPushButton>(window, "SkipButton")->text(), QStringLiteral("&Skip"));
    // Visibility only means something once the window is shown. Before Download is clicked, the
    // progress bar and its label stay hidden.
    window.show();
    QVERIFY(!Child<QProgressBar>(window, "DownloadProgress")->isVisible());
    QVERIFY(!Child<QLabel>(window, "DownloadLabel")->isVisible());
    QVERIFY(!window.Skip());
}

void TestUpdaterWindow::SqueezesLogoIntoIcon()
{
    QImage logo(128, 32, QImage::Format_ARGB32);
    logo.fill(Qt::blue);
    UpdaterWindow withLogo(QStringLiteral("1.3.0.80"), QStringLiteral("n"), QString(),
        QStringLiteral("Vantrel"), logo, QString(), false);
    // A 128x32 logo comes out 64x64, so the icon is scaled to a fixed square without keeping its
    // proportions.
    QCOMPARE(Child<QLabel>(withLogo, "AppIcon")->pixmap().size(), QSize(64, 64));

    UpdaterWindow withoutLogo(QStringLiteral("1.3.0.80"), QStringLiteral("n"), QString(),
        QStringLiteral("Vantrel"), QImage(), QString(), false);
    // Without a logo, the icon label holds no pixmap at all.
    QVERIFY(Child<QLabel>(withoutLogo, "AppIcon")->pixmap().isNull());
}

void TestUpdaterWindow::CompletedDownloadQuitsOnce()
{
    const QByteArray body(150000, 'v');
    // Status 200 with the full 150000-byte body and nothing held back.
    m_server->SetAnswer("/files/Setup-1.3.exe", { 200, body, false, -1 });
    QTemporaryDir folder;
    UpdaterWindow window(QStringLiteral("1.3.0.80"), QStringLiteral("n"),
        m_server->Url("/files/Setup-1.3.exe").toString(), QStringLiteral("Vantrel"), QImage(), folder.path(),
        true);
    int quits = 0;
    window.SetQuitHook([&quits] { ++quits; });
    window.show();

    // Clicking starts the download at once: the button is disabled and the progress bar and label
    // are shown before any data arrives.
    Child<QPushButton>(window, "LeftButton")->click();
    QVERIFY(!Child<QPushButton>(window, "LeftButton")->isEnabled());
    QVERIFY(Child<QProgressBar>(window, "DownloadProgress")->isVisible());
    QVERIFY(Child<QLabel>(window, "DownloadLabel")->isVisible());
    // The window quits only after the whole file is written, so one counted quit marks a completed
    // download.
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 20000);
    QCOMPARE(Child<QProgressBar>(window, "DownloadProgress")->value(), 100);
    // The file is saved in the given folder, under the last segment of the address.
    QFile file(QDir(folder.path()).filePath(QStringLiteral("Setup-1.3.exe")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
    // Nothing downloaded is run: the file is plain data, not made executable.
    QVERIFY(!(file.permissions() & (QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)));
    // Waits a little longer so that a second quit, if one came, would still be counted.
    QTest::qWait(200);
    QCOMPARE(quits, 1);
}

void TestUpdaterWindow::DownloadWithoutFolderGoesToPrivateFolder()
{
    TestDataHome home;
    VantrelModule::Reset();
    m_server->SetAnswer("/files/Setup.bin", { 200, "installer", false, -1 });
    UpdaterWindow window(QStringLiteral("1.3.0.80"), QStringLiteral("n"),
        m_server->Url("/files/Setup.bin").toString(), QStringLiteral("Vantrel"), QImage(), QString(), false);
    int quits = 0;
    window.SetQuitHook([&quits] { ++quits; });
    Child<QPushButton>(window, "LeftButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 20000);
    const QString folder = QDir(home.SettingsFolder()).filePath(QStringLiteral("Updates"));
    // Exactly one file, named VantrelSetup.msi whatever the address ends with.
    QCOMPARE(TestFiles::FilesIn(folder), QStringList { QStringLiteral("VantrelSetup.msi") });
}

void TestUpdaterWindow::FailedDownloadShowsError_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    const QString notFound = QStringLiteral("The download file was not found.  Be sure it is located in the "
                                            "location specified in the XML file on the server.");
    // No answer is set for missing.exe, so the server's 404 is what produces this message.
    QTest::newRow("404") << "/files/missing.exe" << notFound;
    // No file for this platform: said at once, with where to look instead.
    QTest::newRow("empty address, as the version check hands it")
        << "" << UpdaterWindow::NoDownloadMessage(VantrelConfig::Current().UpdateBaseAddress);
    // huge.exe is 5000 bytes, and the test lowers the limit to 1000, so the transfer is stopped
    // partway.
    QTest::newRow("larger than the limit")
        << "/files/huge.exe"
        << QStringLiteral("The download is larger than 1000 bytes, so it was stopped and nothing was kept.");
}

void TestUpdaterWindow::FailedDownloadShowsError()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QTemporaryDir folder;
    // Set for every row, but only the oversized row requests huge.exe.
    m_server->SetAnswer("/files/huge.exe", { 200, QByteArray(5000, 'x'), false, -1 });
    // The empty-path row gives the window no address at all, rather than a server URL with an
    // empty path.
    const QString address = path.isEmpty() ? QString() : m_server->Url(path.toLatin1()).toString();
    UpdaterWindow window(QStringLiteral("1.3.0.80"), QStringLiteral("n"), address, QStringLiteral("Vantrel"),
        QImage(), folder.path(), false);
    // The limit is set after construction and before the click, so it applies to this download.
    window.DownloadSocket().SetMaxBytes(1000);
    int quits = 0;
    window.SetQuitHook([&quits] { ++quits; });
    window.show();
    Child<QPushButton>(window, "LeftButton")->click();
    // The error replaces the quit-and-install notice in the same label, once the failure has come
    // back through the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(Child<QLabel>(window, "DownloadLabel")->text(), error, 20000);
    // The whole error fits its label, and the label covers no other control.
    QLabel* label = Child<QLabel>(window, "DownloadLabel");
    // heightForWidth gives the height the wrapped text needs at the label's current width, and the
    // layout must have given it at least that much.
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
        qPrintable(QStringLiteral("needs %1 px, has %2")
                       .arg(label->heightForWidth(label->width()))
                       .arg(label->height())));
    // Only direct children that are visible are compared, because hidden controls can share space
    // without anyone seeing them.
    for (QWidget* other : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != label && other->isVisible())
            QVERIFY2(!other->geometry().intersects(label->geometry()), qPrintable(other->objectName()));
    }
    // After an error the transfer is stopped and the window stays open. Download cannot be pressed
    // again, while Cancel and Skip still work. Nothing quits and no partial file is kept.
    QVERIFY(!window.DownloadSocket().IsRunning());
    QVERIFY(window.isVisible());
    QVERIFY(!Child<QPushButton>(window, "LeftButton")->isEnabled());
    QVERIFY(Child<QPushButton>(window, "RightButton")->isEnabled());
    QVERIFY(Child<QPushButton>(window, "SkipButton")->isEnabled());
    QCOMPARE(quits, 0);
    QVERIFY(TestFiles::FilesIn(folder.path()).isEmpty());
}

void TestUpdaterWindow::CancelMidTransferClosesCleanly()
{
    // The server holds back after 40000 of the 400000 bytes, which is 10 percent, so progress
    // stops at 10 and the transfer is still running.
    m_server->SetAnswer("/files/big.exe", { 200, QByteArray(400000, 'b'), false, 40000 });
    QTemporaryDir folder;
    UpdaterWindow window(QStringLiteral("1.3.0.80"), QStringLiteral("n"),
        m_server->Url("/files/big.exe").toString(), QStringLiteral("Vantrel"), QImage(), folder.path(),
        false);
    int quits = 0;
    window.SetQuitHook([&quits] { ++quits; });
    QSignalSpy finished(&window, &QDialog::finished);
    window.show();
    Child<QPushButton>(window, "LeftButton")->click();
    // Cancel is pressed only once the transfer has started and cannot finish.
    QTRY_COMPARE_WITH_TIMEOUT(Child<QProgressBar>(window, "DownloadProgress")->value(), 10, 20000);

    Child<QPushButton>(window, "RightButton")->click();
    // The click emits finished synchronously, exactly once, with Rejected.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QVERIFY(!window.isVisible());
    QVERIFY(!window.Skip());
    QVERIFY(!window.DownloadSocket().IsRunning());
    // Cancelling stops the transfer and removes the partial file. The pause makes sure no late
    // completion quits afterwards.
    QTest::qWait(200);
    QCOMPARE(quits, 0);
    QVERIFY(TestFiles::FilesIn(folder.path()).isEmpty());
}

void TestUpdaterWindow::SkipSetsSkipAndCloses()
{
    // No address is needed, since Download is never pressed.
    UpdaterWindow window(QStringLiteral("1.3.0.80"), QStringLiteral("n"), QString(),
        QStringLiteral("Vantrel"), QImage(), QString(), false);
    QSignalSpy finished(&window, &QDialog::finished);
    window.show();
    Child<QPushButton>(window, "SkipButton")->click();
    // The Skip flag can still be read after the window has closed.
    QVERIFY(window.Skip());
    QVERIFY(!window.isVisible());
    QCOMPARE(finished.size(), 1);
}

void TestUpdaterWindow::NoDownloadMessageSaysWhereToGetIt()
{
    // The message quotes whatever base address it is handed.
    QVERIFY(UpdaterWindow::NoDownloadMessage(QStringLiteral("http://updates.example.com/Vantrel_files"))
                .contains(QStringLiteral("http://updates.example.com/Vantrel_files")));
}

void TestUpdaterWindow::CloseBoxAndEscapeLeaveSkipFalse()
{
    {
        UpdaterWindow window(QStringLiteral("1.3.0.80"), QStringLiteral("n"), QString(),
            QStringLiteral("Vantrel"), QImage(), QString(), false);
        window.show();
        // Closing through the window's close path, as the close box does, accepts the close and
        // leaves Skip false.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.Skip());
    }
    UpdaterWindow window(QStringLiteral("1.3.0.80"), QStringLiteral("n"), QString(),
        QStringLiteral("Vantrel"), QImage(), QString(), false);
    window.show();
    // Key events need an exposed window, or Escape could be lost before the dialog can react.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    // Escape closes the dialog like Cancel does, and Skip stays false.
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(!window.Skip());
}

// QTEST_MAIN creates a full application object, which the widgets need.
QTEST_MAIN(TestUpdaterWindow)
#include "TestUpdaterWindow.moc"
