#pragma once

#include <QObject>
#include <QString>

class QTimer;
class QWidget;
class ThreadWithFinishedEvent;
class UpdateCheckClass;

// The main window's background update check: the client, a one-shot timer and
// a worker thread. Nothing starts the thread, so the line is never sent; the
// timer fires once after the window opens and does nothing. The only check a
// user runs is the menu's. A child of the window it checks for.
class WindowUpdateCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowUpdateCheck)

public:
    explicit WindowUpdateCheck(QWidget* window);
    ~WindowUpdateCheck() override;

    UpdateCheckClass* UpdateCheck() const { return m_updateCheck; }
    QTimer* UpdateCheckTimer() const { return m_updateCheckTimer; }
    ThreadWithFinishedEvent* UpdateCheckThread() const { return m_updateCheckThread; }
    // Arms the timer: the window has opened.
    void Start();
    void UpdateCheckTimer_Action();
    void UpdateCheckThread_Run(ThreadWithFinishedEvent* thread);
    void UpdateCheckThread_ThreadFinished(ThreadWithFinishedEvent* thread);
    // "TQVersion  <short version> <operating system>"
    static QString UpdateCheckLine();
    int UpdateCheckTimerFirings() const { return m_updateCheckTimerFirings; }

private:
    QWidget* m_window;
    UpdateCheckClass* m_updateCheck;
    QTimer* m_updateCheckTimer;
    ThreadWithFinishedEvent* m_updateCheckThread;
    int m_updateCheckTimerFirings = 0;
};
