/*
 * Tests MessageLog, which takes Qt's qDebug, qInfo, qWarning and qCritical lines and sends some of
 * them to a terminal callback and some to a log file in a chosen folder. Each test calls Install
 * with a callback, then SetFolder, emits lines, and then calls Uninstall before reading the file.
 * cleanup uninstalls the log and clears the debug variable, so one data row cannot change the
 * next. The last test starts this same executable again with an environment variable set; main
 * then takes a branch that logs from a static destructor and returns before any QCoreApplication
 * exists.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/MessageLog.h"

class TestMessageLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void LinesGoWhereTheyBelong_data();
    void LinesGoWhereTheyBelong();
    void FullLogIsKeptOnceAndBegunAgain();
    void LinesAtTheVeryEndKeepTheirTime();
};

namespace {

// Set, this executable writes a log into the folder it names, a line of it
// from a static's destructor, and ends.
constexpr const char* VeryEndVariable = "VANTREL_TEST_LOG_AT_THE_VERY_END";

// Cannot be copied; its destructor logs a warning, which gives a line written during static
// destruction, after main has returned.
struct LastWords
{
    LastWords(const LastWords&) = delete;
    LastWords& operator=(const LastWords&) = delete;
    LastWords() = default;
    ~LastWords() { qWarning("the last words"); }
};

// Runs only in the child process. It returns 0 so the parent can check exitCode.
int LogToTheVeryEnd(const QString& folder)
{
    // The log before the static, so it is still there when the static goes;
    // Qt's time zone data comes with the first line, after both, and goes first.
    MessageLog::Install([](const QString&) {});
    MessageLog::SetFolder(folder);
    static LastWords last;
    qWarning("the first words");
    return 0;
}

} // namespace

void TestMessageLog::cleanup()
{
    MessageLog::Uninstall();
    // Unsetting the variable keeps a row that sets it from changing the rows after it.
    qunsetenv(MessageLog::DebugVariable);
}

void TestMessageLog::LinesGoWhereTheyBelong_data()
{
    QTest::addColumn<QByteArray>("debugVariable");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("onTerminal");
    QTest::addColumn<bool>("inFile");
    // Columns are the debug variable (null means unset), the message type, whether the line
    // reaches the terminal callback, and whether it is written to the file. Without the variable,
    // only warnings and criticals reach the terminal and debug lines stay out of the file. With
    // "1", debug lines go to both; with "0", they go to neither.
    QTest::newRow("debug line") << QByteArray() << int(QtDebugMsg) << false << false;
    QTest::newRow("info line") << QByteArray() << int(QtInfoMsg) << false << true;
    QTest::newRow("warning") << QByteArray() << int(QtWarningMsg) << true << true;
    QTest::newRow("critical") << QByteArray() << int(QtCriticalMsg) << true << true;
    QTest::newRow("debug line, asked for") << QByteArray("1") << int(QtDebugMsg) << true << true;
    QTest::newRow("debug line, variable 0") << QByteArray("0") << int(QtDebugMsg) << false << false;
}

void TestMessageLog::LinesGoWhereTheyBelong()
{
    QFETCH(QByteArray, debugVariable);
    QFETCH(int, type);
    QFETCH(bool, onTerminal);
    QFETCH(bool, inFile);
    // A null QByteArray means the variable is left unset.
    if (!debugVariable.isNull())
        qputenv(MessageLog::DebugVariable, debugVariable);
    QTemporaryDir folder;
    QStringList terminal;
    MessageLog::Install([&terminal](const QString& line) { terminal.append(line); });
    MessageLog::SetFolder(folder.path());
    const QString line = QStringLiteral("Setting up String Shapes");
    switch (QtMsgType(type)) {
    case QtDebugMsg:
        qDebug("%s", qPrintable(line));
        break;
    case QtInfoMsg:
        qInfo("%s", qPrintable(line));
        break;
    case QtWarningMsg:
        qWarning("%s", qPrintable(line));
        break;
    default:
        qCritical("%s", qPrintable(line));
        break;
    }
    // Uninstall before reading, so no later line reaches the callback, which holds a reference to
    // the local list.
    MessageLog::Uninstall();
    QCOMPARE(terminal, onTerminal ? QStringList { line } : QStringList());
    // The log file gets every line but the progress ones nobody asked for.
    QFile log(QDir(folder.path()).filePath(MessageLog::FileName()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    // The line must be the last thing in the file and end with a newline. A prefix, such as the
    // time, may come before it on the same line.
    if (inFile)
        QVERIFY2(written.endsWith(line.toUtf8() + '\n'), written.constData());
    else
        QVERIFY2(!written.contains(line.toUtf8()), written.constData());
    // Group and others must have no read permission, so the masked result must be empty.
    QCOMPARE(log.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

void TestMessageLog::FullLogIsKeptOnceAndBegunAgain()
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(MessageLog::FileName());
    QFile full(path);
    QVERIFY(full.open(QIODevice::WriteOnly));
    // A file of exactly MaxBytes counts as full, so the next line starts a new file.
    QVERIFY(full.write(QByteArray(MessageLog::MaxBytes, 'x')) == MessageLog::MaxBytes);
    full.close();
    MessageLog::Install([](const QString&) {});
    MessageLog::SetFolder(folder.path());
    qInfo("after the rotation");
    MessageLog::Uninstall();
    // The full file is kept once under the same name with .1 added, at its full size. The new file
    // holds only the new line with its prefix, well under 200 bytes.
    QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), MessageLog::MaxBytes);
    QFile fresh(path);
    QVERIFY(fresh.open(QIODevice::ReadOnly));
    QVERIFY(fresh.size() < 200);
    QVERIFY(fresh.readAll().endsWith("after the rotation\n"));
}

void TestMessageLog::LinesAtTheVeryEndKeepTheirTime()
{
    QTemporaryDir folder;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(VeryEndVariable), folder.path());
    child.setProcessEnvironment(environment);
    // Runs this same test binary. Its main sees the variable and calls LogToTheVeryEnd instead of
    // running the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QFile log(QDir(folder.path()).filePath(MessageLog::FileName()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two lines are expected: the first words from LogToTheVeryEnd and the last words from
    // the static's destructor. Each must start with a millisecond ISO timestamp and the word
    // warning, so the time is still written after main has returned.
    QCOMPARE(lines.size(), 2);
    const QRegularExpression timed(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} warning the )"));
    for (const QString& line : lines)
        QVERIFY2(timed.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines.at(1).endsWith(QStringLiteral("the last words")));
}

int main(int argc, char* argv[])
{
    // The variable is read before any QCoreApplication is created, so the child never runs the
    // tests.
    const QString veryEnd = qEnvironmentVariable(VeryEndVariable);
    if (!veryEnd.isEmpty())
        return LogToTheVeryEnd(veryEnd);
    QCoreApplication application(argc, argv);
    TestMessageLog test;
    return QTest::qExec(&test, argc, argv);
}
#include "TestMessageLog.moc"
