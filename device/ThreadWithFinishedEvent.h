#pragma once

#include <QThread>

#include <functional>

// A background thread whose body is Run (a handler or an override) and whose
// normal end is reported on the GUI thread by ThreadFinished. What Run throws
// goes to DeviceErrorSink and suppresses ThreadFinished. The object itself lives
// on the thread that created it.
class ThreadWithFinishedEvent : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadWithFinishedEvent)

public:
    using RunHandler = std::function<void(ThreadWithFinishedEvent*)>;

    explicit ThreadWithFinishedEvent(QObject* parent = nullptr);
    ~ThreadWithFinishedEvent() override;

    void SetRunHandler(RunHandler handler) { m_runHandler = std::move(handler); }

signals:
    void ThreadFinished(ThreadWithFinishedEvent* thread);

protected:
    // The work; the default calls the attached handler, if any.
    virtual void Run();
    void run() final;

private:
    void FinishTimerAction();

    RunHandler m_runHandler;
};
