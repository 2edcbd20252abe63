/*
 * Tests VersionChecker at two levels. The static Evaluate and ReadNumber are fed version-file
 * bytes and text directly, while the other tests run whole checks against a local HTTP server that
 * serves the file at kVersionPath. A check starts with CheckForNewVersion and ends with the
 * Finished signal, which carries a VersionCheckResult. What the user would see goes through a
 * message hook and a dialog hook, and Recorder captures both in place of message boxes and the
 * update window. The server is started once and shared, and each test sets its answer before it
 * builds a checker. Tests based on settings point the module at a temporary data home and reset
 * the module afterwards.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"
#include "tests/support/TestDataHome.h"
#include "tests/update/HttpTestServer.h"
#include "update/VersionChecker.h"

namespace {

// Serves the version file for every networked test in this file.
const QHostAddress kServerAddress(QStringLiteral("127.0.60.1"));
// Nothing listens here during checks. The refused case binds a port here only long enough to learn
// a free port number.
const QHostAddress kRefusingAddress(QStringLiteral("127.0.60.2"));
// The path a check must request: the base address's path followed by Vantrel.xml.
const QByteArray kVersionPath = "/Vantrel_files/Vantrel.xml";

// Builds one Application element. Its AppName attribute is what a check matches against its app
// name, and case counts, as the data rows show.
QByteArray Entry(const QByteArray& appName, const QByteArray& fields)
{
    return "<Application AppName=\"" + appName + "\">" + fields + "</Application>";
}

// Wraps the entries in a Versions root under an XML declaration, which is the shape of a
// well-formed reply.
QByteArray Document(const QByteArray& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Versions>\n" + entries + "\n</Versions>\n";
}

// Writes the four version parts and the notes as child elements. Both download elements are left
// empty, so any offer built from these fields carries an empty DownloadUrl.
QByteArray Fields(int major, int minor, int bug, int build, const QByteArray& changes)
{
    return "<CurrentMajorVersion>" + QByteArray::number(major) + "</CurrentMajorVersion>"
        + "<CurrentMinorVersion>" + QByteArray::number(minor) + "</CurrentMinorVersion>"
        + "<CurrentBugVersion>" + QByteArray::number(bug) + "</CurrentBugVersion>" + "<CurrentBuildVersion>"
        + QByteArray::number(build) + "</CurrentBuildVersion>" + "<OSXDownload></OSXDownload><WinDownload/>"
        + "<Changes>" + changes + "</Changes>";
}

// Records what a check shows, instead of message boxes and the dialog.
struct Recorder
{
    // Every message text, in the order it was shown.
    QStringList Messages;
    QList<UpdateOffer> Offers;
    // The skip answer each dialog gives. It is captured when the dialog opens, so a later change
    // affects only later dialogs.
    bool SkipAnswer = true;

    void Attach(VersionChecker& checker)
    {
        checker.SetMessageHook([this](const QString& message) { Messages.append(message); });
        // The value passed to closed comes back as the result's Skipped flag, and Finished follows
        // only after the dialog has closed.
        checker.SetDialogHook([this](const UpdateOffer& offer, std::function<void(bool)> closed) {
            Offers.append(offer);
            // Close later, from the event loop, as a real dialog would.
            QTimer::singleShot(0, [closed, skip = SkipAnswer] { closed(skip); });
        });
    }
};

} // namespace

class TestVersionChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void EvaluatesVersionFile_data();
    void EvaluatesVersionFile();
    void ReadsLeadingNumber_data();
    void ReadsLeadingNumber();

    void NewerBuildOpensDialogAndSkipReturnsBuild_data();
    void NewerBuildOpensDialogAndSkipReturnsBuild();
    void EqualBuildIsUpToDate_data();
    void EqualBuildIsUpToDate();
    void NoMatchingEntryGivesMinusOne_data();
    void NoMatchingEntryGivesMinusOne();
    void FailuresReportUnableToConnect_data();
    void FailuresReportUnableToConnect();
    void SetButUnusableAddressSaysWhy_data();
    void SetButUnusableAddressSaysWhy();
    void QuietFailureShowsNothing();
    void StalledServerEndsAfterDefaultFiveSeconds();
    void MenuCheckUsesSiteConfiguration();
    void MenuCheckWithoutConfigurationCannotReachServer();

private:
    // A build of 0 makes the check compare against the app's own build, which these tests expect
    // to equal 72.
    VersionCheckResult Run(VersionChecker& checker, bool quiet, qint64 build = 0);
    QString BaseAddress() const;

    // Shared by all tests. Its request log keeps growing across them.
    HttpTestServer* m_server = nullptr;
};

void TestVersionChecker::initTestCase()
{
    m_server = new HttpTestServer(kServerAddress, this);
    QVERIFY(m_server->Start());
}

QString TestVersionChecker::BaseAddress() const
{
    // Base address of the served folder, with no trailing slash.
    return m_server->Url("/Vantrel_files").toString();
}

VersionCheckResult TestVersionChecker::Run(VersionChecker& checker, bool quiet, qint64 build)
{
    // The spy is attached before the call, so no emission can be missed.
    QSignalSpy finished(&checker, &VersionChecker::Finished);
    checker.CheckForNewVersion(quiet, build);
    // Finished never arrives inside the call.
    if (!finished.isEmpty())
        return {};
    // Any fault, whether an early emission, no emission within 20 seconds, or a second emission,
    // yields a default-constructed result, which then fails the caller's comparisons.
    if (!finished.wait(20000))
        return {};
    // Lets the event loop run a little longer so that a duplicate Finished would be counted.
    QTest::qWait(50);
    if (finished.size() != 1)
        return {};
    return finished.at(0).at(0).value<VersionCheckResult>();
}

void TestVersionChecker::EvaluatesVersionFile_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<qint64>("build");
    QTest::addColumn<VersionCheckStatus>("status");
    QTest::addColumn<qint64>("result");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("changes");

    // Build 80 is above the 72 that most rows pass as the installed build, and build 72 equals it.
    const QByteArray newer = Entry("Vantrel", Fields(1, 3, 0, 80, "Faster pictures"));
    const QByteArray equal = Entry("Vantrel", Fields(1, 2, 0, 72, "Nothing"));
    using S = VersionCheckStatus;

    // Evaluate only decides. NewerBuild comes with Result 0, and the skip answer that could change
    // it comes later, from the dialog.
    QTest::newRow("newer build") << Document(newer) << false << qint64(72) << S::NewerBuild << qint64(0)
                                 << "1.3.0.80"
                                 << "Faster pictures";
    QTest::newRow("equal build, quiet off")
        << Document(equal) << false << qint64(72) << S::UpToDate << qint64(0) << ""
        << "";
    // A quiet check with nothing newer reports NothingNewer and -1. The same reply in a check the
    // user asked for gives UpToDate and 0.
    QTest::newRow("equal build, quiet on")
        << Document(equal) << true << qint64(72) << S::NothingNewer << qint64(-1) << ""
        << "";
    QTest::newRow("older build") << Document(Entry("Vantrel", Fields(1, 1, 0, 60, "x"))) << false
                                 << qint64(72) << S::UpToDate << qint64(0) << ""
                                 << "";
    // An entry for another app is not used, however high its build.
    QTest::newRow("no matching entry") << Document(Entry("Other", Fields(9, 0, 0, 900, "x"))) << false
                                       << qint64(72) << S::NoEntry << qint64(-1) << ""
                                       << "";
    // Vantrel and vantrel differ, so name matching is case-sensitive.
    QTest::newRow("name differs in case") << Document(Entry("vantrel", Fields(9, 0, 0, 900, "x"))) << false
                                          << qint64(72) << S::NoEntry << qint64(-1) << ""
                                          << "";
    // An entry with no AppName matches no app, even with a high build.
    QTest::newRow("entry without AppName")
        << Document("<Application><CurrentBuildVersion>99</CurrentBuildVersion></Application>") << false
        << qint64(72) << S::NoEntry << qint64(-1) << ""
        << "";
    QTest::newRow("root without children")
        << QByteArray("<Versions/>") << false << qint64(72) << S::NoEntry << qint64(-1) << ""
        << "";
    // A missing build field counts as 0, and 0 is below 72, so nothing is offered.
    QTest::newRow("build missing stays 0")
        << Document(Entry("Vantrel", "<CurrentMajorVersion>9</CurrentMajorVersion>")) << false << qint64(72)
        << S::UpToDate << qint64(0) << ""
        << "";
    QTest::newRow("lower version numbers, newer build")
        << Document(Entry("Vantrel", Fields(0, 1, 0, 73, "Build only"))) << false << qint64(72)
        << S::NewerBuild << qint64(0) << "0.1.0.73"
        << "Build only";
    QTest::newRow("build argument 5, newest 6")
        << Document(Entry("Vantrel", Fields(1, 0, 0, 6, "Six"))) << false << qint64(5) << S::NewerBuild
        << qint64(0) << "1.0.0.6"
        << "Six";
    // 72.9 reads as 72 through ReadNumber, which equals the installed build.
    QTest::newRow("72.9 counts as 72")
        << Document(Entry("Vantrel", "<CurrentBuildVersion>72.9</CurrentBuildVersion><Changes>c</Changes>"))
        << false << qint64(72) << S::UpToDate << qint64(0) << ""
        << "";
    // Fields are matched by element name, so the missing minor and bug parts stay 0, giving
    // 2.0.0.81.
    QTest::newRow("fields in any order, unknown ones ignored")
        << Document(Entry("Vantrel",
               "<Changes>Notes</Changes><Extra>1</Extra><CurrentBuildVersion>81</CurrentBuildVersion>"
               "<CurrentMajorVersion>2</CurrentMajorVersion>"))
        << false << qint64(72) << S::NewerBuild << qint64(0) << "2.0.0.81"
        << "Notes";
    // The later build field, 70, replaces the 90, and 70 is below 72.
    QTest::newRow("field given twice takes the later")
        << Document(Entry("Vantrel",
               "<CurrentBuildVersion>90</CurrentBuildVersion><Changes>c</Changes>"
               "<CurrentBuildVersion>70</CurrentBuildVersion>"))
        << false << qint64(72) << S::UpToDate << qint64(0) << ""
        << "";
    // The first entry is equal, so its verdict stands, and the later entry with build 90 is never
    // looked at.
    QTest::newRow("quiet off: only the first entry counts")
        << Document(equal + Entry("Vantrel", Fields(1, 4, 0, 90, "Later"))) << false << qint64(72)
        << S::UpToDate << qint64(0) << ""
        << "";
    QTest::newRow("quiet on: scan goes on, missing field keeps earlier value")
        << Document(Entry("Vantrel", Fields(1, 2, 0, 70, "Earlier notes"))
               + Entry("Vantrel", "<CurrentBuildVersion>90</CurrentBuildVersion>"))
        << true << qint64(72) << S::NewerBuild << qint64(0) << "1.2.0.90"
        << "Earlier notes";
    // Entities are decoded, and leading blanks, trailing blanks and the line break are all kept.
    QTest::newRow("release notes kept exactly")
        << Document(Entry("Vantrel", Fields(1, 3, 0, 80, "  Line one\n&lt;b&gt;two&lt;/b&gt;  "))) << false
        << qint64(72) << S::NewerBuild << qint64(0) << "1.3.0.80"
        << "  Line one\n<b>two</b>  ";
    // A matching entry with empty notes is rejected as BadEntry and offers nothing.
    QTest::newRow("empty Changes") << Document(Entry("Vantrel", Fields(1, 3, 0, 80, ""))) << false
                                   << qint64(72) << S::BadEntry << qint64(0) << ""
                                   << "";
    QTest::newRow("empty build number")
        << Document(Entry("Vantrel", "<CurrentBuildVersion/><Changes>c</Changes>")) << false << qint64(72)
        << S::BadEntry << qint64(0) << ""
        << "";
    // Empty fields matter only in the entry that matches the app.
    QTest::newRow("empty field of another entry is harmless")
        << Document(Entry("Other", "<Changes/>") + newer) << false << qint64(72) << S::NewerBuild << qint64(0)
        << "1.3.0.80"
        << "Faster pictures";
    // Every reply below is rejected as Malformed before any entry is looked at.
    QTest::newRow("empty reply") << QByteArray() << false << qint64(72) << S::Malformed << qint64(0) << ""
                                 << "";
    QTest::newRow("html error page") << QByteArray("<html><body><p>Not Found</body></html>") << false
                                     << qint64(72) << S::Malformed << qint64(0) << ""
                                     << "";
    // Only the first 60 bytes are kept, which ends the document before its root closes.
    QTest::newRow("cut short") << Document(newer).left(60) << false << qint64(72) << S::Malformed << qint64(0)
                               << ""
                               << "";
    // A second top-level element after the root makes the whole reply malformed.
    QTest::newRow("garbage after root")
        << Document(newer) + "<Second/>" << false << qint64(72) << S::Malformed << qint64(0) << ""
        << "";
    // Quiet mode does not turn an unreadable reply into NothingNewer.
    QTest::newRow("plain text") << QByteArray("build 80") << true << qint64(72) << S::Malformed << qint64(0)
                                << ""
                                << "";
}

void TestVersionChecker::EvaluatesVersionFile()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, quiet);
    QFETCH(qint64, build);
    QFETCH(VersionCheckStatus, status);
    QFETCH(qint64, result);
    QFETCH(QString, version);
    QFETCH(QString, changes);

    // Static, so no server or event loop is involved.
    const VersionCheckResult evaluated
        = VersionChecker::Evaluate(reply, QStringLiteral("Vantrel"), quiet, build);
    QCOMPARE(evaluated.Status, status);
    QCOMPARE(evaluated.Result, result);
    if (status == VersionCheckStatus::NewerBuild) {
        QCOMPARE(evaluated.Offer.NewVersion, version);
        QCOMPARE(evaluated.Offer.Changes, changes);
        QCOMPARE(evaluated.Offer.AppName, QStringLiteral("Vantrel"));
        QVERIFY(evaluated.Offer.DownloadUrl.isEmpty());
        // The offer's build is the fourth dot-separated part of its version, for example 80 for
        // 1.3.0.80.
        QCOMPARE(evaluated.Offer.Build, version.section(QLatin1Char('.'), 3).toLongLong());
    }
}

void TestVersionChecker::ReadsLeadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("number");
    QTest::newRow("plain") << "80" << qint64(80);
    QTest::newRow("fraction truncated") << "72.9" << qint64(72);
    // Truncation goes toward zero, so -3.7 gives -3, not -4.
    QTest::newRow("negative fraction toward zero") << "-3.7" << qint64(-3);
    QTest::newRow("blanks around") << "  81 \n" << qint64(81);
    QTest::newRow("text after the number") << "82abc" << qint64(82);
    // Text with no leading number, and empty text, both read as 0.
    QTest::newRow("no number") << "abc" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    // A number too large for 64 bits is clamped to the largest qint64.
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << std::numeric_limits<qint64>::max();
}

void TestVersionChecker::ReadsLeadingNumber()
{
    QFETCH(QString, text);
    QFETCH(qint64, number);
    QCOMPARE(VersionChecker::ReadNumber(text), number);
}

void TestVersionChecker::NewerBuildOpensDialogAndSkipReturnsBuild_data()
{
    QTest::addColumn<bool>("skip");
    QTest::addColumn<qint64>("result");
    QTest::newRow("skip") << true << qint64(80);
    QTest::newRow("closed without skip") << false << qint64(0);
}

void TestVersionChecker::NewerBuildOpensDialogAndSkipReturnsBuild()
{
    QFETCH(bool, skip);
    QFETCH(qint64, result);
    m_server->SetAnswer(
        kVersionPath, { 200, Document(Entry("Vantrel", Fields(1, 3, 0, 80, "Notes"))), false, -1 });
    // Only requests made after this point belong to this test.
    const int requestsBefore = int(m_server->RequestedPaths().size());

    QImage logo(128, 32, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    // A trailing "/" on the base address is dropped.
    VersionChecker checker(QStringLiteral("Vantrel"), BaseAddress() + QLatin1Char('/'), logo);
    // A 3-second time-out, well over what a local reply takes.
    checker.SetTimeout(3000);
    Recorder recorder;
    recorder.SkipAnswer = skip;
    recorder.Attach(checker);

    // Runs with quiet off and build 0, so the entry's 80 is compared with the app's own build.
    const VersionCheckResult outcome = Run(checker, false);
    QCOMPARE(outcome.Status, VersionCheckStatus::NewerBuild);
    QCOMPARE(outcome.Skipped, skip);
    // Skipping returns the offered build, 80. Closing without skip returns 0.
    QCOMPARE(outcome.Result, result);
    QCOMPARE(recorder.Offers.size(), 1);
    QCOMPARE(recorder.Offers.at(0).NewVersion, QStringLiteral("1.3.0.80"));
    QCOMPARE(recorder.Offers.at(0).Changes, QStringLiteral("Notes"));
    QCOMPARE(recorder.Offers.at(0).AppName, QStringLiteral("Vantrel"));
    QVERIFY(recorder.Offers.at(0).DownloadUrl.isEmpty());
    // The logo handed to the checker reaches the dialog unchanged.
    QCOMPARE(recorder.Offers.at(0).Logo, logo);
    QVERIFY(recorder.Messages.isEmpty());
    // Exactly one request was made, and it went to kVersionPath.
    QCOMPARE(m_server->RequestedPaths().mid(requestsBefore), QList<QByteArray> { kVersionPath });
}

void TestVersionChecker::EqualBuildIsUpToDate_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<qint64>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("quiet off") << false << qint64(0)
                               << QStringList { QStringLiteral(
                                      "You have the most recent version of Vantrel.") };
    // Quiet and up to date: no message, and Result is -1.
    QTest::newRow("quiet on") << true << qint64(-1) << QStringList {};
}

void TestVersionChecker::EqualBuildIsUpToDate()
{
    QFETCH(bool, quiet);
    QFETCH(qint64, result);
    QFETCH(QStringList, messages);
    m_server->SetAnswer(
        kVersionPath, { 200, Document(Entry("Vantrel", Fields(1, 2, 0, 72, "Same"))), false, -1 });

    VersionChecker checker(QStringLiteral("Vantrel"), BaseAddress(), QImage());
    Recorder recorder;
    recorder.Attach(checker);
    // Build 0 again means the app's own build, which equals the served 72.
    const VersionCheckResult outcome = Run(checker, quiet);
    QCOMPARE(outcome.Result, result);
    QCOMPARE(recorder.Messages, messages);
    QVERIFY(recorder.Offers.isEmpty());
}

void TestVersionChecker::NoMatchingEntryGivesMinusOne_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QStringList>("messages");
    // A check the user asked for says why nothing was offered.
    QTest::newRow("quiet off") << false
                               << QStringList { QStringLiteral(
                                      "The update server's version file has no entry for Vantrel.") };
    QTest::newRow("quiet on") << true << QStringList {};
}

void TestVersionChecker::NoMatchingEntryGivesMinusOne()
{
    QFETCH(bool, quiet);
    QFETCH(QStringList, messages);
    // The only entry names another app, so no entry matches.
    m_server->SetAnswer(
        kVersionPath, { 200, Document(Entry("SomethingElse", Fields(3, 0, 0, 500, "x"))), false, -1 });
    VersionChecker checker(QStringLiteral("Vantrel"), BaseAddress(), QImage());
    Recorder recorder;
    recorder.Attach(checker);
    const VersionCheckResult outcome = Run(checker, quiet);
    QCOMPARE(outcome.Status, VersionCheckStatus::NoEntry);
    QCOMPARE(outcome.Result, qint64(-1));
    QCOMPARE(recorder.Messages, messages);
    QVERIFY(recorder.Offers.isEmpty());
}

void TestVersionChecker::FailuresReportUnableToConnect_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<VersionCheckStatus>("status");
    QTest::addColumn<QString>("message");
    // Connect failures and unreadable replies share this text, while the statuses still tell them
    // apart.
    const QString unable = VersionChecker::UnableToConnectMessage();
    QTest::newRow("refused") << "refused" << VersionCheckStatus::ConnectFailed << unable;
    QTest::newRow("404") << "404" << VersionCheckStatus::ConnectFailed << unable;
    QTest::newRow("500 with a well-formed body") << "500" << VersionCheckStatus::ConnectFailed << unable;
    QTest::newRow("stalled") << "stalled" << VersionCheckStatus::ConnectFailed << unable;
    QTest::newRow("body cut short") << "cut" << VersionCheckStatus::ConnectFailed << unable;
    QTest::newRow("malformed xml") << "malformed" << VersionCheckStatus::Malformed << unable;
    QTest::newRow("empty field") << "emptyfield" << VersionCheckStatus::BadEntry << unable;
    // Nothing to connect to: the user is told the server is not configured.
    const QString unconfigured = VersionChecker::NotConfiguredMessage();
    QTest::newRow("no base address") << "unconfigured" << VersionCheckStatus::NotConfigured << unconfigured;
    // Set but unusable: the user is told so, not that nothing is set.
    QTest::newRow("base address not http")
        << "ftp" << VersionCheckStatus::BadAddress
        << VersionChecker::BadAddressMessage(QStringLiteral("ftp://127.0.60.1/Vantrel_files"));
    // Announced as too large, and too large without an announced length.
    const QString tooLarge
        = QStringLiteral("The update server's version file is larger than 1000 bytes, so it was not read.");
    QTest::newRow("oversized") << "oversized" << VersionCheckStatus::TooLarge << tooLarge;
    QTest::newRow("oversized, length unknown")
        << "oversized-stream" << VersionCheckStatus::TooLarge << tooLarge;
}

void TestVersionChecker::FailuresReportUnableToConnect()
{
    QFETCH(QString, kind);
    QFETCH(VersionCheckStatus, status);
    QFETCH(QString, message);

    QString base = BaseAddress();
    const QByteArray upToDate = Document(Entry("Vantrel", Fields(1, 2, 0, 72, "Same")));
    if (kind == QLatin1String("refused")) {
        // Listening on port 0 lets the system choose a free port. Closing right away leaves
        // nothing listening there, so the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(kRefusingAddress, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        base = QStringLiteral("http://%1:%2/Vantrel_files").arg(kRefusingAddress.toString()).arg(port);
    } else if (kind == QLatin1String("404")) {
        // No answer exists under this folder, so the server replies 404.
        base = m_server->Url("/missing_folder").toString();
    } else if (kind == QLatin1String("500")) {
        // A 500 fails even though its body is a well-formed, up-to-date version file.
        m_server->SetAnswer(kVersionPath, { 500, upToDate, false, -1 });
    } else if (kind == QLatin1String("stalled")) {
        // An answer whose third field is true sends no body and keeps the connection open.
        m_server->SetAnswer(kVersionPath, { 200, {}, true, -1 });
    } else if (kind == QLatin1String("cut")) {
        // The server sends only 20 bytes of the body.
        m_server->SetAnswer(kVersionPath, { 200, upToDate, false, 20 });
    } else if (kind == QLatin1String("malformed")) {
        m_server->SetAnswer(kVersionPath, { 200, "<Versions><Application AppName=\"Vantrel\">", false, -1 });
    } else if (kind == QLatin1String("emptyfield")) {
        m_server->SetAnswer(
            kVersionPath, { 200, Document(Entry("Vantrel", Fields(1, 3, 0, 80, ""))), false, -1 });
    } else if (kind == QLatin1String("unconfigured")) {
        base.clear();
    } else if (kind == QLatin1String("ftp")) {
        base = QStringLiteral("ftp://127.0.60.1/Vantrel_files");
    } else if (kind == QLatin1String("oversized")) {
        // The document plus 2000 spaces is well over the 1000-byte limit set below.
        m_server->SetAnswer(kVersionPath, { 200, upToDate + QByteArray(2000, ' '), false, -1 });
    } else if (kind == QLatin1String("oversized-stream")) {
        // No length announced: the server sends part of an oversized body
        // and then goes quiet, so only the bytes that arrived tell.
        m_server->SetAnswer(kVersionPath, { 200, upToDate + QByteArray(5000, ' '), false, 1500, true });
    }

    VersionChecker checker(QStringLiteral("Vantrel"), base, QImage());
    // Short only where the server does go quiet: elsewhere a slow machine's
    // pause would end the check before its answer.
    const bool quiet = kind == QLatin1String("stalled") || kind == QLatin1String("cut");
    // This quiet picks a time-out. It is not the check's quiet argument, which stays false in this
    // test.
    checker.SetTimeout(quiet ? 400 : 20000);
    checker.SetMaxVersionFileBytes(1000);
    Recorder recorder;
    recorder.Attach(checker);
    QElapsedTimer clock;
    clock.start();
    const VersionCheckResult outcome = Run(checker, false);
    QCOMPARE(outcome.Status, status);
    // Every failure in a check the user asked for gives Result 0 and non-empty Error text.
    QCOMPARE(outcome.Result, qint64(0));
    QVERIFY(!outcome.Error.isEmpty());
    // Exactly one message, even when the status is not ConnectFailed.
    QCOMPARE(recorder.Messages, QStringList { message });
    if (status == VersionCheckStatus::ConnectFailed)
        QCOMPARE(message,
            QStringLiteral(
                "Unable to connect to the update server.  Please check your internet connection."));
    QVERIFY(recorder.Offers.isEmpty());
    if (kind.startsWith(QLatin1String("oversized")))
        QVERIFY2(clock.elapsed() < 15000, "an oversized reply must end without waiting for the time-out");
    if (quiet)
        QVERIFY2(clock.elapsed() >= 350, "a stalled server must be given the whole time-out");
}

void TestVersionChecker::QuietFailureShowsNothing()
{
    m_server->SetAnswer(kVersionPath, { 200, {}, true, -1 });
    VersionChecker checker(QStringLiteral("Vantrel"), BaseAddress(), QImage());
    // A quiet check against a silent server with a 200 ms time-out.
    checker.SetTimeout(200);
    Recorder recorder;
    recorder.Attach(checker);
    const VersionCheckResult outcome = Run(checker, true);
    QCOMPARE(outcome.Status, VersionCheckStatus::ConnectFailed);
    // The failure still arrives in Finished, but nothing is shown.
    QVERIFY(recorder.Messages.isEmpty());
}

void TestVersionChecker::StalledServerEndsAfterDefaultFiveSeconds()
{
    QCOMPARE(VersionChecker::DefaultTimeoutMs, 5000);
    m_server->SetAnswer(kVersionPath, { 200, {}, true, -1 });
    VersionChecker checker(QStringLiteral("Vantrel"), BaseAddress(), QImage());
    QCOMPARE(checker.Timeout(), 5000);
    Recorder recorder;
    recorder.Attach(checker);
    QElapsedTimer clock;
    clock.start();
    const VersionCheckResult outcome = Run(checker, false);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(outcome.Status, VersionCheckStatus::ConnectFailed);
    QCOMPARE(recorder.Messages, QStringList { VersionChecker::UnableToConnectMessage() });
    // 4900 ms leaves 100 ms of slack below the 5000 ms default.
    QVERIFY2(elapsed >= 4900, qPrintable(QStringLiteral("ended after %1 ms").arg(elapsed)));
}

void TestVersionChecker::MenuCheckUsesSiteConfiguration()
{
    TestDataHome home;
    QVERIFY(QDir().mkpath(home.SettingsFolder()));
    // Points the module at the temporary settings folder, where the ini file is written below.
    VantrelModule::SettingsFolder = home.SettingsFolder();
    QFile ini(QDir(home.SettingsFolder()).filePath(VantrelConfig::FileName()));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The trailing "/" is written into the ini file too, so stripping is exercised when the
    // address comes from settings.
    ini.write("[Update]\nBaseAddress=" + BaseAddress().toUtf8() + "/\n");
    ini.close();
    m_server->SetAnswer(
        kVersionPath, { 200, Document(Entry("Vantrel", Fields(1, 2, 0, 72, "Same"))), false, -1 });

    QStringList messages;
    // CheckForUpdate builds its own checker from the site configuration. QPointer watches it,
    // because the checker is expected to delete itself.
    QPointer<VersionChecker> checker = VersionChecker::CheckForUpdate(
        false, QImage(), [&messages](const QString& message) { messages.append(message); },
        [](const UpdateOffer&, std::function<void(bool)> closed) { closed(false); });
    QVERIFY(checker);
    QTRY_COMPARE_WITH_TIMEOUT(
        messages, QStringList { VersionChecker::UpToDateMessage(QStringLiteral("Vantrel")) }, 20000);
    // The menu's checker cleans up after itself.
    QTRY_VERIFY_WITH_TIMEOUT(checker.isNull(), 5000);
    // Restores the module's settings state for the tests that follow.
    VantrelModule::Reset();
}

void TestVersionChecker::SetButUnusableAddressSaysWhy_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("shown"); // what the message quotes of the address
    QTest::addColumn<QString>("reason");

    const QString ftp = QStringLiteral("ftp://127.0.60.1/Vantrel_files");
    QTest::newRow("not http") << ftp << ftp << "does not begin with http:// or https://";
    const QString noHost = QStringLiteral("http:///Vantrel_files");
    QTest::newRow("no server") << noHost << noHost << "names no server";
    const QString blank = QStringLiteral("http://update server/Vantrel_files");
    QTest::newRow("blank in the host name") << blank << blank << "is no valid web address: invalid hostname";
    // The address is 7 plus 1048576 characters long.
    const QString huge = QStringLiteral("http://") + QString(1024 * 1024, QLatin1Char('a'));
    QTest::newRow("a megabyte long")
        << huge
        << QStringLiteral("http://%1... (%2 characters)").arg(QString(73, QLatin1Char('a'))).arg(huge.size())
        << "is no valid web address";
}

void TestVersionChecker::SetButUnusableAddressSaysWhy()
{
    QFETCH(QString, base);
    QFETCH(QString, shown);
    QFETCH(QString, reason);
    VersionChecker checker(QStringLiteral("Vantrel"), base, QImage());
    // Every row's address already yields an invalid URL at construction.
    QVERIFY(!checker.VersionFileUrl().isValid());
    Recorder recorder;
    recorder.Attach(checker);
    const VersionCheckResult outcome = Run(checker, false);
    QCOMPARE(outcome.Status, VersionCheckStatus::BadAddress);
    QCOMPARE(recorder.Messages.size(), 1);
    const QString message = recorder.Messages.first();
    // The full text must match BadAddressMessage, and its opening must quote the address and give
    // the reason.
    QCOMPARE(message, VersionChecker::BadAddressMessage(base));
    QVERIFY2(message.startsWith(QStringLiteral("The update server address is set but cannot be used: "
                                               "BaseAddress \"%1\" %2")
                                    .arg(shown, reason)),
        qPrintable(message.left(400)));
    QVERIFY2(message.contains(QStringLiteral("[Update] section")), qPrintable(message.left(400)));
    // Short enough to read in a message box, whatever the address.
    QVERIFY2(message.size() < 600, qPrintable(QString::number(message.size())));
}

void TestVersionChecker::MenuCheckWithoutConfigurationCannotReachServer()
{
    TestDataHome home;
    // No ini file is written, so no base address is configured.
    VantrelModule::SettingsFolder = home.SettingsFolder();
    QStringList messages;
    QPointer<VersionChecker> checker = VersionChecker::CheckForUpdate(
        false, QImage(), [&messages](const QString& message) { messages.append(message); }, {});
    QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList { VersionChecker::NotConfiguredMessage() }, 10000);
    QVERIFY(messages.first().startsWith(QStringLiteral("No update server is configured.")));
    // The checker deletes itself after reporting, even when no request was made.
    QTRY_VERIFY_WITH_TIMEOUT(checker.isNull(), 5000);
    VantrelModule::Reset();
}

// No widgets are involved, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestVersionChecker)
#include "TestVersionChecker.moc"
