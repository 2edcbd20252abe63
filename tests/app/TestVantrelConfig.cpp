/*
 * Checks VantrelConfig::Load, which reads a small INI-style file from a settings folder into
 * update, support and crash-mail fields. Each case makes a TestDataHome, writes the file text with
 * WriteFile, loads it and compares fields. Most cases go through the data-driven
 * ReadsEachValueWhole, where Field maps a column name to a field. The rows pin down the parsing
 * rules. A value is everything after the first equals sign, blanks are trimmed unless quoted, and
 * comments and Windows line ends are accepted. A file that is too large or absent leaves
 * everything empty.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "app/VantrelConfig.h"
#include "tests/support/TestDataHome.h"

class TestVantrelConfig : public QObject
{
    Q_OBJECT

private slots:
    void MissingFileLeavesEverythingUnconfigured();
    void ReadsEveryValue();
    void ReadsEachValueWhole_data();
    void ReadsEachValueWhole();
    void ReadsTheReadmeExample();
    void OversizedFileIsIgnored();
    void MailNeedsServerSenderAndRecipient_data();
    void MailNeedsServerSenderAndRecipient();
};

namespace {
void WriteFile(const QString& folder, const QByteArray& text)
{
    // mkpath succeeds whether or not the folder already exists. A QVERIFY failure below returns
    // from this helper only, but the failure is still recorded.
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(VantrelConfig::FileName()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile is closed when it goes out of scope, so the text is on disk before the caller's
    // Load reads it.
    file.write(text);
}
QString Field(const VantrelConfig& config, const QString& name)
{
    if (name == QLatin1String("BaseAddress"))
        return config.UpdateBaseAddress;
    if (name == QLatin1String("CheckServer"))
        return config.UpdateCheckServer;
    if (name == QLatin1String("Email"))
        return config.SupportEmail;
    if (name == QLatin1String("Server"))
        return config.CrashMail.Server;
    // The port is compared as the text of the parsed number. A quoted or blank-padded 2525 both
    // read 2525, and an unparsable port shows as 0.
    if (name == QLatin1String("Port"))
        return QString::number(config.CrashMail.Port);
    if (name == QLatin1String("Account"))
        return config.CrashMail.Account;
    if (name == QLatin1String("Password"))
        return config.CrashMail.Password;
    if (name == QLatin1String("Sender"))
        return config.CrashMail.Sender;
    if (name == QLatin1String("Recipient"))
        return config.CrashMail.Recipient;
    // An unknown column name aborts the run rather than letting a row pass unchecked.
    qFatal("no such field: %s", qPrintable(name));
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
    // An empty folder name behaves like a folder without the file.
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
    // Quotes keep the trailing blank of the password.
    QCOMPARE(config.CrashMail.Password, QStringLiteral("p w "));
    QVERIFY(config.CrashMail.IsConfigured());
}

void TestVantrelConfig::ReadsEachValueWhole_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // Commas, semicolons and hashes inside a value are data, not separators or comments. A line is
    // split at the first equals sign only, so a=b== stays whole.
    QTest::newRow("comma in an address")
        << QByteArray("[Update]\nBaseAddress=http://updates.example.com/files,v2\n") << "BaseAddress"
        << "http://updates.example.com/files,v2";
    QTest::newRow("comma in a password") << QByteArray("[CrashMail]\nPassword=se,cr,et\n") << "Password"
                                         << "se,cr,et";
    QTest::newRow("comma and blank in a password") << QByteArray("[CrashMail]\nPassword=a, b\n") << "Password"
                                                   << "a, b";
    QTest::newRow("semicolon in a password") << QByteArray("[CrashMail]\nPassword=x;y\n") << "Password"
                                             << "x;y";
    QTest::newRow("hash in a password") << QByteArray("[CrashMail]\nPassword=x#y\n") << "Password"
                                        << "x#y";
    QTest::newRow("equals sign in a password") << QByteArray("[CrashMail]\nPassword=a=b==\n") << "Password"
                                               << "a=b==";
    QTest::newRow("equals sign in an address")
        << QByteArray("[Update]\nBaseAddress=http://h/get?f=1,2\n") << "BaseAddress"
        << "http://h/get?f=1,2";
    // Backslashes outside quotes are kept as typed, not read as escapes.
    QTest::newRow("backslash kept") << QByteArray("[CrashMail]\nPassword=a\\b\\t\n") << "Password"
                                    << "a\\b\\t";
    // Blanks around the key and around an unquoted value are trimmed, tabs included; blanks inside
    // the value are kept.
    QTest::newRow("blanks around key and value")
        << QByteArray("[Support]\n  Email =  help@example.invalid  \n") << "Email"
        << "help@example.invalid";
    QTest::newRow("blanks inside a value") << QByteArray("[CrashMail]\nPassword=open sesame\n") << "Password"
                                           << "open sesame";
    // Quotes keep leading and trailing blanks, and the quotes themselves are dropped.
    QTest::newRow("quoted keeps its blanks") << QByteArray("[CrashMail]\nPassword=\" a,b \"\n") << "Password"
                                             << " a,b ";
    QTest::newRow("quoted address keeps its blanks") << QByteArray("[Support]\nEmail=\"  a  \"\n") << "Email"
                                                     << "  a  ";
    QTest::newRow("quoted server keeps its blanks")
        << QByteArray("[CrashMail]\nServer=\" mail \"\n") << "Server"
        << " mail ";
    QTest::newRow("unquoted password loses its blanks")
        << QByteArray("[CrashMail]\nPassword=  open sesame \t\n") << "Password"
        << "open sesame";
    QTest::newRow("quoted port") << QByteArray("[CrashMail]\nPort=\" 2525 \"\n") << "Port"
                                 << "2525";
    // Inside quotes, a backslash before a quote yields the quote. A quote inside an unquoted
    // value, or a lone quote, is kept as text.
    QTest::newRow("quoted with a quote inside")
        << QByteArray("[CrashMail]\nPassword=\"say \\\"hi\\\"\"\n") << "Password"
        << "say \"hi\"";
    QTest::newRow("quote inside an unquoted value")
        << QByteArray("[CrashMail]\nPassword=it\"s\n") << "Password"
        << "it\"s";
    QTest::newRow("lone quote") << QByteArray("[CrashMail]\nPassword=\"\n") << "Password"
                                << "\"";
    // An empty value reads as an empty string.
    QTest::newRow("empty value") << QByteArray("[CrashMail]\nPassword=\n") << "Password"
                                 << "";
    // CRLF line ends and a UTF-8 byte-order mark at the start are both accepted.
    QTest::newRow("windows line ends")
        << QByteArray("[Update]\r\nCheckServer=updates.example.com\r\n") << "CheckServer"
        << "updates.example.com";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Update]\nCheckServer=h\n") << "CheckServer"
                                     << "h";
    // Lines starting with ; or # are comments, even when they look like a key.
    QTest::newRow("comment lines") << QByteArray("; site\n[Update]\n# old: CheckServer=a\nCheckServer=b\n")
                                   << "CheckServer"
                                   << "b";
    // When a key appears twice, the later one wins, even across a reopened section.
    QTest::newRow("last of two wins")
        << QByteArray("[Update]\nCheckServer=a\n[Support]\n[Update]\nCheckServer=b\n") << "CheckServer"
        << "b";
    // Keys belong to their section, so Server under Support does not fill the mail server.
    QTest::newRow("key of another section")
        << QByteArray("[Support]\nServer=wrong\n[CrashMail]\nServer=mail,1\n") << "Server"
        << "mail,1";
    // Blanks inside the brackets are trimmed from the section name.
    QTest::newRow("blanks in the section name") << QByteArray("[ CrashMail ]\nServer=m\n") << "Server"
                                                << "m";
    // Values are read as UTF-8.
    QTest::newRow("non-ASCII") << QByteArray("[CrashMail]\nPassword=gr\xC3\xBC\xC3\x9F,e\n") << "Password"
                               << QString::fromUtf8("gr\xC3\xBC\xC3\x9F,e");
    QTest::newRow("port with blanks") << QByteArray("[CrashMail]\nPort= 2525 \n") << "Port"
                                      << "2525";
    // A missing port defaults to 25; one that is not a plain number, such as 25,26, gives 0.
    QTest::newRow("port missing") << QByteArray("[CrashMail]\nServer=m\n") << "Port"
                                  << "25";
    QTest::newRow("port with a comma") << QByteArray("[CrashMail]\nPort=25,26\n") << "Port"
                                       << "0";
}

void TestVantrelConfig::ReadsEachValueWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    TestDataHome home;
    WriteFile(home.SettingsFolder(), text);
    QCOMPARE(Field(VantrelConfig::Load(home.SettingsFolder()), field), expected);
}

void TestVantrelConfig::ReadsTheReadmeExample()
{
    // The example as the README gives it, indentation included.
    TestDataHome home;
    // Leading blanks are skipped on section headers as well as on keys.
    WriteFile(home.SettingsFolder(),
        "    [Update]\n"
        "    BaseAddress=http://updates.example.com/Vantrel_files\n"
        "    CheckServer=updates.example.com\n"
        "\n"
        "    [Support]\n"
        "    Email=support@example.com\n"
        "\n"
        "    [CrashMail]\n"
        "    Server=mail.example.com\n"
        "    Port=25\n"
        "    Account=reports\n"
        "    Password=secret\n"
        "    Sender=vantrel@example.com\n"
        "    Recipient=crashes@example.com\n");
    const VantrelConfig config = VantrelConfig::Load(home.SettingsFolder());
    QCOMPARE(config.UpdateBaseAddress, QStringLiteral("http://updates.example.com/Vantrel_files"));
    QCOMPARE(config.UpdateCheckServer, QStringLiteral("updates.example.com"));
    QCOMPARE(config.SupportEmail, QStringLiteral("support@example.com"));
    QCOMPARE(config.CrashMail.Server, QStringLiteral("mail.example.com"));
    QCOMPARE(config.CrashMail.Port, 25);
    QCOMPARE(config.CrashMail.Account, QStringLiteral("reports"));
    QCOMPARE(config.CrashMail.Password, QStringLiteral("secret"));
    QCOMPARE(config.CrashMail.Sender, QStringLiteral("vantrel@example.com"));
    QCOMPARE(config.CrashMail.Recipient, QStringLiteral("crashes@example.com"));
    QVERIFY(config.CrashMail.IsConfigured());
}

void TestVantrelConfig::OversizedFileIsIgnored()
{
    // Read on the window's thread: a file far past any site's few lines is not read on.
    TestDataHome home;
    // The first lines are valid, yet the whole file of about 1 MiB is refused because of its size,
    // rather than read up to a limit.
    WriteFile(home.SettingsFolder(), "[Update]\nCheckServer=h\n;" + QByteArray(1024 * 1024, 'x') + "\n");
    // ignoreMessage hides the expected warning and fails the case if the warning is never printed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("VantrelConfig.ini.* ignored")));
    QVERIFY(VantrelConfig::Load(home.SettingsFolder()).UpdateCheckServer.isEmpty());
}

void TestVantrelConfig::MailNeedsServerSenderAndRecipient_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each row lacks one part the mail needs, or carries a port that cannot be used: non-numeric,
    // or 70000, above the largest TCP port 65535.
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
