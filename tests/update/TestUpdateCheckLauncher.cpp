/*
 * Drives UpdateCheckLauncher::CheckForNew end to end with real widgets, against an HttpTestServer
 * on loopback that serves the version file. Configure points the settings folder at a fresh
 * temporary home and writes the update base address when one is given. cleanup closes every
 * top-level window and resets the module, so each test starts with no leftover dialogs or
 * settings. Shown finds the visible top-level widgets of a type, which is how the tests find the
 * message box and the update window that the launcher opens. The returned checker is watched
 * through QPointer, so the tests can wait for it to be deleted when the check ends.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"
#include "tests/support/TestDataHome.h"
#include "tests/update/HttpTestServer.h"
#include "update/UpdateCheckLauncher.h"
#include "update/UpdaterWindow.h"
#include "update/VersionChecker.h"

namespace {

const QHostAddress kServerAddress(QStringLiteral("127.0.64.1"));

template <typename T> QList<T*> Shown()
{
    QList<T*> found;
    // Only visible top-level widgets count, so windows already closed are not found.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* typed = qobject_cast<T*>(widget); typed && typed->isVisible())
            found.append(typed);
    }
    return found;
}

} // namespace

// The menu command's wiring with the real message box and update dialog.
class TestUpdateCheckLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void UnconfiguredServerShowsOneMessageBox();
    void NewerBuildShowsDialogAndSkipEndsCheck();
    void QuietCheckShowsNothing();

private:
    void Configure(const QString& baseAddress);

    HttpTestServer* m_server = nullptr;
    std::unique_ptr<TestDataHome> m_home;
};

void TestUpdateCheckLauncher::initTestCase()
{
    // One server serves all the tests, and answers set by one test stay in place for the later
    // ones.
    m_server = new HttpTestServer(kServerAddress, this);
    QVERIFY(m_server->Start());
}

void TestUpdateCheckLauncher::cleanup()
{
    // Closing everything here stops Shown from finding a box or dialog left over from the previous
    // test.
    for (QWidget* widget : QApplication::topLevelWidgets())
        widget->close();
    VantrelModule::Reset();
    m_home.reset();
}

void TestUpdateCheckLauncher::Configure(const QString& baseAddress)
{
    m_home = std::make_unique<TestDataHome>();
    QVERIFY(QDir().mkpath(m_home->SettingsFolder()));
    VantrelModule::SettingsFolder = m_home->SettingsFolder();
    // An empty address leaves the home without a settings file, which is the unconfigured case.
    if (baseAddress.isEmpty())
        return;
    QFile ini(QDir(m_home->SettingsFolder()).filePath(VantrelConfig::FileName()));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Update]\nBaseAddress=" + baseAddress.toUtf8() + "\n");
}

void TestUpdateCheckLauncher::UnconfiguredServerShowsOneMessageBox()
{
    Configure(QString());
    QPointer<VersionChecker> checker = UpdateCheckLauncher::CheckForNew(nullptr, QImage());
    // The box appears through the event loop, so the test polls for it.
    QTRY_COMPARE_WITH_TIMEOUT(Shown<QMessageBox>().size(), 1, 10000);
    QCOMPARE(Shown<QMessageBox>().at(0)->text(), VersionChecker::NotConfiguredMessage());
    // Names the file in full, so the user knows where to put it.
    QVERIFY(Shown<QMessageBox>().at(0)->text().contains(
        QDir::toNativeSeparators(QDir(m_home->SettingsFolder()).filePath(VantrelConfig::FileName()))));
    // The checker deletes itself after showing the box. The short wait then confirms that no
    // second box appears.
    QTRY_VERIFY(checker.isNull());
    QTest::qWait(100);
    QCOMPARE(Shown<QMessageBox>().size(), 1);
    QVERIFY(Shown<UpdaterWindow>().isEmpty());
}

void TestUpdateCheckLauncher::NewerBuildShowsDialogAndSkipEndsCheck()
{
    m_server->SetAnswer("/Vantrel_files/Vantrel.xml",
        { 200,
            "<Versions><Application AppName=\"Vantrel\"><CurrentMajorVersion>1</CurrentMajorVersion>"
            "<CurrentMinorVersion>3</CurrentMinorVersion><CurrentBugVersion>0</CurrentBugVersion>"
            "<CurrentBuildVersion>80</CurrentBuildVersion><Changes>Notes</Changes></Application></Versions>",
            false, -1 });
    // The test relies on the checker asking for the XML file under this base folder, at the path
    // answered above.
    Configure(m_server->Url("/Vantrel_files").toString());
    int quits = 0;
    VersionChecker* checker
        = UpdateCheckLauncher::CheckForNew(nullptr, QImage(), false, [&quits] { ++quits; });
    QSignalSpy finished(checker, &VersionChecker::Finished);
    QPointer<VersionChecker> guard(checker);

    QTRY_COMPARE_WITH_TIMEOUT(Shown<UpdaterWindow>().size(), 1, 10000);
    UpdaterWindow* window = Shown<UpdaterWindow>().at(0);
    QCOMPARE(
        window->findChild<QLabel*>(QStringLiteral("NewVersionText"))->text(), QStringLiteral("1.3.0.80"));
    QVERIFY(window->isModal());
    // Finished is not emitted while the dialog is still open.
    QVERIFY(finished.isEmpty());

    window->findChild<QPushButton*>(QStringLiteral("SkipButton"))->click();
    QTRY_COMPARE(finished.size(), 1);
    const auto result = finished.at(0).at(0).value<VersionCheckResult>();
    QCOMPARE(result.Result, qint64(80));
    QVERIFY(result.Skipped);
    QTRY_VERIFY(guard.isNull());
    QVERIFY(Shown<QMessageBox>().isEmpty());
    QCOMPARE(quits, 0);
}

void TestUpdateCheckLauncher::QuietCheckShowsNothing()
{
    Configure(QString());
    // The third argument asks for a quiet check. The unconfigured case that showed a box above now
    // shows nothing, and the checker is still deleted.
    QPointer<VersionChecker> checker = UpdateCheckLauncher::CheckForNew(nullptr, QImage(), true);
    QTRY_VERIFY_WITH_TIMEOUT(checker.isNull(), 10000);
    QVERIFY(Shown<QMessageBox>().isEmpty());
}

QTEST_MAIN(TestUpdateCheckLauncher)
#include "TestUpdateCheckLauncher.moc"
