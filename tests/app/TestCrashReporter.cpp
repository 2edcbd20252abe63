/*
 * Tests CrashReporter. It covers crash-log naming and writing with a fallback folder, and capture
 * of errors that escape slots, queued calls and threads with the stack at the throw. It checks the
 * user message and its hand-off to ErrorTimer, and crash mail over SMTP: once per error, refused
 * for unsafe settings, stopped at exit. main installs GuardedApplication so every event passes
 * through CrashReporter::GuardedNotify. init points the reporter at temporary program and settings
 * folders, a fixed clock and a sink that collects messages. It also collects each ReportHandled
 * outcome, which WaitForOutcomes polls. SmtpTestServer is a loopback SMTP peer that records
 * connections, mails and raw bytes.
 */
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/CrashMailSender.h"
#include "app/CrashReporter.h"
#include "app/ErrorTimer.h"
#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"
#include "tests/support/FileSizeLimit.h"

// Exported (not static) so that the recorded stack can name it.
[[gnu::noinline]] void CrashTestThrower(const char* text)
{
    // The checks look for this function's name at the top of each recorded stack.
    throw std::runtime_error(text);
}

namespace {

// A loopback address distinct from the usual one, shared by every test server here and by the
// configuration files they write.
const QHostAddress kSmtpAddress(QStringLiteral("127.0.70.1"));

// The application object the way the program's own one guards its events.
class GuardedApplication final : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Every event delivery in any thread runs inside GuardedNotify. A throwing slot is then
        // caught and reported instead of ending the test run.
        return CrashReporter::GuardedNotify([&] { return QCoreApplication::notify(receiver, event); });
    }
};

// Just enough SMTP for libcurl: greeting, EHLO without STARTTLS or AUTH,
// MAIL, RCPT, DATA and QUIT.
class SmtpTestServer final : public QObject
{
public:
    struct Mail
    {
        QByteArray From;
        QByteArray To;
        QByteArray Data;
    };

    SmtpTestServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so all of them
            // are taken.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                Serve(socket);
        });
    }
    bool Listen() { return m_server.listen(kSmtpAddress, 0); }
    quint16 Port() const { return m_server.serverPort(); }

    int m_connections = 0;
    QList<Mail> m_mails;
    QByteArray m_received; // every byte any client sent

private:
    void Serve(QTcpSocket* socket)
    {
        ++m_connections;
        // The state of one connection is shared by the readyRead lambda's copies and lives as long
        // as that connection.
        auto mail = std::make_shared<Mail>();
        auto buffer = std::make_shared<QByteArray>();
        auto inData = std::make_shared<bool>(false);
        // The socket is deleted after it disconnects, and its readyRead connection goes with it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, mail, buffer, inData] {
            const QByteArray bytes = socket->readAll();
            m_received.append(bytes);
            buffer->append(bytes);
            // One read may hold several commands, or a command followed by message data. The loop
            // handles every complete piece and returns to wait while only a fragment is left.
            while (true) {
                if (*inData) {
                    const qsizetype end = buffer->indexOf("\r\n.\r\n");
                    if (end < 0)
                        return;
                    // The data ends at CRLF "." CRLF. Data keeps the last CRLF, and the whole
                    // marker is removed. Example: "ab\r\n.\r\n" gives end 2, Data "ab\r\n", and 7
                    // bytes removed.
                    mail->Data = buffer->left(end + 2);
                    buffer->remove(0, end + 5);
                    *inData = false;
                    m_mails.append(*mail);
                    socket->write("250 queued\r\n");
                    continue;
                }
                const qsizetype end = buffer->indexOf("\r\n");
                if (end < 0)
                    return;
                const QByteArray line = buffer->left(end);
                buffer->remove(0, end + 2);
                // Only the first four letters decide the reply, in upper case, so lower-case
                // commands match too.
                const QByteArray verb = line.left(4).toUpper();
                if (verb == "EHLO")
                    socket->write("250-test.invalid\r\n250 8BITMIME\r\n");
                else if (verb == "HELO")
                    socket->write("250 test.invalid\r\n");
                else if (verb == "MAIL") {
                    // mid(10) skips "MAIL FROM:" and keeps the bracketed address; mid(8) below
                    // skips "RCPT TO:".
                    mail->From = line.mid(10);
                    socket->write("250 ok\r\n");
                } else if (verb == "RCPT") {
                    mail->To = line.mid(8);
                    socket->write("250 ok\r\n");
                } else if (verb == "DATA") {
                    *inData = true;
                    socket->write("354 go ahead\r\n");
                } else if (verb == "QUIT") {
                    socket->write("221 bye\r\n");
                    // After QUIT the server closes the connection, which lets the client's session
                    // end.
                    socket->disconnectFromHost();
                    return;
                } else
                    socket->write("250 ok\r\n");
            }
        });
        // The client waits for this greeting before it sends EHLO.
        socket->write("220 test.invalid ESMTP\r\n");
    }

    QTcpServer m_server;
};

} // namespace

class TestCrashReporter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void LogNamesCollideToDashAThenNone();
    void LogNameHasNoLeadingZeros();
    void LogThatCannotBeWrittenSaysWhereAndWhy_data();
    void LogThatCannotBeWrittenSaysWhereAndWhy();
    void EscapedErrorIsLoggedAndQueued_data();
    void EscapedErrorIsLoggedAndQueued();
    void ErrorHandedOverFromWorkerKeepsItsStack();
    void StackSurvivesOtherThreadsThrowing();
    void LogGoesToSettingsFolderWhenProgramFolderIsUnusable();
    void MessageSaysWhenNoLogCouldBeWritten();
    void MessageWithoutSupportAddressSaysWhereTheLogIs();
    void MessageIsQueuedPlainAndHoldIsLeftOn();
    void MessageShowsOnlyFirst200StackCharacters();
    void MailBodyOfEmptyStack();
    void MailReachesConfiguredServerOncePerError();
    void NoMailWhenNotConfigured();
    void AccountNeverSentWithoutStartTls();
    void AddressWithLineBreakIsRefused();
    void MailStillRunningAtExitIsStopped();
    void MailEndingInTimeIsWaitedFor();

private:
    QList<CrashReporter::Outcome> WaitForOutcomes(int count);
    void WriteConfig(const QByteArray& text);

    std::unique_ptr<QTemporaryDir> m_programFolder;
    std::unique_ptr<QTemporaryDir> m_settingsFolder;
    QStringList m_messages;
    QList<CrashReporter::Outcome> m_outcomes;
    QMetaObject::Connection m_outcomeConnection;
};

namespace {
// Every expected log name below is built from this fixed time, written without leading zeros.
const QDateTime kCrashTime(QDate(2019, 7, 3), QTime(9, 5, 7));
}

void TestCrashReporter::init()
{
    m_programFolder = std::make_unique<QTemporaryDir>();
    m_settingsFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_programFolder->isValid() && m_settingsFolder->isValid());
    // The reporter falls back to this folder for logs and reads the configuration file from it.
    VantrelModule::SettingsFolder = m_settingsFolder->path();
    CrashReporter::SetProgramFolder(m_programFolder->path());
    // A fixed clock keeps each log name predictable.
    CrashReporter::SetClock([] { return kCrashTime; });
    CrashReporter::SetMessageSink([this](const QString& text) { m_messages.append(text); });
    CrashReporter::ResetMailedErrors();
    m_messages.clear();
    m_outcomes.clear();
    // The handle is kept so cleanup can disconnect it. Otherwise each init would add another
    // collector, and later tests would see every outcome more than once.
    m_outcomeConnection = connect(CrashReporter::Instance(), &CrashReporter::ReportHandled, this,
        [this](const CrashReporter::Outcome& outcome) { m_outcomes.append(outcome); });
}

void TestCrashReporter::cleanup()
{
    disconnect(m_outcomeConnection);
    CrashReporter::SetMessageSink({});
    CrashReporter::SetClock({});
    VantrelModule::Reset();
}

QList<CrashReporter::Outcome> TestCrashReporter::WaitForOutcomes(int count)
{
    // QTRY macros return from the function they sit in on failure. The lambda gives them a void
    // function, and a timeout leaves the test marked failed.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.size(), count, 10000); }();
    return m_outcomes;
}

void TestCrashReporter::WriteConfig(const QByteArray& text)
{
    // The file is closed when it goes out of scope, so the text is on disk before any report reads
    // it.
    QFile file(QDir(m_settingsFolder->path()).filePath(VantrelConfig::FileName()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestCrashReporter::LogNamesCollideToDashAThenNone()
{
    const CrashReporter::Details details { QStringLiteral("std::runtime_error"),
        QStringLiteral("secret-free text"), { QStringLiteral("f()"), QStringLiteral("g()") } };
    const QStringList folders { m_programFolder->path() };
    const QByteArray content = CrashReporter::LogContent(details);
    // The same content and time are written three times. The first call takes the plain name, the
    // second the "-a" name, and the third finds both taken and writes nothing.
    const QString first = CrashReporter::WriteCrashLog(content, kCrashTime, folders).Path;
    const QString second = CrashReporter::WriteCrashLog(content, kCrashTime, folders).Path;
    const CrashReporter::LogWrite third = CrashReporter::WriteCrashLog(content, kCrashTime, folders);
    QCOMPARE(
        first, QDir(m_programFolder->path()).filePath(QStringLiteral("VantrelCrashLog_7-3-2019_9-5-7.txt")));
    QCOMPARE(second,
        QDir(m_programFolder->path()).filePath(QStringLiteral("VantrelCrashLog_7-3-2019_9-5-7-a.txt")));
    // None is written, and it says which name it tried last and why.
    QVERIFY(third.Path.isEmpty());
    QCOMPARE(third.Tried, second);
    QCOMPARE(third.Error, QStringLiteral("a file of that name exists"));

    QFile file(first);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Class name, line end, the stack; no end after the last entry, no message.
    QCOMPARE(file.readAll(), QByteArray("std::runtime_error\nf()\ng()"));
    // The third call left no file.
    QCOMPARE(QDir(m_programFolder->path()).entryList(QDir::Files).size(), 2);
}

void TestCrashReporter::LogThatCannotBeWrittenSaysWhereAndWhy_data()
{
    QTest::addColumn<QString>("folder"); // "@program": the program folder; "@missing": one that is not there
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<QString>("tried"); // "@log": the log's first name in the folder
    QTest::addColumn<QString>("error");
    // The "@" words are resolved in the test body to paths made per run.
    QTest::newRow("no folder named") << QString() << false << QString() << "there is no folder for it";
    QTest::newRow("missing folder") << "@missing" << false << "@missing"
                                    << "there is no such folder";
    // Every file this process writes is capped: the write fails part-way, even for root.
    QTest::newRow("write cut short") << "@program" << true << "@log"
                                     << "File too large";
}

void TestCrashReporter::LogThatCannotBeWrittenSaysWhereAndWhy()
{
    QFETCH(QString, folder);
    QFETCH(bool, cutShort);
    QFETCH(QString, tried);
    QFETCH(QString, error);
    const QString program = m_programFolder->path();
    const QString missing = QDir(program).filePath(QStringLiteral("missing"));
    const auto resolve = [&](const QString& text) {
        if (text == QLatin1String("@program"))
            return program;
        if (text == QLatin1String("@missing"))
            return missing;
        if (text == QLatin1String("@log"))
            return QDir(program).filePath(QStringLiteral("VantrelCrashLog_7-3-2019_9-5-7.txt"));
        return text;
    };
    // 4096 bytes is far beyond the 100-byte cap below, so the write stops part-way.
    const QByteArray content(4096, 'x');
    CrashReporter::LogWrite result;
    {
        // The braces end the cap before the checks, so later files are written normally.
        std::optional<FileSizeLimit> limit;
        if (cutShort) {
            limit.emplace(100);
            QVERIFY(limit->IsActive());
        }
        // Only one folder is offered, so no fallback can succeed.
        result = CrashReporter::WriteCrashLog(content, kCrashTime, { resolve(folder) });
    }
    QCOMPARE(result.Path, QString());
    QCOMPARE(result.Tried, resolve(tried));
    QCOMPARE(result.Error, error);
    // A log cut short is not left behind.
    QCOMPARE(QDir(program).entryList(QDir::Files), QStringList());
}

void TestCrashReporter::LogNameHasNoLeadingZeros()
{
    // Month, day, hour, minute and second all appear without leading zeros, as the expected names
    // show.
    QCOMPARE(CrashReporter::LogFileBaseName(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 0))),
        QStringLiteral("VantrelCrashLog_12-31-2024_23-59-0"));
    QCOMPARE(CrashReporter::LogFileBaseName(QDateTime(QDate(2020, 1, 2), QTime(0, 0, 9))),
        QStringLiteral("VantrelCrashLog_1-2-2020_0-0-9"));
}

void TestCrashReporter::EscapedErrorIsLoggedAndQueued_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("timer slot") << QStringLiteral("timer");
    QTest::newRow("queued call") << QStringLiteral("queued");
    QTest::newRow("std::thread body") << QStringLiteral("thread");
    QTest::newRow("slot on a worker thread's loop") << QStringLiteral("worker loop");
}

void TestCrashReporter::EscapedErrorIsLoggedAndQueued()
{
    QFETCH(QString, path);
    // A configured support address makes the message name it.
    WriteConfig("[Support]\nEmail=help@example.invalid\n");
    const char* text = "boom in a test";
    QObject context;
    QThread workerThread;
    std::thread plainThread;

    // The timer and queued cases throw on the main thread and are caught through GuardedNotify.
    // The plain thread's body is wrapped by CrashReporter::Guarded. The worker case throws in a
    // slot on another thread's event loop.
    if (path == QLatin1String("timer")) {
        QTimer::singleShot(0, &context, [text] { CrashTestThrower(text); });
    } else if (path == QLatin1String("queued")) {
        QMetaObject::invokeMethod(
            &context, [text] { CrashTestThrower(text); }, Qt::QueuedConnection);
    } else if (path == QLatin1String("thread")) {
        plainThread = std::thread(CrashReporter::Guarded([text] { CrashTestThrower(text); }));
    } else {
        auto* workerObject = new QObject;
        workerObject->moveToThread(&workerThread);
        // The object is deleted on its own thread once that thread's loop has finished.
        connect(&workerThread, &QThread::finished, workerObject, &QObject::deleteLater);
        workerThread.start();
        QMetaObject::invokeMethod(
            workerObject, [text] { CrashTestThrower(text); }, Qt::QueuedConnection);
    }

    // Threads are joined only after the outcome arrives, which shows the report is made while the
    // thread is still running its body.
    const auto outcomes = WaitForOutcomes(1);
    if (plainThread.joinable())
        plainThread.join();
    if (workerThread.isRunning()) {
        workerThread.quit();
        workerThread.wait();
    }

    const CrashReporter::Outcome& outcome = outcomes.first();
    QCOMPARE(outcome.Error.ClassName, QStringLiteral("std::runtime_error"));
    QCOMPARE(outcome.Error.Message, QString::fromLatin1(text));
    // The stack is the one at the throw, wherever it was caught.
    QVERIFY2(!outcome.Error.Stack.isEmpty()
            && outcome.Error.Stack.first().contains(QLatin1String("CrashTestThrower")),
        qPrintable(outcome.Error.Stack.join(QLatin1Char('|'))));

    const QString expectedLog
        = QDir(m_programFolder->path()).filePath(QStringLiteral("VantrelCrashLog_7-3-2019_9-5-7.txt"));
    QCOMPARE(outcome.LogFile, expectedLog);
    QFile log(expectedLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log holds the class name, a line end, then the same stack as the outcome, joined by line
    // ends.
    QCOMPARE(log.readAll(), ("std::runtime_error\n" + outcome.Error.Stack.join(QLatin1Char('\n'))).toUtf8());

    // Exactly one message is produced for one error.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages.first().startsWith(QStringLiteral("An unhandled error occured.  A crash log file with "
                                                         "today's date has been created in your application "
                                                         "folder.  Please send this to "
                                                         "help@example.invalid \n\n")));
    QVERIFY(m_messages.first().contains(
        QStringLiteral("\n\nInformation about the error: std::runtime_error\nboom in a test\n\n")));
    QVERIFY(m_messages.first().endsWith(
        QStringLiteral("\n\nPlease cancel out of what you were doing and try again.")));

    // The loop keeps running after the error.
    bool ranLater = false;
    // A timer on the main loop still runs after the error was handled there.
    QTimer::singleShot(0, &context, [&ranLater] { ranLater = true; });
    QTRY_VERIFY(ranLater);
}

void TestCrashReporter::ErrorHandedOverFromWorkerKeepsItsStack()
{
    // As the device pool does: caught on the worker, reported from elsewhere.
    std::exception_ptr caught;
    // The exception is caught on another thread and carried out as an exception_ptr. Reporting it
    // later must still give the stack from the throw.
    std::thread worker([&caught] {
        try {
            CrashTestThrower("from the pool");
        } catch (...) {
            caught = std::current_exception();
        }
    });
    worker.join();
    CrashReporter::Report(caught, "pool");
    const auto outcomes = WaitForOutcomes(1);
    QCOMPARE(outcomes.first().Error.Message, QStringLiteral("from the pool"));
    QVERIFY(outcomes.first().Error.Stack.first().contains(QLatin1String("CrashTestThrower")));

    // Not thrown at all: the stack is where it is reported.
    CrashReporter::Report(std::make_exception_ptr(std::logic_error("made")), "test");
    const auto both = WaitForOutcomes(2);
    QCOMPARE(both.at(1).Error.ClassName, QStringLiteral("std::logic_error"));
    QVERIFY(!both.at(1).Error.Stack.isEmpty());
}

void TestCrashReporter::StackSurvivesOtherThreadsThrowing()
{
    // Workers that throw and catch all the time must not push out the record
    // of an error before the thread that threw it has caught it.
    std::atomic<bool> stop { false };
    std::vector<std::thread> workers;
    // Six threads throw and catch an int in a tight loop while the main thread throws 2000 times.
    // Any report whose top frame is not the thrower counts as lost.
    for (int i = 0; i < 6; ++i) {
        workers.emplace_back([&stop] {
            while (!stop) {
                try {
                    throw 1;
                } catch (...) {
                }
            }
        });
    }
    int lost = 0;
    for (int i = 0; i < 2000; ++i) {
        try {
            CrashTestThrower("busy");
        } catch (...) {
            // Describe is called inside the catch block, while the exception is still being
            // handled.
            const QStringList stack = CrashReporter::Describe(std::current_exception()).Stack;
            if (stack.isEmpty() || !stack.first().contains(QLatin1String("CrashTestThrower")))
                ++lost;
        }
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    QCOMPARE(lost, 0);
}

void TestCrashReporter::LogGoesToSettingsFolderWhenProgramFolderIsUnusable()
{
    // A program folder that does not exist forces the log into the settings folder. The message
    // then gives that folder's absolute path instead of "your application folder".
    CrashReporter::SetProgramFolder(QDir(m_programFolder->path()).filePath(QStringLiteral("missing")));
    WriteConfig("[Support]\nEmail=help@example.invalid\n");
    CrashReporter::Report(
        CrashReporter::Details { QStringLiteral("E"), QStringLiteral("m"), { QStringLiteral("s") } });
    const auto outcomes = WaitForOutcomes(1);
    const QString expected
        = QDir(m_settingsFolder->path()).filePath(QStringLiteral("VantrelCrashLog_7-3-2019_9-5-7.txt"));
    QCOMPARE(outcomes.first().LogFile, expected);
    QVERIFY(QFile::exists(expected));
    QVERIFY(m_messages.first().startsWith(
        QStringLiteral("An unhandled error occured.  A crash log file with today's "
                       "date has been created in ")
        + QFileInfo(expected).absolutePath()
        + QStringLiteral(".  Please send this to help@example.invalid \n\n")));
}

void TestCrashReporter::MessageSaysWhenNoLogCouldBeWritten()
{
    CrashReporter::SetProgramFolder(QDir(m_programFolder->path()).filePath(QStringLiteral("missing")));
    // With both folders missing, no log is written. No configuration file exists either, so no
    // support address is named.
    VantrelModule::SettingsFolder = QDir(m_settingsFolder->path()).filePath(QStringLiteral("missing"));
    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("m"), {} });
    const auto outcomes = WaitForOutcomes(1);
    QVERIFY(outcomes.first().LogFile.isEmpty());
    QVERIFY(m_messages.first().startsWith(
        QStringLiteral("An unhandled error occured.  No crash log file could be "
                       "written.  No support address is configured to send it "
                       "to.\n\nInformation about the error: E\n")));
}

void TestCrashReporter::MessageWithoutSupportAddressSaysWhereTheLogIs()
{
    // No configuration file is written, so no support address exists. The message gives the log's
    // path in native form in its place.
    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("m"), {} });
    const auto outcomes = WaitForOutcomes(1);
    const QString log
        = QDir(m_programFolder->path()).filePath(QStringLiteral("VantrelCrashLog_7-3-2019_9-5-7.txt"));
    QCOMPARE(outcomes.first().LogFile, log);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(
        m_messages.first().startsWith(
            QStringLiteral("An unhandled error occured.  A crash log file with today's date has been created "
                           "in your application folder.  The crash log is ")
            + QDir::toNativeSeparators(log)
            + QStringLiteral(".  No support address is configured to send it to.\n\nInformation about the "
                             "error: E\nm\n")),
        qPrintable(m_messages.first()));
    QVERIFY(!m_messages.first().contains(QStringLiteral("Please send this to")));
}

void TestCrashReporter::MessageIsQueuedPlainAndHoldIsLeftOn()
{
    // Clearing the sink makes the reporter use ErrorTimer. The presenter records each text and
    // dismisses it at once. The scope guard restores the old presenter and state even when a check
    // fails.
    ErrorTimer::Reset();
    CrashReporter::SetMessageSink({});
    QStringList shown;
    ErrorTimer::Presenter previous
        = ErrorTimer::SetPresenter({ [&shown](const QString& text, std::function<void()> dismissed) {
                                        shown.append(text);
                                        dismissed();
                                    },
            {} });
    const auto restore = qScopeGuard([&previous] {
        ErrorTimer::SetPresenter(std::move(previous));
        ErrorTimer::Reset();
    });
    // An earlier row waits before the error arrives, so the test can see that it is kept.
    ErrorTimer::DisplayMessage(QStringLiteral("waiting row"), true, false);

    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("m"), {} });
    const auto outcomes = WaitForOutcomes(1);
    // Not shown inside the handler: only once the loop serves the display.
    QVERIFY(shown.isEmpty());
    // Right after the handler, the crash text is the current message and Suppress is on. The row
    // that was waiting is still in MessageArray after the display has run.
    QCOMPARE(ErrorTimer::Message(), outcomes.first().MessageText);
    QVERIFY(ErrorTimer::Suppress);
    QTRY_COMPARE(shown, QStringList { outcomes.first().MessageText });
    QCOMPARE(ErrorTimer::MessageArray(), QStringList { QStringLiteral("waiting row") });
}

void TestCrashReporter::MessageShowsOnlyFirst200StackCharacters()
{
    QStringList stack;
    // 30 frames of 19 characters each, joined by 29 line ends, give 599 characters, well over 200.
    for (int i = 0; i < 30; ++i)
        stack.append(QStringLiteral("Frame%1::Function()").arg(i, 2, 10, QLatin1Char('0')));
    const CrashReporter::Details details { QStringLiteral("E"), QStringLiteral("m"), stack };
    const QString message = CrashReporter::MessageText(details, QString(), QString());
    const QString joined = stack.join(QLatin1Char('\n'));
    QVERIFY(joined.size() > 200);
    // The message cuts the stack at exactly 200 characters, and the next check makes sure the
    // 201st is absent.
    QVERIFY(message.contains(QStringLiteral("\nm\n\n") + joined.left(200)
        + QStringLiteral("\n\nPlease cancel out of what you were doing and try again.")));
    QVERIFY(!message.contains(joined.left(201)));
    // The mail body holds the whole stack, followed by a line with the program's version.
    QCOMPARE(CrashReporter::MailBody(details),
        QStringLiteral("E\n\nm\n\n\n") + joined + QStringLiteral("\n1.2.0"));
}

void TestCrashReporter::MailBodyOfEmptyStack()
{
    const CrashReporter::Details details { QStringLiteral("std::logic_error"), QStringLiteral("bad"), {} };
    // With no stack, the body keeps its empty lines, and the log ends with the line end after the
    // class name.
    QCOMPARE(CrashReporter::MailBody(details), QStringLiteral("std::logic_error\n\nbad\n\n\n\n1.2.0"));
    QCOMPARE(CrashReporter::LogContent(details), QByteArray("std::logic_error\n"));
}

void TestCrashReporter::MailReachesConfiguredServerOncePerError()
{
    SmtpTestServer server;
    QVERIFY(server.Listen());
    // The mail configuration points at the test server's port.
    WriteConfig("[CrashMail]\nServer=127.0.70.1\nPort=" + QByteArray::number(server.Port())
        + "\nSender=crash@example.invalid\nRecipient=maker@example.invalid\n");
    QList<bool> finished;
    QObject receiver; // ends the connection with this test function
    connect(CrashReporter::Instance(), &CrashReporter::MailFinished, &receiver,
        [&finished](bool sent, const QString&) { finished.append(sent); });

    const CrashReporter::Details details { QStringLiteral("std::runtime_error"), QStringLiteral("mail me"),
        { QStringLiteral("A()"), QStringLiteral("B()") } };
    // The same details twice count as one error and are mailed once. A different message is a new
    // error and is mailed.
    CrashReporter::Report(details);
    CrashReporter::Report(details);
    CrashReporter::Report(
        CrashReporter::Details { QStringLiteral("std::runtime_error"), QStringLiteral("other"), {} });
    const auto outcomes = WaitForOutcomes(3);
    QVERIFY(outcomes.at(0).MailStarted);
    QVERIFY(!outcomes.at(1).MailStarted);
    QVERIFY(outcomes.at(2).MailStarted);

    // Two mails run at once, and each needs a full SMTP session, so the wait is generous.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
    QCOMPARE(finished, (QList<bool> { true, true }));
    QCOMPARE(server.m_connections, 2);
    QCOMPARE(server.m_mails.size(), 2);
    // The two mails may arrive in either order, so the one to check is picked by its content.
    const auto& mail
        = server.m_mails.at(0).Data.contains("mail me") ? server.m_mails.at(0) : server.m_mails.at(1);
    QCOMPARE(mail.From, QByteArray("<crash@example.invalid>"));
    QCOMPARE(mail.To, QByteArray("<maker@example.invalid>"));
    QVERIFY(mail.Data.contains("\r\nSubject: Vantrel Exception Error\r\n"));
    // In the mail, line ends are CRLF, and the body has MailBody's layout.
    QVERIFY(
        mail.Data.contains("\r\n\r\nstd::runtime_error\r\n\r\nmail me\r\n\r\n\r\nA()\r\nB()\r\n1.2.0\r\n"));
}

void TestCrashReporter::NoMailWhenNotConfigured()
{
    SmtpTestServer server;
    QVERIFY(server.Listen());
    // A server without a recipient is not a configured mail.
    WriteConfig("[CrashMail]\nServer=127.0.70.1\nPort=" + QByteArray::number(server.Port())
        + "\nSender=crash@example.invalid\n");
    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("m"), {} });
    const auto outcomes = WaitForOutcomes(1);
    QVERIFY(!outcomes.first().MailStarted);
    // The server saw no connection at all.
    QCOMPARE(server.m_connections, 0);
}

void TestCrashReporter::AccountNeverSentWithoutStartTls()
{
    SmtpTestServer server;
    QVERIFY(server.Listen());
    // An account and password are set, but the server offers no STARTTLS. The mail must fail
    // without sending either.
    WriteConfig("[CrashMail]\nServer=127.0.70.1\nPort=" + QByteArray::number(server.Port())
        + "\nAccount=reports\nPassword=secret\nSender=crash@example.invalid\nRecipient=maker@example."
          "invalid\n");
    QList<bool> finished;
    QObject receiver; // ends the connection with this test function
    connect(CrashReporter::Instance(), &CrashReporter::MailFinished, &receiver,
        [&finished](bool sent, const QString&) { finished.append(sent); });
    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("tls"), {} });
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.first(), false);
    QCOMPARE(server.m_mails.size(), 0);
    // m_received holds every byte the client sent, so neither an AUTH command nor the password
    // ever left it.
    QVERIFY(!server.m_received.contains("AUTH"));
    QVERIFY(!server.m_received.contains("secret"));
}

void TestCrashReporter::AddressWithLineBreakIsRefused()
{
    VantrelConfig::Mail mail;
    mail.Server = QStringLiteral("127.0.70.1");
    mail.Sender = QStringLiteral("a@example.invalid");
    // A line break in an address would start a new header line in the message. The address is
    // refused, and no message is built.
    mail.Recipient = QStringLiteral("b@example.invalid\r\nBcc: c@example.invalid");
    QVERIFY(!CrashMailSender::IsUsable(mail));
    QVERIFY(CrashMailSender::BuildMessage(mail, QStringLiteral("x")).isEmpty());
    mail.Recipient = QStringLiteral("b@example.invalid");
    QVERIFY(CrashMailSender::IsUsable(mail));
    mail.Server = QStringLiteral("host/path");
    // A server name holding a slash is refused as well.
    QVERIFY(!CrashMailSender::IsUsable(mail));
}

void TestCrashReporter::MailStillRunningAtExitIsStopped()
{
    // Greets and then never answers the client's EHLO: left alone, the mail
    // would wait out libcurl's connect time-out of 15 s.
    QTcpServer silent;
    // This server is driven by hand: the test writes the greeting itself and never answers.
    QVERIFY(silent.listen(kSmtpAddress, 0));
    WriteConfig("[CrashMail]\nServer=127.0.70.1\nPort=" + QByteArray::number(silent.serverPort())
        + "\nSender=crash@example.invalid\nRecipient=maker@example.invalid\n");
    QList<bool> finished;
    QObject receiver; // ends the connection with this test function
    connect(CrashReporter::Instance(), &CrashReporter::MailFinished, &receiver,
        [&finished](bool sent, const QString&) { finished.append(sent); });
    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("at exit"), {} });
    QVERIFY(WaitForOutcomes(1).first().MailStarted);
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
    std::unique_ptr<QTcpSocket> client(silent.nextPendingConnection());
    client->write("220 test.invalid ESMTP\r\n");
    QVERIFY(client->waitForBytesWritten(5000));
    // Bytes from the client mean it has sent EHLO and is now waiting in mid-session.
    QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() > 0, 10000); // the client's EHLO
    QCOMPARE(CrashReporter::RunningMails(), 1);

    QElapsedTimer clock;
    clock.start();
    // FinishMails returns false when it had to stop a mail still running after the wait.
    QVERIFY(!CrashReporter::FinishMails(300));
    // Stopped within about a second of the wait, far below that time-out.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(CrashReporter::RunningMails(), 0);
    // The stopped mail is reported as not sent.
    QTRY_COMPARE(finished, QList<bool> { false });

    // Once the program is ending no new mail starts.
    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("later"), {} });
    // After FinishMails, a new report starts no mail.
    QVERIFY(!WaitForOutcomes(2).at(1).MailStarted);
}

void TestCrashReporter::MailEndingInTimeIsWaitedFor()
{
    // With no mail running, even a zero wait succeeds.
    QVERIFY(CrashReporter::FinishMails(0)); // nothing running: nothing to stop
    CrashReporter::ResetMailedErrors();
    // Refused at once: the mail ends on its own well within the wait.
    QTcpServer closed;
    // The port is taken by listening and then closed, so connecting to it is refused at once.
    QVERIFY(closed.listen(kSmtpAddress, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    WriteConfig("[CrashMail]\nServer=127.0.70.1\nPort=" + QByteArray::number(port)
        + "\nSender=crash@example.invalid\nRecipient=maker@example.invalid\n");
    CrashReporter::Report(CrashReporter::Details { QStringLiteral("E"), QStringLiteral("refused"), {} });
    QVERIFY(WaitForOutcomes(1).first().MailStarted);
    // The refused mail ends by itself well within the wait, so FinishMails returns true.
    QVERIFY(CrashReporter::FinishMails(60000));
    QCOMPARE(CrashReporter::RunningMails(), 0);
}

int main(int argc, char* argv[])
{
    // The guarded application must exist before any test runs, so that events in every test pass
    // through the reporter.
    GuardedApplication app(argc, argv);
    TestCrashReporter test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestCrashReporter.moc"
