#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

// Handles every error that nothing else caught: writes a crash log, queues a
// message for the user and mails a report when a mail server is configured.
// Report may be called from any thread; the work is done on the main thread,
// where the single instance lives. Mails run on threads of their own, which
// the application ends through FinishMails before it goes away.
class CrashReporter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashReporter)

public:
    struct Details
    {
        QString ClassName;
        QString Message;
        QStringList Stack;
    };

    // What one report did, for whoever watches (tests, diagnostics).
    struct Outcome
    {
        Details Error;
        QString LogFile; // empty when no log could be written
        QString MessageText; // as queued for the user
        bool MailStarted = false;
    };

    static CrashReporter* Instance();

    // From inside a catch block.
    static void ReportCurrentException(const char* where = nullptr) noexcept;
    // Any thread; the stack is the one recorded when the error was thrown.
    static void Report(const std::exception_ptr& error, const char* where = nullptr) noexcept;
    static void Report(const Details& details) noexcept;
    static Details Describe(const std::exception_ptr& error) noexcept;

    // For the application's notify override:
    //   return CrashReporter::GuardedNotify([&] { return QApplication::notify(receiver, event); });
    template <class F> static bool GuardedNotify(F&& callBase) noexcept;

    // Wraps a thread body, timer action or deferred call so that an escaping
    // error is reported instead of ending the program.
    template <class F> static std::function<void()> Guarded(F body, const char* where = "thread");

    // Folder the crash log goes to first; the program's folder by default.
    static void SetProgramFolder(const QString& folder);
    static QString ProgramFolder();
    // Where the user's message goes; empty means the deferred error display.
    static void SetMessageSink(std::function<void(const QString&)> sink);
    // Clock for the log's name (tests).
    static void SetClock(std::function<QDateTime()> clock);
    // Forgets which errors were mailed already and allows mails again after
    // FinishMails (tests).
    static void ResetMailedErrors();

    // At exit: waits up to waitMs for the mails still being sent, then stops
    // the rest and joins every mail thread. True when none had to be stopped.
    // Mails reported later are not sent. Main thread.
    static bool FinishMails(int waitMs = kExitMailWaitMs);
    static int RunningMails();
    static constexpr int kExitMailWaitMs = 5000;

    // The steps one by one, for tests.
    static QString LogFileBaseName(const QDateTime& when);
    static QByteArray LogContent(const Details& details);
    struct LogWrite
    {
        QString Path; // the new log; empty when none was written
        QString Tried; // without a log: the last file (or folder) tried, if any
        QString Error; // without a log: why
    };
    // Writes content (LogContent, or another stack) to a new log. Tries each
    // folder in order; a folder that is missing or refuses the file passes on
    // to the next one, a folder where both names are taken ends the search. A
    // log cut short is removed.
    static LogWrite WriteCrashLog(
        const QByteArray& content, const QDateTime& when, const QStringList& folders) noexcept;
    static QString MessageText(const Details& details, const QString& logFile, const QString& supportEmail);
    static QString MailBody(const Details& details);

    static constexpr int kMessageStackCharacters = 200;

signals:
    void ReportHandled(const CrashReporter::Outcome& outcome);
    void MailFinished(bool sent, const QString& error);

private:
    CrashReporter() = default;
    void Handle(const Details& details) noexcept;
    bool StartMail(const Details& details) noexcept;
    void DeliverMessage(const QString& text);

    struct MailThread
    {
        std::thread Thread;
        bool Done = false;
    };
    void ReapMailThreads();

    QSet<QString> m_mailedErrors;
    std::mutex m_mailMutex;
    std::condition_variable m_mailEnded;
    std::list<MailThread> m_mailThreads; // guarded by m_mailMutex
    std::atomic<bool> m_cancelMails { false };
    bool m_mailsFinished = false; // main thread
};

template <class F> bool CrashReporter::GuardedNotify(F&& callBase) noexcept
{
    try {
        return std::forward<F>(callBase)();
    } catch (...) {
        ReportCurrentException("event handler");
        return true;
    }
}

template <class F> std::function<void()> CrashReporter::Guarded(F body, const char* where)
{
    return [body = std::move(body), where]() mutable noexcept {
        try {
            body();
        } catch (...) {
            ReportCurrentException(where);
        }
    };
}
