/*
 * Tests UpdateDownloader's file naming, progress percentage and default folder. It then tests
 * transfers against an HttpTestServer on loopback, whose canned answers complete, fail, stall,
 * exceed a byte limit or get cancelled. Each transfer test starts the downloader with an address,
 * a target folder and a file name, and waits through Finish for the single Finished signal and the
 * DownloadResult it carries. The rule checked across the failure cases is that only a completed
 * download leaves a file: any other outcome leaves the folder empty and an existing file
 * untouched. SetMaxBytes lowers the limit to 100000 bytes so the oversized cases stay small.
 */
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/VantrelModule.h"
#include "tests/support/TestDataHome.h"
#include "tests/support/TestFiles.h"
#include "tests/update/HttpTestServer.h"
#include "update/UpdateDownloader.h"

namespace {

const QHostAddress kServerAddress(QStringLiteral("127.0.61.1"));
// Nothing is left listening on this address, so a connection to it is refused rather than
// answered.
const QHostAddress kRefusingAddress(QStringLiteral("127.0.61.2"));

// The owner's and everyone else's bits as the file system holds them.
const QFile::Permissions kOwnerOnlyMask(0x0777);

QByteArray RandomBytes(int size)
{
    // Random content makes a truncated or reordered file fail the byte comparison.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

class TestUpdateDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void NamesTheFile_data();
    void NamesTheFile();
    void ClampsProgress_data();
    void ClampsProgress();
    void DefaultFolderIsPrivateToTheUser();

    void CompletedDownloadIsCommitted();
    void FailedDownloadLeavesNoFile_data();
    void FailedDownloadLeavesNoFile();
    void BodyOfExactlyTheLimitIsKept();
    void CancelMidTransferLeavesNoFile();
    void ExistingFileReplacedOnlyBySuccess();
    void StartWhileRunningIsRefused();

private:
    DownloadResult Finish(QSignalSpy& finished);

    HttpTestServer* m_server = nullptr;
};

void TestUpdateDownloader::initTestCase()
{
    // Parented to the test object, the server lives through all the tests, and an answer set for a
    // path stays set in later tests.
    m_server = new HttpTestServer(kServerAddress, this);
    QVERIFY(m_server->Start());
}

DownloadResult TestUpdateDownloader::Finish(QSignalSpy& finished)
{
    // Returns an empty result if Finished does not come within twenty seconds, which then fails
    // the caller's comparisons.
    if (finished.isEmpty() && !finished.wait(20000))
        return {};
    // The short wait gives a second, unwanted Finished time to arrive, so the size check below
    // catches it.
    QTest::qWait(50);
    if (finished.size() != 1)
        return {};
    return finished.at(0).at(0).value<DownloadResult>();
}

void TestUpdateDownloader::NamesTheFile_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("actual");
    QTest::addColumn<QString>("name");
    // With the flag off, the address is ignored and the default name is used.
    QTest::newRow("flag off") << "http://h/files/Setup-1.3.exe" << false << "VantrelSetup.msi";
    QTest::newRow("flag off, empty address") << "" << false << "VantrelSetup.msi";
    QTest::newRow("last piece") << "http://h/files/Setup-1.3.exe" << true << "Setup-1.3.exe";
    QTest::newRow("no slash") << "Setup_2.pkg" << true << "Setup_2.pkg";
    // With the flag on, the name is the last piece of the address. An empty, slash-ended or
    // parent-folder piece falls back to the default name.
    QTest::newRow("ends in slash") << "http://h/files/" << true << "VantrelSetup.msi";
    QTest::newRow("empty") << "" << true << "VantrelSetup.msi";
    QTest::newRow("parent folder") << "http://h/files/.." << true << "VantrelSetup.msi";
    // The expected names show every character other than letters, digits, dots, dashes and
    // underscores turned into an underscore, and then any leading dots removed. For example,
    // "..%2F..%2Fetc%2Fpasswd" becomes ".._2F.._2Fetc_2Fpasswd" and then "_2F.._2Fetc_2Fpasswd".
    QTest::newRow("encoded traversal") << "http://h/..%2F..%2Fetc%2Fpasswd" << true << "_2F.._2Fetc_2Fpasswd";
    QTest::newRow("hidden file") << "http://h/.bashrc" << true << "bashrc";
    QTest::newRow("shell characters") << "http://h/a b;rm -rf $(x).exe" << true << "a_b_rm_-rf___x_.exe";
    QTest::newRow("query") << "http://h/get?file=x" << true << "get_file_x";
    // The backslashes become underscores too: "..\..\x" turns into ".._.._x", and dropping the
    // leading dots leaves "_.._x".
    QTest::newRow("backslash") << "http://h/..\\..\\x" << true << "_.._x";
}

void TestUpdateDownloader::NamesTheFile()
{
    QFETCH(QString, address);
    QFETCH(bool, actual);
    QFETCH(QString, name);
    QCOMPARE(UpdateDownloader::FileNameFor(address, actual), name);
}

void TestUpdateDownloader::ClampsProgress_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    // The percentage rounds down, so 999 of 1000 gives 99. It is 0 for a zero or unknown total and
    // is capped at 100 when more arrives than announced. It also must not overflow when the total
    // is huge: 1 of the largest qint64 gives 0.
    QTest::newRow("999 of 1000") << qint64(999) << qint64(1000) << 99;
    QTest::newRow("1000 of 1000") << qint64(1000) << qint64(1000) << 100;
    QTest::newRow("total 0") << qint64(50) << qint64(0) << 0;
    QTest::newRow("total unknown") << qint64(50) << qint64(-1) << 0;
    QTest::newRow("more than the total") << qint64(1500) << qint64(1000) << 100;
    QTest::newRow("nothing yet") << qint64(0) << qint64(1000) << 0;
    QTest::newRow("huge sizes") << qint64(1) << std::numeric_limits<qint64>::max() << 0;
}

void TestUpdateDownloader::ClampsProgress()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    QCOMPARE(UpdateDownloader::ProgressPercent(received, total), percent);
}

void TestUpdateDownloader::DefaultFolderIsPrivateToTheUser()
{
    TestDataHome home;
    // Reset clears module state, so the folder is worked out afresh for this home.
    VantrelModule::Reset();
    const QString folder = UpdateDownloader::DefaultDownloadFolder();
    QCOMPARE(folder, QDir(home.SettingsFolder()).filePath(QStringLiteral("Updates")));
    QVERIFY(QFileInfo(folder).isDir());
    // After masking, only the owner's read, write and execute bits may remain.
    QCOMPARE(
        QFile::permissions(folder) & kOwnerOnlyMask, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);

    // A folder made open by someone else is closed again.
    QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther));
    // Asking again returns the same folder and narrows its permissions back to the owner's.
    QCOMPARE(UpdateDownloader::DefaultDownloadFolder(), folder);
    QCOMPARE(
        QFile::permissions(folder) & kOwnerOnlyMask, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

void TestUpdateDownloader::CompletedDownloadIsCommitted()
{
    const QByteArray body = RandomBytes(300 * 1024);
    // The target name given to Start differs from the server's file name, and only the given name
    // is written.
    m_server->SetAnswer("/files/Setup.bin", { 200, body, false, -1 });
    QTemporaryDir folder;
    UpdateDownloader downloader;
    QSignalSpy progress(&downloader, &UpdateDownloader::ProgressChanged);
    QSignalSpy finished(&downloader, &UpdateDownloader::Finished);
    QVERIFY(downloader.Start(
        m_server->Url("/files/Setup.bin").toString(), folder.path(), QStringLiteral("VantrelSetup.msi")));
    // Start returns before any transfer has happened, so Finished cannot have fired yet.
    QVERIFY(finished.isEmpty());
    const DownloadResult result = Finish(finished);
    QCOMPARE(result.Status, DownloadStatus::Completed);
    QCOMPARE(result.HttpStatus, 200);
    QCOMPARE(result.FilePath, QDir(folder.path()).filePath(QStringLiteral("VantrelSetup.msi")));
    QCOMPARE(TestFiles::Read(result.FilePath), body);
    // Only the final file remains, with nothing partial beside it.
    QCOMPARE(TestFiles::FilesIn(folder.path()), QStringList { QStringLiteral("VantrelSetup.msi") });
    QVERIFY(!progress.isEmpty());
    for (const auto& report : progress) {
        const int value = report.at(0).toInt();
        QVERIFY(value >= 0 && value <= 100);
    }
    // The last report reaches 100 once every byte has arrived.
    QCOMPARE(progress.last().at(0).toInt(), 100);
    QVERIFY(!downloader.IsRunning());
}

void TestUpdateDownloader::FailedDownloadLeavesNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<int>("httpStatus");
    // Only the 404 case carries an HTTP status. Failures with no response report 0.
    QTest::newRow("404") << "404" << DownloadStatus::HttpError << 404;
    QTest::newRow("refused") << "refused" << DownloadStatus::NetworkError << 0;
    QTest::newRow("empty address") << "empty" << DownloadStatus::NetworkError << 0;
    QTest::newRow("file address") << "file" << DownloadStatus::NetworkError << 0;
    QTest::newRow("stalled mid-transfer") << "stalled" << DownloadStatus::NetworkError << 0;
    QTest::newRow("folder missing") << "nofolder" << DownloadStatus::WriteError << 0;
    // The limit is 100000 bytes here instead of 2 GB.
    QTest::newRow("announced larger than the limit") << "oversized" << DownloadStatus::TooLarge << 0;
    QTest::newRow("larger than the limit, length unknown")
        << "oversized-stream" << DownloadStatus::TooLarge << 0;
}

void TestUpdateDownloader::FailedDownloadLeavesNoFile()
{
    QFETCH(QString, kind);
    QFETCH(DownloadStatus, status);
    QFETCH(int, httpStatus);

    QTemporaryDir temp;
    QString folder = temp.path();
    QString address = m_server->Url("/files/missing.bin").toString();
    if (kind == QLatin1String("refused")) {
        QTcpServer closed;
        // Listening and closing at once gives a port with nothing behind it on the refusing
        // address.
        QVERIFY(closed.listen(kRefusingAddress, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        address = QStringLiteral("http://%1:%2/Setup.bin").arg(kRefusingAddress.toString()).arg(port);
    } else if (kind == QLatin1String("empty")) {
        address.clear();
    } else if (kind == QLatin1String("file")) {
        // A non-HTTP address must fail as a network error rather than be read from disk.
        address = QStringLiteral("file:///etc/hostname");
    } else if (kind == QLatin1String("stalled")) {
        // The server sends 5000 of 100000 bytes and then goes quiet. The short stall timeout set
        // for this case turns that into a network error.
        m_server->SetAnswer("/files/stalls.bin", { 200, RandomBytes(100000), false, 5000 });
        address = m_server->Url("/files/stalls.bin").toString();
    } else if (kind == QLatin1String("nofolder")) {
        m_server->SetAnswer("/files/Setup.bin", { 200, "data", false, -1 });
        address = m_server->Url("/files/Setup.bin").toString();
        // This folder is two levels below the temporary one and does not exist. Because the final
        // check looks in the temporary folder itself, neither level may be created.
        folder = QDir(temp.path()).filePath(QStringLiteral("not/there"));
    } else if (kind == QLatin1String("oversized")) {
        // One byte over the limit, with Content-Length announced, so the size can be refused from
        // the headers alone.
        m_server->SetAnswer("/files/huge.bin", { 200, RandomBytes(100001), false, -1 });
        address = m_server->Url("/files/huge.bin").toString();
    } else if (kind == QLatin1String("oversized-stream")) {
        // Sends more than the limit without a length, then goes quiet: the
        // transfer must end on the bytes alone, not on the stall.
        m_server->SetAnswer("/files/huge.bin", { 200, RandomBytes(300000), false, 150000, true });
        address = m_server->Url("/files/huge.bin").toString();
    }

    UpdateDownloader downloader;
    // Short only where the server does go quiet: elsewhere a slow machine's
    // pause would read as a stall.
    downloader.SetStallTimeout(kind == QLatin1String("stalled") ? 400 : 60000);
    // The limit applies to every case, but only the two oversized answers go over it.
    downloader.SetMaxBytes(100000);
    QSignalSpy finished(&downloader, &UpdateDownloader::Finished);
    QVERIFY(downloader.Start(address, folder, QStringLiteral("VantrelSetup.msi")));
    const DownloadResult result = Finish(finished);
    QCOMPARE(result.Status, status);
    QCOMPARE(result.HttpStatus, httpStatus);
    QVERIFY(result.FilePath.isEmpty());
    QVERIFY(!result.Error.isEmpty());
    // The message names the lowered limit in bytes, and the whole text is compared exactly.
    if (status == DownloadStatus::TooLarge)
        QCOMPARE(result.Error,
            QStringLiteral(
                "The download is larger than 100000 bytes, so it was stopped and nothing was kept."));
    // Whatever went wrong, the temporary folder is empty afterwards, not even holding a partial
    // file.
    QVERIFY(TestFiles::FilesIn(temp.path()).isEmpty());
}

void TestUpdateDownloader::BodyOfExactlyTheLimitIsKept()
{
    // The default limit is 2 x 1024 x 1024 x 1024 bytes, which the message shows as 2 GB.
    QCOMPARE(UpdateDownloader::DefaultMaxBytes, qint64(2) * 1024 * 1024 * 1024);
    QCOMPARE(UpdateDownloader::TooLargeMessage(UpdateDownloader::DefaultMaxBytes),
        QStringLiteral("The download is larger than 2 GB, so it was stopped and nothing was kept."));
    const QByteArray body = RandomBytes(100000);
    // No length is sent, so the downloader must count the bytes itself. Exactly 100000 bytes must
    // be kept, so only going past the limit is refused, not reaching it.
    m_server->SetAnswer("/files/limit.bin", { 200, body, false, -1, true });
    QTemporaryDir folder;
    UpdateDownloader downloader;
    downloader.SetMaxBytes(100000);
    QSignalSpy finished(&downloader, &UpdateDownloader::Finished);
    QVERIFY(downloader.Start(
        m_server->Url("/files/limit.bin").toString(), folder.path(), QStringLiteral("x.bin")));
    const DownloadResult result = Finish(finished);
    QCOMPARE(result.Status, DownloadStatus::Completed);
    QCOMPARE(TestFiles::Read(result.FilePath), body);
}

void TestUpdateDownloader::CancelMidTransferLeavesNoFile()
{
    // The server sends 20000 of 200000 bytes, which is 10 percent, and then holds the connection
    // open, so the download is still running when it is cancelled.
    m_server->SetAnswer("/files/big.bin", { 200, RandomBytes(200000), false, 20000 });
    QTemporaryDir folder;
    UpdateDownloader downloader;
    QSignalSpy progress(&downloader, &UpdateDownloader::ProgressChanged);
    QSignalSpy finished(&downloader, &UpdateDownloader::Finished);
    QVERIFY(
        downloader.Start(m_server->Url("/files/big.bin").toString(), folder.path(), QStringLiteral("x.bin")));
    // Waiting for at least 10 percent proves the transfer is under way before Cancel is called.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() >= 10, 20000);
    QVERIFY(finished.isEmpty());
    downloader.Cancel();
    const DownloadResult result = Finish(finished);
    QCOMPARE(result.Status, DownloadStatus::Cancelled);
    QVERIFY(TestFiles::FilesIn(folder.path()).isEmpty());
    QVERIFY(!downloader.IsRunning());
}

void TestUpdateDownloader::ExistingFileReplacedOnlyBySuccess()
{
    QTemporaryDir folder;
    const QString target = QDir(folder.path()).filePath(QStringLiteral("VantrelSetup.msi"));
    {
        // An existing file at the target shows that a failed download leaves it in place and a
        // successful one replaces it.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old installer");
    }
    UpdateDownloader downloader;
    {
        QSignalSpy finished(&downloader, &UpdateDownloader::Finished);
        QVERIFY(downloader.Start(m_server->Url("/files/nothing-here").toString(), folder.path(),
            QStringLiteral("VantrelSetup.msi")));
        // The unknown path gets the server's 404.
        QCOMPARE(Finish(finished).Status, DownloadStatus::HttpError);
        QCOMPARE(TestFiles::Read(target), QByteArray("old installer"));
    }
    m_server->SetAnswer("/files/new.bin", { 200, "new installer", false, -1 });
    QSignalSpy finished(&downloader, &UpdateDownloader::Finished);
    QVERIFY(downloader.Start(
        m_server->Url("/files/new.bin").toString(), folder.path(), QStringLiteral("VantrelSetup.msi")));
    QCOMPARE(Finish(finished).Status, DownloadStatus::Completed);
    QCOMPARE(TestFiles::Read(target), QByteArray("new installer"));
    // Replacing the file leaves just the one file in the folder.
    QCOMPARE(TestFiles::FilesIn(folder.path()), QStringList { QStringLiteral("VantrelSetup.msi") });
}

void TestUpdateDownloader::StartWhileRunningIsRefused()
{
    // Only 100 bytes are sent before the stall, so the first download is still running when Start
    // is called again.
    m_server->SetAnswer("/files/slow.bin", { 200, RandomBytes(10000), false, 100 });
    QTemporaryDir folder;
    UpdateDownloader downloader;
    QSignalSpy finished(&downloader, &UpdateDownloader::Finished);
    QVERIFY(downloader.Start(
        m_server->Url("/files/slow.bin").toString(), folder.path(), QStringLiteral("a.bin")));
    // The second Start returns false while the first download runs.
    QVERIFY(!downloader.Start(
        m_server->Url("/files/slow.bin").toString(), folder.path(), QStringLiteral("b.bin")));
    downloader.Cancel();
    // Cancelling ends the first download with a single Cancelled result, and the refused second
    // start adds no Finished of its own.
    QCOMPARE(Finish(finished).Status, DownloadStatus::Cancelled);
}

QTEST_GUILESS_MAIN(TestUpdateDownloader)
#include "TestUpdateDownloader.moc"
