#include <QDir>
#include <QFile>
#include <QTest>

#include "app/VantrelConfig.h"
#include "tests/support/TestDataHome.h"

class TestVantrelConfig : public QObject
{
    Q_OBJECT

private slots:
    void MissingFileLeavesEverythingUnconfigured();
    void ReadsEveryValue();
    void MailNeedsServerSenderAndRecipient_data();
    void MailNeedsServerSenderAndRecipient();
};

namespace {
void WriteFile(const QString& folder, const QByteArray& text)
{
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(VantrelConfig::FileName()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}
} // namespace

void TestVantrelConfig::MissingFileLeavesEverythingUnconfigured()
{
    TestDataHome home;
    const VantrelConfig config = VantrelConfig::Load(home.SettingsFolder());
    QVERIFY(config.UpdateBaseAddress.isEmpty());
    QVERIFY(config.UpdateCheckServer.isEmpty());
    QVERIFY(config.SupportEmail.isEmpty());
    QVERIFY(!config.CrashMail.IsConfigured());
    QVERIFY(!VantrelConfig::Load(QString()).CrashMail.IsConfigured());
}

void TestVantrelConfig::ReadsEveryValue()
{
    TestDataHome home;
    WriteFile(home.SettingsFolder(),
        "[Update]\nBaseAddress=http://127.0.0.1:8080/updates/\nCheckServer=127.0.0.1\n"
        "[Support]\nEmail=help@example.invalid\n"
        "[CrashMail]\nServer=127.0.0.1\nPort=2525\nAccount=acct\nPassword=\"p w \"\n"
        "Sender=a@example.invalid\nRecipient=b@example.invalid\n");
    const VantrelConfig config = VantrelConfig::Load(home.SettingsFolder());
    QCOMPARE(config.UpdateBaseAddress, QStringLiteral("http://127.0.0.1:8080/updates/"));
    QCOMPARE(config.UpdateCheckServer, QStringLiteral("127.0.0.1"));
    QCOMPARE(config.SupportEmail, QStringLiteral("help@example.invalid"));
    QCOMPARE(config.CrashMail.Port, 2525);
    QCOMPARE(config.CrashMail.Account, QStringLiteral("acct"));
    QCOMPARE(config.CrashMail.Password, QStringLiteral("p w "));
    QVERIFY(config.CrashMail.IsConfigured());
}

void TestVantrelConfig::MailNeedsServerSenderAndRecipient_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("no server") << QByteArray("[CrashMail]\nSender=a@x\nRecipient=b@x\n");
    QTest::newRow("no sender") << QByteArray("[CrashMail]\nServer=h\nRecipient=b@x\n");
    QTest::newRow("no recipient") << QByteArray("[CrashMail]\nServer=h\nSender=a@x\n");
    QTest::newRow("bad port") << QByteArray("[CrashMail]\nServer=h\nPort=abc\nSender=a@x\nRecipient=b@x\n");
    QTest::newRow("port too large") << QByteArray(
        "[CrashMail]\nServer=h\nPort=70000\nSender=a@x\nRecipient=b@x\n");
}

void TestVantrelConfig::MailNeedsServerSenderAndRecipient()
{
    QFETCH(QByteArray, text);
    TestDataHome home;
    WriteFile(home.SettingsFolder(), text);
    QVERIFY(!VantrelConfig::Load(home.SettingsFolder()).CrashMail.IsConfigured());
}

QTEST_GUILESS_MAIN(TestVantrelConfig)
#include "TestVantrelConfig.moc"
