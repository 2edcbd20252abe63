#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "app/SupportMail.h"

class TestSupportMail : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void MailGoesToTheConfiguredAddress();
    void NoMailProgramShowsTheAddress();
    void DesktopWithoutAnyOpenerShowsTheAddress();
};

void TestSupportMail::cleanup()
{
    SupportMail::SetOpener({});
}

void TestSupportMail::MailGoesToTheConfiguredAddress()
{
    QList<QUrl> opened;
    SupportMail::SetOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    QVERIFY(SupportMail::Open(QStringLiteral("help@example.invalid")).isEmpty());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().scheme(), QStringLiteral("mailto"));
    QCOMPARE(opened.first().path(), QStringLiteral("help@example.invalid"));
    QCOMPARE(opened.first().query(QUrl::FullyDecoded), QStringLiteral("subject= Vantrel Support Request"));
}

void TestSupportMail::NoMailProgramShowsTheAddress()
{
    SupportMail::SetOpener([](const QUrl&) { return false; });
    QCOMPARE(SupportMail::Open(QStringLiteral("help@example.invalid")),
        QStringLiteral(
            "No program on this computer could open a mail to help@example.invalid.  Please write to "
            "help@example.invalid from your mail program."));
}

void TestSupportMail::DesktopWithoutAnyOpenerShowsTheAddress()
{
    // Nothing on the search path and no browser named: the desktop's own
    // opener has nothing to hand the address to.
    QTemporaryDir emptyBin;
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    const QString message = SupportMail::Open(QStringLiteral("help@example.invalid"));
    qputenv("PATH", path);
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    if (message.isEmpty())
        QSKIP("this platform opened the address without any program on the path");
    QCOMPARE(message, SupportMail::NoMailProgramMessage(QStringLiteral("help@example.invalid")));
}

QTEST_MAIN(TestSupportMail)
#include "TestSupportMail.moc"
