/*
 * Turns an unhandled exception into a crash log file, a message to the user and, at most once per
 * distinct error, a crash mail sent on a worker thread. Report may be called from any thread: it
 * describes the exception there, then runs Handle on the reporter's own thread, directly or
 * through a queued call. Handle writes the log first so MessageText can point to it, then delivers
 * the message to the sink or ErrorTimer, then calls StartMail. Mail threads are kept in
 * m_mailThreads under m_mailMutex; ReapMailThreads joins the ended ones, and FinishMails waits,
 * cancels the rest and joins them all. Callers such as tests can replace the program folder,
 * message sink and clock.
 */
#include "app/CrashReporter.h"

#include <algorithm>
#include <chrono>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "app/AppVersion.h"
#include "app/CrashMailSender.h"
#include "app/ErrorTimer.h"
#include "app/ExceptionStack.h"
#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"

namespace {

// Every line end in logs, messages and mail bodies is a plain LF.
const QString kEol = QStringLiteral("\n");

// Main-thread state: set by start-up or tests, read when a report is handled.
QString g_programFolder;
// Separates "set to empty" from "never set", so calling SetProgramFolder with an empty folder
// turns off the fallback to the executable's folder.
bool g_programFolderSet = false;
// When set, messages go here instead of to ErrorTimer.
std::function<void(const QString&)> g_messageSink;
// When set, this clock replaces the current time used to name logs.
std::function<QDateTime()> g_clock;

QString FirstCharacters(const QString& text, int count)
{
    if (text.size() <= count)
        return text;
    // Never split a surrogate pair: count characters, not UTF-16 units.
    int units = 0;
    // Counts characters: a high surrogate with a unit after it takes two units. With count 2 over
    // an emoji followed by "ab", the result keeps three units, the emoji and "a".
    for (int characters = 0; characters < count && units < text.size(); ++characters)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

bool SameFolder(const QString& a, const QString& b)
{
    // An empty path never counts as the same folder, not even as another empty one.
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Both are compared as absolute paths, so relative and absolute spellings of one folder match.
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

CrashReporter* CrashReporter::Instance()
{
    // Created once by a static local initializer and never deleted. If an application object
    // exists, the reporter is moved to its thread so queued Handle calls run there.
    static CrashReporter* const instance = [] {
        auto* reporter = new CrashReporter;
        if (QCoreApplication* app = QCoreApplication::instance())
            reporter->moveToThread(app->thread());
        return reporter;
    }();
    return instance;
}

void CrashReporter::ReportCurrentException(const char* where) noexcept
{
    // Meant to be called inside a catch block, where current_exception is the error being handled.
    Report(std::current_exception(), where);
}

void CrashReporter::Report(const std::exception_ptr& error, const char* where) noexcept
{
    try {
        const Details details = Describe(error);
        // The class and place are logged before handling; a null place prints as "unknown place".
        qWarning().noquote() << "Unhandled error" << details.ClassName << "in"
                             << (where ? where : "unknown place");
        Report(details);
    } catch (...) {
    }
}

void CrashReporter::Report(const Details& details) noexcept
{
    try {
        CrashReporter* reporter = Instance();
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no event loop to queue to, so handling runs on
        // the caller's thread; on the reporter's own thread it also runs directly.
        if (app == nullptr || QThread::currentThread() == reporter->thread()) {
            reporter->Handle(details);
            return;
        }
        // The details are captured by value, so they stay valid until the queued call runs.
        QMetaObject::invokeMethod(
            reporter, [reporter, details] { reporter->Handle(details); }, Qt::QueuedConnection);
    } catch (...) {
    }
}

CrashReporter::Details CrashReporter::Describe(const std::exception_ptr& error) noexcept
{
    Details details;
    // A failure partway leaves the remaining fields empty, but whatever was filled in is still
    // returned.
    try {
        details.ClassName = ExceptionStack::ClassName(error);
        details.Message = ExceptionStack::Message(error);
        details.Stack = ExceptionStack::Stack(error);
    } catch (...) {
    }
    return details;
}

void CrashReporter::SetProgramFolder(const QString& folder)
{
    g_programFolder = folder;
    g_programFolderSet = true;
}

QString CrashReporter::ProgramFolder()
{
    if (g_programFolderSet)
        return g_programFolder;
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void CrashReporter::SetMessageSink(std::function<void(const QString&)> sink)
{
    g_messageSink = std::move(sink);
}

void CrashReporter::SetClock(std::function<QDateTime()> clock)
{
    g_clock = std::move(clock);
}

void CrashReporter::ResetMailedErrors()
{
    // Lets a test mail the same error again, and lets mails start again after FinishMails.
    Instance()->m_mailedErrors.clear();
    Instance()->m_mailsFinished = false;
}

QString CrashReporter::LogFileBaseName(const QDateTime& when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    // The fields are month, day, year, hour, minute and second without zero padding, so a time of
    // 9:05:07 ends the name in "_9-5-7".
    return QStringLiteral("VantrelCrashLog_%1-%2-%3_%4-%5-%6")
        .arg(date.month())
        .arg(date.day())
        .arg(date.year())
        .arg(time.hour())
        .arg(time.minute())
        .arg(time.second());
}

QByteArray CrashReporter::LogContent(const Details& details)
{
    // The class name goes on the first line, then the stack one frame per line; the message is
    // left out of the log.
    return (details.ClassName + kEol + details.Stack.join(kEol)).toUtf8();
}

CrashReporter::LogWrite CrashReporter::WriteCrashLog(
    const QByteArray& content, const QDateTime& when, const QStringList& folders) noexcept
{
    LogWrite result;
    try {
        const QString base = LogFileBaseName(when);
        // Folders are tried in order, and the first that takes the log ends the search.
        for (const QString& folder : folders) {
            if (folder.isEmpty())
                continue;
            // A missing folder is recorded, but the next folder is still tried.
            if (!QFileInfo(folder).isDir()) {
                result.Tried = folder;
                result.Error = QStringLiteral("there is no such folder");
                continue;
            }
            const QDir dir(folder);
            // If both names in this folder are already taken, the search ends with that error; a
            // failed open or write moves on to the next folder.
            bool bothTaken = true;
            // The second name, ending in "-a", covers a second error within the same second.
            for (const QString& name : { base + QStringLiteral(".txt"), base + QStringLiteral("-a.txt") }) {
                const QString path = dir.filePath(name);
                result.Tried = path;
                if (QFileInfo::exists(path)) {
                    result.Error = QStringLiteral("a file of that name exists");
                    continue;
                }
                QFile file(path);
                // NewOnly: an existing log is never overwritten. Unbuffered: a
                // short write shows in the write itself, and the next gives its reason.
                if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                    result.Error = file.errorString();
                    // A file that appeared between the check and the open counts as taken, so the
                    // "-a" name is tried next.
                    if (QFileInfo::exists(path))
                        continue;
                    bothTaken = false;
                    break;
                }
                qint64 done = 0;
                // Loops because a write may store fewer bytes than asked; a zero or negative count
                // stops it.
                while (done < content.size()) {
                    const qint64 written = file.write(content.constData() + done, content.size() - done);
                    if (written <= 0)
                        break;
                    done += written;
                }
                if (done == content.size()) {
                    file.close();
                    // close flushes the file, and an error at that point still counts as a failed
                    // write.
                    if (file.error() == QFileDevice::NoError) {
                        result.Path = path;
                        result.Error.clear();
                        return result;
                    }
                }
                result.Error = file.errorString();
                file.close();
                // A log cut short is no log.
                file.remove();
                bothTaken = false;
                break;
            }
            if (bothTaken)
                return result;
        }
        // An empty Tried means every folder entry was empty.
        if (result.Tried.isEmpty())
            result.Error = QStringLiteral("there is no folder for it");
    } catch (...) {
    }
    return result;
}

QString CrashReporter::MessageText(
    const Details& details, const QString& logFile, const QString& supportEmail)
{
    QString text = QStringLiteral("An unhandled error occured.  ");
    if (logFile.isEmpty()) {
        text += QStringLiteral("No crash log file could be written.  ");
    } else {
        const QString folder = QFileInfo(logFile).absolutePath();
        // A log in the program's own folder gets the short wording; anywhere else, the folder path
        // is named with native separators.
        if (SameFolder(folder, ProgramFolder()))
            text += QStringLiteral(
                "A crash log file with today's date has been created in your application folder.  ");
        else
            text += QStringLiteral("A crash log file with today's date has been created in ")
                + QDir::toNativeSeparators(folder) + QStringLiteral(".  ");
    }
    // A support address made only of blanks counts as none.
    if (!supportEmail.trimmed().isEmpty()) {
        text += QStringLiteral("Please send this to ") + supportEmail + QLatin1Char(' ');
    } else {
        // Nobody to send it to: say so, and where the log is kept.
        if (!logFile.isEmpty())
            text += QStringLiteral("The crash log is ")
                + QDir::toNativeSeparators(QFileInfo(logFile).absoluteFilePath()) + QStringLiteral(".  ");
        text += QStringLiteral("No support address is configured to send it to.");
    }
    text += kEol + kEol;
    text += QStringLiteral("Information about the error: ") + details.ClassName;
    text += kEol;
    text += details.Message;
    text += kEol + kEol;
    // The message shows only the first kMessageStackCharacters characters of the stack, while the
    // log keeps all of it.
    text += FirstCharacters(details.Stack.join(kEol), kMessageStackCharacters);
    text += kEol + kEol;
    text += QStringLiteral("Please cancel out of what you were doing and try again.");
    return text;
}

QString CrashReporter::MailBody(const Details& details)
{
    // The message sits between the class name and the stack, with the long version last; unlike
    // the log, the mail carries both the message and the version.
    return details.ClassName + kEol + kEol + details.Message + kEol + kEol + kEol + details.Stack.join(kEol)
        + kEol + QString::fromLatin1(AppVersion::LongVersion);
}

void CrashReporter::DeliverMessage(const QString& text)
{
    if (g_messageSink) {
        g_messageSink(text);
        return;
    }
    // Shown plain even while composite messages are held back; the hold is on
    // afterwards whatever it was before.
    ErrorTimer::Suppress = false;
    ErrorTimer::DisplayMessage(text, false, false);
    ErrorTimer::Suppress = true;
}

void CrashReporter::Handle(const Details& details) noexcept
{
    try {
        Outcome outcome;
        outcome.Error = details;
        // The injected clock is used when one is set.
        const QDateTime now = g_clock ? g_clock() : QDateTime::currentDateTime();
        // The log comes first, so the message can say where it is.
        outcome.LogFile
            = WriteCrashLog(LogContent(details), now, { ProgramFolder(), VantrelModule::SettingsFolder })
                  .Path;
        const VantrelConfig config = VantrelConfig::Current();
        outcome.MessageText = MessageText(details, outcome.LogFile, config.SupportEmail);
        DeliverMessage(outcome.MessageText);
        outcome.MailStarted = StartMail(details);
        // Emitted after the message and the mail start, carrying everything the handling produced.
        emit ReportHandled(outcome);
    } catch (...) {
    }
}

bool CrashReporter::StartMail(const Details& details) noexcept
{
    try {
        const VantrelConfig::Mail mail = VantrelConfig::Current().CrashMail;
        // After FinishMails no new mail starts, and unusable settings mean no mail, without any
        // message.
        if (m_mailsFinished || !CrashMailSender::IsUsable(mail))
            return false;
        // NUL separators keep the fields apart, so the same text split differently across class,
        // message and stack gives a different key.
        const QString key
            = details.ClassName + QChar(0) + details.Message + QChar(0) + details.Stack.join(kEol);
        if (m_mailedErrors.contains(key))
            return false;
        m_mailedErrors.insert(key);
        const QString body = MailBody(details);
        // Called before the lock is taken because it takes the same non-recursive mutex itself; it
        // joins ended threads so the list holds only running or just-finished ones.
        ReapMailThreads();
        std::lock_guard lock(m_mailMutex);
        // A std::list keeps the entry's address fixed while other entries are added or spliced
        // away, which the thread's captured reference relies on.
        MailThread& entry = m_mailThreads.emplace_back();
        try {
            // The new thread cannot mark itself Done until this lock is released, because it takes
            // m_mailMutex too.
            entry.Thread = std::thread([this, mail, body, &entry] {
                const CrashMailSender::Result result = CrashMailSender::Send(mail, body, &m_cancelMails);
                // MailFinished is emitted on the reporter's thread through a queued call, not from
                // the worker.
                QMetaObject::invokeMethod(
                    this, [this, result] { emit MailFinished(result.Sent, result.Error); },
                    Qt::QueuedConnection);
                std::lock_guard done(m_mailMutex);
                entry.Done = true;
                m_mailEnded.notify_all();
            });
        } catch (...) {
            // If the thread could not start, its empty entry is removed so FinishMails never waits
            // on a Done that will never be set.
            m_mailThreads.pop_back();
            throw;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void CrashReporter::ReapMailThreads()
{
    // Ended entries are moved out under the lock and joined after it is released.
    std::list<MailThread> ended;
    {
        std::lock_guard lock(m_mailMutex);
        for (auto it = m_mailThreads.begin(); it != m_mailThreads.end();) {
            const auto next = std::next(it);
            // splice moves the list node itself, so the thread object stays where it is.
            if (it->Done)
                ended.splice(ended.end(), m_mailThreads, it);
            it = next;
        }
    }
    for (MailThread& thread : ended)
        if (thread.Thread.joinable())
            thread.Thread.join();
}

bool CrashReporter::FinishMails(int waitMs)
{
    CrashReporter* reporter = Instance();
    // Set first, so no new mail starts while this waits.
    reporter->m_mailsFinished = true;
    bool noneStopped = true;
    {
        std::unique_lock lock(reporter->m_mailMutex);
        const auto allDone = [reporter] {
            for (const MailThread& thread : reporter->m_mailThreads)
                if (!thread.Done)
                    return false;
            return true;
        };
        // Waits up to waitMs, with a negative value counted as zero, for every thread to set Done;
        // on timeout, the shared flag makes CheckCancel abort the rest.
        if (!reporter->m_mailEnded.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)), allDone)) {
            // A transfer may take a minute; the program does not wait for it.
            noneStopped = false;
            reporter->m_cancelMails = true;
        }
    }
    std::list<MailThread> threads;
    {
        std::lock_guard lock(reporter->m_mailMutex);
        // Every entry, ended or not, is taken out and joined; cancelled transfers end within about
        // a second.
        threads.swap(reporter->m_mailThreads);
    }
    for (MailThread& thread : threads)
        if (thread.Thread.joinable())
            thread.Thread.join();
    // Cleared only after all threads are joined; m_mailsFinished stays set until
    // ResetMailedErrors.
    reporter->m_cancelMails = false;
    return noneStopped;
}

int CrashReporter::RunningMails()
{
    CrashReporter* reporter = Instance();
    std::lock_guard lock(reporter->m_mailMutex);
    int running = 0;
    for (const MailThread& thread : reporter->m_mailThreads)
        running += thread.Done ? 0 : 1;
    return running;
}
