/*
 * Checks SupportMail::Open, which builds a mail link to the support address and hands it to the
 * desktop opener. It reports the outcome through a callback: an empty string when a program took
 * the mail, otherwise a message for the user. Two cases replace the opener through
 * DesktopOpener::SetOpener. The last uses the default opener with PATH cut down to a folder
 * holding a scripted xdg-open or nothing. cleanup restores the default opener after each case.
 */
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "app/DesktopOpener.h"
#include "app/SupportMail.h"

namespace {

const QString Address = QStringLiteral("help@example.invalid");

// Runs the mail through the desktop's opener and waits for its outcome.
QString OpenMail()
{
    QObject context;
    // An optional, so a callback with an empty string (success) is told apart from no callback at
    // all.
    std::optional<QString> problem;
    SupportMail::Open(Address, &context, [&problem](const QString& text) { problem = text; });
    // qWaitFor keeps the event loop running, so an outcome that arrives later can still be
    // delivered. After 20 s, a readable marker makes the comparison fail.
    if (!QTest::qWaitFor([&] { return problem.has_value(); }, 20000))
        return QStringLiteral("(no outcome)");
    return *problem;
}

} // namespace

class TestSupportMail : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void MailGoesToTheConfiguredAddress();
    void NoMailProgramShowsTheAddress();
    void OpenerOutcomeDecides_data();
    void OpenerOutcomeDecides();
};

void TestSupportMail::cleanup()
{
    DesktopOpener::SetOpener({});
}

void TestSupportMail::MailGoesToTheConfiguredAddress()
{
    QList<QUrl> opened;
    // The replacement opener records each link and reports success at once.
    DesktopOpener::SetOpener([&opened](const QUrl& url, QObject*, DesktopOpener::Done done) {
        opened.append(url);
        done(true);
    });
    QCOMPARE(OpenMail(), QString());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().scheme(), QStringLiteral("mailto"));
    QCOMPARE(opened.first().path(), Address);
    // The subject travels in the query and keeps the blank after the equals sign.
    QCOMPARE(opened.first().query(QUrl::FullyDecoded), QStringLiteral("subject= Vantrel Support Request"));
}

void TestSupportMail::NoMailProgramShowsTheAddress()
{
    DesktopOpener::SetOpener([](const QUrl&, QObject*, DesktopOpener::Done done) { done(false); });
    // The message gives the address twice, so the user can still write without the link.
    QCOMPARE(OpenMail(),
        QStringLiteral(
            "No program on this computer could open a mail to help@example.invalid.  Please write to "
            "help@example.invalid from your mail program."));
}

void TestSupportMail::OpenerOutcomeDecides_data()
{
    // What the desktop's opener does: nothing on the path, or a stand-in that
    // exits as the real one does (0 opened, 3 no program for the link, 4 failed).
    QTest::addColumn<QString>("opener");
    QTest::addColumn<bool>("opened");
    QTest::newRow("no opener at all") << QString() << false;
    QTest::newRow("opener finds no mail program") << "exit 3" << false;
    QTest::newRow("mail program failed") << "exit 4" << false;
    QTest::newRow("mail program took it") << "exit 0" << true;
}

void TestSupportMail::OpenerOutcomeDecides()
{
    QFETCH(QString, opener);
    QFETCH(bool, opened);
    QTemporaryDir bin;
    if (!opener.isEmpty()) {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + opener.toUtf8() + "\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // PATH holds only the temporary folder, so the only xdg-open found is the script. The script's
    // interpreter is named by full path, so it still runs.
    qputenv("PATH", QFile::encodeName(bin.path()));
    const QString problem = OpenMail();
    // Restored before the comparison, since a failing QCOMPARE returns at once and would leave
    // PATH cut down for later cases.
    qputenv("PATH", path);
    // Only exit 0 counts as opened; a missing opener and exit codes 3 and 4 all give the same
    // message.
    QCOMPARE(problem, opened ? QString() : SupportMail::NoMailProgramMessage(Address));
}

QTEST_MAIN(TestSupportMail)
#include "TestSupportMail.moc"
