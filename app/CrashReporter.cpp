#include "app/CrashReporter.h"

#include <thread>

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

const QString kEol = QStringLiteral("\n");

// Main-thread state: set by start-up or tests, read when a report is handled.
QString g_programFolder;
bool g_programFolderSet = false;
std::function<void(const QString&)> g_messageSink;
std::function<QDateTime()> g_clock;

QString FirstCharacters(const QString& text, int count)
{
    if (text.size() <= count)
        return text;
    // Never split a surrogate pair: count characters, not UTF-16 units.
    int units = 0;
    for (int characters = 0; characters < count && units < text.size(); ++characters)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

bool SameFolder(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

CrashReporter* CrashReporter::Instance()
{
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
    Report(std::current_exception(), where);
}

void CrashReporter::Report(const std::exception_ptr& error, const char* where) noexcept
{
    try {
        const Details details = Describe(error);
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
        if (app == nullptr || QThread::currentThread() == reporter->thread()) {
            reporter->Handle(details);
            return;
        }
        QMetaObject::invokeMethod(
            reporter, [reporter, details] { reporter->Handle(details); }, Qt::QueuedConnection);
    } catch (...) {
    }
}

CrashReporter::Details CrashReporter::Describe(const std::exception_ptr& error) noexcept
{
    Details details;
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
    Instance()->m_mailedErrors.clear();
}

QString CrashReporter::LogFileBaseName(const QDateTime& when)
{
    const QDate date = when.date();
    const QTime time = when.time();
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
    return (details.ClassName + kEol + details.Stack.join(kEol)).toUtf8();
}

QString CrashReporter::WriteCrashLog(
    const Details& details, const QDateTime& when, const QStringList& folders) noexcept
{
    try {
        const QString base = LogFileBaseName(when);
        const QByteArray content = LogContent(details);
        for (const QString& folder : folders) {
            if (folder.isEmpty() || !QFileInfo(folder).isDir())
                continue;
            const QDir dir(folder);
            bool bothTaken = true;
            for (const QString& name : { base + QStringLiteral(".txt"), base + QStringLiteral("-a.txt") }) {
                const QString path = dir.filePath(name);
                if (QFileInfo::exists(path))
                    continue;
                QFile file(path);
                // NewOnly: an existing log is never overwritten.
                if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                    if (QFileInfo::exists(path))
                        continue;
                    bothTaken = false;
                    break;
                }
                const bool written = file.write(content) == content.size() && file.flush();
                file.close();
                if (written && file.error() == QFileDevice::NoError)
                    return path;
                file.remove();
                bothTaken = false;
                break;
            }
            if (bothTaken)
                return {};
        }
    } catch (...) {
    }
    return {};
}

QString CrashReporter::MessageText(
    const Details& details, const QString& logFile, const QString& supportEmail)
{
    QString text = QStringLiteral("An unhandled error occured.  ");
    if (logFile.isEmpty()) {
        text += QStringLiteral("No crash log file could be written.  ");
    } else {
        const QString folder = QFileInfo(logFile).absolutePath();
        if (SameFolder(folder, ProgramFolder()))
            text += QStringLiteral(
                "A crash log file with today's date has been created in your application folder.  ");
        else
            text += QStringLiteral("A crash log file with today's date has been created in ")
                + QDir::toNativeSeparators(folder) + QStringLiteral(".  ");
    }
    text += QStringLiteral("Please send this to ") + supportEmail + QLatin1Char(' ');
    text += kEol + kEol;
    text += QStringLiteral("Information about the error: ") + details.ClassName;
    text += kEol;
    text += details.Message;
    text += kEol + kEol;
    text += FirstCharacters(details.Stack.join(kEol), kMessageStackCharacters);
    text += kEol + kEol;
    text += QStringLiteral("Please cancel out of what you were doing and try again.");
    return text;
}

QString CrashReporter::MailBody(const Details& details)
{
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
        const QDateTime now = g_clock ? g_clock() : QDateTime::currentDateTime();
        // The log comes first, so the message can say where it is.
        outcome.LogFile = WriteCrashLog(details, now, { ProgramFolder(), VantrelModule::SettingsFolder });
        const VantrelConfig config = VantrelConfig::Current();
        outcome.MessageText = MessageText(details, outcome.LogFile, config.SupportEmail);
        DeliverMessage(outcome.MessageText);
        outcome.MailStarted = StartMail(details);
        emit ReportHandled(outcome);
    } catch (...) {
    }
}

bool CrashReporter::StartMail(const Details& details) noexcept
{
    try {
        const VantrelConfig::Mail mail = VantrelConfig::Current().CrashMail;
        if (!CrashMailSender::IsUsable(mail))
            return false;
        const QString key
            = details.ClassName + QChar(0) + details.Message + QChar(0) + details.Stack.join(kEol);
        if (m_mailedErrors.contains(key))
            return false;
        m_mailedErrors.insert(key);
        const QString body = MailBody(details);
        std::thread([this, mail, body] {
            const CrashMailSender::Result result = CrashMailSender::Send(mail, body);
            // The reporter outlives every mail thread (it is never destroyed).
            QMetaObject::invokeMethod(
                this, [this, result] { emit MailFinished(result.Sent, result.Error); }, Qt::QueuedConnection);
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}
